// The group view's paint: background, the row of pages around the current unit, dimming,
// placeholders, the cover title, region frames, search hits, annotations, and the area copy.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <list>

#include "gfx/dib.h"
#include "platform/encoding.h"
#include "reader/document/annotation.h"
#include "reader/groupview/group_view_core.h"

namespace groupview {

namespace {

// Cairo takes straight, not premultiplied, components from 0 to 1, so each byte is divided by 255:
// 0x80FF0000 becomes red 1.0 with alpha 128/255, about 0.5.
void SetColour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

// A colour as stored (red in the low byte) with the given alpha, as 0xAARRGGBB.
uint32_t ArgbOf(uint32_t stored, uint32_t alpha) {
    // Green stays in place while the low and third bytes swap, and the stored top byte is dropped:
    // 0x000000FF (red) with alpha 0x80 gives 0x80FF0000.
    return alpha << 24 | (stored & 0xFF) << 16 | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

// The common part of two rectangles, or a default one when they are apart or only touch, which
// callers test with Empty. {0,0,100,100} and {80,90,50,50} give {80,90,20,10}.
GroupRect Intersect(const GroupRect& a, const GroupRect& b) {
    const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
    if (r <= l || btm <= t) return GroupRect{};
    return GroupRect{l, t, r - l, btm - t};
}

bool Empty(const GroupRect& r) { return r.width <= 0 || r.height <= 0; }

// A page picture of the library (a DIB block) wrapped as a Cairo pattern scaled onto `r`;
// null when the block is not a picture. The document's page pictures are bottom-up unless
// their header says otherwise, also those made while their page was still decoding.
cairo_surface_t* WrapPicture(const gfx::Picture& picture, int& width, int& height, bool& topDown) {
    auto header = gfx::dib::read_header(picture.bytes());
    if (!header) return nullptr;
    width = header.value().biWidth, height = std::abs(header.value().biHeight);
    // Cairo reads width * height * 4 bytes without knowing the block's length, so a block that is
    // too short or not 32 bits deep is refused here.
    if (width <= 0 || height <= 0 || header.value().biBitCount != 32 ||
        picture.size() < gfx::dib::kHeaderSize + static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return nullptr;
    topDown = header.value().biHeight < 0;
    // The surface points into the picture's own bytes without copying them, so the picture must
    // outlive it. It is only ever a source, which is what makes the const_cast acceptable. RGB24
    // ignores the fourth byte of each pixel.
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(picture.data() + gfx::dib::kHeaderSize),
                                                             CAIRO_FORMAT_RGB24, width, height, width * 4);
    // Cairo reports failure through an error surface rather than null, so the status has to be
    // read, and the error surface is released like a normal one.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// The first `limit` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t limit) {
    // Bytes of the form 10xxxxxx continue a character, the others start one. The loop stops at the
    // start byte of the character after the limit, so no character is cut in half: "aéb" with
    // limit 2 yields three bytes.
    size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) break;
            ++count;
        }
    }
    return text.substr(0, i);
}

}  // namespace

// Nothing is redrawn here. The next Paint notices the new name in RebuildBackground, which
// compares the name and not the image, so a different image needs a different name to be taken at
// the same client size.
void CGroupViewCore::SetBackgroundImage(std::shared_ptr<const gfx::Image> image, const std::string& name) {
    m_skin = std::move(image);
    m_skinName = name;
}

void CGroupViewCore::SetFaces(const std::string& placeholder, const std::string& title, const std::string& bookmark) {
    // An empty name keeps the face set before, so a caller can change one face without knowing the
    // others.
    if (!placeholder.empty()) m_placeholderFace = placeholder;
    if (!title.empty()) m_titleFace = title;
    if (!bookmark.empty()) m_bookmarkFace = bookmark;
}

