/*
 * Searches the books of a folder for a word in their text, or its files for a value in their
 * metadata, while the UI stays free. Start turns a query into a work closure through MakeWork and
 * runs it on a CSearchWorker thread; the closure goes through the files with WalkFolder and emits
 * rows. Rows, the current path and the end are posted back through m_self, each tagged with the
 * generation of its search, so what an older search still posts is ignored. Stopping is
 * cooperative: a flag is raised and the walk, the text loop and the work closures ask for it. A
 * query accepted while a stopped worker still runs waits in m_pending until Ended launches it.
 */
#include "reader/search/folder_search.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <system_error>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/search/search_core.h"

namespace foldersearch {

namespace fs = std::filesystem;

// Cuts to kWordLimit code units first, then maps each unit by itself, so the length does not
// change. FindInText expects its word in this form.
std::u16string PrepareWord(const std::u16string& word) {
    std::u16string upper = word.substr(0, kWordLimit);
    for (char16_t& c : upper) c = search::UpperChar(c);
    return upper;
}

namespace {

// FindInTextData with the stop asked through a call the compiler sees (the worker's flag): it is
// asked for every item, and most items cost little more than that.
template <class Stop>
TextWalkEnd FindInText(const uint8_t* data, size_t size, int pageCount, const std::u16string& upperWord,
                       const Stop& stop, const std::function<void(FindRow&&)>& row) {
    search::CTextMatcher matcher(upperWord);
    const bool longWord = upperWord.size() >= search::kExcerptLength;
    const auto give = [&](search::SearchRow&& found) {
        FindRow out;
        out.context = std::move(found.excerpt);
        // The matcher's excerpt may be longer; a row carries at most kExcerptLength units.
        if (out.context.size() > search::kExcerptLength) out.context.resize(search::kExcerptLength);
        out.ordinal = found.hit.first;
        out.page = found.page;
        row(std::move(out));
    };
    // Counts figures as well as characters, starting at 1: for character, figure, character the
    // matcher is fed ordinals 1 and 3.
    int ordinal = 0;
    tagTEXT_OBJDATA object;
    const TextWalkEnd end = ReadTextData(data, size, pageCount, [&](int page, int kind, char16_t code) {
        ++ordinal;
        if (kind == kFigureKind) {
            matcher.BreakAttempt();  // inside a context a figure is simply left out
            return true;
        }
        if (stop()) return false;
        // Most items begin nothing while no attempt is under way.
        if (matcher.PassesOver(code)) return true;
        object.flags = static_cast<uint8_t>(kind);
        object.code = code;
        std::optional<search::SearchRow> found = matcher.Feed(object, ordinal, page);
        // A word of 20 characters or more fills its context by itself.
        if (!found && longWord && matcher.Collecting()) found = matcher.Finish();
        if (found) give(std::move(*found));
        return true;
    });
    // A match near the end of the text may still be collecting its context when the items run out,
    // so it is given here. After a stop it is dropped.
    if (end != TextWalkEnd::Stopped)
        if (auto last = matcher.Finish()) give(std::move(*last));
    return end;
}

}  // namespace

// The form for callers with a std::function as stop; the folder search calls the template directly
// with its own lambda.
TextWalkEnd FindInTextData(const uint8_t* data, size_t size, int pageCount, const std::u16string& upperWord,
                           const std::function<bool()>& stop, const std::function<void(FindRow&&)>& row) {
    return FindInText(data, size, pageCount, upperWord, stop, row);
}

// Compares without regard to case, so "A.KVR" counts. A file named just ".kvr" does not, because
// std::filesystem gives such a name an empty extension.
bool IsBookName(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == ".kvr";
}

// Goes through a folder in path order, entering a subfolder where its name falls: with a.kvr, b
// and c.kvr, the files in b come before c.kvr. Returns false only when stop said so. A folder that
// cannot be read is logged, whatever was listed before the error is still visited, and the result
// stays true.
bool WalkFolder(const fs::path& folder, bool subfolders, const std::function<bool()>& stop,
                const std::function<void(const fs::path&)>& file) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(*it);
    if (ec) LogPrintf("folder search: %s: %s", folder.string().c_str(), ec.message().c_str());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        if (stop()) return false;
        std::error_code sec;
        // Does not follow links, so a link to a folder is not taken for a directory here. That
        // keeps a link pointing back up the tree from recursing without end.
        const fs::file_status own = entry.symlink_status(sec);
        if (sec) continue;  // gone meanwhile
        if (fs::is_directory(own)) {
            // A stop inside a subfolder is passed up through every level of the recursion.
            if (subfolders && !WalkFolder(entry.path(), true, stop, file)) return false;
            continue;
        }
        // A link counts by what it names; a link to a folder is never entered.
        const fs::file_status target = fs::is_symlink(own) ? entry.status(sec) : own;
        if (!sec && fs::is_regular_file(target)) file(entry.path());
    }
    return true;
}

