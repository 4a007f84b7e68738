/*
 * Runs pictures through the JPEG, PNG and BMP encoders and decoders, both in memory and through
 * files, and checks what comes back. Good pictures are written, read again and compared pixel by
 * pixel, and some are also shown to ImageMagick's identify so that a mistake shared by our encoder
 * and decoder would still be seen. Bad input is made by encoding a small valid picture and then
 * damaging chosen bytes, so those helpers depend on the byte layout our encoders produce. The last
 * part covers the file functions: special files, failing writes and replacement. Tests that touch
 * the disk each work in a scratch folder of their own.
 */
#include "gfx/codec.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "gfx/bmp_codec.h"
#include "gfx/dib.h"
#include "gfx/jpeg_codec.h"
#include "gfx/png_codec.h"
#include "test_images.h"

namespace gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ScratchFolder;

// For a path put into a shell command line: the single quotes keep spaces and other special
// characters literal. The path must not contain a single quote itself.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ---- round trips

struct RoundTrip {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    ImageFormat format;
    EncodeOptions options;
    const char* extension;
    int tolerance;  // largest channel difference allowed after decoding
};

// GoogleTest builds a new fixture for each parameter, so no row of the table sees files written by
// another.
class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {
protected:
    ScratchFolder folder;
};

TEST_P(CodecRoundTrip, PixelsAndDpiComeBack) {
    const RoundTrip& c = GetParam();
    Image image = test::sample_image(67, 45);  // odd sizes: row padding, partial JPEG blocks
    // The two values differ so that swapping horizontal and vertical resolution would show.
    image.set_dpi(Dpi{300, 150});
    const auto path = folder.path() / (std::string("page") + c.extension);
    const Status written = write_file(image, path, c.format, c.options);
    ASSERT_TRUE(written) << written.message();

    auto back = read_file(path);
    ASSERT_TRUE(back) << back.message();
    ASSERT_EQ(back->width(), 67);
    ASSERT_EQ(back->height(), 45);
    // Holds for the 32-bit BMP row too: a picture without alpha comes back as Rgb24 whatever the
    // file's pixel size.
    EXPECT_EQ(back->format(), PixelFormat::Rgb24);
    EXPECT_LE(test::max_channel_difference(image, *back), c.tolerance);
    ASSERT_TRUE(back->dpi());
    EXPECT_EQ(back->dpi(), (Dpi{300, 150}));

    // An independent reader sees the same size and resolution.
    const std::string seen = test::run(
        "identify -units PixelsPerInch -format '%w %h %[fx:round(resolution.x)] "
        "%[fx:round(resolution.y)]' " +
        quoted(path));
    // PNG and BMP store resolution as whole pixels per metre: 150 dpi is 5905.5, stored as 5906,
    // which reads back as 150.01. That is why the identify format rounds before the comparison.
    EXPECT_EQ(seen, "67 45 300 150");

    // The bytes from memory are the bytes of the file.
    auto bytes = encode(image, c.format, c.options);
    ASSERT_TRUE(bytes);
    // Needs encoding to be repeatable: the same image and options must give the same bytes, so an
    // encoder that put a time stamp in its output would fail here.
    EXPECT_EQ(*bytes, test::read_bytes(path));
}

// PNG and BMP are lossless and must match exactly (tolerance 0). JPEG, even at quality 95, changes
// channel values, so its rows allow a difference of up to 24.
INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CodecRoundTrip,
    ::testing::Values(RoundTrip{"png", ImageFormat::Png, {}, ".png", 0},
                      RoundTrip{"bmp24", ImageFormat::Bmp, {.bmp_bit_count = 24}, ".bmp", 0},
                      RoundTrip{"bmp32", ImageFormat::Bmp, {.bmp_bit_count = 32}, ".bmp", 0},
                      RoundTrip{"jpeg95", ImageFormat::Jpeg, {.jpeg_quality = 95}, ".jpg", 24},
                      RoundTrip{"jpeg_progressive",
                                ImageFormat::Jpeg,
                                {.jpeg_quality = 95, .jpeg_progressive = true},
                                ".jpg",
                                24}),
    [](const auto& info) { return std::string(info.param.name); });

