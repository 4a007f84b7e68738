/*
 * Computes toolbar geometry: where items go in rows or a column, what a point hits, and which
 * rectangles a dragged bar could take. A layout has two steps: WrapRows or LayoutColumn marks the
 * items that end a row, and Place turns the marks into rectangles. LayoutForHeight and TrackRects
 * repeat such layouts for different widths. The remaining functions choose button texts and menu
 * actions, pack a bar's options and commands into bytes and back, and recolour the icon strip.
 */
#include "reader/shell/bars/toolbar_layout.h"

#include <algorithm>

#include "gfx/scale.h"

namespace {

// A separator's width is taken as it is, even 0, while 0 on a button means the standard button
// width.
int ItemWidth(const ToolItem& item, const ToolMetrics& metrics) {
    if (item.separator) return item.width;
    return item.width > 0 ? item.width : metrics.button.cx;
}

bool PlainSeparator(const ToolItem& item) { return item.separator && !item.hasControl && item.command == 0; }
// A separator with a command id is a control's slot, even before its control exists.
bool ControlSlot(const ToolItem& item) { return item.separator && (item.hasControl || item.command != 0); }

// Marks each item after which a new row starts. With an inner width of 50 and three buttons of 23,
// the third would reach 69, so the second is marked and the third is measured again from 0.
std::vector<bool> WrapRows(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int innerWidth) {
    std::vector<bool> wrap(items.size(), false);
    int x = 0;
    size_t rowStart = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].hidden) continue;
        const int dx = ItemWidth(items[i], metrics);
        // The test for x > 0 lets the first item of a row stand even when it alone is too wide.
        if (x > 0 && x + dx > innerWidth) {
            bool found = false;
            // Best: end the row at its last plain separator (this item included).
            for (size_t j = i + 1; j-- > rowStart;)
                if (!items[j].hidden && PlainSeparator(items[j])) {
                    wrap[j] = found = true;
                    // Going back to j makes the loop measure the items after the break again, as
                    // they now open the next row.
                    i = j;
                    break;
                }
            // Else before this item, but never right after a control or a hidden item.
            if (!found)
                for (size_t j = i; j-- > rowStart;) {
                    if (items[j].hidden || ControlSlot(items[j])) continue;
                    wrap[j] = found = true;
                    i = j;
                    break;
                }
            // With no place to break, the item stays in the row, which then runs past innerWidth.
            if (found) {
                x = 0;
                rowStart = i + 1;
                continue;
            }
        }
        x += dx;
    }
    return wrap;
}

// Places run parallel to items, so an index means the same in both. A hidden item keeps an empty
// rectangle and takes no room.
ToolLayout Place(const std::vector<ToolItem>& items, const ToolMetrics& metrics, const std::vector<bool>& wrap,
                 bool column) {
    ToolLayout layout;
    layout.places.resize(items.size());
    const int bh = metrics.button.cy;
    int x = metrics.borders.left, y = metrics.borders.top;
    int widest = 0;
    bool rowHasItems = false;
    auto endRow = [&](int gap) {
        // A row without items adds no height and is not counted, so a separator alone in a column
        // contributes just its gap.
        if (rowHasItems) {
            y += bh;
            ++layout.rows;
        }
        y += gap;
        widest = std::max(widest, x - metrics.borders.left);
        x = metrics.borders.left;
        rowHasItems = false;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        const ToolItem& item = items[i];
        ToolPlace& place = layout.places[i];
        place.wrap = wrap[i];
        if (item.hidden) continue;
        if (PlainSeparator(item) && wrap[i]) {
            // A row-ending separator is drawn as a line between the rows: no room in the row.
            place.rect = {x, y + (rowHasItems ? bh : 0), x, y + (rowHasItems ? bh : 0)};
            endRow(SeparatorRowGap(item, metrics));
            continue;
        }
        // Leaving before endRow means a hidden control takes no row of its own in the column.
        if (column && ControlSlot(item) && metrics.hideControlsWhenVertical) {
            place.rect = {x, y, x, y};
            continue;
        }
        const int w = ItemWidth(item, metrics);
        place.rect = {x, y, x + w, y + bh};
        if (item.hasControl) {
            place.controlShown = true;
            // Centres the control in the button height: 16 in 22 starts 3 lower. A control taller
            // than the row starts at its top.
            place.control = {x, y + std::max(0, (bh - item.controlHeight) / 2)};
        }
        x += w;
        rowHasItems = true;
        if (wrap[i]) endRow(0);
    }
    // Closes the last row. If the last item already ended its row, this adds nothing.
    endRow(0);
    layout.size = {widest + metrics.borders.left + metrics.borders.right, y + metrics.borders.bottom};
    return layout;
}

}  // namespace

