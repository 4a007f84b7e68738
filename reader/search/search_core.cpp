/*
 * Finds a query in a book's text objects on a worker thread and hands the hits to a panel on the
 * UI thread. CSearchSession::Start launches the worker, which runs SearchDocument; that passes
 * page after page through one CTextMatcher. Finished rows come back in batches to Deliver, and a
 * last post calls Finish. Worker and session share only the Run, while rows, busy state and
 * generation belong to the UI thread. Before a book goes away, StopSearch must have returned;
 * DocumentClosed then drops the book's results.
 */
#include "reader/search/search_core.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "reader/common/reader_log.h"

namespace search {

// One code unit in gives exactly one out, so query and text can be compared position by position.
char16_t UpperChar(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Surrogate halves stand for characters outside the table the list shows; keep them.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const gunichar upper = g_unichar_toupper(c);
    // An upper case above 0xFFFF would need two code units, so such a character stays unchanged.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

std::u16string PrepareQuery(const std::u16string& text) {
    std::u16string query = text.substr(0, kQueryLimit);
    for (char16_t& c : query) c = UpperChar(c);
    return query;
}

CTextMatcher::CTextMatcher(std::u16string upperQuery) : m_query(std::move(upperQuery)) {
    // Lets Skippable compare raw codes with both cases of an ASCII letter instead of upper-casing
    // every object.
    if (!m_query.empty() && m_query[0] >= u'A' && m_query[0] <= u'Z') m_firstLower = static_cast<char16_t>(m_query[0] + 0x20);
    m_prefix.assign(m_query.size(), 0);
    // k is the length of the prefix that also ends at i; on a mismatch it falls back to the next
    // shorter candidate. The query ABAB gives 0, 0, 1, 2.
    for (size_t i = 1, k = 0; i < m_query.size(); ++i) {
        while (k > 0 && m_query[i] != m_query[k]) k = m_prefix[k - 1];
        if (m_query[i] == m_query[k]) ++k;
        m_prefix[i] = k;
    }
    m_run.reserve(m_query.size());
}

// Works in two states: matching, where m_run holds the objects that agree with the start of the
// query, and collecting, where the full match is kept in m_run while later objects extend the
// excerpt. Objects taken by an excerpt are not matched, so a second occurrence inside it gets no
// row of its own.
std::optional<SearchRow> CTextMatcher::Feed(const tagTEXT_OBJDATA& object, int index, int page) {
    if (m_collecting) {
        if (object.code == 10) return TakeRow();
        m_excerpt.push_back(object.code);
        if (m_excerpt.size() >= kExcerptLength) return TakeRow();
        return std::nullopt;
    }
    if (m_query.empty()) return std::nullopt;
    const char16_t c = UpperChar(object.code);
    if (m_run.empty() && c != m_query[0]) return std::nullopt;  // most objects: no attempt under way
    size_t pos = m_run.size();
    if (c != m_query[pos]) {
        // The longest attempt that began after the failed one's first object and still holds.
        while (pos > 0 && c != m_query[pos]) pos = m_prefix[pos - 1];
        // Keeps only the last pos objects, which already equal the query's first pos characters.
        // With query AAB and text AAAB, the third A fails at position 2, pos falls to 1, one
        // object is dropped and the A is added; the B then completes a hit that starts at the
        // second object.
        m_run.erase(m_run.begin(), m_run.end() - static_cast<std::ptrdiff_t>(pos));
        if (c != m_query[pos]) return std::nullopt;
    }
    m_run.push_back(Matched{object.code, object.flags, index, page});
    if (m_run.size() == m_query.size()) {
        m_collecting = true;
        m_excerpt.clear();
        // The excerpt starts with the characters as the book has them, not the upper-cased ones
        // used for matching.
        for (const Matched& m : m_run) m_excerpt.push_back(m.ch);
    }
    return std::nullopt;
}

// The result must never pass over an object that could start a match, because the caller does not
// feed skipped objects. During an attempt or an excerpt every object matters, hence 0.
size_t CTextMatcher::Skippable(const tagTEXT_OBJDATA* objects, size_t count) const {
    if (m_query.empty()) return count;
    if (m_collecting || !m_run.empty()) return 0;
    const char16_t first = m_query[0], lower = m_firstLower ? m_firstLower : first;
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = objects[i].code;
        if (c == first || c == lower) return i;
        // Beyond ASCII a character may upper-case to an ASCII one (dotless i, long s).
        if (c >= 0x80 && UpperChar(c) == first) return i;
    }
    return count;
}

// A partial attempt can no longer complete and is dropped; a full match whose excerpt was cut
// short by the end of the book still becomes a row.
std::optional<SearchRow> CTextMatcher::Finish() {
    if (!m_collecting) {
        m_run.clear();
        return std::nullopt;
    }
    return TakeRow();
}

// Call only while collecting: m_run then holds one entry per query character, so front() is valid.
// Leaves the matcher ready for a new attempt.
SearchRow CTextMatcher::TakeRow() {
    SearchRow row;
    const Matched& first = m_run.front();
    row.excerpt = std::move(m_excerpt);
    row.page = first.page + 1;
    row.hit = DocSearchHit{first.page, first.index, static_cast<int>(m_query.size())};
    // The first object decides when it is marked: Text, or Excluded if it also has the excluded
    // flag. Otherwise the hit is Excluded only if all its objects have that flag, and None in the
    // remaining cases.
    const bool marked = (first.flags & 0x07) == kMarkedKind;
    bool allExcluded = true;
    for (const Matched& m : m_run) allExcluded = allExcluded && (m.flags & kExcludedFlag);
    if (marked && !(first.flags & kExcludedFlag))
        row.kind = HitKind::Text;
    else if (marked || allExcluded)
        row.kind = HitKind::Excluded;
    m_run.clear();
    m_excerpt.clear();
    m_collecting = false;
    return row;
}

WalkEnd SearchDocument(const IViewerDocument& doc, const std::u16string& upperQuery,
                       const std::function<bool()>& stop,
                       const std::function<void(std::vector<SearchRow>&&)>& rows) {
    size_t pageCount = 0;
    if (!doc.WithTextLayer([&pageCount](const DocTextLayer& layer) { pageCount = layer.pages.size(); }))
        return WalkEnd::Finished;
    // One matcher serves all pages, so a match or an excerpt may run on from one page to the next;
    // the row names the page of its first object.
    CTextMatcher matcher(upperQuery);
    WalkEnd end = WalkEnd::Finished;
    int index = 0;  // in the layer's object list, which holds every object in page order
    std::vector<SearchRow> found;
    for (size_t page = 0; page < pageCount && end == WalkEnd::Finished; ++page) {
        // One page at a time, so paints and selections never wait for a whole walk.
        const bool held = doc.WithTextLayer([&](const DocTextLayer& layer) {
            // The lock was released since the pages were counted, so the count is checked again.
            if (page >= layer.pages.size()) return;
            for (const tagTEXT_BLOCK& block : layer.pages[page].blocks) {
                const tagTEXT_OBJDATA* objects = block.objects.data();
                const size_t count = block.objects.size();
                for (size_t i = 0; i < count;) {
                    if (doc.IsClosing()) {
                        end = WalkEnd::Closing;
                        return;
                    }
                    if (stop()) {
                        end = WalkEnd::Stopped;
                        return;
                    }
                    // A block of 300 objects is handled as 0 to 255 and 256 to 299, with a stop
                    // check before each stretch.
                    const size_t stretch = std::min(count, i + kObjectsPerCheck);
                    while (i < stretch) {
                        const size_t passed = matcher.Skippable(objects + i, stretch - i);
                        i += passed;
                        index += static_cast<int>(passed);
                        if (i == stretch) break;
                        const tagTEXT_OBJDATA& object = objects[i++];
                        const int at = index++;
                        // The figure has already been counted in index, which keeps later hits
                        // aligned with the layer's list. The matcher never sees it, so an attempt
                        // continues across it.
                        if ((object.flags & 0x07) == kFigureKind) continue;
                        if (auto row = matcher.Feed(object, at, static_cast<int>(page))) found.push_back(std::move(*row));
                    }
                }
            }
        });
        if (!held) break;  // the layer went away: what was found stands
        if (!found.empty()) {
            rows(std::move(found));
            found.clear();
        }
    }
    // After a stop or a closing book, a hit still collecting its excerpt is not reported.
    if (end == WalkEnd::Finished) {
        if (auto row = matcher.Finish()) {
            found.push_back(std::move(*row));
            rows(std::move(found));
        }
    }
    return end;
}

// What the UI thread and one worker share. The worker holds docGuard while it uses the book;
// StopSearch takes it to make sure the book is no longer touched once it returns.
struct CSearchSession::Run {
    // Never reset: each Start makes a new Run, so an old request cannot stop a new search.
    std::atomic<bool> stop{false};
    std::mutex endMutex;
    std::condition_variable ended;
    bool running = true;  // guarded by endMutex
    std::mutex docGuard;
    IViewerDocument* doc = nullptr;  // guarded by docGuard; null once given up
    uint64_t generation = 0;
    std::u16string query;
};

namespace {

// Rows go to the UI thread in batches: never more often than this, unless this many wait.
constexpr auto kPostInterval = std::chrono::milliseconds(30);
// Checked only when a page delivers rows, so a post can carry more than this.
constexpr size_t kPostBatch = 256;

}  // namespace

CSearchSession::CSearchSession(ISearchPanel& panel) : m_panel(panel), m_self(this) {}

CSearchSession::~CSearchSession() {
    // Cleared first, so that posts still queued cannot reach a session being destroyed.
    m_self.Clear();
    if (m_run) m_run->stop = true;
    JoinWorker();
}

void CSearchSession::JoinWorker() {
    if (m_worker.joinable()) m_worker.join();
}

bool CSearchSession::Start(IViewerDocument* doc, const std::u16string& queryText) {
    if (!doc || m_busy) return false;
    std::u16string query = PrepareQuery(queryText);
    if (query.empty()) return false;
    JoinWorker();  // a worker that ended (or was told to) has nothing left to do

    m_rows.clear();
    m_panel.ClearList();
    m_resultsDoc = doc;
    m_busy = true;
    m_panel.SetBusy(true);

    auto run = std::make_shared<Run>();
    run->doc = doc;
    run->generation = ++m_generation;
    run->query = std::move(query);
    m_run = run;
    m_worker = std::thread([run, self = m_self] {
        using Clock = std::chrono::steady_clock;
        const uint64_t generation = run->generation;
        auto post = [&](std::vector<SearchRow>&& rows) {
            auto batch = std::make_shared<std::vector<SearchRow>>(std::move(rows));
            self.Post([generation, batch](CSearchSession& s) { s.Deliver(generation, std::move(*batch)); });
        };
        WalkEnd end = WalkEnd::Stopped;
        {
            // Held for the whole walk, so whoever gets this lock knows the worker is outside the
            // book. A worker that finds doc null or stop set skips the walk and reports Stopped.
            std::lock_guard guard(run->docGuard);
            if (run->doc && !run->stop) {
                std::vector<SearchRow> pending;
                Clock::time_point last = Clock::now();
                end = SearchDocument(
                    *run->doc, run->query, [&run] { return run->stop.load(std::memory_order_relaxed); },
                    [&](std::vector<SearchRow>&& rows) {
                        for (SearchRow& row : rows) pending.push_back(std::move(row));
                        const Clock::time_point now = Clock::now();
                        if (pending.size() >= kPostBatch || now - last >= kPostInterval) {
                            post(std::move(pending));
                            pending.clear();
                            last = now;
                        }
                    });
                // Must go before the Finish post, which judges by m_rows whether anything was
                // found.
                if (!pending.empty()) post(std::move(pending));
            }
        }
        self.Post([generation, end](CSearchSession& s) { s.Finish(generation, end); });
        std::lock_guard lock(run->endMutex);
        run->running = false;
        run->ended.notify_all();
    });
    return true;
}

void CSearchSession::Deliver(uint64_t generation, std::vector<SearchRow>&& rows) {
    if (generation != m_generation || !m_busy || rows.empty()) return;
    const size_t first = m_rows.size();
    for (SearchRow& row : rows) m_rows.push_back(std::move(row));
    m_panel.RowsAdded(first);
}

// Rows of a stopped search stay listed, but neither the nothing-found line nor the selection
// follows. The join is short, as the worker has only its running flag left to clear after this
// post.
void CSearchSession::Finish(uint64_t generation, WalkEnd end) {
    if (generation != m_generation || !m_busy) return;
    if (end == WalkEnd::Finished) {
        if (m_rows.empty())
            m_panel.ShowNothingFound();
        else
            m_panel.SelectFirstRow();
    }
    m_busy = false;
    m_panel.SetBusy(false);
    JoinWorker();
}

void CSearchSession::RequestStop() {
    if (m_busy && m_run) m_run->stop = true;
}

void CSearchSession::StopSearch(int tries, int waitMs) {
    if (!m_run) return;
    m_run->stop = true;
    bool ended = false;
    {
        std::unique_lock lock(m_run->endMutex);
        ended = m_run->ended.wait_for(lock, std::chrono::milliseconds(tries * waitMs),
                                      [this] { return !m_run->running; });
    }
    if (!ended)
        LogPrintf("search: the worker did not end within %d ms; its results are dropped\n", tries * waitMs);
    {
        // The worker leaves the book at its next object; after this it never touches it again.
        std::lock_guard guard(m_run->docGuard);
        // A worker that has not yet taken the guard will see null and leave the book alone.
        m_run->doc = nullptr;
    }
    ++m_generation;  // whatever the stopped search still posts is dropped
    if (m_busy) {
        m_busy = false;
        m_panel.SetBusy(false);
    }
    JoinWorker();
}

// Stops no search; a worker still reading the book must have been ended by StopSearch before.
void CSearchSession::DocumentClosed(const IViewerDocument* doc) {
    if (doc && doc == m_resultsDoc) ClearResults();
}

void CSearchSession::ClearResults() {
    m_rows.clear();
    m_panel.ClearList();
    if (m_resultsDoc) {
        m_resultsDoc->ShowSearchHit(-1, 0);
        m_resultsDoc = nullptr;
    }
}

bool CSearchSession::ShowHit(size_t row) {
    if (row >= m_rows.size() || !m_resultsDoc) return false;
    // Copied, so the values hold even if one of the calls below leads to the rows being cleared.
    const DocSearchHit hit = m_rows[row].hit;
    m_resultsDoc->PostActivateCommand();
    m_resultsDoc->GotoSearchHit(hit);
    m_resultsDoc->ShowSearchHit(hit.first, hit.count);
    return true;
}

}  // namespace search
