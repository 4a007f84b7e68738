/*
 * Builds a bitmap in one memory block (header, colour table, pixel rows), lets effects change its
 * pixels and colours, and paints it onto a gfx::Surface. Create must succeed first: until then,
 * and after Release, the other calls do nothing or return zero or null. Pixels hold table indices,
 * so changing or blending the table recolours the picture without touching the rows. The rows are
 * stored bottom-up, and both SetPixelIndex and Draw flip y to match.
 */
#include "reader/shell/app/dib_surface.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gfx/surface.h"
#include "platform/byte_order.h"

namespace {
constexpr size_t kHeader = 40;
}  // namespace

// Returns the start of the block, which is the header and not the pixels; use GetBits for those.
// The pointer is good until the next Create or Release. The old surface is gone even when this
// call fails.
uint8_t* CDibSurface::Create(int width, int height, int bits) {
    Release();
    // The 32767 limit keeps the image size within the header's 32-bit field: at 32 bits a pixel,
    // 131068 * 32767 is 4294705156.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return nullptr;
    // Rows are padded to whole 4-byte groups: 5 pixels of 8 bits are 40 bits, (40 + 31) / 32 is 2,
    // so the stride is 8 bytes.
    int stride = ((width * bits + 31) / 32) * 4;
    int entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    size_t imageSize = static_cast<size_t>(stride) * height;
    try {
        // Zero filling makes every pixel index 0 and every table entry black, and leaves the
        // header fields not stored below at zero.
        m_block.assign(kHeader + 4u * entries + imageSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    uint8_t* h = m_block.data();
    platform::StoreLe32(h, 40);
    platform::StoreLe32(h + 4, static_cast<uint32_t>(width));
    // A positive height is what marks the rows as bottom-up in this header format.
    platform::StoreLe32(h + 8, static_cast<uint32_t>(height));
    platform::StoreLe16(h + 12, 1);
    platform::StoreLe16(h + 14, static_cast<uint16_t>(bits));
    platform::StoreLe32(h + 16, 0);  // BI_RGB
    platform::StoreLe32(h + 20, static_cast<uint32_t>(imageSize));
    // Set only once the block exists, so a failed allocation leaves the zeros from Release.
    m_width = width;
    m_height = height;
    m_bits = bits;
    m_stride = stride;
    m_entries = entries;
    return m_block.data();
}

void CDibSurface::Release() {
    m_block.clear();
    // Clearing alone would keep the memory reserved.
    m_block.shrink_to_fit();
    m_width = m_height = m_bits = m_stride = m_entries = 0;
}

size_t CDibSurface::GetSize() const {
    return m_block.empty() ? 0 : kHeader + 4u * m_entries + static_cast<size_t>(m_stride) * m_height;
}

uint8_t* CDibSurface::GetBits() {
    return m_block.empty() ? nullptr : m_block.data() + kHeader + 4u * m_entries;
}

// percent is the weight of the new colour: an entry of 100 blended with 200 at 25 becomes (200 *
// 25 + 100 * 75) / 100 = 125. The result replaces the entry, so repeated calls add up.
void CDibSurface::BlendPalette(uint32_t colour, int percent) {
    if (m_block.empty() || m_entries == 0) return;
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    // COLORREF order: red in the low byte, blue in the third.
    const int cr = colour & 0xFF, cg = (colour >> 8) & 0xFF, cb = (colour >> 16) & 0xFF;
    uint8_t* table = m_block.data() + kHeader;
    for (int i = 0; i < m_entries; ++i) {
        uint8_t* e = table + 4 * i;  // blue, green, red, reserved
        e[0] = static_cast<uint8_t>((cb * percent + e[0] * (100 - percent)) / 100);
        e[1] = static_cast<uint8_t>((cg * percent + e[1] * (100 - percent)) / 100);
        e[2] = static_cast<uint8_t>((cr * percent + e[2] * (100 - percent)) / 100);
    }
}

void CDibSurface::Clear(uint8_t value) {
    if (uint8_t* bits = GetBits())
        std::fill(bits, bits + static_cast<size_t>(m_stride) * m_height, value);
}

void CDibSurface::SetPixelIndex(int x, int y, uint8_t index) {
    if (m_block.empty() || m_entries == 0 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    // One byte a pixel, as the drawing effects use it; narrower rows hold fewer bytes.
    size_t offset = static_cast<size_t>(m_height - y - 1) * m_stride + x;
    // With 1 or 4 bits a pixel, x can exceed the bytes of a row; at y = 0, the last row in memory,
    // that offset would lie past the block.
    if (offset < static_cast<size_t>(m_stride) * m_height) GetBits()[offset] = index;
}

void CDibSurface::SetPaletteIndex(int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (m_block.empty() || index < 0 || index >= m_entries) return;
    uint8_t* e = m_block.data() + kHeader + 4 * index;
    e[0] = blue;
    e[1] = green;
    e[2] = red;
    e[3] = 0;
}

uint32_t CDibSurface::PaletteColour(int index) const {
    if (m_block.empty() || index < 0 || index >= m_entries) return 0;
    const uint8_t* e = m_block.data() + kHeader + 4 * index;
    // Stored bytes 10 20 30 00 (hex) load as 0x302010, red on top. BlendPalette takes its colour
    // the other way round, with red in the low byte.
    return platform::LoadLe32(e) & 0xFFFFFF;  // blue, green, red, reserved
}

void CDibSurface::Draw(gfx::Surface& target, int x, int y) const {
    if (m_block.empty() || m_bits != 8) return;
    // The rows are written directly, so flush comes before the first access and mark_dirty after
    // the last write.
    target.flush();
    const uint8_t* bits = m_block.data() + kHeader + 4u * m_entries;
    // The target's rows are device pixels: each logical pixel covers `scale` of them.
    const double scale = target.scale();
    // Floor, not a plain cast, keeps negative positions consistent: -1 at scale 1.5 is -1.5 and
    // becomes -2, where a cast would give -1.
    const int top = static_cast<int>(std::floor(y * scale)), left = static_cast<int>(std::floor(x * scale));
    const int rows = static_cast<int>(std::ceil(m_height * scale)), cols = static_cast<int>(std::ceil(m_width * scale));
    for (int dy = 0; dy < rows; ++dy) {
        const int ty = top + dy;
        if (ty < 0 || ty >= target.pixel_height()) continue;
        // Nearest source row, without smoothing: at scale 2, device rows 4 and 5 both show row 2.
        // The min guards against rounding in the division.
        const int row = std::min(m_height - 1, static_cast<int>(dy / scale));
        const uint8_t* src = bits + static_cast<size_t>(m_height - row - 1) * m_stride;
        uint32_t* dst = target.row(ty);
        for (int dx = 0; dx < cols; ++dx) {
            const int tx = left + dx;
            if (tx < 0 || tx >= target.pixel_width()) continue;
            // The top byte is forced to 0xFF because PaletteColour returns it as zero; the old
            // target pixel is replaced, not mixed.
            dst[tx] = 0xFF000000u | PaletteColour(src[std::min(m_width - 1, static_cast<int>(dx / scale))]);
        }
    }
    target.mark_dirty();
}