void CGroupViewCore::RebuildBackground() {
    // Client size and skin name together identify the background, for example "800x600:name". The
    // stretched skin is reused by every paint until one of them changes.
    const std::string key = std::to_string(m_nClientW) + "x" + std::to_string(m_nClientH) + ":" + m_skinName;
    // The surface is tested as well as the key: the key is stored before the surface is created,
    // so after a failed creation the next paint tries again.
    if (m_background && key == m_backgroundFor) return;
    m_backgroundFor = key;
    m_background = gfx::Surface::create(std::max(m_nClientW, 1), std::max(m_nClientH, 1));
    if (!m_background) return;
    m_background->clear(kBackground);
    if (m_skin && !m_skin->empty())
        m_background->draw_pixels(reinterpret_cast<const uint32_t*>(m_skin->data()), m_skin->width(), m_skin->height(),
                                  static_cast<int>(m_skin->stride()), 0, 0, m_nClientW, m_nClientH,
                                  m_skin->format() == gfx::PixelFormat::Rgb24);
    m_background->flush();
}

// Draws back to front: background, the row of pages, annotations, then the capture rectangle.
// Afterwards it requests pages and drops pictures of pages no longer kept. The result belongs to
// the core and is overwritten by the next paint.
gfx::Surface* CGroupViewCore::Paint() {
    if (!Ready() || m_units.units.empty() || !m_backBuffer) return nullptr;
    ++m_nPaints;
    gfx::Surface& s = *m_backBuffer;
    m_pDocument->SetViewMode(kViewMode);
    // These lists describe one paint only. The row loop fills m_pageRects and DrawAnnotations then
    // looks pages up in it, so the clearing comes first and the annotations come after the whole
    // row.
    m_drawnStrokes.clear();
    m_pageRects.clear();
    m_bookmarkMarks.clear();

    RebuildBackground();
    cairo_t* cr = s.context();
    if (m_background) {
        cairo_save(cr);
        cairo_set_source_surface(cr, m_background->native(), 0, 0);
        // SOURCE replaces the old pixels instead of blending with them. Dimmed pages are
        // translucent, so anything left from the last paint would show through them.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
    } else {
        s.clear(kBackground);
    }

    const int n = PageCount();
    // The index is brought back into the list before it is used as a subscript. The upper bound is
    // at least 0 because an empty list has already returned.
    m_nCurUnit = std::clamp(m_nCurUnit, 0, static_cast<int>(m_units.units.size()) - 1);
    const GroupUnit& unit = m_units.units[static_cast<size_t>(m_nCurUnit)];
    const int p = unit.page;
    const bool wholePage = unit.kind != UnitKind::Region;
    const GroupRect current{m_fit.offsetX, m_fit.offsetY, m_fit.width, m_fit.height};
    // This option is the gap between pages, and DrawUnit also draws the black page border only
    // when it is above 0.
    const int gap = m_setting.nOption[4];
    m_row = PlanRow(p, current, gap, ContentWidth(), n);
    for (const DrawnPage& drawn : m_row.drawn) {
        // Page and rectangle must both match. Only such an entry gets the unit, and with it the
        // undimmed region and the search highlight.
        const bool isCurrent = drawn.page == p && drawn.rect == current;
        DrawUnit(s, drawn.page, drawn.rect, isCurrent ? &unit : nullptr, wholePage);
        DrawCoverTitle(s, drawn.page, drawn.rect);
        if (isCurrent) DrawHighlight(s, drawn.rect);
        m_pageRects[drawn.page] = drawn.rect;
        if (m_setting.nOption[7]) DrawRegionFrames(s, drawn.page, drawn.rect);
    }
    DrawAnnotations(s);

    // The current page, then the pages kept beside it in the order they joined (the current
    // page again first): the document decodes outwards from the first entry, and among the
    // entries after it, so the current page is both where it starts and one it decodes.
    std::list<int> requests;
    // Covers (-1 and n) are left out, as they are not pages to decode. With p = 5 and kept 5, 6, 4
    // the list becomes 5, 5, 6, 4; the repeated 5 is intended.
    if (p >= 0 && p < n) requests.push_back(p);
    for (int page : m_row.kept)
        if (page >= 0 && page < n) requests.push_back(page);
    if (!requests.empty()) m_pDocument->RequestPages(requests, RequestKind(m_nThumbW, m_nThumbH, current));
    {
        // Pictures of pages that left the row are released here, which bounds the memory held.
        // m_cache is shared under the lock; m_scaled below belongs to the UI thread and needs
        // none.
        std::lock_guard lock(m_csCache);
        std::erase_if(m_cache, [this](const auto& entry) {
            return std::find(m_row.kept.begin(), m_row.kept.end(), entry.first) == m_row.kept.end();
        });
    }
    std::erase_if(m_scaled, [this](const auto& entry) {
        return std::find(m_row.kept.begin(), m_row.kept.end(), entry.first) == m_row.kept.end();
    });
    if (m_actions.showPageMedia) m_actions.showPageMedia(m_row.drawn);

    // The area is copied only in a paint that draws no drag rectangle, so the rectangle never ends
    // up in the copied picture. A request made during a drag waits for a paint after it.
    if (m_actions.captureMode && m_actions.captureMode()) {
        if (m_bDragging) {
            const int l = std::min(m_drag[0], m_drag[2]), t = std::min(m_drag[1], m_drag[3]);
            const int w = std::abs(m_drag[2] - m_drag[0]), h = std::abs(m_drag[3] - m_drag[1]);
            if (w > 0 && h > 0) s.stroke_rect(l + 0.5, t + 0.5, w, h, 1.0, 0xFF000000);
        } else if (m_bAreaCopyPending) {
            // Cleared before the copy, so a failed copy is logged once and not repeated at every
            // paint.
            m_bAreaCopyPending = false;
            CopyArea(s);
        }
    } else {
        // Outside capture mode a waiting copy is dropped. The document's current page follows the
        // view only here, so it stays put while an area is being captured.
        m_bAreaCopyPending = false;
        m_pDocument->SetCurrentPage(p);
    }
    s.flush();
    return &s;
}

