#pragma once
// The page-order and view-mode rules every implementation of the document follows, so the
// real document and the one tests use cannot drift apart.
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_records.h"
#include "reader/document/doc_seams.h"

namespace view_rules {

// Modes 3, 4 and 8 count pages forward whatever the book.
bool IsLeftToRight(int mode, bool bookLeftToRight);
// A view page in the book's order: mirrored in modes 3 and 4 of a right-to-left book (pages
// outside the book stay as they are).
int ToBookOrder(int page, int total, int mode, bool bookLeftToRight);
// The book page a spread slot's picture comes from: a right-to-left spread of an odd count
// shows the filler first, so each slot between the covers shows the page before it.
int SpreadPictureIndex(int page, int total, int front, int back, int mode, bool bookLeftToRight);
// A right-to-left book's current page turns round between these two modes.
bool RemapFlips(int oldMode, int newMode);
// The page number shown for a page; spreads of a backward book show the pair's even number.
int DisplayPageNumber(int page, int total, int mode, bool bookLeftToRight);
// A size scaled so its longer side is `limit` (truncated); zero for an empty size.
tagSIZE FitLongerSide(const tagSIZE& size, int limit);
// The view a navigation goes to, and the one that shows text (search hits, selection).
DocViewSlot NavigationSlot(int mode);
DocViewSlot TextSlot(int mode);
// The views a refresh repaints, in order (the reflow pane's column repaints with its page).
inline constexpr DocViewSlot kRefreshedSlots[] = {DocViewSlot::Reflow, DocViewSlot::DiscreteReflow,
                                                  DocViewSlot::Group, DocViewSlot::Page};
// At least one object of the run is text (bit 0x10 marks the others).
bool RunHasText(const std::vector<tagTEXT_OBJDATA*>& objects, int first, int count);

}  // namespace view_rules
