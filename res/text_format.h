#pragma once
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "res/res_export.h"

namespace res {

// One value a library text is formatted with: a whole number, a fraction or a text.
class QUORVANE_RES_API FormatArg {
public:
    enum class Kind { Whole, Fraction, Text };
    FormatArg(int v) : m_kind(Kind::Whole), m_whole(v) {}
    FormatArg(long v) : m_kind(Kind::Whole), m_whole(v) {}
    FormatArg(long long v) : m_kind(Kind::Whole), m_whole(v) {}
    FormatArg(unsigned v) : m_kind(Kind::Whole), m_whole(v) {}
    FormatArg(unsigned long v) : m_kind(Kind::Whole), m_whole(static_cast<long long>(v)) {}
    FormatArg(unsigned long long v) : m_kind(Kind::Whole), m_whole(static_cast<long long>(v)) {}
    FormatArg(double v) : m_kind(Kind::Fraction), m_fraction(v) {}
    FormatArg(const char* v) : m_kind(Kind::Text), m_text(v ? v : "") {}
    FormatArg(const std::string& v) : m_kind(Kind::Text), m_text(v) {}

    Kind GetKind() const { return m_kind; }
    long long Whole() const { return m_whole; }
    double Fraction() const { return m_fraction; }
    const std::string& Text() const { return m_text; }

private:
    Kind m_kind;
    long long m_whole = 0;
    double m_fraction = 0;
    std::string m_text;
};

// `format` filled in with `args`. Its conversions: d i u x X o c take a whole number, f F e E
// g G a fraction and s a text, each with flags ("-+ #0"), a width and a precision in digits
// and any length letters (h l ll z j t, read as the argument's own size); "%n$" picks
// argument n (from 1), otherwise each takes the next one; "%%" is a percent sign. Nothing
// when a conversion meets an argument of another kind, names one that is not there, is none
// of these (%n, '*' widths): a translation that changed a conversion never reaches the C
// formatter. A translation may leave an argument out.
QUORVANE_RES_API std::optional<std::string> FormatText(std::string_view format,
                                                       std::initializer_list<FormatArg> args);

// The active library's string `id` filled in with `args`; `fallback` filled in instead when
// the library lacks the string or it does not fit the arguments.
QUORVANE_RES_API std::string FormatString(int id, std::string_view fallback,
                                          std::initializer_list<FormatArg> args);

// The active library's string `id`, or `fallback` when it has none.
QUORVANE_RES_API std::string TextOr(int id, std::string_view fallback);

// The same for a string already taken from a library.
QUORVANE_RES_API std::string FormatOr(std::string_view format, std::string_view fallback,
                                      std::initializer_list<FormatArg> args);

}  // namespace res
