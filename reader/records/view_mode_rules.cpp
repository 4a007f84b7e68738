/*
 * Pure functions that turn a view mode, a page and a reading direction into what the frame shows.
 * One table ties a mode to its menu command and toolbar slot, and both command lookups and the
 * activation plan read it. The two page mappings share one mirror rule and one filler rule, so
 * they must change together. Nothing here keeps state, so calls may come in any order.
 */
#include "reader/records/view_mode_rules.h"

namespace {

struct ModeRow {
    int mode, command, toolbarSlot;
};
// View mode, its radio menu item and its view-mode toolbar slot.
constexpr ModeRow kModes[] = {
    {1, ID_VIEW_SPREAD, 1},        {3, ID_VIEW_SINGLE, 0},        {4, ID_VIEW_VSCROLL, 3},
    {5, ID_VIEW_HSCROLL, 2},       {6, ID_VIEW_REFLOW_PAGE, 5},   {7, ID_VIEW_REFLOW_SPREAD, 6},
    {8, ID_VIEW_REFLOW, 7},        {9, ID_VIEW_GROUP, 4},
};

// Null for a mode without a row, such as 0 or 2, so callers test the result before reading it.
const ModeRow* RowOf(int mode) {
    for (const ModeRow& row : kModes)
        if (row.mode == mode) return &row;
    return nullptr;
}

}  // namespace

bool IsViewMode(int mode) { return RowOf(mode) != nullptr; }

namespace {
bool Mirrors(int mode, bool bookLeftToRight) { return !bookLeftToRight && (mode == 1 || mode == 5); }
// The odd right-to-left spread: its filler leads, every page moves one view page on.
bool FillerLeads(int total, int mode, bool bookLeftToRight) {
    return mode == 1 && !bookLeftToRight && total % 2 == 1;
}
}  // namespace

int BookPageOfView(int page, int total, int mode, bool bookLeftToRight) {
    if (!Mirrors(mode, bookLeftToRight)) return page;
    // With 5 pages in right-to-left mode 1, view page 0 gives 5 (the filler), 1 gives 4 and 5
    // gives 0. The filler adds a view page, hence the bound page <= total.
    if (FillerLeads(total, mode, bookLeftToRight)) return page >= 0 && page <= total ? total - page : page;
    return page >= 0 && page < total ? total - 1 - page : page;
}

int ViewPageOfBook(int record, int total, int mode, bool bookLeftToRight) {
    // The filler's value, total, lies outside the book and comes back unchanged.
    if (!Mirrors(mode, bookLeftToRight) || record < 0 || record >= total) return record;
    return FillerLeads(total, mode, bookLeftToRight) ? total - record : total - 1 - record;
}

int ViewModeMenuItem(int mode) {
    const ModeRow* row = RowOf(mode);
    return row ? row->command : 0;
}

int ViewModeOfCommand(int command) {
    for (const ModeRow& row : kModes)
        if (row.command == command) return row.mode;
    return 0;
}

ActivationPlan PlanActivation(int mode, bool reflowEnabled, bool hasTextLayer, bool bookLeftToRight, bool sliderSetting) {
    ActivationPlan plan;
    plan.enableReflowButtons = reflowEnabled && hasTextLayer;
    plan.navigationRightToLeft = !bookLeftToRight;
    // Mode 2 passes this range test but has no table row, so its plan shows the page with hasRow
    // still false.
    plan.showPage = mode >= 1 && mode <= 9;
    plan.historyWhich = 2;
    switch (mode) {
        case 1: case 3: case 4: case 5:
            plan.hasRow = true;
            plan.menusPageView = true;
            plan.historyForce = mode == 4 || mode == 5;
            break;
        case 6: case 7: case 8:
            plan.hasRow = true;
            plan.showSlider = sliderSetting;
            plan.sliderDocument = mode == 8 ? ActivationPlan::SliderDocument::BookPages
                                            : ActivationPlan::SliderDocument::ScreenPages;
            plan.nonPage = true;
            plan.historyForce = true;
            break;
        case 9:
            plan.hasRow = true;
            plan.nonPage = true;
            plan.historyForce = true;
            break;
        default:
            break;
    }
    if (const ModeRow* row = RowOf(mode)) {
        plan.viewModeButton = row->toolbarSlot;
        plan.viewModeMenuItem = row->command;
    }
    return plan;
}

NavigationTexts NavigationTextsFor(int mode, bool rightToLeft) {
    NavigationTexts texts;
    const bool mirrorable = mode == 1 || mode == 5 || mode == 9;
    // Modes 3, 4, 6, 7 and 8 take the forward texts whatever the direction; 1, 5 and 9 follow
    // rightToLeft.
    const bool forward = mode == 3 || mode == 4 || mode == 6 || mode == 7 || mode == 8 || (mirrorable && !rightToLeft);
    if (mirrorable && rightToLeft) {
        texts.menu = {61666, 61665, 61664, 61663};
        texts.tooltips = {61674, 61673, 61672, 61671};
    } else if (forward) {
        texts.menu = {61663, 61664, 61665, 61666};
        texts.tooltips = {61671, 61672, 61673, 61674};
    } else {
        return texts;
    }
    texts.changed = true;
    return texts;
}

RECT StoredChildRect(const RECT& rc) {
    RECT out = rc;
    // A top of 47 is stored as 1, while 46 stays 46; moving both edges keeps the height.
    if (out.top > 46) {
        out.top -= 46;
        out.bottom -= 46;
    }
    return out;
}
