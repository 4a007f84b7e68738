/*
 * Works out a page label and checks a typed page number in plain functions, and keeps the state of
 * a progress bar. Bar messages enter through Handle, and those that move the position end in
 * SetPos, which compares the new filled width with the cached one to decide on a redraw. The
 * repaint flag is only ever set to true here, so it has to start out false.
 */
#include "reader/records/control_rules.h"

#include <climits>
#include <cmath>
#include <cstdio>

PageEditText PageEditTextFor(int page, int total, int mode, bool rightToLeft) {
    PageEditText out;
    const auto numbered = [&](int shown) {
        char text[40];
        std::snprintf(text, sizeof text, "%d/%d", shown + 1, total);
        out.text = text;
        return out;
    };
    if (!rightToLeft) {
        if (page < 0) out.stringId = IDS_PAGE_BEFORE_FIRST;
        else if (page > total) out.stringId = IDS_PAGE_AFTER_LAST;
        else if (page == total) out.stringId = total % 2 == 1 && mode == 1 ? IDS_PAGE_BACK_COVER : IDS_PAGE_AFTER_LAST;
        else return numbered(page);
        return out;
    }
    // Right to left, the two out-of-range texts swap, and the back cover sits at indexes 0 and 1
    // instead of at total.
    if (page < 0) out.stringId = IDS_PAGE_AFTER_LAST;
    else if (page >= total) out.stringId = IDS_PAGE_BEFORE_FIRST;
    else if ((page == 0 || page == 1) && total % 2 == 1 && mode == 1) out.stringId = IDS_PAGE_BACK_COVER;
    else {
        if (mode == 1) {
            // Two neighbouring indexes share one label in this mode. With 6 pages, 5 becomes 4 and
            // shows 5/6; with 5 pages, 3 becomes 2, then 1, and shows 2/5. Indexes 0 and 1 were
            // taken above for an odd total, so the result can't drop below 0.
            page -= page % 2;
            if (total % 2 == 1) page -= 1;
        }
        return numbered(page);
    }
    return out;
}

PageInput ParsePageInput(const std::string& text) {
    PageInput out;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return out;
        // A number past what a page count can be is refused like a bad character.
        if (value > (INT_MAX - (c - '0')) / 10) return out;
        // The check above keeps this within INT_MAX: after 214748364 a 7 still fits, an 8 is
        // refused.
        value = value * 10 + (c - '0');
    }
    out.ok = true;
    out.number = value;
    return out;
}

int CTextProgressModel::FilledWidth(int clientWidth) const {
    if (m_min >= m_max || clientWidth <= 0) return 0;
    // Doubles keep the subtractions from overflowing when the range spans nearly all of int.
    const double fraction = (static_cast<double>(m_pos) - m_min) / (static_cast<double>(m_max) - m_min);
    const double filled = std::floor(fraction * clientWidth);
    if (filled <= 0) return 0;
    return filled >= clientWidth ? clientWidth : static_cast<int>(filled);
}

std::string CTextProgressModel::BarText() const {
    if (!m_text.empty()) return m_text;
    // An empty or reversed range stays at 0%, which also avoids dividing by zero; 2 of 3 truncates
    // to 66%.
    int percent = 0;
    if (m_min < m_max)
        percent = static_cast<int>((static_cast<double>(m_pos) - m_min) / (static_cast<double>(m_max) - m_min) * 100);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    return text;
}

long CTextProgressModel::SetPos(int pos, int width, bool* repaint) {
    const long old = m_pos;
    m_pos = pos;
    if (width < 0) return -1;  // no window
    const int filled = FilledWidth(width);
    // SizeChanged sets the cached width to -1, which no filled width equals, so the next call asks
    // for a redraw.
    if (filled != m_barWidth) {
        m_barWidth = filled;
        if (repaint) *repaint = true;
    }
    return old;
}

long CTextProgressModel::Handle(unsigned msg, long wParam, long lParam, Range* range, int width,
                                bool* repaint) {
    switch (msg) {
        case PBM_SETRANGE:
            return Handle(PBM_SETRANGE32, lParam & 0xFFFF, (lParam >> 16) & 0xFFFF, nullptr, width, repaint);
        case PBM_SETRANGE32:
            m_min = static_cast<int>(wParam);
            m_max = static_cast<int>(lParam);
            if (repaint) *repaint = true;
            return 0;
        case PBM_SETPOS:
            return SetPos(static_cast<int>(wParam), width, repaint);
        case PBM_DELTAPOS:
            return SetPos(m_pos + static_cast<int>(wParam), width, repaint);
        case PBM_SETSTEP: {
            const long old = m_step;
            m_step = static_cast<int>(wParam);
            return old;
        }
        case PBM_STEPIT:
            return SetPos(m_pos + m_step, width, repaint);
        case PBM_GETRANGE:
            if (range) *range = {m_min, m_max};
            return wParam ? m_min : m_max;
        case PBM_GETPOS:
            return m_pos;
        case PBM_SETTEXTCOLOUR: {
            const long old = SetTextColour(static_cast<uint32_t>(lParam));
            if (repaint) *repaint = true;
            return old;
        }
        case PBM_SHOWTEXT:
            // SetShowText stands first so the flag is stored even when repaint is null.
            if (SetShowText(wParam != 0) && repaint) *repaint = true;
            return 0;
        default:
            return 0;
    }
}

bool CTextProgressModel::SetTextAlign(int align) {
    if (align < 0 || align > 2) return false;
    m_align = align;
    return true;
}

bool CTextProgressModel::SetShowText(bool show) {
    if (show == m_showText) return false;
    m_showText = show;
    return true;
}

bool CTextProgressModel::SetText(const std::string& text) {
    if (text == m_text) return false;
    m_text = text;
    return true;
}
