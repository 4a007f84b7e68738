#include "reader/document/page_range.h"

#include <algorithm>
#include <climits>

namespace {

// A decimal number with an optional leading minus, up to the first other character; no
// digits read as 0. Saturates instead of overflowing.
long long ReadNumber(const std::string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (s[i] - '0'), INT_MAX);
    return negative ? -v : v;
}

// Every page from min(a, b) to max(a, b) that lies in 1 .. n; the ends are clamped first so
// a huge range costs no more than the book's pages.
void AddRange(long long a, long long b, int n, std::vector<int>& pages) {
    long long lo = std::max<long long>(std::min(a, b), 1);
    long long hi = std::min<long long>(std::max(a, b), n);
    for (long long p = lo; p <= hi; ++p) pages.push_back(static_cast<int>(p));
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// One item between commas; false when it is refused.
bool ParseItem(const std::string& item, int n, std::vector<int>& pages) {
    const size_t minus = static_cast<size_t>(std::count(item.begin(), item.end(), '-'));
    if (minus == 0) {
        long long v = ReadNumber(item);
        if (v >= 1 && v <= n) pages.push_back(static_cast<int>(v));
        return true;
    }
    if (minus == 1) {
        if (item[0] == '-') return true;  // a negative number
        size_t at = item.find('-');
        AddRange(ReadNumber(item.substr(0, at)), ReadNumber(item.substr(at + 1)), n, pages);
        return true;
    }
    const size_t first = item.find('-');
    const size_t second = item.find('-', first + 1);
    if (minus == 2) {
        if (StartsWith(item, "--") || EndsWith(item, "--")) return false;
        size_t at = item.find("--") != std::string::npos ? first : second;
        AddRange(ReadNumber(item.substr(0, at)), ReadNumber(item.substr(at + 1)), n, pages);
        return true;
    }
    if (minus == 3) {
        if (item.find("---") != std::string::npos || item[0] != '-' || StartsWith(item, "--") ||
            EndsWith(item, "-"))
            return false;
        AddRange(ReadNumber(item.substr(0, second)), ReadNumber(item.substr(second + 1)), n, pages);
        return true;
    }
    return false;
}

}  // namespace

bool ParsePageRange(const std::string& text, std::vector<int>& pages, int pageCount) {
    std::string s;
    for (char c : text)
        if (c != ' ') s += c;
    if (s.find_first_not_of("0123456789,-") != std::string::npos) return false;
    size_t begin = 0;
    while (begin <= s.size()) {
        size_t comma = s.find(',', begin);
        if (comma == std::string::npos) comma = s.size();
        std::string item = s.substr(begin, comma - begin);
        // An empty item (two commas in a row, or a comma at either end) adds nothing.
        if (!item.empty() && !ParseItem(item, pageCount, pages)) return false;
        begin = comma + 1;
    }
    return true;
}
