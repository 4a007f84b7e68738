#pragma once
// A small device-independent paletted surface (1, 4 or 8 bits a pixel, rows bottom-up) for
// drawing effects: one block holding the 40-byte header, the colour table and the rows.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {
class Surface;
}

class CDibSurface {
public:
    CDibSurface() = default;
    ~CDibSurface() { Release(); }

    // Null when the size is not positive or memory runs out.
    uint8_t* Create(int width, int height, int bits);
    void Release();
    size_t GetSize() const;
    size_t GetPaletteSize() const { return 4u * m_entries; }
    uint8_t* GetBits();
    int GetLineWidth() const { return m_stride; }
    void BlendPalette(uint32_t colour, int percent);
    void Clear(uint8_t value);
    void SetPixelIndex(int x, int y, uint8_t index);
    void SetPaletteIndex(int index, uint8_t red, uint8_t green, uint8_t blue);
    // Paints the pixels (8 bits a pixel) through the colour table at (x, y).
    void Draw(gfx::Surface& target, int x, int y) const;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Colour-table entry as 0x00RRGGBB.
    uint32_t PaletteColour(int index) const;

private:
    std::vector<uint8_t> m_block;
    int m_width = 0;
    int m_height = 0;
    int m_bits = 0;
    int m_stride = 0;
    int m_entries = 0;
};
