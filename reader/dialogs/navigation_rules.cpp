/*
 * Holds the navigation dialogs' rules as plain functions without any window: cleaning a contents
 * title, turning a flat list of levels into parent indices, and judging a typed page number.
 * CheckGoToPage relies on WholeNumber for the parsing and looks at the text again only when that
 * fails, to choose the reason.
 */
#include "reader/dialogs/navigation_rules.h"

#include <optional>

#include "platform/encoding.h"

namespace {

// A whole number in digits, spaces around it allowed, a sign before it; none for anything
// else or for numbers too long to be a page.
std::optional<int> WholeNumber(const std::string& text) {
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Nine digits at most keep the value within an int: 999999999 fits, while ten digits might
    // not. A lone sign is refused here too.
    if (i == end || end - i > 9) return std::nullopt;
    int value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace

std::string ContentsText(const std::u16string& stored) {
    // Without a NUL, find gives npos and substr keeps the whole string.
    return platform::Utf16ToUtf8(std::u16string_view(stored).substr(0, stored.find(u'\0')));
}

// Gives each entry the index of its parent, or -1 at the root. Levels 1, 2, 3, 2, 1 give -1, 0, 1,
// 0, -1.
std::vector<int> PlanContentsTree(const std::vector<int>& levels) {
    std::vector<int> parents(levels.size(), -1);
    for (size_t i = 1; i < levels.size(); ++i) {
        const int level = levels[i], previous = levels[i - 1];
        const int prev = static_cast<int>(i) - 1;
        if (level == 1) continue;
        if (level == previous) {
            parents[i] = parents[prev];
        } else if (level > previous) {
            parents[i] = prev;
        } else {
            int node = prev;
            // From level 3 back to 2 takes two steps: to the previous entry's parent, then to that
            // one's parent. The node check ends the climb at the root when levels were skipped, as
            // in 1, 3, 2.
            for (int step = 0; step < previous - level + 1 && node >= 0; ++step) node = parents[node];
            parents[i] = node;
        }
    }
    return parents;
}

GoToPageAnswer CheckGoToPage(const std::string& text, bool byPrinted, int total,
                             const std::function<int(int)>& bookPageOf) {
    const std::optional<int> n = WholeNumber(text);
    if (!n) {
        // Digits too many to be a page are a page the book lacks, not a slip of the keys.
        const size_t first = text.find_first_not_of(" \t+-");
        const size_t last = text.find_last_not_of(" \t");
        const bool digits = first != std::string::npos && first <= last &&
                            text.substr(first, last - first + 1).find_first_not_of("0123456789") ==
                                std::string::npos;
        return {false, 0, digits ? GoToPageAnswer::kOutsideBook : GoToPageAnswer::kNotANumber};
    }
    int page = *n;
    if (byPrinted) {
        if (page == 0) return {false, 0, GoToPageAnswer::kOutsideBook};
        // -999 means no page carries that printed number; the number typed is then taken as a book
        // page and must pass the range check below.
        const int found = bookPageOf ? bookPageOf(page) : -999;
        if (found != -999) page = found;
    }
    if (page < 0 || page > total) return {false, 0, GoToPageAnswer::kOutsideBook};
    return {true, page, GoToPageAnswer::kNone};
}
