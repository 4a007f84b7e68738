#pragma once
// The main frame's geometry without a window: where a press on the skinned border acts,
// where the floating bars and the page slider go at start, how the side panels share the
// client width, how the caption buttons stack, where a maximised frame goes, the size note,
// and the ids of the open-documents menu.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "reader/common/reader_utils.h"
#include "reader/ui/frame_hit.h"

// Width of the skinned border and reach of its corners.
constexpr int kFrameBorder = 4;
constexpr int kFrameCornerReach = 20;
constexpr int kFrameMinTrack = 248;
// The four border lines, outside in (0xRRGGBB).
constexpr std::array<uint32_t, 4> kFrameLineColours = {0x181E41, 0x384695, 0x7682C3, 0x2B3681};

// What a point (x, y) inside a window of `width` x `height` touches. A maximised or full-screen
// frame has no border, so everything is client there.
FrameHit FrameHitTest(int width, int height, int x, int y, bool bordered = true);

// The four places of the floating bars at start: main toolbar, page toolbar, view-mode toolbar
// and page slider, in that order.
struct BarPlaces {
    POINT main, page, viewMode, slider;
};
// `stored` in the same order; `monitors` the screen rectangles of the monitors. A stored
// place of (0, 0) or on no monitor gives way to a default next to the frame.
BarPlaces PlaceBars(const std::array<POINT, 4>& stored, const RECT& frame,
                    const std::vector<RECT>& monitors);
// The three toolbars' own places beside `frame` (main, page, view mode), before a screen's
// edge holds them, and whether PlaceBars put each there (nothing stored, or a stored place on
// no monitor). A bar at its own place follows the frame from that place even when the screen's
// edge held it elsewhere at start (a frame that starts filling the screen).
std::array<POINT, 3> OwnBarPlaces(const RECT& frame);
std::array<bool, 3> BarsAtOwnPlace(const std::array<POINT, 4>& stored, const std::vector<RECT>& monitors);
// The floating bars follow every change of the frame's size and place. A bar is anchored to
// the frame: on each axis its offset from the frame edge nearer its middle, and whether it lay
// on the frame. Placed for any later frame rectangle, it stands at those offsets, stays on the
// frame as far as it fits when it lay on it, and never leaves `screen` (the work area the
// frame is on); the place depends on the anchor and the frame alone, so a frame that grows and
// shrinks back brings the bar back where it stood.
struct BarAnchor {
    bool fromRight = false, fromBottom = false, onFrameX = false, onFrameY = false;
    int dx = 0, dy = 0;
};
BarAnchor AnchorBar(const RECT& bar, const RECT& frame);
POINT PlaceAnchoredBar(const BarAnchor& anchor, int width, int height, const RECT& frame, const RECT& screen);
// Bars placed one by one may come to lie over each other once the frame has shrunk. Each
// bar, in order, that overlaps one placed before it moves beside that one (right of it),
// else above it, else below it, as far as the frame has room; a bar no such place holds
// stays where it was put. Returns the top-left corners, in the order of `bars`.
std::vector<POINT> SeparateBars(const std::vector<RECT>& bars, const RECT& frame);
// The page slider's own place before the stored one is applied.
constexpr int kSliderWidth = 400;
constexpr int kSliderHeight = 80;
RECT DefaultSliderRect(const RECT& frame);
// The monitor that holds most of `rc` (the nearest when none does); -1 without monitors.
int NearestMonitor(const RECT& rc, const std::vector<RECT>& monitors);

// Side panels: the document container's width and the panel's rectangle (client coordinates).
struct PanelLayout {
    int clientWidth = 0;
    RECT panel;
};
// The search bar shown: a bar without a width yet takes the right third.
PanelLayout SearchBarLayout(int frameClientWidth, int frameClientHeight, int barWidth);
// The folder list shown: the container gives up the list's width and a 4-pixel gap.
PanelLayout FolderListLayout(int frameClientWidth, int frameClientHeight, int listWidth);
// The container's width next to the visible panel (0 for none).
int ClientWidthBeside(int frameClientWidth, int visiblePanelWidth);

// Caption buttons: the top-left corners of a strip of buttons of the given heights hung
// from (left, top), in order.
std::vector<POINT> StackCaptionButtons(int left, int top, const std::vector<int>& heights);
// The caption strip's left edge: a restored frame takes x as the strip's right edge unless
// told to keep it.
int CaptionButtonX(int x, int width, bool parentMaximised, bool keepX);

// Where a maximised frame goes: the work area of the monitor that holds the frame. `work`
// is the work area of each monitor in `monitors` (same order).
RECT MaximisedRect(const RECT& frame, const std::vector<RECT>& monitors, const std::vector<RECT>& work);

// Where the frame goes at start. The stored rectangle stands when it lies within the work area
// of a monitor. Otherwise (a smaller or rescaled screen, a monitor gone) the window manager
// would push the frame into a screen on its own, and the caption strip that hangs left of a
// restored frame could end up off the screen; so it is fitted into the work area of its
// nearest monitor here, with `stripWidth` left free for the strip.
RECT FitStartRect(const RECT& start, const std::vector<RECT>& monitors, const std::vector<RECT>& work,
                  int stripWidth);

// The size note shown while the frame is resized, and its popup's size around the text.
std::string SizeNoteText(int windowWidth, int windowHeight);
constexpr int kNoteOffsetX = 10;
constexpr int kNoteOffsetY = 2;
inline int NoteWidthFor(int textWidth) { return textWidth + 10; }
inline int NoteHeightFor(int textHeight) { return textHeight + 6; }

// The note's auto-hide: 500 ms after its last paint it hides, unless the left button is
// still held then, in which case it waits another 500 ms. The timer is given from outside.
class CNoteAutoHide {
public:
    static constexpr int kDelayMs = 500;
    struct Hooks {
        std::function<void(int ms)> startTimer;
        std::function<void()> stopTimer;
        std::function<bool()> leftButtonDown;
        std::function<void()> hide;
    };
    explicit CNoteAutoHide(Hooks hooks) : m_hooks(std::move(hooks)) {}
    void SetAutoHide(bool on) { m_autoHide = on; }
    bool AutoHide() const { return m_autoHide; }
    void OnPainted();
    void OnTimer();

private:
    Hooks m_hooks;
    bool m_autoHide = false;
};

// Ids of the open-documents menu: the lowest free id of 20001..20999, so ids of closed
// documents come back; 0 when all are taken.
class CDocMenuIds {
public:
    static constexpr int kFirst = 20001;
    static constexpr int kLast = 20999;
    int Take();
    void Release(int id);
    bool Holds(int id) const;
    static bool InRange(int id) { return id >= kFirst && id <= kLast; }

private:
    std::vector<bool> m_taken = std::vector<bool>(kLast - kFirst + 1, false);
};
