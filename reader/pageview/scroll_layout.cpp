// The page view's content extent, fit corrections and scroll bars, and the bars' requests.
#include <algorithm>
#include <cmath>

#include "reader/common/reader_log.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

// Rejects NaN, infinity, zero and negative values. The fit formulas yield these when margins and
// bars use up the whole view or a divisor is zero.
bool UsableZoom(float zoom) { return std::isfinite(zoom) && zoom > 0.0f; }

// The side limit: no side of the reference page above 2560 px.
float Limit(float zoom, int w, int h) {
    // Only the longer side is checked. A page of 800 by 1280 asked for at zoom 3 would be 3840
    // long, so the result is 2560 / 1280 = 2.0. A page without size keeps its zoom, which also
    // avoids dividing by zero.
    const int side = std::max(w, h);
    if (side > 0 && zoom * side > kSideLimit) return static_cast<float>(kSideLimit) / side;
    return zoom;
}

}  // namespace

// Links a bar, which counts from 0, to an offset that counts from the centre and falls as the bar
// advances. With content 1000 and page 801, half is 100, so an offset of 30 becomes position 70.
// The offset is passed by reference and comes back limited, or as 0 when the content is too small
// for a bar.
bool CPageViewCore::SetCentredBar(ScrollBarModel& bar, int content, int page, int& offset) {
    const int half = (content - page + 1) / 2;
    // Integer division truncates towards zero, so a difference of -1 gives half 0. The second test
    // catches that case.
    if (half < 0 || content - page + 1 < 0) {
        bar.visible = false;
        offset = 0;
        return false;
    }
    offset = std::clamp(offset, -half, half);
    const int requested = half - offset;
    const int accepted = bar.Set(0, content, page, requested);
    offset += requested - accepted;  // the offset follows what the bar accepted
    bar.visible = true;
    return true;
}

// Chooses the layout by view mode, then copies the bars' visibility into the flags that
// PlaceScrollBars reads. A view mode outside both groups leaves the bars as they were.
void CPageViewCore::RecalcScrollLayout() {
    const ViewRect view = GetViewRect(false);
    if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) RecalcPageModes(view);
    else if (IsScrollMode()) RecalcStripModes(view);
    m_bHScrollVisible = m_wndHScrollBar.visible;
    m_bVScrollVisible = m_wndVScrollBar.visible;
}

