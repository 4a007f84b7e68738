/*
 * Writes images as PNG and reads them back through libpng, using memory buffers in place of files.
 * The public functions own the buffers and lend them to run_encode and run_decode, where a libpng
 * error jumps back and becomes a false return with a message. Images hold premultiplied pixels
 * while PNG stores straight alpha, so rows are converted on the way out one by one. On the way in,
 * libpng expands the data to four bytes per pixel inside the image itself, and a last pass turns
 * those bytes into native pixels in place.
 */
#include "gfx/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gfx/dib.h"

namespace gfx::png {

namespace {

// libpng reports errors through a handler that must not return; it longjmps back to the
// setjmp of the function that started the call. Those functions hold only plain data,
// everything with a destructor lives in their callers.
struct Context {
    char message[256];
};

void on_error(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
    // Copied into the caller's Context, because the text must outlive the libpng structs; a longer
    // one is cut to 255 characters.
    std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings do not stop the work. Passing an empty handler also keeps libpng from printing them to
// stderr.
void on_warning(png_structp, png_const_charp) {}

// ---- encoding

struct Sink {
    std::vector<std::uint8_t>* out;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// The sink is memory, so there is nothing to flush. It is still given, because libpng's default
// flush would treat the io pointer as a stdio FILE.
void on_flush(png_structp) {}

struct EncodeJob {
    const Image* image;
    std::uint8_t* row;  // width x 4 bytes
    std::vector<std::uint8_t>* out;
    int level;  // zlib level, -1 for libpng's default
};

// Writes four bytes per pixel for Argb32 and three for Rgb24, in the order R, G, B, A, so a row
// buffer of width x 4 is enough for both.
void pack_row(const Image& image, int y, std::uint8_t* d) {
    const std::uint32_t* s = image.row(y);
    const bool alpha = image.format() == PixelFormat::Argb32;
    for (int x = 0; x < image.width(); ++x) {
        const std::uint32_t p = s[x];
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (alpha) {
            const unsigned a = p >> 24;
            // Straight alpha in the file; colours of fully transparent pixels are lost.
            if (a == 0) {
                // Also keeps the division below away from an alpha of 0.
                r = g = b = 0;
            } else if (a != 255) {
                // Undoes the premultiplication, rounding to nearest: a stored 64 at alpha 128
                // gives (16320 + 64) / 128 = 128.
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
                // A pixel whose colour exceeds its alpha is not valid premultiplied data and would
                // not fit a byte: 200 at alpha 100 gives 510, which is held at 255.
                if (r > 255) r = 255;
                if (g > 255) g = 255;
                if (b > 255) b = 255;
            }
            *d++ = static_cast<std::uint8_t>(r);
            *d++ = static_cast<std::uint8_t>(g);
            *d++ = static_cast<std::uint8_t>(b);
            *d++ = static_cast<std::uint8_t>(a);
        } else {
            *d++ = static_cast<std::uint8_t>(r);
            *d++ = static_cast<std::uint8_t>(g);
            *d++ = static_cast<std::uint8_t>(b);
        }
    }
}

bool run_encode(EncodeJob& job, Context& ctx) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    if (!png) {
        std::snprintf(ctx.message, sizeof ctx.message, "cannot start the encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    Sink sink{job.out};
    // The info test comes first, so a failed allocation skips setjmp and shares the cleanup; the
    // destroy call accepts a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const Image& image = *job.image;
    const bool alpha = image.format() == PixelFormat::Argb32;
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs stores whole pixels per metre, hence the conversion. It has to be set before
    // png_write_info, which writes the chunks that precede the pixels.
    if (image.dpi()) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(dib::ppm_from_dpi(image.dpi()->x)),
                     static_cast<png_uint_32>(dib::ppm_from_dpi(image.dpi()->y)),
                     PNG_RESOLUTION_METER);
    }
    if (job.level >= 0) png_set_compression_level(png, job.level);
    // A fast level asks for speed over size: libpng's default tries every row filter on every
    // row to pick one, which costs more than the fast compression itself.
    if (job.level >= 0 && job.level <= 2) {
        // The Up filter stores the difference from the row above, so a row equal to the one before
        // becomes all zeros. Z_RLE looks just for runs of a repeated byte, which is quick and
        // suits such rows.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
        pack_row(image, y, job.row);
        png_write_row(png, job.row);
    }
    // Writes the closing IEND chunk, without which the file would be incomplete.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- decoding

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // at never exceeds size, so the subtraction cannot wrap, whereas at + length might. png_error
    // does not return, so the copy below is not reached with too few bytes.
    if (src->size - src->at < length) png_error(png, "file is truncated");
    std::memcpy(out, src->data + src->at, length);
    src->at += length;
}

struct DecodeJob {
    std::span<const std::uint8_t> bytes;
    DecodeOptions options;
    Image* image;
    // Row pointers into the image's own block, as png_read_image wants them; they must stay valid
    // until it returns.
    std::vector<png_bytep>* rows;
    std::string* failure;
};

// Kept apart from run_decode so that no object with a destructor lives in the frame that
// a libpng error jumps back to.
bool prepare_image(DecodeJob& job, png_uint_32 width, png_uint_32 height, bool alpha) {
    // The size is checked against the caller's limits before the image and the row table are
    // allocated, and the casts to int below rely on it.
    if (auto error = check_decode_size(width, height, job.options)) {
        *job.failure = error->message;
        return false;
    }
    auto made = Image::create(static_cast<int>(width), static_cast<int>(height),
                              alpha ? PixelFormat::Argb32 : PixelFormat::Rgb24);
    if (!made) {
        *job.failure = made.message();
        return false;
    }
    *job.image = std::move(made.value());
    try {
        job.rows->resize(height);
    } catch (const std::bad_alloc&) {
        job.failure->assign("out of memory");
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        (*job.rows)[y] = reinterpret_cast<png_bytep>(job.image->row(static_cast<int>(y)));
    }
    return true;
}

bool run_decode(DecodeJob& job, Context& ctx) {
    // This just peeks at the signature. The source still starts at 0, so libpng reads the same 8
    // bytes again itself.
    if (job.bytes.size() < 8 || png_sig_cmp(job.bytes.data(), 0, 8) != 0) {
        std::snprintf(ctx.message, sizeof ctx.message, "not a PNG file");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_error, on_warning);
    if (!png) {
        std::snprintf(ctx.message, sizeof ctx.message, "cannot start the decoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    Source src{job.bytes.data(), job.bytes.size(), 0};
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, on_read);
    // libpng's own guard, before our check after the header: it refuses huge IHDR values
    // without allocating anything.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    // A tRNS chunk gives transparency to a file whose colour type has no alpha channel, for
    // example a palette image. png_set_expand turns it into a real alpha channel, so it counts as
    // alpha here.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);

    // Everything to 8-bit R, G, B, A bytes.
    png_set_expand(png);
    png_set_scale_16(png);
    // Grey has one colour channel and the rows need three.
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // Without alpha a row would have three bytes per pixel; the filler brings it to four, the size
    // of an image pixel.
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transformations requested above to info, so that the row size read next is that
    // of the output and not of the file.
    png_read_update_info(png, info);
    // The image's rows are exactly width x 4 bytes and libpng writes into them directly, so a
    // different layout must stop before any row is read.
    if (png_get_rowbytes(png, info) != std::size_t{4} * width) {
        std::snprintf(ctx.message, sizeof ctx.message, "unexpected row layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    png_uint_32 x_ppm = 0, y_ppm = 0;
    int unit = 0;
    const bool has_phys = png_get_pHYs(png, info, &x_ppm, &y_ppm, &unit) != 0;

    if (!prepare_image(job, width, height, alpha)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_image(png, job.rows->data());
    // Reads the chunks after the pixels up to IEND, so a file cut off there is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    // The unit must be metres, since otherwise the numbers give just the pixel's shape. The upper
    // bound makes the casts to int32 below exact.
    if (has_phys && unit == PNG_RESOLUTION_METER && x_ppm > 0 && y_ppm > 0 && x_ppm <= 0x7FFFFFFF &&
        y_ppm <= 0x7FFFFFFF) {
        job.image->set_dpi(Dpi{dib::dpi_from_ppm(static_cast<std::int32_t>(x_ppm)),
                               dib::dpi_from_ppm(static_cast<std::int32_t>(y_ppm))});
    }
    return true;
}

// R, G, B, A bytes in place to native 0xAARRGGBB, premultiplied.
void unpack_rows(Image& image) {
    // The format was chosen by prepare_image from the file's transparency, so it tells whether the
    // fourth byte is alpha or filler.
    const bool alpha = image.format() == PixelFormat::Argb32;
    for (int y = 0; y < image.height(); ++y) {
        std::uint32_t* row = image.row(y);
        const auto* s = reinterpret_cast<const std::uint8_t*>(row);
        for (int x = 0; x < image.width(); ++x, s += 4) {
            // Source and target are the same four bytes, so all the channels needed are read
            // before row[x] is written.
            unsigned r = s[0], g = s[1], b = s[2];
            const unsigned a = alpha ? s[3] : 255;
            if (a != 255) {
                // Premultiplies with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
                // An alpha of 0 turns the colour to 0.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const Image& image, int level) {
    if (image.empty()) return Error{"PNG: cannot encode an empty image"};
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row;
    try {
        row.resize(std::size_t{4} * static_cast<std::size_t>(image.width()));
    } catch (const std::bad_alloc&) {
        return Error{"PNG: out of memory"};
    }
    // Levels outside the range are clamped: 12 becomes 9, and -5 becomes -1, which leaves libpng's
    // default in place.
    EncodeJob job{&image, row.data(), &out, std::clamp(level, -1, 9)};
    Context ctx{};
    // On failure out may hold part of a file; it is dropped with this frame and just the message
    // is returned.
    if (!run_encode(job, ctx)) return Error{std::string("PNG: ") + ctx.message};
    return out;
}

Result<Image> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
    Image image;
    std::vector<png_bytep> rows;
    std::string failure;
    DecodeJob job{bytes, options, &image, &rows, &failure};
    Context ctx{};
    if (!run_decode(job, ctx)) {
        // prepare_image puts its reason in failure and leaves ctx.message empty, so failure is
        // preferred when it has text.
        return Error{"PNG: " + (failure.empty() ? std::string(ctx.message) : failure)};
    }
    // Runs once after the whole picture is read, because an interlaced file fills its rows over
    // several passes. A second run would treat finished pixels as raw bytes.
    unpack_rows(image);
    return image;
}

}  // namespace gfx::png
