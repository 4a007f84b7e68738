#pragma once
// The arithmetic of a print run: which book pages go to paper in which order, how a page is
// fitted into the printable area and where it sits, and how far the progress counts. No
// windows, no document: the print job and its tests use these alone.
#include <vector>

namespace print {

struct FitSize {
    int width = 0;
    int height = 0;
};

// A page of the layout size (pageWidth x pageHeight) fitted into the printable area
// (horz x vert device pixels) keeping its proportions: the sides are compared in floating
// point and the computed side truncated. Zero when either size is not positive.
FitSize FitToPrintable(int pageWidth, int pageHeight, int horz, int vert);

// Where a picture of (width x height) is drawn 1:1 to sit centred in the printable area.
struct Placement {
    int x = 0;
    int y = 0;
};
Placement CentreOn(int width, int height, int horz, int vert);

// The pages the print dialog's choice stands for, counted from 1: with a range chosen, a
// from-page of 0 becomes 1 and the to-page is held to the total; otherwise 1 to the total.
// first > last (nothing to print) when the book has no page or the range lies past its end.
struct PageRange {
    int first = 1;
    int last = 0;
    bool Empty() const { return first > last; }
};
PageRange ChosenRange(bool rangeChosen, int fromPage, int toPage, int total);

// The book pages (indices from 0, the book's own order) printed for a range counted from 1:
// a book read left to right in the current mode prints them in ascending order; otherwise
// the range is counted from the end and printed in descending order (pages 2-4 of a ten-page
// book are its pages 9, 8, 7).
std::vector<int> PrintOrder(const PageRange& range, int total, bool leftToRight);

// The print dialog's number (counted from 1, as PrintOrder counts) of the book page `book`
// (index from 0); 0 when it is no page of the book (a cover is shown).
int DialogPageOfBook(int book, int total, bool leftToRight);

// The progress total: the pages, and the two covers when they are printed.
int ProgressTotal(int pages, bool covers);

}  // namespace print
