/*
 * Works out the geometry and index arithmetic of a paginated view with functions that keep no
 * state between calls, and paints the shade over its pages. Mode 7 means two pages side by side;
 * other mode values are handled as one page with the previous page above it. The rectangles from
 * ComputePageRects suit PlaceBookEdge, whose edges HitTestBookEdge turns back from a point into a
 * document page. For a page turn, ChooseTurnAnimation picks the kind, then RollFrame, or
 * CurlLeafOf with PlaceCurlLeaf, describes a single frame. Unusable pages, sizes or counts
 * typically give an empty result, 0 or -1, which callers have to expect.
 */
#include "reader/reflow/discrete_view_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cairo.h>

#include "gfx/surface.h"

namespace reflow {

namespace {

TextRect Rect(int left, int top, int right, int bottom) {
    // A window smaller than the insets gives empty rectangles, never negative ones.
    return {left, top, std::max(left, right), std::max(top, bottom)};
}

}  // namespace

PageRects ComputePageRects(int mode, int w, int h, float bookEdge) {
    PageRects r;
    if (mode == 7) {
        // The pages share the pixel column w / 2 - 1. With w = 800 and bookEdge = 20, e is 23, the
        // left page spans 23 to 400 and the right page 399 to 776, so both are 377 wide.
        const int e = static_cast<int>(bookEdge + 3);
        r.left = Rect(e, 2, w / 2, h - 2);
        r.right = Rect(w / 2 - 1, 2, w - e - 1, h - 2);
    } else {
        const int width = static_cast<int>(static_cast<float>(w - 6) - bookEdge);
        const int height = h - 24;
        r.page = Rect(3, 22, 3 + width, 22 + height);
        // The right side comes from the already clamped page, so r.page has to be set first. With
        // h = 600 the height is 576 and the strip runs from -554 to 22, which leaves its last 22
        // rows inside the client area.
        r.previous = Rect(3, 22 - std::max(0, height), r.page.right, 22);
    }
    return r;
}

// --- book edges ---------------------------------------------------------------------------------

int ReadEdgeWidth(int page, int pageCount, float bookEdge) {
    if (pageCount <= 0 || bookEdge <= 0) return 0;
    page = std::clamp(page, 0, pageCount - 1);
    // The current page counts as read, so the last page fills the whole edge: with bookEdge = 20
    // and 10 pages, page 0 gives 2 pixels and page 9 gives 20.
    return static_cast<int>(bookEdge * static_cast<float>(page + 1) / static_cast<float>(pageCount));
}

int RemainingEdgeWidth(int page, int pageCount, float bookEdge) {
    if (pageCount <= 0 || bookEdge <= 0) return 0;
    // Subtracting the truncated read width keeps the two edges together within bookEdge: of 20.5
    // pixels with 2 read, 18 remain.
    return std::max(0, static_cast<int>(bookEdge - static_cast<float>(ReadEdgeWidth(page, pageCount, bookEdge))));
}

EdgeLengths ComputeEdgeLengths(int texW, int texH, float bookEdge) {
    if (texW <= 0 || texH <= 0 || bookEdge <= 0) return {};
    const float scale = static_cast<float>(texW) / bookEdge;
    EdgeLengths l;
    l.u = static_cast<int>(static_cast<float>(texH) / scale);
    // texW / 12 is an integer division. A 24 x 600 texture on a 12 pixel edge has scale 2, so u is
    // 300 and v is (600 - 4) / 2 = 298. A texture short for its width can bring v to 0 or below,
    // which HitTestBookEdge tests for.
    l.v = static_cast<int>(static_cast<float>(texH - 2 * (texW / 12)) / scale);
    return l;
}

int EdgeTexture(int side) {
    static constexpr int kTextures[4] = {4, 8, 9, 5};
    return side >= 0 && side < 4 ? kTextures[side] : 0;
}

// The lengths stay 0 here; as long as they do, HitTestBookEdge measures without the slant
// correction.
BookEdge PlaceBookEdge(const TextRect& pageRect, int side, int page, int pageCount, float bookEdge) {
    BookEdge edge;
    edge.side = side;
    edge.texture = EdgeTexture(side);
    edge.read = side == 0 || side == 1;
    const int width = edge.read ? ReadEdgeWidth(page, pageCount, bookEdge) : RemainingEdgeWidth(page, pageCount, bookEdge);
    if (width <= 0) {
        // The empty rectangle collapses onto the page's top right corner, whatever the side, and
        // HitTestBookEdge passes over it because of its zero width.
        edge.rect = {pageRect.right, pageRect.top, pageRect.right, pageRect.top};
        return edge;
    }
    if (side == 1)  // left of the left page
        edge.rect = {pageRect.left - width, pageRect.top, pageRect.left, pageRect.bottom};
    else
        edge.rect = {pageRect.right, pageRect.top, pageRect.right + width, pageRect.bottom};
    return edge;
}

int HitTestBookEdge(const std::vector<BookEdge>& edges, int x, int y, int pageCount, float bookEdge) {
    if (bookEdge <= 0 || pageCount <= 0) return -1;
    for (const BookEdge& e : edges) {
        const int width = e.rect.Width();
        if (width <= 0 || e.rect.Height() <= 0) continue;
        if (x < e.rect.left || x >= e.rect.right || y < e.rect.top || y >= e.rect.bottom) continue;
        // Distance from the edge's outer end.
        int d = e.side == 1 ? x - e.rect.left : e.rect.right - x - 1;
        const int u = e.lengths.u, v = e.lengths.v;
        // Stretches the distance so that the end at the page stays put while the slanted outer
        // part counts as 0. With u = 100, v = 80 and width = 20, d = 4 becomes 0, d = 10 becomes 7
        // and d = 19 becomes 18.
        if (v > 0) d = std::max(0, (d * u - (u - v) * width) / v);
        const float n = static_cast<float>(pageCount);
        const float fd = static_cast<float>(d);
        // The outer end is the first page on a read edge and the last page on a remaining one.
        // With 100 pages, bookEdge = 20 and d = 5 this gives page 25 or page 75; d = 0 on a
        // remaining edge gives 100, which the clamp brings back to 99.
        int p = e.read ? static_cast<int>(n * fd / bookEdge) : static_cast<int>(n * (bookEdge - fd) / bookEdge);
        return std::clamp(p, 0, pageCount - 1);
    }
    return -1;
}

// --- page-turn animation ------------------------------------------------------------------------------

TurnAnimation ChooseTurnAnimation(int mode, int from, int to, bool pageTurnOption) {
    if (!pageTurnOption || from < 0 || to < 0 || from == to) return TurnAnimation::None;
    const int step = std::abs(to - from);
    // In mode 7 the neighbouring spread is two screen pages away, so 3 to 5 still curls while 3 to
    // 7 rolls.
    return step > (mode == 7 ? 2 : 1) ? TurnAnimation::Roll : TurnAnimation::Curl;
}

int RollBand(int frame, int extent) {
    // The band shrinks to nothing at frame 3 and grows again: an extent of 300 gives 300, 200,
    // 100, 0, 100, 200, 300. The factor lies just above one third, so that truncation does not
    // take a pixel off exact thirds.
    const int n = frame <= 3 ? 3 - frame : frame - 3;
    return std::max(0, static_cast<int>(static_cast<float>(n * extent) * 0.33333334f));
}

// Going backward plays the forward leaf in reverse, with the current and target pictures
// exchanged. Frame 3 would count as early here, but CurlFrameHasLeaf rules it out, so callers
// should ask that first.
CurlLeaf CurlLeafOf(int mode, bool forward, int frame) {
    using P = CurlLeaf::Picture;
    const bool early = frame <= 3;  // frames 1 and 2: the leaf on the side it leaves
    if (mode != 7) {
        // Hanging from the top edge (kind 1) shows a page; above it (kind 3) the leaf's back.
        if (forward) return early ? CurlLeaf{P::Current, false, 1} : CurlLeaf{P::Blank, false, 3};
        return early ? CurlLeaf{P::Blank, false, 3} : CurlLeaf{P::Target, false, 1};
    }
    // On the right page against the gutter: kind 0; on the left page: kind 2.
    if (forward) return early ? CurlLeaf{P::Current, false, 0} : CurlLeaf{P::Target, true, 2};
    return early ? CurlLeaf{P::Current, true, 2} : CurlLeaf{P::Target, false, 0};
}

CurlPlacement PlaceCurlLeaf(int kind, const TextRect& page, int across, int along, int inset) {
    CurlPlacement out;
    const bool vertical = kind == 1 || kind == 3;  // bound at the page's top edge
    const int extent = vertical ? page.Width() : page.Height();
    const int shortened = along - 2 * inset;
    if (shortened <= 0 || extent <= 0) return out;
    // Only the part between the two insets has to cover the page, so the whole leaf comes out
    // longer than the page. For an extent of 400, along = 220 and inset = 10 the scale is 400 /
    // 200 = 2 and the leaf is drawn 440 long.
    out.scale = static_cast<double>(extent) / shortened;
    const int drawnAcross = static_cast<int>(across * out.scale);
    const int drawnAlong = static_cast<int>(along * out.scale);
    const int start = static_cast<int>((vertical ? page.left : page.top) - out.scale * inset) + 2;
    if (vertical) {
        out.x = start, out.width = drawnAlong, out.height = drawnAcross;
        out.y = kind == 1 ? page.top : page.top - drawnAcross;
    } else {
        out.y = start, out.height = drawnAlong, out.width = drawnAcross;
        // Kind 0 grows rightwards from the gutter at its page's left side; kind 2 ends at the
        // gutter on its page's right side.
        out.x = kind == 0 ? page.left : page.right - drawnAcross;
    }
    return out;
}

namespace {
// Turns view coordinates into coordinates of a picture whose top left corner is that of `area`.
TextRect Shifted(const TextRect& r, const TextRect& area) {
    return {r.left - area.left, r.top - area.top, r.right - area.left, r.bottom - area.top};
}
}  // namespace

std::vector<RollPiece> RollFrame(int mode, bool forward, int frame, const TextRect& first, const TextRect& second,
                                 const TextRect& area) {
    std::vector<RollPiece> pieces;
    frame = std::clamp(frame, 0, kRollLastFrame);
    // A whole page of one picture.
    auto whole = [&](bool fromNew, const TextRect& page) {
        if (page.Width() > 0 && page.Height() > 0) pieces.push_back({fromNew, Shifted(page, area), page, false});
    };
    // A page squeezed into `band` of it; the other picture's part of the page one pixel past.
    auto squeeze = [&](bool fromNew, const TextRect& page, const TextRect& band, const TextRect& rest) {
        if (page.Width() <= 0 || page.Height() <= 0) return;
        // The source is the full page while the destination is just the band, and this difference
        // in size is what squeezes the picture. At frame 3 the band is empty, so the other picture
        // alone fills the page.
        if (band.Width() > 0 && band.Height() > 0) pieces.push_back({fromNew, Shifted(page, area), band, true});
        if (rest.Width() > 0 && rest.Height() > 0) pieces.push_back({!fromNew, Shifted(rest, area), rest, false});
    };
    const bool early = frame <= 3;
    if (mode != 7) {
        const TextRect& p = first;
        const int b = RollBand(frame, p.Height());
        const TextRect band{p.left, p.top, p.right, p.top + b};
        // The one pixel gap is left out when there is no band, since the rest then has to cover
        // the page from its top. With a full band the rest gets a negative height and squeeze
        // drops it.
        const TextRect rest{p.left, b > 0 ? p.top + b + 1 : p.top, p.right, p.bottom};
        // Forward: the old page rolls up into the binding; backward: the new one unrolls.
        if (forward)
            early ? squeeze(false, p, band, rest) : whole(true, p);
        else
            early ? whole(false, p) : squeeze(true, p, band, rest);
        return pieces;
    }
    const TextRect& l = first;
    const TextRect& r = second;
    const int bl = RollBand(frame, l.Width()), br = RollBand(frame, r.Width());
    // Against the gutter: the right page's band starts at its left side, the left page's ends
    // at its right side.
    const TextRect rightBand{r.left, r.top, r.left + br, r.bottom};
    // For a right page from 399 to 776, frame 1 gives a band of 251 pixels, so the band covers 399
    // to 650 and the rest 651 to 776.
    const TextRect rightRest{br > 0 ? r.left + br + 1 : r.left, r.top, r.right, r.bottom};
    const TextRect leftBand{l.right - bl, l.top, l.right, l.bottom};
    const TextRect leftRest{l.left, l.top, bl > 0 ? l.right - bl - 1 : l.right, l.bottom};
    if (forward) {
        // Up to frame 3 the old right page shrinks towards the gutter and uncovers the new one;
        // after that the new left page widens from the gutter over the old one. The page not
        // moving is drawn whole, from the old picture first and from the new one later.
        if (early) {
            whole(false, l);
            squeeze(false, r, rightBand, rightRest);
        } else {
            whole(true, r);
            squeeze(true, l, leftBand, leftRest);
        }
    } else {
        if (early) {
            whole(false, r);
            squeeze(false, l, leftBand, leftRest);
        } else {
            whole(true, l);
            squeeze(true, r, rightBand, rightRest);
        }
    }
    return pieces;
}

// --- screen pages ---------------------------------------------------------------------------------

int LandingScreenPage(int mode, int n, int screenPages) {
    if (n < 0 || screenPages <= 0) return -1;
    if (mode != 7) return std::min(n, screenPages - 1);
    // With an odd count the last spread has no right page, yet its odd index is still used: 5
    // screen pages give 5, one past the last table entry, and 6 also give 5. Callers must not
    // index the table with the result unchecked.
    const int lastOdd = screenPages % 2 ? screenPages : screenPages - 1;
    const int landing = n % 2 ? n : n + 1;
    return std::min(landing, lastOdd);
}

int FirstShownObjectOf(int mode, int landing, const std::vector<int>& screenPageStart, int objectCount) {
    if (landing < 0 || objectCount <= 0 || screenPageStart.empty()) return -1;
    // Both indices of a spread lead to its even page: landing 5 gives 5 - 1 + 0 = 4 and landing 4
    // gives 4 - 1 + 1 = 4.
    const int page = mode == 7 ? landing - 1 + (landing % 2 == 0) : landing;
    const size_t index = static_cast<size_t>(std::clamp(page, 0, static_cast<int>(screenPageStart.size()) - 1));
    return std::clamp(screenPageStart[index], 0, objectCount - 1);
}

int ScreenPageOfObject(int index, const std::vector<int>& screenPageStart) {
    if (screenPageStart.empty()) return -1;
    // The binary search needs the starts in ascending order. With starts 0, 40 and 95, object 39
    // is on screen page 0 and object 40 on 1; where starts repeat, the last of them wins.
    auto it = std::upper_bound(screenPageStart.begin(), screenPageStart.end(), index);
    return std::max(0, static_cast<int>(it - screenPageStart.begin()) - 1);
}

int HomeScreenPage(int mode) { return mode == 7 ? 1 : 0; }

int EndScreenPage(int mode, int screenPages) {
    // Agrees with the last odd index in LandingScreenPage: 5 screen pages end at 5, and 6 end at 5
    // through the line below.
    if (mode == 7 && screenPages % 2) return screenPages;
    return screenPages - 1;
}

// --- shade ----------------------------------------------------------------------------------------

namespace {
constexpr double kShadeL[kShadeBand] = {1.0,      0.886792, 0.80303,  0.763636, 0.732323, 0.705357, 0.669421,
                                        0.629482, 0.581028, 0.527559, 0.47451,  0.419608, 0.368627, 0.317647,
                                        0.262745, 0.211765, 0.156863, 0.105882, 0.05098};
constexpr double kShadeK[kShadeBand] = {0.360784, 0.415686, 0.517647, 0.647059, 0.776471, 0.878431, 0.94902,
                                        0.984314, 0.992157, 0.996078, 1.0,      1.0,      1.0,      1.0,
                                        1.0,      1.0,      1.0,      1.0,      1.0};
constexpr uint32_t kShadowBand = 0x4C000000;

// The largest channel is taken once from the unshaded pixel and used for all three channels, so
// each is lifted by the same amount before darkening. Alpha is kept.
uint32_t ShadePixel(uint32_t px, int i) {
    const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    const int m = std::max({r, g, b});
    return (px & 0xFF000000u) | static_cast<uint32_t>(ShadeChannel(r, m, i)) << 16 |
           static_cast<uint32_t>(ShadeChannel(g, m, i)) << 8 | static_cast<uint32_t>(ShadeChannel(b, m, i));
}

void GradientBand(gfx::Surface& s, double x, double y, double w, double h, bool vertical) {
    if (w <= 0 || h <= 0) return;
    cairo_t* cr = s.context();
    cairo_save(cr);
    cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, y, 0, y + h) : cairo_pattern_create_linear(x, 0, x + w, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0);
    // The gradient ends at the alpha of the solid band drawn next to it, 76 of 255, so the two
    // join without a step.
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, ((kShadowBand >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    // cairo_set_source holds its own reference, so this releases only the one from creation.
    cairo_pattern_destroy(p);
    cairo_restore(cr);
}
}  // namespace

int ShadeChannel(int c, int m, int i) {
    if (i < 0 || i >= kShadeBand) return c;
    // First lifts the pixel by a share of its distance from full brightness, then darkens it. At i
    // = 0 white and black both come out as 92, so print vanishes at the fold; at i = 18 white
    // stays 255 and black becomes 13.
    const double v = kShadeK[i] * (c + kShadeL[i] * (255 - m));
    // The factors are fractions of 255 given to six places: rounding keeps them exact.
    return std::clamp(static_cast<int>(v + 0.5), 0, 255);
}

void DrawShade(gfx::Surface& surface, const TextRect& rect, int kind) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    if (kind == 0) {
        // The shadow takes the last 28 rows: for a bottom of 600 the gradient runs from 572 to 592
        // and the solid band from 592 to 600.
        const int bandBottom = rect.bottom - 8;
        GradientBand(surface, rect.left, bandBottom - 20, rect.Width(), 20, true);
        surface.fill_rect(rect.left, bandBottom, rect.Width(), 8, kShadowBand);
        return;
    }
    if (kind == 1) {
        const int bandRight = rect.right - 8;
        GradientBand(surface, bandRight - 20, rect.top, 20, rect.Height(), false);
        surface.fill_rect(bandRight, rect.top, 8, rect.Height(), kShadowBand);
        return;
    }
    if (kind != 2 && kind != 3) return;
    // The gutter works on the surface's own pixels (logical pixel rows and columns scaled).
    surface.flush();
    const double sc = surface.scale();
    const int pw = surface.pixel_width(), ph = surface.pixel_height();
    const int x0 = std::max(0, static_cast<int>(rect.left * sc)), x1 = std::min(pw, static_cast<int>(rect.right * sc));
    const int y0 = std::max(0, static_cast<int>(rect.top * sc)), y1 = std::min(ph, static_cast<int>(rect.bottom * sc));
    // Step i of the band covers the surface's pixels [from[i], to[i]) across it.
    int from[kShadeBand], to[kShadeBand], steps = 0;
    // The band begins one logical pixel inside the rectangle and stops early in a narrow one, so
    // `steps` can be below kShadeBand and bounds the valid entries of from and to.
    for (; steps < kShadeBand; ++steps) {
        const int logical = (kind == 2 ? rect.left : rect.top) + 1 + steps;
        if (logical >= (kind == 2 ? rect.right : rect.bottom)) break;
        from[steps] = std::max(0, static_cast<int>(logical * sc));
        // Truncating the start of the next logical pixel makes neighbouring steps meet exactly, so
        // no pixel is darkened twice. At scale 1.5, logical pixel 4 covers [6, 7) and pixel 5
        // covers [7, 9).
        to[steps] = std::min(kind == 2 ? pw : ph, static_cast<int>((logical + 1) * sc));
    }
    // A pixel like the last one shaded at its step takes the same shade: on plain paper the
    // whole band is one colour a step, and each shade is worked out once.
    uint32_t lastIn[kShadeBand] = {}, lastOut[kShadeBand] = {};
    // Needed because 0 is a possible pixel value: without the flag, such a pixel would match the
    // initial lastIn and get an unworked shade.
    bool seen[kShadeBand] = {};
    const auto shade = [&](uint32_t px, int i) {
        if (!seen[i] || lastIn[i] != px) {
            seen[i] = true;
            lastIn[i] = px;
            lastOut[i] = ShadePixel(px, i);
        }
        return lastOut[i];
    };
    if (kind == 3) {
        for (int i = 0; i < steps; ++i)
            for (int d = from[i]; d < to[i]; ++d) {
                uint32_t* row = surface.row(d);
                for (int x = x0; x < x1; ++x) row[x] = shade(row[x], i);
            }
    } else {
        // Row by row: a column at a time would walk every row once a column.
        for (int y = y0; y < y1; ++y) {
            uint32_t* row = surface.row(y);
            for (int i = 0; i < steps; ++i)
                for (int d = from[i]; d < to[i]; ++d) row[d] = shade(row[d], i);
        }
    }
    // Cairo has to be told about pixels written behind its back, just as it had to be flushed
    // before they were read.
    surface.mark_dirty();
}

// --- footer -----------------------------------------------------------------------------------------

std::u16string CutFooterTitle(const std::u16string& title, int width,
                              const std::function<int(std::u16string_view)>& measure) {
    if (title.empty() || width <= 0) return {};
    // Character boundaries (a surrogate pair is one character).
    std::vector<size_t> ends;
    for (size_t i = 0; i < title.size(); ++i) {
        if (title[i] >= 0xD800 && title[i] <= 0xDBFF && i + 1 < title.size() && title[i + 1] >= 0xDC00 &&
            title[i + 1] <= 0xDFFF)
            ++i;
        // Each entry is the code unit offset just past a character: a letter, a surrogate pair and
        // a letter give 1, 3, 4. An unpaired surrogate counts as a character of its own.
        ends.push_back(i + 1);
    }
    if (measure(title) <= width) return title;
    // The number of characters that fit.
    size_t lo = 0, hi = ends.size();
    while (lo < hi) {
        // A prefix of lo characters fits and one longer than hi does not, provided width grows
        // with length. Rounding mid up makes lo = mid advance; rounded down, the loop would hang
        // once hi is lo + 1.
        const size_t mid = (lo + hi + 1) / 2;
        if (measure(std::u16string_view(title).substr(0, ends[mid - 1])) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Has to come before the subtraction below, which would wrap around for an unsigned lo under
    // 2. With 10 characters fitting, 8 are kept; with exactly 2, the dots stand alone.
    if (lo <= 1) return {};
    const size_t keep = lo - 2;
    return title.substr(0, keep ? ends[keep - 1] : 0) + u"...";
}

// --- selection -------------------------------------------------------------------------------------

std::vector<TextRect> SelectionRects(const std::vector<tagTEXT_OBJDATA*>& objects, int from, int to, int first,
                                     int last, int kind) {
    std::vector<TextRect> rects;
    if (kind == 0 || first < 0 || last < first) return rects;
    const int n = static_cast<int>(objects.size());
    // Limits the selection to the objects shown and to the list, so the loops index without
    // further checks; entries in that range must not be null.
    const int begin = std::max({first, from, 0});
    const int end = std::min({last + 1, to, n});
    if (kind == 2) {
        for (int i = begin; i < end; ++i) {
            const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
            if (ObjectKind(o) == 2)
                rects.push_back({o.layoutX, o.layoutY, o.layoutX + o.layoutWidth, o.layoutY + o.layoutHeight});
        }
        return rects;
    }
    bool open = false;
    TextRect run;
    for (int i = begin; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        const int bottom = o.layoutY + o.layoutHeight;
        const bool blank = ObjectKind(o) == 5 || (ObjectKind(o) == 1 && (o.code == u' ' || o.code == 10));
        // Blanks are included here, so a space between two words, or at the end of a line, widens
        // the open run.
        if (open && bottom == run.bottom) {
            run.right = std::max(run.right, o.layoutX + o.layoutWidth);
            // std::min needs both arguments of one type; the unary plus yields a plain value,
            // promoted to int if the field is narrower.
            run.top = std::min(run.top, +o.layoutY);
            continue;
        }
        // A new bottom line closes the run even when the object is blank, and the next object that
        // is not blank opens another.
        if (open) rects.push_back(run), open = false;
        if (blank) continue;
        run = {o.layoutX, o.layoutY, o.layoutX + o.layoutWidth, bottom};
        open = true;
    }
    if (open) rects.push_back(run);
    return rects;
}

bool HighlightRange(const std::vector<tagTEXT_OBJDATA*>& documentObjects, int first, int count,
                    const std::vector<tagTEXT_OBJDATA*>& laidOut, int& selFirst, int& selLast) {
    // Set first, so that a false return leaves no stale selection behind.
    selFirst = selLast = -1;
    const int total = static_cast<int>(documentObjects.size());
    if (first < 0 || count <= 0 || first >= total || laidOut.empty()) return false;
    // Added in 64 bits because first + count may exceed the range of int.
    const int end = static_cast<int>(std::min<int64_t>(total, static_cast<int64_t>(first) + count));
    for (int k = first; k < end; ++k) {
        const tagTEXT_OBJDATA* o = documentObjects[static_cast<size_t>(k)];
        if (!o || IsExcluded(*o) || ObjectKind(*o) == 3) continue;
        // Matches by pointer, so both lists must refer to the same object instances.
        auto it = std::find(laidOut.begin(), laidOut.end(), o);
        if (it == laidOut.end()) return false;
        const int index = static_cast<int>(it - laidOut.begin());
        const int position = k - first;
        selFirst = index;
        // Objects skipped at the front of the hit are taken off its length: with count = 5 and the
        // third object found at index 60, position is 2 and the selection is 60 to 62.
        selLast = std::min(index + (count - position - 1), static_cast<int>(laidOut.size()) - 1);
        return true;
    }
    return false;
}

}  // namespace reflow
