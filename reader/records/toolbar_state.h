#pragma once
// What the three frame toolbars hold, without a window: which buttons are checked or greyed,
// their tooltips, the page toolbar's page texts and the main toolbar's pen, colour and zoom
// state. The toolbar windows draw from these and the frame's commands change them, so the
// rules are tested without a display.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

// Main toolbar slots.
namespace MainSlot {
constexpr int kOpen = 0, kBrowse = 1, kTextSelect = 2, kAreaPick = 3, kTextFitOn = 4, kTextFitOff = 5;
constexpr int kBookmark = 11, kMemo = 12, kUnderline = 13, kHighlighter = 14, kPen = 15, kEraser = 16;
constexpr int kCapture = 17, kCopyPage = 18, kSearch = 20, kFullScreen = 22;
constexpr int kCount = 26;
}  // namespace MainSlot

class CMainToolBarState {
public:
    static constexpr int kSlots = MainSlot::kCount;
    // Command ids of the slots (0 for the empty slot 19).
    static const std::array<int, kSlots> kCommands;
    // The slot of a command id; -1 when the toolbar has none.
    static int SlotOfCommand(int command);

    // Slot 20 alone; 4 and 5 exclude each other; the tools, pointer modes and capture form
    // one radio group; any other slot clears that group.
    void CheckButton(int slot);
    void UncheckButton(int slot);
    bool IsButtonChecked(int slot) const;
    // The raw check of any slot, for drawing.
    bool Checked(int slot) const { return slot >= 0 && slot < kSlots && m_checked[slot]; }

    // Pen width commands 32839..32842: pen slot checked, menu item chosen, width stored.
    // Returns the width (0 for another command).
    int SelectPenCommand(int command);
    int PenWidth() const { return m_nPenWidth; }
    int PenMenuItem() const { return m_nPenMenuItem; }

    void SetAnnotationColor(uint32_t colour) { m_crAnnotation = colour; }
    uint32_t AnnotationColor() const { return m_crAnnotation; }
    // Swatch fill and frame colours; both grey without a document, or in a non-page mode
    // other than the group view.
    struct Swatch {
        uint32_t fill, frame;
    };
    Swatch SwatchColours(bool documentOpen, int activeMode) const;

    // The non-page state also decides the zoom box: enabled exactly outside it.
    void SetNonPageView(bool nonPage);
    bool IsNonPageView() const { return m_bNonPageView; }
    void EnableZoomBox(bool enable);
    bool ZoomBoxEnabled() const { return m_bZoomEnabled; }
    void SetZoomText(const std::string& text) { m_strZoom = text; }
    const std::string& ZoomText() const { return m_strZoom; }
    // The zoom box's text as a number, independent of the locale: its first "%" removed and
    // blanks around it ignored; 0 when it is no positive finite number.
    static float ZoomValueOf(const std::string& text);
    float GetZoomValue() const { return ZoomValueOf(m_strZoom); }

    void SetFullScreenTooltip(bool fullScreen) { m_nFullScreenTip = fullScreen ? 61646 : 61474; }
    int FullScreenTooltip() const { return m_nFullScreenTip; }

private:
    std::array<bool, kSlots> m_checked {};
    int m_nPenWidth = 1;
    int m_nPenMenuItem = 0;
    uint32_t m_crAnnotation = 0;
    bool m_bNonPageView = false;
    bool m_bZoomEnabled = false;
    std::string m_strZoom;
    int m_nFullScreenTip = 61474;
};

class CPageToolBarState {
public:
    // Buttons 0 back, 1 first, 2 previous, 3 next, 4 last, 5 forward; slot 6 is the close button.
    static constexpr int kButtons = 6;
    static const std::array<int, 7> kCommands;
    static int ButtonOfCommand(int command);

    // The logical page number of a physical page (0-based) as the document counts it.
    using LabelOf = std::function<int(int page)>;
    // Shows a page: the label edit's and the page edit's texts, then the page buttons.
    void ShowPage(int page, int total, int mode, bool rightToLeft, const LabelOf& label);
    // Told at once when ShowPage changed a text, so the bar's edits take the new number in
    // the same turn as the page they belong to (not at the next idle time). Empty: none.
    void SetTextsChanged(std::function<void()> changed) { m_textsChanged = std::move(changed); }
    void UpdatePageButtons(int page, int total, int mode, bool rightToLeft);
    // TRUE greys the button.
    void DisableButton(int button, bool disable);
    void EnableButton(int button, bool disable) { DisableButton(button, disable); }
    bool IsButtonEnabled(int button) const { return button >= 0 && button < kButtons && m_enabled[button]; }
    // Mirrored page-turn tooltips for a right-to-left book in mode 1 or 5.
    void UpdateDirectionTooltips(int mode, bool rightToLeftBook);
    void SetButtonTooltip(int slot, int stringId);
    int ButtonTooltip(int slot) const { return slot >= 0 && slot < 7 ? m_tooltips[slot] : 0; }

    // The label edit: a string id (the page edit's own when the page has no label), or text.
    int LabelTextId() const { return m_nLabelTextId; }
    const std::string& LabelText() const { return m_strLabel; }
    // The page edit: a string id, or "page/total".
    int PageTextId() const { return m_nPageTextId; }
    const std::string& PageText() const { return m_strPage; }

    // WM_GOTO_PAGE to the toolbar: the page (0-based) the active view goes to. With
    // `isLabel`, `value` is a typed label turned into a page by `physical` (-999: not
    // found, the value stays); otherwise `value` counts from 1.
    static int GotoTarget(bool isLabel, int value, const std::function<int(int label)>& physical);

private:
    std::array<bool, kButtons> m_enabled {};  // greyed until the first page is shown
    std::array<int, 7> m_tooltips {61457, 61458, 61459, 61460, 61461, 61462, 61639};
    std::string m_strLabel;
    int m_nLabelTextId = 0;
    int m_nPageTextId = 0;
    std::string m_strPage;
    std::function<void()> m_textsChanged;
};

class CViewModeToolBarState {
public:
    static constexpr int kSlots = 8;
    static const std::array<int, kSlots> kCommands;
    // The slot of a view mode (1..9 without 2); -1 for other values.
    static int SlotOfMode(int mode);
    static int SlotOfCommand(int command);

    void CheckButton(int slot);
    int CheckedSlot() const { return m_nChecked; }
    bool IsChecked(int slot) const { return slot == m_nChecked; }
    void EnableReflowButtons(bool enable) { m_bReflowEnabled = enable; }
    bool ReflowButtonsEnabled() const { return m_bReflowEnabled; }
    // Enabled state of a slot's button: the three reflow slots follow the reflow flag.
    bool IsSlotEnabled(int slot) const;

private:
    int m_nChecked = -1;
    bool m_bReflowEnabled = false;
};

// The three toolbars' states together, as the frame owns them.
struct FrameToolBarStates {
    CMainToolBarState main;
    CPageToolBarState page;
    CViewModeToolBarState viewMode;
};
