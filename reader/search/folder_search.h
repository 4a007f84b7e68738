#pragma once
// Searches over every book in a folder tree, without opening any of them: a word in the books'
// text layers (find in files) or a value in their Dublin Core metadata. No wx here; the two
// dialogs are thin adapters over CFindInFilesSearch and CMetaSearch.
//
// Each search runs on one worker at a time. The worker gets everything it needs (word, folder,
// flags) before it starts and touches no window: rows, the current file and the end reach the
// dialog through posts to the UI thread, rows in batches, each post carrying the search's
// generation so that nothing of an older search lands in a newer one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_call.h"

namespace foldersearch {

// The word and the element name are read with at most this many characters.
constexpr size_t kWordLimit = 255;
// Bytes of one item of a text layer.
constexpr size_t kTextItemSize = 17;
// Items of this kind (figures) take no part in matching.
constexpr int kFigureKind = 2;

// ---- the text layer as the search reads it ----------------------------------------------

enum class TextWalkEnd {
    Finished,  // every page read
    Cut,       // the data ended inside a page
    Stopped,   // the visitor asked to stop
};

// Reads `pageCount` pages of inflated text data: per page index i a u16 page number and, when
// it is i + 1 (and not past the count), a u16 block count and per block a u16 item count and
// that many 17-byte items. Another number leaves page i empty and is read again as the number
// of page i + 1. `visit(pageIndex, kind, code)` gets every item in stored order and returns
// false to stop.
template <class Visit>
TextWalkEnd ReadTextData(const uint8_t* data, size_t size, int pageCount, Visit&& visit) {
    size_t at = 0;
    const auto u16 = [&](uint16_t& v) {
        if (size - at < 2) return false;
        v = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        return true;
    };
    uint16_t number = 0;
    bool haveNumber = false;
    for (int page = 0; page < pageCount; ++page) {
        if (!haveNumber) {
            if (at == size) return TextWalkEnd::Finished;
            if (!u16(number)) return TextWalkEnd::Cut;
            haveNumber = true;
        }
        if (number != page + 1 || number > pageCount) continue;  // page empty; number kept
        haveNumber = false;
        uint16_t blocks = 0;
        if (!u16(blocks)) return TextWalkEnd::Cut;
        for (uint16_t b = 0; b < blocks; ++b) {
            uint16_t items = 0;
            if (!u16(items)) return TextWalkEnd::Cut;
            for (uint16_t i = 0; i < items; ++i) {
                if (size - at < kTextItemSize) return TextWalkEnd::Cut;
                const uint8_t* item = data + at;
                at += kTextItemSize;
                if (!visit(page, item[0] & 0x07, static_cast<char16_t>(item[1] | (item[2] << 8))))
                    return TextWalkEnd::Stopped;
            }
        }
    }
    return TextWalkEnd::Finished;
}

// ---- find in files -------------------------------------------------------------------------

struct FindRow {
    std::u16string context;  // at most 20 characters, as the book has them
    int ordinal = 0;         // of the first matched item, 1-based over every item of the book
    int page = 0;            // 1-based
    std::string path;
};

// The word as matching uses it: at most kWordLimit characters, upper-cased.
std::u16string PrepareWord(const std::u16string& word);

// Matches `upperWord` over one book's text data. Every occurrence is found (after a mismatch
// matching resumes one item after the start of the failed attempt); a hit's context runs to a
// line feed, to 20 characters, or to the end of the book; figures break an attempt and are
// left out of a context. `stop` is asked before every item that is no figure; rows go to
// `row` as they end. Stopped when `stop` ended it.
TextWalkEnd FindInTextData(const uint8_t* data, size_t size, int pageCount, const std::u16string& upperWord,
                           const std::function<bool()>& stop, const std::function<void(FindRow&&)>& row);

// ---- the folder walk -----------------------------------------------------------------------

// Walks `folder` level by level in name order: regular files (or links to them) go to `file`,
// subfolders are entered when `subfolders` is set. Links to folders are never followed, and
// FIFOs, devices and sockets are passed over. A folder that cannot be read counts as empty.
// `stop` is asked before each entry; false when it ended the walk.
bool WalkFolder(const std::filesystem::path& folder, bool subfolders, const std::function<bool()>& stop,
                const std::function<void(const std::filesystem::path&)>& file);

// A book by its name: ends in ".kvr" in any case.
bool IsBookName(const std::filesystem::path& path);

// ---- metadata ----------------------------------------------------------------------------

// The text (all descendants' text) of the first element, in document order, named exactly
// `element` whose text holds `text` (case-sensitive); none when there is none or the XML does
// not parse. Entities beyond XML's own are never resolved and a DTD is passed over.
std::optional<std::u16string> FindMetadataValue(const std::u16string& xml, const std::u16string& element,
                                                 const std::u16string& text);

struct MetaRow {
    std::string fileName;
    std::string path;
    std::u16string element;
    std::u16string text;
};

// ---- the workers --------------------------------------------------------------------------

// The document library's readers, replaceable in tests. 1 when the book gave its data.
using TextSource = std::function<int(const std::string& path, std::vector<uint8_t>& text, int& pages)>;
using MetaSource = std::function<int(const std::string& path, std::u16string& xml)>;
TextSource LibraryTextSource();
MetaSource LibraryMetaSource();

struct FindQuery {
    std::u16string word;
    std::string folder;
    bool subfolders = false;
};

struct MetaQuery {
    std::u16string text;
    std::u16string element;
    std::string folder;
    bool subfolders = false;
};

// What a search tells its dialog, on the UI thread.
template <class Row>
class ISearchSink {
public:
    virtual ~ISearchSink() = default;
    // The book being read; empty once the search has ended.
    virtual void CurrentFile(const std::string& path) = 0;
    virtual void RowsFound(std::vector<Row>&& rows) = 0;
    // `completed`: the whole tree was searched (not stopped).
    virtual void SearchEnded(bool completed) = 0;
};

// One worker at a time with its own stop request; the shared part of both searches.
class CSearchWorker {
public:
    CSearchWorker() = default;
    ~CSearchWorker();
    CSearchWorker(const CSearchWorker&) = delete;
    CSearchWorker& operator=(const CSearchWorker&) = delete;

