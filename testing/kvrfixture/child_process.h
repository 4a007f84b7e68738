#pragma once
// Running helper programs (DjVu encoders, dump tools) without a shell, and private
// temporary folders for their files.

#include <string>
#include <vector>

namespace kvrfixture {

// A folder made with mkdtemp and removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct ProgramResult {
    int exit_code = -1;  // -1 when it could not start or died of a signal
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the given arguments and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace kvrfixture