// Gives the whole text of the first element, in document order, that has this name and contains
// the wanted text. Case counts. The text of nested elements is joined: for <a>foo<b>bar</b></a>,
// element "a" and text "oba" give "foobar". Returns nothing for an empty name, XML that does not
// parse, or no match.
std::optional<std::u16string> FindMetadataValue(const std::u16string& xml, const std::u16string& element,
                                                 const std::u16string& text) {
    if (element.empty()) return std::nullopt;
    const std::string utf8 = platform::Utf16ToUtf8(xml);
    pugi::xml_document doc;
    // XML's own entities and character references only; a DOCTYPE is skipped unread.
    if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
    const std::string name = platform::Utf16ToUtf8(element), wanted = platform::Utf16ToUtf8(text);
    std::optional<std::u16string> found;
    // A local struct cannot reach the function's variables, so it gets pointers to them; all three
    // must be set before traverse.
    struct Walker : pugi::xml_tree_walker {
        const std::string* name;
        const std::string* wanted;
        std::optional<std::u16string>* found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element || name->compare(node.name()) != 0) return true;
            std::string all;
            // Walks the subtree depth first without recursion: down to the first child, else on to
            // the next sibling, else up until an ancestor has one.
            for (pugi::xml_node d = node.first_child(); d;) {
                if (d.type() == pugi::node_pcdata || d.type() == pugi::node_cdata) all += d.value();
                if (d.first_child()) {
                    d = d.first_child();
                    continue;
                }
                while (d && d != node && !d.next_sibling()) d = d.parent();
                // Having climbed back to the element itself ends the loop; following its sibling
                // would add text from outside the element.
                if (!d || d == node) break;
                d = d.next_sibling();
            }
            // Going on also visits the children, so a nested element of the same name gets its own
            // test.
            if (all.find(*wanted) == std::string::npos) return true;
            *found = platform::Utf8ToUtf16(all);
            return false;
        }
    } walker;
    walker.name = &name;
    walker.wanted = &wanted;
    walker.found = &found;
    doc.traverse(walker);
    return found;
}

// Binds the text search to the document library. The path is taken as UTF-8, and the search uses
// the text only when the call returns 1.
TextSource LibraryTextSource() {
    return [](const std::string& path, std::vector<uint8_t>& text, int& pages) {
        return CLBFObject::GetTextDataFromFile(platform::Utf8ToUtf16(path), text, pages);
    };
}

MetaSource LibraryMetaSource() {
    return [](const std::string& path, std::u16string& xml) {
        return CLBFObject::GetMetaDataFromFile(platform::Utf8ToUtf16(path), xml);
    };
}

// ---- CSearchWorker ----------------------------------------------------------------------

struct CSearchWorker::Run {
    // Read by the work without the mutex. The Run is shared between the CSearchWorker and its
    // thread, so an abandoned thread still has a valid flag and mutex.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Lets Join give up after a time limit, which std::thread::join cannot do.
    std::condition_variable ended;
    bool running = true;  // guarded by mutex
};

// Waits without limit for the work to notice the stop, since destroying a joinable std::thread
// terminates the program. After Abandon there is nothing left to join.
CSearchWorker::~CSearchWorker() {
    if (m_thread.joinable()) {
        RequestStop();
        m_thread.join();
    }
}

// Joins an earlier thread first but does not ask it to stop, so the call blocks if that work is
// still going on. Callers check Running or request the stop beforehand.
void CSearchWorker::Start(std::function<void(const std::atomic<bool>& stop)> work) {
    if (m_thread.joinable()) m_thread.join();
    auto run = std::make_shared<Run>();
    m_run = run;
    m_thread = std::thread([run, work = std::move(work)] {
        work(run->stop);
        std::lock_guard lock(run->mutex);
        // Changed under the mutex so that a Join between testing the condition and going to sleep
        // cannot miss the notification.
        run->running = false;
        run->ended.notify_all();
    });
}

