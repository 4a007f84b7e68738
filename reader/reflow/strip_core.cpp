/*
 * Lays out, paints and scrolls a vertical strip of page pictures, one box below another with a
 * number tag under it, and keeps the document, the frame, the slider and the column view on the
 * framed page. OnSize computes the geometry that scrolling and painting share; commands, clicks
 * and scrolls then frame a page through SetCurrentPage. Paint asks the document for pictures, has
 * worker threads scale them, and draws what is ready. A finished picture comes back through
 * OnPrepared, which asks for another paint.
 */
#include "reader/reflow/strip_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include <cairo.h>

#include "platform/thread.h"
#include "reader/document/annotation.h"

namespace reflow {

namespace {

constexpr int kFirstItemTop = 66;
// Room between one box and the next; the number tag takes 5 to 20 of these 30 pixels.
constexpr int kItemGap = 30;
constexpr int kBoxInset = 41;

void StripLine(gfx::Surface& s, double x0, double y0, double x1, double y1, double width, uint32_t argb) {
    cairo_t* cr = s.context();
    cairo_save(cr);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The picture filling the box, only the part inside the clip drawn, with the best filter.
void DrawPictureInBox(gfx::Surface& s, const gfx::Image& image, const StripRect& box, const StripRect& clip) {
    if (image.empty() || box.Width() <= 0 || box.Height() <= 0) return;
    cairo_t* cr = s.context();
    const bool opaque = image.format() != gfx::PixelFormat::Argb32;
    // Cairo reads the image's own pixels here and copies nothing, so the image must outlive this
    // surface. The const_cast serves cairo's parameter type; the surface is used as a source
    // alone.
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(image.row(0))),
        opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, image.width(), image.height(), static_cast<int>(image.stride()));
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return;
    }
    cairo_save(cr);
    // The clip is in strip coordinates, so it is set before the translate and scale that map image
    // pixels to the box.
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
    cairo_translate(cr, box.left, box.top);
    cairo_scale(cr, static_cast<double>(box.Width()) / image.width(), static_cast<double>(box.Height()) / image.height());
    cairo_set_source_surface(cr, src, 0, 0);
    // The filter belongs to the pattern that cairo_set_source_surface has just made, so setting it
    // earlier would not affect this paint.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(src);
}

// The picture has at least the box's pixels (not a stand-in scaled up).
bool CoversBox(const gfx::Picture& picture, int width, int height) {
    auto header = gfx::dib::read_header(picture.bytes());
    // A DIB's height is negative when its rows run top down, hence the absolute value. An
    // unreadable header counts as not covering.
    return header && header.value().biWidth >= width && std::abs(header.value().biHeight) >= height;
}

StripRect StripClip(const StripRect& a, const StripRect& b) {
    StripRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

}  // namespace

StripGeometry ComputeStripGeometry(int clientWidth, int clientHeight, int pageWidth, int pageHeight, int pageCount,
                                   const StripGeometry& previous) {
    // Starting from the previous geometry keeps the last box height while the page size is unknown
    // (passed as 0).
    StripGeometry g = previous;
    // However narrow the sash makes the strip, a box keeps a pixel and the pitch a step.
    g.boxWidth = std::max(1, clientWidth - kBoxInset);
    // The box keeps the page's proportions: a client 141 wide gives a box 100 wide, and a page of
    // 600 x 800 makes it 133 high with a pitch of 163. The product is taken in 64 bits so that
    // large pages do not overflow.
    if (pageWidth > 0 && pageHeight > 0)
        g.boxHeight = std::max(1, static_cast<int>(static_cast<long long>(pageHeight) * g.boxWidth / pageWidth));
    g.boxHeight = std::max(1, g.boxHeight);
    g.pitch = std::max(1, g.boxHeight + kItemGap);
    const int stripHeight = std::max(0, clientHeight - kStripHeader);
    const long long max = static_cast<long long>(g.pitch) * std::max(0, pageCount) + 100;
    g.scrollMax = static_cast<int>(std::min<long long>(max, 0x3FFFFFFF));
    g.scrollPage = stripHeight;
    g.barShown = g.scrollMax >= stripHeight;
    return g;
}

