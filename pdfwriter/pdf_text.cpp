/*
 * Turns numbers and text into the byte forms the PDF and its XMP packet need. Numbers go through
 * to_chars, which ignores the locale, so a decimal comma cannot slip into the file. UTF
 * conversions are left to the platform layer, and the PDF and XML escaping is done here on UTF-8
 * input.
 */
#include "pdfwriter/pdf_text.h"

#include <charconv>
#include <cmath>

#include "platform/encoding.h"

namespace pdfwriter {

using platform::AppendUtf8;
using platform::NextCodePoint;

std::string FormatInt(long long value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string FormatFixed6(double value) {
    // The largest double has 309 digits before the point, so sign, point and six decimals fit
    // easily.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (res.ec != std::errc()) return "0.000000";
    return std::string(buf, res.ptr);
}

std::string WideToUtf8(std::wstring_view text) { return platform::WideToUtf8(text); }

std::wstring Utf8ToWide(std::string_view text) { return platform::Utf8ToWide(text); }

std::string Utf8ToUtf16LeBytes(std::string_view text) {
    return platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text));
}

// One character outside 20 to 7E hex, even a tab, switches the whole string to hex. "A(1)" gives
// (A\(1\)), while U+00E9 alone gives <FEFF00E9>.
std::string PdfTextString(std::string_view utf8) {
    bool printableAscii = true;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c > 0x7E) {
            printableAscii = false;
            break;
        }
    }
    if (printableAscii) {
        std::string out = "(";
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return out;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    for (unsigned char b : platform::Utf16ToBeBytes(platform::Utf8ToUtf16(utf8))) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    out += '>';
    return out;
}

std::string XmlText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        // NextCodePoint moves pos forward, which is why the loop header has no increment.
        const char32_t c = NextCodePoint(utf8, pos);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // XML 1.0 has no way to carry these, even as references.
                if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
                    break;
                AppendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace pdfwriter
