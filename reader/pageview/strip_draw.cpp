// The continuous strips' paint: every laid-out slot with its frame and shadow by the page
// gap, cover titles, annotations, and the request of the drawn run one page beyond each end.
#include <cairo.h>

#include <algorithm>
#include <list>

#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

constexpr uint32_t kFrame = 0xFF000000;
constexpr uint32_t kShadow = 0x80000000;

struct Line {
    double x1, y1, x2, y2, width;
    uint32_t colour;
};

void DrawLine(gfx::Surface& g, const Line& l) {
    cairo_t* cr = g.context();
    cairo_save(cr);
    cairo_set_source_rgba(cr, ((l.colour >> 16) & 0xFF) / 255.0, ((l.colour >> 8) & 0xFF) / 255.0,
                          (l.colour & 0xFF) / 255.0, ((l.colour >> 24) & 0xFF) / 255.0);
    cairo_set_line_width(cr, l.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    // Odd widths sit on pixel centres, even widths on pixel edges, as a pen of that width does.
    const double shift = static_cast<int>(l.width) % 2 ? 0.5 : 0.0;
    cairo_move_to(cr, l.x1 + shift, l.y1 + shift);
    cairo_line_to(cr, l.x2 + shift, l.y2 + shift);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

// The frame and shadow lines of one slot (x, y, w, h) by mode and gap.
std::vector<CPageViewCore::FrameLine> CPageViewCore::StripFrameLines(int mode, int gap, int slot, const ViewRect& rc,
                                                                      int front, int back) {
    const double x = rc.x, y = rc.y, w = rc.width, h = rc.height;
    std::vector<FrameLine> lines;
    auto k = [&](double x1, double y1, double x2, double y2) { lines.push_back({x1, y1, x2, y2, 1, kFrame}); };
    auto m = [&](double width, double x1, double y1, double x2, double y2) { lines.push_back({x1, y1, x2, y2, width, kShadow}); };
    auto box = [&] {
        k(x, y, x + w, y);
        k(x + w, y, x + w, y + h);
        k(x + w, y + h, x, y + h);
        k(x, y + h, x, y);
    };
    if (mode == VIEWMODE_VSCROLL) {
        if (gap >= 3) {
            box();
            m(2, x + w + 2, y + 3, x + w + 2, y + h + 3);
            m(2, x + 3, y + h + 2, x + w + 3, y + h + 2);
        } else if (gap == 2) {
            box();
            m(2, x + w + 2, y + 3, x + w + 2, y + h + 2);
            m(1, x + 3, y + h + 1, x + w + 2, y + h + 1);
        } else if (gap == 1) {
            box();
            m(2, x + w + 2, y + 3, x + w + 2, y + h + 1);
        } else {
            k(x, y, x, y + h);
            k(x + w, y, x + w, y + h);
            if (slot == front) k(x, y, x + w, y);
            if (slot == back) k(x, y + h, x + w, y + h);
            m(2, x + w + 2, y + 3, x + w + 2, y + h + 1);
            if (slot == back) m(2, x + 3, y + h + 2, x + w + 3, y + h + 3);
        }
    } else {
        if (gap >= 3) {
            box();
            m(2, x + w + 2, y + 3, x + w + 2, y + h + 3);
            m(2, x + 3, y + h + 2, x + w + 3, y + h + 2);
        } else if (gap == 2) {
            box();
            m(1, x + w + 1, y + 3, x + w + 1, y + h + 2);
            m(2, x + 3, y + h + 2, x + w + 1, y + h + 2);
        } else if (gap == 1) {
            box();
            m(2, x + 3, y + h + 2, x + w + 1, y + h + 2);
        } else {
            k(x, y, x + w, y);
            k(x, y + h, x + w, y + h);
            if (slot == front) k(x, y, x, y + h);
            if (slot == back) k(x + w, y, x + w, y + h);
            m(2, x, y + h + 2, x + w + 1, y + h + 2);
            if (slot == back) m(2, x + w + 2, y + 2, x + w + 2, y + h + 3);
        }
    }
    return lines;
}

void CPageViewCore::DrawStrip(gfx::Surface& g, const ViewRect& client) {
    std::map<int, ViewRect> pages;
    {
        std::lock_guard lock(m_csLayout);
        pages = m_mapPageRect;
    }
    const bool vertical = m_nViewMode == VIEWMODE_VSCROLL;
    const int gap = std::max(0, vertical ? m_nGapV : m_nGapH);
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    const bool ltr = LeftToRight(-1);
    const bool ownCover = m_pDocument->HasCoverPage();
    std::list<int> requests;
    for (const auto& [slot, rc] : pages) {
        m_mapDrawnPages[slot].drawn = 1;
        if (DrawPage(g, slot, client) == -1) continue;
        requests.push_back(slot);
        DrawLinks(g, slot, rc);
        const ViewRect shown = FitOf(slot, rc).Shown();
        if (rc.width != 0 && rc.height != 0 && (!vertical || (rc.width <= 10000 && rc.height <= 10000)))
            for (const FrameLine& l : StripFrameLines(m_nViewMode, gap, slot, shown, front, back))
                DrawLine(g, Line{l.x1, l.y1, l.x2, l.y2, l.width, l.colour});
        const int titled = vertical || ltr ? front : back;
        if (!ownCover && slot == titled) DrawCoverTitle(g, shown, false);
    }
    for (const auto& [slot, rc] : pages) DrawAnnotations(g, slot, 0);
    ShowPageMedia();
    requests.push_back(m_nCurPage);
    const auto [low, high] = std::minmax_element(requests.begin(), requests.end());
    const int first = *low - 1, last = *high + 1;
    requests.push_back(last);
    requests.push_back(first);
    // The document decodes outwards from the list's first entry and only the entries after it:
    // the current page leads (it is listed among them too), so every drawn page is decoded,
    // the first drawn one as well.
    requests.push_front(m_nCurPage);
    const int thumbSide = m_szThumb.cx > m_szThumb.cy ? m_szThumb.cx : m_szThumb.cy;
    const int shown = m_szThumb.cx > m_szThumb.cy ? m_rcPage.Width() : m_rcPage.Height();
    const int kind = shown * g.scale() > thumbSide ? 0 : 1;
    std::vector<int> asked(requests.begin(), requests.end());
    asked.push_back(kind);
    if (asked != m_lastRequest) {  // once per run of pages, as for a single page
        m_lastRequest = std::move(asked);
        m_pDocument->RequestPages(requests, kind);
    }
    if (m_bPageScrollMode && m_pTimers) m_pTimers->Start(kTimerPageScroll, 50);
}