// Chooses a picture source by drawn size and page, has ScaledPicture bring it to the size of `r`,
// and blits it dimmed or plain. Every failure on the way leaves `drawn` false and ends in the
// placeholder; exceptions are logged so the rest of the row is still painted.
void CGroupViewCore::DrawUnit(gfx::Surface& s, int page, const GroupRect& r, const GroupUnit* unit, bool wholePage) {
    if (!m_pDocument) {
        Log("!pDoc err");
        return;
    }
    const int n = PageCount();
    const bool cover = page == -1 || page == n;
    // Covers have no regions, so they count as whole pages even while the current unit is a
    // region.
    if (cover) wholePage = true;
    const int currentPage = CurrentPage();
    // `r` may reach far outside the view when zoomed in. Blits are clipped to this part, which
    // leaves out the strips of the two counters.
    const GroupRect visible = Intersect(r, GroupRect{0, 0, ContentWidth(), ContentHeight()});
    PicturePtr picture;
    PageImageInfo info;
    bool sized = true;  // the picture was asked for at the drawn size
    GRect asked(0, 0, r.width, r.height);
    try {
        // A thumbnail serves a page drawn no larger than it; a larger one is decoded.
        const int thumbnailSide = std::min(kThumbnailSide, std::max(m_nThumbW, m_nThumbH));
        // With a 200 x 280 thumbnail, a page drawn 190 x 270 uses it and one drawn 400 x 560 does
        // not. While the thumbnail size is still 0, no page of a visible size qualifies.
        if (wholePage && std::max(r.width, r.height) <= thumbnailSide) {
            if (cover) picture = m_pDocument->GetPageImage(page, asked, 0, &info);
            else picture = m_pDocument->GetThumbnailImage(page), sized = false;
        } else if (page == currentPage) {
            // The current page at a long side of 2560: kept while it is complete.
            sized = false;
            // The lock stays held across GetPageImage below. std::mutex is not recursive, so
            // nothing that call runs on this thread may take m_csCache again.
            std::lock_guard lock(m_csCache);
            auto cached = m_cache.find(page);
            // Erasing the mark consumes it: one notice of further decoding leads to at most one
            // request with the redo argument set.
            const bool redo = m_redo.erase(page) > 0;
            if (cached != m_cache.end() && cached->second.complete && cached->second.picture) {
                picture = cached->second.picture;
            } else {
                // Scales the reference page so that its longer side is kMaxDrawnSide: 600 x 800
                // becomes 1920 x 2560. The product is formed in 64 bits so it cannot overflow
                // before the division. Without a reference size the drawn size is asked for.
                const int longer = std::max(m_nRefW, m_nRefH);
                if (longer > 0)
                    asked = GRect(0, 0, static_cast<int>(static_cast<int64_t>(m_nRefW) * kMaxDrawnSide / longer),
                                  static_cast<int>(static_cast<int64_t>(m_nRefH) * kMaxDrawnSide / longer));
                if (!asked.isempty()) {
                    picture = m_pDocument->GetPageImage(page, asked, redo ? 1 : 0, &info);
                    // An incomplete, substitute or null picture is stored as not complete, so the
                    // next paint asks for it again instead of settling for it.
                    m_cache[page] = Cached{picture, picture && !info.incomplete && !info.substitute};
                }
            }
        } else {
            picture = m_pDocument->GetPageImage(page, asked, 0, &info);
        }
    } catch (const std::exception&) {
        char line[96];
        std::snprintf(line, sizeof line, "gie,%d: %d,%d,%d,%d", page, 0, asked.width(), 0, asked.height());
        Log(line);
        // Dropping the picture sends this page down the placeholder path below.
        picture.reset();
    }

    const DimChoice dim = ChooseDim(page, currentPage, !wholePage);
    const bool regionHere = unit && unit->kind == UnitKind::Region && unit->page == page;
    // Unit coordinates are scaled by the zoom and moved to the page's origin: left 100 at zoom 1.5
    // on a page at x = 40 gives 190. Without a unit the region has no size and is never undimmed.
    const GroupRect region{r.x + static_cast<int>(unit ? unit->left * m_fit.zoom : 0),
                           r.y + static_cast<int>(unit ? unit->top * m_fit.zoom : 0),
                           static_cast<int>(unit ? (unit->right - unit->left) * m_fit.zoom : 0),
                           static_cast<int>(unit ? (unit->bottom - unit->top) * m_fit.zoom : 0)};
    bool drawn = false;
    if (picture && !picture->empty() && !Empty(visible) && r.width > 0 && r.height > 0) {
        try {
            if (gfx::Surface* scaled = ScaledPicture(page, picture, info.incomplete, r.width, r.height)) {
                cairo_t* cr = s.context();
                cairo_save(cr);
                cairo_rectangle(cr, visible.x, visible.y, visible.width, visible.height);
                cairo_clip(cr);
                cairo_set_source_surface(cr, scaled->native(), r.x, r.y);
                // At alpha 150/255 the background shows through: white over the plain grey 0x5A
                // (90) comes out near 187.
                if (dim.dimmed) cairo_paint_with_alpha(cr, kDimAlpha);
                else cairo_paint(cr);
                cairo_restore(cr);
                // The region is painted a second time at full strength over the dimmed page. Using
                // the same source origin makes both copies line up to the pixel.
                const GroupRect undim = Intersect(region, visible);
                if (dim.undimRegion && regionHere && !Empty(undim)) {
                    cairo_save(cr);
                    cairo_rectangle(cr, undim.x, undim.y, undim.width, undim.height);
                    cairo_clip(cr);
                    cairo_set_source_surface(cr, scaled->native(), r.x, r.y);
                    cairo_paint(cr);
                    cairo_restore(cr);
                }
                // Set only after all blits, so an exception in between still brings up the
                // placeholder.
                drawn = true;
            }
        } catch (const std::exception&) {
            Log(sized ? "gi err" : "thum err");
        }
    }
    try {
        // A whole page shows its number from 1, so the front cover shows 0. A region shows its
        // unit number instead. Other pages seen while a region is current get only the pale fill.
        if (!drawn) {
            if (!Empty(visible)) s.fill_rect(visible.x, visible.y, visible.width, visible.height, kMissingPicture);
            if (wholePage) DrawPlaceholder(s, page + 1, r);
            else if (regionHere) DrawPlaceholder(s, m_nCurUnit + 1, region);
        }
        // The line runs just outside the page: for x = 10 and width 100 it covers pixel columns 9
        // and 110 and leaves 10 to 109 untouched.
        if (m_setting.nOption[4] > 0 && r.width > 0 && r.height > 0)
            s.stroke_rect(r.x - 0.5, r.y - 0.5, r.width + 1, r.height + 1, 1.0, 0xFF000000);
    } catch (const std::exception&) {
        Log("err drawimg");
    }
}

