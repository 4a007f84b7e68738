// Find in files and metadata search without windows: the text-data reader and the matcher on
// hand-built streams, the folder walk on a real tree with links, a FIFO and a folder named like
// a book, the metadata match, and the worker with its batches, stops and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/encoding.h"
#include "platform/ui_call.h"
#include "reader/search/folder_search.h"
#include "reader/search/search_core.h"
#include "testing/kvrfixture/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace foldersearch;

// A page of items: characters of kind 1, '#' standing for a figure (kind 2).
struct PageText {
    // Counted from 1, as stored in the data; the reader hands out pages counted from 0, so number
    // 1 comes back as page 0.
    uint16_t number;
    std::vector<std::u16string> blocks;
};

// Low byte first whatever the machine: 0x0102 goes out as 02 01.
void U16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Lays pages out as the reader expects them: page number, block count, then for each block its
// item count and its items. An item takes 17 bytes: one of flags, two of character code and 14 of
// filler. The counts are 16 bits wide, so a block given here must stay within 65535 characters.
std::vector<uint8_t> TextData(const std::vector<PageText>& pages) {
    std::vector<uint8_t> out;
    for (const PageText& page : pages) {
        U16(out, page.number);
        U16(out, static_cast<uint16_t>(page.blocks.size()));
        for (const std::u16string& block : page.blocks) {
            U16(out, static_cast<uint16_t>(block.size()));
            for (char16_t c : block) {
                out.push_back(c == u'#' ? 0x12 : 0x01);  // high bits are not the kind
                // A figure carries the code '?', so a visit to one shows up as "F?" and a reader
                // that took it for a character would be noticed.
                U16(out, c == u'#' ? u'?' : c);
                // The filler is not zero, so a reader that steps by the wrong item size picks up
                // 0xEE bytes instead of harmless zeros.
                out.insert(out.end(), 14, 0xEE);
            }
        }
    }
    return out;
}

// page:code for every item the reader visits.
std::string Visited(const std::vector<uint8_t>& data, int pages, TextWalkEnd* end) {
    // Pages are written as the reader gives them, from 0, and codes are narrowed to char, so the
    // streams given here keep to ASCII. "1d " is a 'd' on the book's second page.
    std::string out;
    *end = ReadTextData(data.data(), data.size(), pages, [&](int page, int kind, char16_t code) {
        out += std::to_string(page) + (kind == kFigureKind ? "F" : "") + static_cast<char>(code) + " ";
        return true;
    });
    return out;
}

// The reader expects page numbers 1, 2, 3 in turn up to the count it is given. A stream that ends
// between pages is Finished even when pages are lacking; one that ends inside a number or an item
// is Cut, and the items before the break have been visited by then.
TEST(TextDataReader, ReadsPagesBlocksAndItems) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int pages;
        std::string visited;
        TextWalkEnd end;
    };
    std::vector<uint8_t> cut = TextData({{1, {u"ab"}}, {2, {u"cd"}}});
    // Takes 5 of the 17 bytes of 'd', which leaves 12: the flags and the code are still there, but
    // the item is not whole and must not be visited.
    cut.resize(cut.size() - 5);  // inside the last item
    std::vector<uint8_t> cutInCount = TextData({{1, {u"a"}}});
    cutInCount.push_back(2);  // half a page number
    std::vector<uint8_t> bareNumber = TextData({{1, {u"a"}}});
    // The number 3 is stored once. The reader wants 2, finds 3, leaves page 2 empty and reads the
    // same two bytes again for page 3, so 'z' is reported on page index 2.
    U16(bareNumber, 3);  // page 2's number says 3, then page 3
    U16(bareNumber, 1);
    U16(bareNumber, 1);
    bareNumber.push_back(1);
    U16(bareNumber, u'z');
    bareNumber.insert(bareNumber.end(), 14, 0);
    const Case cases[] = {
        {"two pages, two blocks", TextData({{1, {u"ab", u"c"}}, {2, {u"d"}}}), 2, "0a 0b 0c 1d ", TextWalkEnd::Finished},
        {"figures are visited with their kind", TextData({{1, {u"a#b"}}}), 1, "0a 0F? 0b ", TextWalkEnd::Finished},
        {"an out-of-order number leaves the page empty and is read again", bareNumber, 3, "0a 2z ",
         TextWalkEnd::Finished},
        {"a number past the count is no page", TextData({{1, {u"a"}}, {5, {u"x"}}}), 2, "0a ", TextWalkEnd::Finished},
        {"the data ends inside an item", cut, 2, "0a 0b 1c ", TextWalkEnd::Cut},
        {"the data ends inside a number", cutInCount, 3, "0a ", TextWalkEnd::Cut},
        {"fewer pages than the count", TextData({{1, {u"a"}}}), 4, "0a ", TextWalkEnd::Finished},
        {"more pages than the count", TextData({{1, {u"a"}}, {2, {u"b"}}}), 1, "0a ", TextWalkEnd::Finished},
        {"no data", {}, 3, "", TextWalkEnd::Finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextWalkEnd end;
        EXPECT_EQ(Visited(c.data, c.pages, &end), c.visited);
        EXPECT_EQ(end, c.end);
    }
}

