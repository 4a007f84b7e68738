/*
 * Turns the library's flat annotation records into live objects and back, and folds two writers'
 * changes into one set. LoadRecords builds objects for records on pages of the book and sets the
 * others aside in m_kept; MakeRecords goes the other way and appends the set-aside records, so a
 * save carries them on. Merging works on records: RecordsOf brings a stored set to the form a save
 * would give, Merge combines three sets, and Adopt fits the live list to the result. Memo text may
 * sit in a note window, so the writing side has to know the view mode.
 */
#include "reader/document/annotation_list.h"

#include <algorithm>
#include <limits>

#include "doclib/lbf_object.h"
#include "reader/common/reader_log.h"

namespace {

constexpr int32_t kBookmarkValue = 13;
constexpr int32_t kLightPenThickness = 10;
constexpr int32_t kLineValue = 1;

// A stored text without its terminating zero (and anything a damaged record has after it).
std::u16string FromRecord(const std::u16string& stored) {
    // Everything from the first zero on is dropped, so "ab", zero, "cd" gives "ab"; a text with no
    // zero in it is returned whole.
    const size_t end = stored.find(u'\0');
    return end == std::u16string::npos ? stored : stored.substr(0, end);
}

// A text as the library keeps it: with its terminating zero, none at all for an empty one
// when `emptyAsNone`. Texts too long for the record's length field are cut (logged).
std::u16string ToRecord(std::u16string text, bool emptyAsNone, const char* what) {
    // With `emptyAsNone` false an empty text goes on to the end and becomes a single terminating
    // zero, which differs from a record without text.
    if (text.empty() && emptyAsNone) return {};
    if (text.size() > kMaxAnnotationTextChars) {
        LogPrintf("%s text of %zu characters cut to %zu", what, text.size(), kMaxAnnotationTextChars);
        // 16382 characters and the zero make 16383 units, or 32766 bytes, which still fits the
        // signed 16-bit byte length (at most 32767). One character more would not.
        size_t cut = kMaxAnnotationTextChars;
        // Never leave half of a surrogate pair at the end.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text.resize(cut);
    }
    text.push_back(u'\0');
    return text;
}

// Live coordinates are ints and record fields 16 bits wide. Clamping turns 40000 into 32767, where
// a bare cast would wrap it to -25536 and throw the point to the other side of the page.
int16_t Clamp16(int value) {
    return static_cast<int16_t>(
        std::clamp(value, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
}

// Serves both stroke kinds, whose records share these fields. A record holds control points and no
// drawn curve, so BuildCurve has to run last, after the points are in. Thickness is not taken
// here: the scribble branch of LoadRecords sets it itself.
template <typename Record>
void FillStroke(CStrokeAnnotation& stroke, const Record& r) {
    stroke.m_nPage = static_cast<int16_t>(r.page);
    stroke.m_colour = r.colour;
    stroke.m_fRatio = r.ratio;
    stroke.m_controlPoints.clear();
    stroke.m_controlPoints.reserve(r.points.size());
    for (const tagPoint16& p : r.points) stroke.m_controlPoints.push_back({p.x, p.y});
    stroke.BuildCurve();
}

// The reverse of FillStroke. It appends to r.points, so `r` must come in fresh, and it leaves the
// thickness to the caller because the two stroke kinds fill it differently.
void StrokeRecord(const CStrokeAnnotation& stroke, tagStroke& r) {
    r.page = static_cast<uint16_t>(stroke.m_nPage);
    r.points.reserve(stroke.m_controlPoints.size());
    for (const POINT& p : stroke.m_controlPoints) r.points.push_back({Clamp16(p.x), Clamp16(p.y)});
    r.ratio = stroke.m_fRatio;
    r.colour = stroke.m_colour;
}

// The library takes vectors of pointers. These point into `records`, which keeps ownership and
// must neither grow nor go away while they are in use.
template <typename Record>
std::vector<Record*> Pointers(std::vector<Record>& records) {
    std::vector<Record*> out;
    out.reserve(records.size());
    for (Record& r : records) out.push_back(&r);
    return out;
}

template <typename Record>
void AppendKept(std::vector<Record>& to, const std::vector<Record>& kept) {
    to.insert(to.end(), kept.begin(), kept.end());
}

}  // namespace

CAnnotationList::~CAnnotationList() = default;

// Callers fill in the returned object, which the list owns. Its address stays good while the list
// grows, because the vector moves the unique_ptr and not the annotation. The changed flag goes up
// here for loaded records too, so the loading code lowers it afterwards.
CAnnotation* CAnnotationList::AddAnnotation(int type) {
    std::unique_ptr<CAnnotation> annotation = CreateAnnotation(type);
    if (!annotation) return nullptr;
    m_bAnnotationsChanged = true;
    m_vecAnnotations.push_back(std::move(annotation));
    return m_vecAnnotations.back().get();
}

// The lookup is by address, so a pointer that is not in the list changes nothing and leaves the
// flag alone. After a hit the caller's pointer is dangling.
void CAnnotationList::RemoveAnnotation(CAnnotation* annotation) {
    auto it = std::find_if(m_vecAnnotations.begin(), m_vecAnnotations.end(),
                           [annotation](const std::unique_ptr<CAnnotation>& a) { return a.get() == annotation; });
    if (it == m_vecAnnotations.end()) return;
    m_bAnnotationsChanged = true;
    m_vecAnnotations.erase(it);
}

// The set-aside records go too; otherwise the next MakeRecords would bring them back. The changed
// flag is left as it was.
void CAnnotationList::DeleteAllAnnotations() {
    m_vecAnnotations.clear();
    m_kept = tagAnnotations();
}

// The flag is lowered after the load because AddAnnotation raised it for the records just read,
// and these are no edits.
void CAnnotationList::LoadAnnotations(const CLBFObject& book, NoteWindowHost* pageView) {
    LoadRecords(book.GetAnnotations(), book.GetTotalPage(), pageView);
    m_bAnnotationsChanged = false;
}

// Objects are made kind by kind, so after a load the list is grouped by kind. Neither the list nor
// m_kept is emptied first: a second call adds to both.
void CAnnotationList::LoadRecords(const tagAnnotations& all, int pages, NoteWindowHost* pageView) {
    // Tested on the unsigned record value before it is narrowed to the signed m_nPage. A book of
    // 10 pages takes 0 to 9; a stored 0xFFFF reads as 65535 and is set aside instead of turning
    // into page -1.
    auto inBook = [pages](uint16_t page) { return page < pages; };
    size_t keptCount = 0;

    for (const tagBookmark& r : all.bookmarks) {
        if (!inBook(r.page)) {
            m_kept.bookmarks.push_back(r);
            ++keptCount;
            continue;
        }
        auto* b = static_cast<CBookmarkAnnotation*>(AddAnnotation(ANNOT_BOOKMARK));
        b->m_nPage = static_cast<int16_t>(r.page);
        b->m_colour = r.colour;
        b->m_fRatio = r.ratio;
        b->m_nEdge = r.position;
        // A bookmark's rect holds left, top, width and height, not two corners.
        b->m_nLeft = r.rect[0], b->m_nTop = r.rect[1], b->m_nWidth = r.rect[2], b->m_nHeight = r.rect[3];
        // A record with no text at all skips SetText, while one that holds just the terminating
        // zero passes an empty text to it.
        if (!r.text.empty()) b->SetText(FromRecord(r.text));
    }
    for (const tagLightPen& r : all.lightPens) {
        if (!inBook(r.page)) {
            m_kept.lightPens.push_back(r);
            ++keptCount;
            continue;
        }
        FillStroke(*static_cast<CStrokeAnnotation*>(AddAnnotation(ANNOT_LIGHTPEN)), r);
    }
    for (const tagScribble& r : all.scribbles) {
        if (!inBook(r.page)) {
            m_kept.scribbles.push_back(r);
            ++keptCount;
            continue;
        }
        auto* s = static_cast<CScribbleAnnotation*>(AddAnnotation(ANNOT_SCRIBBLE));
        // StrokeRecord and FillStroke both leave thickness out, so it is carried across by hand
        // here and in AppendRecord.
        s->m_nThickness = r.thickness;
        FillStroke(*s, r);
    }
    for (const tagLine& r : all.lines) {
        if (!inBook(r.page)) {
            m_kept.lines.push_back(r);
            ++keptCount;
            continue;
        }
        auto* u = static_cast<CUnderlineAnnotation*>(AddAnnotation(ANNOT_LINE));
        u->m_nPage = static_cast<int16_t>(r.page);
        u->m_colour = r.colour;
        u->m_fRatio = r.ratio;
        u->m_ptStart = {r.x1, r.y1};
        u->m_ptEnd = {r.x2, r.y2};
    }
    for (const tagMemo& r : all.memos) {
        if (!inBook(r.page)) {
            m_kept.memos.push_back(r);
            ++keptCount;
            continue;
        }
        auto* m = static_cast<CMemoAnnotation*>(AddAnnotation(ANNOT_MEMO));
        m->m_nPage = static_cast<int16_t>(r.page);
        m->m_colour = r.colour;
        m->m_fRatio = r.ratio;
        m->m_nFontHeight = r.fontHeight;
        m->m_bCollapsed = r.collapsed != 0;
        m->m_ptTopLeft = {r.x, r.y};
        // The record gives a corner and a size, the note wants two corners: x 100, y 50, width
        // 200, height 80 become 100, 50, 300, 130.
        m->m_rcNote = {r.x, r.y, r.x + r.width, r.y + r.height};
        m->m_strText = FromRecord(r.text);
        // The whole record is remembered so that AppendRecord can write it back as it was when the
        // memo turns out unchanged.
        m->m_storedRecord = r;
        // When no window comes, the memo still has its text, folding and rectangle in the fields
        // set above.
        if (m->RecreateNoteWindow(pageView)) {
            NoteWindow* note = m->GetNoteWindow();
            note->SetCollapsed(m->m_bCollapsed);
            note->SetNoteRect(m->m_rcNote);
            if (!r.text.empty()) note->SetText(m->m_strText);
            m->ShowNoteWindow(false);
        }
    }
    if (keptCount > 0)
        LogPrintf("%zu annotations on pages outside the book (%d pages) kept as stored", keptCount, pages);
}

namespace {

// A memo's font height as a note shows it: a note keeps its own for none.
int ShownFontHeight(int32_t height) { return height > 0 ? height : kDefaultMemoFontHeight; }

// Two memo records hold the same memo when a note shows them alike: its page, text, place,
// size and font height. The folding, the colour and the ratio are the writer's form (this
// reader saves every note open, in one colour, at ratio 1).
bool SameMemo(const tagMemo& a, const tagMemo& b) {
    // Texts are compared up to their first zero, so a missing terminator or leftovers behind it do
    // not make two memos differ. A font height of 0 equals the default height, since a note shows
    // both alike.
    return a.page == b.page && FromRecord(a.text) == FromRecord(b.text) && a.x == b.x && a.y == b.y &&
           a.width == b.width && a.height == b.height && ShownFontHeight(a.fontHeight) == ShownFontHeight(b.fontHeight);
}

// Appends the record of one placed annotation to `out`.
void AppendRecord(CAnnotationList::Records& out, const CAnnotation* a, bool reflow) {
    // The page must not be negative, as -1 would be stored as 65535. MakeRecords and Adopt both
    // skip unplaced annotations before they call this. For the five kinds below exactly one record
    // is appended, which Adopt relies on to pair records with annotations.
    const auto page = static_cast<uint16_t>(a->m_nPage);
    switch (a->m_type) {
        case ANNOT_BOOKMARK: {
            const auto& b = static_cast<const CBookmarkAnnotation&>(*a);
            tagBookmark& r = out.bookmarks.emplace_back();
            r.page = page;
            // Passing false keeps a bookmark whose text is present but empty apart from one
            // without text; an empty memo text below is stored as none.
            if (b.HasText()) r.text = ToRecord(b.GetText(), false, "bookmark");
            r.rect[0] = Clamp16(b.m_nLeft), r.rect[1] = Clamp16(b.m_nTop);
            r.rect[2] = Clamp16(b.m_nWidth), r.rect[3] = Clamp16(b.m_nHeight);
            r.ratio = b.m_fRatio;
            r.value = kBookmarkValue;
            r.colour = b.m_colour;
            r.position = b.m_nEdge;
            break;
        }
        case ANNOT_SCRIBBLE: {
            const auto& s = static_cast<const CScribbleAnnotation&>(*a);
            tagScribble& r = out.scribbles.emplace_back();
            StrokeRecord(s, r);
            r.thickness = s.m_nThickness;
            break;
        }
        case ANNOT_LIGHTPEN: {
            tagLightPen& r = out.lightPens.emplace_back();
            StrokeRecord(static_cast<const CStrokeAnnotation&>(*a), r);
            // The load ignores a light pen's stored thickness and the save writes this constant.
            // Since Same compares thickness, stored records should pass through RecordsOf before
            // they are compared with live ones.
            r.thickness = kLightPenThickness;
            break;
        }
        case ANNOT_LINE: {
            const auto& u = static_cast<const CUnderlineAnnotation&>(*a);
            tagLine& r = out.lines.emplace_back();
            r.page = page;
            r.x1 = Clamp16(u.m_ptStart.x), r.y1 = Clamp16(u.m_ptStart.y);
            r.x2 = Clamp16(u.m_ptEnd.x), r.y2 = Clamp16(u.m_ptEnd.y);
            r.ratio = u.m_fRatio;
            r.colour = u.m_colour;
            r.lineValue = kLineValue;
            break;
        }
        case ANNOT_MEMO: {
            const auto& m = static_cast<const CMemoAnnotation&>(*a);
            tagMemo& r = out.memos.emplace_back();
            r.page = page;
            r.collapsed = 0;  // every note is saved expanded
            // The text, size and font height come from the memo's note accessors, with `reflow`
            // naming the view whose note counts, because the user may have typed since the fields
            // were set.
            r.text = ToRecord(m.NoteText(reflow), true, "memo");
            r.x = Clamp16(m.m_ptTopLeft.x), r.y = Clamp16(m.m_ptTopLeft.y);
            int width = 0, height = 0;
            m.NoteSizeInPageUnits(reflow, width, height);
            r.width = Clamp16(width);
            r.height = Clamp16(height);
            r.ratio = 1.0f;
            r.fontHeight = m.NoteFontHeight(reflow);
            r.colour = kMemoColour;
            // Nobody changed what the memo holds: it stays as it was stored (folded, in its
            // colour, with its font height), so the book's bytes stay too.
            if (m.m_storedRecord && SameMemo(*m.m_storedRecord, r)) r = *m.m_storedRecord;
            break;
        }
        default: break;
    }
}

}  // namespace

// Live annotations come first in list order, and the set-aside records follow behind those of
// their kind.
CAnnotationList::Records CAnnotationList::MakeRecords(int viewMode) const {
    Records out;
    const bool reflow = IsReflowMode(viewMode);
    size_t unplaced = 0;
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        // A negative page marks an annotation not yet placed. It stays in the list and is counted
        // for the log, but gets no record.
        if (a->m_nPage < 0) {
            ++unplaced;
            continue;
        }
        AppendRecord(out, a.get(), reflow);
    }
    if (unplaced > 0) LogPrintf("%zu annotations not yet placed on a page are not saved", unplaced);
    AppendKept(out.bookmarks, m_kept.bookmarks);
    AppendKept(out.lightPens, m_kept.lightPens);
    AppendKept(out.scribbles, m_kept.scribbles);
    AppendKept(out.lines, m_kept.lines);
    AppendKept(out.memos, m_kept.memos);
    return out;
}

// Saves through a temporary set of records. The list is const here, so the changed flag stays up
// until the caller lowers it.
bool CAnnotationList::SaveAnnotations(CLBFObject& book, const char* path, int viewMode) const {
    Records records = MakeRecords(viewMode);
    return SaveRecords(book, records, path);
}

// The pointer vectors are temporaries that live until the call returns, and `records` outlives
// them. The library answers 0 for a failed write.
bool CAnnotationList::SaveRecords(CLBFObject& book, Records& records, const char* path) {
    const int saved = book.SaveAnnotation(Pointers(records.bookmarks), Pointers(records.lightPens),
                                          Pointers(records.scribbles), Pointers(records.lines),
                                          Pointers(records.memos), path);
    if (saved == 0) {
        LogPrintf("cannot save annotation");
        return false;
    }
    return true;
}

// Copies each memo's state from the note of the old view to the note of the new one, with the
// memo's own fields as the stop between them.
void CAnnotationList::SwitchMemoWindows(int oldMode, int newMode, NoteWindowHost* pageView,
                                        NoteWindowHost* reflowView) {
    if (oldMode == newMode) return;
    const bool fromReflow = IsReflowMode(oldMode), toReflow = IsReflowMode(newMode);
    // Two modes without reflow share the page notes, so there is nothing to move.
    if (!fromReflow && !toReflow) return;
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        if (a->m_type != ANNOT_MEMO) continue;
        auto& m = static_cast<CMemoAnnotation&>(*a);
        // Two reflow modes share the reflow notes: the windows stay and their placement is reset
        // for the new layout.
        if (fromReflow && toReflow) {
            if (NoteWindow* reflowNote = m.GetReflowNoteWindow()) reflowNote->SetPlacement(-1, -1, 0);
            continue;
        }
        NoteWindow* from = fromReflow ? m.GetReflowNoteWindow() : m.GetNoteWindow();
        // Without a window in the old view there is nothing newer to copy, and the memo's fields
        // stay as they are.
        if (!from) continue;
        // Keep what the note shows in the memo too, so a missing target window loses nothing.
        m.m_strText = from->GetText();
        m.m_bCollapsed = from->IsCollapsed();
        m.m_nFontHeight = from->GetFontHeight();
        if (fromReflow) {
            // An existing page note is reused and gets the new state below; it is created here
            // just when the memo has none.
            if (!m.GetNoteWindow()) m.RecreateNoteWindow(pageView);
        } else {
            m.CreateReflowNoteWindow(reflowView);
        }
        NoteWindow* to = fromReflow ? m.GetNoteWindow() : m.GetReflowNoteWindow();
        if (to) {
            to->SetText(m.m_strText);
            to->SetCollapsed(m.m_bCollapsed);
            to->SetFontHeight(m.m_nFontHeight);
        }
        if (NoteWindow* reflowNote = m.GetReflowNoteWindow()) reflowNote->SetPlacement(-1, -1, 0);
    }
}