// The returned surface is owned by m_scaled. It is valid until the next call for the same page
// replaces it or Paint drops the page, so callers must not keep it.
gfx::Surface* CGroupViewCore::ScaledPicture(int page, const PicturePtr& picture, bool partial, int width, int height) {
    // A picture is scaled to its drawn size once and kept while its page is kept: the paints
    // that follow (each pointer move while a stroke is drawn) only blit it.
    Scaled& kept = m_scaled[page];
    // The picture is compared by pointer. Holding `source` keeps the old picture alive, so a new
    // one cannot turn up at the same address. A change from partial to complete also forces a new
    // scaling.
    if (kept.surface && kept.source == picture && kept.partial == partial && kept.surface->width() == width &&
        kept.surface->height() == height)
        return kept.surface.get();
    // The old entry goes first, so a failure below leaves nothing stale behind and the next paint
    // tries again.
    kept = Scaled{};
    int pw = 0, ph = 0;
    bool topDown = false;
    cairo_surface_t* wrapped = WrapPicture(*picture, pw, ph, topDown);
    if (!wrapped) return nullptr;
    std::unique_ptr<gfx::Surface> target = gfx::Surface::create(width, height);
    if (!target) {
        cairo_surface_destroy(wrapped);
        return nullptr;
    }
    cairo_t* cr = target->context();
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(wrapped);
    cairo_matrix_t m;
    // A pattern matrix maps target to source, so the factors are source over target. For bottom-up
    // rows y is mirrored: with ph = 1000 and height = 500, target y 0 reads from 1000 and y 500
    // from 0.
    const double sx = static_cast<double>(pw) / width, sy = static_cast<double>(ph) / height;
    if (topDown) cairo_matrix_init(&m, sx, 0, 0, sy, 0, 0);
    else cairo_matrix_init(&m, sx, 0, 0, -sy, 0, ph);
    cairo_pattern_set_matrix(pattern, &m);
    // Smooth both ways: area-averaged when shrinking, interpolated when enlarging.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Edge pixels are repeated outward. Otherwise the filter would mix transparency into the
    // border and leave a faint rim around the page.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    // Both references are dropped while `picture` is still held, because the wrapped surface reads
    // its bytes directly.
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(wrapped);
    target->flush();
    kept.source = picture;
    kept.partial = partial;
    kept.surface = std::move(target);
    return kept.surface.get();
}

