#pragma once
// CAntiAliasDraw: a line of large text drawn with smoothed edges by supersampling. The text is
// drawn three times larger over a three-times copy of the box's background, the red plane is
// smoothed, and every 3 x 3 block is averaged back into one pixel. Titles of the reflow and
// group views and a dialog use it; the planes are allocated once per object.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gfx {
class Surface;
}

class CAntiAliasDraw {
public:
    static constexpr int kRows = 600;     // largest supersampled side
    static constexpr int kRowBytes = 601;

    CAntiAliasDraw() = default;
    ~CAntiAliasDraw();
    CAntiAliasDraw(const CAntiAliasDraw&) = delete;
    CAntiAliasDraw& operator=(const CAntiAliasDraw&) = delete;

    // Draws `text` (UTF-8) into the box (x, y, width, height) of the target. Colours are
    // 0xRRGGBB. Boxes whose supersampled side reaches 600 px, or too small to average, get
    // the text drawn directly.
    void DrawText(gfx::Surface& target, const std::string& text, int x, int y, int width, int height,
                  int fontHeight, const std::string& face, bool heavy, bool italic, uint32_t background,
                  uint32_t textColour);
    // Averages the supersampled area (sx, sy, sw, sh) of `source` back onto the target at
    // (x + 1, y + 1), the outer ring of blocks dropped; false when the area gives no pixel.
    bool Reduce(gfx::Surface& target, int x, int y, int right, int bottom, gfx::Surface& source, int sx, int sy,
                int sw, int sh);
    bool PlanesAllocated() const { return !m_bNotAllocated; }

    // Keeps the pixels of text drawn over a plain background, so that the same text in the same
    // font, box and colours over the same background colour is copied instead of drawn again (a
    // page holds few different characters). A box whose background is not one colour (a
    // neighbour's ink reaching into it), or that is not wholly on the target, is always drawn.
    // Off by default.
    void KeepBlocks(bool on);
    // Boxes copied from kept pixels since the object was made.
    int BlocksCopied() const { return m_blocksCopied; }

private:
    void AllocatePlanes();
    std::vector<uint8_t> m_red, m_green, m_blue, m_work;  // kRows x kRowBytes each
    bool m_bNotAllocated = true;
    struct Block {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
    };
    static constexpr size_t kBlocksKept = 4096;
    bool m_keepBlocks = false;
    std::unordered_map<std::string, Block> m_blocks;
    int m_blocksCopied = 0;
};

// A box of a surface as a 32-bit DIB block (40-byte header, bottom-up rows); empty when the
// box lies outside the surface.
std::vector<uint8_t> DDBToDIB(gfx::Surface& surface, int x, int y, int width, int height);
// Draws a 32-bit DIB block at (x, y) of the surface, clipped to it; false for a block that
// is not one.
bool DrawDIB(gfx::Surface& target, int x, int y, const std::vector<uint8_t>& dib);
