// Small helpers for the coding library's tests: a private temporary folder, whole-file I/O,
// memory files from bytes, and the real inputs the round trips use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding/memory_file.h"

namespace coding_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
Bytes ToBytes(const std::string& text);
std::string Hex(const Bytes& data);

// A memory file holding exactly `data` (capacity = extra + size), rewound.
CMemoryFile MakeMemoryFile(const Bytes& data, int extra = 0);
Bytes Contents(const CMemoryFile& file);

// Every source and header of the coding library, concatenated.
Bytes ProjectSources();
// A DjVu page made by c44 from a generated colour PPM (empty when c44 is missing).
Bytes DjvuPage(const TempDir& dir);

}  // namespace coding_test