void DrawStripAnnotationMarks(gfx::Surface& s, const std::vector<std::unique_ptr<CAnnotation>>& annotations,
                              int bookPage, double x, double y, double scale) {
    if (!(scale > 0)) return;
    cairo_t* cr = s.context();
    for (const auto& owned : annotations) {
        const CAnnotation* a = owned.get();
        if (!a || a->m_nPage != bookPage) continue;
        // The stored colour is 0xBBGGRR.
        const uint32_t c = a->m_colour;
        cairo_save(cr);
        cairo_set_source_rgba(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, 0x80 / 255.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        if (a->m_type == ANNOT_SCRIBBLE || a->m_type == ANNOT_LIGHTPEN) {
            const std::vector<POINT>& points = static_cast<const CStrokeAnnotation*>(a)->DrawnPoints();
            const double ratio = UsableRatio(a->m_fRatio, "stroke");
            // The pen width is divided by the stroke's own ratio before it is scaled: thickness 3
            // at ratio 1.5 and scale 0.2 gives 0.4 pixels.
            const double pen = a->m_type == ANNOT_SCRIBBLE
                                   ? std::max(1, static_cast<const CScribbleAnnotation*>(a)->m_nThickness) * scale / ratio
                                   : 10.0 * scale / ratio;
            if (!points.empty()) {
                cairo_set_line_width(cr, std::clamp(pen, 0.1, 4096.0));
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                cairo_move_to(cr, x + points[0].x * scale, y + points[0].y * scale);
                // Starts at the first point again, so a stroke of a single point becomes a
                // zero-length line, which the round cap turns into a dot.
                for (const POINT& p : points) cairo_line_to(cr, x + p.x * scale, y + p.y * scale);
                cairo_stroke(cr);
            }
        } else if (a->m_type == ANNOT_LINE) {
            const auto* line = static_cast<const CUnderlineAnnotation*>(a);
            if (line->IsComplete()) {
                cairo_set_line_width(cr, 2.0);
                cairo_move_to(cr, x + line->m_ptStart.x * scale, y + line->m_ptStart.y * scale);
                cairo_line_to(cr, x + line->m_ptEnd.x * scale, y + line->m_ptEnd.y * scale);
                cairo_stroke(cr);
            }
        }
        cairo_restore(cr);
    }
    s.mark_dirty();
}

int StripFirstIndex(const StripGeometry& g, int pos) { return std::max(0, pos) / std::max(1, g.pitch); }

// The box of the j-th page counted from StripFirstIndex. With a pitch of 163 and pos 400 the first
// index is 2 and its box starts at 66 - 74 = -8; the box of index 3 starts at 155.
StripRect StripItemRect(const StripGeometry& g, int pos, int j) {
    const int pitch = std::max(1, g.pitch);
    const int top = kFirstItemTop - std::max(0, pos) % pitch + j * pitch;
    return {g.XInset(), top, g.XInset() + g.boxWidth, top + g.boxHeight};
}

StripRect StripTagRect(const StripGeometry& g, const StripRect& box, int textWidth) {
    const int centre = g.XInset() + g.boxWidth / 2;
    const int top = box.bottom + 5;
    if (textWidth > 20) {
        const int left = centre - textWidth / 2 - 4;
        return {left, top, left + textWidth + 10, top + 15};
    }
    return {centre - 14, top, centre + 14, top + 15};
}

// Finds the page to frame at pos: the first one with more than half its box visible below the
// header, or -1 when there is none. The loop ends because the pitch is at least 1, which moves the
// boxes down past the client height.
int StripFramedAfterScroll(const StripGeometry& g, int pos, int clientHeight, int pageCount) {
    const int first = StripFirstIndex(g, pos);
    for (int j = 0;; ++j) {
        const int index = first + j;
        const StripRect r = StripItemRect(g, pos, j);
        if (index >= pageCount || r.top >= clientHeight) return -1;
        // Negative for a box wholly above the header, which then fails the test below. A box 133
        // high needs 67 visible rows.
        const int overlap = std::min(r.bottom, clientHeight) - std::max(r.top, kStripHeader);
        if (overlap * 2 > g.boxHeight) return index;
    }
}

CReflowStripCore::CReflowStripCore(IViewerDocument* doc, IViewFrame* frame) : m_pDocument(doc), m_pFrame(frame) {}

CReflowStripCore::~CReflowStripCore() {
    // A worker's picture that comes later finds no strip.
    m_self.Clear();
}

bool CReflowStripCore::RightToLeft() const { return m_pDocument && !m_pDocument->IsLeftToRight(1); }

// Turns a strip index into a book page and, being its own inverse, a book page into a strip index:
// with 10 pages read right to left, 0 becomes 9 and 9 becomes 0. Paint asks for pictures and marks
// by book page, while m_nFramed and the hit map hold strip indexes.
int CReflowStripCore::BookPageOf(int index) const { return RightToLeft() ? m_nPageCount - 1 - index : index; }

void CReflowStripCore::OnInitialUpdate(const std::string& numberFace) {
    if (!numberFace.empty()) m_numberFace = numberFace;
    if (!m_pDocument) return;
    m_nDocPage = m_nFramed = std::max(0, m_pDocument->GetCurrentPage());
    m_nPageCount = m_pDocument->GetTotalPage();
    if (m_nPageCount > 0) m_pDocument->LoadThumbnail(std::min(m_nDocPage, m_nPageCount - 1));
}

void CReflowStripCore::OnSize(int width, int height) {
    m_nClientW = width;
    m_nClientH = height;
    if (!m_pDocument) return;
    m_nPageCount = m_pDocument->GetTotalPage();
    m_nDocPage = m_nFramed = std::max(0, m_pDocument->GetCurrentPage());
    tagSIZE size{};
    const bool known = m_pDocument->GetLayoutPageSize(m_nDocPage, size);
    m_geometry = ComputeStripGeometry(width, height, known ? size.cx : 0, known ? size.cy : 0, m_nPageCount, m_geometry);
    // Puts the current page 50 pixels below the first box's place: at pitch 163, page 3 gives 439,
    // which draws its box at 116 instead of 66. The upper bound is the last position the scroll
    // range allows for this page size.
    m_nPos = std::clamp(m_geometry.pitch * m_nDocPage - 50, 0, std::max(0, m_geometry.scrollMax - m_geometry.scrollPage + 1));
    ApplyBar();
    if (m_actions.invalidate) m_actions.invalidate();
}

void CReflowStripCore::ApplyBar() {
    if (!m_geometry.barShown) m_nPos = 0;
    if (m_actions.applyScrollBar) m_actions.applyScrollBar(m_geometry, m_nPos);
}

// Moves the strip to pos held within the range: a scrollMax of 1730 and a scrollPage of 600 end at
// 1131.
void CReflowStripCore::SetPos(int pos) {
    m_nPos = m_geometry.barShown ? std::clamp(pos, 0, std::max(0, m_geometry.scrollMax - m_geometry.scrollPage + 1)) : 0;
    ApplyBar();
    if (m_actions.invalidate) m_actions.invalidate();
}

void CReflowStripCore::SetDocumentPage(int index) {
    m_nDocPage = index;
    if (m_pDocument && m_pDocument->GetCurrentPage() != index) m_pDocument->SetCurrentPage(index);
}

// Makes a strip index the framed page and brings the document, the frame's controls and the slider
// to it, then scrolls the strip to show it. A negative index is ignored and one past the end
// becomes the last page. The column view is not told here; callers do that through columnGoToPage.
void CReflowStripCore::SetCurrentPage(int index) {
    if (index < 0) return;
    index = std::min(index, std::max(0, m_nPageCount - 1));
    m_nFramed = index;
    // The document's page follows the framed one (never the painting).
    SetDocumentPage(index);
    if (m_pFrame) {
        m_pFrame->ShowPage(index, m_nPageCount, 8, RightToLeft());
        const bool first = index == 0, last = index == m_nPageCount - 1;
        // The page toolbar's first, previous, next and last buttons (0-3) grey at the ends.
        m_pFrame->EnablePageButton(0, !first);
        m_pFrame->EnablePageButton(1, !first);
        m_pFrame->EnablePageButton(2, !last);
        m_pFrame->EnablePageButton(3, !last);
    }
    if (m_actions.sliderSetCurrentPage) m_actions.sliderSetCurrentPage(index + 1);
    SetPos(m_geometry.pitch * index - 50);
}

int CReflowStripCore::Navigate(int command, int page) {
    if (m_pDocument) m_nPageCount = m_pDocument->GetTotalPage();
    if (m_nPageCount <= 0) return 0;
    page = std::min(page, m_nPageCount - 1);
    // Comes before the page changes, while the document still stands on the page being left.
    if (m_pDocument) m_pDocument->AccumulatePageTime(m_pDocument->ReadingNow());
    int target = -1;
    switch (command) {
    // The page asked for is a book page, the target a strip index: with 10 pages read right to
    // left, page 2 leads to 7.
    case kCmdGotoPage: target = RightToLeft() ? m_nPageCount - 1 - page : page; break;
    case kCmdFirstPage: target = 0; break;
    case kCmdPrevPage: target = m_nFramed > 0 ? m_nFramed - 1 : -1; break;
    case kCmdNextPage: target = m_nFramed < m_nPageCount - 1 ? m_nFramed + 1 : -1; break;
    case kCmdLastPage: target = m_nPageCount - 1; break;
    default: break;
    }
    // Also refuses a negative page number, which the upper limit above lets through.
    if (target >= 0 && target < m_nPageCount) {
        SetCurrentPage(target);
        if (m_actions.columnGoToPage) m_actions.columnGoToPage(target);
    } else {
        target = -1;
    }
    if (m_actions.focusColumn) m_actions.focusColumn();
    return target >= 0 ? 1 : 0;
}

void CReflowStripCore::AfterScroll(int oldPos) {
    if (m_nPos == oldPos) return;
    const int framed = StripFramedAfterScroll(m_geometry, m_nPos, m_nClientH, m_nPageCount);
    if (framed >= 0 && framed != m_nFramed) {
        // SetCurrentPage scrolls to the page's own place, so the position must be saved before it.
        const int pos = m_nPos;
        SetCurrentPage(framed);
        SetPos(pos);  // the user's scroll stands; framing only follows it
        if (m_actions.columnGoToPage) m_actions.columnGoToPage(framed);
    }
}

// Steps by a tenth of the visible height or by the whole of it. Moves up may pass below 0 here, as
// SetPos brings them back into range; with a scrollPage of 600 a line is 60.
void CReflowStripCore::OnVScroll(int code, int trackPos) {
    const int page = m_geometry.scrollPage;
    const int line = page / 10;
    const int bottom = std::max(0, m_geometry.scrollMax - page + 1);
    int pos = m_nPos;
    switch (code) {
    case 0: pos -= line; break;                       // line up
    case 1: pos = std::min(pos + line, bottom); break;  // line down
    case 2: pos -= page; break;
    case 3: pos = std::min(pos + page, bottom); break;
    case 4: pos = trackPos; break;
    case 5: pos = 0; break;
    case 6: pos = bottom; break;
    case 8:
        if (m_actions.invalidate) m_actions.invalidate();
        return;
    default: return;
    }
    const int old = m_nPos;
    SetPos(pos);
    AfterScroll(old);
}

void CReflowStripCore::OnMouseWheel(int delta) {
    if (delta > 0) OnVScroll(0);
    else if (delta < 0) OnVScroll(1);
}

void CReflowStripCore::OnKeyDown(Key key) {
    int command = 0;
    switch (key) {
    case Key::PageUp: command = kCmdPrevPage; break;
    case Key::PageDown: command = kCmdNextPage; break;
    case Key::End: command = kCmdLastPage; break;
    case Key::Home: command = kCmdFirstPage; break;
    case Key::Up: OnVScroll(0); return;
    case Key::Down: OnVScroll(1); return;
    default: return;
    }
    Navigate(command, 0);
    // Navigate gives the focus to the column view; the strip takes it back so that further keys
    // arrive here.
    if (m_actions.focusStrip) m_actions.focusStrip();
}

// Looks the point up in the areas recorded by the last Paint, so before the first paint a click
// finds nothing.
void CReflowStripCore::OnLButtonDown(int x, int y) {
    for (const auto& [index, rect] : m_hitMap)
        if (rect.Contains(x, y)) {
            SetCurrentPage(index);
            if (m_actions.columnGoToPage) m_actions.columnGoToPage(index);
            if (m_actions.invalidate) m_actions.invalidate();
            return;
        }
}

void CReflowStripCore::OnActivateView() {
    if (m_pFrame) {
        m_pFrame->UpdateMenusForViewMode(8);
        m_pFrame->CheckViewModeButton(7);
        m_pFrame->SetNonPageView(true);
        m_pFrame->ShowPage(std::max(0, m_nFramed), m_nPageCount, 8, RightToLeft());
        m_pFrame->UpdateNavigationTexts(8);
    }
    if (m_actions.sliderSetCurrentPage) m_actions.sliderSetCurrentPage(std::max(0, m_nFramed) + 1);
}

// Runs on a worker thread, so it touches nothing of the strip. When a step fails the result has no
// image but still names its source and size, by which Paint knows the attempt and does not repeat
// it.
CReflowStripCore::PreparedPicture CReflowStripCore::PreparePicture(const PicturePtr& picture, int width, int height) {
    PreparedPicture ready;
    ready.source = picture;
    ready.width = width;
    ready.height = height;
    ready.whole = CoversBox(*picture, width, height);
    auto converted = picture->to_image(gfx::dib::RowOrder::BottomUp);
    if (!converted || converted->empty()) return ready;
    // Scaled once into a picture of the box's size with the filter the box is drawn with;
    // transparent where the scaled edges leave it, as the strip under it showed through.
    auto scaled = gfx::Image::create(width, height, gfx::PixelFormat::Argb32);
    if (!scaled) return ready;
    std::unique_ptr<gfx::Surface> target =
        gfx::Surface::over(scaled->row(0), width, height, static_cast<int>(scaled->stride()));
    if (!target) return ready;
    target->clear(0);
    DrawPictureInBox(*target, *converted, StripRect{0, 0, width, height}, StripRect{0, 0, width, height});
    // The surface draws into the image's own pixels, so it is flushed and let go before the image
    // is moved out.
    target->flush();
    target.reset();
    ready.image = std::move(*scaled);
    return ready;
}

void CReflowStripCore::StartPreparing(int page, const PicturePtr& picture, int width, int height) {
    // Paints may come again before the worker is done, so an ask under way for the same picture
    // and size is left to finish.
    auto asked = m_preparing.find(page);
    if (asked != m_preparing.end() && asked->second.source == picture && asked->second.width == width &&
        asked->second.height == height)
        return;
    // Replaces an older ask for the page, whose result OnPrepared will then drop.
    PreparedPicture& ask = m_preparing[page];
    ask.source = picture;
    ask.width = width;
    ask.height = height;
    // The thread holds copies of its inputs and of m_self rather than this, since the strip may be
    // gone before the picture is ready.
    platform::Thread([self = m_self, page, picture, width, height] {
        platform::LowerThreadPriority(platform::kPageWorkNice);
        auto ready = std::make_shared<PreparedPicture>(PreparePicture(picture, width, height));
        self.Post([page, ready](CReflowStripCore& core) { core.OnPrepared(page, std::move(*ready)); });
    }).Detach();
}

void CReflowStripCore::OnPrepared(int page, PreparedPicture ready) {
    auto asked = m_preparing.find(page);
    // Only the last ask of a page is taken (an older one's picture was replaced meanwhile).
    if (asked == m_preparing.end() || asked->second.source != ready.source || asked->second.width != ready.width ||
        asked->second.height != ready.height)
        return;
    m_preparing.erase(asked);
    ++m_nPicturesPrepared;
    m_prepared[page] = std::move(ready);
    if (m_actions.invalidate) m_actions.invalidate();
}

// Draws the strip into a back buffer the strip owns and returns it, or null when no buffer can be
// made. The same pass rebuilds the hit map and the set of prepared pictures.
gfx::Surface* CReflowStripCore::Paint(double scale) {
    const int width = std::max(1, m_nClientW), height = std::max(1, m_nClientH);
    if (!m_backBuffer || m_backBuffer->width() != width || m_backBuffer->height() != height ||
        m_backBuffer->scale() != scale)
        m_backBuffer = gfx::Surface::create(width, height, scale);
    if (!m_backBuffer) return nullptr;
    gfx::Surface& s = *m_backBuffer;
    s.clear(0xFFEFEFEF);
    const StripRect strip{3, kStripHeader, width - 3, height};
    s.fill_rect(strip.left, strip.top, strip.Width(), strip.Height(), 0xFFCCC8B8);
    s.stroke_rect(strip.left + 0.5, strip.top + 0.5, strip.Width() - 1, strip.Height() - 1, 1, 0xFF99A0A8);
    m_hitMap.clear();
    std::map<int, PreparedPicture> prepared;  // the pages shown now keep theirs
    const int docPage = m_pDocument ? m_pDocument->GetCurrentPage() : -1;
    std::list<int> requested;
    const StripGeometry& g = m_geometry;
    const int pos = g.barShown ? m_nPos : 0;
    const int first = StripFirstIndex(g, pos);
    for (int j = 0;; ++j) {
        const int k = first + j;
        const StripRect box = StripItemRect(g, pos, j);
        if (box.top >= height || k >= m_nPageCount) break;
        const int p = BookPageOf(k);
        const StripRect visible = StripClip(box, strip);
        if (m_pDocument && visible.Height() > 0) {
            tagSIZE thumb{};
            const bool hasThumb = m_pDocument->GetThumbnailSize(p, thumb);
            PicturePtr picture;
            // The thumbnail serves when it is at least as large as the box both ways. A box of 100
            // x 133 with a thumbnail of 96 x 128 asks for the page's picture instead and lists the
            // page for RequestPages.
            if (!hasThumb || g.boxWidth > thumb.cx || g.boxHeight > thumb.cy) {
                picture = m_pDocument->GetPageImage(p, GRect(0, 0, g.boxWidth, g.boxHeight), 1, nullptr);
                requested.push_back(p);
            } else {
                picture = m_pDocument->GetThumbnailImage(p);
            }
            const gfx::Image* image = nullptr;
            if (picture && !picture->empty()) {
                auto found = m_prepared.find(p);
                // When the box has changed size the old picture is not carried over, and the page
                // is white until a worker delivers the new one.
                const bool sameBox = found != m_prepared.end() && found->second.width == box.Width() &&
                                     found->second.height == box.Height();
                // The same picture is not made ready again; nor is the stand-in (the thumbnail
                // or a smaller picture) the document offers once the page's own picture was
                // let go, while the page drawn from it is kept. Another picture is made ready
                // on a worker, the page showing what it showed until it comes.
                if (!sameBox || (found->second.source != picture &&
                                 (!found->second.whole || CoversBox(*picture, box.Width(), box.Height()))))
                    StartPreparing(p, picture, box.Width(), box.Height());
                // Moved after the test above, which still needs the old source, and even with an
                // empty image, so that a failed attempt is remembered.
                if (sameBox) {
                    PreparedPicture& ready = prepared[p];
                    ready = std::move(found->second);
                    if (!ready.image.empty()) image = &ready.image;
                }
            }
            if (image) {
                DrawPictureInBox(s, *image, box, visible);
                tagSIZE layout{};
                if (m_pDocument->GetLayoutPageSize(p, layout) && layout.cx > 0) {
                    cairo_t* cr = s.context();
                    cairo_save(cr);
                    cairo_rectangle(cr, visible.left, visible.top, visible.Width(), visible.Height());
                    cairo_clip(cr);
                    DrawStripAnnotationMarks(s, m_pDocument->GetAnnotations(), p, box.left, box.top,
                                             static_cast<double>(g.boxWidth) / layout.cx);
                    cairo_restore(cr);
                }
            } else {
                s.fill_rect(visible.left, visible.top, visible.Width(), visible.Height(), 0xFFFFFFFF);
            }
        }
        const bool framed = k == m_nFramed;
        if (framed) {
            s.stroke_rect(box.left, box.top, box.Width(), box.Height(), 2, kStripFrameColour);
            s.stroke_rect(box.left - 1, box.top - 1, box.Width() + 3, box.Height() + 3, 2, kStripFrameColour);
        } else {
            // Half-pixel offsets centre a one-pixel line on a pixel row or column, so it is not
            // smeared over two.
            s.stroke_rect(box.left + 0.5, box.top + 0.5, box.Width(), box.Height(), 1, 0xFF000000);
            StripLine(s, box.left + 3, box.bottom + 1.5, box.right + 1, box.bottom + 1.5, 1, 0xFF808080);
            StripLine(s, box.right + 1.5, box.top + 3, box.right + 1.5, box.bottom + 1, 1, 0xFF808080);
        }
        char number[16];
        std::snprintf(number, sizeof number, "%d", p + 1);
        const double pixels = kStripNumberPoints * 96.0 / 72.0;
        int tw = 0, th = 0;
        s.measure_text(number, m_numberFace, pixels, &tw, &th);
        const StripRect tag = StripTagRect(g, box, tw);
        s.fill_rect(tag.left, tag.top, tag.Width(), tag.Height(), 0xFFFFFFFF);
        s.stroke_rect(tag.left + 0.5, tag.top + 0.5, tag.Width() - 1, tag.Height() - 1, 1, 0xFF000000);
        const int centre = g.XInset() + g.boxWidth / 2;
        s.draw_text(number, m_numberFace, pixels, 0xFF000000, centre - tw / 2, tag.top + 2 + (15 - th) / 2);
        if (framed) s.stroke_rect(tag.left - 0.5, tag.top - 0.5, tag.Width() + 1, tag.Height() + 1, 1, kStripFrameColour);
        // The area under the box, where the number tag sits, counts as part of it for clicks.
        StripRect hit = visible;
        hit.bottom = std::min(height, hit.bottom + kItemGap);
        m_hitMap[k] = hit;
    }
    // Pictures of pages not shown in this paint are dropped here.
    m_prepared = std::move(prepared);
    if (m_pDocument && !requested.empty()) m_pDocument->RequestPages(requested, 0);
    // A picture asked for above may have made its page the document's (a page asked for at
    // its full size stands as the current one): the paint leaves the page it found.
    if (m_pDocument && m_pDocument->GetCurrentPage() != docPage) m_pDocument->SetCurrentPage(docPage);
    // Painted after the boxes, because their frames and number tags are not clipped and may reach
    // up into the header.
    s.fill_rect(0, 0, width, kStripHeader, 0xFFE7E7E7);
    StripLine(s, 3, kStripHeader + 0.5, width - 3, kStripHeader + 0.5, 1, 0xFF99A0A8);
    s.flush();
    return &s;
}

}  // namespace reflow
