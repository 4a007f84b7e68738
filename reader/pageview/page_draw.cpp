// The page view's paint into its back buffer: background, the spread and single page, the
// per-page drawing every mode shares, the overlays and what the paint starts afterwards.
#include <cairo.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/dib.h"
#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/draw_util.h"
#include "res/resource_library.h"

using namespace pageview;

namespace {

constexpr uint32_t kBackground = 0xFF5A5A5A;
constexpr uint32_t kOutline = 0xFF000000;
constexpr uint32_t kMissingPage = 0xFFFFFFFF;
constexpr uint32_t kFillerPage = 0xFFFFFFE6;
constexpr uint32_t kNumberText = 0x80808080;
constexpr uint32_t kSearchHit = 0x800000FF;
constexpr uint32_t kShade = 0x4C000000;
constexpr uint32_t kTextBlockFrame = 0xFF0000FF;
constexpr uint32_t kFigureFrame = 0xFFFF0000;
constexpr int kStringPanelFont = 61537;  // the reading texts' face, by language

// Lift and scale of the fold shade's 19 columns or rows.
constexpr float kShadeA[19] = {1.0f,     0.886792f, 0.80303f,  0.763636f, 0.732323f, 0.705357f, 0.669421f,
                               0.629482f, 0.581028f, 0.527559f, 0.47451f,  0.419608f, 0.368627f, 0.317647f,
                               0.262745f, 0.211765f, 0.156863f, 0.105882f, 0.05098f};
constexpr float kShadeB[19] = {0.360784f, 0.415686f, 0.517647f, 0.647059f, 0.776471f, 0.878431f, 0.94902f,
                               0.984314f, 0.992157f, 0.996078f, 1, 1, 1, 1, 1, 1, 1, 1, 1};

using pageview::Intersect;
using pageview::SetColour;

bool Empty(const ViewRect& r) { return r.width <= 0 || r.height <= 0; }

// At most `limit` characters of a UTF-8 text, never cut inside one.
std::string FirstCharacters(const std::string& text, int limit) {
    std::string out;
    int count = 0;
    for (size_t i = 0; i < text.size() && count < limit;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
        if (i + len > text.size()) break;
        out.append(text, i, len);
        i += len;
        ++count;
    }
    return out;
}

// A row of picture pixels into the buffer, made opaque. Where the processor can, sixteen at a
// time with four loads in flight.
void CopyOpaque(uint32_t* __restrict dst, const uint32_t* __restrict src, int count) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const auto load = [src](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
    const auto store = [dst, alpha](int at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_or_si128(v, alpha));
    };
    for (; x + 16 <= count; x += 16) {
        const __m128i a = load(x), b = load(x + 4), c = load(x + 8), d = load(x + 12);
        store(x, a), store(x + 4, b), store(x + 8, c), store(x + 12, d);
    }
    for (; x + 4 <= count; x += 4) store(x, load(x));
#endif
    for (; x < count; ++x) dst[x] = src[x] | 0xFF000000u;
}

// The device pixels a logical rectangle covers on a surface of that scale.
ViewRect DeviceRect(const ViewRect& r, double scale) {
    if (scale == 1.0) return r;
    const int l = static_cast<int>(std::lround(r.x * scale)), t = static_cast<int>(std::lround(r.y * scale));
    return ViewRect{l, t, static_cast<int>(std::lround((r.x + r.width) * scale)) - l,
                    static_cast<int>(std::lround((r.y + r.height) * scale)) - t};
}

void Outline(gfx::Surface& g, const ViewRect& r, uint32_t colour, double width = 1.0) {
    g.stroke_rect(r.x + 0.5, r.y + 0.5, r.width, r.height, width, colour);
}

// Fills a row of device pixels with one colour, sixteen at a time where the processor can.
void FillRow(uint32_t* dst, uint32_t colour, int count) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(colour));
    for (; x + 16 <= count; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 12), v);
    }
#endif
    for (; x < count; ++x) dst[x] = colour;
}

// Calls `gap(y, left, right)` for every row span of a width x height area outside the holes
// (device pixels), band by band between the holes' top and bottom edges.
template <typename Gap>
void ForEachGap(int width, int height, const std::vector<ViewRect>& holes, Gap&& gap) {
    std::vector<int> edges{0, height};
    for (const ViewRect& r : holes) {
        edges.push_back(std::clamp(r.y, 0, height));
        edges.push_back(std::clamp(r.y + r.height, 0, height));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> covered, gaps;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const int top = edges[i], bottom = edges[i + 1];
        covered.clear();
        for (const ViewRect& r : holes) {
            // A hole may reach past the buffer (a page larger than the window): only its part
            // inside counts.
            const int left = std::clamp(r.x, 0, width), right = std::clamp(r.x + r.width, 0, width);
            if (r.y <= top && r.y + r.height >= bottom && left < right) covered.emplace_back(left, right);
        }
        std::sort(covered.begin(), covered.end());
        gaps.clear();
        int x = 0;
        for (const auto& [left, right] : covered) {
            if (left > x) gaps.emplace_back(x, left);
            x = std::max(x, right);
        }
        if (x < width) gaps.emplace_back(x, width);
        for (int y = top; y < bottom; ++y)
            for (const auto& [left, right] : gaps) gap(y, left, right);
    }
}

