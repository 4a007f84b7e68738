// Text and number forms used inside the PDF file: locale-free numbers, PDF string
// literals, XML text and the UTF conversions between the API's wide strings and the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pdfwriter {

// "%d" and "%f" (six decimals) as the C locale writes them, whatever the process locale is.
std::string FormatInt(long long value);
std::string FormatFixed6(double value);

// Wide (UTF-32 on Linux) to UTF-8; invalid code points become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
// UTF-8 to wide; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
// UTF-8 to UTF-16 little-endian bytes, no byte-order mark.
std::string Utf8ToUtf16LeBytes(std::string_view text);

// A PDF string object for an Info entry, parentheses included: printable ASCII as a literal
// with ( ) \ escaped, anything else as UTF-16BE hex with a byte-order mark.
std::string PdfTextString(std::string_view utf8);

// Element text for XML: & < > escaped, characters XML cannot carry dropped.
std::string XmlText(std::string_view utf8);

}  // namespace pdfwriter