// Runs the folder matcher over the pages without ever stopping it. A pageCount of 0 means as many
// pages as are given; a book with a gap in its numbers needs the real count, since pages 1 and 3
// with a count of 2 would end before page 3.
std::vector<FindRow> Find(const std::u16string& word, const std::vector<PageText>& pages, int pageCount) {
    const std::vector<uint8_t> data = TextData(pages);
    std::vector<FindRow> rows;
    FindInTextData(data.data(), data.size(), pageCount ? pageCount : static_cast<int>(pages.size()), PrepareWord(word),
                   [] { return false; }, [&](FindRow&& row) { rows.push_back(row); });
    return rows;
}

// Each row becomes "context@ordinal p page" without the blanks, so "end@6p2 " is a hit whose first
// item is the sixth of the book, on page 2.
std::string Rows(const std::vector<FindRow>& rows) {
    std::string out;
    for (const FindRow& r : rows)
        out += platform::Utf16ToUtf8(r.context) + "@" + std::to_string(r.ordinal) + "p" + std::to_string(r.page) + " ";
    return out;
}

// Ordinals start at 1 and run through the whole book, figures and line feeds included, without
// starting again at a page. In "x" followed by "the end" the 'e' of "end" is item 1 + 4 + 1 = 6.
TEST(FindMatcher, ListsEachHitWithItsContextOrdinalAndPage) {
    const std::u16string twenty = u"ABCDEFGHIJKLMNOPQRST", long25 = twenty + u"UVWXY";
    struct Case {
        const char* name;
        std::u16string word;
        std::vector<PageText> pages;
        std::string rows;
        int pageCount = 0;  // 0: one a page given
    };
    // A context holds up to twenty characters and matching resumes after it, which is why hits
    // inside it get no row. In the second case "ab ab ab " is 9 characters, 11 of the 18 z's fill
    // the context, and the last "ab" begins at item 9 + 18 + 1 + 1 = 29. The "aab" cases check
    // that a failed attempt does not swallow characters that begin the real hit.
    const Case cases[] = {
        {"case is ignored, the context is as stored", u"quorvane", {{1, {u"xQuorVANE reads\nmore"}}},
         "QuorVANE reads@2p1 "},
        {"a second hit within twenty characters is one row", u"ab", {{1, {u"ab ab ab zzzzzzzzzzzzzzzzzz ab"}}},
         "ab ab ab zzzzzzzzzzz@1p1 ab@29p1 "},
        {"a line feed ends a context", u"ab", {{1, {u"ab\nab"}}}, "ab@1p1 ab@4p1 "},
        {"ab in aab", u"ab", {{1, {u"aab\n"}}}, "ab@2p1 "},
        {"aab in aaab", u"aab", {{1, {u"aaab\n"}}}, "aab@2p1 "},
        {"a hit at the very end of the book", u"end", {{1, {u"x"}}, {2, {u"the end"}}}, "end@6p2 "},
        {"a word of twenty characters is its own context", twenty, {{1, {u"-" + twenty + u"xyz" + twenty}}},
         "ABCDEFGHIJKLMNOPQRST@2p1 ABCDEFGHIJKLMNOPQRST@25p1 "},
        {"the item after a twenty-character hit is searched again", std::u16string(20, u'a'),
         {{1, {std::u16string(40, u'a')}}}, "aaaaaaaaaaaaaaaaaaaa@1p1 aaaaaaaaaaaaaaaaaaaa@21p1 "},
        {"a longer word keeps its first twenty characters", long25, {{1, {long25 + u"!"}}},
         "ABCDEFGHIJKLMNOPQRST@1p1 "},
        {"a figure breaks an attempt", u"ab", {{1, {u"a#b ab"}}}, "ab@5p1 "},
        {"a figure inside a context is left out but counted", u"ab", {{1, {u"ab#c\n"}}, {2, {u"ab"}}},
         "abc@1p1 ab@6p2 "},
        {"a page stored out of order is searched under its number", u"b", {{1, {u"a"}}, {3, {u"b"}}}, "b@2p3 ", 3},
        {"blocks run on", u"ab", {{1, {u"xa", u"b"}}}, "ab@2p1 "},
        {"no hit", u"zz", {{1, {u"abc"}}}, ""},
        {"non-ASCII case", u"ÄRGER", {{1, {u"ärger"}}}, "ärger@1p1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rows(Find(c.word, c.pages, c.pageCount)), c.rows);
    }
}

// Items that cannot begin a hit are passed over without feeding them to the matcher: what is
// found is what feeding every item finds, in text that mixes cases, line feeds, figures and
// characters beyond ASCII that upper-case to ASCII letters.
TEST(FindMatcher, PassingOverFindsWhatFeedingEveryItemFinds) {
    // The dotless i upper-cases to 'I' and the long s to 'S', so a test for possible first
    // characters that looked at ASCII alone would pass over real hits of "is" and "SAS".
    const char16_t alphabet[] = {u'a', u'A', u'b', u's', u'S', u'\u0131' /* dotless i */, u'i',
                                 u'\u017F' /* long s */, u'\n', u'#', u'x', u'\u00E9', u'\uAC00'};
    // A fixed seed gives the same text on every run, so a failure can be repeated.
    uint32_t seed = 11;
    std::vector<PageText> pages;
    for (uint16_t p = 1; p <= 8; ++p) {
        std::u16string block;
        for (int i = 0; i < 300; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The upper half of the seed is used because the low bits of such a generator repeat
            // after short periods.
            block += alphabet[(seed >> 16) % (sizeof alphabet / sizeof alphabet[0])];
        }
        pages.push_back({p, {block}});
    }
    for (const std::u16string word : {u"is", u"a", u"SAS", u"aab", u"\u00C9I", u"\uAC00s"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(word));
        // Every item but figures fed in turn; a figure breaks an attempt.
        std::vector<FindRow> expected;
        search::CTextMatcher matcher(PrepareWord(word));
        const auto add = [&](search::SearchRow&& found) {
            FindRow row;
            // The panel's matcher lets the excerpt of a long query run past kExcerptLength, while
            // a folder row's context stops there. The words here are short, but the cut keeps both
            // sides to one rule.
            row.context = found.excerpt.substr(0, search::kExcerptLength);
            row.ordinal = found.hit.first;
            row.page = found.page;
            expected.push_back(row);
        };
        int ordinal = 0;
        for (size_t p = 0; p < pages.size(); ++p)
            for (char16_t c : pages[p].blocks[0]) {
                // Counted before the figure test, so a figure takes up an ordinal though it is
                // never fed.
                ++ordinal;
                if (c == u'#') {
                    matcher.BreakAttempt();
                    continue;
                }
                tagTEXT_OBJDATA object;
                object.flags = 1;
                object.code = c;
                // The page goes in counted from 0 and comes back in found.page counted from 1, as
                // the folder rows have it.
                if (auto found = matcher.Feed(object, ordinal, static_cast<int>(p))) add(std::move(*found));
            }
        // Called once after the last page and not at each page's end, because a hit or its context
        // may run across pages. It hands over a hit whose context was still being collected.
        if (auto found = matcher.Finish()) add(std::move(*found));
        // Guards against a comparison of two empty lists, which would pass without testing
        // anything.
        EXPECT_GT(expected.size(), 3u);
        EXPECT_EQ(Rows(Find(word, pages, 0)), Rows(expected));
    }
}

TEST(FindMatcher, StopIsAskedBeforeEveryItemButFigures) {
    const std::vector<uint8_t> data = TextData({{1, {u"ab#cd"}}});
    int asked = 0;
    std::vector<FindRow> rows;
    // The first three answers let a, b and c through. By then "ab" has matched and its context
    // "abc" is still open, so the stop at d finds a hit that has not been handed over.
    EXPECT_EQ(FindInTextData(data.data(), data.size(), 1, PrepareWord(u"ab"), [&] { return ++asked > 3; },
                             [&](FindRow&& r) { rows.push_back(r); }),
              TextWalkEnd::Stopped);
    EXPECT_EQ(asked, 4);  // a, b, c, then d stops; the figure was not asked about
    EXPECT_TRUE(rows.empty()) << "a stopped walk gives no half context";
    // A cut stream keeps what came before.
    std::vector<uint8_t> cut = TextData({{1, {u"ab"}}, {2, {u"cd"}}});
    // Leaves 14 of the last item's 17 bytes, so 'd' is lost. The context of 'b' already holds 'c'
    // from the next page, and unlike a stop, a cut hands over the open context as it stands.
    cut.resize(cut.size() - 3);
    TextWalkEnd end;
    rows.clear();
    end = FindInTextData(cut.data(), cut.size(), 2, PrepareWord(u"b"), [] { return false; },
                         [&](FindRow&& r) { rows.push_back(r); });
    EXPECT_EQ(end, TextWalkEnd::Cut);
    EXPECT_EQ(Rows(rows), "bc@2p1 ");
}

// The stream is a temporary, so the file is written and closed before the call returns. One byte
// is enough, as the tests supply the books' text themselves.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(FolderWalk, FollowsNoFolderLinksAndOffersRegularFilesOnly) {
    kvrfixture::TempDir dir;
    const std::string root = dir.path();
    ASSERT_TRUE(fs::create_directories(root + "/sub/deeper"));
    ASSERT_TRUE(fs::create_directories(root + "/x.kvr"));
    Touch(root + "/a.kvr");
    Touch(root + "/B.KVR");
    Touch(root + "/notes.txt");
    Touch(root + "/sub/c.Kvr");
    Touch(root + "/sub/deeper/d.kvr");
    Touch(root + "/x.kvr/inside.kvr");
    // Opening a FIFO to read blocks until someone writes to it, so a walk that offered this one
    // could hang a search for good.
    ASSERT_EQ(mkfifo((root + "/fifo.kvr").c_str(), 0600), 0);
    fs::create_directory_symlink(root, root + "/sub/loop");        // a loop
    fs::create_directory_symlink(root + "/sub", root + "/linked");  // a link to a folder
    fs::create_symlink(root + "/a.kvr", root + "/alias.kvr");       // a link to a book
    fs::create_symlink("/dev/null", root + "/dev.kvr");             // a link to a device
    fs::create_symlink(root + "/gone", root + "/dangling.kvr");

    const auto walk = [&](bool subfolders) {
        std::string out;
        const bool ended = WalkFolder(root, subfolders, [] { return false; }, [&](const fs::path& p) {
            // The path is made relative by its text alone, without resolving links, so a folder
            // entered through a link would show as "linked/" or "sub/loop/". The star marks book
            // names: the walk offers notes.txt as well and leaves that choice to its caller.
            out += p.lexically_relative(root).string() + (IsBookName(p) ? "*" : "") + " ";
        });
        EXPECT_TRUE(ended);
        return out;
    };
    // Names come in byte order, capitals first. The link to a file is offered; the FIFO, the link
    // to a device and the dangling link are not, and neither is the folder x.kvr, though the walk
    // with subfolders goes into it.
    EXPECT_EQ(walk(false), "B.KVR* a.kvr* alias.kvr* notes.txt ");
    EXPECT_EQ(walk(true), "B.KVR* a.kvr* alias.kvr* notes.txt sub/c.Kvr* sub/deeper/d.kvr* x.kvr/inside.kvr* ");

    int asked = 0;
    std::string seen;
    // Two asks answer no and let B.KVR and a.kvr through, the third answers yes. False tells a
    // stopped walk from one that ended, and a missing folder below counts as ended.
    EXPECT_FALSE(WalkFolder(root, true, [&] { return ++asked > 2; }, [&](const fs::path& p) { seen += p.filename().string(); }));
    EXPECT_EQ(seen, "B.KVRa.kvr");

    // A folder that is not there, or a file given as a folder, walks nothing.
    EXPECT_TRUE(WalkFolder(root + "/nothing", true, [] { return false; }, [](const fs::path&) { FAIL(); }));
    EXPECT_TRUE(WalkFolder(root + "/a.kvr", true, [] { return false; }, [](const fs::path&) { FAIL(); }));
}