void CGroupViewCore::DrawPlaceholder(gfx::Surface& s, int number, const GroupRect& r) {
    // Below 3 pixels of height the digits would be smaller than one pixel.
    if (r.height < 3 || r.width <= 0) return;
    const std::string text = std::to_string(number);
    const double size = r.height / 3.0;
    int w = 0, h = 0;
    s.measure_text(text, m_placeholderFace, size, &w, &h);
    // The text is a third of the height and starts a third of the way down, so it fills the middle
    // band: at height 600, 200 pixels high from y + 200.
    s.draw_text(text, m_placeholderFace, size, kPlaceholderText, r.x + (r.width - w) / 2, r.y + r.height / 3);
    s.stroke_rect(r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, 1.0, kBlueFrame);
}

void CGroupViewCore::DrawCoverTitle(gfx::Surface& s, int page, const GroupRect& r) {
    if (!m_pDocument || m_pDocument->HasCoverPage() || r.width <= 0) return;
    // The cover a reader meets first is -1 in left-to-right books and the page count in
    // right-to-left ones. Paint calls this for every drawn page, and the others return here.
    const int firstCover = LeftToRight() ? -1 : PageCount();
    if (page != firstCover) return;
    const std::string title = FirstCharacters(m_pDocument->GetDocTitle(), 99);
    if (title.empty()) return;
    // Points at 96 dpi.
    const double pixels = r.width * 0.05 * 96.0 / 72.0;
    if (pixels < 1) return;
    int w = 0, h = 0;
    s.measure_text(title, m_titleFace, pixels, &w, &h, true);
    const double x = r.x + (r.width - w) / 2 + 2, y = r.y + r.height * 0.2 + 2;
    cairo_t* cr = s.context();
    cairo_save(cr);
    // The title's layout box: five sixths of the cover's width, half its height.
    const double boxW = r.width * 0.8333333, boxH = r.height * 0.5;
    // A title wider than the box is cut off at its edges, not wrapped. The box is 4 pixels larger
    // each way to leave room for the offset black copy.
    cairo_rectangle(cr, r.x + (r.width - boxW) / 2, r.y + r.height * 0.2 - 2, boxW + 4, boxH + 4);
    cairo_clip(cr);
    // The black copy lies 2 pixels right and down of the white one, which must come second so that
    // the black remains only as a shadow.
    s.draw_text(title, m_titleFace, pixels, 0xFF000000, x, y, true);
    s.draw_text(title, m_titleFace, pixels, 0xFFFFFFFF, x - 2, y - 2, true);
    cairo_restore(cr);
}

