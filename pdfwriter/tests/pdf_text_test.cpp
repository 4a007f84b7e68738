/*
 * Pins the exact output of the helpers for PDF strings, XML text, UTF conversions and numbers. The
 * two escaping tests run tables and print the input of a failing row; the others compare single
 * calls.
 */
#include "pdfwriter/pdf_text.h"

#include <gtest/gtest.h>

namespace pdfwriter {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(PdfTextString, EscapesLiteralsAndHexEncodesTheRest) {
    // One character outside printable ASCII, even a line feed, turns the whole text into hex
    // UTF-16BE after FEFF. U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00. The literal
    // is split before "ber" because \x9C would swallow the b and e.
    const TextCase cases[] = {
        {"Plain text", "(Plain text)"},
        {"a(b)c\\d", "(a\\(b\\)c\\\\d)"},
        {"Unbalanced (", "(Unbalanced \\()"},
        {"", "()"},
        {"\xC3\x9C"
         "ber",
         "<FEFF00DC006200650072>"},
        {"\xEA\xB9\x80", "<FEFFAE40>"},
        {"\xF0\x9F\x98\x80", "<FEFFD83DDE00>"},  // outside the BMP: a surrogate pair
        {"line\nbreak", "<FEFF006C0069006E0065000A0062007200650061006B>"},
    };
    for (const auto& c : cases) EXPECT_EQ(PdfTextString(c.input), c.expected) << c.input;
}

TEST(XmlText, EscapesMarkupAndDropsWhatXmlCannotHold) {
    const TextCase cases[] = {
        {"A & B", "A &amp; B"},
        {"<x>", "&lt;x&gt;"},
        {"tab\there", "tab\there"},
        {"bell\x07gone", "bellgone"},
        {"\xEA\xB9\x80", "\xEA\xB9\x80"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlText(c.input), c.expected) << c.input;
}

TEST(Utf, WideAndUtf16ConversionsKeepEveryCharacter) {
    const std::wstring wide = L"A\u00E9\uAE40\U0001F600";
    const std::string utf8 = WideToUtf8(wide);
    EXPECT_EQ(utf8, "A\xC3\xA9\xEA\xB9\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    // The length 6 is given because the bytes contain zeros, where a plain C string would end.
    EXPECT_EQ(Utf8ToUtf16LeBytes("A\xF0\x9F\x98\x80"), std::string("A\0\x3D\xD8\x00\xDE", 6));
    // Lone surrogates and truncated sequences are not characters.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), L"\uFFFD\uFFFD");
}

TEST(Numbers, FixedSixDecimalsOfSinglePrecisionPageSizes) {
    // The cast matters: 595.2 as a float is 595.200012, while a double would print 595.200000.
    EXPECT_EQ(FormatFixed6(static_cast<float>(2480 * 72.0 / 300)), "595.200012");
    EXPECT_EQ(FormatFixed6(static_cast<float>(3508 * 72.0 / 300)), "841.919983");
    EXPECT_EQ(FormatFixed6(0.5), "0.500000");
    EXPECT_EQ(FormatInt(-42), "-42");
}

}  // namespace
}  // namespace pdfwriter
