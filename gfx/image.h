#pragma once
// gfx::Image: a block of 32-bit pixels laid out as Cairo's image surfaces expect
// (CAIRO_FORMAT_RGB24 / CAIRO_FORMAT_ARGB32): one native-endian uint32 0xAARRGGBB per
// pixel, rows top-down, `stride()` bytes apart. Usable on any thread.
//
// Ownership: an Image is move-only. Pixels of a page can be tens of megabytes, so a copy
// is always explicit (clone(), copy_rect()) and may fail like any allocation. Two threads
// never share the same pixels without saying so.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "gfx/gfx_export.h"
#include "gfx/result.h"

namespace gfx {

// Largest image we allocate or accept from a file header: 2^28 pixels (1 GiB of pixels).
// A header asking for more is refused before any allocation.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// Largest side: what a JPEG can hold, and well inside every int32 size field.
inline constexpr int kMaxSide = 65535;

enum class PixelFormat {
    Rgb24,   // opaque; the top byte is 0xFF in images we make and is ignored when read
    Argb32,  // premultiplied alpha, as Cairo's ARGB32
};

// Resolution in dots per inch for each axis; absent when a file does not say.
struct Dpi {
    double x = 0;
    double y = 0;
    bool operator==(const Dpi&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Checks a size against the limits; returns an error message or nothing when it is fine.
QUORVANE_GFX_API std::optional<Error> check_image_size(std::int64_t width, std::int64_t height);

class QUORVANE_GFX_API Image {
public:
    Image() = default;  // empty: no pixels, width and height 0
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // New image with every pixel 0 (transparent black / black). Fails for a size of zero,
    // a negative size, a size over kMaxPixels or kMaxSide, or when memory runs out.
    static Result<Image> create(int width, int height, PixelFormat format = PixelFormat::Rgb24);
    // The same with the pixels left as memory gives them, for a writer that sets every one
    // (a renderer): no clearing pass over a block it overwrites anyway.
    static Result<Image> create_unfilled(int width, int height,
                                         PixelFormat format = PixelFormat::Rgb24);

    bool empty() const { return !m_data; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t stride() const { return m_stride; }  // bytes from one row to the next
    std::size_t byte_size() const { return m_stride * static_cast<std::size_t>(m_height); }
    PixelFormat format() const { return m_format; }

    const std::optional<Dpi>& dpi() const { return m_dpi; }
    void set_dpi(std::optional<Dpi> dpi) { m_dpi = dpi; }

    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }
    std::uint32_t* row(int y) {
        return reinterpret_cast<std::uint32_t*>(m_data.get() +
                                                m_stride * static_cast<std::size_t>(y));
    }
    const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(m_data.get() +
                                                      m_stride * static_cast<std::size_t>(y));
    }
    std::uint32_t pixel(int x, int y) const { return row(y)[x]; }
    void set_pixel(int x, int y, std::uint32_t value) { row(y)[x] = value; }

    // Sets every pixel to `value` (0xAARRGGBB).
    void fill(std::uint32_t value);
    // Sets the pixels of `area` (clipped to the image) to `value`.
    void fill(const Rect& area, std::uint32_t value);

    // Deep copy with format and DPI. Fails only when memory runs out (or for an empty image).
    Result<Image> clone() const;
    // Copy of `area`, which must lie inside the image and be non-empty; keeps format and DPI.
    Result<Image> copy_rect(const Rect& area) const;

private:
    // Frees the block, or keeps a large one for the next block of its size (`size` 0:
    // a block of unknown size, always freed).
    struct FreeDeleter {
        FreeDeleter() noexcept : size(0) {}
        explicit FreeDeleter(std::size_t bytes) noexcept : size(bytes) {}
        std::size_t size;
        void operator()(std::uint8_t* p) const;
    };
    static Result<Image> allocate(int width, int height, PixelFormat format, bool zeroed);
    std::unique_ptr<std::uint8_t[], FreeDeleter> m_data;
    int m_width = 0;
    int m_height = 0;
    std::size_t m_stride = 0;
    PixelFormat m_format = PixelFormat::Rgb24;
    std::optional<Dpi> m_dpi;
};

// Opaque colour of a pixel as 0x00RRGGBB (for Argb32 that is the colour over black).
inline std::uint32_t rgb_of(std::uint32_t pixel) { return pixel & 0x00FFFFFFu; }

}  // namespace gfx
