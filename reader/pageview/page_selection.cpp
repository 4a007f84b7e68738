// Text and figure selection on the pages, copying it or a captured area to the clipboard,
// and showing a search hit. The selection is the view's own (page -> indexes into the text
// layer's object list); the text records are only read.
#include <algorithm>
#include <cmath>
#include <utility>

#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/document/view_rules.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

constexpr uint32_t kSelectionColour = 0x800000FF;
constexpr int kStringAreaCopied = 61569;
constexpr int kKindText = 1;
constexpr int kKindFigure = 2;

int KindOf(const tagTEXT_OBJDATA& o) { return o.flags & 0x07; }

// Line breaks and empty records have no box of their own.
bool HasBox(const tagTEXT_OBJDATA& o) {
    const int kind = KindOf(o);
    return kind != 4 && kind != 5 && o.code != 10 && o.scaledWidth > 0 && o.scaledHeight > 0;
}

// Index of each page's first object in the layer's object list (one past the end for the
// last), found by walking the pages as the list was built; -1 where the list disagrees.
std::vector<long> PageStarts(const DocTextLayer& layer) {
    std::vector<long> starts(layer.pages.size() + 1, -1);
    size_t at = 0;
    for (size_t p = 0; p < layer.pages.size(); ++p) {
        starts[p] = static_cast<long>(at);
        for (const tagTEXT_BLOCK& b : layer.pages[p].blocks) {
            if (!b.objects.empty() && (at >= layer.objects.size() || layer.objects[at] != &b.objects[0])) {
                starts[p] = -1;
            }
            at += b.objects.size();
        }
    }
    starts[layer.pages.size()] = static_cast<long>(at);
    return starts;
}

// The object's index in the list: from the page's start when the list agrees, else searched.
long IndexOf(const DocTextLayer& layer, const std::vector<long>& starts, size_t page, size_t block, size_t i) {
    const tagTEXT_OBJDATA* wanted = &layer.pages[page].blocks[block].objects[i];
    if (starts[page] >= 0) {
        long index = starts[page];
        for (size_t b = 0; b < block; ++b) index += static_cast<long>(layer.pages[page].blocks[b].objects.size());
        index += static_cast<long>(i);
        if (index >= 0 && static_cast<size_t>(index) < layer.objects.size() && layer.objects[index] == wanted)
            return index;
    }
    auto it = std::find(layer.objects.begin(), layer.objects.end(), wanted);
    return it == layer.objects.end() ? -1 : static_cast<long>(it - layer.objects.begin());
}

// Two characters on one line: their heights overlap.
bool SameLine(const tagTEXT_OBJDATA& a, const tagTEXT_OBJDATA& b) {
    return a.pageIndex == b.pageIndex && a.scaledY < b.scaledY + b.scaledHeight && b.scaledY < a.scaledY + a.scaledHeight;
}

// The part of a character's box that is its own, left and right in the layer's units. A box
// reaching under its neighbours on the line (a space spread under the next word, two words in
// one box) ends where the next character begins and starts where the one before ends, so what
// a point picks, what is highlighted and what is copied are the same characters. `at(k)` gives
// the k-th object of the list the character is in, null outside it.
template <class At>
std::pair<int, int> OwnSpan(At at, long i) {
    const tagTEXT_OBJDATA& o = *at(i);
    int left = o.scaledX, right = o.scaledX + o.scaledWidth;
    for (long k = i - 1;; --k) {
        const tagTEXT_OBJDATA* p = at(k);
        if (!p || p->code == 10 || (HasBox(*p) && !SameLine(*p, o))) break;
        if (!HasBox(*p)) continue;
        const int end = p->scaledX + p->scaledWidth;
        if (end > left && end < right) left = end;
        break;
    }
    for (long k = i + 1;; ++k) {
        const tagTEXT_OBJDATA* n = at(k);
        if (!n || n->code == 10 || (HasBox(*n) && !SameLine(*n, o))) break;
        if (!HasBox(*n)) continue;
        if (n->scaledX > left && n->scaledX < right) right = n->scaledX;
        break;
    }
    return {left, right};
}

