/*
 * Turns page numbers counted from 1 into book indices from 0 and fits sizes into whole device
 * pixels, answering a size or range that cannot be used with an empty result.
 */
#include "reader/print/print_rules.h"

#include <algorithm>

namespace print {

FitSize FitToPrintable(int pageWidth, int pageHeight, int horz, int vert) {
    if (pageWidth <= 0 || pageHeight <= 0 || horz <= 0 || vert <= 0) return {};
    const double area = static_cast<double>(horz) / vert;
    const double page = static_cast<double>(pageWidth) / pageHeight;
    // A 600 x 800 page in a 1000 x 1500 area takes the full width and a height of 1333; in 1600 x
    // 2000 it takes the full height and a width of 1500.
    if (area > page)
        return {static_cast<int>(static_cast<double>(vert) * pageWidth / pageHeight), vert};
    return {horz, static_cast<int>(static_cast<double>(horz) * pageHeight / pageWidth)};
}

Placement CentreOn(int width, int height, int horz, int vert) { return {(horz - width) / 2, (vert - height) / 2}; }

PageRange ChosenRange(bool rangeChosen, int fromPage, int toPage, int total) {
    if (total <= 0) return {1, 0};
    if (!rangeChosen) return {1, total};
    PageRange range{fromPage <= 0 ? 1 : fromPage, std::min(toPage, total)};
    return range;
}

std::vector<int> PrintOrder(const PageRange& range, int total, bool leftToRight) {
    std::vector<int> pages;
    const int first = std::max(range.first, 1), last = std::min(range.last, total);
    // Returning here also keeps a negative count from reaching reserve as a huge size_t.
    if (first > last) return pages;
    pages.reserve(static_cast<size_t>(last - first + 1));
    if (leftToRight) {
        for (int p = first; p <= last; ++p) pages.push_back(p - 1);
    } else {
        // Counted from the end: page p of the range is the book's page total - p + 1.
        for (int p = first; p <= last; ++p) pages.push_back(total - p);
    }
    return pages;
}

int DialogPageOfBook(int book, int total, bool leftToRight) {
    if (book < 0 || book >= total) return 0;
    // Undoes PrintOrder: of ten pages read right to left, index 8 gives 2, and page 2 there gives
    // 10 - 2 = 8.
    return leftToRight ? book + 1 : total - book;
}

// The 2 must match the number of cover kinds PrintThread appends to each copy.
int ProgressTotal(int pages, bool covers) { return pages + (covers ? 2 : 0); }

}  // namespace print
