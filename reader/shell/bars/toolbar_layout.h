#pragma once
// The customisable toolbar without a window: where its items go in one or more rows (floating
// or docked at the top or bottom) or in a column (docked at a side), which items carry
// controls, the floating frame's edges, the keys a bar hands to the page view, and the
// customisation state (button descriptors, text and icon options, the saved state block).
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "reader/common/reader_utils.h"
#include "reader/ui/button_draw.h"
#include "reader/shell/frame/frame_layout.h"

// Command id of the drag handle every toolbar carries as its first item.
constexpr int kDragHandleId = 32879;
constexpr int kDragHandleBitmap = 1315;

struct ToolSize {
    int cx = 0, cy = 0;
    bool operator==(const ToolSize&) const = default;
};

// One item of a toolbar, as the toolbar keeps it.
struct ToolItem {
    int command = 0;          // 0 for a plain separator
    bool separator = false;   // a separator (plain or carrying a control)
    int width = 0;            // a separator's width; a button's own width when above 0
    bool hidden = false;
    bool hasControl = false;  // a separator that carries a control
    int controlHeight = 0;
};

struct ToolMetrics {
    ToolSize button{23, 22};
    // Inside borders of the bar around its items.
    RECT borders{2, 2, 2, 2};
    // The common-controls version as major << 16 | minor: it decides how tall the gap of a
    // row-ending separator is.
    unsigned comctlVersion = 0x60000;
    bool hideControlsWhenVertical = true;
};

struct ToolPlace {
    RECT rect{};               // empty for hidden items and items that take no room
    bool wrap = false;         // the row ends after this item
    bool controlShown = false;
    POINT control{};           // top-left of the carried control
};

struct ToolLayout {
    std::vector<ToolPlace> places;
    ToolSize size{};               // the whole bar, borders included
    int rows = 0;
};

// Rows no wider than `maxWidth` (borders included); INT_MAX keeps one row. A row ends at
// its last plain separator when it can, else before the item that does not fit; it never
// ends right after a control, so a control stays with what follows it.
ToolLayout LayoutRows(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int maxWidth = INT_MAX);
// Docked at the left or right: one item per row; controls shrink away when the bar hides
// them in that shape.
ToolLayout LayoutColumn(const std::vector<ToolItem>& items, const ToolMetrics& metrics);
// Floating with a requested height: the narrowest rows whose height fits (the widest single
// row when none is that low).
ToolLayout LayoutForHeight(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int height);
// The extra height of a row-ending separator by common-controls version.
int SeparatorRowGap(const ToolItem& separator, const ToolMetrics& metrics);

// The floating frame: 2-pixel edges, corners reach 5 pixels along them, and the window is 4
// pixels wider and higher than the bar inside it.
constexpr int kMiniFrameEdge = 2;
constexpr int kMiniFrameCorner = 5;
FrameHit MiniFrameHitTest(int width, int height, int x, int y);
inline ToolSize MiniFrameSizeFor(ToolSize bar) { return {bar.cx + 2 * kMiniFrameEdge, bar.cy + 2 * kMiniFrameEdge}; }

// The row width a floating bar lays itself out in over a frame `frameWidth` wide: its own
// (`ownMaxWidth`, INT_MAX for one row) while that layout's floating frame fits the frame's
// width, else the frame's width less the floating frame's edges, so the bar wraps into rows
// inside the frame. A bar that cannot get that narrow keeps its narrowest layout.
int RowWidthInFrame(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int ownMaxWidth, int frameWidth);

// Enter and the keys 32 to 40 (space, page up and down, end, home, arrows), as virtual-key
// codes: a floating bar hands them to the page view.
bool IsViewKey(int virtualKey);

// Where a press on the bar starts a move of its floating frame: the first item (the drag
// handle) and the control beside it (the spacer), but not a button there.
bool InDragHandle(const std::vector<ToolItem>& items, const ToolLayout& layout, int x, int y);

// --- customisation ---

// A button the user may put on the toolbar or take off.
struct ToolButtonDesc {
    int image = -1;         // index in the toolbar's picture strip; -1 none
    int command = 0;        // 0 for a separator
    uint8_t state = 0;
    uint8_t style = 0;
    intptr_t data = 0;
    std::string text;
    bool shownByDefault = true;
};

enum ToolTextOption { kTextLabels = 0, kTextSelectiveRight = 1, kTextNone = 2 };
enum ToolIconOption { kIconSmall = 0, kIconLarge = 1 };
constexpr ToolSize kSmallIcon{16, 15};
constexpr ToolSize kLargeIcon{24, 24};

// What a right click on a toolbar does.
enum class ToolbarMenuAction { Nothing, Default, BarMenu };
ToolbarMenuAction ContextMenuAction(bool pointOnThisBar, size_t buttonCount, size_t descriptorCount);
// The Customize dialog may take a button off unless it has a command id and is hidden.
inline bool MayDeleteButton(int command, bool hidden) { return !(command != 0 && hidden); }
// The buttons a reset puts back: the descriptors shown by default, in order.
std::vector<ToolButtonDesc> DefaultButtons(const std::vector<ToolButtonDesc>& descriptors);

// How one button shows its text under a text option.
struct ButtonText {
    bool labelled = false;   // shows its text
    bool rightOfImage = false;
};
ButtonText TextForOption(int option, bool hasText, bool selectiveText);

// The saved state of a customised toolbar: the icon and text options (two 32-bit integers in
// front) and the commands of the buttons on it, in order (0 for separators).
struct ToolbarState {
    int iconOption = -1;
    int textOption = -1;
    std::vector<int> commands;
};
std::vector<uint8_t> EncodeToolbarState(const ToolbarState& state);
// Nothing for a block shorter than the two options or with a partial record.
std::optional<ToolbarState> DecodeToolbarState(const std::vector<uint8_t>& block);
// The vs.ini section of the n-th toolbar constructed in this process (from 1).
std::string ToolbarStateSection(int number);

// The colour mapping of toolbar pictures: black, 0x808080, 0xC0C0C0 and white become the
// given button text, shadow, face and highlight colours (0xRRGGBB); others stay.
struct ToolbarColours {
    uint32_t text = 0x000000, shadow = 0x808080, face = 0xC0C0C0, highlight = 0xFFFFFF;
};
void MapToolbarColours(gfx::Image& image, const ToolbarColours& colours);
// A picture strip of `count` images scaled to `icon` each and colour-mapped.
gfx::Image ToolbarStrip(const gfx::Image& source, int count, ToolSize icon, const ToolbarColours& colours);

// Dragging a bar to dock it: the shapes it would take docked horizontally, docked vertically,
// floating in one row and floating at its current floating width, each with its top-left at
// `origin` (the floating shapes with the frame's edges) and moved just enough that `cursor`
// lies inside it.
struct DockTrackRects {
    RECT horizontal, vertical, floatingRow, floating;
};
DockTrackRects TrackRects(const std::vector<ToolItem>& items, const ToolMetrics& metrics, POINT origin,
                          POINT cursor, int floatingWidth);
// `rc` moved the least distance that makes it hold `pt` (right and bottom edges exclusive).
RECT ShiftToHold(RECT rc, POINT pt);
