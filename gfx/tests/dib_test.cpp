/*
 * Checks how pictures turn into DIB bytes and back, with the expected bytes written out by hand so
 * that matching mistakes in writer and reader cannot cancel out. Picture holds a block of header
 * plus 32-bit rows whose height is positive in both row orders, so its reader must be told the
 * order. dib::encode instead marks top-down rows with a negative height, which dib::decode
 * follows. The refusal table starts from well-formed blocks and spoils them before decoding.
 */
#include "gfx/dib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2 x 2 picture: top row 0x112233 0x445566, bottom row 0x778899 0xAABBCC.
Image two_by_two() {
    Image image = std::move(*Image::create(2, 2));
    image.set_pixel(0, 0, 0xFF112233u);
    image.set_pixel(1, 0, 0xFF445566u);
    image.set_pixel(0, 1, 0xFF778899u);
    image.set_pixel(1, 1, 0xFFAABBCCu);
    return image;
}

const Bytes kPictureHeader = {
    0x28, 0, 0, 0,  // biSize 40
    2,    0, 0, 0,  // biWidth 2
    2,    0, 0, 0,  // biHeight 2 (positive in both row orders)
    1,    0,        // biPlanes
    32,   0,        // biBitCount
    0,    0, 0, 0,  // biCompression
    0,    0, 0, 0,  // biSizeImage
    0,    0, 0, 0,  // biXPelsPerMeter
    0,    0, 0, 0,  // biYPelsPerMeter
    0,    0, 0, 0,  // biClrUsed
    0,    0, 0, 0,  // biClrImportant
};
// Pixels are stored as B, G, R and a zero byte, so 0xFF112233 becomes 33 22 11 00 and its alpha is
// not kept. Two pixels fill 8 bytes, which needs no row padding.
const Bytes kTopRow = {0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0};
const Bytes kBottomRow = {0x99, 0x88, 0x77, 0, 0xCC, 0xBB, 0xAA, 0};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct OrderCase {
    dib::RowOrder rows;
    Bytes pixels;
};

class PictureLayout : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PictureLayout, BytesAreHeaderThenRowsInOrder) {
    const auto& [rows, pixels] = GetParam();
    auto picture = Picture::from_image(two_by_two(), rows);
    ASSERT_TRUE(picture) << picture.message();
    const Bytes expected = concat({kPictureHeader, pixels});
    // 40 header bytes plus 16 pixel bytes make 56. The size is asserted first because the next
    // line reads that many bytes.
    ASSERT_EQ(picture->size(), 40u + 4 * 2 * 2);
    EXPECT_EQ(Bytes(picture->data(), picture->data() + picture->size()), expected);

    // The order has to match the one given to from_image, or the rows come back swapped. The
    // fourth byte is stored as 0, so equality with the original also requires to_image to set
    // alpha to 0xFF.
    auto back = picture->to_image(rows);
    ASSERT_TRUE(back) << back.message();
    Image original = two_by_two();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(back->pixel(x, y), original.pixel(x, y));
}

INSTANTIATE_TEST_SUITE_P(
    BothOrders, PictureLayout,
    ::testing::Values(OrderCase{dib::RowOrder::BottomUp, concat({kBottomRow, kTopRow})},
                      OrderCase{dib::RowOrder::TopDown, concat({kTopRow, kBottomRow})}));

TEST(Picture, ReleasedBlockIsFreedWithFree) {
    auto picture = Picture::create(3, 1);
    ASSERT_TRUE(picture);
    // Read before release(), which leaves the picture empty, because adopt() needs the size along
    // with the pointer.
    const std::size_t size = picture->size();
    void* block = picture->release();
    EXPECT_TRUE(picture->empty());
    ASSERT_NE(block, nullptr);
    // A caller hands it back (or frees it): adopt and read it again.
    Picture again = Picture::adopt(block, size);
    // With a single row the order makes no difference. This only shows that the adopted block is
    // still readable.
    auto image = again.to_image(dib::RowOrder::BottomUp);
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(image->width(), 3);
    // Releasing again takes ownership away from the object, so the block is freed once, here, and
    // not a second time by its destructor.
    void* raw = again.release();
    std::free(raw);
}