void CGroupViewCore::DrawRegionFrames(gfx::Surface& s, int page, const GroupRect& r) {
    if (page < 0 || page >= PageCount()) return;
    const int start = UnitOfPage(m_units, page);
    if (start < 0) return;
    const GroupRect content{0, 0, ContentWidth(), ContentHeight()};
    // Relies on a page's regions following its own unit directly in the list; the first unit of
    // another kind or page ends the walk.
    for (int i = start + 1; i < static_cast<int>(m_units.units.size()); ++i) {
        const GroupUnit& u = m_units.units[static_cast<size_t>(i)];
        if (u.kind != UnitKind::Region || u.page != page) break;
        const GroupRect frame{r.x + static_cast<int>(u.left * m_fit.zoom), r.y + static_cast<int>(u.top * m_fit.zoom),
                              static_cast<int>((u.right - u.left) * m_fit.zoom),
                              static_cast<int>((u.bottom - u.top) * m_fit.zoom)};
        if (Empty(Intersect(frame, content))) continue;
        // The current region gets a double line. Moving the stroke inward by half its width keeps
        // it inside the region: x = 100, width 50 and a 2 pixel line cover 100 to 150.
        const double width = i == m_nCurUnit ? 2.0 : 1.0;
        s.stroke_rect(frame.x + width / 2, frame.y + width / 2, frame.width - width, frame.height - width, width,
                      kBlueFrame);
    }
}

