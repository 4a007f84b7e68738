#pragma once
// Conversions of decoded DjVu images into the library's pictures (gfx::Picture: the
// BITMAPINFOHEADER block with 0x00RRGGBB pixels) and into gfx::Image for the reader's
// drawing. Each returns a new object the caller owns and an empty one on failure (logged).
#include <cstddef>
#include <cstdint>

#include "doclib/djvu_context.h"
#include "gfx/dib.h"
#include "gfx/image.h"

// Pages are made into pictures on worker threads, never on the program's UI thread (the
// thread platform::IsUiThread names). Every render looks: one made on the UI thread is
// logged and counted, and with QUORVANE_RENDER_THREAD_CHECK=abort in the environment (the
// window tests set it) the program stops there, so a paint that renders cannot pass a test.
uint64_t RendersOnUiThread();

// Width and height from a picture's header; false for an empty or short block.
bool GetPictureSize(const gfx::Picture& picture, int& width, int& height);

// The whole image scaled into `rect`'s width and height (the image's own size for null),
// rows bottom-up. `incomplete` gets 1 while the decode has not ended with success; `size`
// the picture's byte size. A bilevel page comes out as 256 greys.
gfx::Picture MakeDIBFromDjVuImage(const doclib::djvu::ImagePtr& image, const GRect* rect, int* incomplete,
                                  int* size);

// `part` (measured from the top) of the image scaled to `all`, clipped to `all`; the first
// row in memory is the top row.
gfx::Picture MakePartialDIBFromDjVuImage(const doclib::djvu::ImagePtr& image, const GRect& part, const GRect& all);

// The image as an opaque 32-bit image at its own size, or at size.xmax by size.ymax when
// both are positive.
gfx::Image GetImageFromDjvuImg(const doclib::djvu::ImagePtr& image, const GRect* size);

// An image of a (bottom-up) picture; the picture stays the caller's.
gfx::Image MakeImageFromBIMAPINFO(const gfx::Picture& picture);

// `part` of a thumbnail picture scaled (bicubic) to the size of `all`; pixels of `part`
// outside the scaled thumbnail are opaque black.
gfx::Image MakePartialThumbnailBitmap(const gfx::Picture& thumbnail, const GRect& part, GRect all);