// identify reports a progressive JPEG's interlace as "JPEG" and a baseline one's as "None". The
// second file is written with default options, so this also pins baseline as the default.
TEST(Jpeg, ProgressiveFileIsProgressiveForAnotherReader) {
    ScratchFolder folder;
    const auto path = folder.path() / "p.jpg";
    ASSERT_TRUE(write_file(test::sample_image(40, 30), path, ImageFormat::Jpeg,
                           {.jpeg_progressive = true}));
    EXPECT_EQ(test::run("identify -format '%[interlace]' " + quoted(path)), "JPEG");
    const auto baseline = folder.path() / "b.jpg";
    ASSERT_TRUE(write_file(test::sample_image(40, 30), baseline, ImageFormat::Jpeg));
    EXPECT_EQ(test::run("identify -format '%[interlace]' " + quoted(baseline)), "None");
}

// Checks the direction of the quality setting from both sides: quality 95 must cost more bytes
// than quality 10 and must leave a smaller worst channel error.
TEST(Jpeg, HigherQualityIsCloserAndLarger) {
    const Image image = test::sample_image(96, 64);
    auto low = jpeg::encode(image, {.quality = 10});
    auto high = jpeg::encode(image, {.quality = 95});
    ASSERT_TRUE(low);
    ASSERT_TRUE(high);
    EXPECT_LT(low->size(), high->size());
    auto low_image = jpeg::decode(*low);
    auto high_image = jpeg::decode(*high);
    ASSERT_TRUE(low_image);
    ASSERT_TRUE(high_image);
    EXPECT_LT(test::max_channel_difference(image, *high_image),
              test::max_channel_difference(image, *low_image));
}

TEST(Jpeg, GreyFileDecodesToEqualChannels) {
    ScratchFolder folder;
    const Image image = test::sample_image(33, 21);
    const auto path = folder.path() / "g.jpg";
    ASSERT_TRUE(
        write_file(image, path, ImageFormat::Jpeg, {.jpeg_quality = 100, .jpeg_grey = true}));
    EXPECT_EQ(test::run("identify -format '%[channels]' " + quoted(path)), "gray");
    auto back = read_file(path);
    ASSERT_TRUE(back) << back.message();
    for (int y = 0; y < back->height(); ++y) {
        for (int x = 0; x < back->width(); ++x) {
            const std::uint32_t p = back->pixel(x, y);
            // Red and then green are compared with blue, which makes all three equal; the top byte
            // must be full alpha.
            ASSERT_EQ((p >> 16) & 0xFF, p & 0xFF);
            ASSERT_EQ((p >> 8) & 0xFF, p & 0xFF);
            ASSERT_EQ(p >> 24, 0xFFu);
        }
    }
    EXPECT_LE((back->pixel(0, 0) & 0xFF), 4u);  // the black block stays black
}

// No resolution is set before encoding, and the decoder must report none instead of making up a
// default.
TEST(Jpeg, WithoutDpiHasNoDensity) {
    auto bytes = jpeg::encode(test::sample_image(8, 8));
    ASSERT_TRUE(bytes);
    auto back = jpeg::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->dpi());
}

// CMYK files as image editors write them: inverted ink values with an Adobe marker.
Bytes cmyk_jpeg(const std::uint8_t ink[4], int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // libjpeg's standard error handler prints a message and exits the process, so a failure in
    // this helper ends the whole test program instead of failing one test.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer with malloc and sets the final pointer and size in
    // jpeg_finish_compress. The bytes can therefore be copied only after that call, and the buffer
    // is freed here by hand.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Must follow in_color_space, from which it picks the file's colour space. For CMYK input it
    // keeps four components and turns on the Adobe marker.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(4 * width);
    // One row serves for every scanline because the picture is a single colour. Full ink, 255, is
    // stored as 0.
    for (int x = 0; x < width; ++x)
        for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<std::uint8_t>(255 - ink[i]);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Each ink removes its opposite colour: no cyan with full magenta and yellow, {0, 255, 255, 0},
// leaves pure red, and black ink alone gives black.
TEST(Jpeg, CmykIsConvertedToRgb) {
    struct Case {
        std::uint8_t ink[4];
        std::uint32_t rgb;
    };
    for (const Case& c : {Case{{0, 255, 255, 0}, 0xFF0000u}, Case{{0, 0, 0, 255}, 0x000000u},
                          Case{{0, 0, 0, 0}, 0xFFFFFFu}, Case{{255, 0, 255, 0}, 0x00FF00u}}) {
        auto image = jpeg::decode(cmyk_jpeg(c.ink, 16, 16));
        ASSERT_TRUE(image) << image.message();
        const std::uint32_t p = image->pixel(8, 8);
        // Visits blue, green and red in turn (shifts 0, 8, 16); alpha is not compared. A
        // difference of 3 is allowed for JPEG and conversion rounding.
        for (int shift = 0; shift <= 16; shift += 8) {
            EXPECT_NEAR(int((p >> shift) & 0xFF), int((c.rgb >> shift) & 0xFF), 3) << std::hex << p;
        }
    }
}

TEST(Png, AlphaSurvivesAsPremultiplied) {
    Image image = std::move(*Image::create(4, 1, PixelFormat::Argb32));
    // Premultiplied, so no channel exceeds its alpha. PNG stores straight alpha, so values are
    // divided and multiplied again: in 0x80400000 red 64 at alpha 128 is stored as about 128, and
    // 128 x 128 / 255 rounds back to 64. The values must survive that exactly.
    const std::uint32_t pixels[] = {0xFFFF0000u, 0x00000000u, 0x80400000u, 0x40102030u};
    for (int x = 0; x < 4; ++x) image.set_pixel(x, 0, pixels[x]);
    auto bytes = png::encode(image);
    ASSERT_TRUE(bytes);
    auto back = png::decode(*bytes);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->format(), PixelFormat::Argb32);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back->pixel(x, 0), pixels[x]) << x;
}