void CGroupViewCore::DrawHighlight(gfx::Surface& s, const GroupRect& r) {
    // The highlight belongs to one unit, so moving to another hides it without clearing the list.
    if (m_nCurUnit != m_nHighlightUnit || m_highlight.empty() || !m_pDocument) return;
    const float z = m_fit.zoom;
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        GroupRect run;
        bool have = false;
        for (int index : m_highlight) {
            if (index < 0 || index >= static_cast<int>(layer.objects.size())) continue;
            const tagTEXT_OBJDATA* o = layer.objects[static_cast<size_t>(index)];
            if (!o) continue;
            const GroupRect rc{r.x + static_cast<int>(o->scaledX * z), r.y + static_cast<int>(o->scaledY * z),
                               static_cast<int>(o->scaledWidth * z), static_cast<int>(o->scaledHeight * z)};
            // Boxes on the same line are merged before filling, because overlapping translucent
            // fills would come out darker. A run at x 10, y 20, size 30 x 12 and a box at x 45, y
            // 22, size 20 x 10 give width 55, the gap included.
            if (have && run.y <= rc.y && run.y + run.height > rc.y && run.height >= rc.height) {
                run.width = std::max(run.width, rc.x + rc.width - run.x);
                continue;
            }
            if (have) s.fill_rect(run.x, run.y, run.width, run.height, kSearchRun);
            run = rc;
            have = true;
        }
        // The loop fills a run only when the next one starts, so the last is still open here.
        if (have) s.fill_rect(run.x, run.y, run.width, run.height, kSearchRun);
    });
}

void CGroupViewCore::DrawAnnotations(gfx::Surface& s) {
    if (!m_pDocument) return;
    cairo_t* cr = s.context();
    const float z = m_fit.zoom;
    for (const auto& owned : m_pDocument->GetAnnotations()) {
        CAnnotation* a = owned.get();
        if (!a) continue;
        auto found = m_pageRects.find(a->m_nPage);
        const GroupRect* page = found != m_pageRects.end() ? &found->second : nullptr;
        if (a->m_type == ANNOT_MEMO) {
            // Memos are handled before the page test because a null page has to reach the window
            // too: that is how a note on a page not drawn gets hidden.
            if (m_actions.placeMemo) m_actions.placeMemo(a, z, page);
            continue;
        }
        if (!page) continue;
        const GroupRect& pr = *page;
        if (a->m_type == ANNOT_BOOKMARK) {
            auto* bookmark = static_cast<CBookmarkAnnotation*>(a);
            RECT d{};
            bookmark->GetDisplayRect(pr.x, pr.y, pr.width, z, a->m_nPage, false, d);
            // The right and bottom of `d` are taken as width and height here, not as edges.
            const GroupRect area{static_cast<int>(d.left), static_cast<int>(d.top), static_cast<int>(d.right),
                                 static_cast<int>(d.bottom)};
            if (Empty(area)) continue;
            s.fill_rect(area.x, area.y, area.width, area.height, ArgbOf(bookmark->m_colour, 0x80));
            s.stroke_rect(area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1, 1.0, 0x7F000000);
            // Recorded before the font test, so a mark too small for text still counts as drawn.
            m_bookmarkMarks.emplace_back(bookmark, area);
            // A page 800 high gives 13 pixel text with an inset of 15; below about 62 the size
            // becomes 0 and the text is left out. The `continue` comes before cairo_save, which
            // keeps save and restore paired.
            const int fontPixels = static_cast<int>(pr.height * 0.01625);
            if (fontPixels <= 0) continue;
            const int inset = static_cast<int>(pr.height * 0.01875);
            cairo_save(cr);
            cairo_rectangle(cr, area.x, area.y, area.width, area.height);
            cairo_clip(cr);
            int w = 0, lineH = 0;
            // Only the line height matters here; it places the page label under the bookmark text.
            s.measure_text("A", m_bookmarkFace, fontPixels, &w, &lineH);
            s.draw_text(platform::Utf16ToUtf8(bookmark->GetText()), m_bookmarkFace, fontPixels, 0xFF000000,
                        area.x + inset, area.y + 2);
            char label[24];
            std::snprintf(label, sizeof label, "(P%d)", a->m_nPage + 1);
            s.draw_text(label, m_bookmarkFace, fontPixels, 0xFF000000, area.x + inset, area.y + 2 + lineH + 2);
            cairo_restore(cr);
        } else if (a->m_type == ANNOT_SCRIBBLE || a->m_type == ANNOT_LIGHTPEN) {
            auto* stroke = static_cast<CStrokeAnnotation*>(a);
            m_drawnStrokes.push_back(a);
            const std::vector<POINT>& points = stroke->DrawnPoints();
            if (points.empty()) continue;
            const double ratio = UsableRatio(a->m_fRatio, "stroke");
            // Thickness follows the zoom and is divided by the stroke's ratio: thickness 4 at zoom
            // 1.5 and ratio 2 is 3 pixels wide. A thickness below 1 counts as 1.
            const double width = a->m_type == ANNOT_SCRIBBLE
                                     ? std::max(1, static_cast<CScribbleAnnotation*>(a)->m_nThickness) * z / ratio
                                     : z * 10.0 / ratio;
            cairo_save(cr);
            SetColour(cr, ArgbOf(a->m_colour, 0x80));
            cairo_set_line_width(cr, std::clamp(width, 0.1, 4096.0));
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, points[0].x * z + pr.x, points[0].y * z + pr.y);
            for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x * z + pr.x, points[i].y * z + pr.y);
            // A path with only a starting point draws nothing. A line back to the same point gets
            // round caps and appears as a dot.
            if (points.size() == 1) cairo_line_to(cr, points[0].x * z + pr.x, points[0].y * z + pr.y);
            cairo_stroke(cr);
            cairo_restore(cr);
        } else if (a->m_type == ANNOT_LINE) {
            auto* line = static_cast<CUnderlineAnnotation*>(a);
            if (!line->IsComplete()) continue;
            m_drawnStrokes.push_back(a);
            cairo_save(cr);
            SetColour(cr, ArgbOf(a->m_colour, 0x80));
            // Unlike strokes, underlines keep the same width at every zoom.
            cairo_set_line_width(cr, 2.0);
            cairo_move_to(cr, line->m_ptStart.x * z + pr.x, line->m_ptStart.y * z + pr.y);
            cairo_line_to(cr, line->m_ptEnd.x * z + pr.x, line->m_ptEnd.y * z + pr.y);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
}

