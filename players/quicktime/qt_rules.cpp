/*
 * Maps messages, commands and menu items to player actions, and divides the controller's rectangle
 * into picture, buttons and slider. The functions hold no state: the mode and the bounds are
 * passed in. LayoutController's result feeds the hit test and both slider conversions, so painting
 * and clicking agree on one geometry.
 */
#include "players/quicktime/qt_rules.h"

#include <algorithm>

namespace qt {

PlayerAction ActionForMessage(unsigned message) {
    switch (message) {
        case WM_QT_TOGGLE_FULLSCREEN:
            return PlayerAction::ToggleFullScreen;
        case WM_QT_POPUP:
            return PlayerAction::PopUp;
        case WM_QT_DOCKING:
            return PlayerAction::Docking;
        default:
            return PlayerAction::None;
    }
}

PlayerAction ActionForCommand(int id) {
    switch (id) {
        case ID_QT_TOGGLE_FULLSCREEN:
            return PlayerAction::ToggleFullScreen;
        case ID_QT_TOGGLE_POPUP:
            return PlayerAction::TogglePopup;
        default:
            return PlayerAction::None;
    }
}

std::vector<int> ControllerMenuStrings(bool fullScreen, bool poppedUp) {
    if (fullScreen) return {kStrReturn};
    return {kStrFullScreen, poppedUp ? kStrAttach : kStrDetach};
}

// Has to keep the item order of ControllerMenuStrings. Item 1 toggles in both modes, since
// "return" is the same toggle; item 2 does not exist in full screen and gives 0.
unsigned ControllerMenuMessage(int item, bool fullScreen, bool poppedUp) {
    if (item == 1) return WM_QT_TOGGLE_FULLSCREEN;
    if (item == 2 && !fullScreen) return poppedUp ? WM_QT_DOCKING : WM_QT_POPUP;
    return 0;
}

int ContextSubmenu(bool fullScreen) { return fullScreen ? kSubmenuFullScreen : kSubmenuNormal; }

int TogglePopupTextString(bool poppedUp) { return poppedUp ? kStrAttach : kStrDetach; }

int ToggleFullScreenTextString(bool fullScreen) { return fullScreen ? kStrReturn : kStrFullScreen; }

std::string FilePart(const std::string& name) {
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Bounds of 320 by 260 give a 320 by 240 picture, play at 0 to 20, menu at 300 to 320 and the
// slider at 24 to 296. Bounds lower than the bar leave no picture, and narrow ones shrink the
// buttons to a third of the width.
BarLayout LayoutController(const QtRect& bounds) {
    BarLayout l;
    const int barHeight = std::min(kBarHeight, std::max(bounds.Height(), 0));
    l.movie = {bounds.left, bounds.top, bounds.right, bounds.bottom - barHeight};
    l.bar = {bounds.left, bounds.bottom - barHeight, bounds.right, bounds.bottom};
    const int button = std::min(barHeight, std::max(bounds.Width(), 0) / 3);
    l.play = {l.bar.left, l.bar.top, l.bar.left + button, l.bar.bottom};
    l.menu = {l.bar.right - button, l.bar.top, l.bar.right, l.bar.bottom};
    l.slider = {l.play.right + 4, l.bar.top, std::max(l.play.right + 4, l.menu.left - 4),
                l.bar.bottom};
    return l;
}

QtRect ControllerBoundsForMovie(int movieWidth, int movieHeight) {
    return {0, 0, std::max(movieWidth, 0), std::max(movieHeight, 0) + kBarHeight};
}

BarPart HitController(const BarLayout& l, int x, int y) {
    // Buttons are tested before the bar that contains them; the gaps beside the slider give None.
    if (l.play.Contains(x, y)) return BarPart::Play;
    if (l.menu.Contains(x, y)) return BarPart::Menu;
    if (l.bar.Contains(x, y)) return l.slider.Contains(x, y) ? BarPart::Slider : BarPart::None;
    if (l.movie.Contains(x, y)) return BarPart::Movie;
    return BarPart::None;
}

int64_t SliderTimeMs(const BarLayout& l, int x, int64_t durationMs) {
    const int width = l.slider.Width();
    if (width <= 0 || durationMs <= 0) return 0;
    const int offset = std::clamp(x - l.slider.left, 0, width);
    // The product is 64-bit. With a 272-pixel track and 10000 ms, offset 136 gives 5000.
    return durationMs * offset / width;
}

int SliderThumbX(const BarLayout& l, int64_t positionMs, int64_t durationMs) {
    // An unknown length puts the thumb at the start and avoids dividing by zero.
    if (durationMs <= 0) return l.slider.left;
    const int64_t pos = std::clamp<int64_t>(positionMs, 0, durationMs);
    return l.slider.left + static_cast<int>(pos * l.slider.Width() / durationMs);
}

int64_t ClampPositionMs(int64_t positionMs, int64_t durationMs) {
    if (positionMs < 0) return 0;
    // The end itself holds no picture to show: the last millisecond does.
    if (durationMs > 0 && positionMs >= durationMs) return durationMs - 1;
    return positionMs;
}

}  // namespace qt
