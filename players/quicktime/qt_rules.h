#pragma once
// The QuickTime player's pure rules: its messages and commands, the menus its controller and
// its window offer in each mode, and the layout of the controller bar. No window and no media
// library, so they are tested as tables.
#include <cstdint>
#include <string>
#include <vector>

namespace qt {

// Messages the player posts to its own window, and its menu commands (values fixed).
constexpr unsigned WM_QT_TOGGLE_FULLSCREEN = 0x495;
constexpr unsigned WM_QT_POPUP = 0x496;
constexpr unsigned WM_QT_DOCKING = 0x497;
constexpr int ID_QT_TOGGLE_FULLSCREEN = 40001;
constexpr int ID_QT_TOGGLE_POPUP = 40002;

// The window's context menu in the library's resources; its submenus by position.
constexpr int kPlayerMenu = 101;
constexpr int kSubmenuNormal = 0;
constexpr int kSubmenuFullScreen = 1;

// Strings of the library.
constexpr int kStrDetach = 1;      // "페이지에서 분리(&D)"
constexpr int kStrAttach = 2;      // "페이지에 결합(&D)"
constexpr int kStrFullScreen = 3;  // "전체화면(&F)"
constexpr int kStrReturn = 4;      // "돌아가기(&C)"

// Actions the controller reports to its filter.
constexpr int kActionBoundsChanged = 26;
constexpr int kActionMenuButton = 60;

enum class PlayerAction { None, ToggleFullScreen, PopUp, Docking, TogglePopup };
PlayerAction ActionForMessage(unsigned message);
PlayerAction ActionForCommand(int id);

// The strings of the controller's menu button, in item order: full screen and attach/detach
// on the page or in the popup, only "return" in full screen.
std::vector<int> ControllerMenuStrings(bool fullScreen, bool poppedUp);
// The message an item (from 1) of that menu posts; 0 for none (nothing chosen).
unsigned ControllerMenuMessage(int item, bool fullScreen, bool poppedUp);

// The submenu of the context menu, and the strings commands 40002 and 40001 show.
int ContextSubmenu(bool fullScreen);
int TogglePopupTextString(bool poppedUp);
int ToggleFullScreenTextString(bool fullScreen);

// The text after the last "\" or "/" of a name.
std::string FilePart(const std::string& name);

// A rectangle in QuickTime's form: left, top, right, bottom.
struct QtRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const QtRect&) const = default;
};

// The controller: the movie above a bar holding the play button, the position slider and the
// menu button.
constexpr int kBarHeight = 20;
struct BarLayout {
    QtRect movie, bar, play, slider, menu;
};
BarLayout LayoutController(const QtRect& bounds);
// The controller's bounds when it is made: the movie's natural box at (0, 0), the bar below.
QtRect ControllerBoundsForMovie(int movieWidth, int movieHeight);

enum class BarPart { None, Movie, Play, Slider, Menu };
BarPart HitController(const BarLayout& layout, int x, int y);
// The slider's time at x (clamped to the track), and the thumb's x for a time.
int64_t SliderTimeMs(const BarLayout& layout, int x, int64_t durationMs);
int SliderThumbX(const BarLayout& layout, int64_t positionMs, int64_t durationMs);
// A position the movie can take: 0 for a negative one, its last millisecond for one at or
// beyond its end (a movie of unknown length keeps it).
int64_t ClampPositionMs(int64_t positionMs, int64_t durationMs);

}  // namespace qt
