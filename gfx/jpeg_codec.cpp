/*
 * Turns images into JPEG bytes and back through libjpeg, with the library's fatal errors brought
 * out as Error results. The public functions own the buffers and strings and lend them to an inner
 * run function through a job struct. That function installs the error handlers, sets the jump
 * target, drives the library one row at a time and returns false on failure. Decoding checks the
 * size in the header before it allocates, then writes rows straight into the image, except that
 * CMYK passes through a row buffer. After a failure the caller builds its Error from the text left
 * behind.
 */
#include "gfx/jpeg_codec.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gfx::jpeg {

namespace {

// Scans beyond this make a file take minutes to decode; real files have at most a few dozen.
constexpr int kMaxScans = 500;

// libjpeg reports fatal errors through error_exit, which must not return. We jump back to
// the setjmp in the function that started the call. Those functions hold only plain data
// between setjmp and the jump; everything with a destructor lives in their callers.
struct ErrorManager {
    // Must stay the first member: libjpeg knows just a pointer to this part, and the handlers cast
    // it back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

// The text is formatted before the jump, because the code at the jump target destroys cinfo, which
// holds the message's parameters.
[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Negative levels are warnings. The three that mean lost data are made fatal and set truncated,
// which selects the wording in decode(); other warnings are dropped and decoding goes on.
void on_emit_message(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) return;  // trace messages
    // A file that ends early or loses data before a marker is decoded by libjpeg with grey
    // filler; we call it what it is.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) {
        err->truncated = true;
        (*cinfo->err->format_message)(cinfo, err->message);
        std::longjmp(err->jump, 1);
    }
}

void on_progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // Scan numbers start at 1, so a file is stopped when it reaches scan 501. A small
        // progressive file can list a great many scans, each costing a pass over the coefficients,
        // so a size limit alone does not bound the time.
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
            std::longjmp(err->jump, 1);
        }
    }
}

