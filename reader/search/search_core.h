#pragma once
// The search panel without a window: the matcher that runs over a book's text objects, the
// walk through the text layer, and the session that runs one walk at a time on a worker and
// hands its rows to the panel on the UI thread. No wx here; the panel (search_bar.h) is a thin
// adapter over CSearchSession.
//
// A hit is listed when its excerpt ends: at a line feed (not part of the excerpt), once the
// excerpt holds 20 characters, or at the end of the book. After a mismatch matching resumes one
// object after the first object of the failed attempt (a prefix table over the query gives
// this without walking back), so every occurrence is found; hits never overlap: after a listed
// hit matching starts again with the next object.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_call.h"
#include "reader/document/viewer_document.h"

namespace search {

// The query box takes 49 characters; a search uses the first 48.
constexpr size_t kQueryEditLimit = 49;
constexpr size_t kQueryLimit = 48;
// An excerpt ends once it holds this many characters.
constexpr size_t kExcerptLength = 20;
// Text-object kinds the walk cares about (the low three bits of the flags).
constexpr int kFigureKind = 2;
constexpr int kMarkedKind = 3;
// Flag of an object kept out of the text flow.
constexpr uint8_t kExcludedFlag = 0x10;
// The walk asks whether to stop (the book closing, a stop request) at the start of each block
// and then after every this many of its objects.
constexpr size_t kObjectsPerCheck = 256;

// Upper case by Unicode's simple one-to-one mapping; the same in every locale.
char16_t UpperChar(char16_t c);
// The query a search uses: the first 48 characters, upper-cased.
std::u16string PrepareQuery(const std::u16string& text);

// The list's kind column.
enum class HitKind {
    None,      // empty
    Text,      // string 61659
    Excluded,  // string 61658
};

struct SearchRow {
    std::u16string excerpt;
    int page = 0;  // 1-based, as the page column shows it ("%3d")
    HitKind kind = HitKind::None;
    DocSearchHit hit;  // the text layer's page (0-based), first object's index, query length
};

// Matches an upper-cased query against the objects of a walk, one object at a time.
class CTextMatcher {
public:
    explicit CTextMatcher(std::u16string upperQuery);
    // One object the walk reached (figures are never handed over), its index in the layer's
    // object list and the 0-based page. A row when this object ended an excerpt.
    std::optional<SearchRow> Feed(const tagTEXT_OBJDATA& object, int index, int page);
    // The walk has passed the last object: the hit still collecting its excerpt, if any.
    std::optional<SearchRow> Finish();
    // How many of the `count` objects from `objects` on this matcher would pass over as they
    // stand: while no attempt is under way, every object but one that could begin a match.
    // The walk skips them (counting them) without feeding them one by one.
    size_t Skippable(const tagTEXT_OBJDATA* objects, size_t count) const;
    // Skippable for one object by its character alone, without a call for the common case: an
    // ASCII character that cannot begin a match while no attempt is under way.
    bool PassesOver(char16_t code) const {
        if (m_query.empty()) return true;
        if (m_collecting || !m_run.empty()) return false;
        const char16_t first = m_query[0];
        if (code == first || code == (m_firstLower ? m_firstLower : first)) return false;
        return code < 0x80 || UpperChar(code) != first;
    }
    // True while a found hit collects its excerpt.
    bool Collecting() const { return m_collecting; }
    // Gives up the attempt under way (an excerpt being collected stays).
    void BreakAttempt() {
        if (!m_collecting) m_run.clear();
    }

private:
    struct Matched {
        char16_t ch;  // as the book has it
        uint8_t flags;
        int index;
        int page;
    };
    SearchRow TakeRow();

    std::u16string m_query;
    char16_t m_firstLower = 0;     // the other ASCII letter that upper-cases to m_query[0], if any
    std::vector<size_t> m_prefix;  // longest proper prefix that is also a suffix, per length
    std::vector<Matched> m_run;    // the objects matched by the current attempt, first first
    bool m_collecting = false;
    std::u16string m_excerpt;  // while collecting
};

enum class WalkEnd {
    Finished,  // every object visited
    Stopped,   // the stop request ended it
    Closing,   // the book began to close
};

// Walks every page's blocks and objects of the book's text layer (skipping figures), taking
// the text lock one page at a time. The book's closing and `stop` are asked at the start of
// each block and every kObjectsPerCheck objects; `rows` gets the rows each page ended (outside the text
// lock). A book without a text layer finishes with no rows.
WalkEnd SearchDocument(const IViewerDocument& doc, const std::u16string& upperQuery,
                       const std::function<bool()>& stop,
                       const std::function<void(std::vector<SearchRow>&&)>& rows);

// What the session asks of the panel window (UI thread only).
class ISearchPanel {
public:
    virtual ~ISearchPanel() = default;
    // Busy shows the stop button in place of the search button.
    virtual void SetBusy(bool busy) = 0;
    virtual void ClearList() = 0;
    // Rows appended to the session's Rows(); the list shows rows [first, Rows().size()).
    virtual void RowsAdded(size_t first) = 0;
    // The one line of a search that found nothing (string 61516).
    virtual void ShowNothingFound() = 0;
    // The search ended with rows: the list takes the focus, row 0 selected and focused.
    virtual void SelectFirstRow() = 0;
};

// One search at a time over one book. Rows reach the panel by posts to the UI thread carrying
// the search's generation; rows of a search that was stopped or given up are dropped.
class CSearchSession {
public:
    explicit CSearchSession(ISearchPanel& panel);
    // Stops a running search and waits for its worker to end.
    ~CSearchSession();
    CSearchSession(const CSearchSession&) = delete;
    CSearchSession& operator=(const CSearchSession&) = delete;

    // Starts searching `doc` for `queryText`; false (nothing happens) without a book, with an
    // empty query or while a search runs. `doc` must stay until the search has ended or
    // StopSearch has returned.
    bool Start(IViewerDocument* doc, const std::u16string& queryText);
    bool IsBusy() const { return m_busy; }
    // The stop button: the worker ends at its next object; its rows so far stay.
    void RequestStop();
    // The book is about to go: asks the worker to stop and waits up to `tries` × `waitMs` for
    // it. The panel is idle when this returns and no row of that search is added afterwards; a
    // worker still running then is left to end at its next object, never killed, and never
    // touches the book again once this returns.
    void StopSearch(int tries = 5, int waitMs = 50);
    // Forgets the results when they belong to `doc`.
    void DocumentClosed(const IViewerDocument* doc);
    // Empties the list and takes the highlight off the results' book, which is forgotten.
    void ClearResults();
    // Goes to the hit of row `row`: activates its book, turns to the hit and highlights it.
    // False when the row has no hit or there is no results' book.
    bool ShowHit(size_t row);

    const std::vector<SearchRow>& Rows() const { return m_rows; }
    IViewerDocument* ResultsDocument() const { return m_resultsDoc; }
    // Searches started so far; rows of an older one are dropped.
    uint64_t Generation() const { return m_generation; }

private:
    struct Run;
    void Finish(uint64_t generation, WalkEnd end);
    void Deliver(uint64_t generation, std::vector<SearchRow>&& rows);
    void JoinWorker();

    ISearchPanel& m_panel;
    bool m_busy = false;
    uint64_t m_generation = 0;
    IViewerDocument* m_resultsDoc = nullptr;
    std::vector<SearchRow> m_rows;
    std::shared_ptr<Run> m_run;
    std::thread m_worker;
    platform::UiHandle<CSearchSession> m_self;
};

}  // namespace search
