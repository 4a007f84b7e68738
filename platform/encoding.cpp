#include "platform/encoding.h"

#include <iconv.h>

#include <strings.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

std::mutex g_codePageMutex;
std::string g_codePage = "CP1252";

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// Joins a surrogate pair starting at s[i] into its code point and steps past its low half;
// anything else is returned as the unit it is.
char32_t JoinSurrogatePair(std::u16string_view s, size_t& i) {
    const char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        return 0x10000 + ((c - 0xD800) << 10) + (s[i] - 0xDC00);
    }
    return c;
}

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t& pos) {
    const unsigned char b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) AppendUtf16(out, NextCodePoint(s, pos));
    return out;
}

std::wstring Utf8ToWide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) out += static_cast<wchar_t>(NextCodePoint(s, pos));
    return out;
}

std::string WideToUtf8(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (wchar_t w : s) AppendUtf8(out, static_cast<char32_t>(w));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) AppendUtf8(out, JoinSurrogatePair(s, i));  // a lone half becomes U+FFFD
    return out;
}

std::u16string BytesToUtf16Escaped(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        const char32_t c = NextCodePoint(s, pos);
        // A replacement read from one byte stands for a byte that is no UTF-8 (U+FFFD itself
        // takes three).
        if (c == 0xFFFD && pos - start == 1) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[start]));
        } else {
            AppendUtf16(out, c);
        }
    }
    return out;
}

std::string Utf16EscapedToBytes(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = JoinSurrogatePair(s, i);
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - 0xDC00);  // an escaped byte that was no UTF-8
        } else {
            AppendUtf8(out, c);  // any other lone surrogate becomes U+FFFD
        }
    }
    return out;
}

std::string Utf16ToBeBytes(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] >> 8);
        out[2 * i + 1] = static_cast<char>(text[i] & 0xFF);
    }
    return out;
}

std::u16string Utf16LeBytesToString(const unsigned char* bytes, size_t byteCount) {
    std::u16string out(byteCount / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::string Utf16ToLeBytes(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

void SetLegacyCodePage(const std::string& iconvName) {
    std::lock_guard lock(g_codePageMutex);
    g_codePage = iconvName;
}

std::string LegacyCodePage() {
    std::lock_guard lock(g_codePageMutex);
    return g_codePage;
}

namespace {

// Western code page 1252: 0x80-0x9F hold typographic characters; the five bytes the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// value, as the platform's own conversion does, so every byte converts and converts back.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsCp1252(const char* name) {
    return strcasecmp(name, "CP1252") == 0 || strcasecmp(name, "WINDOWS-1252") == 0;
}

bool IsUtf8(const char* name) {
    return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char b = static_cast<unsigned char>(ch);
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

bool Utf8ToCp1252(std::string_view text, std::string& out, const char* replacement) {
    out.clear();
    for (size_t pos = 0; pos < text.size();) {
        // Bytes that are not UTF-8 come back as U+FFFD, which the code page lacks as well.
        const char32_t c = NextCodePoint(text, pos);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        int found = -1;
        for (int i = 0; i < 32 && found < 0; ++i)
            if (kCp1252High[i] == c) found = i;
        if (found >= 0) {
            out += static_cast<char>(0x80 + found);
        } else if (replacement) {
            out += replacement;
        } else {
            return false;  // no such character in the code page
        }
    }
    return true;
}

// Bytes of the UTF-8 character at the start of `text` (1 for a byte that starts none or a
// cut character), so a replaced character is passed over whole.
size_t Utf8CharLength(std::string_view text) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
    for (size_t k = 1; k < length; ++k)
        if (k >= text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return k;
    return length;
}

bool IconvConvert(std::string_view text, const char* from, const char* to, std::string& out,
                  const char* replacement = nullptr) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in(text);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    std::string buf(in.size() * 4 + 16, '\0');
    const bool fromUtf8 = IsUtf8(from);
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (!replacement || (errno != EILSEQ && errno != EINVAL)) {
            ok = false;
            break;
        }
        const size_t skip = fromUtf8 ? Utf8CharLength(std::string_view(inPtr, inLeft)) : 1;
        inPtr += skip;
        inLeft -= skip;
        out += replacement;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    if (ok) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf.data(), buf.size() - outLeft);
    }
    iconv_close(cd);
    if (!ok) out.clear();
    return ok;
}

}  // namespace

bool ConvertCodePage(std::string_view text, const char* from, const char* to, std::string& out,
                     const char* replacement) {
    out.clear();
    // Code page 1252 is converted here over its whole byte range, other ones by iconv, with
    // UTF-8 in between when both ends are legacy code pages.
    std::string utf8;
    if (IsCp1252(from)) {
        utf8 = Cp1252ToUtf8(text);
    } else if (IsUtf8(from)) {
        utf8 = std::string(text);
    } else if (!IsCp1252(to)) {
        return IconvConvert(text, from, to, out, replacement);
    } else if (!IconvConvert(text, from, "UTF-8", utf8, replacement)) {
        return false;
    }
    if (IsCp1252(to)) return Utf8ToCp1252(utf8, out, replacement);
    if (IsUtf8(to)) {
        // UTF-8 to UTF-8 checks the text as iconv would.
        if (IsUtf8(from)) return IconvConvert(utf8, from, to, out, replacement);
        out = std::move(utf8);
        return true;
    }
    return IconvConvert(utf8, "UTF-8", to, out, replacement);
}

bool LegacyToUtf8(std::string_view text, std::string& out) {
    return ConvertCodePage(text, LegacyCodePage().c_str(), "UTF-8", out);
}

bool Utf8ToLegacy(std::string_view text, std::string& out) {
    return ConvertCodePage(text, "UTF-8", LegacyCodePage().c_str(), out);
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t end = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace platform