void init_errors(ErrorManager& err) {
    // This fills in the whole handler table, so our own handlers must be set after it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error_exit;
    err.pub.emit_message = on_emit_message;
    err.message[0] = '\0';
    err.truncated = false;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// 0xAARRGGBB lies in little-endian memory as the bytes B, G, R, A, so the library can read and
// write our rows without a conversion pass.
constexpr J_COLOR_SPACE kNativeXrgb = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kNativeXrgb = JCS_EXT_XRGB;
#endif

// Plain pointers and values, so that run_encode's frame needs no destructor. The library stores
// its output buffer and size here, where they outlive that frame.
struct EncodeJob {
    const Image* image;
    EncodeOptions options;
    unsigned char* grey_row;  // width bytes, for grey output
    unsigned char* out;       // malloc'ed by libjpeg's memory destination
    unsigned long out_size;
};

// Returns false with err.message set on failure.
bool run_encode(EncodeJob& job, ErrorManager& err) {
    jpeg_compress_struct cinfo;
    cinfo.err = &err.pub;
    init_errors(err);
    // The jump target has to be set before the first library call, since creating the compressor
    // can already report an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job.out, &job.out_size);
    const Image& image = *job.image;
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    if (job.options.grey) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.input_components = 4;
        cinfo.in_color_space = kNativeXrgb;
    }
    // The defaults are derived from in_color_space, so that must be set before. They also reset
    // the scan script and the density, so the progressive and DPI settings must come after.
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values within the 8 bits that baseline JPEG allows, even at very
    // low quality.
    jpeg_set_quality(&cinfo, std::clamp(job.options.quality, 0, 100), TRUE);
    if (job.options.progressive) jpeg_simple_progression(&cinfo);
    if (image.dpi()) {
        auto density = [](double dpi) {
            // 95.99 becomes 96, and 0.3 rounds to 0 and is raised to 1, since a density of 0 is
            // not valid in a JFIF header.
            return static_cast<UINT16>(std::clamp(std::lround(dpi), 1L, 65535L));
        };
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = density(image.dpi()->x);
        cinfo.Y_density = density(image.dpi()->y);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        JSAMPROW row;
        if (job.options.grey) {
            const std::uint32_t* s = image.row(y);
            for (int x = 0; x < image.width(); ++x) {
                const std::uint32_t p = s[x];
                const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                // The weights add up to 1000 and the 500 rounds to nearest: white gives 255500 /
                // 1000 = 255, pure red gives 76745 / 1000 = 76.
                job.grey_row[x] =
                    static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
            }
            row = job.grey_row;
        } else {
            // libjpeg only reads the rows it is given.
            row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(image.row(y)));
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct DecodeJob {
    std::span<const std::uint8_t> bytes;
    DecodeOptions options;
    Image* image;  // created by run_decode once the header is checked
    std::vector<std::uint8_t>* cmyk_row;
    std::string* failure;  // set for failures found by our own checks
};

void unpack_cmyk(const std::uint8_t* s, std::uint32_t* d, int width, bool inverted) {
    for (int x = 0; x < width; ++x, s += 4) {
        unsigned c = s[0], m = s[1], yl = s[2], k = s[3];
        // Without inversion the samples are ink amounts and are flipped first. Full cyan with no
        // black, c 255 and k 0, becomes c 0 and k 255, so red is 127 / 255 = 0, while green and
        // blue, with no ink, come out as 255.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            yl = 255 - yl;
            k = 255 - k;
        }
        // Here each value is 255 - ink: the colour is (255 - ink) x (255 - black) / 255.
        const unsigned r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (yl * k + 127) / 255;
        d[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

// Kept out of run_decode so that no object with a destructor lives in the frame that a
// libjpeg error jumps back to.
bool prepare_image(DecodeJob& job, JDIMENSION width, JDIMENSION height, bool cmyk) {
    try {
        // Just CMYK needs this buffer, four bytes per pixel; other files are decoded directly into
        // the image's rows.
        if (cmyk) job.cmyk_row->resize(std::size_t{4} * width);
    } catch (const std::bad_alloc&) {
        job.failure->assign("out of memory");
        return false;
    }
    auto made = Image::create(static_cast<int>(width), static_cast<int>(height));
    if (!made) {
        *job.failure = made.message();
        return false;
    }
    *job.image = std::move(made.value());
    return true;
}

bool check_size(DecodeJob& job, JDIMENSION width, JDIMENSION height) {
    if (auto error = check_decode_size(width, height, job.options)) {
        *job.failure = error->message;
        return false;
    }
    return true;
}

bool run_decode(DecodeJob& job, ErrorManager& err) {
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    cinfo.err = &err.pub;
    init_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Set after jpeg_create_decompress, which clears the struct apart from its error pointer and
    // client data.
    progress.progress_monitor = on_progress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
    jpeg_read_header(&cinfo, TRUE);

    // Refuses an oversized picture before the image is allocated and before decompression starts,
    // where the library makes its own large allocations.
    if (!check_size(job, cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            cinfo.out_color_space = kNativeXrgb;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so both kinds are read as
            // CMYK and unpack_cmyk does the last step.
            cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            job.failure->assign("unsupported colour space");
            jpeg_destroy_decompress(&cinfo);
            return false;
    }
    if (!prepare_image(job, cinfo.image_width, cinfo.image_height, cmyk)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A zero density is ignored. Unit 1 is dots per inch and unit 2 dots per centimetre, so 118
    // becomes 299.72 DPI; other units give just an aspect ratio and leave the DPI absent.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        if (cinfo.density_unit == 1) {
            job.image->set_dpi(Dpi{double(cinfo.X_density), double(cinfo.Y_density)});
        } else if (cinfo.density_unit == 2) {
            job.image->set_dpi(Dpi{cinfo.X_density * 2.54, cinfo.Y_density * 2.54});
        }
    }

    // For a file with several scans this call reads them all, and on_progress can end it by a
    // jump.
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const int y = static_cast<int>(cinfo.output_scanline);
        if (cmyk) {
            JSAMPROW row = job.cmyk_row->data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            unpack_cmyk(row, job.image->row(y), job.image->width(), cinfo.saw_Adobe_marker);
        } else {
            JSAMPROW row = reinterpret_cast<JSAMPROW>(job.image->row(y));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    // Reads on to the end marker, so a file cut off after its last row can still fail here;
    // decode() then drops the finished image.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const Image& image, const EncodeOptions& options) {
    if (image.empty()) return Error{"JPEG: cannot encode an empty image"};
    std::vector<unsigned char> grey_row;
    try {
        if (options.grey) grey_row.resize(static_cast<std::size_t>(image.width()));
    } catch (const std::bad_alloc&) {
        return Error{"JPEG: out of memory"};
    }
    EncodeJob job{&image, options, grey_row.data(), nullptr, 0};
    ErrorManager err;
    const bool ok = run_encode(job, err);
    // The memory destination's buffer is ours to free, whatever happened.
    std::unique_ptr<unsigned char, decltype(&std::free)> out(job.out, &std::free);
    if (!ok) return Error{std::string("JPEG: ") + err.message};
    try {
        return std::vector<std::uint8_t>(out.get(), out.get() + job.out_size);
    } catch (const std::bad_alloc&) {
        return Error{"JPEG: out of memory"};
    }
}

Result<Image> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
    if (bytes.empty()) return Error{"JPEG: no data"};
    Image image;
    std::vector<std::uint8_t> cmyk_row;
    std::string failure;
    DecodeJob job{bytes, options, &image, &cmyk_row, &failure};
    ErrorManager err;
    try {
        if (!run_decode(job, err)) {
            // Our own checks return without a library message, so their text is looked at first;
            // err.message may be empty in that case.
            if (!failure.empty()) return Error{"JPEG: " + failure};
            if (err.truncated)
                return Error{std::string("JPEG: damaged or truncated data (") + err.message + ")"};
            return Error{std::string("JPEG: ") + err.message};
        }
    } catch (const std::bad_alloc&) {
        return Error{"JPEG: out of memory"};
    }
    return image;
}

}  // namespace gfx::jpeg