bool Meets(const tagTEXT_OBJDATA& o, double l, double t, double r, double b) {
    return o.scaledX < r && o.scaledX + o.scaledWidth > l && o.scaledY < b && o.scaledY + o.scaledHeight > t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Finding and selecting

bool CPageViewCore::CharAtPoint(int page, int x, int y, CharHit& hit) const {
    hit = CharHit{};
    if (!m_pDocument) return false;
    const int record = RecordPage(page);
    bool found = false;
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        if (record < 0 || record >= static_cast<int>(layer.pages.size())) return;
        const tagTEXT_PAGEOBJECT& p = layer.pages[record];
        const POINT pt{x, y};
        // The nearest line, then its nearest character. Boxes of real text layers overlap (a
        // space reaching under the next word, lines of one paragraph): of the boxes the point
        // is in, the one whose centre is nearest wins, not merely the first.
        auto nearer = [&pt](const RECT& box, float& best, float& bestCentre) {
            const float d = DistanceToRect(pt, box, false);
            if (d > best) return false;
            const float centre =
                d == 0 ? std::hypot((box.left + box.right) / 2.0f - pt.x, (box.top + box.bottom) / 2.0f - pt.y) : 0;
            if (d == best && centre >= bestCentre) return false;
            best = d, bestCentre = centre;
            return true;
        };
        float best = 99999, bestCentre = 0;
        int line = -1;
        for (size_t b = 0; b < p.blocks.size(); ++b) {
            const tagTEXT_BLOCK& block = p.blocks[b];
            const RECT box{block.scaledLeft, block.scaledTop, block.scaledRight, block.scaledBottom};
            if (box.right <= box.left || box.bottom <= box.top) continue;
            if (nearer(box, best, bestCentre)) line = static_cast<int>(b);
        }
        if (line < 0) return;
        const tagTEXT_BLOCK& block = p.blocks[line];
        best = 99999, bestCentre = 0;
        int index = -1;
        for (size_t i = 0; i < block.objects.size(); ++i) {
            const tagTEXT_OBJDATA& o = block.objects[i];
            if (!HasBox(o)) continue;
            const auto [left, right] = OwnSpan(
                [&block](long k) {
                    return k >= 0 && static_cast<size_t>(k) < block.objects.size() ? &block.objects[k] : nullptr;
                },
                static_cast<long>(i));
            const RECT box{left, o.scaledY, right, o.scaledY + o.scaledHeight};
            if (nearer(box, best, bestCentre)) index = static_cast<int>(i);
        }
        if (index < 0) return;
        const std::vector<long> starts = PageStarts(layer);
        const long object = IndexOf(layer, starts, record, line, index);
        if (object < 0) return;
        hit = CharHit{line, index, static_cast<int>(object)};
        found = true;
    });
    return found;
}

