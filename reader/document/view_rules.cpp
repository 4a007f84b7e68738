#include "reader/document/view_rules.h"

#include <algorithm>
#include <initializer_list>

namespace view_rules {

namespace {
bool In(int mode, std::initializer_list<int> modes) {
    for (int m : modes)
        if (m == mode) return true;
    return false;
}
}  // namespace

bool IsLeftToRight(int mode, bool bookLeftToRight) { return In(mode, {3, 4, 8}) || bookLeftToRight; }

int ToBookOrder(int page, int total, int mode, bool bookLeftToRight) {
    return BookPageOfView(page, total, mode, bookLeftToRight);
}

int FromBookOrder(int record, int total, int mode, bool bookLeftToRight) {
    return ViewPageOfBook(record, total, mode, bookLeftToRight);
}

namespace {
// The reflow views lay a right-to-left book out from its last page and count their pages in
// that order (the document's own page order leaves them as they are).
bool ReflowMirrors(int mode, bool bookLeftToRight) { return !bookLeftToRight && In(mode, {6, 7, 8}); }
}  // namespace

int ReadBookPage(int page, int total, int mode, bool bookLeftToRight) {
    auto book = [&](int view) {
        const int b = ReflowMirrors(mode, bookLeftToRight) ? total - 1 - view
                                                           : BookPageOfView(view, total, mode, bookLeftToRight);
        return view >= -1 && b >= 0 && b < total ? b : -1;
    };
    // A spread stands at its right-hand page and shows the one before it too.
    if (mode == 1) return std::max(book(page), book(page - 1));
    return book(page);
}

int RemapPage(int page, int total, int oldMode, int newMode, bool bookLeftToRight) {
    const int book = ReadBookPage(page, total, oldMode, bookLeftToRight);
    // A cover turns round as the views' ends do.
    if (book < 0) return !bookLeftToRight && RemapFlips(oldMode, newMode) ? total - page - 1 : page;
    if (ReflowMirrors(newMode, bookLeftToRight)) return total - 1 - book;
    return ViewPageOfBook(book, total, newMode, bookLeftToRight);
}

bool RemapFlips(int oldMode, int newMode) {
    return (In(newMode, {1, 3, 4, 5}) && In(oldMode, {6, 7, 8})) || (newMode == 6 && In(oldMode, {1, 5, 9})) ||
           (newMode == 7 && In(oldMode, {3, 4, 8})) || (newMode == 9 && In(oldMode, {3, 4, 6, 7, 8}));
}

int DisplayPageNumber(int page, int total, int mode, bool bookLeftToRight) {
    if (IsLeftToRight(mode, bookLeftToRight)) return page + 1;
    int n = total - page;
    if (mode == 1 && total % 2) ++n;
    // Only the spread modes show pages in pairs, so only they round up to the pair's number.
    if ((mode == 1 || mode == 7) && n % 2) ++n;
    return n;
}

tagSIZE FitLongerSide(const tagSIZE& size, int limit) {
    if (size.cx <= 0 || size.cy <= 0 || limit <= 0) return tagSIZE{};
    const double l = limit;
    if (size.cy < size.cx) return tagSIZE{limit, static_cast<int>(l / size.cx * size.cy)};
    return tagSIZE{static_cast<int>(l / size.cy * size.cx), limit};
}

DocViewSlot NavigationSlot(int mode) {
    return mode == 6 || mode == 7 ? DocViewSlot::DiscreteReflow
           : mode == 8            ? DocViewSlot::ReflowLeft
           : mode == 9            ? DocViewSlot::Group
                                  : DocViewSlot::Page;
}

DocViewSlot TextSlot(int mode) {
    return mode == 6 || mode == 7 ? DocViewSlot::DiscreteReflow
           : mode == 8            ? DocViewSlot::Reflow
           : mode == 9            ? DocViewSlot::Group
                                  : DocViewSlot::Page;
}

bool RunHasText(const std::vector<tagTEXT_OBJDATA*>& objects, int first, int count) {
    if (first < 0 || count <= 0) return false;
    const size_t end = std::min(objects.size(), static_cast<size_t>(first) + static_cast<size_t>(count));
    for (size_t i = static_cast<size_t>(first); i < end; ++i)
        if (objects[i] && !(objects[i]->flags & 0x10)) return true;
    return false;
}

}  // namespace view_rules