    // Starts `work` with the new search's stop request. The previous worker must have ended.
    void Start(std::function<void(const std::atomic<bool>& stop)> work);
    void RequestStop();
    bool Running() const;
    // Waits up to `ms` (negative: for ever) for the worker; true when none runs any more.
    bool Join(int ms = -1);
    // Lets a worker that did not end in time finish alone (it owns all it touches).
    void Abandon();

private:
    struct Run;
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
};

// A search over a folder tree on a worker. Start and Stop are for the UI thread. A Start
// while a stopped worker is still ending waits for it: the new search begins (clean) once the
// old one has gone.
template <class Query, class Row>
class CFolderSearch {
public:
    using Sink = ISearchSink<Row>;
    ~CFolderSearch() { Shutdown(-1); }

    // False when nothing starts: a search runs (not stopped), or the query is unusable.
    bool Start(const Query& query);
    // The worker ends at its next item; its end reaches the sink as usual.
    void Stop();
    // Searching: started and its end not yet handed to the sink.
    bool Busy() const { return m_busy; }
    // Stops the worker and waits up to `ms` for it (the frame or dialog going); nothing reaches
    // the sink afterwards. True when the worker has ended.
    bool Shutdown(int ms);

protected:
    using Emit = std::function<void(Row&&)>;
    using Current = std::function<void(const std::string&)>;
    // The walk of one search, owning all it uses (the worker may outlive this object when a
    // shutdown gives up waiting): rows through the emitter, the book being read through the
    // other. True when the whole tree was searched.
    using Work = std::function<bool(const std::atomic<bool>& stop, const Emit& emit, const Current& current)>;

    explicit CFolderSearch(Sink& sink) : m_sink(sink), m_self(this) {}
    virtual Work MakeWork(const Query& query) const = 0;
    virtual bool Usable(const Query& query) const = 0;

private:
    void Launch(const Query& query);
    void Ended(uint64_t generation, bool completed);

    Sink& m_sink;
    CSearchWorker m_worker;
    bool m_busy = false;
    bool m_stopping = false;
    uint64_t m_generation = 0;
    std::optional<Query> m_pending;  // waits for a stopped worker to end
    platform::UiHandle<CFolderSearch> m_self;
};

class CFindInFilesSearch : public CFolderSearch<FindQuery, FindRow> {
public:
    explicit CFindInFilesSearch(Sink& sink, TextSource source = LibraryTextSource());
    ~CFindInFilesSearch() { Shutdown(-1); }

protected:
    Work MakeWork(const FindQuery& query) const override;
    bool Usable(const FindQuery& query) const override;

private:
    TextSource m_source;
};

class CMetaSearch : public CFolderSearch<MetaQuery, MetaRow> {
public:
    explicit CMetaSearch(Sink& sink, MetaSource source = LibraryMetaSource());
    ~CMetaSearch() { Shutdown(-1); }

protected:
    Work MakeWork(const MetaQuery& query) const override;
    bool Usable(const MetaQuery& query) const override;

private:
    MetaSource m_source;
};

extern template class CFolderSearch<FindQuery, FindRow>;
extern template class CFolderSearch<MetaQuery, MetaRow>;

}  // namespace foldersearch