void CSearchWorker::RequestStop() {
    if (m_run) m_run->stop = true;
}

bool CSearchWorker::Running() const {
    if (!m_run) return false;
    std::lock_guard lock(m_run->mutex);
    return m_run->running;
}

// Waits up to ms milliseconds, or without limit when ms is negative. False means the time ran out
// and the thread is still attached, so the caller can wait again or call Abandon. True if no work
// was ever started.
bool CSearchWorker::Join(int ms) {
    if (!m_run) return true;
    {
        std::unique_lock lock(m_run->mutex);
        const auto done = [this] { return !m_run->running; };
        if (ms < 0)
            m_run->ended.wait(lock, done);
        else if (!m_run->ended.wait_for(lock, std::chrono::milliseconds(ms), done))
            return false;
    }
    if (m_thread.joinable()) m_thread.join();
    return true;
}

// Lets the thread run on by itself; it keeps its Run alive through its own pointer. Afterwards
// Running is false and a new Start is possible.
void CSearchWorker::Abandon() {
    if (m_thread.joinable()) m_thread.detach();
    m_run.reset();
}

// ---- CFolderSearch ----------------------------------------------------------------------

namespace {

// Rows go to the UI thread in batches: at most this often, unless this many wait.
constexpr auto kPostInterval = std::chrono::milliseconds(40);
constexpr size_t kPostBatch = 256;

}  // namespace

// Refuses an unusable query, or any query while a search runs that was not stopped. After a Stop
// the new query is accepted at once, even if the old worker is still finishing.
template <class Query, class Row>
bool CFolderSearch<Query, Row>::Start(const Query& query) {
    if ((m_busy && !m_stopping) || !Usable(query)) return false;
    ++m_generation;  // whatever an older search still posts is dropped
    m_busy = true;
    m_stopping = false;
    if (m_worker.Running()) {
        m_pending = query;  // begins once the stopped worker has gone
        return true;
    }
    Launch(query);
    return true;
}

// Only asks and returns without waiting. A query still waiting for its turn is dropped, and
// m_stopping lets Start accept a new one.
template <class Query, class Row>
void CFolderSearch<Query, Row>::Stop() {
    if (!m_busy || m_stopping) return;
    m_stopping = true;
    m_pending.reset();
    m_worker.RequestStop();
}

// Turns m_busy off before waiting, so rows already posted no longer reach the sink. False means
// the worker outlasted ms and was detached; its closure holds copies of the query and source
// rather than this object.
template <class Query, class Row>
bool CFolderSearch<Query, Row>::Shutdown(int ms) {
    m_self.Clear();
    m_pending.reset();
    m_busy = false;
    m_worker.RequestStop();
    if (m_worker.Join(ms)) return true;
    LogPrintf("folder search: the worker did not end within %d ms; it is left to end alone", ms);
    m_worker.Abandon();
    return false;
}

template <class Query, class Row>
void CFolderSearch<Query, Row>::Launch(const Query& query) {
    m_worker.Join();  // an ended worker only has its thread left to join
    const uint64_t generation = m_generation;
    m_worker.Start([work = MakeWork(query), self = m_self, generation](const std::atomic<bool>& stop) {
        using Clock = std::chrono::steady_clock;
        auto pending = std::make_shared<std::vector<Row>>();
        // lastFile starts one interval back so that the first path is reported at once. Rows wait
        // instead: one found at 10 ms is held, and one at 45 ms sends both.
        Clock::time_point lastRows = Clock::now(), lastFile = lastRows - kPostInterval;
        const auto flush = [&] {
            if (pending->empty()) return;
            self.Post([generation, batch = std::move(pending)](CFolderSearch& s) {
                // Rows of a search that was stopped but not replaced still pass, since its
                // generation is current and m_busy is still set.
                if (generation == s.m_generation && s.m_busy) s.m_sink.RowsFound(std::move(*batch));
            });
            // The old vector now belongs to the posted call, so the worker needs a fresh one
            // before the next push_back.
            pending = std::make_shared<std::vector<Row>>();
            lastRows = Clock::now();
        };
        const Emit emit = [&](Row&& row) {
            pending->push_back(std::move(row));
            if (pending->size() >= kPostBatch || Clock::now() - lastRows >= kPostInterval) flush();
        };
        const Current current = [&](const std::string& path) {
            const Clock::time_point now = Clock::now();
            if (now - lastFile < kPostInterval) return;
            lastFile = now;
            self.Post([generation, path](CFolderSearch& s) {
                if (generation == s.m_generation && s.m_busy) s.m_sink.CurrentFile(path);
            });
            // Sends waiting rows even when the files now being read give none.
            if (now - lastRows >= kPostInterval) flush();
        };
        const bool completed = work(stop, emit, current);
        // Must come before the end is posted: Ended clears m_busy, and later rows would be
        // dropped.
        flush();
        self.Post([generation, completed](CFolderSearch& s) { s.Ended(generation, completed); });
    });
}

