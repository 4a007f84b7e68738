/*
 * Shows the published column layout through one clamped scroll position. Scroll bar, wheel and key
 * input all go through OnVScroll, which sets the position and then derives the current page from
 * it; GoToPage works the other way, from page to position. Each move also tells the ahead helper
 * what is shown. Paint copies or composes fixed-height bands into the back buffer, asks the
 * document for the pages of visible figures, and lays highlights, selection and panels on top, so
 * the kept bands stay free of them.
 */
#include "reader/reflow/column_view_core.h"

#include <algorithm>
#include <cstdlib>
#include <list>

#include <cairo.h>

#include "platform/encoding.h"
#include "reader/common/anti_alias_draw.h"
#include "reader/reflow/palette.h"
#include "reader/reflow/reading_panel.h"

namespace reflow {

namespace {

// The low three bits tell the kind: 1 is a character, 2 a picture, 5 a line break.
int ViewKind(const tagTEXT_OBJDATA& o) { return o.flags & 0x07; }
// An object holds one UTF-16 unit, so a character beyond U+FFFF takes two objects: U+1F600 is D83D
// followed by DE00. The drawing code uses these tests to keep the halves together.
bool ViewHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool ViewLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void DrawColumnImage(gfx::Surface& s, const gfx::Image& image, double x, double y, double w, double h) {
    // An empty image has no first row to point at, so it must not reach the draw call.
    if (image.empty() || w <= 0 || h <= 0) return;
    const bool opaque = image.format() != gfx::PixelFormat::Argb32;
    s.draw_pixels(image.row(0), image.width(), image.height(), static_cast<int>(image.stride()), x, y, w, h, opaque);
}

}  // namespace

CReflowColumnCore::CReflowColumnCore(IViewerDocument* doc, IViewFrame* frame, gfx::TextMeasurer& measurer,
                                     CReflowColumnLayout::LogFn log)
    : m_pDocument(doc), m_pFrame(frame),
      m_layout(std::make_unique<CReflowColumnLayout>(doc, this, measurer, std::move(log))) {}

CReflowColumnCore::~CReflowColumnCore() = default;

bool CReflowColumnCore::RightToLeft() const { return m_pDocument && !m_pDocument->IsLeftToRight(1); }

// The action wins over the frame when both are there; with neither, a value-initialised setting is
// returned.
tagViewModeSetting CReflowColumnCore::ViewSetting() const {
    if (m_actions.viewSetting) return m_actions.viewSetting();
    return m_pFrame ? m_pFrame->GetViewModeSetting() : tagViewModeSetting{};
}

// Mirrors the page number for books read right to left: of 10 pages, book page 2 is view page 7.
// The mapping is its own inverse.
int CReflowColumnCore::ViewPageOf(int bookPage) const {
    if (!m_pDocument) return bookPage;
    const int n = m_pDocument->GetTotalPage();
    return m_pDocument->IsLeftToRight(kColumnViewMode) ? bookPage : n - 1 - bookPage;
}

void CReflowColumnCore::OnInitialUpdate(const std::string& defaultFace, const std::string& panelFace) {
    // Runs once; later calls change nothing, not even the faces.
    if (m_bInitialised) return;
    m_bInitialised = true;
    if (!panelFace.empty()) m_panelFace = panelFace;
    if (m_pDocument) {
        m_nCurPage = std::max(0, m_pDocument->GetCurrentPage());
        m_nPageCount = m_pDocument->GetTotalPage();
    }
    m_layout->InitialUpdate(defaultFace.empty() ? "Sans" : defaultFace);
    // The version is part of the key of the kept bands and of the ahead request, so raising it
    // makes both out of date.
    ++m_settingsVersion;
    m_scroll.shown = true;
    if (m_actions.applyScrollBar) m_actions.applyScrollBar(m_scroll);
    GoToPage(m_nCurPage);
}

void CReflowColumnCore::OnSize(int width, int height) {
    // An empty size is recorded but not laid out. When the window returns from 0 x 0 to its
    // earlier size, the comparison below sees a difference and the layout gets its size again.
    if (!m_pDocument || width <= 0 || height <= 0) {
        m_nClientW = width;
        m_nClientH = height;
        return;
    }
    m_nPageCount = m_pDocument->GetTotalPage();
    m_nCurPage = std::max(0, m_pDocument->GetCurrentPage());
    if (width != m_nClientW || height != m_nClientH) {
        m_nClientW = width;
        m_nClientH = height;
        m_layout->SetClientSize(width, height);
    }
    GoToPage(m_nCurPage);
}

int CReflowColumnCore::ApplyTextSetting() {
    // The layout answers with the page to return to. The version must be raised before GoToPage,
    // whose ShowAhead passes it on to the helper.
    const int page = m_layout->ApplyTextSetting();
    ++m_settingsVersion;
    GoToPage(page);
    return page;
}

void CReflowColumnCore::OnLayoutPublished(int maxPos, int pageSize) {
    // The new range has to be in place before GoToPage below, since SetScrollPos clamps the page's
    // target to it.
    m_scroll.max = std::max(0, maxPos);
    m_scroll.page = std::max(0, pageSize);
    m_scroll.pos = m_scroll.Clamp(m_scroll.pos);
    m_scroll.shown = true;
    if (m_actions.applyScrollBar) m_actions.applyScrollBar(m_scroll);
    // Back to the current page in the new layout, then repaint.
    GoToPage(m_nCurPage);
    OnPageDecoded();
}

void CReflowColumnCore::OnPageDecoded() {
    if (m_actions.invalidate) m_actions.invalidate();
}

void CReflowColumnCore::SetScrollPos(int pos) {
    const int before = m_scroll.pos;
    // The direction is taken from the clamped position. Pressing on at the end of the column
    // therefore changes nothing and leaves the last direction in force.
    m_scroll.pos = m_scroll.Clamp(pos);
    if (m_actions.applyScrollBar) m_actions.applyScrollBar(m_scroll);
    ShowAhead(m_scroll.pos > before ? 1 : m_scroll.pos < before ? -1 : m_aheadDirection);
}

void CReflowColumnCore::ShowAhead(int direction) {
    ColumnLayoutPtr set = m_layout->Published();
    // Nothing is prepared ahead of an unfinished layout or for a window without height.
    if (!set || !m_layout->IsLayoutDone() || m_nClientH <= 0) return;
    const AheadShown shown{set->pass, DrawingOffset(), m_nClientH, m_settingsVersion};
    // The same view in the same direction is asked for once only; the members are updated just
    // when a request really goes out.
    if (shown == m_aheadShown && direction == m_aheadDirection) return;
    m_aheadShown = shown;
    m_aheadDirection = direction;
    m_ahead->ShowAt({std::move(set), m_layout->Settings(), m_settingsVersion, shown.top, shown.height, direction});
}

// Pages count from 0 here, while the slider counts from 1.
void CReflowColumnCore::ShowPageControls(int page) {
    if (m_pFrame) m_pFrame->ShowPage(page, m_nPageCount, kColumnViewMode, RightToLeft());
    if (m_actions.sliderSetCurrentPage) m_actions.sliderSetCurrentPage(page + 1);
}

void CReflowColumnCore::GoToPage(int page) {
    if (m_pDocument) m_nPageCount = m_pDocument->GetTotalPage();
    // The inner max keeps the bounds in order for a document of no pages, which gives page 0.
    page = std::clamp(page, 0, std::max(0, m_nPageCount - 1));
    m_nCurPage = page;
    if (m_pDocument && m_pDocument->GetViewMode() >= 6 && m_pDocument->GetCurrentPage() != page)
        m_pDocument->SetCurrentPage(page);
    ColumnLayoutPtr set = m_layout->Published();
    // Until a layout is done only the page number is kept. OnLayoutPublished calls GoToPage again
    // with it, and the scroll happens then.
    if (m_layout->IsLayoutDone() && set && set->ItemCount() > 0) SetScrollPos(PageScrollTarget(*set, page));
    if (m_actions.invalidate) m_actions.invalidate();
    if (m_actions.focusOnReflowPanes && m_actions.focusOnReflowPanes()) ShowPageControls(page);
}

// Finds the page of the first visible item by walking from the current page, which is short for
// small scrolls. If page 3 holds items 40 to 59, page 4 items 60 to 79 and item 75 is first, the
// walk moves to 4 and stops, as 79 is not below 75. The controls are told only when the page
// changes, but the repaint and the info texts follow every call.
void CReflowColumnCore::TrackPage() {
    ColumnLayoutPtr set = m_layout->Published();
    if (set && set->ItemCount() > 0 && !set->pageStarts.empty()) {
        const int first = FirstVisibleIndex(*set, m_scroll.pos);
        const int pages = static_cast<int>(set->pageStarts.size());
        int page = std::clamp(m_nCurPage, 0, pages - 1);
        if (first < set->PageFirst(page)) {
            while (page > 0 && set->PageFirst(page) > first) --page;
        } else if (first > set->PageLast(page)) {
            while (page + 1 < pages && set->PageLast(page) < first) ++page;
        }
        if (page != m_nCurPage) {
            m_nCurPage = page;
            if (m_actions.stripSetCurrentPage) m_actions.stripSetCurrentPage(page);
            ShowPageControls(page);
        }
    }
    if (m_actions.invalidate) m_actions.invalidate();
    RefreshInfoTexts();
}

void CReflowColumnCore::OnVScroll(ColumnScroll code, int trackPos) {
    int pos = m_scroll.pos;
    // A line step is an eighth of the page: 100 for a page of 800. The sums below may leave the
    // range, as SetScrollPos clamps them.
    const int line = m_scroll.page / 8;
    switch (code) {
    case ColumnScroll::LineUp: pos -= line; break;
    case ColumnScroll::LineDown: pos += line; break;
    case ColumnScroll::PageUp: pos -= m_scroll.page; break;
    case ColumnScroll::PageDown: pos += m_scroll.page; break;
    case ColumnScroll::Track: pos = trackPos; break;
    case ColumnScroll::Top: pos = 0; break;
    case ColumnScroll::Bottom: pos = m_scroll.max; break;
    default: return;
    }
    // The position must be set first, because TrackPage reads it.
    SetScrollPos(pos);
    TrackPage();
}

void CReflowColumnCore::OnMouseWheel(int delta) {
    // Whole notches only; the rest waits for the next message of the same direction.
    if ((delta > 0) != (m_wheelRest > 0)) m_wheelRest = 0;
    // Three messages of 50 add up to 150, which makes one line up and leaves 30. A following -60
    // drops that 30 and waits at -60.
    m_wheelRest += delta;
    while (m_wheelRest >= 120) {
        m_wheelRest -= 120;
        OnVScroll(ColumnScroll::LineUp);
    }
    while (m_wheelRest <= -120) {
        m_wheelRest += 120;
        OnVScroll(ColumnScroll::LineDown);
    }
}

void CReflowColumnCore::OnKeyDown(ColumnKey key) {
    switch (key) {
    case ColumnKey::Enter:
    case ColumnKey::Space:
    case ColumnKey::PageDown: OnVScroll(ColumnScroll::PageDown); break;
    case ColumnKey::PageUp: OnVScroll(ColumnScroll::PageUp); break;
    case ColumnKey::End: OnVScroll(ColumnScroll::Bottom); break;
    case ColumnKey::Home: OnVScroll(ColumnScroll::Top); break;
    case ColumnKey::Up: OnVScroll(ColumnScroll::LineUp); break;
    case ColumnKey::Down: OnVScroll(ColumnScroll::LineDown); break;
    default: break;
    }
}

// Only brings the frame's and slider's page display up to date; the scroll position and the layout
// stay as they are.
void CReflowColumnCore::OnActivateView() {
    if (!m_pDocument) return;
    m_nPageCount = m_pDocument->GetTotalPage();
    if (m_pFrame) {
        m_pFrame->ShowPage(m_nCurPage, m_nPageCount, kColumnViewMode, RightToLeft());
        m_pFrame->UpdateNavigationTexts(kColumnViewMode);
    }
    if (m_actions.sliderSetCurrentPage) m_actions.sliderSetCurrentPage(m_nCurPage + 1);
}

void CReflowColumnCore::OnSetFocus() { RefreshInfoTexts(); }

void CReflowColumnCore::RefreshInfoTexts() {
    if (!m_pDocument) return;
    const int n = m_pDocument->GetTotalPage();
    // The estimate counts in the book's order.
    const int bookPage = RightToLeft() ? n - 1 - m_nCurPage : m_nCurPage;
    m_infoTexts = m_pDocument->FormatReadingEstimate(std::max(0, bookPage));
}

// Looks an object up by its address in the published set and hands out a copy of its item. The
// index is built again when the layout's pass changes, since positions from an older pass would
// point at the wrong items. Paint relies on m_itemIndex holding the object after this returns
// true.
bool CReflowColumnCore::ItemOf(const tagTEXT_OBJDATA* object, ColumnItem& out) {
    ColumnLayoutPtr set = m_layout->Published();
    if (!set || !object) return false;
    if (m_itemIndexPass != set->pass) {
        m_itemIndex.clear();
        m_itemIndex.reserve(set->items.size());
        for (size_t i = 0; i < set->items.size(); ++i) m_itemIndex.emplace(set->items[i].object, static_cast<int>(i));
        m_itemIndexPass = set->pass;
    }
    auto it = m_itemIndex.find(object);
    if (it == m_itemIndex.end()) return false;
    out = set->items[static_cast<size_t>(it->second)];
    return true;
}

void CReflowColumnCore::SetHighlight(int first, int count) {
    m_highlight.clear();
    // A negative start or an empty count clears the highlight and still repaints, so the old one
    // disappears.
    if (!m_pDocument || first < 0 || count <= 0) {
        if (m_actions.invalidate) m_actions.invalidate();
        return;
    }
    // The hit may run past its block or page: the document's list is walked, with its end
    // as the bound.
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        const size_t n = layer.objects.size();
        // Only characters and breaks count towards `count`; pictures in between are stepped over
        // without using it up.
        for (size_t i = static_cast<size_t>(first); i < n && static_cast<int>(m_highlight.size()) < count; ++i) {
            const tagTEXT_OBJDATA* o = layer.objects[i];
            const int kind = ViewKind(*o);
            if (kind == 1 || kind == 5) m_highlight.push_back(o);
        }
    });
    ColumnItem item;
    // If the first object has no place in the published layout the whole highlight is dropped.
    if (!m_highlight.empty() && !ItemOf(m_highlight.front(), item)) m_highlight.clear();
    if (m_actions.invalidate) m_actions.invalidate();
}

