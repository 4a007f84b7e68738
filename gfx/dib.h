#pragma once
// DIB blocks: the BITMAPINFOHEADER byte layout and the library's picture block (the
// 40-byte header followed directly by 32-bit 0x00RRGGBB pixels in one malloc'ed buffer).
// Headers are read and written field by field, little-endian; parsing checks every size
// against the block length before touching pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx {

// The 40-byte BITMAPINFOHEADER with its usual field names, for code that hands pictures
// out in that form. Its in-memory form is only the host's; bytes go through
// dib::write_header / dib::read_header.
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // > 0: rows bottom-up; < 0: rows top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 32;
    std::uint32_t biCompression = 0;  // 0 = uncompressed (BI_RGB), the only kind we handle
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

namespace dib {

inline constexpr std::size_t kHeaderSize = 40;

enum class RowOrder {
    BottomUp,  // first row in memory is the bottom row
    TopDown,   // first row in memory is the top row
};

// What a positive biHeight means when reading. Standard DIBs and the library's usual
// pictures are bottom-up; the library's partial pictures are top-down with a positive
// height. A negative biHeight is always top-down.
enum class PositiveHeight { BottomUp, TopDown };

// Writes the 40 header bytes to `out`.
QUORVANE_GFX_API void write_header(const BitmapInfoHeader& header, std::uint8_t* out);
// Reads the header at the start of `bytes`; fails when the block is shorter than 40 bytes
// or than biSize. Checks nothing else (see decode for the full checks).
QUORVANE_GFX_API Result<BitmapInfoHeader> read_header(std::span<const std::uint8_t> bytes);

// Bytes per pixel row of an uncompressed DIB (rows padded to 4 bytes).
QUORVANE_GFX_API std::size_t row_bytes(int width, int bit_count);

// Pixels per metre for a DPI value (rounded), and back (0 = unknown). Reading gives the
// whole DPI value that writes the same field when there is one, so whole DPIs survive.
QUORVANE_GFX_API std::int32_t ppm_from_dpi(double dpi);
QUORVANE_GFX_API double dpi_from_ppm(std::int32_t ppm);

// Reads a DIB block: header, palette (8-bit only) and pixels directly after them.
// Accepts 32-, 24- and 8-bit (paletted) uncompressed pixels and headers of 40 bytes or
// more. The image is Rgb24 (alpha 0xFF); its DPI comes from the pels-per-metre fields
// when both are positive.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> block,
                                      PositiveHeight positive = PositiveHeight::BottomUp);
// The same with the pixels elsewhere (a BMP file gives their offset): `header` holds the
// header and palette, `pixels` starts at the first pixel row.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> header,
                                      std::span<const std::uint8_t> pixels,
                                      PositiveHeight positive);

// A standard DIB block (header + pixels) of 24 or 32 bits per pixel. Top-down blocks get
// a negative biHeight. biSizeImage and the pels-per-metre fields (from the image's DPI)
// are filled in.
QUORVANE_GFX_API Result<std::vector<std::uint8_t>> encode(const Image& image, int bit_count,
                                                          RowOrder rows);

}  // namespace dib

// The library's picture: one malloc'ed block holding the header (biSize 40, biWidth,
// positive biHeight, biPlanes 1, biBitCount 32, all else 0) and width x height pixels
// 0x00RRGGBB, bottom-up rows for whole pictures, top-down for partial ones. Its size is
// 40 + 4 x width x height. The block can be handed to C-style callers with release(),
// who free it with free().
class QUORVANE_GFX_API Picture {
public:
    Picture() = default;

    // Zeroed (black) picture of the given size.
    static Result<Picture> create(int width, int height);
    // The same with the pixels left unset, for a writer that sets every one.
    static Result<Picture> create_unfilled(int width, int height);
    // Picture of an image's colours (alpha dropped) with rows in `rows` order.
    static Result<Picture> from_image(const Image& image, dib::RowOrder rows);
    // Takes ownership of a malloc'ed block of `size` bytes (for example one handed back by
    // a caller). Nothing is checked until to_image().
    static Picture adopt(void* block, std::size_t size);

    bool empty() const { return !m_block; }
    std::uint8_t* data() { return m_block.get(); }
    const std::uint8_t* data() const { return m_block.get(); }
    std::size_t size() const { return m_size; }
    std::span<const std::uint8_t> bytes() const { return {m_block.get(), m_size}; }
    // The first pixel in memory (row order depends on the picture).
    std::uint32_t* pixels() {
        return reinterpret_cast<std::uint32_t*>(m_block.get() + dib::kHeaderSize);
    }

    // Image of the picture, reading positive heights as `rows` says.
    Result<Image> to_image(dib::RowOrder rows) const;

    // Gives up ownership; the caller frees the block with free().
    [[nodiscard]] void* release() {
        m_size = 0;
        return m_block.release();
    }

private:
    // Frees the block, or keeps a large one for the next block of its size (`size` 0:
    // a block of unknown size, always freed).
    struct FreeDeleter {
        FreeDeleter() noexcept : size(0) {}
        explicit FreeDeleter(std::size_t bytes) noexcept : size(bytes) {}
        std::size_t size;
        void operator()(std::uint8_t* p) const;
    };
    static Result<Picture> allocate(int width, int height, bool zeroed);
    std::unique_ptr<std::uint8_t[], FreeDeleter> m_block;
    std::size_t m_size = 0;
};

}  // namespace gfx