// Runs for each work that ends. If search 1 was stopped and a new Start made the generation 2,
// Ended(1) launches the waiting query, whose rows then carry 2. With nothing waiting, a late end
// of an older search does nothing.
template <class Query, class Row>
void CFolderSearch<Query, Row>::Ended(uint64_t generation, bool completed) {
    if (generation != m_generation) {
        // A stopped search has gone: the one that waited for it begins.
        if (m_pending) {
            Query next = std::move(*m_pending);
            m_pending.reset();
            Launch(next);
        }
        return;
    }
    m_worker.Join();
    if (!m_busy) return;
    // Both flags are cleared before the sink is told, so it can start another search from
    // SearchEnded.
    m_busy = false;
    m_stopping = false;
    m_sink.CurrentFile({});
    m_sink.SearchEnded(completed);
}

// The template members are defined in this source file, so a new pair of query and row types needs
// its own line here.
template class CFolderSearch<FindQuery, FindRow>;
template class CFolderSearch<MetaQuery, MetaRow>;

// ---- the two searches -------------------------------------------------------------------

CFindInFilesSearch::CFindInFilesSearch(Sink& sink, TextSource source)
    : CFolderSearch(sink), m_source(std::move(source)) {}

// The error code form makes a missing or unreadable folder count as unusable instead of throwing.
bool CFindInFilesSearch::Usable(const FindQuery& query) const {
    std::error_code ec;
    return !query.word.empty() && !query.folder.empty() && fs::is_directory(query.folder, ec);
}

namespace {

// One book's text layer as the read-ahead left it.
struct BookText {
    std::string name;
    std::vector<uint8_t> text;
    int pages = 0;
    int result = 0;
    // Carries the exception's message to the searching thread, which logs it and goes on with the
    // next book.
    std::optional<std::string> error;  // what the read threw
};

// Reads the next book's text on a thread of its own while the search goes through the one
// before, so the search costs little more than the reading. One book is asked at a time.
class CReadAhead {
public:
    explicit CReadAhead(TextSource source) : m_source(std::move(source)), m_thread([this] { Run(); }) {}
    // Waits for a read in progress to finish. A book asked but not yet begun is left unread.
    ~CReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;

    // Starts reading `name`; the book asked before must have been taken.
    void Ask(const std::string& name) {
        {
            std::lock_guard lock(m_mutex);
            m_asked = name;
        }
        m_pending = true;
        m_changed.notify_all();
    }
    // Whether a book was asked and not taken yet.
    bool Asked() const { return m_pending; }
    // Waits for the book asked last and hands it over.
    BookText Take() {
        // Blocks until the read is done. Without an Ask before it, this would wait forever.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done.has_value(); });
        BookText book = std::move(*m_done);
        m_done.reset();
        m_pending = false;
        return book;
    }

private:
    void Run() {
        for (;;) {
            BookText book;
            {
                std::unique_lock lock(m_mutex);
                // One condition variable serves both directions, Ask to the reader and the reader
                // to Take, so each side tests its own condition on waking.
                m_changed.wait(lock, [this] { return m_closing || m_asked.has_value(); });
                if (m_closing) return;
                book.name = std::move(*m_asked);
                m_asked.reset();
            }
            try {
                // Called without the mutex, so the searching thread is not held up at the lock
                // during a long read.
                book.result = m_source(book.name, book.text, book.pages);
            } catch (const std::exception& e) {
                book.error = e.what();
            }
            {
                std::lock_guard lock(m_mutex);
                m_done = std::move(book);
            }
            m_changed.notify_all();
        }
    }