// The background into the buffer everywhere but the holes: copied from the stretched skin
// (a surface of the buffer's size), or filled with the plain colour without one. Plain row
// copies and fills: a Cairo path with holes took longer than showing the whole buffer.
void PaintAround(gfx::Surface& to, gfx::Surface* skin, uint32_t plain, const std::vector<ViewRect>& holes) {
    to.flush();
    uint32_t* const base = to.row(0);
    const size_t stride = static_cast<size_t>(to.stride()) / 4;
    if (!skin) {
        ForEachGap(to.pixel_width(), to.pixel_height(), holes,
                   [&](int y, int left, int right) { FillRow(base + y * stride + left, plain, right - left); });
    } else {
        skin->flush();
        const uint32_t* const from = skin->row(0);
        const size_t fromStride = static_cast<size_t>(skin->stride()) / 4;
        ForEachGap(std::min(to.pixel_width(), skin->pixel_width()), std::min(to.pixel_height(), skin->pixel_height()),
                   holes, [&](int y, int left, int right) {
                       std::memcpy(base + y * stride + left, from + y * fromStride + left,
                                   static_cast<size_t>(right - left) * 4);
                   });
    }
    to.mark_dirty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The paint

bool CPageViewCore::OnDraw() {
    if (!m_pDocument) return false;
    m_vecLinkAreas.clear();
    m_vecBookmarkAreas.clear();
    m_vecDrawnAnnotations.clear();
    m_mapDrawnPages.clear();
    if (m_pDocument->IsClosing() || !m_pBackBuffer) return false;
    gfx::Surface& g = *m_pBackBuffer;
    const ViewRect client{0, 0, g.width(), g.height()};

    const bool ltr = LeftToRight(-1);
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    const bool ownCover = m_pDocument->HasCoverPage();
    // The stretched skin is kept until the size or the file changes.
    if (!m_pBgCache || !(m_rcBgCache == client) || m_pBgCache->scale() != g.scale() ||
        m_strBgCache != m_strBackgroundFile) {
        const gfx::Image* picture = m_pBackgroundPicture;
        const bool plain = !picture || picture->empty();
        // The container behind the view keeps the same opaque picture stretched to the same
        // size (made on a worker while the frame was built): shown as it is, not stretched
        // again, nor copied into a new window-sized buffer.
        const std::shared_ptr<gfx::Surface>& ready = m_pBackgroundStretched;
        if (!plain && ready && picture->format() != gfx::PixelFormat::Argb32 && ready->width() == client.width &&
            ready->height() == client.height && ready->scale() == g.scale()) {
            m_pBgCache = ready;
        } else {
            m_pBgCache = gfx::Surface::create(client.width, client.height, g.scale());
            if (m_pBgCache) m_pBgCache->clear(kBackground);
            if (m_pBgCache && !plain) {
                // Stretched to the client, its edges padded rather than faded.
                const bool alpha = picture->format() == gfx::PixelFormat::Argb32;
                cairo_surface_t* s = cairo_image_surface_create_for_data(
                    const_cast<uint8_t*>(picture->data()), alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                    picture->width(), picture->height(), static_cast<int>(picture->stride()));
                cairo_t* cr = m_pBgCache->context();
                cairo_save(cr);
                cairo_scale(cr, static_cast<double>(client.width) / picture->width(),
                            static_cast<double>(client.height) / picture->height());
                cairo_set_source_surface(cr, s, 0, 0);
                cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
                cairo_paint(cr);
                cairo_restore(cr);
                cairo_surface_destroy(s);
            }
        }
        if (m_pBgCache) {
            m_bBgCachePlain = plain;
            m_rcBgCache = client;
            m_strBgCache = m_strBackgroundFile;
        }
    }
    auto background = [&] {
        // Only around the pages: every laid-out page's visible part is painted over in full.
        std::vector<ViewRect> pages;
        const ViewRect view = GetViewRect(true);
        {
            std::lock_guard lock(m_csLayout);
            for (const auto& [page, rc] : m_mapPageRect) {
                const ViewRect shown = Intersect(FitOf(page, rc).Shown(), view);
                if (!Empty(shown) && page >= front && page <= back) pages.push_back(DeviceRect(shown, g.scale()));
            }
        }
        // Without a skin picture the background is one colour: filling reads nothing.
        PaintAround(g, m_pBgCache && !m_bBgCachePlain ? m_pBgCache.get() : nullptr, kBackground, pages);
    };
    // A turn's frame covers the whole buffer with its base, and between two frames only the
    // turning page's rectangles change: the frame is drawn into the paint's area alone.
    const bool animating = (m_bTurnAnimation || m_bJumpAnimation) &&
                           (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE);
    const ViewRect area = Intersect(m_rcPaintArea, client);
    bool clipped = animating && !Empty(area) && !(area == client);
    struct Whole {
        bool& flag;
        ~Whole() { flag = false; }
    } whole{m_bPaintingWhole};
    m_bPaintingWhole = Empty(area) || area == client;
    if (clipped) {
        cairo_t* cr = g.context();
        cairo_save(cr);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
    }
    if (!animating) background();

    try {
        if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) {
            const int c = m_nCurPage;
            bool animated = false;
            m_nPagesMissing = 0;
            m_nPagesStandIn = 0;
            if (m_bJumpAnimation) {
                ShowPageMedia();
                if (DrawJumpFrame(g)) animated = true;
                else EndAnimation();
            } else if (m_bTurnAnimation) {
                if (DrawTurnFrame(g)) animated = true;
                else EndAnimation();
            }
            // An animation that ended here leaves the plain paint to draw, background first.
            if (animating && !animated) {
                if (clipped) {
                    cairo_restore(g.context());
                    clipped = false;
                }
                background();
            }
            if (!animated && m_nViewMode == VIEWMODE_SPREAD) {
                const bool leftDrew = DrawPage(g, c - 1, client) == 1;
                if (leftDrew) {
                    const ViewRect slot = m_mapPageRect[c - 1], r = FitOf(c - 1, slot).Shown();
                    m_mapDrawnPages[c - 1].drawn = 1;
                    DrawPageShade(g, c - 1, r, 0);
                    DrawBookEdges(g, c - 1, r, 0);
                    DrawLinks(g, c - 1, slot);
                    if (!ltr && !ownCover && c - 1 == back) DrawCoverTitle(g, r, false);
                }
                if (DrawPage(g, c, client) == 1) {
                    const ViewRect slot = m_mapPageRect[c], r = FitOf(c, slot).Shown();
                    m_mapDrawnPages[c].drawn = 1;
                    DrawPageShade(g, c, r, 1);
                    DrawBookEdges(g, c, r, 1);
                    DrawLinks(g, c, slot);
                    if (ltr && !ownCover && c == front) DrawCoverTitle(g, r, false);
                    DrawAnnotations(g, c, 1);
                }
                if (leftDrew) DrawAnnotations(g, c - 1, 0);
                ShowPageMedia();
            } else if (!animated) {
                if (c > front && m_mapPageRect.count(c)) {
                    const ViewRect r = m_mapPageRect[c];
                    const ViewRect above{r.x, r.y - r.height, r.width, r.height};
                    g.fill_rect(above.x, above.y, above.width, above.height, kMissingPage);
                    DrawPageShade(g, c - 1, above, 2);
                    DrawBookEdges(g, c - 1, above, 2);
                    DrawAnnotations(g, c - 1, 2);
                    Outline(g, above, kOutline);
                }
                if (DrawPage(g, c, client) == 1) {
                    const ViewRect slot = m_mapPageRect[c], r = FitOf(c, slot).Shown();
                    m_mapDrawnPages[c].drawn = 1;
                    DrawPageShade(g, c, r, 3);
                    DrawBookEdges(g, c, r, 3);
                    DrawLinks(g, c, slot);
                    DrawAnnotations(g, c, 3);
                    Outline(g, r, kOutline);
                    ShowPageMedia();
                    if (c == front && !ownCover) DrawCoverTitle(g, r, true);
                }
            }
            if (!animated) PreparePagesAhead(g.scale());
            // Every shown page drew a picture: a retry started by an earlier paint (a turn onto
            // a page not yet made, whose picture has come since) would only repaint the same.
            if (!animated && m_nPagesMissing == 0 && m_pTimers) m_pTimers->Kill(kTimerRefresh);
            // The first step of the opening zoom that shows the book's own pages, not what
            // stands in for them (what the start's benchmark times).
            if (!animated && !m_bOpenZoomShowedPages && m_nOpenZoomStep <= 4 && m_nPagesMissing == 0 &&
                m_nPagesStandIn == 0 && !m_mapDrawnPages.empty()) {
                m_bOpenZoomShowedPages = true;
                LogPrintf("opening zoom step %d shows the pages", m_nOpenZoomStep);
            }
            // Thumbnail-sized pages are asked for at low resolution.
            const int thumbSide = m_szThumb.cx > m_szThumb.cy ? m_szThumb.cx : m_szThumb.cy;
            const int shown = m_szThumb.cx > m_szThumb.cy ? m_rcPage.Width() : m_rcPage.Height();
            // Asked once per page and kind: asking again at every paint would push the
            // document's request timer back before it fires, and the page never came.
            const int kind = shown * g.scale() > thumbSide ? 0 : 1;
            if (m_lastRequest != std::vector<int>{m_nCurPage, kind}) {
                m_lastRequest = {m_nCurPage, kind};
                m_pDocument->RequestSinglePage(m_nCurPage, kind);
            }
        } else if (IsScrollMode()) {
            DrawStrip(g, client);
        }
    } catch (const std::exception&) {
        LogPrintf("OnDraw: a page could not be drawn");
    }

    DrawOverlays(g);
    // The corner between two shown bars, drawn into the buffer before it is shown.
    if (!m_bTurnAnimation && m_bHScrollVisible && m_bVScrollVisible)
        g.fill_rect(client.width - kBarThickness, client.height - kBarThickness, kBarThickness, kBarThickness,
                    kBackground);
    if (m_bCaptureMode && m_bLButtonDown) {
        const int l = std::min(m_ptLastX, m_ptCaptureX), t = std::min(m_ptLastY, m_ptCaptureY);
        const int w = std::abs(m_ptCaptureX - m_ptLastX), h = std::abs(m_ptCaptureY - m_ptLastY);
        cairo_t* cr = g.context();
        cairo_save(cr);
        const double dash[] = {2.0, 2.0};
        cairo_set_line_width(cr, 2.0);
        SetColour(cr, 0xFFFFFFFF);
        cairo_rectangle(cr, l + 1, t + 1, w, h);
        cairo_stroke(cr);
        cairo_set_dash(cr, dash, 2, 0);
        SetColour(cr, 0xFF000000);
        cairo_rectangle(cr, l + 1, t + 1, w, h);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    if (clipped) cairo_restore(g.context());
    g.flush();
    return true;
}

void CPageViewCore::AfterBlit() {
    if (!m_pDocument || m_pDocument->IsClosing()) return;
    if (m_bFling && m_pTimers) m_pTimers->Start(kTimerFling, m_nFlingInterval);
    if (m_bCaptureMode) {
        if (!m_bLButtonDown && m_bCaptureDone) {
            m_bCaptureDone = false;
            CopyViewArea(ViewRect{std::min(m_ptLastX, m_ptCaptureX), std::min(m_ptLastY, m_ptCaptureY),
                                  std::abs(m_ptCaptureX - m_ptLastX), std::abs(m_ptCaptureY - m_ptLastY)});
        }
        return;
    }
    m_pDocument->SetCurrentPage(std::max(-1, m_nCurPage));
    if (!m_bTurnAnimation && !m_bJumpAnimation && m_pTimers) m_pTimers->Start(kTimerMaker, 100);
    AfterPaint();
}

void CPageViewCore::DrawOverlays(gfx::Surface& g) {
    const tagViewModeSetting settings = m_pFrame ? m_pFrame->GetViewModeSetting() : m_viewSetting;
    const int alpha = std::clamp(settings.nOption[8], 0, 255);
    cairo_t* cr = g.context();
    auto paint = [&](const gfx::Image* picture, double x, double y) {
        if (!picture || picture->empty()) return;
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(picture->data()), CAIRO_FORMAT_ARGB32, picture->width(), picture->height(),
            static_cast<int>(picture->stride()));
        cairo_save(cr);
        cairo_set_source_surface(cr, s, x, y);
        cairo_paint_with_alpha(cr, alpha / 255.0);
        cairo_restore(cr);
        cairo_surface_destroy(s);
    };
    if (settings.nOption[2]) {
        const int index = m_bPanelExpanded ? 2 : IsScrollMode() ? 1 : 0;
        const gfx::Image* picture = m_pPanelImage[index].get();
        if (picture) paint(picture, g.width() - picture->width() - 15, 0);
    }
    if (settings.nOption[3]) {
        paint(m_pPanelImage2.get(), 0, 0);
        const uint32_t ink = static_cast<uint32_t>(alpha) << 24;
        // The language library names the face; the view's own default without one.
        const std::string named = res::LoadString(kStringPanelFont);
        const std::string face = FirstCharacters(named.empty() ? m_strPanelFont : named, 20);
        const int ys[3] = {29, 57, 72};
        for (int i = 0; i < 3; ++i) {
            if (m_szReadingText.size() < static_cast<size_t>(i) * 100) break;
            std::u16string line = m_szReadingText.substr(static_cast<size_t>(i) * 100, 100);
            line = line.substr(0, line.find(u'\0'));
            std::string utf8;
            for (char16_t ch : line) {  // the texts are plain BMP characters
                if (ch < 0x80) utf8 += static_cast<char>(ch);
                else if (ch < 0x800) utf8 += static_cast<char>(0xC0 | (ch >> 6)), utf8 += static_cast<char>(0x80 | (ch & 0x3F));
                else
                    utf8 += static_cast<char>(0xE0 | (ch >> 12)), utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                        utf8 += static_cast<char>(0x80 | (ch & 0x3F));
            }
            if (!utf8.empty()) g.draw_text(utf8, face, 12, ink, 12, ys[i] - 12);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One page

bool CPageViewCore::PaintPicture(gfx::Surface& g, const gfx::Picture& picture, bool topDown, const ViewRect& r,
                                 const ViewRect& visible, bool exact) {
    auto header = gfx::dib::read_header(picture.bytes());
    if (!header) return false;
    const int pw = header.value().biWidth, ph = std::abs(header.value().biHeight);
    if (pw <= 0 || ph <= 0 || header.value().biBitCount != 32 ||
        picture.size() < gfx::dib::kHeaderSize + static_cast<size_t>(pw) * ph * 4)
        return false;
    if (header.value().biHeight < 0) topDown = true;
    const ViewRect device = DeviceRect(r, g.scale());
    if (exact && pw == device.width && ph == device.height) {
        // 1:1 with the buffer's device pixels: the visible rows go straight into it, opaque.
        const ViewRect rows = Intersect(Intersect(DeviceRect(visible, g.scale()), device),
                                        ViewRect{0, 0, g.pixel_width(), g.pixel_height()});
        g.flush();
        const uint32_t* pixels = reinterpret_cast<const uint32_t*>(picture.data() + gfx::dib::kHeaderSize);
        uint32_t* const base = g.row(0);
        const size_t stride = static_cast<size_t>(g.stride()) / 4;
        // In the picture's memory order: a bottom-up picture read upwards defeats the
        // prefetcher, and this copy is most of a paint.
        for (int n = 0; n < rows.height; ++n) {
            const int y = topDown ? rows.y + n : rows.y + rows.height - 1 - n;
            const int py = y - device.y;
            const uint32_t* src = pixels + static_cast<size_t>(topDown ? py : ph - 1 - py) * pw + (rows.x - device.x);
            CopyOpaque(base + y * stride + rows.x, src, rows.width);
        }
        g.mark_dirty();
        return true;
    }
    // The picture's own pixels, wrapped: never copied.
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(picture.data() + gfx::dib::kHeaderSize),
                                                             CAIRO_FORMAT_RGB24, pw, ph, pw * 4);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(s);
    cairo_matrix_t m;
    const double sx = static_cast<double>(pw) / r.width, sy = static_cast<double>(ph) / r.height;
    if (topDown) cairo_matrix_init(&m, sx, 0, 0, sy, -r.x * sx, -r.y * sy);
    else cairo_matrix_init(&m, sx, 0, 0, -sy, -r.x * sx, ph + r.y * sy);
    cairo_pattern_set_matrix(pattern, &m);
    // A stand-in is stretched with a fast filter: it shows only until the sharp picture comes.
    cairo_pattern_set_filter(pattern, exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_t* cr = g.context();
    cairo_save(cr);
    cairo_rectangle(cr, visible.x, visible.y, visible.width, visible.height);
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(s);
    return true;
}

bool CPageViewCore::OwnPageSize(int page, int& width, int& height) const {
    width = height = 0;
    if (!m_pDocument || page <= m_pDocument->GetFrontCoverIndex() || page >= m_pDocument->GetBackCoverIndex())
        return false;
    // The blank filler of an odd spread has no page of its own.
    if (m_nViewMode == VIEWMODE_SPREAD && m_nTotalPage % 2 == 1 && page == (LeftToRight(-1) ? m_nTotalPage : 0))
        return false;
    // The document finds the book page a view page shows.
    tagSIZE own{};
    if (!m_pDocument->GetPageImageSize(page, own) || own.cx <= 0 || own.cy <= 0) return false;
    width = own.cx, height = own.cy;
    return true;
}

PageFit CPageViewCore::FitOf(int page, const ViewRect& slot) const {
    int w = 0, h = 0, layoutW = 0, layoutH = 0;
    if (!OwnPageSize(page, w, h)) return PageFit(slot);
    if (!LayoutSize(0, layoutW, layoutH)) return PageFit(slot, w, h);
    return PageFit(slot, w, h, layoutW, layoutH);
}

PageFit CPageViewCore::FitOf(int page) const {
    auto found = m_mapPageRect.find(page);
    return found == m_mapPageRect.end() ? PageFit() : FitOf(page, found->second);
}

void CPageViewCore::PreparePagesAhead(double scale) {
    if (!m_pDocument || !(m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE)) return;
    // Not while a zoom step shows: the neighbours are asked for at the size the zoom ends at.
    if (m_szSteppedFrom.Width() > 0) return;
    const int c = m_nCurPage;
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    std::vector<int> shown;
    std::vector<PageAhead> ahead;
    // The neighbours take the place of the page in the same slot, each at its own shape. A
    // neighbour whose decode went on since its picture was made is made anew now, not when
    // its turn comes.
    auto slot = [&](int page, int like) {
        if (page <= front || page >= back) return;
        ViewRect place;
        auto found = m_mapPageRect.find(like);
        if (found != m_mapPageRect.end()) {
            place = found->second;
        } else {
            // The front cover's spread leaves its left half empty: the page that comes there
            // takes its own zoomed size beside the half that shows, as the next layout gives it.
            auto beside = m_mapPageRect.find(like == c - 1 ? c : c - 1);
            if (!spread || beside == m_mapPageRect.end()) return;
            ViewBox own;
            if (!GetZoomedPageRect(page, own)) own = m_rcPage;
            const ViewRect& o = beside->second;
            place = ViewRect{like == c - 1 ? o.x - own.Width() : o.x + o.width, o.y + (o.height - own.Height()) / 2,
                             own.Width(), own.Height()};
        }
        const ViewRect device = DeviceRect(FitOf(page, place).Shown(), scale);
        if (device.width <= 0 || device.height <= 0) return;
        bool redo = false;
        {
            std::lock_guard lock(m_csRefresh);
            redo = m_setRedo.erase(page) > 0;
        }
        ahead.push_back(PageAhead{page, GRect(0, 0, device.width, device.height), redo});
    };
    if (spread) {
        shown = {c - 1, c};
        slot(c + 1, c - 1), slot(c + 2, c), slot(c - 3, c - 1), slot(c - 2, c);
    } else {
        shown = {c};
        slot(c + 1, c), slot(c - 1, c);
    }
    m_pDocument->PreparePageImages(ahead, shown);
}

bool CPageViewCore::PageShown(int page) {
    const ViewRect view = GetViewRect(true);
    std::lock_guard lock(m_csLayout);
    for (const auto& [p, rc] : m_mapPageRect)
        if (p == page && !Empty(Intersect(rc, view))) return true;
    return false;
}

int CPageViewCore::DrawPage(gfx::Surface& g, int page, const ViewRect& clip) {
    (void)clip;
    auto found = m_mapPageRect.find(page);
    if (found == m_mapPageRect.end()) return -1;
    const ViewRect slot = found->second;
    if (slot.width <= 0 || slot.height <= 0) return -1;
    // A page of another shape than the slot's is drawn at its own, and asked for at that size.
    const PageFit fit = FitOf(page, slot);
    const ViewRect r = fit.Shown();
    const int total = m_nTotalPage;
    const bool ltr = LeftToRight(-1);
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    // A page whose decode went on since its picture was made asks for it anew, once.
    int redo = 0;
    {
        std::lock_guard lock(m_csRefresh);
        redo = m_setRedo.erase(page) ? 1 : 0;
    }
    PageImageInfo info;
    // Asked for at the buffer's device size, so a page is as sharp as the screen allows. What
    // comes is what is ready; the sharp picture's notice repaints the page.
    const ViewRect device = DeviceRect(r, g.scale());
    GRect asked(0, 0, device.width, device.height);
    if (m_szSteppedFrom.Width() > 0 && m_szSteppedFrom.Height() > 0 && m_rcPage.Width() > 0 && m_rcPage.Height() > 0 &&
        (m_nOpenZoomStep <= 5 || m_nCloseZoomStep < 5)) {
        // A zoom step: the picture is asked for once, at the size the zoom ends at, and each
        // step draws it (or what stands in for it) stretched.
        const ViewRect unstepped =
            DeviceRect(FitOf(page, ViewRect{0, 0, m_szSteppedFrom.Width(), m_szSteppedFrom.Height()}).Shown(), g.scale());
        asked = GRect(0, 0, unstepped.width, unstepped.height);
    }
    // The document finds the book page a view page shows.
    PicturePtr picture = m_pDocument->GetPageImage(page, asked, redo, &info);
    const ViewRect visible = Intersect(r, GetViewRect(true));
    if (Empty(visible)) return -1;
    bool drawn = false;
    if (picture && !picture->empty()) {
        auto header = gfx::dib::read_header(picture->bytes());
        const bool exact = header && header.value().biWidth == device.width &&
                           std::abs(header.value().biHeight) == device.height && !info.substitute;
        // The picture's header alone tells its row order: a page decoded only in part is
        // stored like a whole one.
        drawn = PaintPicture(g, *picture, false, r, visible, exact);
        if (drawn && info.substitute) ++m_nPagesStandIn;
        if (drawn) {
            std::lock_guard lock(m_csRefresh);
            m_mapRefresh[page] = exact ? 0 : 1;
        }
    }
    if (drawn) {
        if (m_viewSetting.nOption[7] && m_bFirstPageReady) DrawTextFrames(g, page, fit);
        DrawSearchHits(g, page, fit);
    } else {
        if (page < front || page > back) return 0;
        const bool filler = spread && total % 2 == 1 && page == (ltr ? total : 0);
        g.fill_rect(r.x, r.y, r.width, r.height, filler ? kFillerPage : kMissingPage);
        if (!filler) DrawPageNumber(g, page, r);
        if (!filler) {
            std::lock_guard lock(m_csRefresh);
            m_mapRefresh[page] = 1;
        }
        // Nothing to draw at all (not even a thumbnail): looked at again in a second. A
        // stand-in needs no timer: the sharp picture's notice brings the paint back.
        if (!filler) ++m_nPagesMissing;
        if (!filler && m_pTimers) m_pTimers->Start(kTimerRefresh, 1000);
    }
    if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) Outline(g, r, kOutline);
    if (m_nPointerMode != 0 && !m_bTurnAnimation) DrawSelection(g, page);
    return 1;
}

ViewRect CPageViewCore::DrawPageNumber(gfx::Surface& g, int page, const ViewRect& r) {
    const int record = RecordPage(page);
    if (record < 0 || record >= m_nTotalPage || r.height < 3) return ViewRect{};
    const std::string text = std::to_string(record + 1);
    const double size = r.height / 3.0;
    int w = 0, h = 0;
    g.measure_text(text, "Arial", size, &w, &h);
    const int x = r.x + static_cast<int>((r.width - w) * 0.5), y = r.y + r.height / 3;
    g.draw_text(text, "Arial", size, kNumberText, x, y);
    return ViewRect{x, y, w, h};
}

void CPageViewCore::DrawSearchHits(gfx::Surface& g, int page, const PageFit& fit) {
    if (m_vecHighlight.empty()) return;
    const int record = RecordPage(page);
    ViewRect merged;
    bool have = false;
    for (const tagTEXT_OBJDATA* hit : m_vecHighlight) {
        if (!hit || hit->pageIndex != record || hit->scaledWidth < 0 || hit->scaledHeight < 0) continue;
        const ViewRect& r = fit.Slot();
        const ViewRect rc = fit.ShownRect(
            ViewRect{r.x + static_cast<int>(hit->scaledX * m_fZoom), r.y + static_cast<int>(hit->scaledY * m_fZoom),
                     static_cast<int>(hit->scaledWidth * m_fZoom), static_cast<int>(hit->scaledHeight * m_fZoom)});
        if (have && merged.y <= rc.y && merged.y + merged.height > rc.y && merged.height >= rc.height) {
            merged.width = std::max(merged.width, rc.x + rc.width - merged.x);
            continue;
        }
        if (have) g.fill_rect(merged.x, merged.y, merged.width, merged.height, kSearchHit);
        merged = rc;
        have = true;
    }
    if (have) g.fill_rect(merged.x, merged.y, merged.width, merged.height, kSearchHit);
}

void CPageViewCore::DrawTextFrames(gfx::Surface& g, int page, const PageFit& fit) {
    const ViewRect& r = fit.Slot();
    auto frame = [&](double x, double y, double w, double h, uint32_t colour) {
        const ViewRect box = fit.ShownRect(ViewRect{static_cast<int>(std::lround(r.x + x)), static_cast<int>(std::lround(r.y + y)),
                                                    static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))});
        if (fit.FillsSlot()) g.stroke_rect(r.x + x, r.y + y, w, h, 1.0, colour);
        else g.stroke_rect(box.x, box.y, box.width, box.height, 1.0, colour);
    };
    const int record = RecordPage(page);
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        if (record < 0 || record >= static_cast<int>(layer.pages.size())) return;
        for (const tagTEXT_BLOCK& block : layer.pages[record].blocks) {
            frame(block.scaledLeft * m_fZoom, block.scaledTop * m_fZoom, (block.scaledRight - block.scaledLeft) * m_fZoom,
                  (block.scaledBottom - block.scaledTop) * m_fZoom, kTextBlockFrame);
            for (const tagTEXT_OBJDATA& object : block.objects)
                if (object.flags & 0x10)
                    frame(object.scaledX * m_fZoom, object.scaledY * m_fZoom, object.scaledWidth * m_fZoom,
                          object.scaledHeight * m_fZoom, kFigureFrame);
        }
    });
}

