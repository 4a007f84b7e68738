/*
 * Turns decoded pages into pixels, as library pictures or drawable images, and cuts tiles out of
 * thumbnail pictures already made. The page functions settle the full scaled size and the wanted
 * part, allocate an unfilled buffer and let Image::Render write straight into it; a refused render
 * drops the buffer. Each such render passes CheckRenderThread first, which feeds the process-wide
 * counter behind RendersOnUiThread. The thumbnail functions render no page and skip that check.
 */
#include "doclib/djvu_convert.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "doclib/services.h"
#include "gfx/scale.h"
#include "platform/ui_call.h"

using doclib::djvu::Image;
using doclib::djvu::ImagePtr;

// Both outputs are zeroed first, so a failed call leaves 0 by 0. A negative biHeight marks a DIB
// stored top row first; its magnitude is the height, so -200 gives 200.
bool GetPictureSize(const gfx::Picture& picture, int& width, int& height) {
    width = height = 0;
    if (picture.empty()) return false;
    auto header = gfx::dib::read_header(picture.bytes());
    if (!header) return false;
    width = header->biWidth;
    height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    return true;
}

namespace {

std::atomic<uint64_t> g_uiRenders{0};

// The render road's thread check (see RendersOnUiThread).
void CheckRenderThread(const GRect& size) {
    if (!platform::IsUiThread()) return;
    // Counted before allocation and drawing, so an attempt that then fails still shows.
    ++g_uiRenders;
    WriteLog("a page picture (%dx%d) was made on the UI thread", size.width(), size.height());
    const char* check = std::getenv("QUORVANE_RENDER_THREAD_CHECK");
    if (check && std::strcmp(check, "abort") == 0) std::abort();
}

// A picture of part of `all`, rows in the given order; empty on any failure.
gfx::Picture Render(const ImagePtr& image, const GRect& all, const GRect& part, Image::Rows rows) {
    CheckRenderThread(part);
    auto made = gfx::Picture::create_unfilled(part.width(), part.height());
    if (!made) {
        WriteLog("picture allocation failed (%dx%d)", part.width(), part.height());
        return {};
    }
    gfx::Picture picture = std::move(*made);
    // The buffer starts unfilled, so after a refused render its contents mean nothing and must not
    // be returned. Rows are four bytes a pixel without padding.
    if (!image->Render(all, part, picture.pixels(), static_cast<size_t>(part.width()) * 4, rows)) {
        WriteLog("GetImageFromDjvuImg Error");
        return {};
    }
    return picture;
}

}  // namespace

uint64_t RendersOnUiThread() { return g_uiRenders.load(); }

gfx::Picture MakeDIBFromDjVuImage(const ImagePtr& image, const GRect* rect, int* incomplete, int* size) {
    if (!image) return {};
    doclib::djvu::PageInfo info;
    if (!image->GetInfo(info)) return {};
    // Only the extent of `rect` counts, not its origin: (10,20,110,220) gives 100 by 200.
    const GRect all = rect ? GRect(0, 0, rect->width(), rect->height()) : GRect(0, 0, info.width, info.height);
    if (all.isempty()) return {};
    // Read before rendering: if the decode ends in between, a full picture is merely reported
    // incomplete, whereas reading afterwards could report a partial one as complete. The early
    // returns above leave `incomplete` and `size` untouched.
    if (incomplete) *incomplete = image->FinalFlags() == doclib::djvu::kDecoded ? 0 : 1;
    gfx::Picture picture = Render(image, all, all, Image::Rows::BottomUp);
    if (size) *size = picture.empty() ? 0 : static_cast<int>(picture.size());
    return picture;
}

