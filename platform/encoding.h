#pragma once
#include <string>
#include <string_view>

namespace platform {

// UTF-16 (file texts, handed-over command lines) and UTF-8 (everything inside). Invalid
// sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16LE bytes as stored in files, and back.
std::u16string Utf16LeBytesToString(const unsigned char* bytes, size_t byteCount);
std::string Utf16ToLeBytes(std::u16string_view text);

// The legacy code page where a file format or a peer needs one (pack entry names, web-service
// bodies). The active language library sets it: "CP949" for Korean, "CP1252" otherwise.
void SetLegacyCodePage(const std::string& iconvName);
std::string LegacyCodePage();

// Conversions with iconv; false when the text cannot be converted.
bool ConvertCodePage(std::string_view text, const char* from, const char* to, std::string& out);
bool LegacyToUtf8(std::string_view text, std::string& out);
bool Utf8ToLegacy(std::string_view text, std::string& out);

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string CutUtf8(std::string_view text, size_t maxBytes);

}  // namespace platform