void CPageViewCore::SelectTextRange(int startPage, int endPage, int x1, int y1, int x2, int y2, int kind) {
    const int total = m_nTotalPage;
    if (!m_pDocument || startPage < 0 || startPage >= total || endPage < 0 || endPage >= total) return;
    if ((x1 == x2 && y1 == y2) || m_mapPageRect.empty()) return;
    // A page's origin on the screen; strips place pages off the map from the first one.
    auto origin = [this](int page, ViewRect& r) {
        auto it = m_mapPageRect.find(page);
        if (it != m_mapPageRect.end()) return r = it->second, true;
        if (!IsScrollMode()) return false;
        const auto& [first, rc] = *m_mapPageRect.begin();
        r = rc;
        if (m_nViewMode == VIEWMODE_VSCROLL) r.y += (page - first) * (rc.height + m_nGapV);
        else r.x += (page - first) * (rc.width + m_nGapH);
        return true;
    };
    ViewRect r1, r2;
    if (!origin(startPage, r1) || !origin(endPage, r2) || m_fZoom <= 0) return;
    auto unzoom = [this](int v, int o) { return static_cast<int>(std::floor((v - o) / m_fZoom)); };
    // The points as they fall on each page's own shape, back into the slot's units.
    const PageFit f1 = FitOf(startPage, r1), f2 = FitOf(endPage, r2);
    CharHit a, b;
    if (!CharAtPoint(startPage, unzoom(f1.SlotX(x1), r1.x), unzoom(f1.SlotY(y1), r1.y), a)) return;
    if (!CharAtPoint(endPage, unzoom(f2.SlotX(x2), r2.x), unzoom(f2.SlotY(y2), r2.y), b)) return;
    const int lo = std::min(a.object, b.object), hi = std::max(a.object, b.object);
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        for (int i = lo; i <= hi && i < static_cast<int>(layer.objects.size()); ++i) {
            const tagTEXT_OBJDATA* o = layer.objects[i];
            if (!o || (KindOf(*o) != kind && o->code != 10)) continue;
            m_mapSelection[ViewPageOfRecord(o->pageIndex)].push_back(i);
        }
    });
}

namespace {

struct RecordBox {
    double l, t, r, b;
};

}  // namespace

void CPageViewCore::SelectTextInRect(int page, int x1, int y1, int x2, int y2, int kind, bool all) {
    const int l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (r == l || b == t || !m_pDocument || m_fZoom <= 0) return;
    auto it = m_mapPageRect.find(page);
    if (it == m_mapPageRect.end()) return;
    const ViewRect& rc = it->second;
    const PageFit fit = FitOf(page, rc);
    const RecordBox box{(fit.SlotX(l) - rc.x) / m_fZoom, (fit.SlotY(t) - rc.y) / m_fZoom, (fit.SlotX(r) - rc.x) / m_fZoom,
                        (fit.SlotY(b) - rc.y) / m_fZoom};
    const int record = RecordPage(page);
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        if (record < 0 || record >= static_cast<int>(layer.pages.size())) return;
        const std::vector<long> starts = PageStarts(layer);
        const tagTEXT_PAGEOBJECT& p = layer.pages[record];
        std::vector<int>& list = m_mapSelection[page];
        for (size_t bl = 0; bl < p.blocks.size(); ++bl) {
            const tagTEXT_BLOCK& block = p.blocks[bl];
            const bool lineMeets = block.scaledLeft < box.r && block.scaledRight > box.l && block.scaledTop < box.b &&
                                   block.scaledBottom > box.t;
            if (!all && !lineMeets) continue;
            for (size_t i = 0; i < block.objects.size(); ++i) {
                const tagTEXT_OBJDATA& o = block.objects[i];
                const bool lineBreak = o.code == 10 && kind == kKindText;
                const bool wanted = KindOf(o) == kind && HasBox(o) && (all || Meets(o, box.l, box.t, box.r, box.b));
                if (!lineBreak && !wanted) continue;
                const long index = IndexOf(layer, starts, record, bl, i);
                if (index < 0) continue;
                list.push_back(static_cast<int>(index));
                if (wanted && !all) return;
            }
        }
    });
    if (m_mapSelection[page].empty()) m_mapSelection.erase(page);
}

void CPageViewCore::SelectAllText() {
    if (m_inputActions.restorePointerMode) m_inputActions.restorePointerMode(1);
    m_nPointerMode = 1;
    m_mapSelection.clear();
    m_nSelectKind = kKindText;
    if (m_pDocument) {
        m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
            for (size_t i = 0; i < layer.objects.size(); ++i) {
                const tagTEXT_OBJDATA* o = layer.objects[i];
                if (!o || (KindOf(*o) != kKindText && o->code != 10)) continue;
                if (o->code != 10 && !HasBox(*o)) continue;
                m_mapSelection[ViewPageOfRecord(o->pageIndex)].push_back(static_cast<int>(i));
            }
        });
    }
    if (m_inputActions.setCopyEnabled) m_inputActions.setCopyEnabled(true);
    Invalidate();
}

