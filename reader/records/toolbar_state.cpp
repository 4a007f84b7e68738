/*
 * Keeps the state of three toolbars apart from their windows: which buttons are checked or greyed,
 * and which texts and tooltips they show. Commands are turned into slots by position in fixed
 * tables, and the check and enable rules then work on slots. The page toolbar does the most:
 * ShowPage turns a view page into the number a reader expects, refreshes the page buttons and
 * reports a change of text through a callback. Out-of-range slots are ignored throughout, so
 * callers may pass the -1 of a failed lookup straight on.
 */
#include "reader/records/toolbar_state.h"

#include <charconv>
#include <cmath>

#include <algorithm>
#include <cstdlib>

#include "reader/records/control_rules.h"
#include "reader/records/view_mode_rules.h"

namespace {

// The tools, pointer modes and capture: one of them at a time.
constexpr std::array<int, 10> kRadioGroup = {1, 2, 3, 11, 12, 13, 14, 15, 16, 17};

template <size_t N>
int IndexOf(const std::array<int, N>& commands, int command) {
    // The main table holds a 0 at slot 19, which has no command; without this check command 0
    // would be found there.
    if (command == 0) return -1;
    auto it = std::find(commands.begin(), commands.end(), command);
    return it == commands.end() ? -1 : static_cast<int>(it - commands.begin());
}

}  // namespace

// The position is the slot number, so entries cannot be moved or removed without shifting the
// slots used by the check rules. For example, 32830 stands at index 15, the pen.
const std::array<int, CMainToolBarState::kSlots> CMainToolBarState::kCommands = {
    57601, 32810, 32808, 32809, 32865, 32866, 32797, 32793, 32794, 32798, 32799, 32820, 32825,
    32824, 32823, 32830, 32831, 32817, 32818, 0,     32811, 32844, 32791, 32792, 32908, 32878,
};

int CMainToolBarState::SlotOfCommand(int command) { return IndexOf(kCommands, command); }

void CMainToolBarState::CheckButton(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    if (slot == MainSlot::kSearch) {
        m_checked[slot] = true;
        return;
    }
    if (slot == MainSlot::kTextFitOn || slot == MainSlot::kTextFitOff) {
        m_checked[MainSlot::kTextFitOn] = slot == MainSlot::kTextFitOn;
        m_checked[MainSlot::kTextFitOff] = slot == MainSlot::kTextFitOff;
        return;
    }
    // A slot outside the group clears it and checks nothing.
    for (int member : kRadioGroup) m_checked[member] = member == slot;
}

// Slots 1 to 3 are left out, so a pointer mode ends only when another member of the group is
// checked. Slot 17 can be cleared here although IsButtonChecked does not report it.
void CMainToolBarState::UncheckButton(int slot) {
    if ((slot >= 11 && slot <= 18) || slot == MainSlot::kSearch) m_checked[slot] = false;
}

bool CMainToolBarState::IsButtonChecked(int slot) const {
    if ((slot >= 11 && slot <= 16) || slot == MainSlot::kSearch) return m_checked[slot];
    return false;
}

int CMainToolBarState::SelectPenCommand(int command) {
    static constexpr int kWidths[] = {1, 3, 5, 10};
    const int item = command - 32839;
    // Refused before anything is touched, so an unknown command leaves the tool, the menu item and
    // the width as they were. Command 32841 gives item 2 and width 5.
    if (item < 0 || item > 3) return 0;
    CheckButton(MainSlot::kPen);
    m_nPenMenuItem = item;
    m_nPenWidth = kWidths[item];
    return m_nPenWidth;
}

CMainToolBarState::Swatch CMainToolBarState::SwatchColours(bool documentOpen, int activeMode) const {
    // Mode 9 is the one non-page mode that still shows the annotation colour.
    if (!documentOpen || (m_bNonPageView && activeMode != 9)) return {0xC8C8C8, 0xC8C8C8};
    return {m_crAnnotation, 0xB99D7F};
}

void CMainToolBarState::SetNonPageView(bool nonPage) {
    m_bNonPageView = nonPage;
    EnableZoomBox(!nonPage);
}