TEST(MetadataMatch, FirstElementOfTheNameHoldingTheText) {
    // No namespace is declared for "dc", so names have to be compared as written, prefix included.
    const std::u16string xml =
        u"<?xml version=\"1.0\"?><dc-metadata><dc:title>Rain</dc:title>"
        u"<dc:creator>Ann <b>Quorvane</b> Lee</dc:creator><dc:creator>Quorvane Two</dc:creator>"
        u"<DC:CREATOR>quorvane</DC:CREATOR></dc-metadata>";
    struct Case {
        const char* name;
        std::u16string xml, element, text;
        // The whole text of the matching element, not just the part looked for; nullopt when no
        // element matches or the XML cannot be parsed.
        std::optional<std::u16string> value;
    };
    const Case cases[] = {
        {"descendants' text counts, first match wins", xml, u"dc:creator", u"Quorvane", u"Ann Quorvane Lee"},
        {"a later element when the first lacks the text", xml, u"dc:creator", u"Two", u"Quorvane Two"},
        {"text is case-sensitive", xml, u"dc:creator", u"QUORVANE", std::nullopt},
        {"names are case-sensitive", xml, u"dc:Creator", u"Ann", std::nullopt},
        {"custom names work as well", xml, u"DC:CREATOR", u"quor", u"quorvane"},
        {"no such element", xml, u"dc:date", u"1", std::nullopt},
        {"not XML", u"<dc:title>Rain", u"dc:title", u"Rain", std::nullopt},
        {"a DTD is passed over and its entities stay unresolved",
         u"<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><m><dc:title>a &amp; b &#65;</dc:title></m>",
         u"dc:title", u"a & b A", u"a & b A"},
        {"an unknown entity is no value", u"<!DOCTYPE m [<!ENTITY x \"Rain\">]><m><dc:title>&x;</dc:title></m>",
         u"dc:title", u"Rain", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindMetadataValue(c.xml, c.element, c.text), c.value);
    }
}