void CPageViewCore::ClearSelection() {
    m_mapSelection.clear();
    Invalidate();
    if (m_inputActions.setCopyEnabled) m_inputActions.setCopyEnabled(false);
}

void CPageViewCore::DrawSelection(gfx::Surface& g, int page) {
    auto list = m_mapSelection.find(page);
    auto rect = m_mapPageRect.find(page);
    if (list == m_mapSelection.end() || rect == m_mapPageRect.end() || !m_pDocument) return;
    const ViewRect& origin = rect->second;
    const PageFit fit = FitOf(page, origin);
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        ViewRect run;
        bool have = false;
        for (int index : list->second) {
            if (index < 0 || static_cast<size_t>(index) >= layer.objects.size() || !layer.objects[index]) continue;
            const tagTEXT_OBJDATA& o = *layer.objects[index];
            if (!HasBox(o)) continue;
            const auto [left, right] = OwnSpan(
                [&layer](long k) {
                    return k >= 0 && static_cast<size_t>(k) < layer.objects.size() ? layer.objects[k] : nullptr;
                },
                index);
            const int x = origin.x + static_cast<int>(left * m_fZoom);
            const ViewRect c = fit.ShownRect(ViewRect{x, origin.y + static_cast<int>(o.scaledY * m_fZoom),
                                                      origin.x + static_cast<int>(right * m_fZoom) - x,
                                                      static_cast<int>(o.scaledHeight * m_fZoom)});
            // One band per line: a character on the run's line, right of it, extends it.
            if (have && c.y >= run.y && c.y <= run.y + run.height && run.height >= c.height &&
                c.x >= run.x + run.width - 1) {
                run.width = c.x + c.width - run.x;
                continue;
            }
            if (have) g.fill_rect(run.x, run.y, run.width, run.height, kSelectionColour);
            run = c;
            have = true;
        }
        if (have) g.fill_rect(run.x, run.y, run.width, run.height, kSelectionColour);
    });
}

// ---------------------------------------------------------------------------------------------
// Copy

std::u16string CPageViewCore::SelectedText() const {
    std::u16string text;
    if (!m_pDocument || m_nSelectKind != kKindText) return text;
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        for (const auto& [page, list] : m_mapSelection) {
            // A page's text starts on a line of its own, whether or not the page before ended
            // its last line.
            if (!text.empty() && text.back() != u'\n') text.push_back(u'\n');
            for (int index : list)
                if (index >= 0 && static_cast<size_t>(index) < layer.objects.size() && layer.objects[index] &&
                    layer.objects[index]->code != 0)
                    text.push_back(static_cast<char16_t>(layer.objects[index]->code));
        }
    });
    return text;
}