// Measures the content at the present zoom to see which bars are needed, refits the zoom if a fit
// choice is active, shifts the offsets towards the text, and sets the bars last. Each step uses
// the result of the one before, so the order matters.
void CPageViewCore::RecalcPageModes(const ViewRect& view) {
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int W = view.width, H = view.height;
    const int c = m_nCurPage;
    const int mx = m_nMarginX, my = m_nMarginY;
    int wc = 0, hc = 0, wp = 0, hp = 0;
    // Without a size for the current page there is nothing to fit. Bars and offsets are cleared,
    // while the zoom and page rectangle stay as they were.
    if (!LayoutSize(c, wc, hc)) {
        m_wndHScrollBar.visible = m_wndVScrollBar.visible = false;
        m_nScrollX = m_nScrollY = 0;
        return;
    }
    // A left page without a size borrows the current page's, so that the spread's width still
    // counts two pages.
    if (spread && !LayoutSize(c - 1, wp, hp)) wp = wc, hp = hc;
    const int total = m_nTotalPage;
    const bool tf = TextFitApplies();
    const bool ltr = LeftToRight(VIEWMODE_SPREAD);

    // Text span: mode 3 the current page's box; the spread from the left page's text left to
    // the right page's text right, the higher top to the lower bottom.
    const ViewBox cur = TextBox(c);
    const bool hasLeft = spread && c - 1 >= 0;
    const ViewBox left = hasLeft ? TextBox(c - 1) : cur;
    float tw = static_cast<float>(cur.Width()), th = static_cast<float>(cur.Height());
    int textTop = cur.top, textLeft = cur.left;
    // The span is in unscaled page units. With wp 600, left.left 50 and cur.right 540 it is 600 -
    // 50 + 540 = 1090: 550 on the left page and 540 on the right.
    if (hasLeft) {
        tw = static_cast<float>(wp - left.left + cur.right);
        textTop = std::min(left.top, cur.top);
        th = static_cast<float>(std::max(left.bottom, cur.bottom) - textTop);
        textLeft = left.left;
    }
    // An empty text box falls back to the whole page, because tw and th are divisors below.
    if (tw <= 0 || th <= 0) tw = static_cast<float>(wc), th = static_cast<float>(hc);

    float zoom = m_fZoom;
    bool zoomChanged = false;
    float thickness = 0;
    int read = 0, unread = 0, eh = 0, ew = 0, pagesW = 0, pagesH = 0, contentW = 0, contentH = 0;
    // Must run again after every zoom change, since the book's thickness depends on the zoom too.
    // The thickness is split by reading progress: 20 at c = 24 of 100 pages gives read 5 and
    // unread 15. Depending on the placement, the edges add to the content's width or to its
    // height.
    auto update = [&](float z) {
        thickness = BookThickness(z);
        read = total > 0 ? static_cast<int>(std::floor(thickness * (c + 1) / total)) : 0;
        unread = static_cast<int>(std::floor(thickness)) - read;
        if (spread) {
            eh = m_nFitPlacement == 1 ? 0 : std::max(read, unread);
            ew = m_nFitPlacement == 1 ? static_cast<int>(thickness) : 0;
            pagesW = static_cast<int>(wp * z) + static_cast<int>(wc * z);
            pagesH = std::max(static_cast<int>(hp * z), static_cast<int>(hc * z));
        } else {
            ew = m_nAlignPlacement == 1 ? 0 : unread + 1;
            eh = m_nAlignPlacement == 1 ? unread : 0;
            pagesW = static_cast<int>(wc * z);
            pagesH = static_cast<int>(hc * z);
        }
        contentW = pagesW + 2 * mx + ew;
        contentH = pagesH + 2 * my + eh;
    };
    // Applies a candidate zoom and remeasures the content. An unusable value returns false and
    // changes nothing. After true, the caller has to decide needH and needV again, because the
    // content sizes have changed.
    auto take = [&](float z) {
        if (!UsableZoom(z)) return false;
        zoom = Limit(z, wc, hc);
        zoomChanged = true;
        update(zoom);
        return true;
    };
    update(zoom);
    bool needH = contentW > W, needV = contentH > H;
    auto bar = [](bool need) { return need ? kBarThickness : 0; };

    if (m_nZoomChoice == 0) {
        if (!tf) {
            if (contentW > 0 && contentH > 0) {
                // Pages get the same share of the view as they have of the content, which leaves
                // room for margins and edges. With W 1000, pagesW 900 and contentW 1000, a is 900;
                // over a refW of 1200 that gives 0.75.
                const int a = static_cast<int>(std::floor(static_cast<double>(W) * pagesW / contentW));
                const int b = static_cast<int>(std::floor(static_cast<double>(H) * pagesH / contentH));
                // The spread fits both pages side by side into the width.
                const int refW = spread ? wp + wc : wc;
                take(std::min(static_cast<float>(a) / refW, static_cast<float>(b) / hc));
            }
            // Fitting whole pages never shows bars, even if take() refused the zoom.
            needH = needV = false;
        } else {
            // Only the text has to fit here, so the page around it may still overflow and need
            // bars. For a single page with W 1000, mx 20 and tw 630, the width allows (1000 - 40 -
            // 15) / 630 = 1.5.
            const float z = spread ? std::min((W - bar(needV) - 10) / tw, (H - 2 * my - bar(needH)) / th)
                                   : std::min((W - 2 * mx - 15) / tw, (H - 2 * my - bar(needH)) / th);
            take(z);
            needH = contentW > W;
            needV = contentH > H;
        }
    } else if (m_nZoomChoice == 1 || m_nZoomChoice == 2) {
        const bool height = m_nZoomChoice == 1;
        if (spread) {
            // Choices 1 and 2 refit only on overflow; a spread that already fits keeps its zoom.
            // Width is handled first, and the needV block below works with whatever this step left
            // behind.
            if (needH) {
                if (height) {
                    if (!tf && take((H - 2 * my - eh - 15) / static_cast<float>(hc))) needH = contentW > W;
                } else if (!tf) {
                    if (take((W - 2 * mx - bar(needV) - ew) * 0.5f / wc)) needV = contentH > H;
                    needH = false;
                } else if (take((W - bar(needV) - 10) / tw)) {
                    needV = contentH > H;
                }
            }
            if (needV) {
                if (height) {
                    const float z = tf ? (H - 2 * my - bar(needH)) / th : (H - 2 * my - bar(needH) - eh) / static_cast<float>(hc);
                    if (take(z)) {
                        needH = contentW > W;
                        if (tf) needV = contentH > H;
                    }
                    if (!tf) needV = false;
                } else if (!tf) {
                    const int r0 = W - 2 * mx - ew - 15;
                    // Divides the usable width in proportion to the page widths; long long keeps
                    // the product from overflowing. With r0 1000, wp 400 and wc 600, the shares
                    // are 400 and 600, and the zoom is 600 / 600 = 1.
                    const int r = wc + wp > 0 ? static_cast<int>(static_cast<long long>(r0) * wp / (wc + wp)) : 0;
                    if (take(static_cast<float>(std::max(r, r0 - r)) / wc)) needV = contentH > H;
                } else if (take((W - 2 * mx - 15) / tw)) {
                    // Replaces the width from update(), counting both halves as wide as the
                    // current page. The need for a horizontal bar and its range both come from
                    // this value.
                    contentW = ew + 2 * (static_cast<int>(wc * zoom) + mx);
                    needV = contentH > H;
                    needH = contentW > W;
                }
            }
        } else if (needH || needV) {
            // Only the direction that was not fitted is decided again. The other keeps its earlier
            // answer, but SetCentredBar still hides its bar if the content has become too small.
            if (height) {
                const float z = tf ? (H - 2 * my - bar(needH)) / th : (H - 2 * my - bar(needH) - eh) / static_cast<float>(hc);
                if (take(z)) needH = contentW > W;
            } else {
                const float z = tf ? (W - 2 * mx - 15) / tw : (W - 2 * mx - ew - 15) / static_cast<float>(wc);
                if (take(z)) needV = contentH > H;
            }
        }
    }

    if (!needH) m_nScrollX = 0;
    if (!needV) m_nScrollY = 0;
    if (tf) {
        if (spread) {
            // Offset 0 is the centred position, so the shift is half the overflow plus the margin,
            // less the scaled text left. With pages 1500, view 1000, mx 20 and a scaled text left
            // of 100, it is 250 + 20 - 100 = 170.
            if ((m_nZoomChoice == 0 || m_nZoomChoice == 2) && needH)
                m_nScrollX = static_cast<int>(((wp + wc) * zoom - (W - bar(needV))) / 2) + mx -
                             static_cast<int>(textLeft * zoom);
            if ((m_nZoomChoice == 0 || m_nZoomChoice == 1) && needV) {
                const int stack = std::max(read, unread);
                const int s = m_nFitPlacement == 0 ? stack : m_nFitPlacement == 2 ? -stack : 0;
                m_nScrollY = static_cast<int>((std::max(hp, hc) * zoom - H) / 2) + my -
                             static_cast<int>(textTop * zoom) - s / 2;
            }
        } else {
            if ((m_nZoomChoice == 0 && needV) || m_nZoomChoice == 1) {
                const int u = m_nAlignPlacement == 1 ? unread : 0;
                // Moves the middle of the text to the middle of the page. With hc 1000, th 600,
                // top 100 and zoom 1, the text's middle is at 400 and the page's at 500, so the
                // shift is 100, plus half the edge.
                m_nScrollY = u / 2 - static_cast<int>(cur.top * zoom - (hc - th) * zoom * 0.5f);
            }
            if ((m_nZoomChoice == 0 && needH) || m_nZoomChoice == 2) {
                const int v = m_nAlignPlacement == 0 ? -(unread + 1) : m_nAlignPlacement == 2 ? unread + 1 : 0;
                m_nScrollX = v / 2 - static_cast<int>(cur.left * zoom - (wc - tw) * zoom * 0.5f);
            }
        }
    }
    (void)ltr;

    // Cleared first because SetCentredBar runs only for a needed direction; otherwise a bar from
    // the previous layout would stay visible.
    m_wndHScrollBar.visible = m_wndVScrollBar.visible = false;
    if (needH) SetCentredBar(m_wndHScrollBar, contentW, W - bar(needV), m_nScrollX);
    if (needV) SetCentredBar(m_wndVScrollBar, contentH, H - bar(needH), m_nScrollY);
    // A direction without a bar must stay centred, so this also drops text shifts set above when
    // no bar was needed.
    if (!m_wndHScrollBar.visible) m_nScrollX = 0;
    if (!m_wndVScrollBar.visible) m_nScrollY = 0;
    m_fEdgeThickness = BookThickness(zoom);
    if (zoomChanged) {
        m_fZoom = zoom;
        m_rcPage = ViewBox{0, 0, static_cast<int>(wc * zoom), static_cast<int>(hc * zoom)};
    }
}

