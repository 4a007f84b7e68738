#pragma once
// The contents and go-to-page dialogs' decisions, without windows: where each contents entry
// goes in the tree, and which page a typed number leads to.
#include <functional>
#include <string>
#include <vector>

// Contents entries in order, by level (1 for a top entry): the index of each entry's parent,
// -1 for the root. An entry of level 1 goes under the root; one of the previous entry's level
// beside it; a deeper one under it (however many levels deeper); a shallower one under the
// entry found by climbing (previous level - level + 1) steps up from the previous entry. A
// climb that would pass the root ends there, so a table that starts below level 1 still
// makes a tree.
std::vector<int> PlanContentsTree(const std::vector<int>& levels);

// A contents title or anchor name as UTF-8: the book stores them with their terminating
// zero, so the text ends at the first zero.
std::string ContentsText(const std::u16string& stored);

// What OK of the go-to-page dialog decides.
struct GoToPageAnswer {
    bool ok = false;
    int page = 0;  // counted from 1; 0 is the front cover
    // Why a refused text was refused: no whole number in digits, or a page the book lacks.
    enum Fault { kNone, kNotANumber, kOutsideBook } fault = kNone;
};

// The text typed, by page index (`byPrinted` false) or by the number printed on the page.
// `bookPageOf(n)` gives the page (counted from 1) that bears printed number n, -999 when none
// does; such a number is then taken as an index. The text must be a whole number in digits:
// by index 0 (the front cover) up to `total`; by printed number not 0, and the page it leads
// to must be in the book.
GoToPageAnswer CheckGoToPage(const std::string& text, bool byPrinted, int total,
                             const std::function<int(int)>& bookPageOf);
