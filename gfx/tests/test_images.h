#pragma once
// Helpers shared by the gfx tests: sample pictures, a scratch folder, and calls to the
// ImageMagick command-line tools as an independent reader.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image.h"

namespace gfx::test {

// A picture with smooth gradients plus a few hard edges, so lossy codecs stay close but
// a wrong channel order or row order shows at once. Rgb24 with alpha 0xFF.
Image sample_image(int width, int height);

// Largest difference of any colour channel between two images of the same size.
int max_channel_difference(const Image& a, const Image& b);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command and returns its standard output (trailing newline removed).
std::string run(const std::string& command);

// A fresh folder under the system temporary folder, removed at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return m_path; }
    std::vector<std::string> names() const;  // every entry, hidden ones included

private:
    std::filesystem::path m_path;
};

}  // namespace gfx::test
