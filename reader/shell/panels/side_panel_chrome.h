#pragma once
// What the frame's two side panels (search, folder list) share, without a window: the
// painting of their background, grip, title band and frames into a back buffer, and the rules
// of their title picture and resize strip. The wx panel (side_panel.h) only blits and routes
// the mouse.
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"

namespace panel_chrome {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool Empty() const { return width <= 0 || height <= 0; }
};

constexpr uint32_t kErase = 0xFFE7E7E7;
constexpr uint32_t kFill = 0xFFEFEFEF;
constexpr uint32_t kGrip[5] = {0xFFB9B9B9, 0xFFE7E7E7, 0xFFE7E7E7, 0xFFD4D4D4, 0xFFB9B9B9};
constexpr uint32_t kBandTop = 0xFFD0EFEF;
constexpr uint32_t kBandBottom = 0xFFEFEFEF;
constexpr uint32_t kBandLine = 0xFFC8C8C8;
constexpr uint32_t kControlFrame = 0xFF99A0A8;
constexpr int kBandHeight = 24;
constexpr int kStripWidth = 5;
constexpr int kPictureY = 7;
constexpr size_t kTitleLimit = 31;
// A panel this narrow or narrower is not laid out.
constexpr int kMinWidth = 20;

// A picture painted last at a place of the panel (key colour 0xFF00FF see-through).
struct Stamp {
    const gfx::Image* image = nullptr;
    int x = 0, y = 0;
};

struct Chrome {
    std::string title;       // UTF-8; at most 31 characters are drawn
    std::string fontFamily;  // bold, `fontPixels` high
    int fontPixels = 12;
    int titleX = 20;  // the white title's x; the black one is drawn one pixel up and left
    const gfx::Image* picture = nullptr;
    std::vector<Box> framed;  // controls framed one pixel outside
    std::vector<Stamp> stamps;  // painted over everything, in order
};

// The title picture's place for a client width (empty without a picture).
Box TitlePictureBox(int width, const gfx::Image* picture);
// True when the press lies on the resize strip at the panel's left edge.
inline bool InResizeStrip(int x, int y, int height) { return x >= 0 && x < kStripWidth && y >= 0 && y < height; }
// A press and release at the same point on the shown title picture hide the panel.
bool ClickHidesPanel(int downX, int downY, int upX, int upY, const Box& picture, bool pictureShown);
// The panel's width after dragging its left strip by dx (positive: to the right); the old
// width when the new one would be 20 or less.
int DraggedWidth(int width, int dx, int maxWidth);

// Paints the whole panel; true when the title picture was drawn (the title ended before it).
bool Paint(gfx::Surface& surface, const Chrome& chrome);
// The drawn title's width in pixels.
int TitleWidth(const Chrome& chrome);

}  // namespace panel_chrome
