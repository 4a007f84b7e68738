// CWinUnpacker: reads a pack-format memory file (packer.h) back into disk or memory files.
//
// The whole directory is checked before anything is written: the entry count against the
// bytes present, every header, every name and every size against what remains. A refused
// pack writes nothing. Names are refused when they are empty or contain "/", "\", ":", "..",
// or a NUL byte, so no entry can leave its target folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding/memory_file.h"

class CWinUnpacker {
public:
    CWinUnpacker();
    virtual ~CWinUnpacker();

    // Writes every entry to a file of its name in the current folder.
    bool MemFileUnpacking(CMemoryFile* input, const std::string& ignored = {});
    // The same into `folder`. Existing files are truncated; links are not followed.
    bool MemFileUnpackingTo(CMemoryFile* input, const std::string& folder);

    // Puts entry i's body and name into outputs[i] (its storage replaced when too small).
    // The array holds outputCount files; a pack with more entries is refused.
    bool MemFileUnpackingMem(CMemoryFile* input, CMemoryFile** outputs, unsigned outputCount,
                             const std::string& ignored = {});
    bool MemFileUnpackingMem(CMemoryFile* input, CMemoryFile* outputs, unsigned outputCount,
                             const std::string& ignored = {});

    // Reads and checks the directory only: afterwards ShowFileNumber(), GetFileName() and
    // GetFileSize() describe the pack. False (and count 0) for a bad pack.
    bool ReadDirectory(CMemoryFile* input);

    bool Reset();
    unsigned ShowFileNumber() const;
    const std::string& GetFileName(unsigned i) const { return m_arrNames.at(i); }
    uint32_t GetFileSize(unsigned i) const { return m_arrSizes.at(i); }

protected:
    unsigned SetFileNumber(unsigned count);

private:
    bool ParseDirectory(CMemoryFile* input);
    template <typename Put>
    bool Unpack(CMemoryFile* input, Put&& put);

    std::vector<std::string> m_arrNames;
    unsigned m_nFileNumber = 0;
    std::vector<uint32_t> m_arrSizes;
    uint32_t m_nBodiesOffset = 0;
};
