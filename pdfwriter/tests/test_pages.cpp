/*
 * Produces JPEG pages for tests and reads them back. MakePattern fills interleaved 8-bit samples,
 * WriteJpeg encodes them and DecodeJpeg returns samples to compare; both codecs share an error
 * handler that jumps back into the caller. The remaining helpers wrap files, shell commands and
 * temporary folders. Failures show in the results, such as false, an empty string or zero width,
 * so callers have to check them.
 */
#include "pdfwriter/tests/test_pages.h"

#include <jpeglib.h>
#include <sys/wait.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pdfwriter_test {

namespace {

// The library sees only pub, and ErrorExit casts that pointer back to the whole struct, so pub
// must stay the first member.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. It must not return to the library,
// so it jumps to the setjmp of the running codec call.
void ErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(err->jump, 1);
}

}  // namespace

Pixels MakePattern(int width, int height, int components, int seed) {
    Pixels p{width, height, components, {}};
    p.data.resize(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Tiles are 40 pixels square and every fifth diagonal of them is flat. With seed 0 the
            // top left tile is flat; with seed 1 it is the tiles whose column and row add up to 4.
            const bool block = ((x / 40 + y / 40 + seed) % 5) == 0;
            for (int c = 0; c < components; ++c) {
                int v;
                if (block) {
                    // May pass 255 and is then cut to its low byte below: component 3 with seed 2
                    // gives 280, stored as 24.
                    v = 40 + 60 * c + 30 * seed;
                } else {
                    // Runs from 0 at the left edge to 255 at the right; a width of 1 would divide
                    // by zero, so it takes a middle value.
                    const int gx = width > 1 ? x * 255 / (width - 1) : 128;
                    const int gy = height > 1 ? y * 255 / (height - 1) : 128;
                    // Components take the horizontal ramp, the vertical one and their mean in
                    // turn; a fourth repeats the horizontal one.
                    v = (c % 3 == 0) ? gx : (c % 3 == 1) ? gy : (gx + gy) / 2;
                    v = (v + seed * 37) % 256;
                }
                p.data[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(v & 0xFF);
            }
        }
    }
    return p;
}

bool WriteJpeg(const std::string& path, const Pixels& pixels, const JpegOptions& options) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    // Set after jpeg_std_error, which fills in the default handler.
    err.pub.error_exit = ErrorExit;
    // Armed before the first call that can fail. The zeroed cinfo lets the destroy call work even
    // if creation itself stops early.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    cinfo.input_components = pixels.components;
    cinfo.in_color_space = pixels.components == 1   ? JCS_GRAYSCALE
                           : pixels.components == 4 ? JCS_CMYK
                                                    : JCS_RGB;
    // Derives its settings from the input colour space, so that is set first. It also resets
    // quality, density and scan layout, so those follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Unit 1 means dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(options.xDensity);
    cinfo.Y_density = static_cast<UINT16>(options.yDensity);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(pixels.width) * pixels.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffered bytes may only reach the disk here, so a failed close counts as a failed write.
    return std::fclose(f) == 0;
}

Pixels DecodeJpeg(const std::string& path) {
    Pixels out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return Pixels{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled only once decompression has started.
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    const size_t stride = static_cast<size_t>(out.width) * out.components;
    out.data.resize(stride * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    // Stays -1 when the shell could not be started or was ended by a signal.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name.
    if (!::mkdtemp(pattern.data())) return std::string();
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // An empty path, as a failed MakeTempFolder returns, is skipped; the error code overload keeps
    // cleanup from throwing on file system errors.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace pdfwriter_test
