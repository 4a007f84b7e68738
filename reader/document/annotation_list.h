#pragma once
// The annotations of one open book, in creation order, and their translation to and from the
// document library's records. The document owns one list; the views read it.
#include <functional>
#include <memory>
#include <vector>

#include "doclib/kvr_records.h"
#include "reader/document/annotation.h"

class CLBFObject;

// The longest text a record can hold: its byte length is a signed 16-bit value and counts
// the terminating zero.
constexpr size_t kMaxAnnotationTextChars = 16382;

class CAnnotationList {
public:
    CAnnotationList() = default;
    ~CAnnotationList();
    CAnnotationList(const CAnnotationList&) = delete;
    CAnnotationList& operator=(const CAnnotationList&) = delete;

    // A new annotation of `type` appended to the list; null for an unknown type.
    CAnnotation* AddAnnotation(int type);
    // Deletes `annotation` when it is in the list.
    void RemoveAnnotation(CAnnotation* annotation);
    int GetAnnotationCount() const { return static_cast<int>(m_vecAnnotations.size()); }
    const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const { return m_vecAnnotations; }
    void DeleteAllAnnotations();
    bool IsChanged() const { return m_bAnnotationsChanged; }
    void SetChanged(bool changed) { m_bAnnotationsChanged = changed; }

    // Fills the list from the book's records (bookmarks, light pens, scribbles, underlines,
    // memos); memo notes are made in `pageView` and hidden. Records on pages the book does
    // not have are kept aside and written back unchanged.
    void LoadAnnotations(const CLBFObject& book, NoteWindowHost* pageView);
    // The same from records, for a book of `pages` pages; appends to the list.
    void LoadRecords(const tagAnnotations& records, int pages, NoteWindowHost* pageView);
    // Writes every annotation into the book's annotation area (at `path`, a copy of the book,
    // when given). Memo notes are read from the windows of `viewMode`. False when the library
    // could not write.
    bool SaveAnnotations(CLBFObject& book, const char* path, int viewMode) const;
    // The records SaveAnnotations hands to the library, in its argument order.
    struct Records {
        std::vector<tagBookmark> bookmarks;
        std::vector<tagLightPen> lightPens;
        std::vector<tagScribble> scribbles;
        std::vector<tagLine> lines;
        std::vector<tagMemo> memos;
    };
    Records MakeRecords(int viewMode) const;
    static bool SameRecords(const Records& a, const Records& b);
    // The records a list made from `stored` would save (stored records of pages outside a
    // book of `pages` pages stay as they are).
    static Records RecordsOf(const tagAnnotations& stored, int pages);
    // Another writer's set `theirs` with what this document changed since `base` applied to
    // it: its additions added, its removals removed. A record changed on both sides is a
    // removal and an addition on each, so both changed records are kept.
    static Records Merge(const Records& base, const Records& mine, const Records& theirs);
    // Makes the list hold `merged`: annotations whose record is not in it are handed to
    // `removing` and deleted; records none of them gives become new annotations.
    void Adopt(const Records& merged, int pages, int viewMode, NoteWindowHost* pageView,
               const std::function<void(CAnnotation*)>& removing);
    // Hands `records` to the library in one call; false (logged) when it could not write.
    static bool SaveRecords(CLBFObject& book, Records& records, const char* path);

    // Moves the memo notes between the page view and the reflow view on a view switch.
    void SwitchMemoWindows(int oldMode, int newMode, NoteWindowHost* pageView, NoteWindowHost* reflowView);
    // Gives every memo's reflow note a window made by `host` that shows what its old one
    // showed (text, folding, font height, size); the view places it anew. A memo whose new
    // window cannot be made keeps the note's state itself and in its page note, which the
    // save then reads. A reflow view takes the notes over with its own host when it comes and
    // hands them to the document's in-memory one when it goes.
    void MoveReflowNotes(NoteWindowHost* host);

    // Records kept as read because their page lies outside the book.
    const tagAnnotations& KeptRecords() const { return m_kept; }

private:
    std::vector<std::unique_ptr<CAnnotation>> m_vecAnnotations;
    tagAnnotations m_kept;
    bool m_bAnnotationsChanged = false;
};