TEST(DibEncode, TwentyFourBitRowsArePaddedAndTopDownIsNegative) {
    Image image = std::move(*Image::create(3, 1));
    image.fill(0xFF010203u);
    // The two axes differ so that swapping them would show in the bytes.
    image.set_dpi(Dpi{300, 72});
    auto block = dib::encode(image, 24, dib::RowOrder::TopDown);
    ASSERT_TRUE(block) << block.message();
    // Resolutions are rounded to the nearest whole number per metre: 300 / 0.0254 = 11811.02 gives
    // 11811 (0x2E23), and 72 / 0.0254 = 2834.6 gives 2835 (0x0B13). Both are stored low byte
    // first.
    const Bytes expected = {
        0x28, 0,    0,    0,                             // biSize
        3,    0,    0,    0,                             // biWidth
        0xFF, 0xFF, 0xFF, 0xFF,                          // biHeight -1: top-down
        1,    0,    24,   0,                             // planes, bits
        0,    0,    0,    0,                             // compression
        12,   0,    0,    0,                             // biSizeImage: 9 bytes padded to 12
        0x23, 0x2E, 0,    0,                             // 300 dpi = 11811 per metre
        0x13, 0x0B, 0,    0,                             // 72 dpi = 2835 per metre
        0,    0,    0,    0,    0, 0, 0, 0,              // colours
        3,    2,    1,    3,    2, 1, 3, 2, 1, 0, 0, 0,  // B, G, R x 3, padding
    };
    EXPECT_EQ(*block, expected);

    auto back = dib::decode(*block);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->pixel(2, 0), 0xFF010203u);
    ASSERT_TRUE(back->dpi());
    // 2835 per metre is really 72.009 dpi, so equality holds only because decoding returns to the
    // whole DPI.
    EXPECT_EQ(back->dpi(), (Dpi{300, 72}));
}

// 8-bit block with a palette of 256 greys, rows bottom-up, 4-byte padding.
Bytes grey_block(int width, int height, std::uint32_t colours_used = 0) {
    // Rounds the width up to a multiple of 4: 3 gives 4, and 4 stays 4.
    const std::size_t row = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    Bytes out(40);
    BitmapInfoHeader h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = 8;
    h.biClrUsed = colours_used;
    dib::write_header(h, out.data());
    // A colour count of 0 in the header stands for the full table of 256 entries at 8 bits.
    const std::uint32_t n = colours_used ? colours_used : 256;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Entry i is grey i, so a decoded colour reveals the index it came from. Past 255 the
        // value wraps, which is harmless because the 300-colour case is about the count alone.
        const auto g = static_cast<std::uint8_t>(i);
        out.insert(out.end(), {g, g, g, 0});
    }
    for (int y = 0; y < height; ++y) {
        // Stored row y holds y * 10 + x, so width 3 gives 0, 1, 2 and then 10, 11, 12. The padding
        // is 0xEE, a value that would stand out if it were read as a pixel.
        for (std::size_t x = 0; x < row; ++x)
            out.push_back(static_cast<std::uint8_t>(x < std::size_t(width) ? y * 10 + x : 0xEE));
    }
    return out;
}