// Lays all pages along one strip, with every slot sized from page 0. The strip bar's position is
// the reading place itself, while the cross bar works through a centred offset.
void CPageViewCore::RecalcStripModes(const ViewRect& view) {
    const bool vertical = m_nViewMode == VIEWMODE_VSCROLL;
    ScrollBarModel& strip = vertical ? m_wndVScrollBar : m_wndHScrollBar;
    ScrollBarModel& cross = vertical ? m_wndHScrollBar : m_wndVScrollBar;
    int& crossOffset = vertical ? m_nScrollX : m_nScrollY;
    const int gap = vertical ? m_nGapV : m_nGapH;
    const int W = view.width - (vertical ? kBarThickness : 0);
    const int H = view.height - (vertical ? 0 : kBarThickness);
    const int mx = m_nMarginX, my = m_nMarginY;
    const int c = m_nCurPage;
    int w = 0, h = 0;
    if (!LayoutSize(0, w, h)) {
        strip.visible = cross.visible = false;
        return;
    }
    const bool tf = TextFitApplies();
    const ViewBox box = tf ? TextBox(c) : ViewBox{0, 0, w, h};
    float tw = static_cast<float>(box.Width()), th = static_cast<float>(box.Height());
    if (tw <= 0 || th <= 0) tw = static_cast<float>(w), th = static_cast<float>(h);

    // While pages pass at their thumbnail size the zoom stays as the page-scroll mode set it.
    if (!m_bPageScrollMode && m_nZoomChoice >= 0 && m_nZoomChoice <= 2) {
        // Zero is refused by UsableZoom below, so a case that assigns nothing keeps the present
        // zoom and page rectangle.
        float z = 0;
        const int choice = m_nZoomChoice;
        if (vertical) {
            if (choice == 0) z = tf ? std::min((W - 2 * mx - 15) / tw, (H - 2 * my - 15) / th)
                                    : std::min((W - 2 * mx - 15) / static_cast<float>(w), (H - 2 * my) / static_cast<float>(h));
            else if (choice == 1) z = (H - 2 * my - 15) / (tf ? th : static_cast<float>(h));
            else z = (W - 2 * mx - 15) / (tf ? tw : static_cast<float>(w));
        } else {
            if (choice == 0) z = tf ? std::min((W - 2 * mx - 15) / tw, (H - 15) / th)
                                    : std::min((W - 2 * mx) / static_cast<float>(w), (H - 2 * my - 15) / static_cast<float>(h));
            else if (choice == 1) z = tf ? (H - 15) / th : (H - 2 * my - 15) / static_cast<float>(h);
            else if (tf) z = (W - 2 * mx - 15) / tw;  // fit width without text fit keeps its zoom
        }
        if (UsableZoom(z)) {
            m_fZoom = Limit(z, w, h);
            m_rcPage = ViewBox{0, 0, static_cast<int>(w * m_fZoom), static_cast<int>(h * m_fZoom)};
        }
    }
    const float zoom = m_fZoom;
    int stripOffset = 0;
    // Distance from the page's start to the place where its text sits centred in the view. For a
    // vertical strip with top 100, zoom 1, H 1000, my 20 and th 800: 100 - (945 - 800) / 2 is 27
    // after truncation, plus 5 gives 32.
    if (tf) {
        if (vertical && (m_nZoomChoice == 0 || m_nZoomChoice == 1))
            stripOffset = static_cast<int>(box.top * zoom - ((H - 2 * my - 15) - th * zoom) * 0.5f) + 5;
        else if (!vertical && (m_nZoomChoice == 0 || m_nZoomChoice == 2))
            stripOffset = static_cast<int>(box.left * zoom - ((W - 2 * mx - 15) - tw * zoom) * 0.5f) + 5;
    }

    const int pageAlong = vertical ? m_rcPage.Height() : m_rcPage.Width();
    const int pageAcross = vertical ? m_rcPage.Width() : m_rcPage.Height();
    const int clientAlong = vertical ? H : W;
    const int clientAcross = vertical ? W : H;
    const bool crossNeeded = pageAcross > clientAcross;

    // The strip bar: one slot a page and one for each cover.
    const int slot = std::max(1, pageAlong + gap);
    // Computed in 64 bits and then capped, since many pages at a high zoom can exceed an int. A
    // page of 800 with gap 20 and 10 pages gives 820 * 12 = 9840.
    const long long range = static_cast<long long>(slot) * (m_nTotalPage + 2);
    const int max = static_cast<int>(std::min<long long>(range, INT32_MAX));
    const int page = clientAlong - (crossNeeded ? kBarThickness : 0);
    long long pos;
    // Page c starts at slot c + 1, after the front cover. With slot 820, c = 2 and a page of 800,
    // a client of 600 gives 2460 + 100 = 2560 and one of 1000 gives 2460 - 100 = 2360; both centre
    // the page. Text fit adjusts these positions.
    if (pageAlong > clientAlong) {
        if (tf) {
            // Uses the bar's position and range from the previous layout, so it must be computed
            // before strip.Set overwrites them.
            long long extra = 0;
            const bool fitAcross = vertical ? m_nZoomChoice == 2 : m_nZoomChoice == 1;
            if (fitAcross && strip.visible && max > 0)
                extra = static_cast<long long>(strip.nPos % slot) * strip.nMax / max;
            pos = static_cast<long long>(slot) * (c + 1) + stripOffset + extra;
        } else {
            pos = static_cast<long long>(slot) * (c + 1) + (pageAlong - clientAlong) / 2;
        }
    } else {
        pos = static_cast<long long>(slot) * (c + 1) - (clientAlong - pageAlong) / 2 + (tf ? gap : 0);
    }
    strip.Set(0, max, page, static_cast<int>(std::clamp<long long>(pos, INT32_MIN, INT32_MAX)));
    // The model is set even when the bar is hidden, so its position stays valid for code that
    // reads it.
    strip.visible = !m_bPageScrollMode && clientAlong < max;

    // The cross bar.
    if (tf && cross.visible) crossOffset = static_cast<int>((pageAcross - (vertical ? tw : th) * zoom) * 0.5f -
                                                            zoom * (vertical ? box.left : box.top));
    if (crossNeeded) {
        SetCentredBar(cross, pageAcross + 2 * (vertical ? mx : my), clientAcross, crossOffset);
    } else {
        crossOffset = 0;
        cross.visible = false;
    }
}

