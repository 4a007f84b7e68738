/*
 * Converts between images and DIB blocks, and manages the memory of the 32-bit picture blocks.
 * Both dib::decode overloads end in the one taking separate header and pixel spans, which checks
 * all sizes before it allocates or touches a pixel. Picture builds its own blocks through allocate
 * and reads them back through the same dib::decode. A picture's biHeight is written positive
 * whatever its row order, so the order must travel with the call. Large blocks pass through the
 * block recycler when freed and may return to create_unfilled.
 */
#include "gfx/dib.h"

#include "gfx/block_recycler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "gfx/byte_io.h"

namespace gfx {
namespace dib {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

Error fail(const std::string& what) { return Error{"DIB: " + what}; }

}  // namespace

// Stores each field at its fixed offset, so the bytes do not depend on the host's byte order.
// `out` must have room for 40 bytes.
void write_header(const BitmapInfoHeader& h, std::uint8_t* out) {
    bytes::put_u32(out + 0, h.biSize);
    bytes::put_i32(out + 4, h.biWidth);
    bytes::put_i32(out + 8, h.biHeight);
    bytes::put_u16(out + 12, h.biPlanes);
    bytes::put_u16(out + 14, h.biBitCount);
    bytes::put_u32(out + 16, h.biCompression);
    bytes::put_u32(out + 20, h.biSizeImage);
    bytes::put_i32(out + 24, h.biXPelsPerMeter);
    bytes::put_i32(out + 28, h.biYPelsPerMeter);
    bytes::put_u32(out + 32, h.biClrUsed);
    bytes::put_u32(out + 36, h.biClrImportant);
}

Result<BitmapInfoHeader> read_header(std::span<const std::uint8_t> in) {
    // With 40 bytes present, the fixed-offset reads below cannot come back empty, since the last
    // one ends at 36 + 4 = 40; that is why they are dereferenced directly.
    if (in.size() < kHeaderSize) {
        return fail("block of " + std::to_string(in.size()) + " bytes is shorter than a header");
    }
    BitmapInfoHeader h;
    h.biSize = *bytes::get_u32(in, 0);
    // Longer headers pass and their extra fields are ignored. Callers rely on biSize not exceeding
    // the span when they subtract it from the length or index past it.
    if (h.biSize < kHeaderSize || h.biSize > in.size()) {
        return fail("header size " + std::to_string(h.biSize) + " does not fit a block of " +
                    std::to_string(in.size()) + " bytes");
    }
    h.biWidth = *bytes::get_i32(in, 4);
    h.biHeight = *bytes::get_i32(in, 8);
    h.biPlanes = *bytes::get_u16(in, 12);
    h.biBitCount = *bytes::get_u16(in, 14);
    h.biCompression = *bytes::get_u32(in, 16);
    h.biSizeImage = *bytes::get_u32(in, 20);
    h.biXPelsPerMeter = *bytes::get_i32(in, 24);
    h.biYPelsPerMeter = *bytes::get_i32(in, 28);
    h.biClrUsed = *bytes::get_u32(in, 32);
    h.biClrImportant = *bytes::get_u32(in, 36);
    return h;
}

std::size_t row_bytes(int width, int bit_count) {
    // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
    // 32 = 3 words, 12 bytes. `width` must not be negative, as the cast would turn it into a huge
    // value.
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bit_count) + 31) / 32 * 4;
}

