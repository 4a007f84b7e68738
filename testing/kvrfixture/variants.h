#pragma once
// Ready-made books: a pleasant sample, a small complete book, and named variants that
// break one rule each or sit on an edge of the format.

#include <functional>
#include <string>
#include <vector>

#include "testing/kvrfixture/book.h"

namespace kvrfixture {

// The shapes book the tests know (`kvrfixture shapes`): 600 x 800 pages showing their
// numbers in big digits with shapes or text-like lines (every third page from the second
// bilevel), thumbnails, covers, contents, anchors, a link, a media item, a one-line text
// layer per page, metadata with a title and a few annotations.
Book SampleBook(int pages = 6);

// A book that looks like one (`kvrfixture sample`): a cover, a title page whose contents
// lines link to the chapters, and chapters of real text with a figure, set at 300 dpi
// (1500 x 2250 pixels) and encoded by cjb2 and c44; its text layer holds the words as they
// are drawn, and it carries one annotation of each kind. Its reading-time record names the
// first chapter's page (the last page of a one-page book) as the page read last. Throws
// std::runtime_error when an encoder or the font is missing.
Book PrintedSampleBook(int pages = 6);
// The same with `opening` set as the first paragraphs of the first chapter (in any script
// the installed fonts cover).
Book PrintedSampleBook(int pages, const std::vector<std::string>& opening);

// Three small pages (colour, bilevel, grey) and every area filled: the base from
// which the broken variants are made.
Book SmallBook();

struct Variant {
    std::string name;
    std::string description;
    bool broken = false;  // breaks a rule of the format
    bool opens = true;    // a sound reader's open succeeds (a broken one may still open
                          // when its fault lies where the open does not look)
    std::function<Bytes()> make;
};

// Every named variant, broken ones first. Files are made when make() is called.
const std::vector<Variant>& Variants();

// The variant of that name, or nullptr.
const Variant* FindVariant(const std::string& name);

}  // namespace kvrfixture
