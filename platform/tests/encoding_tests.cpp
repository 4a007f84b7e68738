#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/encoding.h"

using namespace platform;

TEST(Encoding, Utf8Utf16RoundTrips) {
    const char* texts[] = {"", "plain", "한글 책", "é ñ ü", "\xF0\x9F\x93\x96 book", "a\0b"};
    for (const char* t : texts) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(t)), t);
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\x96"), std::u16string(u"\xD83D\xDCD6"));
}

TEST(Encoding, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\xFFFD"},
        {"a\xC3", u"a\xFFFD"},              // truncated two-byte sequence
        {"\xC0\xAF", u"\xFFFD\xFFFD"},      // overlong "/"
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // encoded surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
}

// File names cross UTF-16 as the file system has them: every byte string comes back whole,
// a byte that is no UTF-8 as one escaped unit, and UTF-8 text as plain UTF-16.
TEST(Encoding, EscapedUtf16CarriesAnyBytes) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"/b/plain.kvr", u"/b/plain.kvr"},
        {"/\xEC\xB1\x85.kvr", u"/\xCC45.kvr"},                               // UTF-8 Hangul
        {"/\xB1\xE5\xC8\xAD.kvr", u"/\xDCB1\xDCE5\x022D.kvr"},  // CP949 bytes; C8 AD happen to be UTF-8
        {"\xF0\x9F\x93\x96", u"\xD83D\xDCD6"},                                // a pair stays a pair
        {"\xEF\xBF\xBD", u"\xFFFD"},                                         // U+FFFD itself
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                                        // overlong "/"
        {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},                              // encoded surrogate
        {"a\xC3", u"a\xDCC3"},                                                 // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesToUtf16Escaped(c.bytes), c.units) << c.bytes;
        EXPECT_EQ(Utf16EscapedToBytes(BytesToUtf16Escaped(c.bytes)), c.bytes) << c.bytes;
    }
    // Every single byte and every pair of bytes come back as they went.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string bytes {static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(Utf16EscapedToBytes(BytesToUtf16Escaped(bytes)), bytes) << a << " " << b;
        }
    // A peer's lone surrogate outside the escapes is no byte: it reads as U+FFFD.
    EXPECT_EQ(Utf16EscapedToBytes(u"x\xD800y\xDC10"), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(Encoding, LittleEndianBytes) {
    std::string bytes = Utf16ToLeBytes(u"A\xAC00");
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes, std::string("A\0\x00\xAC", 4));
    EXPECT_EQ(Utf16LeBytesToString(reinterpret_cast<const unsigned char*>(bytes.data()), 4),
              u"A\xAC00");
    // An odd trailing byte is dropped, never read past.
    EXPECT_EQ(Utf16LeBytesToString(reinterpret_cast<const unsigned char*>("A\0B"), 3), u"A");
}

TEST(Encoding, LegacyCodePages) {
    SetLegacyCodePage("CP949");
    std::string legacy, back;
    ASSERT_TRUE(Utf8ToLegacy("한글.avi", legacy));
    EXPECT_EQ(legacy, "\xC7\xD1\xB1\xDB.avi");
    ASSERT_TRUE(LegacyToUtf8(legacy, back));
    EXPECT_EQ(back, "한글.avi");

    SetLegacyCodePage("CP1252");
    ASSERT_TRUE(Utf8ToLegacy("café", legacy));
    EXPECT_EQ(legacy, "caf\xE9");
    EXPECT_FALSE(Utf8ToLegacy("한", legacy));  // not representable
}

TEST(Encoding, WesternCodePageConvertsEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8, back;
    ASSERT_TRUE(ConvertCodePage(all, "CP1252", "UTF-8", utf8));
    ASSERT_TRUE(ConvertCodePage(utf8, "UTF-8", "CP1252", back));
    EXPECT_EQ(back, all);
    struct Case {
        const char* byte;
        const char* utf8;
    } cases[] = {{"\x80", "€"}, {"\x81", "\xC2\x81"}, {"\x8D", "\xC2\x8D"}, {"\x8F", "\xC2\x8F"},
                 {"\x90", "\xC2\x90"}, {"\x9D", "\xC2\x9D"}, {"\x9F", "Ÿ"}, {"\xE9", "é"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(ConvertCodePage(c.byte, "CP1252", "UTF-8", utf8)) << c.utf8;
        EXPECT_EQ(utf8, c.utf8);
    }
    // Between two legacy code pages the text passes through UTF-8.
    ASSERT_TRUE(ConvertCodePage("\x80\x81", "CP1252", "UTF-16LE", back));
    EXPECT_EQ(back, std::string("\xAC\x20\x81\x00", 4));
    EXPECT_FALSE(ConvertCodePage("caf\xC3", "UTF-8", "CP1252", back));  // not UTF-8
}

TEST(Encoding, CutUtf8KeepsWholeCharacters) {
    EXPECT_EQ(CutUtf8("abc", 5), "abc");
    EXPECT_EQ(CutUtf8("abc", 2), "ab");
    EXPECT_EQ(CutUtf8("a한", 3), "a");  // the 3-byte character does not fit
    EXPECT_EQ(CutUtf8("a한", 4), "a한");
}

TEST(ByteOrder, FieldsAreLittleEndianWhateverTheirPlace) {
    // An odd offset: the reads and writes must not rely on alignment.
    uint8_t buffer[16] = {};
    StoreLe16(buffer + 1, 0xA1B2);
    StoreLe32(buffer + 3, 0xC1D2E3F4u);
    StoreLe64(buffer + 7, 0x0102030405060708ull);
    const uint8_t expected[16] = {0, 0xB2, 0xA1, 0xF4, 0xE3, 0xD2, 0xC1, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_EQ(LoadLe16(buffer + 1), 0xA1B2);
    EXPECT_EQ(LoadLe32(buffer + 3), 0xC1D2E3F4u);
    EXPECT_EQ(LoadLe64(buffer + 7), 0x0102030405060708ull);
    // Signed fields keep their sign through the unsigned bytes.
    StoreLe<int16_t>(buffer, -2);
    EXPECT_EQ(LoadLe<int16_t>(buffer), -2);

    std::vector<uint8_t> record = {0x55};
    AppendLe<uint16_t>(record, 0x1234);
    AppendLe<uint32_t>(record, 0x89ABCDEFu);
    EXPECT_EQ(record, (std::vector<uint8_t>{0x55, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
}
