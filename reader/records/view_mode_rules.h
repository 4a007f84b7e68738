#pragma once
// The frame's rules that follow a document's view mode, without windows: what activating a
// document's frame changes in the bars and menus, the view-mode radio items, the page-turn
// texts in reading order, and the child window rectangle kept at close.
#include <array>

#include "reader/common/reader_utils.h"

// View-mode menu commands.
constexpr int ID_VIEW_SINGLE = 32772;
constexpr int ID_VIEW_SPREAD = 32773;
constexpr int ID_VIEW_VSCROLL = 32774;
constexpr int ID_VIEW_HSCROLL = 32775;
constexpr int ID_VIEW_REFLOW = 32776;
constexpr int ID_VIEW_REFLOW_PAGE = 32899;
constexpr int ID_VIEW_REFLOW_SPREAD = 32900;
constexpr int ID_VIEW_GROUP = 32902;

// The radio menu item of a view mode; 0 for a value that is no view mode.
int ViewModeMenuItem(int mode);
// The view mode a view-mode command switches to; 0 for another command.
int ViewModeOfCommand(int command);
bool IsViewMode(int mode);
// Modes shown by the page view.
inline bool IsPageViewMode(int mode) { return mode == 1 || mode == 3 || mode == 4 || mode == 5; }

// Where a view page's picture comes from in the book. A book keeps its pages in reading
// order, whichever way it reads. The views lay a right-to-left book's spread (mode 1) and
// horizontal strip (mode 5) out left to right on the screen, so there the book's first page is
// the last view page: those modes mirror, and a spread of an odd count puts the filler at view
// page 0 (mapped to `total`, no page of the book), so view page p shows book page total - p.
// Every other mode counts view pages forward. Pages outside the book stay as they are.
int BookPageOfView(int page, int total, int mode, bool bookLeftToRight);
// The view page that shows a book page: the inverse of BookPageOfView.
int ViewPageOfBook(int record, int total, int mode, bool bookLeftToRight);

// What a document's frame changes when it becomes the active one.
struct ActivationPlan {
    bool enableReflowButtons = false;
    // UpdateNavigationTexts (mode, right to left).
    bool navigationRightToLeft = false;
    // The table row for the mode; without one (no view mode) the slider, the toolbar's
    // non-page state, the menus and the history are left as they are.
    bool hasRow = false;
    bool showSlider = false;
    // The slider takes the document, counting screen pages (modes 6, 7) or the book's.
    enum class SliderDocument { None, ScreenPages, BookPages };
    SliderDocument sliderDocument = SliderDocument::None;
    bool nonPage = false;
    bool menusPageView = false;  // UpdateMenusForViewMode's flag
    int historyWhich = 2;
    bool historyForce = false;
    // The page toolbar shows the current page (modes 1 to 9).
    bool showPage = false;
    // The view-mode toolbar's radio slot and the radio menu item; -1 and 0 leave them.
    int viewModeButton = -1;
    int viewModeMenuItem = 0;
};

// `reflowEnabled` and `hasTextLayer` are the document's; `bookLeftToRight` its direction
// in the spread mode; `sliderSetting` field 12 of the view-mode settings.
ActivationPlan PlanActivation(int mode, bool reflowEnabled, bool hasTextLayer, bool bookLeftToRight, bool sliderSetting);

// The page-turn texts in reading order: the menu strings of first, previous, next, last
// (32783, 32784, 32785, 32787) and the page toolbar's tooltips of slots 1 to 4.
struct NavigationTexts {
    bool changed = false;  // false: a mode that leaves them as they are
    std::array<int, 4> menu {};
    std::array<int, 4> tooltips {};
};
NavigationTexts NavigationTextsFor(int mode, bool rightToLeft);

// The child rectangle stored at close, given in the main frame's client coordinates:
// below 46 pixels it moves up by 46.
RECT StoredChildRect(const RECT& inClient);