// Unlike SwitchMemoWindows this stays within the reflow view and changes the host. The state is
// read out first, because `old` must not be used once RecreateReflowNoteWindow has replaced the
// window.
void CAnnotationList::MoveReflowNotes(NoteWindowHost* host) {
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        if (!a || a->m_type != ANNOT_MEMO) continue;
        auto& m = static_cast<CMemoAnnotation&>(*a);
        const NoteWindow* old = m.GetReflowNoteWindow();
        if (!old) continue;
        // Kept in the memo first: should no new window come, the memo loses nothing.
        m.m_strText = old->GetText();
        m.m_bCollapsed = old->IsCollapsed();
        m.m_nFontHeight = old->GetFontHeight();
        const RECT rect = old->GetNoteRect();
        if (!m.RecreateReflowNoteWindow(host)) {
            LogPrintf("memo note: no reflow window for a memo on page %d", m.m_nPage);
            // The page note is brought up to date as well, since with no reflow note left a save
            // would otherwise read older text from it.
            if (NoteWindow* page = m.GetNoteWindow()) {
                page->SetText(m.m_strText);
                page->SetCollapsed(m.m_bCollapsed);
                page->SetFontHeight(m.m_nFontHeight);
            }
            continue;
        }
        NoteWindow* note = m.GetReflowNoteWindow();
        note->SetText(m.m_strText);
        note->SetFontHeight(m.m_nFontHeight);
        // An empty or inverted old rectangle is not passed on; the new window then keeps the size
        // it was made with.
        if (rect.right > rect.left && rect.bottom > rect.top) note->SetNoteRect(rect);
        note->SetCollapsed(m.m_bCollapsed);
        note->SetPlacement(-1, -1, 0);
    }
}

