#pragma once
// Ready-made books: a pleasant sample, a small complete book, and named variants that
// break one rule each or sit on an edge of the format.

#include <functional>
#include <string>
#include <vector>

#include "testing/kvrfixture/book.h"

namespace kvrfixture {

// A book to look at in a reader: pages showing their numbers in big digits with
// shapes or text-like lines, thumbnails, covers, contents, anchors, links, media,
// a text layer, metadata with a title and a few annotations.
Book SampleBook(int pages = 6);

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