// Relies on the flags from RecalcScrollLayout. A hidden bar gets an empty rectangle, and when both
// show, each is shortened so that they do not overlap in the corner.
void CPageViewCore::PlaceScrollBars(const ViewRect& rc, ViewRect& vbar, ViewRect& hbar) const {
    const int r = rc.x + rc.width, b = rc.y + rc.height;
    vbar = hbar = ViewRect{};
    if (m_bVScrollVisible)
        vbar = ViewRect{r - kBarThickness, rc.y, kBarThickness, (m_bHScrollVisible ? b - kBarThickness : b) - rc.y};
    if (m_bHScrollVisible)
        hbar = ViewRect{rc.x, b - kBarThickness, (m_bVScrollVisible ? r - kBarThickness : r) - rc.x, kBarThickness};
}

// Turns a bar request into a target, lets the model limit it, and carries the accepted movement
// over to the page offsets.
void CPageViewCore::MoveByScroll(bool vertical, int code, int trackPos) {
    ScrollBarModel& bar = vertical ? m_wndVScrollBar : m_wndHScrollBar;
    const int old = bar.nPos;
    int target = old;
    // A tenth of the page, rounded down: 95 gives 9. Below 10 the step is 0, and the request ends
    // at the unchanged-position test.
    const int line = static_cast<int>(static_cast<unsigned>(bar.nPage) / 10u);
    bool stepRequest = false, back = false;
    switch (code) {
    case SB_LINEUP: target = old - line, stepRequest = back = true; break;
    case SB_LINEDOWN: target = old + line, stepRequest = true; break;
    case SB_PAGEUP: target = old - bar.nPage, stepRequest = back = true; break;
    case SB_PAGEDOWN: target = old + bar.nPage, stepRequest = true; break;
    case SB_THUMBTRACK:
        target = trackPos;
        m_bScrollDrag = true;
        if (m_bPageScrollMode) StopPageScrollMode(false);
        break;
    default: return;  // thumb position, top, bottom, end of scroll: nothing moves
    }
    // A step beyond either end moves nothing, but it does end the page-scroll mode, which then
    // does its own layout and redraw.
    if (stepRequest && (back ? bar.AtStart() : bar.AtEnd())) {
        if (m_bPageScrollMode) StopPageScrollMode(true);
        return;
    }
    const int before = bar.nPos;  // the page-scroll mode's end may have moved it
    const int accepted = bar.SetPos(target);
    if (accepted == before && code != SB_THUMBTRACK) return;
    // Offsets run against the bar: going from 70 to 90 lowers an offset of 30 to 10. Along a strip
    // no offset is needed, because the bar's position is the place.
    if (vertical && m_nViewMode != VIEWMODE_VSCROLL) m_nScrollY += before - accepted;
    if (!vertical && m_nViewMode != VIEWMODE_HSCROLL) m_nScrollX += before - accepted;
    LayoutPages(false);
    BarsChanged();
    Invalidate();
}