// ---- the workers ----------------------------------------------------------------------

template <class Row>
struct Sink : ISearchSink<Row> {
    // Plain fields without a lock: the tests read them between drains of the queue, so they rely
    // on the sink being called on the thread that drains it and not on the worker.
    std::vector<Row> rows;
    // Counts, not flags: a second end would show as 2, and batches can be set against the number
    // of rows.
    int batches = 0, ends = 0;
    bool completed = false;
    std::vector<std::string> files;
    void CurrentFile(const std::string& path) override { files.push_back(path); }
    void RowsFound(std::vector<Row>&& r) override {
        ++batches;
        for (Row& row : r) rows.push_back(std::move(row));
    }
    void SearchEnded(bool c) override {
        ++ends;
        completed = c;
    }
};

class FindWorker : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before a test makes its search. A search local to a test body is destroyed
        // before TearDown, so it never outlives the queue's installation.
        queue.Install();
        for (const char* name : {"a.kvr", "b.kvr", "c.kvr"}) Touch(dir.path() + "/" + name);
    }
    void TearDown() override { queue.Uninstall(); }

    // Every book holds `words` words "ab" on one page; a gate can hold the reads back.
    TextSource Source(int words) {
        return [this, words](const std::string& path, std::vector<uint8_t>& text, int& pages) {
            // Counted before the wait at the gate: once a test that set hold sees reads above 0,
            // it knows the worker is inside a book and stays there until hold is cleared.
            reads++;
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::u16string line;
            // Three items a word, the line feed closing the context, so each word gives its own
            // row at ordinals 1, 4, 7 and so on. With the 16-bit item count a book can hold at
            // most 21845 words.
            for (int i = 0; i < words; ++i) line += u"ab\n";
            text = TextData({{1, {line}}});
            pages = 1;
            // The text is filled in even for b, so a search that overlooked the 0 would list b's
            // hits and the row counts would be wrong.
            return path.find("b.kvr") != std::string::npos ? 0 : 1;  // b cannot be read
        };
    }

    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    // Both are touched by the worker, inside Source, and by the test's thread, hence atomic.
    std::atomic<int> reads{0};
    std::atomic<bool> hold{false};
};

