/*
 * Maps MIME types, extensions and leading bytes to an image format and passes encoding and
 * decoding to the codec of that format. On reading, the path's extension plays no part: read_file
 * loads the whole file, then decode sniffs the bytes and dispatches. Writing encodes fully in
 * memory before the bytes go to the durable file writer.
 */
#include "gfx/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "gfx/bmp_codec.h"
#include "gfx/jpeg_codec.h"
#include "gfx/png_codec.h"
#include "platform/durable_file.h"

namespace gfx {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string system_message(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::optional<ImageFormat> format_from_mime(std::string_view mime) {
    const std::string m = lower(mime);
    if (m == "image/jpeg") return ImageFormat::Jpeg;
    if (m == "image/png") return ImageFormat::Png;
    if (m == "image/bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string_view extension) {
    const std::string e = lower(extension);
    if (e == ".jpg" || e == ".jpeg") return ImageFormat::Jpeg;
    if (e == ".png") return ImageFormat::Png;
    if (e == ".bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

// Each signature test checks the length first, so empty or very short input ends as nullopt. Two
// bytes are enough for BMP here; bmp::decode checks the rest of the header.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
    static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), png_sig, 8) == 0) return ImageFormat::Png;
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return ImageFormat::Bmp;
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> encode(const Image& image, ImageFormat format,
                                         const EncodeOptions& options) {
    switch (format) {
        case ImageFormat::Jpeg:
            return jpeg::encode(
                image, {options.jpeg_quality, options.jpeg_progressive, options.jpeg_grey});
        case ImageFormat::Png:
            return png::encode(image, options.png_level);
        case ImageFormat::Bmp:
            return bmp::encode(image, options.bmp_bit_count);
    }
    // Reached only when `format` holds a value outside the enumerators, as a cast integer could.
    return Error{"unknown image format"};
}

Status write_file_atomically(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
    const std::string shown = path.string();
    // An empty path, or one ending in a slash such as "out/", has no file name and is refused
    // before the writer is called.
    if (path.filename().empty()) return Error{"cannot write " + shown + ": no file name"};
    const int error = platform::WriteFileDurably(
        shown, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (error != 0) return Error{"cannot write " + shown + ": " + system_message(error)};
    return {};
}

Status write_file(const Image& image, const std::filesystem::path& path, ImageFormat format,
                  const EncodeOptions& options) {
    // Encoding comes first, so a failure in it leaves `path` untouched.
    auto bytes = encode(image, format, options);
    if (!bytes) return Error{"cannot write " + path.string() + ": " + bytes.message()};
    return write_file_atomically(path, *bytes);
}

Result<Image> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
    const auto format = sniff_format(bytes);
    if (!format) return Error{"not a JPEG, PNG or BMP image"};
    switch (*format) {
        case ImageFormat::Jpeg:
            return jpeg::decode(bytes, options);
        case ImageFormat::Png:
            return png::decode(bytes, options);
        case ImageFormat::Bmp:
            return bmp::decode(bytes, options);
    }
    return Error{"unknown image format"};
}

Result<Image> read_file(const std::filesystem::path& path, const DecodeOptions& options) {
    const std::string shown = path.string();
    // Only a regular file is read, and the open never waits on a FIFO or a device.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + shown + ": " + system_message(errno)};
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so the file tested is the one
    // then read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{"cannot open " + shown + ": not a regular file"};
    }
    std::vector<std::uint8_t> bytes;
    bool read = true;
    // Allocation failure is caught here because the descriptor is a plain int that must be closed
    // on this way out too.
    try {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // read may deliver less than asked, so the loop goes on from `done`, and a call
        // interrupted by a signal is repeated. An error, or the end of a file that shrank after
        // fstat, leaves `done` short of the size, which counts as failure below. An empty file
        // skips the loop and is refused by decode.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        read = done == bytes.size();
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Error{"cannot read " + shown + ": out of memory"};
    }
    ::close(fd);
    if (!read) return Error{"cannot read " + shown};
    auto image = decode(bytes, options);
    if (!image) return Error{shown + ": " + image.message()};
    return image;
}

}  // namespace gfx