namespace {

// A block of a surface (logical pixels) as an image of the device pixels it covers: the
// picture as the screen shows it. Clipped to the surface.
gfx::Image CopyOut(gfx::Surface& s, const ViewRect& r) {
    const double scale = s.scale();
    const int left = std::clamp(static_cast<int>(std::floor(r.x * scale)), 0, s.pixel_width());
    const int top = std::clamp(static_cast<int>(std::floor(r.y * scale)), 0, s.pixel_height());
    const int right = std::clamp(static_cast<int>(std::ceil((r.x + r.width) * scale)), left, s.pixel_width());
    const int bottom = std::clamp(static_cast<int>(std::ceil((r.y + r.height) * scale)), top, s.pixel_height());
    if (right <= left || bottom <= top) return {};
    auto made = gfx::Image::create_unfilled(right - left, bottom - top, gfx::PixelFormat::Rgb24);
    if (!made) return {};
    gfx::Image image = std::move(made.value());
    s.flush();
    for (int y = top; y < bottom; ++y) {
        const uint32_t* src = s.row(y) + left;
        uint32_t* dst = image.row(y - top);
        for (int x = 0; x < right - left; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return image;
}

}  // namespace

bool CPageViewCore::CopySelection() {
    bool any = false;
    for (const auto& [page, list] : m_mapSelection) any = any || !list.empty();
    if (!any || !m_pDocument) {
        m_nSelectKind = 0;
        return false;
    }
    if (m_nSelectKind == kKindText) {
        const std::u16string text = SelectedText();
        return !text.empty() && m_inputActions.putText && m_inputActions.putText(text);
    }
    if (m_nSelectKind != kKindFigure) return false;
    // The figure: the first page entry that holds records.
    int page = -999;
    tagTEXT_OBJDATA figure;
    bool have = false;
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        for (const auto& [p, list] : m_mapSelection)
            for (int index : list)
                if (index >= 0 && static_cast<size_t>(index) < layer.objects.size() && layer.objects[index] &&
                    KindOf(*layer.objects[index]) == kKindFigure) {
                    figure = *layer.objects[index];
                    page = p;
                    have = true;
                    return;
                }
    });
    if (!have) return false;
    int refW = 0, refH = 0;
    if (!LayoutSize(page, refW, refH)) return false;
    DocFigure asked;
    asked.page = page;  // the document finds the book page
    asked.x = figure.scaledX, asked.y = figure.scaledY, asked.width = figure.scaledWidth, asked.height = figure.scaledHeight;
    asked.refWidth = refW, asked.refHeight = refH;
    // At the size it is shown (on a page of another shape, its share of the page as it shows),
    // in the screen's pixels like a captured area.
    auto slot = m_mapPageRect.find(page);
    const PageFit fit = FitOf(page, slot != m_mapPageRect.end() ? slot->second : ViewRect{});
    const ViewRect shown =
        fit.ShownRect(ViewRect{fit.Slot().x + static_cast<int>(figure.scaledX * m_fZoom),
                               fit.Slot().y + static_cast<int>(figure.scaledY * m_fZoom),
                               static_cast<int>(figure.scaledWidth * m_fZoom), static_cast<int>(figure.scaledHeight * m_fZoom)});
    const int w = std::max(1, shown.width), h = std::max(1, shown.height);
    // Made at the copy's own pixels by the render threads: the copy here only takes them.
    asked.outWidth = static_cast<int>(std::ceil(w * m_fContentScale));
    asked.outHeight = static_cast<int>(std::ceil(h * m_fContentScale));
    m_pendingFigure = PendingFigure{asked, w, h};
    if (TryFigureCopy()) return true;
    // The picture may still be decoding: asked again at the page notices, for a bounded time.
    if (m_pendingFigure && m_pTimers) m_pTimers->Start(kTimerFigureCopy, m_nFigureWaitMs);
    return false;
}

bool CPageViewCore::TryFigureCopy() {
    if (!m_pendingFigure || !m_pDocument) return false;
    if (m_pDocument->IsClosing()) {
        m_pendingFigure.reset();
        return false;
    }
    bool fromThumbnail = false;
    const gfx::Image picture = m_pDocument->GetFigureImage(m_pendingFigure->figure, false, &fromThumbnail);
    if (picture.empty()) return false;
    const int w = m_pendingFigure->width, h = m_pendingFigure->height;
    m_pendingFigure.reset();
    if (m_pTimers) m_pTimers->Kill(kTimerFigureCopy);
    std::unique_ptr<gfx::Surface> s = gfx::Surface::create(w, h, m_fContentScale);
    if (!s) return false;
    s->clear(0xFFFFFFFF);
    s->draw_pixels(reinterpret_cast<const uint32_t*>(picture.data()), picture.width(), picture.height(),
                   static_cast<int>(picture.stride()), 0, 0, w, h, true);
    const gfx::Image shown = CopyOut(*s, ViewRect{0, 0, w, h});
    return !shown.empty() && m_inputActions.putImage && m_inputActions.putImage(shown);
}

