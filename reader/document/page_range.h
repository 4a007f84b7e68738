#pragma once
// The page-range text of the page-range and export dialogs: numbers and ranges separated by
// commas ("1,3,5-9"), read into 1-based page numbers.
#include <string>
#include <vector>

// Appends the pages of `text` (blanks ignored) to `pages` in the order written, duplicates
// kept, each within 1 .. pageCount. False when the text is refused; pages read before the
// refusal stay in the list.
bool ParsePageRange(const std::string& text, std::vector<int>& pages, int pageCount);