std::int32_t ppm_from_dpi(double dpi) {
    // Written as a negation so that NaN also gives 0.
    if (!(dpi > 0)) return 0;
    const double ppm = std::round(dpi / 0.0254);
    // Clamped before the cast, because converting a double outside the int32 range is undefined;
    // infinity ends here too.
    if (ppm >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(ppm);
}

double dpi_from_ppm(std::int32_t ppm) {
    if (ppm <= 0) return 0.0;
    const double dpi = ppm * 0.0254;
    // Files store whole pels per metre, so 150 dpi is kept as 5906 (150.0124 dpi). When a
    // whole DPI value gives back the stored field, that is the value that was meant.
    const double whole = std::round(dpi);
    // 3780 gives 96.012, and 96 dpi writes 3780 again, so 96 is returned. 3000 gives 76.2, but 76
    // dpi would write 2992, so 76.2 stays as it is.
    return ppm_from_dpi(whole) == ppm ? whole : dpi;
}

Result<Image> decode(std::span<const std::uint8_t> block, PositiveHeight positive) {
    auto header = read_header(block);
    if (!header) return header.error();
    // Pixels follow the header and, for 8 bits, the palette.
    std::size_t offset = header->biSize;
    if (header->biBitCount == 8) {
        const std::uint32_t colours = header->biClrUsed ? header->biClrUsed : 256;
        if (colours > 256) return fail("palette of " + std::to_string(colours) + " colours");
        // Four bytes per entry: a 40-byte header with biClrUsed 0 means 256 entries, so the pixels
        // start at 40 + 1024 = 1064.
        offset += std::size_t{colours} * 4;
    }
    // Must precede the split below: first and subspan have undefined behaviour past the end.
    if (offset > block.size()) return fail("palette runs past the end of the block");
    return decode(block.first(offset), block.subspan(offset), positive);
}

Result<Image> decode(std::span<const std::uint8_t> header_bytes,
                     std::span<const std::uint8_t> pixels, PositiveHeight positive) {
    auto parsed = read_header(header_bytes);
    if (!parsed) return parsed.error();
    const BitmapInfoHeader& h = *parsed;
    if (h.biPlanes != 1) return fail("planes " + std::to_string(h.biPlanes) + " (must be 1)");
    if (h.biCompression != 0) {
        return fail("compression " + std::to_string(h.biCompression) + " is not supported");
    }
    if (h.biBitCount != 32 && h.biBitCount != 24 && h.biBitCount != 8) {
        return fail(std::to_string(h.biBitCount) + " bits per pixel is not supported");
    }
    const std::int64_t width = h.biWidth;
    // Widened before negating, since the lowest int32 has no positive counterpart in 32 bits.
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    if (auto error = check_image_size(width, height)) return fail(error->message);
    const bool top_down = h.biHeight < 0 || positive == PositiveHeight::TopDown;

    // Palette: right after the header, biClrUsed entries (0 = 256) of B, G, R, reserved.
    std::uint32_t palette[256] = {};
    std::uint32_t colours = 0;
    if (h.biBitCount == 8) {
        colours = h.biClrUsed ? h.biClrUsed : 256;
        if (colours > 256) return fail("palette of " + std::to_string(colours) + " colours");
        // The subtraction cannot wrap, because read_header has refused a biSize larger than the
        // span.
        if (header_bytes.size() - h.biSize < std::size_t{colours} * 4) {
            return fail("palette runs past the end of the block");
        }
        for (std::uint32_t i = 0; i < colours; ++i) {
            // The entry's fourth byte is reserved, so it is masked off and replaced by full alpha.
            palette[i] = kOpaque | (*bytes::get_u32(header_bytes, h.biSize + 4 * i) & 0x00FFFFFFu);
        }
    }

    const std::size_t stride = row_bytes(static_cast<int>(width), h.biBitCount);
    const std::size_t needed = stride * static_cast<std::size_t>(height);
    // Tested before the image is created, so a header declaring a large size over little data
    // costs no allocation. A 3 x 2 image of 24 bits needs 2 rows of 12 bytes; surplus bytes are
    // ignored.
    if (pixels.size() < needed) {
        return fail("pixels need " + std::to_string(needed) + " bytes, the block holds " +
                    std::to_string(pixels.size()));
    }

    auto made = Image::create(static_cast<int>(width), static_cast<int>(height));
    if (!made) return made.error();
    Image& image = made.value();
    const int w = static_cast<int>(width);
    for (int y = 0; y < image.height(); ++y) {
        // Image rows run from the top, so for a bottom-up block of 10 rows, row 0 is taken from
        // stored row 9.
        const int src_row = top_down ? y : image.height() - 1 - y;
        const std::uint8_t* s = pixels.data() + stride * static_cast<std::size_t>(src_row);
        std::uint32_t* d = image.row(y);
        switch (h.biBitCount) {
            case 32:
                for (int x = 0; x < w; ++x, s += 4) {
                    d[x] =
                        kOpaque | (std::uint32_t{s[2]} << 16) | (std::uint32_t{s[1]} << 8) | s[0];
                }
                break;
            case 24:
                for (int x = 0; x < w; ++x, s += 3) {
                    d[x] =
                        kOpaque | (std::uint32_t{s[2]} << 16) | (std::uint32_t{s[1]} << 8) | s[0];
                }
                break;
            default:
                for (int x = 0; x < w; ++x) {
                    // Indices are checked against the declared count, not 256: with 16 colours,
                    // index 16 fails the whole decode.
                    if (s[x] >= colours) {
                        return fail("pixel index " + std::to_string(s[x]) +
                                    " is outside the palette of " + std::to_string(colours) +
                                    " colours");
                    }
                    d[x] = palette[s[x]];
                }
                break;
        }
    }
    if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0) {
        image.set_dpi(Dpi{dpi_from_ppm(h.biXPelsPerMeter), dpi_from_ppm(h.biYPelsPerMeter)});
    }
    // `image` refers into `made`, so the pixels and DPI set above are returned with it.
    return made;
}