// The page request goes out even if the bar did not move.
void CPageViewCore::OnVScroll(int code, int trackPos) {
    MoveByScroll(true, code, trackPos);
    if (m_pDocument) m_pDocument->RequestSinglePage(-1, 0);
}

void CPageViewCore::OnHScroll(int code, int trackPos) {
    MoveByScroll(false, code, trackPos);
    if (m_docActions.rearmRequestTimer) m_docActions.rearmRequestTimer(1000);
}

// Restores the saved zoom, page rectangle and offsets, then lays out again. The mode flag has to
// be cleared before RecalcScrollLayout, which otherwise would skip the strip's fit and keep its
// bar hidden.
void CPageViewCore::StopPageScrollMode(bool moveBarToEnd) {
    LogPrintf("Stop PageScrollMode");
    m_fZoom = m_savedScroll.zoom > 0 ? m_savedScroll.zoom : m_fZoom;
    m_rcPage = m_savedScroll.page;
    m_nScrollX = m_savedScroll.scrollX;
    m_nScrollY = m_savedScroll.scrollY;
    m_bPageScrollMode = false;
    RecalcScrollLayout();
    // Must follow the recalculation, which puts the strip back at the current page. The scroll
    // direction then selects the last position or 0.
    if (moveBarToEnd && IsScrollMode()) {
        ScrollBarModel& strip = m_nViewMode == VIEWMODE_VSCROLL ? m_wndVScrollBar : m_wndHScrollBar;
        strip.SetPos(m_bScrollForward ? strip.MaxPos() : 0);
    }
    LayoutPages(false);
    BarsChanged();
    Invalidate();
}
