/*
 * Makes a repeatable test picture, measures how far two pictures differ, moves whole files to and
 * from byte vectors, captures a command's output and owns a temporary folder. A file, pipe or
 * folder that cannot be opened or made is reported by an exception, so callers need no result
 * checks for that.
 */
#include "test_images.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace gfx::test {

Image sample_image(int width, int height) {
    Image image = std::move(Image::create(width, height).value());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The ramp ends at 255 in the last column: with width 5, x = 2 gives 2 * 255 / 4 =
            // 127. The max keeps a picture one pixel wide from dividing by zero.
            std::uint32_t r = static_cast<std::uint32_t>(x * 255 / std::max(1, width - 1));
            std::uint32_t g = static_cast<std::uint32_t>(y * 255 / std::max(1, height - 1));
            std::uint32_t b =
                static_cast<std::uint32_t>((x + y) * 255 / std::max(1, width + height - 2));
            if (x < width / 4 && y < height / 4) r = g = b = 0;  // black block at the top left
            image.set_pixel(x, y, 0xFF000000u | (r << 16) | (g << 8) | b);
        }
    }
    return image;
}

int max_channel_difference(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) throw std::logic_error("sizes differ");
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const std::uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            // Shifts 0, 8 and 16 cover blue, green and red; alpha is not compared.
            for (int shift = 0; shift <= 16; shift += 8) {
                // Both sides become int first, as an unsigned difference such as 10 - 12 would
                // wrap.
                const int d = std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
                worst = std::max(worst, d);
            }
        }
    }
    return worst;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The stream buffer iterators skip no whitespace, and an empty file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string run(const std::string& command) {
    // With pclose as the deleter, the pipe is closed and the child waited for even if an append
    // throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "gfx-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        out.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace gfx::test