namespace {

// Light pens and scribbles both compare through this overload. The point counts are compared
// first, so the loop can index both lists. Ratios must match exactly.
bool Same(const tagStroke& a, const tagStroke& b) {
    if (a.page != b.page || a.ratio != b.ratio || a.colour != b.colour || a.thickness != b.thickness ||
        a.points.size() != b.points.size())
        return false;
    for (size_t i = 0; i < a.points.size(); ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
    return true;
}
bool Same(const tagLine& a, const tagLine& b) {
    return a.page == b.page && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.ratio == b.ratio &&
           a.colour == b.colour && a.lineValue == b.lineValue;
}
// A memo counts as unchanged by what its note shows, so folding, colour and ratio do not make a
// difference in a merge.
bool Same(const tagMemo& a, const tagMemo& b) { return SameMemo(a, b); }
// The page view sets bit 31 of a bookmark's colour once it has painted it (and it is saved
// so); it alone is no change of the user's.
bool Same(const tagBookmark& a, const tagBookmark& b) {
    // The mask drops bit 31: 0x80FF0000 and 0x00FF0000 count as the same colour. The text is
    // compared as stored, terminating zero included.
    return a.page == b.page && a.text == b.text && std::equal(a.rect, a.rect + 4, b.rect) && a.ratio == b.ratio &&
           a.value == b.value && (a.colour & 0x7FFFFFFFu) == (b.colour & 0x7FFFFFFFu) && a.position == b.position;
}
// Compares position by position, so the same records in another order count as different.
// MergeKind and AdoptKind do not depend on order.
template <typename Record>
bool SameAll(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i])) return false;
    return true;
}

}  // namespace