// Joins items into one rectangle per stretch of line, taking an equal bottom as the sign of the
// same line. Spaces and breaks add nothing themselves, but a space between two characters is
// covered when the next one extends the right edge: items at 10 to 20 and 25 to 35 give 10 to 35.
// A trailing space stays uncovered.
std::vector<ColumnRect> CReflowColumnCore::Runs(const ColumnLayoutSet& set, const std::vector<int>& items) {
    std::vector<ColumnRect> runs;
    bool open = false;
    ColumnRect run;
    for (int index : items) {
        if (index < 0 || index >= set.ItemCount()) continue;
        const ColumnItem& item = set.items[static_cast<size_t>(index)];
        const char16_t code = item.object->code;
        if (ViewKind(*item.object) != 2 && (code == 10 || code == u' ')) continue;
        if (open && item.Bottom() == run.bottom) {
            // Taller characters on the line raise the top; the bottom is shared already.
            run.top = std::min(run.top, item.y);
            run.right = item.x + item.width;
            continue;
        }
        if (open) runs.push_back(run);
        run = {item.x, item.y, item.x + item.width, item.Bottom()};
        open = true;
    }
    if (open) runs.push_back(run);
    return runs;
}

// Default memo place in column coordinates: below the page's first item, each further memo 10
// pixels right and down. With an item at y 500 of height 20 and n = 2, y becomes 540. A page whose
// first index lies past the items keeps the place at the column's top.
void CReflowColumnCore::PlaceMemoDefault(const ColumnLayoutSet& set, int page, int n, int& x, int& y) {
    x = kColumnLeft + 10 * n;
    y = kColumnTop + 10 * n;
    const int first = set.PageFirst(page);
    if (first < set.ItemCount()) {
        const ColumnItem& item = set.items[static_cast<size_t>(first)];
        y = item.y + item.height + 10 * n;
    }
}

