#pragma once
// Small helpers the program-driving tests share: the environment ctest gives each test, and
// whole-file reads of the logs and settings the programs write.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kvrfixture {

// A variable of the test's environment, "" when unset.
inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The whole file, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A vs.ini line (section Flatleaf) with the reader's default view-mode settings except the
// start-up tip, which stays away: fifteen little-endian ints in hex, then their bytes' sum.
inline const char* ViewModeWithoutTip() {
    return "ViewMode=00000000010000000000000000000000"
           "0A000000000000000000000000000000"
           "BF000000010000000100000001000000"
           "010000000000000000000000CE";
}

}  // namespace kvrfixture