bool CAnnotationList::SameRecords(const Records& a, const Records& b) {
    return SameAll(a.bookmarks, b.bookmarks) && SameAll(a.lightPens, b.lightPens) && SameAll(a.scribbles, b.scribbles) &&
           SameAll(a.lines, b.lines) && SameAll(a.memos, b.memos);
}

// Sends stored records through a throwaway list with no note host. The result has gone through the
// same conversions as a live list's records, so a difference between the two is a real change and
// not one of form.
CAnnotationList::Records CAnnotationList::RecordsOf(const tagAnnotations& stored, int pages) {
    CAnnotationList list;
    list.LoadRecords(stored, pages, nullptr);
    return list.MakeRecords(0);
}

namespace {

// Works out what `mine` changed against `base` and applies it to `into`. With base A, B, mine A, C
// and into A, B, D, the A pairs off, B is left over in base and erased, and C is appended, giving
// A, D, C.
template <typename Record>
void MergeKind(const std::vector<Record>& base, const std::vector<Record>& mine, std::vector<Record>& into) {
    // Multisets: a record this document added is one more in `mine` than in `base`.
    std::vector<bool> baseUsed(base.size(), false);
    // Points into `mine`, so `into` must be a different vector: it is erased from and grown below.
    std::vector<const Record*> added;
    for (const Record& r : mine) {
        size_t i = 0;
        while (i < base.size() && (baseUsed[i] || !Same(base[i], r))) ++i;
        if (i < base.size())
            baseUsed[i] = true;
        else
            added.push_back(&r);
    }
    for (size_t i = 0; i < base.size(); ++i) {
        if (baseUsed[i]) continue;
        // Removed here: gone from the other writer's set too, unless it is no longer there.
        auto it = std::find_if(into.begin(), into.end(), [&](const Record& r) { return Same(r, base[i]); });
        if (it != into.end()) into.erase(it);
    }
    for (const Record* r : added) into.push_back(*r);
}

// Pairs own and merged records one to one, with `used` stopping one merged record from serving two
// annotations. Merged A, B, B and own B, C give keep true, false, and fresh gets A and the second
// B. `fresh` points into `merged`, which must stay unchanged while it is used.
template <typename Record>
void AdoptKind(const std::vector<Record>& merged, std::vector<Record>& own, std::vector<bool>& keep,
               std::vector<const Record*>& fresh) {
    // own[i] is the record of an annotation the list holds; keep[i] says it is in `merged`.
    std::vector<bool> used(merged.size(), false);
    keep.assign(own.size(), false);
    for (size_t i = 0; i < own.size(); ++i) {
        for (size_t j = 0; j < merged.size(); ++j)
            if (!used[j] && Same(merged[j], own[i])) {
                used[j] = keep[i] = true;
                break;
            }
    }
    for (size_t j = 0; j < merged.size(); ++j)
        if (!used[j]) fresh.push_back(&merged[j]);
}

}  // namespace