TEST(DibDecode, EightBitGreyPalette) {
    auto image = dib::decode(grey_block(3, 2));
    ASSERT_TRUE(image) << image.message();
    // Stored row 0 is the bottom row.
    EXPECT_EQ(image->pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(image->pixel(2, 1), 0xFF020202u);
    // The top row is stored second, so column 1 holds index 10 + 1 = 11, which is 0x0B.
    EXPECT_EQ(image->pixel(1, 0), 0xFF0B0B0Bu);
    EXPECT_FALSE(image->dpi());
}

TEST(DibDecode, ThirtyTwoBitTopDownByNegativeHeight) {
    Image image = two_by_two();
    auto block = dib::encode(image, 32, dib::RowOrder::TopDown);
    ASSERT_TRUE(block);
    auto back = dib::decode(*block);
    ASSERT_TRUE(back);
    // If the negative height were ignored, the bottom row would land here and give 0xFF778899.
    EXPECT_EQ(back->pixel(0, 0), 0xFF112233u);
    EXPECT_EQ(back->pixel(1, 1), 0xFFAABBCCu);
}

// The name becomes part of the test name. The bytes come from a function, so they are built when
// the test runs and not during static initialisation.
struct Corruption {
    const char* name;
    Bytes (*make)();
};

Bytes picture_bytes() {
    auto p = Picture::from_image(two_by_two(), dib::RowOrder::BottomUp);
    return Bytes(p->data(), p->data() + p->size());
}
// Overwrites four bytes at an offset, low byte first. The block is taken by value, so calls can be
// nested to change two fields, and it must reach at least to at + 4.
Bytes with_u32(Bytes b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}
Bytes with_u16(Bytes b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return b;
}

// The offsets follow the header: 4 width, 8 height, 12 planes, 14 bits, 16 compression. Width 3
// would need 2 rows of 12 bytes where only 16 bytes exist. 65535 x 65537 is 2^32 - 1, too large
// for a signed 32-bit count, and its byte size at 4 per pixel exceeds unsigned 32 bits too. With a
// palette of 2, the stored indices run up to 12.
const Corruption kCorruptions[] = {
    {"empty", [] { return Bytes{}; }},
    {"header cut at 39 bytes",
     [] {
         Bytes b = picture_bytes();
         b.resize(39);
         return b;
     }},
    {"last pixel byte missing",
     [] {
         Bytes b = picture_bytes();
         b.pop_back();
         return b;
     }},
    {"biSize below 40", [] { return with_u32(picture_bytes(), 0, 12); }},
    {"biSize past the block", [] { return with_u32(picture_bytes(), 0, 1000); }},
    {"biSize huge", [] { return with_u32(picture_bytes(), 0, 0xFFFFFFF0u); }},
    {"width zero", [] { return with_u32(picture_bytes(), 4, 0); }},
    {"width negative", [] { return with_u32(picture_bytes(), 4, 0xFFFFFFFEu); }},
    {"height zero", [] { return with_u32(picture_bytes(), 8, 0); }},
    {"height INT_MIN", [] { return with_u32(picture_bytes(), 8, 0x80000000u); }},
    {"width larger than the pixels", [] { return with_u32(picture_bytes(), 4, 3); }},
    {"huge size declared", [] { return with_u32(with_u32(picture_bytes(), 4, 40000), 8, 40000); }},
    {"width times height overflows 32 bits",
     [] { return with_u32(with_u32(picture_bytes(), 4, 65535), 8, 65537); }},
    {"planes 2", [] { return with_u16(picture_bytes(), 12, 2); }},
    {"16 bits per pixel", [] { return with_u16(picture_bytes(), 14, 16); }},
    {"compressed", [] { return with_u32(picture_bytes(), 16, 1); }},
    {"palette of 300 colours", [] { return grey_block(3, 2, 300); }},
    {"palette cut short",
     [] {
         // A full palette takes 1024 bytes. Keeping 100 leaves 25 entries and no pixels.
         Bytes b = grey_block(3, 2);
         return Bytes(b.begin(), b.begin() + 40 + 100);
     }},
    {"index outside a palette of 2", [] { return grey_block(3, 2, 2); }},
};

class DibDecodeRefuses : public ::testing::TestWithParam<Corruption> {};

TEST_P(DibDecodeRefuses, WithAMessage) {
    const Bytes bytes = GetParam().make();
    // The damage must be refused whichever way a positive height is read.
    for (auto positive : {dib::PositiveHeight::BottomUp, dib::PositiveHeight::TopDown}) {
        auto image = dib::decode(bytes, positive);
        ASSERT_FALSE(image);
        EXPECT_NE(image.message().find("DIB"), std::string::npos) << image.message();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DibDecodeRefuses, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "width zero" becomes width_zero. Names must still differ
                             // after the replacement.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(DibResolution, WholeDpiSurvivesPelsPerMetre) {
    // Small values are the hard ones: 1 dpi is stored as 39 per metre, which converts to 0.9906
    // and must still come back as exactly 1.
    for (int dpi : {1, 72, 96, 150, 200, 300, 600, 1200, 2400}) {
        EXPECT_EQ(dib::dpi_from_ppm(dib::ppm_from_dpi(dpi)), dpi);
    }
    // A field no whole DPI gives stays as it is.
    EXPECT_NEAR(dib::dpi_from_ppm(5000), 127.0, 1e-9);
    // 127 dpi is stored as 5000 and 128 as 5039, so 5001 belongs to neither and converts plainly:
    // 5001 x 0.0254 = 127.0254.
    EXPECT_NEAR(dib::dpi_from_ppm(5001), 127.0254, 1e-9);
    // Zero and negative fields both mean no resolution and give 0.
    EXPECT_EQ(dib::dpi_from_ppm(0), 0.0);
    EXPECT_EQ(dib::dpi_from_ppm(-5), 0.0);
}

TEST(DibHeader, ReadsWhatWasWritten) {
    // The fields set here get different values, even the two resolutions, so a swapped pair would
    // be noticed.
    BitmapInfoHeader h;
    h.biWidth = 640;
    h.biHeight = -480;
    h.biBitCount = 24;
    h.biSizeImage = 921600;
    h.biXPelsPerMeter = 3780;
    h.biYPelsPerMeter = 3781;
    h.biClrUsed = 7;
    h.biClrImportant = 5;
    std::uint8_t bytes[40];
    dib::write_header(h, bytes);
    auto back = dib::read_header(bytes);
    ASSERT_TRUE(back);
    // Comparing raw memory also covers the fields left at their defaults. It relies on the struct
    // having no padding bytes.
    EXPECT_EQ(std::memcmp(&*back, &h, sizeof h), 0);
}

}  // namespace
}  // namespace gfx