void CGroupViewCore::CopyArea(gfx::Surface& s) {
    int l = std::min(m_drag[0], m_drag[2]), t = std::min(m_drag[1], m_drag[3]);
    int r = std::max(m_drag[0], m_drag[2]), b = std::max(m_drag[1], m_drag[3]);
    // A drag may end outside the view, so the area is cut to the buffer before rows are read: from
    // (120,80) to (-5,200) copies columns 0 to 119.
    l = std::max(l, 0), t = std::max(t, 0);
    r = std::min(r, s.width()), b = std::min(b, s.height());
    if (r <= l || b <= t) return;
    // Pending drawing has to reach the pixels before they are read directly through row().
    s.flush();
    auto image = gfx::Image::create(r - l, b - t);
    if (!image) {
        Log("area copy: no memory for " + std::to_string(r - l) + "x" + std::to_string(b - t));
        return;
    }
    for (int y = t; y < b; ++y) {
        const uint32_t* src = s.row(y) + l;
        uint32_t* dst = image->row(y - t);
        // Alpha is forced to opaque, so the copy does not depend on what blending left in the
        // buffer's alpha.
        for (int x = 0; x < r - l; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    // A missing action counts as a failed copy, and the success message is then not shown.
    if (!m_actions.putImage || !m_actions.putImage(*image)) {
        Log("area copy: the clipboard did not take the picture");
        return;
    }
    if (m_actions.showMessage) m_actions.showMessage(kStringAreaCopied);
    else if (m_pFrame) m_pFrame->ShowMessage(kStringAreaCopied, 0, 0);
}

}  // namespace groupview
