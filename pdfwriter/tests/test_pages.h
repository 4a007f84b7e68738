// Test pages: pixel patterns encoded as real JPEG files with libjpeg, decoding for comparison,
// and small helpers for files and the command-line checkers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdfwriter_test {

struct Pixels {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 grey, 3 RGB, 4 CMYK
    std::vector<uint8_t> data;
};

// Smooth gradients with a few flat blocks: varied, yet kind to JPEG.
Pixels MakePattern(int width, int height, int components, int seed = 0);

struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    int xDensity = 72;
    int yDensity = 72;
};

bool WriteJpeg(const std::string& path, const Pixels& pixels, const JpegOptions& options = {});
// Decodes to the file's own component count; width 0 on failure.
Pixels DecodeJpeg(const std::string& path);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and error together
};
CommandResult RunCommand(const std::string& command);

// A fresh private folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& prefix);
void RemoveTree(const std::string& path);

}  // namespace pdfwriter_test
