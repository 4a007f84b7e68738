/*
 * Fills printf-like texts whose format may come from a translated string table, without letting
 * the format decide how an argument is read. FormatText splits the format itself, checks each
 * conversion against the kind of its argument, and hands the C formatter one rebuilt specifier at
 * a time through Convert. FormatOr and FormatString add the fallbacks for a text that is missing
 * or does not fit.
 */
#include "res/text_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "res/resource_library.h"

namespace res {
namespace {

// Compares characters directly, because std::isdigit is undefined for the negative values that
// UTF-8 bytes can have as char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One conversion run through the C formatter with a specifier it was built for.
std::string Convert(const std::string& conversion, const FormatArg& arg) {
    std::vector<char> out(64);
    // Runs at most twice for a given result. For 5000 letters snprintf reports 5000, the buffer
    // grows to 5001 to hold the final zero, and the second pass fits.
    for (;;) {
        int n = 0;
        switch (arg.GetKind()) {
            case FormatArg::Kind::Whole:
                n = std::snprintf(out.data(), out.size(), conversion.c_str(), arg.Whole());
                break;
            case FormatArg::Kind::Fraction:
                n = std::snprintf(out.data(), out.size(), conversion.c_str(), arg.Fraction());
                break;
            case FormatArg::Kind::Text:
                n = std::snprintf(out.data(), out.size(), conversion.c_str(), arg.Text().c_str());
                break;
        }
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < out.size())
            return std::string(out.data(), static_cast<size_t>(n));
        out.resize(static_cast<size_t>(n) + 1);
    }
}

}  // namespace

// Gives nullopt as soon as one conversion does not fit. Arguments that are never used are no
// error.
std::optional<std::string> FormatText(std::string_view format,
                                      std::initializer_list<FormatArg> args) {
    const std::vector<const FormatArg*> list = [&] {
        std::vector<const FormatArg*> v;
        for (const FormatArg& a : args) v.push_back(&a);
        return v;
    }();
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "n$" picks the argument by its place.
        size_t pick = next;
        size_t at = i;
        size_t number = 0;
        // Stops once number reaches 1000, so it cannot overflow. In "%99999999d" it ends after
        // four digits with no $ behind them, and the digits are read again below as a width.
        while (at < format.size() && IsDigit(format[at]) && number < 1000)
            number = number * 10 + (format[at++] - '0');
        if (at > i && at < format.size() && format[at] == '$') {
            if (number == 0) return std::nullopt;
            pick = number - 1;
            i = at + 1;
        } else {
            ++next;
        }
        std::string conversion = "%";
        while (i < format.size() && std::strchr("-+ #0", format[i])) conversion += format[i++];
        size_t digits = 0;
        while (i < format.size() && IsDigit(format[i])) conversion += format[i++], ++digits;
        if (i < format.size() && format[i] == '.') {
            conversion += format[i++];
            while (i < format.size() && IsDigit(format[i])) conversion += format[i++], ++digits;
        }
        // Width and precision share this limit. A "*" is not collected at all, so it ends up as
        // the conversion letter and is refused.
        if (digits > 6) return std::nullopt;  // a width or precision no text needs
        while (i < format.size() && std::strchr("hlzjtL", format[i])) ++i;
        if (i >= format.size()) return std::nullopt;
        const char kind = format[i++];
        if (pick >= list.size()) return std::nullopt;
        const FormatArg& arg = *list[pick];
        if (std::strchr("diuxXoc", kind)) {
            if (arg.GetKind() != FormatArg::Kind::Whole) return std::nullopt;
            if (kind == 'c') {
                char one[64];
                // snprintf reports the full length even when it cuts the text, so the append is
                // capped at the 63 characters that are stored.
                const int n = std::snprintf(one, sizeof one, (conversion + 'c').c_str(),
                                            static_cast<int>(arg.Whole()));
                if (n > 0)
                    out.append(one, std::min<size_t>(static_cast<size_t>(n), sizeof one - 1));
                continue;
            }
            // The length letters were skipped above and "ll" stands in for them, so %d, %ld and
            // %lld read the argument alike.
            out += Convert(conversion + "ll" + kind, arg);
        } else if (std::strchr("fFeEgG", kind)) {
            if (arg.GetKind() != FormatArg::Kind::Fraction) return std::nullopt;
            out += Convert(conversion + kind, arg);
        } else if (kind == 's') {
            if (arg.GetKind() != FormatArg::Kind::Text) return std::nullopt;
            out += Convert(conversion + 's', arg);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string FormatOr(std::string_view format, std::string_view fallback,
                     std::initializer_list<FormatArg> args) {
    if (auto text = FormatText(format, args)) return *text;
    if (auto text = FormatText(fallback, args)) return *text;
    // When not even the fallback fits, its raw text is shown with the conversions still in it.
    return std::string(fallback);
}

std::string TextOr(int id, std::string_view fallback) {
    std::string text = LoadString(id);
    return text.empty() ? std::string(fallback) : text;
}

std::string FormatString(int id, std::string_view fallback, std::initializer_list<FormatArg> args) {
    // Kept in a named variable because FormatOr receives only a view of it.
    const std::string format = LoadString(id);
    return FormatOr(format.empty() ? fallback : std::string_view(format), fallback, args);
}

}  // namespace res