void CPageViewCore::DrawPageShade(gfx::Surface& g, int page, const ViewRect& r, int kind) {
    if (!m_bTurnAnimation && Empty(r)) return;
    if (page == m_pDocument->GetFrontCoverIndex() || page == m_pDocument->GetBackCoverIndex()) return;
    cairo_t* cr = g.context();
    if (kind == 0 || kind == 2) {
        const bool across = kind == 0;
        const double x0 = across ? r.x + r.width - 28 : r.x, y0 = across ? r.y : r.y + r.height - 28;
        const double w = across ? 20 : r.width, h = across ? r.height : 20;
        cairo_pattern_t* gradient = across ? cairo_pattern_create_linear(x0, 0, x0 + 20, 0)
                                           : cairo_pattern_create_linear(0, y0, 0, y0 + 20);
        cairo_pattern_add_color_stop_rgba(gradient, 0, 0, 0, 0, 0);
        cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 0, 0x4C / 255.0);
        cairo_save(cr);
        cairo_rectangle(cr, x0, y0, w, h);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_pattern_destroy(gradient);
        if (across) g.fill_rect(r.x + r.width - 8, r.y, 8, r.height, kShade);
        else g.fill_rect(r.x, r.y + r.height - 8, r.width, 8, kShade);
        return;
    }
    // Kinds 1 and 3: the fold lightens and darkens the page's own pixels near its inner edge,
    // one logical column (or row) per table entry, in the buffer's device pixels.
    g.flush();
    const bool columns = kind == 1;
    const double scale = g.scale();
    const auto device = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    const int across = columns ? g.pixel_width() : g.pixel_height(), along = columns ? g.pixel_height() : g.pixel_width();
    const int from = std::max(0, device(std::max(0, columns ? r.y + 1 : r.x + 1)));
    const int to = std::min(along, device(columns ? r.y + r.height : r.x + r.width));
    uint32_t* const base = g.row(0);
    const size_t stride = static_cast<size_t>(g.stride()) / 4;
    for (int i = 0; i < 19; ++i) {
        const int line = columns ? r.x + 1 + i : r.y + 1 + i;
        for (int d = std::max(0, device(line)); d < std::min(across, device(line + 1)); ++d) {
            for (int j = from; j < to; ++j) {
                uint32_t& p = columns ? base[j * stride + d] : base[d * stride + j];
                const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
                const float lift = (255 - std::max({red, green, blue})) * kShadeA[i];
                auto channel = [&](int v) { return static_cast<uint32_t>(static_cast<int>((v + lift) * kShadeB[i]) & 0xFF); };
                p = (p & 0xFF000000u) | channel(red) << 16 | channel(green) << 8 | channel(blue);
            }
        }
    }
    g.mark_dirty();
}