void CPageViewCore::CopyViewArea(const ViewRect& area) {
    if (!m_pBackBuffer) return;
    const int l = std::max(0, std::min(area.x, area.x + area.width));
    const int t = std::max(0, std::min(area.y, area.y + area.height));
    const int r = std::min({m_pBackBuffer->width(), m_nClientW > 0 ? m_nClientW : m_pBackBuffer->width(),
                            std::max(area.x, area.x + area.width)});
    const int b = std::min({m_pBackBuffer->height(), m_nClientH > 0 ? m_nClientH : m_pBackBuffer->height(),
                            std::max(area.y, area.y + area.height)});
    if (r <= l || b <= t) return;
    const gfx::Image picture = CopyOut(*m_pBackBuffer, ViewRect{l, t, r - l, b - t});
    if (picture.empty() || !m_inputActions.putImage || !m_inputActions.putImage(picture)) return;
    if (m_pFrame) m_pFrame->ShowMessage(kStringAreaCopied, 0, kMsgInformation);
}

// ---------------------------------------------------------------------------------------------
// Search hits

void CPageViewCore::ShowSearchHits(int first, int count) {
    const bool wasShown = !m_vecHighlight.empty();
    m_vecHighlight.clear();
    if (!m_pDocument || first < 0 || count <= 0) {
        // Cleared results take their marks off the page at once.
        if (wasShown) Invalidate();
        return;
    }
    int lastRecordPage = -999;
    const tagTEXT_OBJDATA* last = nullptr;
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        int taken = 0;
        for (size_t i = static_cast<size_t>(first); i < layer.objects.size() && taken < count; ++i) {
            const tagTEXT_OBJDATA* o = layer.objects[i];
            if (!o || KindOf(*o) == kKindFigure || o->code == 0) continue;
            m_vecHighlight.push_back(o);
            ++taken;
            last = o;
            lastRecordPage = o->pageIndex;
        }
    });
    if (!last) {
        Invalidate();
        return;
    }
    // The page of the last hit taken.
    int page = ViewPageOfRecord(lastRecordPage);
    page = std::min(page, m_nTotalPage - (m_nViewMode == VIEWMODE_SPREAD ? 0 : 1));
    auto rc = m_mapPageRect.find(page);
    if (rc != m_mapPageRect.end()) {
        const ViewRect view = GetViewRect(true);
        const ViewRect hit = FitOf(page, rc->second).ShownRect(
            ViewRect{rc->second.x + static_cast<int>(last->scaledX * m_fZoom), rc->second.y + static_cast<int>(last->scaledY * m_fZoom),
                     static_cast<int>(last->scaledWidth * m_fZoom), static_cast<int>(last->scaledHeight * m_fZoom)});
        const int hx = hit.x, hy = hit.y, hw = hit.width, hh = hit.height;
        const bool visible = hx >= view.x && hy >= view.y && hx + hw <= view.x + view.width &&
                             hy + hh <= view.y + view.height && hx >= rc->second.x && hy >= rc->second.y;
        if (!visible) {
            if (m_bVScrollVisible) {
                const int old = m_wndVScrollBar.nPos;
                const int now = m_wndVScrollBar.SetPos(old + hy - view.height / 2);
                if (m_nViewMode != VIEWMODE_VSCROLL) m_nScrollY += old - now;
            }
            if (m_bHScrollVisible) {
                const int old = m_wndHScrollBar.nPos;
                const int now = m_wndHScrollBar.SetPos(old + hx - view.width / 2);
                if (m_nViewMode != VIEWMODE_HSCROLL) m_nScrollX += old - now;
            }
            BarsChanged();
        }
    }
    LayoutPages(false);
    Invalidate();
}
