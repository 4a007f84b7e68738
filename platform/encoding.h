#pragma once
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// Reads the code point at pos of UTF-8 text and moves past it; a malformed sequence gives
// U+FFFD and moves one byte.
QUORVANE_PLATFORM_API char32_t NextCodePoint(std::string_view text, size_t& pos);
// Appends a code point as UTF-8; a surrogate or an out-of-range value becomes U+FFFD.
QUORVANE_PLATFORM_API void AppendUtf8(std::string& out, char32_t c);

// UTF-16 (file texts, handed-over command lines) and UTF-8 (everything inside). Invalid
// sequences become U+FFFD.
QUORVANE_PLATFORM_API std::u16string Utf8ToUtf16(std::string_view text);
QUORVANE_PLATFORM_API std::string Utf16ToUtf8(std::u16string_view text);

// File names through UTF-16 (a hand-over's command line) as the file system has them: a byte
// that is no part of UTF-8 (a legacy name) travels as the lone surrogate U+DC00 + byte and
// comes back as that byte. UTF-8 text travels as by Utf8ToUtf16; a lone surrogate outside
// U+DC80..U+DCFF comes back as U+FFFD.
QUORVANE_PLATFORM_API std::u16string BytesToUtf16Escaped(std::string_view bytes);
QUORVANE_PLATFORM_API std::string Utf16EscapedToBytes(std::u16string_view text);

// wchar_t text (UTF-32 here) and UTF-8.
QUORVANE_PLATFORM_API std::wstring Utf8ToWide(std::string_view text);
QUORVANE_PLATFORM_API std::string WideToUtf8(std::wstring_view text);

// UTF-16LE bytes as stored in files, and back.
QUORVANE_PLATFORM_API std::u16string Utf16LeBytesToString(const unsigned char* bytes,
                                                          size_t byteCount);
QUORVANE_PLATFORM_API std::string Utf16ToLeBytes(std::u16string_view text);
QUORVANE_PLATFORM_API std::string Utf16ToBeBytes(std::u16string_view text);

// The legacy code page where a file format or a peer needs one (pack entry names, web-service
// bodies). The active language library sets it: "CP949" for Korean, "CP1252" otherwise.
QUORVANE_PLATFORM_API void SetLegacyCodePage(const std::string& iconvName);
QUORVANE_PLATFORM_API std::string LegacyCodePage();

// Conversions between code pages by their iconv names ("CP949", "CP1252", "UTF-8"); false
// when the text cannot be converted. Code page 1252 covers all 256 byte values, as the
// platform's own conversion does.
// With a `replacement`, a character the target lacks, or a byte that is not a character of
// the source, becomes that text instead of failing the conversion.
QUORVANE_PLATFORM_API bool ConvertCodePage(std::string_view text, const char* from, const char* to,
                                           std::string& out, const char* replacement = nullptr);
QUORVANE_PLATFORM_API bool LegacyToUtf8(std::string_view text, std::string& out);
QUORVANE_PLATFORM_API bool Utf8ToLegacy(std::string_view text, std::string& out);

// Cuts UTF-8 text to at most maxBytes without splitting a character.
QUORVANE_PLATFORM_API std::string CutUtf8(std::string_view text, size_t maxBytes);

}  // namespace platform
