#pragma once
// The movie player's bar and its controls as pure rules: where each control of the bar goes at
// a size, where a click puts a slider's thumb, the thumb's shades, and where the tooltip popup
// lands on the desktop and how it unfolds. No window here, so they are tested as tables.
#include <array>
#include <cstdint>
#include <vector>

namespace movie {

// Controls of the bar, in the order the bar makes them.
enum BarControl {
    kBarPlay,
    kBarPause,
    kBarStop,
    kBarFullScreen,
    kBarDetach,
    kBarAttach,
    kBarTimeText,
    kBarSeek,
    kBarMute,
    kBarUnmute,
    kBarVolume,
    kBarControls
};

struct BarBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const BarBox&) const = default;
};

struct BarLayout {
    std::array<BarBox, kBarControls> box;
    // Wide enough for the time text, the sliders and the mute buttons; the other controls
    // show at every width.
    bool wide = false;
    // A sound lower than the bar's band: play and pause side by side at the left, vertically
    // centred, and the time after them; nothing else shows.
    bool compact = false;
};

// The full-screen button of a sound without pictures is put out of every window.
constexpr int kBarOffWindowX = 9999;
constexpr int kBarWideAbove = 190;
// The bar's band along the foot of the player.
constexpr int kBarBand = 35;
// Button faces are 19 x 11.
constexpr int kBarFaceWidth = 19;
constexpr int kBarFaceHeight = 11;

// The bar of a player whose local rectangle is (left, top, right, bottom).
BarLayout LayoutBar(int left, int top, int right, int bottom, bool audioOnly);

// Where a click at x in a slider's client area (clientWidth wide, range 0..maximum) puts the
// thumb whose left edge is at thumbLeft: half a thumb further on the side of the click, scaled
// by the range, within the range.
int SliderClickPosition(int x, int thumbLeft, int thumbWidth, int clientWidth, int maximum);

// An RGB colour (0xRRGGBB) with its luminance (hue, luminance, saturation) moved by
// `thousandths` of the whole scale, up or down, within the scale.
uint32_t AdjustLuminance(uint32_t rgb, int thousandths);

struct PopupRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const PopupRect&) const = default;
};

struct PopupRequest {
    int anchorX = 0, anchorY = 0;
    int width = 0, height = 0;
    int rowHeight = 0;
    // 0: anchor at the bottom left, 1: top left, 2: bottom right, 3: top right.
    int anchorMode = 1;
    bool centerHorizontally = false;
    bool centerVertically = false;
    int shift = -999;  // rows to move up; -999 for none
};

struct PopupPlace {
    PopupRect rect;
    int anchorX = 0, anchorY = 0;  // the popup's corner of its anchor mode, once placed
};

// Places the popup: from the anchor by its mode, centred and shifted as asked, then kept on
// the desktop. Every edge that would leave the desktop is brought back (right and bottom
// first, so a popup larger than the desktop keeps its top left corner on it).
PopupPlace PlacePopup(const PopupRequest& request, const PopupRect& desktop);

// The rectangles a popup shows while it unfolds from its anchor corner, in `step` pixels at a
// time: mode 1 across, 2 down (or up), 3 both; the last is the whole popup. Mode 0 (and any
// other) shows the whole popup at once.
std::vector<PopupRect> UnfoldSteps(const PopupRect& full, int anchorMode, int unfoldMode, int step);

}  // namespace movie