gfx::Picture MakePartialDIBFromDjVuImage(const ImagePtr& image, const GRect& part, const GRect& all) {
    if (!image) return {};
    // DjVu measures from the bottom; the rectangle is turned over and clipped there and
    // rendered with the top row first, as the reader draws these.
    int ymin = all.ymax - all.ymin - part.ymax;
    // With `all` (0,0,100,200) and `part` (10,150,60,250), ymin is -50 and ymax 50; clipping lifts
    // ymin to 0, and turning back gives (10,150,60,200). The picture is then 50 by 50, smaller
    // than `part`.
    int ymax = ymin + part.ymax - part.ymin;
    int xmin = part.xmin;
    int xmax = std::min(part.xmax, all.xmax);
    ymax = std::min(ymax, all.ymax);
    ymin = std::max(ymin, 0);
    xmin = std::max(xmin, all.xmin);
    const int allHeight = all.height();
    const GRect whole(0, 0, all.width(), allHeight);
    const GRect topDown(xmin - all.xmin, allHeight - ymax, xmax - all.xmin, allHeight - ymin);
    if (topDown.isempty() || whole.isempty()) return {};
    return Render(image, whole, topDown, Image::Rows::TopDown);
}

gfx::Image GetImageFromDjvuImg(const ImagePtr& image, const GRect* size) {
    WriteLog("GetImageFromDjvuImg Start");
    if (!image) return {};
    doclib::djvu::PageInfo info;
    if (!image->GetInfo(info)) return {};
    // Here the far corner is the size, unlike MakeDIBFromDjVuImage: (10,20,110,220) gives 110 by
    // 220.
    const bool sized = size && size->xmax > 0 && size->ymax > 0;
    const GRect all = sized ? GRect(0, 0, size->xmax, size->ymax) : GRect(0, 0, info.width, info.height);
    CheckRenderThread(all);
    // Rendered straight into the image: top row first and opaque, as gfx images are.
    auto made = gfx::Image::create_unfilled(all.width(), all.height());
    if (!made) {
        WriteLog("bitmapinfoheader is null");
        return {};
    }
    if (!image->Render(all, all, reinterpret_cast<uint32_t*>(made->data()), made->stride(), Image::Rows::TopDown,
                       Image::Alpha::Opaque)) {
        WriteLog("GetImageFromDjvuImg Error");
        return {};
    }
    WriteLog("getimagefromdjvu make img");
    return std::move(*made);
}

// Reads rows bottom-up, the order MakeDIBFromDjVuImage writes; MakePartialDIBFromDjVuImage writes
// the opposite one.
gfx::Image MakeImageFromBIMAPINFO(const gfx::Picture& picture) {
    auto image = picture.to_image(gfx::dib::RowOrder::BottomUp);
    if (!image) return {};
    return std::move(*image);
}

gfx::Image MakePartialThumbnailBitmap(const gfx::Picture& thumbnail, const GRect& part, GRect all) {
    gfx::Image source = MakeImageFromBIMAPINFO(thumbnail);
    if (source.empty() || part.isempty() || all.isempty()) return {};
    // Only the piece of `part` that lies on the scaled thumbnail is scaled, never the whole.
    const GRect inside(std::max(part.xmin, 0), std::max(part.ymin, 0), std::min(part.xmax, all.width()),
                       std::min(part.ymax, all.height()));
    gfx::Image piece;
    if (!inside.isempty()) {
        auto scaled = gfx::scale_part(source, all.width(), all.height(),
                                      gfx::Rect{inside.xmin, inside.ymin, inside.width(), inside.height()},
                                      gfx::ScaleFilter::Bicubic);
        if (!scaled) return {};
        piece = std::move(*scaled);
    }
    // Nothing was clipped, so the piece is already the whole tile.
    if (inside == part) return piece;
    // The rest of the tile is opaque black.
    auto out = gfx::Image::create(part.width(), part.height());
    if (!out) return {};
    out->fill(0xFF000000u);
    // For a 100 by 150 `all` and `part` (80,-10,120,40), the piece is 20 by 40 and lands at column
    // 0, row 10 of a 40 by 50 tile.
    for (int y = 0; y < inside.height(); ++y)
        std::copy(piece.row(y), piece.row(y) + inside.width(),
                  out->row(inside.ymin - part.ymin + y) + (inside.xmin - part.xmin));
    return std::move(*out);
}
