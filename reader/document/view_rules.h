#pragma once
// The page-order and view-mode rules every implementation of the document follows, so the
// real document and the one tests use cannot drift apart.
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_records.h"
#include "reader/document/doc_seams.h"
#include "reader/records/view_mode_rules.h"

namespace view_rules {

// Modes 3, 4 and 8 count pages forward whatever the book.
bool IsLeftToRight(int mode, bool bookLeftToRight);
// A view page's book page and back (BookPageOfView and ViewPageOfBook).
int ToBookOrder(int page, int total, int mode, bool bookLeftToRight);
int FromBookOrder(int record, int total, int mode, bool bookLeftToRight);
// The book page being read when the views stand at `page` of `mode` (the reflow views of a
// right-to-left book count from its last page): the page shown, in a spread the later of its
// two book pages; -1 when only covers or the filler show. This is the page reading time goes
// to and the book keeps as its last page.
int ReadBookPage(int page, int total, int mode, bool bookLeftToRight);
// The page of `newMode` that shows the book page read at `page` of `oldMode`; a cover as
// RemapFlips turns it.
int RemapPage(int page, int total, int oldMode, int newMode, bool bookLeftToRight);
// A right-to-left book's cover turns round between these two modes.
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