void CMainToolBarState::EnableZoomBox(bool enable) {
    m_bZoomEnabled = enable;
    // The text is not remembered: after the box is enabled again it stays empty until SetZoomText
    // is called.
    if (!enable) m_strZoom.clear();
}

float CMainToolBarState::ZoomValueOf(const std::string& text) {
    // Read the same way whatever locale the toolkit set (a decimal comma would cut "12.5"
    // short), and only a whole, positive, finite number counts: anything else sends no zoom.
    std::string digits = text;
    const size_t percent = digits.find('%');
    // One percent sign is removed wherever it stands, so "%75" reads as 75, while "150%%" keeps
    // its second sign and fails the whole-text check below.
    if (percent != std::string::npos) digits.erase(percent, 1);
    const size_t first = digits.find_first_not_of(" \t");
    if (first == std::string::npos) return 0.0f;
    const size_t last = digits.find_last_not_of(" \t");
    const char* begin = digits.data() + first;
    const char* end = digits.data() + last + 1;
    float value = 0.0f;
    // from_chars skips no leading blanks, hence the trimming above. It reports "1e40" as out of
    // range, but accepts "inf", which the finite check then drops.
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0.0f) return 0.0f;
    return value;
}

const std::array<int, 7> CPageToolBarState::kCommands = {32788, 32783, 32784, 32785, 32787, 32789, 32888};

int CPageToolBarState::ButtonOfCommand(int command) { return IndexOf(kCommands, command); }

void CPageToolBarState::ShowPage(int page, int total, int mode, bool rightToLeft, const LabelOf& label) {
    // The page modes show the book's own page numbers whichever way it reads: a right-to-left
    // book's view page is turned into its book page and then counted as a left-to-right one
    // (a spread by its later page, here its left one; the front cover's side comes first).
    int shown = page;
    bool countedBackward = rightToLeft;
    if (rightToLeft && (mode == 1 || mode == 5)) {
        const int slot = mode == 1 ? page - 1 : page;
        const int frontSide = mode == 1 && total % 2 != 0 ? total + 1 : total;
        // In a spread of 10 pages, page 11 gives slot 10 and so -1, the front cover; page -1 gives
        // slot -2 and so 11, past the end. With 9 pages the front side moves to 10, because the
        // filler takes a place.
        shown = slot >= frontSide ? -1 : slot < 0 ? total + 1 : BookPageOfView(slot, total, mode, false);
        countedBackward = false;
    } else if (rightToLeft && (mode == 3 || mode == 4 || mode == 8)) {
        countedBackward = false;
    }
    // The label callback counts pages from 1. A missing callback or a result of 0 or less means
    // there is no printed number, and the page edit's text is used below.
    const int logical = label ? label(shown + 1) : 0;
    const std::string oldLabel = m_strLabel, oldPage = m_strPage;
    const int oldLabelId = m_nLabelTextId, oldPageId = m_nPageTextId;
    const PageEditText edit = PageEditTextFor(shown, total, mode, countedBackward);
    m_nPageTextId = edit.stringId;
    m_strPage = edit.text;
    // Takes the untranslated view page, since the buttons follow view order and handle
    // right-to-left books themselves.
    UpdatePageButtons(page, total, mode, rightToLeft);
    if (logical > 0) {
        m_nLabelTextId = 0;
        m_strLabel = std::to_string(logical);
    } else {
        m_nLabelTextId = m_nPageTextId;
        // Only the number is taken, "1/10" giving "1"; a text without a slash is copied whole.
        m_strLabel = m_strPage.substr(0, m_strPage.find('/'));
    }
    const bool changed = m_strLabel != oldLabel || m_strPage != oldPage || m_nLabelTextId != oldLabelId ||
                         m_nPageTextId != oldPageId;
    if (changed && m_textsChanged) m_textsChanged();
}