    const TextSource m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_asked;  // guarded by m_mutex
    std::optional<BookText> m_done;      // guarded by m_mutex
    bool m_closing = false;              // guarded by m_mutex
    bool m_pending = false;              // the worker's own: a book was asked and not taken
    // Declared last because the thread starts in the constructor and Run uses the members above at
    // once.
    std::thread m_thread;
};

}  // namespace

// Reading and searching overlap by one book. For books A, B and C: at A, A is asked; at B, A is
// taken, B asked and A searched; at C, B is taken, C asked and B searched; after the walk C is
// taken and searched. Rows therefore keep the order of the walk.
CFindInFilesSearch::Work CFindInFilesSearch::MakeWork(const FindQuery& query) const {
    return [query, source = m_source](const std::atomic<bool>& stop, const Emit& emit, const Current& current) {
        const std::u16string word = PrepareWord(query.word);
        // Relaxed order is enough, as no other data is handed over through the flag.
        const auto stopped = [&stop] { return stop.load(std::memory_order_relaxed); };
        bool itemStop = false;
        CReadAhead ahead(source);
        // Searches a book the read-ahead has read.
        const auto search = [&](BookText&& book) {
            if (book.error) {
                LogPrintf("file find err: %s: %s", book.name.c_str(), book.error->c_str());
                return;
            }
            if (book.result != 1 || book.text.empty()) return;
            try {
                const TextWalkEnd end =
                    FindInText(book.text.data(), book.text.size(), book.pages, word, stopped, [&](FindRow&& row) {
                        row.path = book.name;
                        emit(std::move(row));
                    });
                if (end == TextWalkEnd::Stopped) itemStop = true;
            } catch (const std::exception& e) {
                LogPrintf("file find err: %s: %s", book.name.c_str(), e.what());
            }
        };
        const bool walked = WalkFolder(query.folder, query.subfolders, stopped, [&](const fs::path& path) {
            if (itemStop || !IsBookName(path)) return;
            // The book before is read by now (or nearly): it is searched while this one is read.
            std::optional<BookText> before;
            if (ahead.Asked()) before = ahead.Take();
            if (stopped()) {
                itemStop = true;
                return;
            }
            const std::string name = path.string();
            current(name);
            // Asked before the previous book is searched; the other way round the two would no
            // longer run at the same time.
            ahead.Ask(name);
            if (before) search(std::move(*before));
        });
        // The walk always leaves the last book it asked for untaken, so it is searched here unless
        // a stop came.
        if (ahead.Asked()) {
            BookText last = ahead.Take();
            if (!itemStop && !stopped()) search(std::move(last));
        }
        return walked && !itemStop && !stopped();
    };
}

CMetaSearch::CMetaSearch(Sink& sink, MetaSource source) : CFolderSearch(sink), m_source(std::move(source)) {}

bool CMetaSearch::Usable(const MetaQuery& query) const {
    std::error_code ec;
    return !query.text.empty() && !query.element.empty() && !query.folder.empty() && fs::is_directory(query.folder, ec);
}

// Unlike the text search, this asks the source about every regular file, whatever its extension,
// and reads them one after another on the worker. The wanted text is cut to kWordLimit but not
// upper-cased, so case counts.
CMetaSearch::Work CMetaSearch::MakeWork(const MetaQuery& query) const {
    return [query, source = m_source](const std::atomic<bool>& stop, const Emit& emit, const Current& current) {
        const std::u16string text = query.text.substr(0, kWordLimit), element = query.element.substr(0, kWordLimit);
        const auto stopped = [&stop] { return stop.load(std::memory_order_relaxed); };
        const bool walked = WalkFolder(query.folder, query.subfolders, stopped, [&](const fs::path& path) {
            const std::string name = path.string();
            current(name);
            try {
                std::u16string xml;
                // Leaves only this file; the walk goes on with the next one.
                if (source(name, xml) != 1 || xml.empty()) return;
                // At most one row per file, for the first element that matches.
                if (std::optional<std::u16string> value = FindMetadataValue(xml, element, text))
                    emit(MetaRow{path.filename().string(), name, element, std::move(*value)});
            } catch (const std::exception& e) {
                LogPrintf("meta search err: %s: %s", name.c_str(), e.what());
            }
        });
        return walked && !stopped();
    };
}

}  // namespace foldersearch