// --- painting ----------------------------------------------------------------------------------------

gfx::Surface* CReflowColumnCore::Paint(double scale) {
    // The scroll bar's width is left out, and each side is at least 1 so that a surface can be
    // made for an empty window.
    const int width = std::max(1, m_nClientW - kColumnScrollBarWidth), height = std::max(1, m_nClientH);
    if (!m_backBuffer || m_backBuffer->width() != width || m_backBuffer->height() != height ||
        m_backBuffer->scale() != scale)
        m_backBuffer = gfx::Surface::create(width, height, scale);
    if (!m_backBuffer) return nullptr;
    gfx::Surface& s = *m_backBuffer;
    // Both belong to one paint: DrawColumn fills the list of pages, and the flag stops asking for
    // figures after the first one not ready.
    m_requested.clear();
    m_figureAsked = false;
    ColumnLayoutPtr set = m_layout->Published();
    // The column's bands cover the buffer; only what they leave is cleared.
    if (set) DrawColumn(s, *set, width, height, scale);
    else s.clear(0xFF000000u | m_layout->Settings().background);
    // Pictures are kept while their figures are shown.
    m_figures = std::move(m_figuresShown);
    // A moved-from map has no specified content, so it is emptied before the next paint fills it.
    // Pictures that no band drew this time went with the old m_figures; a kept band already has
    // their pixels.
    m_figuresShown.clear();
    if (m_actions.placeMemoWindows) m_actions.placeMemoWindows(DrawingOffset());
    if (m_pDocument && !m_requested.empty())
        m_pDocument->RequestPages(std::list<int>(m_requested.begin(), m_requested.end()), 0);
    // ItemOf runs first for each object, so the index read beside it is current and holds the
    // object. Objects without a place in this layout are left out.
    if (set && !m_highlight.empty()) {
        std::vector<int> items;
        ColumnItem unused;
        for (const tagTEXT_OBJDATA* o : m_highlight)
            if (ItemOf(o, unused)) items.push_back(m_itemIndex[o]);
        DrawRuns(s, *set, items);
    }
    if (set) DrawSelection(s, *set);
    DrawInfoPanel(s);
    DrawDragArea(s);
    if (set && m_pDocument && m_pMediaHost) {
        const std::vector<const tagMediaObject*> shown = m_pMediaHost->ShowPageMedia(*set, DrawingOffset(), width, height);
        // Players whose media were not among those just shown are hidden, otherwise they would
        // stay over the column after scrolling away.
        for (const auto& item : m_pDocument->GetMediaList())
            if (item && std::find(shown.begin(), shown.end(), item.get()) == shown.end()) m_pMediaHost->HidePlayer(*item);
    }
    // Drawing still pending in the surface is finished before CopyPendingArea receives it, with
    // all overlays already drawn.
    s.flush();
    CopyPendingArea(s);
    return &s;
}

