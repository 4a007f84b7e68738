#include "doclib/djvu_convert.h"

#include <algorithm>

#include "doclib/services.h"
#include "gfx/scale.h"

using doclib::djvu::Image;
using doclib::djvu::ImagePtr;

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

// A picture of part of `all`, rows in the given order; empty on any failure.
gfx::Picture Render(const ImagePtr& image, const GRect& all, const GRect& part, Image::Rows rows) {
    auto made = gfx::Picture::create(part.width(), part.height());
    if (!made) {
        WriteLog("picture allocation failed (%dx%d)", part.width(), part.height());
        return {};
    }
    gfx::Picture picture = std::move(*made);
    if (!image->Render(all, part, picture.pixels(), static_cast<size_t>(part.width()) * 4, rows)) {
        WriteLog("GetImageFromDjvuImg Error");
        return {};
    }
    return picture;
}

}  // namespace

gfx::Picture MakeDIBFromDjVuImage(const ImagePtr& image, const GRect* rect, int* incomplete, int* size) {
    if (!image) return {};
    doclib::djvu::PageInfo info;
    if (!image->GetInfo(info)) return {};
    const GRect all = rect ? GRect(0, 0, rect->width(), rect->height()) : GRect(0, 0, info.width, info.height);
    if (all.isempty()) return {};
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
    GRect rect;
    const GRect* r = nullptr;
    if (size && size->xmax > 0 && size->ymax > 0) {
        rect = GRect(0, 0, size->xmax, size->ymax);
        r = &rect;
    }
    gfx::Picture picture = MakeDIBFromDjVuImage(image, r, nullptr, nullptr);
    if (picture.empty()) return {};
    WriteLog("getimagefromdjvu make img");
    return MakeImageFromBIMAPINFO(picture);
}

gfx::Image MakeImageFromBIMAPINFO(const gfx::Picture& picture) {
    auto image = picture.to_image(gfx::dib::RowOrder::BottomUp);
    if (!image) return {};
    return std::move(*image);
}

gfx::Image MakePartialThumbnailBitmap(const gfx::Picture& thumbnail, const GRect& part, GRect all) {
    gfx::Image source = MakeImageFromBIMAPINFO(thumbnail);
    if (source.empty() || part.isempty() || all.isempty()) return {};
    auto scaled = gfx::scale(source, all.width(), all.height(), gfx::ScaleFilter::Bicubic);
    if (!scaled) return {};
    auto out = gfx::Image::create(part.width(), part.height());
    if (!out) return {};
    out->fill(0xFF000000u);
    for (int y = 0; y < part.height(); ++y) {
        const int sy = part.ymin + y;
        if (sy < 0 || sy >= scaled->height()) continue;
        for (int x = 0; x < part.width(); ++x) {
            const int sx = part.xmin + x;
            if (sx < 0 || sx >= scaled->width()) continue;
            out->set_pixel(x, y, scaled->pixel(sx, sy));
        }
    }
    return std::move(*out);
}