// ---- bad input

Bytes sample_file(ImageFormat format) {
    // The size is relied on elsewhere: the limit test counts on 40 x 24 = 960 pixels, and the
    // damaged headers reuse 40 or 24 for the side they leave alone.
    Image image = test::sample_image(40, 24);
    image.set_dpi(Dpi{96, 96});
    return std::move(*encode(image, format));
}

// Offsets of the size fields in each of our encodings.
std::size_t jpeg_sof_offset(const Bytes& b) {
    // Looks for a baseline (C0) or progressive (C2) frame header, starting after the two-byte
    // start marker. The bound keeps offset i + 8, the last byte with_jpeg_size writes, inside the
    // file. A result of 0 means none was found.
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) return i;
    return 0;
}

// The frame header holds height before width, each as two bytes with the high byte first, after
// the marker, the segment length and the precision byte. 65000 is written as FD E8.
Bytes with_jpeg_size(Bytes b, int width, int height) {
    const std::size_t sof = jpeg_sof_offset(b);
    b[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    b[sof + 6] = static_cast<std::uint8_t>(height);
    b[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    b[sof + 8] = static_cast<std::uint8_t>(width);
    return b;
}

Bytes with_png_size(Bytes b, std::uint32_t width, std::uint32_t height) {
    // IHDR data at 16..28, its CRC (over type and data) at 29..32.
    for (int i = 0; i < 4; ++i) {
        b[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        b[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // Covers the 4 type bytes and 13 data bytes. Without a matching CRC the decoder could refuse
    // the file for its checksum and the size would go untested.
    const uLong crc = crc32(0, b.data() + 12, 17);
    for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return b;
}

// BMP fields are little-endian. The cast to unsigned keeps the two's complement bits, so a width
// of -40 is written as D8 FF FF FF.
Bytes with_bmp_size(Bytes b, std::int32_t width, std::int32_t height) {
    for (int i = 0; i < 4; ++i) {
        b[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
        b[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return b;
}

// The minimum keeps this from lengthening a short file with zeros.
Bytes cut(Bytes b, std::size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

// Inverting all eight bits guarantees a changed byte, whatever was there. `at` must be inside the
// file.
Bytes flipped(Bytes b, std::size_t at) {
    b[at] ^= 0xFF;
    return b;
}

struct BadInput {
    const char* name;
    ImageFormat format;
    // A function and not ready bytes, so the sample pictures are encoded when the test runs and
    // not while the table is being set up.
    Bytes (*make)();
    const char* expected;  // part of the message
};

// Each row damages one thing, and its message fragment shows which check refused it. For instance,
// png_bad_ihdr_crc alters a height byte at offset 20 without mending the CRC, while
// png_over_pixel_limit mends it and must be stopped by the size.
const BadInput kBadInputs[] = {
    {"jpeg_empty", ImageFormat::Jpeg, [] { return Bytes{}; }, "JPEG"},
    {"jpeg_only_soi", ImageFormat::Jpeg,
     [] {
         return Bytes{0xFF, 0xD8};
     },
     "JPEG"},
    {"jpeg_cut_in_header", ImageFormat::Jpeg,
     [] { return cut(sample_file(ImageFormat::Jpeg), 100); }, "JPEG"},
    {"jpeg_cut_in_data", ImageFormat::Jpeg,
     [] {
         Bytes b = sample_file(ImageFormat::Jpeg);
         return cut(b, b.size() * 2 / 3);
     },
     "truncated"},
    {"jpeg_without_eoi", ImageFormat::Jpeg,
     [] {
         // The last two bytes are the end marker FF D9, so the compressed data is complete and
         // only the marker is gone.
         Bytes b = sample_file(ImageFormat::Jpeg);
         return cut(b, b.size() - 2);
     },
     "truncated"},
    {"jpeg_zero_width", ImageFormat::Jpeg,
     [] { return with_jpeg_size(sample_file(ImageFormat::Jpeg), 0, 24); }, "JPEG"},
    {"jpeg_huge", ImageFormat::Jpeg,
     [] { return with_jpeg_size(sample_file(ImageFormat::Jpeg), 65000, 65000); }, "too large"},
    {"jpeg_not_jpeg", ImageFormat::Jpeg, [] { return sample_file(ImageFormat::Png); }, "JPEG"},
    {"png_empty", ImageFormat::Png, [] { return Bytes{}; }, "not a PNG"},
    {"png_signature_only", ImageFormat::Png, [] { return cut(sample_file(ImageFormat::Png), 8); },
     "truncated"},
    {"png_cut_in_data", ImageFormat::Png,
     [] {
         Bytes b = sample_file(ImageFormat::Png);
         return cut(b, b.size() / 2);
     },
     "truncated"},
    {"png_without_iend", ImageFormat::Png,
     [] {
         // An IEND chunk is 12 bytes: length, type and CRC of 4 bytes each, and no data.
         Bytes b = sample_file(ImageFormat::Png);
         return cut(b, b.size() - 12);
     },
     "truncated"},
    {"png_bad_ihdr_crc", ImageFormat::Png,
     [] { return flipped(sample_file(ImageFormat::Png), 20); }, "CRC"},
    {"png_damaged_data", ImageFormat::Png,
     [] {
         // Counting back from the end, IEND takes 12 bytes and the CRC of the chunk before it 4,
         // so byte 30 from the end lies within that chunk's compressed data.
         Bytes b = sample_file(ImageFormat::Png);
         return flipped(b, b.size() - 30);
     },
     "PNG"},
    {"png_huge", ImageFormat::Png,
     [] { return with_png_size(sample_file(ImageFormat::Png), 60000, 60000); }, "PNG"},
    {"png_over_pixel_limit", ImageFormat::Png,
     [] { return with_png_size(sample_file(ImageFormat::Png), 30000, 30000); }, "too large"},
    {"bmp_empty", ImageFormat::Bmp, [] { return Bytes{}; }, "not a BMP"},
    {"bmp_file_header_only", ImageFormat::Bmp,
     [] { return cut(sample_file(ImageFormat::Bmp), 14); }, "not a BMP"},
    {"bmp_cut_in_pixels", ImageFormat::Bmp,
     [] {
         Bytes b = sample_file(ImageFormat::Bmp);
         return cut(b, b.size() - 1);
     },
     "pixels need"},
    {"bmp_offset_past_end", ImageFormat::Bmp,
     [] {
         // The pixel offset is a little-endian number at bytes 10 to 13. Setting its third byte to
         // 0x7F makes it more than 8 million, far past the end of this small file.
         Bytes b = sample_file(ImageFormat::Bmp);
         b[12] = 0x7F;
         return b;
     },
     "outside the file"},
    {"bmp_huge", ImageFormat::Bmp,
     [] { return with_bmp_size(sample_file(ImageFormat::Bmp), 50000, 50000); }, "too large"},
    {"bmp_negative_width", ImageFormat::Bmp,
     [] { return with_bmp_size(sample_file(ImageFormat::Bmp), -40, 24); }, "BMP"},
};

class DecoderRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(DecoderRefuses, WithAMessage) {
    const BadInput& c = GetParam();
    const Bytes bytes = c.make();
    Result<Image> image = Error{};
    // Calls the named format's decoder directly, not decode(), which picks one from the content.
    // That is how jpeg_not_jpeg gets PNG bytes to the JPEG decoder.
    switch (c.format) {
        case ImageFormat::Jpeg:
            image = jpeg::decode(bytes);
            break;
        case ImageFormat::Png:
            image = png::decode(bytes);
            break;
        case ImageFormat::Bmp:
            image = bmp::decode(bytes);
            break;
    }
    ASSERT_FALSE(image);
    EXPECT_NE(image.message().find(c.expected), std::string::npos) << image.message();
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderRefuses, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeLimit, CallerLimitIsCheckedBeforeDecoding) {
    for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Bmp}) {
        const Bytes bytes = sample_file(format);  // 40 x 24 = 960 pixels
        auto refused = decode(bytes, {.max_pixels = 959});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.message().find("limit"), std::string::npos) << refused.message();
        // The limit is inclusive: a picture of exactly max_pixels is still decoded.
        EXPECT_TRUE(decode(bytes, {.max_pixels = 960}));
    }
}

TEST(Decode, UnknownContentAndMissingFile) {
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(decode(text));
    ScratchFolder folder;
    auto missing = read_file(folder.path() / "none.png");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("none.png"), std::string::npos);
}

TEST(Decode, SpecialFilesFailAtOnce) {
    // A FIFO with no writer and a folder under a picture's name: refused without waiting
    // (a child with an alarm, so a read that waits fails the test instead of hanging it).
    ScratchFolder folder;
    const auto fifo = folder.path() / "pipe.png";
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
    // does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.path() / "dir.png");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGALRM is left at its default action, which kills the child; WIFEXITED is then false in
        // the parent.
        alarm(5);
        // _exit leaves without running destructors or flushing buffers copied from the parent, so
        // the child does not remove the scratch folder or print test output twice. The code is 0
        // only when both reads fail.
        _exit(!read_file(fifo) && !read_file(folder.path() / "dir.png") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "reading a FIFO waited";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- writing files

TEST(WriteFile, UnwritablePlacesFailWithoutLeavingFiles) {
    ScratchFolder folder;
    test::write_bytes(folder.path() / "plain", {1, 2, 3});
    const Image image = test::sample_image(10, 10);
    // Two ways for the parent folder to be unusable: it does not exist, or its name belongs to an
    // ordinary file.
    for (const auto& path :
         {folder.path() / "missing" / "a.png", folder.path() / "plain" / "a.png"}) {
        const Status status = write_file(image, path, ImageFormat::Png);
        ASSERT_FALSE(status);
        EXPECT_NE(status.message().find("a.png"), std::string::npos) << status.message();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Listing the whole folder also catches a temporary file left under another name.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"plain"});
}

// A write that fails half way (here: a file size limit, as a full disk would) reports the
// failure, keeps the previous file as it was and leaves no temporary file.
TEST(WriteFile, FailureHalfWayKeepsThePreviousFile) {
    ScratchFolder folder;
    const auto path = folder.path() / "page.bmp";
    const Bytes previous = {'o', 'l', 'd'};
    test::write_bytes(path, previous);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ would kill the test program at the limit. With the signal
    // ignored, the write call fails with an error that write_file can report.
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The picture needs 200
    // x 200 x 3 = 120,000 bytes even at 24 bits, so writing stops after some data has gone out.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status status = write_file(test::sample_image(200, 200), path, ImageFormat::Bmp);
    // Limit and handler are put back before any assertion on the result: a failed ASSERT returns
    // at once and would leave the limit in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find("page.bmp"), std::string::npos) << status.message();
    EXPECT_EQ(test::read_bytes(path), previous);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.bmp"});
}

TEST(WriteFile, ReplacesAnExistingFile) {
    ScratchFolder folder;
    const auto path = folder.path() / "page.png";
    test::write_bytes(path, {'o', 'l', 'd'});
    ASSERT_TRUE(write_file(test::sample_image(5, 5), path, ImageFormat::Png));
    auto back = read_file(path);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->width(), 5);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"page.png"});
}

// MIME types and extensions are matched without regard to case, and an extension must carry its
// dot: ".JPG" is known, "png" is not.
TEST(Formats, NamesAndContent) {
    EXPECT_EQ(format_from_mime("image/jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_mime("IMAGE/PNG"), ImageFormat::Png);
    EXPECT_EQ(format_from_mime("image/bmp"), ImageFormat::Bmp);
    EXPECT_EQ(format_from_mime("image/gif"), std::nullopt);
    EXPECT_EQ(format_from_extension(".JPG"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_extension(".jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(format_from_extension("png"), std::nullopt);
    for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Bmp}) {
        EXPECT_EQ(sniff_format(sample_file(f)), f);
    }
}

}  // namespace
}  // namespace gfx
