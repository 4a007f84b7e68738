// Painting of the paginated reflow view into its back buffer: background, pages, text and
// figures, footer, selection, book edges, shadows and the reading-information panel.
#include <algorithm>
#include <cmath>
#include <future>
#include <cairo.h>
#include <list>

#include "platform/encoding.h"
#include "platform/ui_call.h"
#include "reader/common/anti_alias_draw.h"
#include "reader/common/warp.h"
#include "reader/reflow/discrete_view_core.h"
#include "reader/reflow/palette.h"
#include "reader/reflow/reading_panel.h"

namespace reflow {

namespace {
// Colours are 0xAARRGGBB. The two shadow pens are black at different strengths: 0x80 is 128/255,
// about half, and 0x33 is 51/255, a fifth.
constexpr uint32_t kWindowBackground = 0xFF5A5A5A;
constexpr uint32_t kOutline = 0xFF000000;
constexpr uint32_t kShadowPen = 0x80000000;
constexpr uint32_t kShadowPenLight = 0x33000000;
constexpr uint32_t kSelectionFill = 0x800000FF;
constexpr int kFooterPixels = 11;  // 8 points at 96 dpi

// UTF-16 stores a character above U+FFFF as a high half followed by a low half, for example
// U+1F600 as D83D DE00. The text loops use both tests to keep a pair together and to drop a low
// half that stands alone.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A 1-pixel outline drawn one pixel up and left of the rectangle.
void Outline(gfx::Surface& s, const TextRect& r, uint32_t argb) {
    // The half-pixel offset centres the 1-wide pen on whole pixels: with left 10 and width 100 the
    // sides fall on columns 9 and 109. Callers framing a figure pass x + 1 and y + 1 to cancel the
    // shift, so the frame starts on the figure's own first pixel.
    if (r.Width() <= 0 || r.Height() <= 0) return;
    s.stroke_rect(r.left - 0.5, r.top - 0.5, r.Width(), r.Height(), 1.0, argb);
}

// Both ends are integer pixel positions; adding 0.5 puts the pen on the pixel's centre, so a
// straight line fills one row or column instead of blending over two. The colour is split out of
// ARGB into Cairo's 0 to 1 components, and save/restore keeps the pen from leaking into later
// drawing.
void Line(gfx::Surface& s, double x0, double y0, double x1, double y1, uint32_t argb) {
    cairo_t* cr = s.context();
    cairo_save(cr);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

void DrawImage(gfx::Surface& s, const gfx::Image& image, double x, double y, double w, double h) {
    if (image.empty() || w <= 0 || h <= 0) return;
    // A format other than Argb32 is drawn as opaque, so its pixels replace what lies below instead
    // of being blended by an alpha.
    const bool opaque = image.format() != gfx::PixelFormat::Argb32;
    s.draw_pixels(image.row(0), image.width(), image.height(), static_cast<int>(image.stride()), x, y, w, h, opaque);
}
}  // namespace

// DrawBackground compares the name, not the picture, to decide whether its cached surface still
// fits. A different picture therefore needs a different name, or the cached one goes on showing
// until the window changes size.
void CDiscreteReflowViewCore::SetBackgroundImage(std::shared_ptr<const gfx::Image> image, const std::string& name) {
    m_backgroundImage = std::move(image);
    m_backgroundName = name;
}

// Recomputes the text rectangles, page rectangles and book edges from the layout, the view mode
// and the client size. Drawing code reads these members without checking them, so Paint and
// OnPrerenderTimer call this before using them, while RollArea and StartRoll work with whatever
// the last call left.
void CDiscreteReflowViewCore::UpdateGeometry() {
    const float edge = m_layout->GetBookEdge();
    m_textFirst = m_layout->GetTextRect(true);
    // Outside mode 7 the second rectangle repeats the first, so it holds a usable value even when
    // there is no right-hand page.
    m_textSecond = m_nViewMode == 7 ? m_layout->GetTextRect(false) : m_textFirst;
    m_pages = ComputePageRects(m_nViewMode, m_nClientW, m_nClientH, m_layout->GetBookEdge());
    m_edges.clear();
    const int n = PageCount();
    // A roll shows the edges of the page left until its last frame.
    const int edgePage = m_bRoll && m_nAniFrame < kRollLastFrame && m_nRollEdgePage >= 0 ? m_nRollEdgePage : m_nCurDocPage;
    // The side number tells PlaceBookEdge which page it serves: 1 and 2 for the left and right
    // pages of a spread, 0 for the previous page and 3 for the single page. Edge lengths are
    // filled in only when the edge has some width and the document has its texture.
    auto place = [&](const TextRect& page, int side) {
        BookEdge e = PlaceBookEdge(page, side, edgePage, n, edge);
        if (m_pDocument && e.rect.Width() > 0) {
            if (auto texture = m_pDocument->GetFrustumTexture(e.texture))
                e.lengths = ComputeEdgeLengths(texture->width(), texture->height(), edge);
        }
        m_edges.push_back(e);
    };
    if (m_nViewMode == 7) {
        place(m_pages.left, 1);
        place(m_pages.right, 2);
    } else {
        place(m_pages.previous, 0);
        place(m_pages.page, 3);
    }
}

void CDiscreteReflowViewCore::DrawBackground(gfx::Surface& s) {
    // The background is scaled once into a surface of the client size and reused by later paints;
    // a new width, height or background name makes it again. The grey is laid down first, so it
    // shows where the picture has transparency and when there is no picture.
    if (!m_background || m_background->width() != m_nClientW || m_background->height() != m_nClientH ||
        m_cachedBackgroundName != m_backgroundName) {
        m_background = gfx::Surface::create(m_nClientW, m_nClientH, s.scale());
        m_cachedBackgroundName = m_backgroundName;
        if (m_background) {
            m_background->clear(kWindowBackground);
            if (m_backgroundImage) DrawImage(*m_background, *m_backgroundImage, 0, 0, m_nClientW, m_nClientH);
        }
    }
    // Without the cached surface the whole target is cleared, pages included. That is harmless
    // because Paint draws the pages after this call.
    if (!m_background) {
        s.clear(kWindowBackground);
        return;
    }
    m_background->flush();
    cairo_t* cr = s.context();
    cairo_save(cr);
    // The pages are covered whole by their sheets: the background goes around them.
    cairo_rectangle(cr, 0, 0, m_nClientW, m_nClientH);
    // With the even-odd rule a point inside one page lies in two rectangles, the window's and the
    // page's, and so drops out of the clip; a point outside the pages lies in one and is painted.
    // Empty rectangles, as the modes leave them for pages they do not use, are skipped.
    for (const TextRect* r : {&m_pages.page, &m_pages.previous, &m_pages.left, &m_pages.right})
        if (r->Width() > 0 && r->Height() > 0) cairo_rectangle(cr, r->left, r->top, r->Width(), r->Height());
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    // The back buffer still holds the previous frame. SOURCE replaces those pixels, where the
    // default operator would blend a partly transparent background over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, m_background->native(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Draws one complete frame and returns the back buffer, or null when the view is shut down, the
// document is missing or closing, the client area is empty or no buffer can be made. The view
// keeps ownership, and a later paint at another size or scale replaces the buffer.
gfx::Surface* CDiscreteReflowViewCore::Paint(double scale) {
    if (m_bShutDown || !m_pDocument || m_pDocument->IsClosing() || m_nClientW <= 0 || m_nClientH <= 0) return nullptr;
    // Held for the whole frame, so StartRoll cannot copy a half-painted buffer. DrawSheets takes
    // m_sheetLock inside this one; code that needs both must take them in the same order or the
    // threads can block each other.
    std::lock_guard lock(m_backLock);
    if (!m_backBuffer || m_backBuffer->width() != m_nClientW || m_backBuffer->height() != m_nClientH ||
        m_backBuffer->scale() != scale)
        m_backBuffer = gfx::Surface::create(m_nClientW, m_nClientH, scale);
    if (!m_backBuffer) return nullptr;
    gfx::Surface& s = *m_backBuffer;
    const bool ready = m_layout->IsLayoutReady();
    UpdateGeometry();
    DrawBackground(s);
    std::vector<int> figurePages;
    const bool spread = m_nViewMode == 7;
    // From here on a and b stand for the two page places in either mode: left and right of a
    // spread, or the previous page and the current one. They refer into m_pages, which must not be
    // recomputed before the end of the paint.
    const TextRect& a = spread ? m_pages.left : m_pages.previous;
    const TextRect& b = spread ? m_pages.right : m_pages.page;
    const bool hasObjects = ready && !m_layout->Objects().empty();
    const bool shown = hasObjects && m_nCurScreenPage >= 0;
    // Figure pictures are handed from paint to paint: FigurePicture moves those it uses from
    // m_figures to m_figuresShown, and the end of the paint makes that the new m_figures. Pictures
    // not used by this frame are dropped with the old map.
    m_figuresShown.clear();
    m_figureAsked = false;
    // In a spread m_nCurScreenPage is the right-hand page and the left one is a page less. With 5
    // screen pages and a current page of 5, the left side shows page 4 with its text and the right
    // side gets -1 for its text but still a footer number. A footer value of -1 means none, 1 the
    // left layout and 0 the right one.
    if (spread) {
        // An empty right page (the last spread of an odd count) shows its number only.
        const SheetAsk pages[] = {
            {a, 1, shown ? m_nCurScreenPage - 1 : -1, m_textFirst, shown ? 1 : -1, m_nCurScreenPage - 1},
            {b, 2, shown && m_nCurScreenPage < m_layout->GetScreenPages() ? m_nCurScreenPage : -1, m_textSecond,
             shown ? 0 : -1, m_nCurScreenPage}};
        DrawSheets(s, pages, 2);
    } else {
        // The previous page is paper and shade only: -1 for both text and footer.
        DrawSheet(s, a, 0, -1, m_textFirst, -1, -1);
        DrawSheet(s, b, 3, shown ? m_nCurScreenPage : -1, m_textFirst, shown ? 0 : -1, m_nCurScreenPage);
    }
    // Kept sheets hold text and footer but no figures, so figures are painted over them on every
    // frame. The selection comes after both because its fill is half transparent and has to tint
    // what is already there.
    if (shown) {
        if (spread) {
            DrawFigures(s, m_nCurScreenPage - 1, m_textFirst, figurePages);
            if (m_nCurScreenPage < m_layout->GetScreenPages()) DrawFigures(s, m_nCurScreenPage, m_textSecond, figurePages);
        } else {
            DrawFigures(s, m_nCurScreenPage, m_textFirst, figurePages);
        }
        DrawSelection(s);
    }
    // Animation frames go over the finished plain page. When a frame cannot be drawn, that page
    // simply stays visible.
    if (m_bRoll) DrawRollFrame(s);
    if (m_bCurl && !DrawCurlFrame(s)) {
        // The frames were made for another page, or a picture is missing: no curl.
        KillTimer(kTimerCurl);
        m_bCurl = false;
        m_nAniFrame = 0;
        if (m_prerender) m_prerender->SetAnimating(false);
    }
    // After this, m_figures holds exactly the pictures used in this frame, which is also what
    // StartRoll can find for the page it animates to.
    m_figures = std::move(m_figuresShown);
    m_figuresShown.clear();
    // Edges, outlines and shadows are drawn after the roll and curl frames, which would otherwise
    // cover them.
    for (const BookEdge& e : m_edges) DrawBookEdge(s, e);
    for (const TextRect* r : {&a, &b}) {
        if (r->Width() <= 0 || r->Height() <= 0) continue;
        Outline(s, *r, kOutline);
    }
    DrawPageShadow(s, b);
    if (spread) DrawPageShadow(s, a);
    if (m_pDocument) m_pDocument->SetViewMode(m_nViewMode);
    DrawInfoPanel(s);
    s.flush();
    // The pages of the figures on show are collected without repeats and requested after drawing,
    // whether or not their pictures were available.
    if (!figurePages.empty() && m_pDocument) {
        std::list<int> pages(figurePages.begin(), figurePages.end());
        m_pDocument->RequestPages(pages, 0);
    }
    // Timers are armed once the frame is finished, so the period starts after the drawing. m_bCurl
    // is tested again here because a failed curl frame has cleared it above, and its timer must
    // then stay off.
    if (ready && m_pTimers) m_pTimers->Start(kTimerPrerender, kPrerenderDelayMs);
    if (m_bRoll && m_pTimers) m_pTimers->Start(kTimerRoll, spread ? kRollSpreadPeriodMs : kRollPeriodMs);
    if (m_bCurl && m_pTimers) m_pTimers->Start(kTimerCurl, kCurlPeriodMs);
    return m_backBuffer.get();
}

// --- the roll ------------------------------------------------------------------------------------------

TextRect CDiscreteReflowViewCore::RollArea() const {
    // For a spread this is the box around both pages, including a gap between them. Left 10 to 300
    // and right 304 to 594 give 10 to 594.
    if (m_nViewMode != 7) return m_pages.page;
    const TextRect& l = m_pages.left;
    const TextRect& r = m_pages.right;
    return {std::min(l.left, r.left), std::min(l.top, r.top), std::max(l.right, r.right), std::max(l.bottom, r.bottom)};
}

namespace {
// `area` of `from` as a surface of its own; null when it cannot be made.
std::unique_ptr<gfx::Surface> CopyArea(gfx::Surface& from, const TextRect& area) {
    // The copy keeps the source's scale, so device pixels are carried over without resampling.
    // Drawing the source at minus the area's corner moves that corner to 0,0: with area.left at
    // 40, column 40 becomes column 0.
    std::unique_ptr<gfx::Surface> out = gfx::Surface::create(area.Width(), area.Height(), from.scale());
    if (!out) return nullptr;
    from.flush();
    cairo_t* cr = out->context();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, from.native(), -area.left, -area.top);
    cairo_paint(cr);
    cairo_restore(cr);
    out->flush();
    return out;
}
}  // namespace

// Prepares the two pictures a roll moves between: the old pages copied from the back buffer and
// the new ones composed off screen. Call it when m_nCurScreenPage already names the target but
// before the next Paint, which would overwrite the old pages. `from` and `to` only give the
// direction, and m_bRoll is cleared here on failure but not set on success.
void CDiscreteReflowViewCore::StartRoll(int from, int to) {
    m_rollOld.reset();
    m_rollNew.reset();
    m_bRollForward = from < to;
    if (m_bShutDown || !m_pDocument || m_pDocument->IsClosing() || !Ready()) {
        m_bRoll = false;
        return;
    }
    const TextRect area = RollArea();
    {
        // The lock covers the copy alone and is released before any sheet is composed. The area
        // may come from geometry newer than the buffer, for instance after a resize, so it must
        // lie wholly inside the buffer; otherwise no copy is made and the roll is given up.
        std::lock_guard lock(m_backLock);
        if (m_backBuffer && area.Width() > 0 && area.Height() > 0 && area.right <= m_backBuffer->width() &&
            area.bottom <= m_backBuffer->height() && area.left >= 0 && area.top >= 0)
            m_rollOld = CopyArea(*m_backBuffer, area);
    }
    // The target over the same area, composed as a paint composes it (the rectangles moved by
    // the area's corner) without selection, panel or edges; figures whose pictures are kept,
    // white boxes for the others.
    std::unique_ptr<gfx::Surface> work = m_rollOld ? gfx::Surface::create(area.Width(), area.Height(), m_rollOld->scale()) : nullptr;
    if (work) {
        auto moved = [&](const TextRect& r) {
            return TextRect{r.left - area.left, r.top - area.top, r.right - area.left, r.bottom - area.top};
        };
        // Looks only at pictures already kept and does not go through FigurePicture, so preparing
        // a roll neither asks for new pictures nor moves kept ones out of m_figures, where the
        // next paint expects them.
        auto figures = [&](int screenPage, const TextRect& text) {
            int first = 0, end = 0;
            ScreenPageObjects(screenPage, first, end);
            for (int i = first; i < end; ++i) {
                const tagTEXT_OBJDATA& o = *m_layout->Objects()[static_cast<size_t>(i)];
                if (ObjectKind(o) != 2) continue;
                const int x = text.left + o.layoutX, y = text.top + o.layoutY;
                if (auto kept = m_figures.find(&o); kept != m_figures.end()) {
                    DrawImage(*work, kept->second, x, y, o.layoutWidth, o.layoutHeight);
                } else {
                    work->fill_rect(x, y, o.layoutWidth, o.layoutHeight, 0xFFFFFFFF);
                    Outline(*work, {x + 1, y + 1, x + 1 + o.layoutWidth, y + 1 + o.layoutHeight}, kOutline);
                }
            }
        };
        const int cur = m_nCurScreenPage;
        const TextRect textFirst = moved(m_textFirst), textSecond = moved(m_textSecond);
        if (m_nViewMode == 7) {
            // A spread past the last screen page has no right-hand text: -1 leaves the paper,
            // shade and footer, and the figure pass is skipped.
            const int right = cur < m_layout->GetScreenPages() ? cur : -1;
            const SheetAsk pages[] = {{moved(m_pages.left), 1, cur - 1, textFirst, 1, cur - 1},
                                      {moved(m_pages.right), 2, right, textSecond, 0, cur}};
            DrawSheets(*work, pages, 2);
            figures(cur - 1, textFirst);
            if (right >= 0) figures(right, textSecond);
        } else {
            DrawSheet(*work, moved(m_pages.page), 3, cur, textFirst, 0, cur);
            figures(cur, textFirst);
        }
        work->flush();
        m_rollNew = std::move(work);
    }
    // A roll needs both pictures, so one without the other is dropped too.
    if (!m_rollOld || !m_rollNew) {
        // Nothing could be prepared: the change shows without animation.
        m_rollOld.reset();
        m_rollNew.reset();
        m_bRoll = false;
        return;
    }
    // Remembered so that DrawRollFrame can tell whether the pages still lie where the pictures
    // were taken.
    m_rollArea = area;
}

// Paints the pieces RollFrame lists for this frame, each taken from the old or the new picture.
// Destinations are in the view's coordinates, while sources count from the roll area's corner,
// where both pictures start.
void CDiscreteReflowViewCore::DrawRollFrame(gfx::Surface& s) {
    if (!m_rollOld || !m_rollNew) return;
    const bool spread = m_nViewMode == 7;
    if (RollArea() != m_rollArea) return;  // the window changed size: the plain page shows
    cairo_t* cr = s.context();
    for (const RollPiece& piece : RollFrame(m_nViewMode, m_bRollForward, m_nAniFrame, spread ? m_pages.left : m_pages.page,
                                            m_pages.right, m_rollArea)) {
        gfx::Surface& from = piece.fromNew ? *m_rollNew : *m_rollOld;
        const TextRect& d = piece.dest;
        const TextRect& src = piece.source;
        // An empty source would make the scale below a division by zero.
        if (src.Width() <= 0 || src.Height() <= 0) continue;
        cairo_save(cr);
        cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
        cairo_clip(cr);
        // The order matters: move to the destination's corner, then scale, then place the source
        // so that its own corner falls on the origin. A source 200 wide shown 50 wide has a scale
        // of 0.25, so its column 100 lands 25 pixels right of d.left.
        cairo_translate(cr, d.left, d.top);
        cairo_scale(cr, static_cast<double>(d.Width()) / src.Width(), static_cast<double>(d.Height()) / src.Height());
        cairo_set_source_surface(cr, from.native(), -src.left, -src.top);
        // A passing frame: the cheap filter keeps the frames on time.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        // Drawn after the restore because the outline runs one pixel above and left of the piece,
        // where the clip would cut it off.
        if (piece.outlined) Outline(s, d, kOutline);
    }
}

// --- the curl ---------------------------------------------------------------------------------------------

void CDiscreteReflowViewCore::OnPrerenderTimer() {
    // Gets the next page turn ready once a paint has settled: asks for smooth sheets of the
    // neighbouring pages, then hands the curl's pictures to the prerenderer. It returns early when
    // the frames on hand already match the current page and mode.
    if (!m_prerender || m_bShutDown || !Ready() || m_nCurScreenPage < 0) return;
    if (!m_pDocument || m_pDocument->IsClosing()) return;
    AskSmoothSheetsAhead();
    if (!m_pDocument || m_pDocument->IsClosing()) return;
    if (m_prerender->PrerenderedPage() == m_nCurScreenPage && m_prerender->PrerenderedMode() == m_nViewMode) return;
    if (!m_prerender->IsIdle()) {
        // Asked to give up, and looked at again shortly: the window never waits for it.
        m_prerender->Cancel();
        StartTimer(kTimerPrerender, kPrerenderRetryMs);
        return;
    }
    // The client size may have changed since the last paint, and the job must describe the pages
    // as they are now.
    UpdateGeometry();
    // Pages are composed into pictures of their own, so the text rectangle is stored from the
    // page's corner: text at 140 on a page starting at 100 becomes 40.
    auto relative = [](const TextRect& text, const TextRect& page) {
        return TextRect{text.left - page.left, text.top - page.top, text.right - page.left, text.bottom - page.top};
    };
    CurlJob job;
    job.mode = m_nViewMode;
    job.screenPage = m_nCurScreenPage;
    job.screenPages = m_layout->GetScreenPages();
    job.page = m_pages.page;
    job.left = m_pages.left;
    job.right = m_pages.right;
    {
        // RenderPage copies m_curlStyle under the same lock, so it sees a complete set of values
        // rather than a mixture of two updates.
        std::lock_guard lock(m_curlStyleLock);
        m_curlStyle.mode = m_nViewMode;
        m_curlStyle.screenPages = job.screenPages;
        m_curlStyle.textFirst = relative(m_textFirst, m_nViewMode == 7 ? m_pages.left : m_pages.page);
        m_curlStyle.textSecond = relative(m_textSecond, m_pages.right);
        m_curlStyle.title = m_pDocument->GetDocTitle();
        m_curlStyle.footerFace = m_footerFace;
        // A page composed as a sheet with plain text is the page the thread composes.
        SheetKey& sheet = m_curlStyle.sheet;
        // These are the parts of the key shared by the pages of a job; RenderPage adds page
        // number, shade, footer, size and text rectangle. Together they must give the same key as
        // KeyOf does for a plain sheet at scale 1. A field filled differently means the kept sheet
        // is not found and the page is composed again.
        sheet = SheetKey{};
        sheet.scale = 1;
        sheet.tables = m_layout->TablesVersion();
        sheet.smooth = false;
        sheet.colourOverride = m_layout->IsColorOverride();
        sheet.textColour = m_layout->GetTextColor() & 0xFFFFFF;
        sheet.paper = m_layout->GetBackground() & 0xFFFFFF;
        sheet.footerFace = m_curlStyle.footerFace;
        sheet.title = m_curlStyle.title;
        // The figures of the pages a turn from here can show: the current spread and those on
        // either side.
        m_curlStyle.figurePages.clear();
        const int n = m_pDocument->GetTotalPage();
        const bool ltr = m_pDocument->IsLeftToRight(m_nViewMode);
        // A spread turn moves by two pages. From right-hand page 5 the spread is 4 and 5, the next
        // one 6 and 7, the one before 2 and 3, so a reach of 3 (2 to 8) covers them. A single page
        // needs its two neighbours.
        const int reach = m_nViewMode == 7 ? 3 : 1;
        for (int screen = m_nCurScreenPage - reach; screen <= m_nCurScreenPage + reach; ++screen) {
            if (screen < 0 || screen >= job.screenPages) continue;
            int first = 0, end = 0;
            ScreenPageObjects(screen, first, end);
            for (int i = first; i < end; ++i) {
                const tagTEXT_OBJDATA& o = *m_layout->Objects()[static_cast<size_t>(i)];
                const int page = o.pageIndex;  // a packed field: copied first
                // Several figures on one document page share one entry.
                if (ObjectKind(o) != 2 || m_curlStyle.figurePages.count(page)) continue;
                CurlStyle::FigurePage& at = m_curlStyle.figurePages[page];
                // When the document does not run left to right, its thumbnails are counted from
                // the other end: with n = 10, page 2 uses thumbnail 7.
                at.thumbnailPage = ltr ? page : n - 1 - page;
                // A zero size marks a page whose measurements are unknown; FigureFromThumbnail
                // then returns no picture and a white box is drawn.
                if (!m_pDocument->GetLayoutPageSize(page, at.size)) at.size = tagSIZE{};
            }
        }
    }
    // Called after the style lock is released, so the woken work does not have to wait for it.
    m_prerender->Wake(job);
}

bool CDiscreteReflowViewCore::Closing() { return m_bShutDown || !m_pDocument || m_pDocument->IsClosing(); }

// Composes one page with plain text into `into`, by copying a matching kept sheet or drawing it
// afresh, then adds the figures. False means no surface could be made. `half` is optional, and
// `halved` is set to true only when the half-size picture was filled here; otherwise it is left as
// it was, so the caller must initialise it.
bool CDiscreteReflowViewCore::RenderPage(int screenPage, bool left, gfx::Image& into, gfx::Image* half, bool& halved) {
    CurlStyle style;
    {
        // A copy of the style is taken so the lock is not held while the page is drawn.
        std::lock_guard lock(m_curlStyleLock);
        style = m_curlStyle;
    }
    const int width = into.width(), height = into.height();
    // Drawn where the picture is kept; a picture whose rows Cairo cannot address is drawn
    // aside (a surface of this call's own: pages are composed on several threads at once) and
    // copied.
    std::unique_ptr<gfx::Surface> direct =
        into.empty() ? nullptr : gfx::Surface::over(into.row(0), width, height, static_cast<int>(into.stride()));
    std::unique_ptr<gfx::Surface> aside = direct ? nullptr : gfx::Surface::create(width, height, 1.0);
    if (!direct && !aside) return false;
    gfx::Surface& s = direct ? *direct : *aside;
    const bool spread = style.mode == 7;
    const TextRect page{0, 0, width, height};
    const TextRect& text = spread && !left ? style.textSecond : style.textFirst;
    // A page past the last one still gets paper, shade and its footer number, but no characters or
    // figures.
    const int shown = screenPage < style.screenPages ? screenPage : -1;
    int boxTop = height, boxBottom = -1;
    // The window's last paint may have composed this page the same way: its sheet is copied
    // (into the picture itself only) and the figures' boxes drawn over the copy. The half asked
    // for is made from the sheet's rows as they are copied, then again where a box is drawn.
    bool copied = false;
    // The half picture must have exactly half the size, rounded down: a page of 801 by 601 needs
    // 400 by 300, and its last odd row is not used.
    const bool halve = half && width >= 2 && height >= 2 && half->width() == width / 2 && half->height() == height / 2;
    if (direct) {
        SheetKey key = style.sheet;
        // The same shade and footer numbers as Paint uses: 1 for a left page, 2 for a right page,
        // 3 for a single one, and footer 1 on the left only. Different numbers here would miss the
        // sheets Paint has kept.
        key.screenPage = shown, key.shade = spread ? (left ? 1 : 2) : 3;
        key.footer = spread && left ? 1 : 0, key.footerPage = screenPage;
        key.width = width, key.height = height, key.text = text;
        // Held until the rows are copied, because the sheet could otherwise be dropped from
        // m_sheets and its pixels freed in the middle of the copy.
        std::lock_guard lock(m_sheetLock);
        auto found = std::find_if(m_sheets.begin(), m_sheets.end(), [&](const Sheet& sheet) { return sheet.key == key; });
        if (found != m_sheets.end() && found->pixels) {
            const auto* from = reinterpret_cast<const unsigned char*>(found->pixels);
            const uint32_t* above = nullptr;
            for (int y = 0; y < height; ++y) {
                // The stride is in bytes, so rows are stepped through a byte pointer and then read
                // as 32-bit pixels.
                const auto* row = reinterpret_cast<const uint32_t*>(from + static_cast<size_t>(found->stride) * static_cast<size_t>(y));
                std::copy_n(row, width, into.row(y));
                // Runs on odd rows, when both rows of a pair are known: rows 0 and 1 make half row
                // 0, rows 598 and 599 make half row 299.
                if (halve && y % 2 == 1 && y / 2 < half->height()) HalveRowPair(above, row, half->row(y / 2), half->width());
                above = row;
            }
            copied = true;
        }
    }
    if (copied) {
        ++m_sheetsCopied;
        // The rows were written into memory behind Cairo's back; it must be told before it draws
        // the figures over them.
        s.mark_dirty();
    } else {
        s.fill_rect(0, 0, width, height, 0xFF000000u | (m_layout->GetBackground() & 0xFFFFFF));
        DrawShade(s, page, spread ? (left ? 1 : 2) : 3);
    }
    if (shown >= 0) {
        // Plain text is forced because the smooth-text drawer m_smoothText belongs to the UI
        // thread and this may run on another.
        if (!copied) DrawCharacters(s, shown, text, true);
        // Figures come from their pages' thumbnails (the window's paints ask for the sharper
        // pictures); a white box stands for one whose thumbnail is not there.
        int first = 0, end = 0;
        // Needed for copied pages too, since kept sheets contain no figures.
        ScreenPageObjects(shown, first, end);
        for (int i = first; i < end; ++i) {
            const tagTEXT_OBJDATA& o = *m_layout->Objects()[static_cast<size_t>(i)];
            if (ObjectKind(o) != 2) continue;
            const int x = text.left + o.layoutX, y = text.top + o.layoutY;
            const gfx::Image picture = FigureFromThumbnail(o, style);
            if (!picture.empty()) {
                DrawImage(s, picture, x, y, o.layoutWidth, o.layoutHeight);
            } else {
                s.fill_rect(x, y, o.layoutWidth, o.layoutHeight, 0xFFFFFFFF);
                Outline(s, {x + 1, y + 1, x + 1 + o.layoutWidth, y + 1 + o.layoutHeight}, kOutline);
            }
            // The rows a box and its outline may touch, a row more each side.
            boxTop = std::min(boxTop, y - 1);
            boxBottom = std::max(boxBottom, y + o.layoutHeight + 3);
        }
    }
    if (!copied) DrawFooter(s, screenPage, text, spread && left, style.title, style.footerFace);
    s.flush();
    if (copied && halve) {
        // Half rows made during the copy do not yet show the figures, so the rows they touched are
        // made again. A figure at y 100, 50 high, gives 99 and 153, hence half rows 49 to 76,
        // built from rows 98 to 153. With no figure the starting values height and -1 leave the
        // loop empty.
        for (int k = std::max(0, boxTop / 2); k < std::min(half->height(), boxBottom / 2 + 1); ++k)
            HalveRowPair(into.row(2 * k), into.row(2 * k + 1), half->row(k), half->width());
        halved = true;
    }
    // Page drawn on the separate surface: its rows are copied into the caller's picture after the
    // flush above.
    if (!direct)
        for (int y = 0; y < height; ++y) std::copy_n(s.row(y), width, into.row(y));
    return true;
}

// Cuts the figure out of its page's thumbnail. An empty result stands for a closing document, an
// unknown page size, a missing thumbnail or a failed conversion, and RenderPage then draws a white
// box.
gfx::Image CDiscreteReflowViewCore::FigureFromThumbnail(const tagTEXT_OBJDATA& figure, const CurlStyle& style) {
    if (!m_pDocument || Closing()) return {};
    const int pageIndex = figure.pageIndex;  // a packed field: copied first
    const auto found = style.figurePages.find(pageIndex);
    if (found == style.figurePages.end() || found->second.size.cx <= 0 || found->second.size.cy <= 0) return {};
    PicturePtr thumbnail = m_pDocument->GetThumbnailShared(found->second.thumbnailPage);
    if (!thumbnail || thumbnail->empty()) return {};
    gfx::Result<gfx::Image> whole = thumbnail->to_image(gfx::dib::RowOrder::BottomUp);
    if (!whole || whole->empty()) return {};
    // The figure's rectangle on its page in the thumbnail's units.
    const double sx = static_cast<double>(whole->width()) / found->second.size.cx;
    const double sy = static_cast<double>(whole->height()) / found->second.size.cy;
    // Left and top round down, right and bottom round up, so the figure's rim is not lost.
    // Limiting left to width - 1 keeps left + 1 within the picture, so the cut is at least one
    // pixel wide and the limits of the next clamp stay in order. The same holds for top and
    // bottom.
    const int left = std::clamp(static_cast<int>(figure.x * sx), 0, whole->width() - 1);
    const int top = std::clamp(static_cast<int>(figure.y * sy), 0, whole->height() - 1);
    const int right = std::clamp(static_cast<int>(std::ceil((figure.x + figure.width) * sx)), left + 1, whole->width());
    const int bottom = std::clamp(static_cast<int>(std::ceil((figure.y + figure.height) * sy)), top + 1, whole->height());
    gfx::Result<gfx::Image> cut = whole->copy_rect(gfx::Rect{left, top, right - left, bottom - top});
    return cut ? std::move(*cut) : gfx::Image();
}

// Draws frame k of a page turn: the flat pages, then the bent leaf with its outline and shadows.
// Every check that returns false comes before the first pixel is drawn, so on failure the plain
// page painted earlier is untouched and Paint can end the curl.
bool CDiscreteReflowViewCore::DrawCurlFrame(gfx::Surface& s) {
    const int mode = m_nViewMode, from = m_nPrevScreenPage, to = m_nCurScreenPage, k = m_nAniFrame;
    const bool forward = m_bCurlForward, spread = mode == 7;
    if (!m_prerender || k < 0 || k > kCurlLastFrame || !m_prerender->Complete(forward, from, mode)) return false;
    // The shared pointers keep the pictures alive until they are drawn, even if the prerenderer
    // lets go of them meanwhile.
    struct Piece {
        std::shared_ptr<const gfx::Image> picture;
        TextRect rect;
    };
    std::vector<Piece> pieces;
    auto page = [&](int n, bool left) {
        const TextRect& r = spread ? (left ? m_pages.left : m_pages.right) : m_pages.page;
        pieces.push_back(Piece{m_prerender->Page(mode, n, left, r.Width(), r.Height()), r});
    };
    // The whole page(s) at the first and last frames; else what the leaf uncovers or covers.
    if (!spread) {
        // Going forward, the old page lifts off and the target lies beneath it; going back, the
        // target comes down over the old page, which stays beneath. The first frame shows the old
        // page and the last one the target.
        page(k == 0 ? from : k == kCurlLastFrame ? to : forward ? to : from, false);
    } else if (k == 0 || k == kCurlLastFrame) {
        const int n = k == 0 ? from : to;
        page(n - 1, true);
        page(n, false);
    } else {
        // These pages lie under the leaf. Forward from 3 to 5 shows page 2 on the left and page 5
        // on the right; back from 5 to 3 shows the same two, with the leaf moving the other way.
        page(forward ? from - 1 : to - 1, true);
        page(forward ? to : from, false);
    }
    std::optional<CurlFrame> leaf;
    // Frames 0, 3 and the last one consist of flat pages alone, so no leaf is fetched for them.
    if (k != 0 && k != 3 && k != kCurlLastFrame) {
        leaf = m_prerender->Frame(forward, k);
        if (!leaf || !leaf->picture) return false;
    }
    for (const Piece& piece : pieces)
        if (!piece.picture) return false;
    for (const Piece& piece : pieces)
        DrawImage(s, *piece.picture, piece.rect.left, piece.rect.top, piece.rect.Width(), piece.rect.Height());
    if (!leaf) return true;
    const CurlLeaf which = CurlLeafOf(mode, forward, k);
    // In a spread, kind 0 is bound to the right page and the other kinds to the left one. The
    // leaf's width and height change places between the modes, because a spread turns sideways and
    // a single page turns vertically.
    const TextRect& bound = spread ? (which.kind == 0 ? m_pages.right : m_pages.left) : m_pages.page;
    const int across = spread ? leaf->width : leaf->height, along = spread ? leaf->height : leaf->width;
    const CurlPlacement at = PlaceCurlLeaf(which.kind, bound, across, along, leaf->insetAlong);
    if (at.width <= 0 || at.height <= 0) return true;
    DrawImage(s, *leaf->picture, at.x, at.y, at.width, at.height);
    const TextRect box{at.x, at.y, at.x + at.width, at.y + at.height};
    Outline(s, box, kOutline);
    // The shadow under the leaf: outside its bottom (mode 7) or right (mode 6) edge, and
    // outside its free side while it lies over the page it leaves.
    auto shadow = [&](int side) {  // 0 left, 1 top, 2 right, 3 bottom
        // Two lines, the nearer one darker. A box's right and bottom are the first positions
        // outside it, hence the d - 1: with right at 100 the lines fall on columns 100 and 101,
        // while with left at 10 they fall on 9 and 8.
        for (int d = 1; d <= 2; ++d) {
            const uint32_t pen = d == 1 ? kShadowPen : kShadowPenLight;
            switch (side) {
            case 0: Line(s, box.left - d, box.top, box.left - d, box.bottom, pen); break;
            case 1: Line(s, box.left, box.top - d, box.right, box.top - d, pen); break;
            case 2: Line(s, box.right + d - 1, box.top, box.right + d - 1, box.bottom, pen); break;
            default: Line(s, box.left, box.bottom + d - 1, box.right, box.bottom + d - 1, pen); break;
            }
        }
    };
    shadow(spread ? 3 : 2);
    if (CurlShadowOnFreeSide(forward, k)) {
        switch (which.kind) {
        case 0: shadow(2); break;  // bound on the left: free on the right
        case 2: shadow(0); break;
        case 1: shadow(3); break;  // hanging from the top: free at the bottom
        default: shadow(1); break;
        }
    }
    return true;
}

void CDiscreteReflowViewCore::DrawPageShadow(gfx::Surface& s, const TextRect& page) {
    if (page.Width() <= 0 || page.Height() <= 0) return;
    // Two rows below the page, the second lighter. They start one and two pixels in from the left,
    // which makes the shadow look shifted to the right.
    Line(s, page.left + 1, page.bottom + 1, page.right, page.bottom + 1, kShadowPen);
    Line(s, page.left + 2, page.bottom + 2, page.right, page.bottom + 2, kShadowPenLight);
}

// Builds the identity of a composed sheet; two pages with equal keys can share pixels. Whatever
// changes the look of the paper, text or footer has to be part of it, otherwise an outdated sheet
// would be reused.
CDiscreteReflowViewCore::SheetKey CDiscreteReflowViewCore::KeyOf(const TextRect& page, int shade, int screenPage,
                                                                  const TextRect& text, int footer, int footerPage,
                                                                  double scale, bool smooth) const {
    SheetKey key;
    key.screenPage = screenPage, key.shade = shade, key.footer = footer, key.footerPage = footerPage;
    key.width = page.Width(), key.height = page.Height();
    // Measured from the page's corner, so a page that moves in the window without changing size
    // still finds its sheet.
    key.text = {text.left - page.left, text.top - page.top, text.right - page.left, text.bottom - page.top};
    key.scale = scale;
    key.tables = m_layout->TablesVersion();
    key.smooth = smooth;
    key.colourOverride = m_layout->IsColorOverride();
    key.textColour = m_layout->GetTextColor() & 0xFFFFFF;
    key.paper = m_layout->GetBackground() & 0xFFFFFF;
    key.footerFace = m_footerFace;
    // The title affects the footer alone. Leaving it out of sheets without a footer lets them
    // survive a change of title.
    if (footer >= 0 && m_pDocument) key.title = m_pDocument->GetDocTitle();
    return key;
}

namespace {

// Copies `sheet` (flushed, at a scale of one) into pixels `width` x `height`, rows `stride`
// bytes apart, with its top-left corner at (left, top); what falls outside is left out.
void CopyIntoPixels(gfx::Surface& sheet, int left, int top, uint32_t* pixels, int stride, int width, int height) {
    // Clips the sheet to the target. With left at -5, x0 is 0 and copying starts at the sheet's
    // column 5. A sheet wholly above or below needs no test of its own, because the row loop then
    // runs zero times.
    const int x0 = std::max(0, left), x1 = std::min(width, left + sheet.pixel_width());
    const int y0 = std::max(0, top), y1 = std::min(height, top + sheet.pixel_height());
    if (x1 <= x0) return;
    auto* base = reinterpret_cast<unsigned char*>(pixels);
    for (int y = y0; y < y1; ++y)
        std::copy_n(sheet.row(y - top) + (x0 - left), x1 - x0,
                    reinterpret_cast<uint32_t*>(base + static_cast<size_t>(stride) * static_cast<size_t>(y)) + x0);
}

}  // namespace

void CDiscreteReflowViewCore::DrawSheet(gfx::Surface& s, const TextRect& page, int shade, int screenPage,
                                        const TextRect& text, int footer, int footerPage) {
    const SheetAsk ask{page, shade, screenPage, text, footer, footerPage};
    DrawSheets(s, &ask, 1);
}

// Draws up to two pages through the cache of composed sheets, in three steps: look the keys up
// under m_sheetLock, compose the missing sheets without the lock, then take it again to store them
// and copy to the target. m_sheets runs from the least recently used sheet at the front to the
// newest at the back.
void CDiscreteReflowViewCore::DrawSheets(gfx::Surface& s, const SheetAsk* asks, size_t count) {
    struct Plan {
        const SheetAsk* ask = nullptr;
        SheetKey key;
        bool kept = false;
        std::unique_ptr<gfx::Surface> room;  // composed into, then kept
        bool composed = false;
        bool copied = false;  // into the paint already
    };
    // A negative m_forceSmooth leaves the choice to the layout; 0 forces plain text and a positive
    // value forces smooth.
    const bool smooth = m_forceSmooth >= 0 ? m_forceSmooth != 0 : m_layout->IsSmoothText();
    std::array<Plan, 2> plans;
    size_t planned = 0;
    for (size_t i = 0; i < count && planned < plans.size(); ++i) {
        const SheetAsk& a = asks[i];
        if (a.page.Width() <= 0 || a.page.Height() <= 0) continue;
        if (a.screenPage < 0 && a.footer < 0) {
            // Paper and shade only: cheaper drawn than kept.
            ComposeSheet(s, a.page, a.shade, a.screenPage, a.text, a.footer, a.footerPage);
            continue;
        }
        Plan& p = plans[planned++];
        p.ask = &a;
        p.key = KeyOf(a.page, a.shade, a.screenPage, a.text, a.footer, a.footerPage, s.scale(), smooth);
    }
    // Searches m_sheets, so it may be called only while m_sheetLock is held.
    const auto keptOf = [&](const SheetKey& key) {
        return std::find_if(m_sheets.begin(), m_sheets.end(), [&](const Sheet& sheet) { return sheet.key == key; });
    };
    {
        std::lock_guard sheetLock(m_sheetLock);
        for (size_t i = 0; i < planned; ++i) {
            Plan& p = plans[i];
            auto found = keptOf(p.key);
            if (found == m_sheets.end() && p.key.smooth && m_smoothAhead && m_sheetWorker) {
                // Smooth text is made off this thread: the page shows with plain text until then.
                AskSmoothSheetLocked(p.key, p.ask->shade);
                // The plan turns into one for a plain sheet, and it is also stored under that key.
                // The smooth sheet arrives later under its own key, and the repaint it triggers
                // finds it by the first lookup.
                p.key.smooth = false;
                found = keptOf(p.key);
            }
            if (found != m_sheets.end()) {
                // Moves the sheet to the newest place without disturbing the others: A B C with A
                // found becomes B C A. Only a flag is remembered, since an iterator would not
                // survive later changes to the list; the sheet is looked up again before copying.
                std::rotate(found, found + 1, m_sheets.end());
                p.kept = true;
                continue;
            }
            // The oldest sheet's room is taken over when it has this size (no longer kept, so
            // nobody copies it while it is drawn over).
            if (m_sheets.size() >= kSheets) {
                Sheet& oldest = m_sheets.front();
                if (oldest.surface && oldest.surface->width() == p.ask->page.Width() &&
                    oldest.surface->height() == p.ask->page.Height() && oldest.surface->scale() == s.scale())
                    p.room = std::move(oldest.surface);
                m_sheets.erase(m_sheets.begin());
            }
        }
    }
    std::array<Plan*, 2> toCompose{};
    size_t composing = 0;
    for (size_t i = 0; i < planned; ++i) {
        Plan& p = plans[i];
        if (p.kept) continue;
        // If no surface can be made, the plan is left out of composing and the page is drawn
        // directly into the target at the end.
        if (!p.room) p.room = gfx::Surface::create(p.ask->page.Width(), p.ask->page.Height(), s.scale());
        if (p.room) toCompose[composing++] = &p;
    }
    // Works on its own plan's surface, whose corner is 0,0, so it takes the page-relative text
    // rectangle from the key rather than the one in the ask. With plain text two plans can
    // therefore be composed on two threads.
    const auto compose = [this](Plan& p) {
        const SheetAsk& a = *p.ask;
        ComposeSheetWith(*p.room, TextRect{0, 0, a.page.Width(), a.page.Height()}, a.shade, a.screenPage, p.key.text,
                         a.footer, a.footerPage, p.key.title, p.key.smooth, m_smoothText);
        p.room->flush();
        p.composed = true;
    };
    if (composing == 2 && m_composeAtOnce && !toCompose[0]->key.smooth && !toCompose[1]->key.smooth) {
        // A turn to a spread not kept: its two pages are composed at once. Plain text only
        // (the smooth-text drawer is the UI thread's); the helper draws with its own fonts.
        if (!m_composeHelper) m_composeHelper = std::make_unique<CSheetWorker>(true);
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> helped = done->get_future();
        Plan& first = *toCompose[0];
        // The helper also copies its page into the paint (device pixels, at a scale of one):
        // the two pages do not overlap, and this thread leaves the paint alone meanwhile.
        uint32_t* into = nullptr;
        // At scale 1 a view coordinate is also a pixel index, which the raw copy relies on.
        // Pending Cairo drawing is flushed before pixels are written directly.
        if (s.scale() == 1.0) {
            s.flush();
            into = s.row(0);
        }
        const int stride = s.stride(), width = s.pixel_width(), height = s.pixel_height();
        // The job refers to locals of this function, `compose` and `first` among them, so the
        // function must not return before the job is done with them.
        m_composeHelper->Post([&compose, &first, done, into, stride, width, height](const std::atomic<bool>&) {
            compose(first);
            if (into) {
                CopyIntoPixels(*first.room, first.ask->page.left, first.ask->page.top, into, stride, width, height);
                first.copied = true;
            }
            done->set_value();
        });
        compose(*toCompose[1]);
        // A job dropped (the helper stopping) breaks the promise and is composed here.
        helped.wait();
        if (!first.composed) compose(first);
        // Cairo has to learn of the pixels the helper wrote before anything more is drawn on this
        // surface.
        if (first.copied) s.mark_dirty();
    } else {
        for (size_t i = 0; i < composing; ++i) compose(*toCompose[i]);
    }
    // Kept as composed (in the order asked), then copied into the paint, the sheets held
    // meanwhile: the worker making smooth sheets may drop the oldest.
    std::array<const Plan*, 2> inPlace{};
    size_t drawnInPlace = 0;
    {
        std::lock_guard sheetLock(m_sheetLock);
        cairo_t* cr = s.context();
        for (size_t i = 0; i < planned; ++i) {
            Plan& p = plans[i];
            gfx::Surface* from = nullptr;
            if (p.composed) {
                ++m_sheetsComposed;
                from = p.room.get();
                // Pixels and stride are read before the surface is moved into the list. `from`
                // stays valid because moving the unique_ptr does not move the surface itself. The
                // stored values let RenderPage read rows without calling into the surface.
                const uint32_t* pixels = p.room->row(0);
                const int stride = p.room->stride();
                m_sheets.push_back(Sheet{std::move(p.key), std::move(p.room), pixels, stride});
            } else if (p.kept) {
                if (auto found = keptOf(p.key); found != m_sheets.end()) from = found->surface.get();
            }
            // The sheet has already been stored above, so a page copied by the helper is still
            // there for the next paint.
            if (p.copied) continue;  // by the helper
            if (!from) {
                // No room for a sheet (or the kept one went meanwhile): drawn in place.
                inPlace[drawnInPlace++] = &p;
                continue;
            }
            const TextRect& page = p.ask->page;
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, from->native(), page.left, page.top);
            cairo_rectangle(cr, page.left, page.top, page.Width(), page.Height());
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    // Done after the lock is released, so slow drawing does not hold up the worker. The target is
    // the paint itself, hence the ask's own rectangles instead of the page-relative ones. These
    // plans were not stored, so their keys still hold the title.
    for (size_t i = 0; i < drawnInPlace; ++i) {
        const Plan& p = *inPlace[i];
        const SheetAsk& a = *p.ask;
        ComposeSheetWith(s, a.page, a.shade, a.screenPage, a.text, a.footer, a.footerPage, p.key.title, p.key.smooth,
                         m_smoothText);
    }
}

// Queues a smooth sheet for the worker unless it is already kept or asked for. The caller must
// hold m_sheetLock, since both lists are read and changed here. A key stays in m_sheetsAsked until
// its job has run, so repeated paints do not queue the same page twice.
void CDiscreteReflowViewCore::AskSmoothSheetLocked(const SheetKey& key, int shade) {
    if (!m_sheetWorker || std::find(m_sheetsAsked.begin(), m_sheetsAsked.end(), key) != m_sheetsAsked.end()) return;
    if (std::any_of(m_sheets.begin(), m_sheets.end(), [&](const Sheet& sheet) { return sheet.key == key; })) return;
    m_sheetsAsked.push_back(key);
    // The job carries its own copy of the key and draws with m_workerSmoothText, leaving the UI
    // thread's drawer alone. It composes without the lock and takes it just to store the result.
    m_sheetWorker->Post([this, key, shade, alive = std::weak_ptr<bool>(m_alive)](const std::atomic<bool>& givenUp) {
        std::unique_ptr<gfx::Surface> surface = givenUp ? nullptr : gfx::Surface::create(key.width, key.height, key.scale);
        if (surface) {
            ComposeSheetWith(*surface, TextRect{0, 0, key.width, key.height}, shade, key.screenPage, key.text, key.footer,
                             key.footerPage, key.title, true, m_workerSmoothText);
            surface->flush();
        }
        {
            std::lock_guard lock(m_sheetLock);
            // Removed before the early return, so a sheet that could not be made can be asked for
            // again.
            m_sheetsAsked.erase(std::remove(m_sheetsAsked.begin(), m_sheetsAsked.end(), key), m_sheetsAsked.end());
            if (!surface || givenUp) return;
            ++m_sheetsComposedAhead;
            // Kept as the newest: the page shown asked for it, or a turn is about to.
            if (m_sheets.size() >= kSheets) m_sheets.erase(m_sheets.begin());
            const uint32_t* pixels = surface->row(0);
            const int stride = surface->stride();
            m_sheets.push_back(Sheet{key, std::move(surface), pixels, stride});
        }
        // Repainting belongs to the UI thread. The view may be gone by the time the posted call
        // runs, and the weak pointer tells it so.
        platform::UiPost([this, alive] {
            if (alive.lock()) Invalidate();
        });
    });
}

void CDiscreteReflowViewCore::AskSmoothSheetsAhead() {
    // Has the sheets of the next and previous turn made before they are needed. The keys must
    // equal those Paint will build for the same pages, so shade, footer and text rectangle have to
    // be changed in both places together.
    const bool smooth = m_forceSmooth >= 0 ? m_forceSmooth != 0 : m_layout->IsSmoothText();
    if (!smooth || !m_smoothAhead || !m_sheetWorker || !Ready() || m_nCurScreenPage < 0) return;
    const double scale = m_backBuffer ? m_backBuffer->scale() : 1.0;
    const int pages = m_layout->GetScreenPages();
    std::lock_guard lock(m_sheetLock);
    // As Paint lays the pages out: a spread's left page numbered on the left, its right one
    // (none past the last) on the right; a single page on the right.
    if (m_nViewMode == 7) {
        // From right-hand page 5 of 8 this asks for 6 and 7, then 2 and 3. With 7 pages, right is
        // 7 and past the end, so page 6 is asked for alone.
        for (const int right : {m_nCurScreenPage + 2, m_nCurScreenPage - 2}) {
            if (right - 1 < 0 || right - 1 >= pages) continue;
            if (m_pages.left.Width() > 0 && m_pages.left.Height() > 0)
                AskSmoothSheetLocked(KeyOf(m_pages.left, 1, right - 1, m_textFirst, 1, right - 1, scale, true), 1);
            if (right < pages && m_pages.right.Width() > 0 && m_pages.right.Height() > 0)
                AskSmoothSheetLocked(KeyOf(m_pages.right, 2, right, m_textSecond, 0, right, scale, true), 2);
        }
    } else if (m_pages.page.Width() > 0 && m_pages.page.Height() > 0) {
        for (const int next : {m_nCurScreenPage + 1, m_nCurScreenPage - 1})
            if (next >= 0 && next < pages) AskSmoothSheetLocked(KeyOf(m_pages.page, 3, next, m_textFirst, 0, next, scale, true), 3);
    }
}

// Draws straight into the target with the current title and the UI thread's drawer, without
// looking at the cache or adding to it.
void CDiscreteReflowViewCore::ComposeSheet(gfx::Surface& s, const TextRect& page, int shade, int screenPage,
                                           const TextRect& text, int footer, int footerPage) {
    const bool smooth = m_forceSmooth >= 0 ? m_forceSmooth != 0 : m_layout->IsSmoothText();
    ComposeSheetWith(s, page, shade, screenPage, text, footer, footerPage,
                     m_pDocument ? m_pDocument->GetDocTitle() : std::string(), smooth, m_smoothText);
}

void CDiscreteReflowViewCore::ComposeSheetWith(gfx::Surface& s, const TextRect& page, int shade, int screenPage,
                                               const TextRect& text, int footer, int footerPage,
                                               const std::string& title, bool smooth, CAntiAliasDraw& drawer) {
    // Paper first, made fully opaque so nothing of the old frame shows through, then shade, text
    // and footer on top. The title, smoothness and drawer are passed in so that a worker thread
    // can supply its own.
    s.fill_rect(page.left, page.top, page.Width(), page.Height(), 0xFF000000u | (m_layout->GetBackground() & 0xFFFFFF));
    DrawShade(s, page, shade);
    if (screenPage >= 0) DrawCharactersWith(s, screenPage, text, smooth, drawer);
    if (footer >= 0) DrawFooter(s, footerPage, text, footer == 1, title, m_footerFace);
}

void CDiscreteReflowViewCore::DrawCharacters(gfx::Surface& s, int screenPage, const TextRect& text, bool plain) {
    const bool smooth = !plain && (m_forceSmooth >= 0 ? m_forceSmooth != 0 : m_layout->IsSmoothText());
    DrawCharactersWith(s, screenPage, text, smooth, m_smoothText);
}

// Draws the characters of one screen page; figures are left to other methods. Plain text goes out
// in runs, smooth text one character at a time through the given drawer, which must not be in use
// on another thread.
void CDiscreteReflowViewCore::DrawCharactersWith(gfx::Surface& s, int screenPage, const TextRect& text, bool smooth,
                                                 CAntiAliasDraw& drawer) {
    int first = 0, end = 0;
    ScreenPageObjects(screenPage, first, end);
    if (end <= first || text.Width() <= 0 || text.Height() <= 0) return;
    const auto& objects = m_layout->Objects();
    const uint32_t paper = m_layout->GetBackground() & 0xFFFFFF;
    std::u16string line;
    std::vector<double> xs;
    for (int i = first; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        if (ObjectKind(o) != 1) continue;
        const int x = text.left + o.layoutX, y = text.top + o.layoutY;
        // Line breaks and spaces leave no mark, and a low half reached here has either been drawn
        // with its high half or stands alone.
        if (o.code == 10 || o.code == u' ' || IsLow(o.code)) continue;
        // A colour override replaces the palette colour of the characters, and the run loop below
        // compares by the same rule.
        const uint32_t colour = m_layout->IsColorOverride() ? (m_layout->GetTextColor() & 0xFFFFFF) : PaletteColor(o.colour);
        const tagReflowFontKey key = m_layout->FontKeyOf(o);
        ReflowFontPtr font = m_layout->GetReflowFont(key);
        if (!font) continue;
        const gfx::FontSpec& spec = font->Spec();
        if (!smooth) {
            // Plain text goes out a run at a time: the characters that follow on one line in
            // one font and colour, each at its own laid-out x.
            line.clear();
            xs.clear();
            int j = i;
            for (; j < end; ++j) {
                const tagTEXT_OBJDATA& n = *objects[static_cast<size_t>(j)];
                if (j > i) {
                    // The first character sets line, font and colour and is taken without tests.
                    // Spaces inside a run do not end it; a figure, a line break or a different y
                    // does.
                    if (ObjectKind(n) != 1 || n.code == 10 || n.layoutY != o.layoutY) break;
                    // A low half belongs to the high half before it; a lone one is not drawn.
                    if (IsLow(n.code) && !IsHigh(line.back())) break;
                    if ((m_layout->IsColorOverride() ? (m_layout->GetTextColor() & 0xFFFFFF) : PaletteColor(n.colour)) !=
                        colour)
                        break;
                    if (!(m_layout->FontKeyOf(n) == key)) break;
                }
                line += static_cast<char16_t>(n.code);
                // One x for each UTF-16 unit, low halves included, so that xs and line stay the
                // same length.
                xs.push_back(text.left + n.layoutX);
            }
            s.draw_text_at(line, spec, 0xFF000000u | colour, xs.data(), y);
            // The loop's own ++i moves on to the first character not in the run. The run holds at
            // least one character, so the loop makes progress.
            i = j - 1;
            continue;
        }
        std::u16string run(1, static_cast<char16_t>(o.code));
        // The low half is joined to its high half here and skipped by the test above when the loop
        // reaches it.
        if (IsHigh(o.code) && i + 1 < end && IsLow(objects[static_cast<size_t>(i) + 1]->code))
            run += static_cast<char16_t>(objects[static_cast<size_t>(i) + 1]->code);
        {
            // Codes above 127 get a taller box, starting 2 pixels up instead of 1. For a size of
            // 120 the pixel height is 120 * 96 / 720 = 16, plus 2 for a wide character or 1 for
            // the others.
            const bool wide = o.code > 127;
            // The font's pixel height (tenths of a point at 96 dpi) with the drawer's margin.
            const int height = static_cast<int>(spec.size * 96 / 720) + (wide ? 2 : 1);
            if (wide)
                drawer.DrawText(s, Utf8(run), x, y - 2, o.layoutWidth, o.layoutHeight + 5, height, spec.face,
                                   spec.weight == 700, spec.italic, paper, colour);
            else
                drawer.DrawText(s, Utf8(run), x, y - 1, o.layoutWidth + 3, o.layoutHeight + 2, height, spec.face,
                                   spec.weight == 700, spec.italic, paper, colour);
        }
    }
}

// Draws the figures of one screen page, with a framed white box where a picture is not ready, and
// adds their document pages to figurePages without repeats.
void CDiscreteReflowViewCore::DrawFigures(gfx::Surface& s, int screenPage, const TextRect& text,
                                          std::vector<int>& figurePages) {
    int first = 0, end = 0;
    ScreenPageObjects(screenPage, first, end);
    if (end <= first || text.Width() <= 0 || text.Height() <= 0) return;
    const auto& objects = m_layout->Objects();
    for (int i = first; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        if (ObjectKind(o) != 2) continue;
        const int x = text.left + o.layoutX, y = text.top + o.layoutY;
        if (const gfx::Image* picture = FigurePicture(o)) {
            DrawImage(s, *picture, x, y, o.layoutWidth, o.layoutHeight);
        } else {
            s.fill_rect(x, y, o.layoutWidth, o.layoutHeight, 0xFFFFFFFF);
            Outline(s, {x + 1, y + 1, x + 1 + o.layoutWidth, y + 1 + o.layoutHeight}, kOutline);
        }
        const int page = o.pageIndex;  // a packed field: copied first
        if (std::find(figurePages.begin(), figurePages.end(), page) == figurePages.end()) figurePages.push_back(page);
    }
}

// Looks first among the pictures already used in this paint, then among those kept from the last
// one, and then asks for a new one. Pictures are keyed by the address of the layout object. The
// result points into m_figuresShown, so use it within the current paint.
const gfx::Image* CDiscreteReflowViewCore::FigurePicture(const tagTEXT_OBJDATA& figure) {
    if (auto shown = m_figuresShown.find(&figure); shown != m_figuresShown.end()) return &shown->second;
    if (auto kept = m_figures.find(&figure); kept != m_figures.end()) {
        gfx::Image& picture = m_figuresShown[&figure] = std::move(kept->second);
        m_figures.erase(kept);
        return &picture;
    }
    // The document makes one figure picture at a time: a waiting copy's ask goes first.
    if (m_figureAsked || m_pendingCopy || !m_actions.figureImage) return nullptr;
    // An empty answer stops further asks for the rest of this paint, while a finished picture
    // leaves the way open for the next figure.
    gfx::Image picture = m_actions.figureImage(figure);
    if (picture.empty()) {
        m_figureAsked = true;  // being made now: the others wait for a later paint
        return nullptr;
    }
    return &(m_figuresShown[&figure] = std::move(picture));
}

void CDiscreteReflowViewCore::DrawFooter(gfx::Surface& s, int screenPage, const TextRect& text, bool left,
                                         const std::string& title8, const std::string& face) {
    // Page numbers count from 1 for the reader: screen page 0 is printed as 1.
    if (screenPage < 0 || text.Width() <= 0) return;
    const std::string number = std::to_string(screenPage + 1);
    int nw = 0, nh = 0;
    s.measure_text(number, face, kFooterPixels, &nw, &nh);
    const int y = text.bottom + 15;
    const std::u16string title = platform::Utf8ToUtf16(title8);
    auto measure = [&](std::u16string_view run) {
        int w = 0, h = 0;
        s.measure_text(Utf8(run), face, kFooterPixels, &w, &h);
        return w;
    };
    // For text from 100 to 500 and a number 12 wide, a left page has the number at 100 and the
    // title from 122 with 374 pixels of room. A right page has the number at 488 and a title
    // ending at 478 with 378 pixels of room, so it can reach back to 100.
    if (left) {
        s.draw_text(number, face, kFooterPixels, kOutline, text.left, y);
        const std::u16string cut = CutFooterTitle(title, text.Width() - nw - 14, measure);
        if (!cut.empty()) s.draw_text(Utf8(cut), face, kFooterPixels, kOutline, text.left + nw + 10, y);
    } else {
        s.draw_text(number, face, kFooterPixels, kOutline, text.right - nw, y);
        const std::u16string cut = CutFooterTitle(title, text.Width() - nw - 10, measure);
        if (!cut.empty()) s.draw_text(Utf8(cut), face, kFooterPixels, kOutline, text.right - nw - 10 - measure(cut), y);
    }
}

void CDiscreteReflowViewCore::DrawSelection(gfx::Surface& s) {
    if (m_nSelKind == 0 || m_nSelFirst < 0) return;
    const bool smooth = m_forceSmooth >= 0 ? m_forceSmooth != 0 : m_layout->IsSmoothText();
    // Plain text gets its selection boxes 3 pixels further right than smooth text.
    const int shift = smooth ? 0 : 3;
    auto paint = [&](int screenPage, const TextRect& text) {
        int first = 0, end = 0;
        ScreenPageObjects(screenPage, first, end);
        // The selection is given as object positions across the whole layout; passing a page's own
        // range cuts it to what lies there, so one that spans a spread is painted in two parts.
        for (const TextRect& r : SelectionRects(m_layout->Objects(), first, end, m_nSelFirst, m_nSelLast, m_nSelKind))
            s.fill_rect(text.left + r.left + shift, text.top + r.top, r.Width(), r.Height(), kSelectionFill);
    };
    if (m_nViewMode == 7) {
        paint(m_nCurScreenPage - 1, m_textFirst);
        paint(m_nCurScreenPage, m_textSecond);
    } else {
        paint(m_nCurScreenPage, m_textFirst);
    }
}

void CDiscreteReflowViewCore::DrawBookEdge(gfx::Surface& s, const BookEdge& edge) {
    const int w = edge.rect.Width(), h = edge.rect.Height();
    if (m_layout->GetBookEdge() <= 0 || w <= 0 || h <= 0 || !m_pDocument) return;
    std::shared_ptr<const gfx::Image> texture = m_pDocument->GetFrustumTexture(edge.texture);
    if (!texture || texture->empty()) return;  // a missing texture leaves the edge undrawn
    // The texture is narrowed at its outer end by a twelfth of its width at both ends (the
    // perspective of the pages' block), then stretched over the edge.
    const int tw = texture->width(), th = texture->height();
    // The narrowing at the outer end, in texture pixels: 5 for a texture 60 wide.
    const int texCut = tw / 12;
    const bool outerLeft = edge.side == 1;
    // Narrowed once per texture and kept.
    WarpedEdge& kept = m_warpedEdges[edge.texture * 2 + (outerLeft ? 1 : 0)];
    // Narrowed again when the document hands out a different texture object. Holding the shared
    // pointer keeps the old object alive, so a new one cannot appear at the same address and be
    // taken for it.
    if (kept.texture != texture) {
        kept.texture = texture;
        kept.warped = outerLeft ? WarpBitmap(texture.get(), 0, 0, texCut, tw, th) : WarpBitmap(texture.get(), 2, 0, texCut, tw, th);
    }
    // If narrowing gave no picture, the plain texture is stretched over the edge instead.
    DrawImage(s, kept.warped.empty() ? *texture : kept.warped, edge.rect.left, edge.rect.top, w, h);
    // The narrowing carried over to the edge's height on screen: 5 pixels on a texture 200 high
    // become 20 on an edge 800 high. The lines below start at the inner corners and slope in by
    // this much, following the narrowed texture.
    const int cut = th > 0 ? texCut * h / th : 0;
    const int inner = outerLeft ? edge.rect.right - 1 : edge.rect.left;
    const int outer = outerLeft ? edge.rect.left : edge.rect.right - 1;
    Line(s, inner, edge.rect.top, outer, edge.rect.top + cut, kShadowPen);
    Line(s, inner, edge.rect.bottom - 1, outer, edge.rect.bottom - 1 - cut, kShadowPenLight);
    Line(s, outer, edge.rect.top + cut, outer, edge.rect.bottom - 1 - cut, kOutline);
}

void CDiscreteReflowViewCore::DrawInfoPanel(gfx::Surface& s) {
    // The panel appears only when option 3 is set. Paint calls this after everything else, so the
    // panel lies over the pages and their shadows.
    const tagViewModeSetting setting = ViewSetting();
    if (setting.nOption[3]) DrawReadingPanel(s, m_infoPicture.get(), setting.nOption[8], m_infoTexts, m_panelFace);
}

}  // namespace reflow