void CReflowColumnCore::DrawColumn(gfx::Surface& s, const ColumnLayoutSet& set, int width, int height, double scale) {
    // Composed bands of the column are kept while the layout, the settings and the width stay.
    const TileKey key{set.pass, m_settingsVersion, width, scale};
    // Surfaces of outdated bands are held back here until WantBands below has told the helper the
    // new size, scale and paper.
    std::vector<std::unique_ptr<gfx::Surface>> letGo;
    if (!(key == m_tileKey)) {
        for (ColumnTile& tile : m_tiles) letGo.push_back(std::move(tile.surface));
        m_tiles.clear();
        m_tileKey = key;
    }
    // The helper keeps ready, cleared to the paper, the surfaces of the bands a paint may
    // still keep (a screen's worth at most, fewer when the kept bands leave less room) and of
    // a screen's worth of bands beyond; the surfaces of bands let go of are cleared by it for
    // that.
    const uint32_t paper = 0xFF000000u | m_layout->Settings().background;
    // The 2 covers the partly visible bands at both edges: if bands were 256 high, a height of
    // 1000 would give 3 + 2 = 5, the most it can touch. The subtraction below cannot wrap, because
    // Tile makes room before it adds a band at the limit.
    const size_t screenBands = static_cast<size_t>(height / kColumnTileHeight + 2);
    m_ahead->WantBands(width, kColumnTileHeight, scale, paper,
                       std::min(kColumnTilesKept - m_tiles.size(), screenBands) + screenBands);
    for (auto& band : letGo) m_ahead->GiveBand(std::move(band));
    const int top = DrawingOffset();
    // After a jump (the first paint, or the column moved by a screen or more) the bands lying
    // wholly inside the screen are composed into it alone: each of their pixels is written
    // once. The bands crossing its edges are kept for the next page up or down; after a
    // smaller move every band is kept, so the steps that follow copy them.
    const bool jump = m_paintedTop == kNoPaint || std::abs(static_cast<long long>(top) - m_paintedTop) >= height;
    m_paintedTop = top;
    // The last visible row is top + height - 1, so a window ending exactly on a band's border does
    // not bring in the next band. The area above the column, when top is negative, has no band and
    // is filled with paper below.
    const int first = std::max(0, top) / kColumnTileHeight, last = std::max(0, top + height - 1) / kColumnTileHeight;
    if (top < 0) s.fill_rect(0, 0, width, std::min(-top, height), paper);
    cairo_t* cr = s.context();
    for (int t = first; t <= last; ++t) {
        bool written = false;
        const int bandTop = t * kColumnTileHeight - top;
        const bool inside = bandTop >= 0 && bandTop + kColumnTileHeight <= height;
        gfx::Surface* band = Tile(set, t, width, scale, s, bandTop, !(jump && inside), written);
        // No surface could be had for the band; paper replaces whatever the back buffer held
        // there.
        if (!band) {
            s.fill_rect(0, t * kColumnTileHeight - top, width, kColumnTileHeight, paper);
            continue;
        }
        // Tile has already composed this band into the buffer, and the surface it returned need
        // not hold the band.
        if (written) continue;
        // Bands are opaque: copied, not blended.
        if (band->scale() == 1.0 && s.scale() == 1.0) {
            // Plain row copying needs both surfaces at scale 1; any other scale goes through cairo
            // below.
            s.put_rows(*band, bandTop);
            continue;
        }
        cairo_save(cr);
        cairo_rectangle(cr, 0, bandTop, width, kColumnTileHeight);
        cairo_clip(cr);
        // With this operator cairo_paint replaces everything inside the clip, even where the
        // source has no pixels. Without the clip the neighbouring bands would be wiped.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, band->native(), 0, bandTop);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // Rows may have been written straight into the pixels, which cairo has to be told before it
    // draws on the surface again.
    s.mark_dirty();
    // The pages of the figures shown are asked for, so pictures not decoded yet arrive.
    for (int i = FirstVisibleIndex(set, top); i < set.ItemCount(); ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        if (item.y >= top + height) break;
        if (ViewKind(*item.object) != 2 || (item.object->flags & 0x10)) continue;
        // The object carries a book page, the request wants a view page. Each page is listed once,
        // however many figures it shows.
        const int page = ViewPageOf(item.object->pageIndex);
        if (std::find(m_requested.begin(), m_requested.end(), page) == m_requested.end()) m_requested.push_back(page);
    }
}

// In the order the bands were composed, not their order in the column.
std::vector<int> CReflowColumnCore::BandsKept() const {
    std::vector<int> kept;
    for (const ColumnTile& tile : m_tiles) kept.push_back(tile.index);
    return kept;
}

// Returns the band from the kept ones or draws it. `written` tells the caller that the pixels are
// in `shown` already, so it must not copy them. The pointer is for immediate use: a later call may
// reuse or replace the surface.
gfx::Surface* CReflowColumnCore::Tile(const ColumnLayoutSet& set, int index, int width, double scale,
                                      gfx::Surface& shown, int shownTop, bool keep, bool& written) {
    written = false;
    ++m_tileClock;
    for (ColumnTile& tile : m_tiles)
        if (tile.index == index) {
            // The clock rises with each call, so the smallest `used` marks the band to give up
            // first.
            tile.used = m_tileClock;
            return tile.surface.get();
        }
    const uint32_t paper = 0xFF000000u | m_layout->Settings().background;
    // Composing from gathered text is for unsmoothed text at scale 1 only; other bands are drawn
    // item by item.
    const bool compose = !m_layout->Settings().smoothText && scale == 1.0;
    const int tileTop = index * kColumnTileHeight;
    // Lines reaching into the band from above are drawn too (clipped by the band).
    const int firstIndex = FirstVisibleIndex(set, tileTop - kColumnTileSlack);
    if (!keep && compose) {
        // Gathered on a band-sized surface of its own and composed into the screen alone; a
        // band that is not plain text is drawn and kept below.
        if (!m_gatherTile || m_gatherTile->width() != width)
            m_gatherTile = gfx::Surface::create(width, kColumnTileHeight, scale);
        if (m_gatherTile) {
            m_gathered.clear();
            const ItemsDrawn drawn =
                DrawItems(*m_gatherTile, set, firstIndex, tileTop, kColumnTileHeight + kColumnTileSlack, &m_gathered);
            // Either refusal, by DrawItems or by compose_text, falls through to the kept way
            // below, which starts again from nothing.
            const bool composed = drawn != ItemsDrawn::NotGathered &&
                                  m_gatherTile->compose_text(m_gathered, paper, &shown, shownTop, false);
            m_gathered.clear();
            if (composed) {
                written = true;
                ++m_tilesComposed;
                return m_gatherTile.get();
            }
        }
    }
    // The band used longest ago makes room.
    std::unique_ptr<gfx::Surface> surface;
    if (m_tiles.size() >= kColumnTilesKept) {
        auto oldest = std::min_element(m_tiles.begin(), m_tiles.end(),
                                       [](const ColumnTile& a, const ColumnTile& b) { return a.used < b.used; });
        // The surface is taken out before its entry is erased, so it can be used again for the new
        // band.
        surface = std::move(oldest->surface);
        m_tiles.erase(oldest);
    }
    // Plain text is composed over the paper a few rows at a time, straight over whatever the
    // surface held; other bands are drawn over a surface cleared first, which the helper has
    // ready (and the surface let go of goes to it to be cleared), else is cleared here.
    bool cleared = false;
    auto takeCleared = [&] {
        if (!surface) {
            surface = m_ahead->TakeBand(width, kColumnTileHeight, scale, paper, cleared);
        } else if (std::unique_ptr<gfx::Surface> ready = m_ahead->TakeBand(width, kColumnTileHeight, scale, paper, cleared)) {
            if (cleared) {
                m_ahead->GiveBand(std::move(surface));
                surface = std::move(ready);
            } else {
                m_ahead->GiveBand(std::move(ready));
            }
        }
    };
    // A reused surface needs no clearing while composing may still succeed, so the helper is asked
    // only when there is none or the band will be drawn.
    if (!compose || !surface) takeCleared();
    if (!surface) {
        surface = gfx::Surface::create(width, kColumnTileHeight, scale);
        ++m_bandSurfacesMade;
    }
    if (!surface) return nullptr;
    ItemsDrawn drawn = ItemsDrawn::NotGathered;
    if (compose) {
        m_gathered.clear();
        drawn = DrawItems(*surface, set, firstIndex, tileTop, kColumnTileHeight + kColumnTileSlack, &m_gathered);
        if (drawn != ItemsDrawn::NotGathered && surface->compose_text(m_gathered, paper, &shown, shownTop))
            written = true;
        else
            drawn = ItemsDrawn::NotGathered;
        m_gathered.clear();
    }
    if (drawn == ItemsDrawn::NotGathered) {
        // Composing failed, so old content may still be in the surface: a cleared one is fetched
        // if the helper has it, else this one is cleared.
        if (compose && !cleared) takeCleared();
        if (!cleared) surface->clear(paper);
        // Without a gather target DrawItems cannot answer NotGathered, so this pass settles the
        // band.
        drawn = DrawItems(*surface, set, firstIndex, tileTop, kColumnTileHeight + kColumnTileSlack);
    }
    surface->flush();
    ++m_tilesComposed;
    if (drawn == ItemsDrawn::FigureMissing) {
        // A figure still without its picture: drawn now, composed again by the next paint.
        m_scratchTile = std::move(surface);
        // The member owns the surface so that the pointer outlives this call. As the band is not
        // in m_tiles, the next paint misses it and asks for the figure again.
        return m_scratchTile.get();
    }
    m_tiles.push_back({index, m_tileClock, std::move(surface)});
    return m_tiles.back().surface.get();
}

// Draws the items from firstIndex on, with column y `offset` at the surface's top. Given `gather`,
// it records text instead of drawing and gives up with NotGathered at smoothed text or a picture
// that is ready, as neither can be recorded.
CReflowColumnCore::ItemsDrawn CReflowColumnCore::DrawItems(gfx::Surface& s, const ColumnLayoutSet& set, int firstIndex,
                                                            int offset, int bottom, gfx::GatheredText* gather) {
    const ColumnSettings& settings = m_layout->Settings();
    const uint32_t paper = settings.background & 0xFFFFFF;
    CAntiAliasDraw antiAlias;
    bool complete = true;
    std::u16string run;
    std::vector<double> xs;
    for (int i = firstIndex; i < set.ItemCount(); ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        const tagTEXT_OBJDATA& o = *item.object;
        const int y = item.y - offset;
        if (y >= bottom) break;
        if (o.flags & 0x10) continue;
        const int kind = ViewKind(o);
        if (kind == 1 && o.code != 10 && !settings.smoothText) {
            // Plain text goes out a run at a time: the characters that follow on one line in
            // one font and colour, each at its own laid-out x (justified spaces included).
            if (o.code == u' ' || ViewLow(o.code)) continue;
            const uint32_t colour = settings.colourOverride ? settings.textColour : PaletteColor(o.colour);
            ReflowFontPtr font = m_layout->FontOf(o);
            run.clear();
            xs.clear();
            int j = i;
            for (; j < set.ItemCount(); ++j) {
                const ColumnItem& next = set.items[static_cast<size_t>(j)];
                const tagTEXT_OBJDATA& n = *next.object;
                if (j > i) {
                    // Spaces do not end a run; only its first character may not be one. A picture,
                    // a hidden object, a break or another y does.
                    if (ViewKind(n) != 1 || (n.flags & 0x10) || n.code == 10 || next.y != item.y) break;
                    // A low half belongs to the high half before it; a lone one is not drawn.
                    if (ViewLow(n.code) && (run.empty() || !ViewHigh(run.back()))) break;
                    if ((settings.colourOverride ? settings.textColour : PaletteColor(n.colour)) != colour) break;
                    // The font follows from face, size and style alone.
                    if (n.fontFace != o.fontFace || n.fontSize != o.fontSize || n.style != o.style) {
                        // Differing attributes can still lead to the same font, and then the run
                        // goes on.
                        const ReflowFontPtr nextFont = m_layout->FontOf(n);
                        if (nextFont != font && !(nextFont && font && nextFont->Spec() == font->Spec())) break;
                    }
                }
                // Text and positions grow together, one x for each UTF-16 unit.
                run += static_cast<char16_t>(n.code);
                xs.push_back(next.x);
            }
            // A high half whose low half did not come draws alone (as the replacement mark).
            if (!gather)
                s.draw_text_at(run, font->Spec(), 0xFF000000u | colour, xs.data(), y);
            else if (!s.gather_text_at(*gather, run, font->Spec(), 0xFF000000u | colour, xs.data(), y))
                return ItemsDrawn::NotGathered;
            // The loop's own increment then lands on j, the first item outside the run.
            i = j - 1;
            continue;
        }
        if (kind == 1 && o.code != 10) {
            if (o.code == u' ' || ViewLow(o.code)) continue;
            if (gather) return ItemsDrawn::NotGathered;
            std::u16string run(1, static_cast<char16_t>(o.code));
            if (ViewHigh(o.code) && i + 1 < set.ItemCount() && ViewLow(set.items[static_cast<size_t>(i) + 1].object->code))
                run += static_cast<char16_t>(set.items[static_cast<size_t>(i) + 1].object->code);
            const uint32_t colour = settings.colourOverride ? settings.textColour : PaletteColor(o.colour);
            ReflowFontPtr font = m_layout->FontOf(o);
            const gfx::FontSpec& spec = font->Spec();
            if (settings.smoothText) {
                const bool wide = o.code > 0x7F;
                // A size of 120 gives 120 * 96 / 720 = 16, so 18 for characters beyond ASCII and
                // 17 for the others.
                const int fontHeight = spec.size * 96 / 720 + (wide ? 2 : 1);
                const std::string text = platform::Utf16ToUtf8(run);
                if (wide)
                    antiAlias.DrawText(s, text, item.x, y - 2, item.width, item.height + 5, fontHeight, spec.face,
                                       spec.weight == 700, spec.italic, paper, colour);
                else
                    antiAlias.DrawText(s, text, item.x, y - 1, item.width + 3, item.height + 2, fontHeight, spec.face,
                                       spec.weight == 700, spec.italic, paper, colour);
            } else {
                s.draw_text(run, spec, 0xFF000000u | colour, item.x, y);
            }
        } else if (kind == 2) {
            // A picture not made yet draws nothing; its page is asked for.
            if (const gfx::Image* picture = FigurePicture(o)) {
                // The picture now sits in m_figuresShown, so the drawing pass that follows finds
                // it without asking again.
                if (gather) return ItemsDrawn::NotGathered;
                DrawColumnImage(s, *picture, item.x, y, item.width, item.height);
            } else if (item.width > 0 && item.height > 0) {
                // Only a figure with an area makes the band incomplete; one without would
                // otherwise keep it from being kept for good.
                complete = false;
            }
        }
    }
    return complete ? ItemsDrawn::Complete : ItemsDrawn::FigureMissing;
}

// Looks among the pictures used in this paint, then those of the last one, which are moved over,
// and only then asks for a new one. After one empty answer nothing more is asked until the next
// paint, so the remaining new figures also return null.
const gfx::Image* CReflowColumnCore::FigurePicture(const tagTEXT_OBJDATA& figure) {
    if (auto shown = m_figuresShown.find(&figure); shown != m_figuresShown.end()) return &shown->second;
    if (auto kept = m_figures.find(&figure); kept != m_figures.end()) {
        gfx::Image& picture = m_figuresShown[&figure] = std::move(kept->second);
        m_figures.erase(kept);
        return &picture;
    }
    if (m_figureAsked || !m_actions.figureImage) return nullptr;
    gfx::Image picture = m_actions.figureImage(figure);
    if (picture.empty()) {
        m_figureAsked = true;
        return nullptr;
    }
    return &(m_figuresShown[&figure] = std::move(picture));
}

// Runs gives column coordinates; taking off the offset puts them in the window.
void CReflowColumnCore::DrawRuns(gfx::Surface& s, const ColumnLayoutSet& set, const std::vector<int>& items) {
    const int offset = DrawingOffset();
    for (const ColumnRect& r : Runs(set, items))
        s.fill_rect(r.left, r.top - offset, r.Width(), r.Height(), static_cast<uint32_t>(kColumnRunColour));
}

void CReflowColumnCore::DrawInfoPanel(gfx::Surface& s) {
    const tagViewModeSetting setting = ViewSetting();
    // The texts are those last made by RefreshInfoTexts; painting does not work them out again.
    if (setting.nOption[3]) DrawReadingPanel(s, m_infoPicture.get(), setting.nOption[8], m_infoTexts, m_panelFace);
}

}  // namespace reflow