// Starts from a copy of `theirs`, so the other writer's additions, order and form of an unchanged
// memo survive.
CAnnotationList::Records CAnnotationList::Merge(const Records& base, const Records& mine, const Records& theirs) {
    Records out = theirs;
    MergeKind(base.bookmarks, mine.bookmarks, out.bookmarks);
    MergeKind(base.lightPens, mine.lightPens, out.lightPens);
    MergeKind(base.scribbles, mine.scribbles, out.scribbles);
    MergeKind(base.lines, mine.lines, out.lines);
    MergeKind(base.memos, mine.memos, out.memos);
    return out;
}

// Annotations whose record is in `merged` stay the same objects, so pointers to them and their
// note windows live on. The others are removed first, and then new ones are loaded.
void CAnnotationList::Adopt(const Records& merged, int pages, int viewMode, NoteWindowHost* pageView,
                            const std::function<void(CAnnotation*)>& removing) {
    const bool reflow = IsReflowMode(viewMode);
    // Each annotation's own record, by kind, with the annotation it came from.
    Records own;
    // The index is the kind's number from kindIndex and has to agree with keep[] below.
    // ownOf[k][i] is the annotation behind the i-th record of that kind in `own`.
    std::vector<CAnnotation*> ownOf[5];
    auto kindIndex = [](int type) {
        switch (type) {
            case ANNOT_BOOKMARK: return 0;
            case ANNOT_LIGHTPEN: return 1;
            case ANNOT_SCRIBBLE: return 2;
            case ANNOT_LINE: return 3;
            case ANNOT_MEMO: return 4;
            default: return -1;
        }
    };
    for (const std::unique_ptr<CAnnotation>& a : m_vecAnnotations) {
        const int k = kindIndex(a->m_type);
        if (a->m_nPage < 0 || k < 0) continue;  // not placed yet: not the other writer's business
        AppendRecord(own, a.get(), reflow);
        ownOf[k].push_back(a.get());
    }
    // Records of pages outside the book stay aside as stored.
    tagAnnotations fresh;
    Records inBook;
    // Rebuilt rather than added to: MakeRecords already puts the set-aside records into its sets,
    // so the old ones would be doubled.
    m_kept = tagAnnotations();
    // Uses the same page test as LoadRecords: a page at or past `pages` goes to the kept side.
    auto split = [pages](const auto& all, auto& in, auto& kept) {
        for (const auto& r : all) (r.page < pages ? in : kept).push_back(r);
    };
    split(merged.bookmarks, inBook.bookmarks, m_kept.bookmarks);
    split(merged.lightPens, inBook.lightPens, m_kept.lightPens);
    split(merged.scribbles, inBook.scribbles, m_kept.scribbles);
    split(merged.lines, inBook.lines, m_kept.lines);
    split(merged.memos, inBook.memos, m_kept.memos);

    std::vector<bool> keep[5];
    std::vector<const tagBookmark*> b;
    std::vector<const tagLightPen*> lp;
    std::vector<const tagScribble*> sc;
    std::vector<const tagLine*> li;
    std::vector<const tagMemo*> me;
    AdoptKind(inBook.bookmarks, own.bookmarks, keep[0], b);
    AdoptKind(inBook.lightPens, own.lightPens, keep[1], lp);
    AdoptKind(inBook.scribbles, own.scribbles, keep[2], sc);
    AdoptKind(inBook.lines, own.lines, keep[3], li);
    AdoptKind(inBook.memos, own.memos, keep[4], me);
    // The matches pointed into inBook; the records are copied into one tagAnnotations because
    // LoadRecords takes that form.
    for (const auto* r : b) fresh.bookmarks.push_back(*r);
    for (const auto* r : lp) fresh.lightPens.push_back(*r);
    for (const auto* r : sc) fresh.scribbles.push_back(*r);
    for (const auto* r : li) fresh.lines.push_back(*r);
    for (const auto* r : me) fresh.memos.push_back(*r);

    // Annotations the other writer removed leave through the removal road.
    for (int k = 0; k < 5; ++k)
        for (size_t i = 0; i < ownOf[k].size(); ++i) {
            if (keep[k][i]) continue;
            // The callback comes before the deletion, while the annotation can still be read, so
            // its holder can drop references to it.
            if (removing) removing(ownOf[k][i]);
            RemoveAnnotation(ownOf[k][i]);
        }
    // LoadRecords can add to m_kept, so the split made above is put back after it.
    const tagAnnotations kept = m_kept;
    LoadRecords(fresh, pages, pageView);
    m_kept = kept;
    // The removals and additions above raised the flag; it ends lowered, whatever it was before
    // the call.
    m_bAnnotationsChanged = false;
}