TEST_F(FindWorker, RowsArriveInBatchesAndTheEndComesLast) {
    Sink<FindRow> sink;
    CFindInFilesSearch search(sink, Source(5000));
    // An empty word and a missing folder are refused at once and leave the search free, as the
    // Start that succeeds next shows.
    EXPECT_FALSE(search.Start({u"", dir.path(), false}));
    EXPECT_FALSE(search.Start({u"ab", dir.path() + "/none", false}));
    ASSERT_TRUE(search.Start({u"AB", dir.path(), false}));
    EXPECT_TRUE(search.Busy());
    EXPECT_FALSE(search.Start({u"ab", dir.path(), false})) << "one search at a time";
    ASSERT_TRUE(queue.DrainUntil([&] { return sink.ends == 1; }, 20000));
    EXPECT_TRUE(sink.completed);
    EXPECT_FALSE(search.Busy());
    // Two readable books of 5000 words each. Fewer than 100 batches then means more than 100 rows
    // to a batch on average.
    ASSERT_EQ(sink.rows.size(), 10000u);  // a.kvr and c.kvr
    EXPECT_LT(sink.batches, 100) << "rows must not arrive one post each";
    EXPECT_EQ(sink.rows[0].path, dir.path() + "/a.kvr");
    EXPECT_EQ(sink.rows[0].ordinal, 1);
    EXPECT_EQ(sink.rows[1].ordinal, 4);
    EXPECT_EQ(sink.rows.back().path, dir.path() + "/c.kvr");
    ASSERT_FALSE(sink.files.empty());
    EXPECT_EQ(sink.files.back(), "") << "the label is emptied at the end";
}

