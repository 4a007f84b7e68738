/*
 * Supplies the tests with temporary folders, whole-file reads and writes, conversions between
 * bytes and memory files, and larger inputs for round trips. Setup that fails in a way a test
 * can't work around, such as no temporary folder or a failed write, throws. Missing inputs come
 * back as empty bytes, which the caller has to check for.
 */
#include "coding/tests/test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace coding_test {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "coding-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempDir::~TempDir() {
    // The error_code form does not throw on a file system error, which matters because an
    // exception leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

Bytes ReadFile(const std::string& path) {
    // A file that can't be opened yields empty bytes, so a missing file and an empty one look
    // alike. Tests that care check for existence separately.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

CMemoryFile MakeMemoryFile(const Bytes& data, int extra) {
    CMemoryFile file(static_cast<int>(data.size()) + extra);
    // With no data there is nothing to write, and the capacity is then just extra. The rewind is
    // needed because writing leaves the position at the end.
    if (!data.empty()) file.Write(data.data(), static_cast<unsigned>(data.size()));
    file.SeekToBegin();
    return file;
}

Bytes Contents(const CMemoryFile& file) {
    // A file without storage has a null pointer, which counts as empty.
    const uint8_t* p = file.GetMemoryPointer();
    return p ? Bytes(p, p + file.GetLength()) : Bytes();
}

Bytes ProjectSources() {
    const char* root = std::getenv("QUORVANE_SOURCE_DIR");
    fs::path dir = fs::path(root ? root : ".") / "coding";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (ext == ".cpp" || ext == ".h") files.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting gives the same bytes on each run.
    std::sort(files.begin(), files.end());
    Bytes all;
    for (const auto& f : files) {
        Bytes b = ReadFile(f.string());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

Bytes DjvuPage(const TempDir& dir) {
    const int w = 320, h = 240;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes image(ppm.begin(), ppm.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Two colour ramps with a checkerboard of 16-pixel squares in blue. The largest red
            // value is 319 * 255 / 320 = 254, so the cast loses nothing.
            image.push_back(static_cast<uint8_t>(x * 255 / w));
            image.push_back(static_cast<uint8_t>(y * 255 / h));
            image.push_back(static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 220 : 30));
        }
    WriteFile(dir / "page.ppm", image);
    const std::string cmd =
        "c44 '" + (dir / "page.ppm") + "' '" + (dir / "page.djvu") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFile(dir / "page.djvu");
}

}  // namespace coding_test
