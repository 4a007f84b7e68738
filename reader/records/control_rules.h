#pragma once
// The rules of the shell's small controls without a window: the page edit's texts and input
// check, and the text progress bar's state and messages.
#include <cstdint>
#include <string>

// String ids of the page edit.
constexpr int IDS_PAGE_BEFORE_FIRST = 61484;
constexpr int IDS_PAGE_AFTER_LAST = 61485;
constexpr int IDS_PAGE_BACK_COVER = 61487;
constexpr int IDS_PAGE_INPUT_BAD = 61467;
constexpr int IDS_PAGE_INPUT_CAPTION = 61468;

// The page edit's text for a page (0-based), total and view mode: either a string id
// (`stringId` nonzero) or "%d/%d".
struct PageEditText {
    int stringId = 0;
    std::string text;
};
PageEditText PageEditTextFor(int page, int total, int mode, bool rightToLeft);

// What Enter does with the typed text: a page number (1-based, 0 for an empty text), or
// refused (every character must be a digit and the number must fit).
struct PageInput {
    bool ok = false;
    long number = 0;
};
PageInput ParsePageInput(const std::string& text);

// Progress bar messages handled by the control itself.
constexpr unsigned PBM_SETRANGE = 0x401;
constexpr unsigned PBM_SETPOS = 0x402;
constexpr unsigned PBM_DELTAPOS = 0x403;
constexpr unsigned PBM_SETSTEP = 0x404;
constexpr unsigned PBM_STEPIT = 0x405;
constexpr unsigned PBM_SETRANGE32 = 0x406;
constexpr unsigned PBM_GETRANGE = 0x407;
constexpr unsigned PBM_GETPOS = 0x408;
constexpr unsigned PBM_SETTEXTCOLOUR = 1124;
constexpr unsigned PBM_SHOWTEXT = 1125;
// The colour that means "the system's".
constexpr uint32_t CLR_DEFAULT = 0xFF000000u;

class CTextProgressModel {
public:
    struct Range {
        int low = 0, high = 0;
    };
    // One message with its parameters; `range` is filled by PBM_GETRANGE when given.
    // `width` is the client width for the filled part; `repaint` tells whether the bar must
    // be drawn again.
    long Handle(unsigned msg, long wParam, long lParam, Range* range, int width, bool* repaint);

    // The filled width for a client width; 0 for an empty or reversed range.
    int FilledWidth(int clientWidth) const;
    int FilledHeight(int clientHeight) const { return FilledWidth(clientHeight); }
    // Whether anything is painted at all.
    bool Paints() const { return m_min < m_max; }
    // The text on the bar: the stored one, or the percentage.
    std::string BarText() const;
    void SizeChanged() { m_barWidth = -1; }

    // Returns the previous colour; true in *changed when it changed.
    uint32_t SetBarColour(uint32_t c) { return Swap(m_barColour, c); }
    uint32_t SetBackColour(uint32_t c) { return Swap(m_backColour, c); }
    uint32_t SetTextColour(uint32_t c) { return Swap(m_textColour, c); }
    // 0 left, 1 centre, 2 right; false for other values.
    bool SetTextAlign(int align);
    // True when the flag changed.
    bool SetShowText(bool show);
    // True when the text changed.
    bool SetText(const std::string& text);

    int Pos() const { return m_pos; }
    int Step() const { return m_step; }
    int Min() const { return m_min; }
    int Max() const { return m_max; }
    bool ShowText() const { return m_showText; }
    const std::string& Text() const { return m_text; }
    int TextAlign() const { return m_align; }
    uint32_t BarColour() const { return m_barColour; }
    uint32_t BackColour() const { return m_backColour; }
    uint32_t TextColour() const { return m_textColour; }

private:
    static uint32_t Swap(uint32_t& field, uint32_t value) {
        uint32_t old = field;
        field = value;
        return old;
    }
    long SetPos(int pos, int width, bool* repaint);

    int m_pos = 0;
    int m_step = 1;
    int m_max = 100;
    int m_min = 0;
    bool m_showText = true;
    std::string m_text;
    int m_barWidth = -1;
    uint32_t m_barColour = 0x32536C;  // RGB(50, 83, 108)
    uint32_t m_backColour = CLR_DEFAULT;
    uint32_t m_textColour = CLR_DEFAULT;
    int m_align = 1;
};