// For a button 22 high and a separator 8 wide, the gap is 19 up to version 0x40046, 22 at 0x40047
// and 8 for later versions.
int SeparatorRowGap(const ToolItem& separator, const ToolMetrics& metrics) {
    if (metrics.comctlVersion <= 0x40046) return std::max(0, metrics.button.cy - 3);
    if (metrics.comctlVersion == 0x40047) return metrics.button.cy;
    return separator.width;
}

ToolLayout LayoutRows(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int maxWidth) {
    // INT_MAX means no limit and is passed on whole; any other width includes the borders, which
    // are taken off here.
    const int inner = maxWidth == INT_MAX ? INT_MAX : maxWidth - metrics.borders.left - metrics.borders.right;
    return Place(items, metrics, WrapRows(items, metrics, inner), false);
}

ToolLayout LayoutColumn(const std::vector<ToolItem>& items, const ToolMetrics& metrics) {
    std::vector<bool> wrap(items.size());
    // Every visible item ends its own row, which makes the column.
    for (size_t i = 0; i < items.size(); ++i) wrap[i] = !items[i].hidden;
    return Place(items, metrics, wrap, true);
}

ToolLayout LayoutForHeight(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int height) {
    ToolLayout best = LayoutRows(items, metrics);
    // If even this first layout is too high, it is returned as it is, so the caller may get more
    // than the height asked for.
    if (best.size.cy > height) return best;
    int widestItem = 0;
    for (const ToolItem& item : items)
        if (!item.hidden) widestItem = std::max(widestItem, ItemWidth(item, metrics));
    // Starting at the widest item plus borders means each item fits a row by itself at all widths
    // tried.
    int lo = widestItem + metrics.borders.left + metrics.borders.right, hi = best.size.cx;
    // Narrower rows are never lower, so the narrowest fitting width is found by halving.
    while (lo < hi) {
        // Rounding down keeps mid below hi, so both branches shrink the range and the loop ends.
        // From 40 to 100 the first trial is 70, followed by 40 to 70 or 71 to 100. The variable
        // best keeps the last trial that fitted.
        const int mid = lo + (hi - lo) / 2;
        ToolLayout trial = LayoutRows(items, metrics, mid);
        if (trial.size.cy <= height) {
            best = std::move(trial);
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return best;
}

FrameHit MiniFrameHitTest(int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return FrameHit::Client;
    // The side strips are tested before the top and bottom ones, so a point where two strips meet
    // counts as a corner.
    auto side = [&](FrameHit top, FrameHit bottom, FrameHit middle) {
        if (y < kMiniFrameCorner) return top;
        if (y >= height - kMiniFrameCorner) return bottom;
        return middle;
    };
    if (x >= width - kMiniFrameEdge) return side(FrameHit::TopRight, FrameHit::BottomRight, FrameHit::Right);
    if (x < kMiniFrameEdge) return side(FrameHit::TopLeft, FrameHit::BottomLeft, FrameHit::Left);
    if (y >= height - kMiniFrameEdge) {
        if (x < kMiniFrameCorner) return FrameHit::BottomLeft;
        if (x >= width - kMiniFrameCorner) return FrameHit::BottomRight;
        return FrameHit::Bottom;
    }
    if (y < kMiniFrameEdge) return FrameHit::Top;
    return FrameHit::Client;
}

int RowWidthInFrame(const std::vector<ToolItem>& items, const ToolMetrics& metrics, int ownMaxWidth, int frameWidth) {
    if (MiniFrameSizeFor(LayoutRows(items, metrics, ownMaxWidth).size).cx <= frameWidth) return ownMaxWidth;
    // The frame takes an edge on both sides; the floor of 1 keeps the width positive in a very
    // narrow frame.
    return std::max(1, frameWidth - 2 * kMiniFrameEdge);
}

// As Windows virtual keys, 13 is Enter, and 32 to 40 run from Space over Page Up, Page Down, End
// and Home to the arrow keys.
bool IsViewKey(int virtualKey) { return virtualKey == 13 || (virtualKey >= 32 && virtualKey <= 40); }

bool InDragHandle(const std::vector<ToolItem>& items, const ToolLayout& layout, int x, int y) {
    // A layout made for a different number of items cannot be matched by index, so it has no
    // handle.
    if (layout.places.empty() || items.size() != layout.places.size()) return false;
    const RECT& a = layout.places[0].rect;
    // The spacer beside the handle belongs to it; a real button there stays a button.
    const bool spacer = items.size() > 1 && ControlSlot(items[1]);
    const RECT& b = spacer ? layout.places[1].rect : a;
    const int top = std::min(a.top, b.top), bottom = std::max(a.bottom, b.bottom);
    return x >= a.left && x < b.right && y >= top && y < bottom;
}

ToolbarMenuAction ContextMenuAction(bool pointOnThisBar, size_t buttonCount, size_t descriptorCount) {
    if (!pointOnThisBar) return ToolbarMenuAction::Nothing;
    if (buttonCount == 0 || descriptorCount == 0) return ToolbarMenuAction::Default;
    return ToolbarMenuAction::BarMenu;
}

std::vector<ToolButtonDesc> DefaultButtons(const std::vector<ToolButtonDesc>& descriptors) {
    std::vector<ToolButtonDesc> out;
    for (const ToolButtonDesc& d : descriptors)
        if (d.shownByDefault) out.push_back(d);
    return out;
}

ButtonText TextForOption(int option, bool hasText, bool selectiveText) {
    switch (option) {
        case kTextLabels: return {hasText, false};
        case kTextSelectiveRight: return {hasText && selectiveText, true};
        default: return {};
    }
}

namespace {
// Writes the low byte first whatever the machine's byte order: 258 becomes 02 01 00 00. The
// unsigned copy lets negative values such as -1 pass through unchanged.
void PutInt(std::vector<uint8_t>& out, int value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// Reads four bytes without a bounds check; the caller must make sure that they exist.
int GetInt(const std::vector<uint8_t>& in, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(in[at + k]) << (8 * k);
    return static_cast<int>(v);
}
}  // namespace

// The block is the two options followed by the commands in order, four bytes each, so three
// commands make 20 bytes. DecodeToolbarState relies on this layout.
std::vector<uint8_t> EncodeToolbarState(const ToolbarState& state) {
    std::vector<uint8_t> out;
    PutInt(out, state.iconOption);
    PutInt(out, state.textOption);
    for (int command : state.commands) PutInt(out, command);
    return out;
}

std::optional<ToolbarState> DecodeToolbarState(const std::vector<uint8_t>& block) {
    // The size is compared with 8 first, because the unsigned subtraction would wrap for a shorter
    // block.
    if (block.size() < 8 || (block.size() - 8) % 4 != 0) return std::nullopt;
    ToolbarState state;
    state.iconOption = GetInt(block, 0);
    state.textOption = GetInt(block, 4);
    if (state.iconOption < -1 || state.iconOption > kIconLarge || state.textOption < -1 || state.textOption > kTextNone)
        return std::nullopt;
    for (size_t at = 8; at < block.size(); at += 4) state.commands.push_back(GetInt(block, at));
    return state;
}

std::string ToolbarStateSection(int number) { return "ToolBarEx" + std::to_string(number); }

void MapToolbarColours(gfx::Image& image, const ToolbarColours& colours) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t p = image.pixel(x, y);
            uint32_t to;
            switch (gfx::rgb_of(p)) {
                case 0x000000: to = colours.text; break;
                case 0x808080: to = colours.shadow; break;
                case 0xC0C0C0: to = colours.face; break;
                case 0xFFFFFF: to = colours.highlight; break;
                default: continue;
            }
            // The pixel keeps its own alpha; only the colour is replaced.
            image.set_pixel(x, y, (p & 0xFF000000u) | (to & 0xFFFFFF));
        }
}

gfx::Image ToolbarStrip(const gfx::Image& source, int count, ToolSize icon, const ToolbarColours& colours) {
    if (source.empty() || count <= 0) return {};
    // Scaling comes before the colour mapping, which changes only pixels that exactly match one of
    // its four colours. Ten icons of 16 by 15 give a strip of 160 by 15.
    auto scaled = gfx::scale(source, count * icon.cx, icon.cy, gfx::ScaleFilter::Box);
    if (!scaled) return {};
    gfx::Image strip = std::move(scaled).value();
    MapToolbarColours(strip, colours);
    return strip;
}

// Moves the rectangle by the least distance that brings the point inside, keeping its size. The
// right and bottom edges are exclusive, hence the + 1: with right at 100, a point at 120 moves it
// by 21 to 121.
RECT ShiftToHold(RECT rc, POINT pt) {
    int dx = 0, dy = 0;
    if (pt.x < rc.left) dx = pt.x - rc.left;
    else if (pt.x >= rc.right) dx = pt.x - rc.right + 1;
    if (pt.y < rc.top) dy = pt.y - rc.top;
    else if (pt.y >= rc.bottom) dy = pt.y - rc.bottom + 1;
    return {rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy};
}

DockTrackRects TrackRects(const std::vector<ToolItem>& items, const ToolMetrics& metrics, POINT origin,
                          POINT cursor, int floatingWidth) {
    // Each shape starts at the same origin but has its own size, so each is shifted separately to
    // stay under the cursor.
    auto at = [&](ToolSize size) {
        return ShiftToHold({origin.x, origin.y, origin.x + size.cx, origin.y + size.cy}, cursor);
    };
    const ToolSize row = LayoutRows(items, metrics).size;
    // The floating width includes the frame, so both edges come off before the rows are laid out
    // and MiniFrameSizeFor is applied to the result.
    return {at(row), at(LayoutColumn(items, metrics).size), at(MiniFrameSizeFor(row)),
            at(MiniFrameSizeFor(LayoutRows(items, metrics, floatingWidth - 2 * kMiniFrameEdge).size))};
}