void CPageToolBarState::UpdatePageButtons(int page, int total, int mode, bool rightToLeft) {
    // A spread book with an odd total has a filler page: 9 counts as 10. Page 9 is then still
    // inside the book, and a one-page book counts as 2, so it is not treated as single.
    const int count = mode == 1 && total % 2 != 0 ? total + 1 : total;
    const bool single = count == 1;
    const bool last = page == count - 1;
    const bool start = page < 0 || (page == 0 && mode == 8);
    const auto set = [this](bool first, bool previous, bool next, bool lastButton) {
        m_enabled[1] = first;
        m_enabled[2] = previous;
        m_enabled[3] = next;
        m_enabled[4] = lastButton;
    };
    if (rightToLeft) {
        // Past the end of a right-to-left book only the way back is open, and with a single page
        // not even that.
        if (page >= count) set(!single, !single, false, false);
        else if (start) set(false, false, true, true);
        else if (last && (mode == 3 || mode == 8)) set(true, true, false, false);
        else set(true, true, true, true);
        return;
    }
    if (start) {
        const bool scrollOrSingleMode = mode == 3 || mode == 4 || mode == 5 || mode == 9;
        // A single page on its cover still lets modes 3, 4, 5 and 9 move on to the page itself; in
        // the other modes all four buttons are greyed.
        const bool onward = !(single && !scrollOrSingleMode);
        set(false, false, onward, onward);
    } else if (page >= count || (last && (mode == 3 || mode == 8))) {
        set(true, true, false, false);
    } else {
        set(true, true, true, true);
    }
}

void CPageToolBarState::DisableButton(int button, bool disable) {
    if (button >= 0 && button < kButtons) m_enabled[button] = !disable;
}

// Buttons 1 to 4 are all rewritten on each call, so nothing stays mirrored from the previous book,
// and a text set by SetButtonTooltip on one of them lasts only until then.
void CPageToolBarState::UpdateDirectionTooltips(int mode, bool rightToLeftBook) {
    const bool mirrored = rightToLeftBook && (mode == 1 || mode == 5);
    m_tooltips[1] = mirrored ? 61461 : 61458;
    m_tooltips[2] = mirrored ? 61460 : 61459;
    m_tooltips[3] = mirrored ? 61459 : 61460;
    m_tooltips[4] = mirrored ? 61458 : 61461;
}

void CPageToolBarState::SetButtonTooltip(int slot, int stringId) {
    if (slot >= 0 && slot < 7) m_tooltips[slot] = stringId;
}

int CPageToolBarState::GotoTarget(bool isLabel, int value, const std::function<int(int)>& physical) {
    if (isLabel && physical) {
        const int page = physical(value);
        // -999 means that no page carries this label, and the typed number is then taken as a
        // plain page number. If label 7 maps to 5 the result is 4; an unknown label 8 gives 7.
        if (page != -999) value = page;
    }
    return value - 1;
}

// Ordered by slot, not by mode, and has to stay in step with SlotOfMode: mode 4 is slot 3, which
// holds 32774.
const std::array<int, CViewModeToolBarState::kSlots> CViewModeToolBarState::kCommands = {
    32772, 32773, 32775, 32774, 32902, 32899, 32900, 32776,
};

int CViewModeToolBarState::SlotOfMode(int mode) {
    switch (mode) {
        case 1: return 1;
        case 3: return 0;
        case 4: return 3;
        case 5: return 2;
        case 6: return 5;
        case 7: return 6;
        case 8: return 7;
        case 9: return 4;
        default: return -1;
    }
}

int CViewModeToolBarState::SlotOfCommand(int command) { return IndexOf(kCommands, command); }

void CViewModeToolBarState::CheckButton(int slot) {
    // An invalid slot keeps the previous choice, so a mode without a button does not clear the
    // check.
    if (slot >= 0 && slot < kSlots) m_nChecked = slot;
}

bool CViewModeToolBarState::IsSlotEnabled(int slot) const {
    // These are the slots of modes 6, 7 and 8; the remaining valid slots are enabled at all times.
    if (slot >= 5 && slot <= 7) return m_bReflowEnabled;
    return slot >= 0 && slot < kSlots;
}
