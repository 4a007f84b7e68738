/*
 * Makes, fills and copies blocks of 32-bit pixels. Creation runs through one allocation path that
 * checks the size first, so bad dimensions end in an Error before memory is asked for. Copies use
 * the same path and then move the pixels row by row. The byte count of a block travels with its
 * deleter, which needs it to hand the block on.
 */
#include "gfx/image.h"

#include "gfx/block_recycler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gfx {

std::optional<Error> check_image_size(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        return Error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                     " is empty or negative"};
    }
    // The sides are tested before the product, so the product fits easily in 64 bits. 16384 x
    // 16384 is exactly 2^28 and passes; 65535 x 65535 has legal sides but about 4.29 billion
    // pixels and is refused.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        return Error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                     " is too large"};
    }
    return std::nullopt;
}

void Image::FreeDeleter::operator()(std::uint8_t* p) const {
    if (size)
        detail::GiveBlock(p, size);
    else
        std::free(p);
}

Result<Image> Image::create(int width, int height, PixelFormat format) {
    return allocate(width, height, format, true);
}

Result<Image> Image::create_unfilled(int width, int height, PixelFormat format) {
    return allocate(width, height, format, false);
}

Result<Image> Image::allocate(int width, int height, PixelFormat format, bool zeroed) {
    if (auto error = check_image_size(width, height)) return *error;
    // Both factors are bounded by the checks above, so the product cannot overflow.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    // A kept block may hold old pixels, so one is asked for just when the caller will overwrite
    // them; zeroed requests go to calloc.
    void* kept = zeroed ? nullptr : detail::TakeBlock(bytes);
    auto* p = static_cast<std::uint8_t*>(kept ? kept : zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!p) {
        return Error{"out of memory for an image of " + std::to_string(width) + " x " +
                     std::to_string(height)};
    }
    Image image;
    image.m_data = std::unique_ptr<std::uint8_t[], FreeDeleter>(p, FreeDeleter{bytes});
    image.m_width = width;
    image.m_height = height;
    image.m_stride = stride;
    image.m_format = format;
    return image;
}

void Image::fill(std::uint32_t value) { fill(Rect{0, 0, m_width, m_height}, value); }

void Image::fill(const Rect& area, std::uint32_t value) {
    // A moved-from image keeps its width and height but has no block, so the test must be on the
    // data and not on the size.
    if (empty()) return;
    const std::int64_t x0 = std::max<std::int64_t>(area.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(area.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{area.x} + area.width, m_width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{area.y} + area.height, m_height);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint32_t* r = row(static_cast<int>(y));
        // If clipping leaves nothing, the end is raised to the start: x -10 with width 5 gives x0
        // 0 and x1 -5, and std::fill gets an empty range instead of a reversed one.
        std::fill(r + x0, r + std::max(x0, x1), value);
    }
}

Result<Image> Image::clone() const {
    if (empty()) return Error{"cannot copy an empty image"};
    return copy_rect(Rect{0, 0, m_width, m_height});
}

Result<Image> Image::copy_rect(const Rect& area) const {
    // The sums are taken in 64 bits, because x + width of two large ints could overflow and then
    // pass as inside.
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
        std::int64_t{area.x} + area.width > m_width ||
        std::int64_t{area.y} + area.height > m_height) {
        return Error{"rectangle (" + std::to_string(area.x) + ", " + std::to_string(area.y) + ", " +
                     std::to_string(area.width) + " x " + std::to_string(area.height) +
                     ") is not inside the image of " + std::to_string(m_width) + " x " +
                     std::to_string(m_height)};
    }
    auto made = create(area.width, area.height, m_format);
    if (!made) return made.error();
    Image& copy = made.value();
    for (int y = 0; y < area.height; ++y) {
        std::memcpy(copy.row(y), row(area.y + y) + area.x,
                    static_cast<std::size_t>(area.width) * 4);
    }
    copy.m_dpi = m_dpi;
    return made;
}

}  // namespace gfx