void CPageViewCore::DrawCoverTitle(gfx::Surface& g, const ViewRect& r, bool single) {
    if (!m_pDocument || r.width <= 0 || r.height <= 0) return;
    // At most 99 characters, never cut inside one.
    const std::string text = FirstCharacters(m_pDocument->GetDocTitle(), 99);
    m_strDrawnTitle = text;
    if (text.empty()) return;
    const double size = r.width * 0.05 * 96.0 / 72.0;  // points at the screen's 96 dpi
    int w = 0, h = 0;
    g.measure_text(text, "Tahoma", size, &w, &h, true);
    const double boxW = r.width * (single ? 0.8 : 0.8333333);
    w = std::min(w, static_cast<int>(boxW));
    const double a = single ? r.width * 0.0548 : 0.0;
    const double left = r.x + 2 + a + (r.width - a - w) * 0.5;
    const double top = r.y + 2 + r.height * 0.2;
    g.draw_text(text, "Tahoma", size, 0xFF000000, left, top, true);
    g.draw_text(text, "Tahoma", size, 0xFF000000, left - 1, top - 1, true);
    g.draw_text(text, "Tahoma", size, 0xFFFFFFFF, left - 2, top - 2, true);
}

void CPageViewCore::DrawBookEdges(gfx::Surface& g, int page, const ViewRect& r, int kind) {
    const int total = m_nTotalPage;
    if (total <= 0 || !m_pDocument) return;
    // 1. How thick the stack is, and how much of it is read.
    float e = m_fEdgeThickness;
    if (r.width != m_rcPage.Width()) {
        float f = m_fZoom;
        if (m_bTurnAnimation && m_rcPage.Width() > 0) f = static_cast<float>(m_szThumb.cx) / m_rcPage.Width() * m_fZoom;
        e = static_cast<float>(total) * Dpi0() / 635.0f * f;
        if (m_nViewMode == VIEWMODE_SINGLE) e *= 2;
    }
    const int read = static_cast<int>((page + 1) * e / total);
    const float unread = e - read;
    // 2. A turning page shows its edges beside the pages.
    const bool single = m_nViewMode == VIEWMODE_SINGLE;
    const int placement = m_bTurnAnimation ? 1 : single ? m_nAlignPlacement : m_nFitPlacement;
    // 3. Which band: its picture, rectangle and side (0 above, 1 left, 2 below, 3 right).
    const bool right = kind == 1 || kind == 3;
    int t = right ? static_cast<int>(unread) : read;
    if (kind == 3 && t < 0) t = 0;
    t = std::max(0, t);
    const int x = r.x, y = r.y, w = r.width, h = r.height;
    struct Band {
        int texture;
        ViewRect rc;
        int side;
    } band{};
    switch (kind * 3 + std::clamp(placement, 0, 2)) {
    case 0: band = {6, {x, y - t, w, t}, 0}; break;
    case 1: band = {8, {x - t, y, t, h}, 1}; break;
    case 2: band = {10, {x, y + h + 1, w, t}, 2}; break;
    case 3: band = {7, {x, y - t, w, t}, 0}; break;
    case 4: band = {9, {x + w + 1, y, t, h}, 3}; break;
    case 5: band = {11, {x, y + h + 1, w, t}, 2}; break;
    case 6: band = {0, {x - t, y, t, h}, 1}; break;
    case 7: band = {2, {x, y - t - 1, w, t}, 0}; break;
    case 8: band = {4, {x + w + 1, y, t, h}, 3}; break;
    case 9: band = {1, {x - t, y, t, h}, 1}; break;
    case 10: band = {3, {x, y + h + 1, w, t}, 2}; break;
    default: band = {5, {x + w + 1, y, t, h}, 3}; break;
    }
    const int length = band.side == 0 || band.side == 2 ? w : h;
    EdgeGeometry& geometry = right ? m_edgeRight : m_edgeLeft;
    geometry = EdgeGeometry{length, length - t / 6, t};
    ViewRect& shown = right ? m_rcEdgeRight : m_rcEdgeLeft;
    shown = Intersect(band.rc, ViewRect{0, 0, g.width(), g.height()});
    (right ? m_nEdgeRightW : m_nEdgeLeftW) = Empty(shown) ? 0 : t;
    if (Empty(shown)) return;

    // 4. The texture without its slanted ends, stretched over the band.
    std::shared_ptr<const gfx::Image> texture = m_pDocument->GetFrustumTexture(band.texture);
    int s = 0, ex = 0;
    if (texture && !texture->empty()) {
        const int wt = texture->width(), ht = texture->height();
        s = ht / 12;
        const int h1 = static_cast<int>(std::floor(static_cast<double>(ht) * (page + 1) / total + 0.55));
        const int hs = static_cast<int>(std::floor(static_cast<double>(ht - h1) * 2 * s / wt + h1 + 0.55));
        ex = ht > 0 ? hs * s / ht : 0;
        const int sw = wt - 2 * ex, sh = ht - hs;
        if (sw > 0 && sh > 0) {
            const bool alpha = texture->format() == gfx::PixelFormat::Argb32;
            cairo_surface_t* src = cairo_image_surface_create_for_data(
                const_cast<uint8_t*>(texture->data()), alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, wt, ht,
                static_cast<int>(texture->stride()));
            cairo_t* cr = g.context();
            cairo_save(cr);
            cairo_rectangle(cr, shown.x, shown.y, shown.width, shown.height);
            cairo_clip(cr);
            cairo_translate(cr, band.rc.x, band.rc.y);
            cairo_scale(cr, static_cast<double>(band.rc.width) / sw, static_cast<double>(band.rc.height) / sh);
            cairo_set_source_surface(cr, src, -ex, 0);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(src);
        }
        // 5. The band's outline, narrowed at both ends by the slant.
        const double k = wt > 0 ? static_cast<double>(s - ex) * (band.side == 0 || band.side == 2 ? w : h) / wt : 0;
        cairo_t* cr = g.context();
        cairo_save(cr);
        SetColour(cr, 0x80000000);
        cairo_set_line_width(cr, 1.0);
        const ViewRect& b = band.rc;
        switch (band.side) {
        case 0:
            cairo_move_to(cr, x + k, b.y), cairo_line_to(cr, x, y), cairo_line_to(cr, x + w, y), cairo_line_to(cr, x + w - k, b.y);
            break;
        case 2:
            cairo_move_to(cr, x + k, b.y + b.height), cairo_line_to(cr, x, y + h), cairo_line_to(cr, x + w, y + h),
                cairo_line_to(cr, x + w - k, b.y + b.height);
            break;
        case 1:
            cairo_move_to(cr, b.x, y + k), cairo_line_to(cr, x, y), cairo_line_to(cr, x, y + h), cairo_line_to(cr, b.x, y + h - k);
            break;
        default:
            cairo_move_to(cr, b.x + b.width, y + k), cairo_line_to(cr, x + w, y), cairo_line_to(cr, x + w, y + h),
                cairo_line_to(cr, b.x + b.width, y + h - k);
            break;
        }
        cairo_close_path(cr);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    // The page's drop shadow: below and to the right, twice.
    for (int step = 1; step <= 2; ++step) {
        const uint32_t colour = step == 1 ? 0x80000000 : 0x33000000;
        const int off = step == 1 ? 1 : 2;
        g.fill_rect(x + 1, y + h + off - 1, w, 1, colour);
        g.fill_rect(x + w + off - 1, y, 1, h, colour);
    }
}