Result<std::vector<std::uint8_t>> encode(const Image& image, int bit_count, RowOrder rows) {
    if (image.empty()) return fail("cannot encode an empty image");
    if (bit_count != 24 && bit_count != 32) {
        return fail(std::to_string(bit_count) + " bits per pixel cannot be written");
    }
    const std::size_t stride = row_bytes(image.width(), bit_count);
    const std::size_t pixel_bytes = stride * static_cast<std::size_t>(image.height());
    // Leaves room for the header, so the whole block's length still fits in 32 bits.
    if (pixel_bytes > std::numeric_limits<std::uint32_t>::max() - kHeaderSize) {
        return fail("image too large for a DIB");
    }
    std::vector<std::uint8_t> out;
    try {
        // resize zero-fills, so the padding at the end of 24-bit rows is 0 without being written.
        out.resize(kHeaderSize + pixel_bytes);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    BitmapInfoHeader h;
    h.biWidth = image.width();
    h.biHeight = rows == RowOrder::TopDown ? -image.height() : image.height();
    h.biBitCount = static_cast<std::uint16_t>(bit_count);
    h.biSizeImage = static_cast<std::uint32_t>(pixel_bytes);
    if (image.dpi()) {
        h.biXPelsPerMeter = ppm_from_dpi(image.dpi()->x);
        h.biYPelsPerMeter = ppm_from_dpi(image.dpi()->y);
    }
    write_header(h, out.data());
    for (int y = 0; y < image.height(); ++y) {
        const int dst_row = rows == RowOrder::TopDown ? y : image.height() - 1 - y;
        std::uint8_t* d = out.data() + kHeaderSize + stride * static_cast<std::size_t>(dst_row);
        const std::uint32_t* s = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t p = s[x];
            *d++ = static_cast<std::uint8_t>(p);
            *d++ = static_cast<std::uint8_t>(p >> 8);
            *d++ = static_cast<std::uint8_t>(p >> 16);
            if (bit_count == 32) *d++ = 0;
        }
    }
    return out;
}

}  // namespace dib

void Picture::FreeDeleter::operator()(std::uint8_t* p) const {
    // A nonzero size comes from allocate and matches the block's real length, which the recycler
    // needs to hand it out again. Adopted blocks carry 0 and go straight to free.
    if (size)
        detail::GiveBlock(p, size);
    else
        std::free(p);
}

Result<Picture> Picture::create(int width, int height) { return allocate(width, height, true); }

Result<Picture> Picture::create_unfilled(int width, int height) { return allocate(width, height, false); }

Result<Picture> Picture::allocate(int width, int height, bool zeroed) {
    if (auto error = check_image_size(width, height)) return Error{"picture: " + error->message};
    const std::size_t size = dib::kHeaderSize + std::size_t{4} * static_cast<std::size_t>(width) *
                                                    static_cast<std::size_t>(height);
    // Kept blocks still hold old pixels, so only unfilled requests may take one. TakeBlock gives
    // null for sizes under 1 MiB or without an exact match, and malloc then serves the request.
    void* kept = zeroed ? nullptr : detail::TakeBlock(size);
    auto* p = static_cast<std::uint8_t*>(kept ? kept : zeroed ? std::calloc(size, 1) : std::malloc(size));
    if (!p) return Error{"picture: out of memory"};
    BitmapInfoHeader h;
    h.biWidth = width;
    h.biHeight = height;
    // Written in every case, as a reused or malloc'ed block has no valid header yet.
    dib::write_header(h, p);
    Picture picture;
    picture.m_block = std::unique_ptr<std::uint8_t[], FreeDeleter>(p, FreeDeleter{size});
    picture.m_size = size;
    return picture;
}

Result<Picture> Picture::from_image(const Image& image, dib::RowOrder rows) {
    if (image.empty()) return Error{"picture: cannot make one of an empty image"};
    // The header gets a positive height for either row order, so a top-down picture can only be
    // read correctly by passing TopDown to to_image.
    auto made = create(image.width(), image.height());
    if (!made) return made.error();
    std::uint8_t* base = made->data() + dib::kHeaderSize;
    const std::size_t stride = std::size_t{4} * static_cast<std::size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        const int dst_row = rows == dib::RowOrder::TopDown ? y : image.height() - 1 - y;
        std::uint8_t* d = base + stride * static_cast<std::size_t>(dst_row);
        const std::uint32_t* s = image.row(y);
        // Written byte by byte (B, G, R, 0) so the block is the same on any host.
        for (int x = 0; x < image.width(); ++x) {
            bytes::put_u32(d, rgb_of(s[x]));
            d += 4;
        }
    }
    return made;
}

Picture Picture::adopt(void* block, std::size_t size) {
    Picture picture;
    // reset replaces the pointer but keeps the default deleter with size 0, so the caller's stated
    // size never reaches the recycler.
    picture.m_block.reset(static_cast<std::uint8_t*>(block));
    picture.m_size = block ? size : 0;
    return picture;
}

Result<Image> Picture::to_image(dib::RowOrder rows) const {
    if (empty()) return Error{"picture: empty"};
    // The row order decides only how a positive height is read; an adopted block with a negative
    // one is decoded top-down regardless.
    return dib::decode(bytes(), rows == dib::RowOrder::TopDown ? dib::PositiveHeight::TopDown
                                                               : dib::PositiveHeight::BottomUp);
}

}  // namespace gfx