TEST_F(FindWorker, StopEndsTheSearchAndASearchStartedMeanwhileBeginsClean) {
    Sink<FindRow> sink;
    CFindInFilesSearch search(sink, Source(3));
    // Set before Start, or the worker could run through all three books before the test gets to
    // stop it.
    hold = true;
    ASSERT_TRUE(search.Start({u"ab", dir.path(), false}));
    while (reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    search.Stop();
    // The stopped worker is still inside a book: the new search waits for it.
    ASSERT_TRUE(search.Start({u"ab", dir.path(), true}));
    EXPECT_TRUE(search.Busy());
    queue.Drain();
    // Any post the old search had made would have been delivered by the drain just before; the new
    // one cannot have ended while the gate is shut.
    EXPECT_EQ(sink.ends, 0) << "the old search's end must not reach the new one";
    hold = false;
    ASSERT_TRUE(queue.DrainUntil([&] { return sink.ends == 1; }, 20000));
    // The old search was inside a.kvr when stopped; had its rows got through there would be nine,
    // not six.
    EXPECT_TRUE(sink.completed);
    // Only the new search's rows: two books of three hits each.
    EXPECT_EQ(sink.rows.size(), 6u);
    EXPECT_EQ(reads, 4);  // one by the stopped search, three by the new one

    // A stop with nothing waiting ends as stopped.
    hold = true;
    // Reset so that the wait below sees the next search's first read and not the four already
    // counted.
    reads = 0;
    // Emptied in place, since the search goes on reporting to this same object. The previous
    // search has ended, so nothing is being delivered meanwhile.
    sink = {};
    ASSERT_TRUE(search.Start({u"ab", dir.path(), false}));
    while (reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The stop comes before the gate opens, so the worker meets it on leaving the first book: one
    // read, and an end that says not completed.
    search.Stop();
    hold = false;
    ASSERT_TRUE(queue.DrainUntil([&] { return sink.ends == 1; }, 20000));
    EXPECT_FALSE(sink.completed);
    EXPECT_EQ(reads, 1);
}

TEST_F(FindWorker, ABookWhoseReadingThrowsIsPassedOver) {
    Sink<FindRow> sink;
    CFindInFilesSearch search(sink, [](const std::string& path, std::vector<uint8_t>& text, int& pages) {
        // Thrown on the worker's thread, where an exception that got out of the thread would end
        // the whole process. The search has to catch it for each book, go on to c.kvr and still
        // end as completed.
        if (path.find("b.kvr") != std::string::npos) throw std::runtime_error("the text layer is damaged");
        text = TextData({{1, {u"ab"}}});
        pages = 1;
        return 1;
    });
    ASSERT_TRUE(search.Start({u"ab", dir.path(), false}));
    ASSERT_TRUE(queue.DrainUntil([&] { return sink.ends == 1; }, 20000));
    EXPECT_TRUE(sink.completed);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[0].path, dir.path() + "/a.kvr");
    EXPECT_EQ(sink.rows[1].path, dir.path() + "/c.kvr");
}

TEST_F(FindWorker, ShutdownStopsTheWorkerAndNothingArrivesAfterwards) {
    Sink<FindRow> sink;
    {
        CFindInFilesSearch search(sink, Source(3));
        hold = true;
        ASSERT_TRUE(search.Start({u"ab", dir.path(), false}));
        while (reads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The worker cannot leave its book while hold is set, so the wait runs out and Shutdown
        // returns false.
        EXPECT_FALSE(search.Shutdown(50)) << "the worker is held inside a book";
        // Opened before the scope ends, so the worker can leave the book while the search is being
        // destroyed. The sink and the fixture's fields outlive the search.
        hold = false;
    }
    // Gives a late post time to reach the queue; drained at once, the queue might be empty merely
    // because the worker had not got that far.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue.Drain();
    EXPECT_EQ(sink.ends, 0);
    EXPECT_TRUE(sink.rows.empty());
}

TEST_F(FindWorker, MetadataSearchGivesOneRowPerBook) {
    Sink<MetaRow> sink;
    // Keyed by file name. a.kvr matches twice but must give one row, b.kvr differs in case, and
    // c.kvr has the text in another element.
    std::map<std::string, std::u16string> xml = {
        {"a.kvr", u"<m><dc:creator>Quorvane</dc:creator><dc:creator>Quorvane</dc:creator></m>"},
        {"b.kvr", u"<m><dc:creator>quorvane</dc:creator></m>"},
        {"c.kvr", u"<m><dc:title>Quorvane</dc:title></m>"},
    };
    Touch(dir.path() + "/plain.txt");
    // Called from the worker with xml captured by reference: the map is declared before the
    // search, so it outlives it, and is not changed while the search runs.
    CMetaSearch search(sink, [&](const std::string& path, std::u16string& out) {
        auto it = xml.find(fs::path(path).filename().string());
        if (it == xml.end()) return 0;
        out = it->second;
        return 1;
    });
    // An empty element name is refused, just as an empty word is in the text search.
    EXPECT_FALSE(search.Start({u"Quorvane", u"", dir.path(), false}));
    ASSERT_TRUE(search.Start({u"Quorvane", u"dc:creator", dir.path(), false}));
    ASSERT_TRUE(queue.DrainUntil([&] { return sink.ends == 1; }, 20000));
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].fileName, "a.kvr");
    EXPECT_EQ(sink.rows[0].path, dir.path() + "/a.kvr");
    EXPECT_EQ(sink.rows[0].element, u"dc:creator");
    EXPECT_EQ(sink.rows[0].text, u"Quorvane");
}

}  // namespace
