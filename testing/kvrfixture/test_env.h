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

}  // namespace kvrfixture
