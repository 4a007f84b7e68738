// Reading time: seconds per page, the estimates and their texts, and the record in a book.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "reader/document/reading_time.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace {

constexpr int64_t kDay = 86400;
// Lies 33600 s before midnight UTC, so adding whole days gives dates that are easy to work out by
// hand, and the value still fits the 32-bit first time of a record.
constexpr int64_t kStart = 1797000000;  // 2026-12-11 14:40 UTC

struct FakeClock {
    int64_t now = kStart;
    // The returned function reads this object's field at each call, so a test moves time by
    // changing now. The FakeClock must stay in place and outlive the CReadingTime that holds the
    // function, hence it is declared first in each test.
    ReadingClock Clock() {
        return [this] { return now; };
    }
};

// Builds a record marked present. The casts narrow to the stored field widths, 32 bits for the
// first time and 16 for the last page, so arguments must fit those.
tagUserTimeInfo Record(int64_t first, int seconds, int lastPage) {
    tagUserTimeInfo r;
    r.present = tagUserTimeInfo::kPresent;
    r.firstTime = static_cast<int32_t>(first);
    r.readingSeconds = seconds;
    r.lastPage = static_cast<int16_t>(lastPage);
    return r;
}

// tzset makes the C library take up the changed TZ. The setting holds for the whole process, so a
// test that moves the zone has to put it back.
void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// The active resource library is shared by the whole process. Each test starts with English and
// UTC, and TearDown brings English back even when a test stops early with Korean active.
class ReadingTexts : public ::testing::Test {
protected:
    void SetUp() override {
        m_eng = res::ResourceLibrary::Load("Resource2DENG");
        m_kor = res::ResourceLibrary::Load("Resource2DKOR");
        // Checked before SetActive, so a library that failed to load ends the setup here instead
        // of becoming the active one.
        ASSERT_TRUE(m_eng && m_kor);
        res::SetActive(m_eng);
        SetZone("UTC0");
    }
    void TearDown() override { res::SetActive(m_eng); }
    static std::u16string Id(int id) { return platform::Utf8ToUtf16(res::LoadString(id)); }
    std::shared_ptr<res::ResourceLibrary> m_eng, m_kor;
};

// Each call charges the page being left with the seconds since the previous call. Page 4 gets 30 s
// and later 10 s more, which adds up to 40 in its first entry; the list keeps the order in which
// pages were first left.
TEST(PageTime, SecondsPerPageInTheOrderPagesWereLeft) {
    FakeClock clock;
    CReadingTime time(clock.Clock());
    // Without a record the count begins at zero from the clock's present second, so the first page
    // left is measured from here.
    time.ReadRecord(nullptr, 10, -1);
    clock.now += 30;
    time.AccumulatePageTime(clock.now, 4, 10);
    clock.now += 20;
    time.AccumulatePageTime(clock.now, 5, 10);
    clock.now += 10;
    time.AccumulatePageTime(clock.now, 4, 10);
    EXPECT_EQ(time.PageTimes(), (std::vector<std::pair<int, int>>{{4, 40}, {5, 20}}));
    EXPECT_EQ(time.GetPageTimeXml(),
              "\t\t<PageTime page=\"4\" duration=\"40\"/>\n\t\t<PageTime page=\"5\" duration=\"20\"/>\n");

    time.AddPageTime(4, 999);  // the first value wins
    time.AddPageTime(7, 12);
    EXPECT_EQ(time.PageTimes(), (std::vector<std::pair<int, int>>{{4, 40}, {5, 20}, {7, 12}}));
    EXPECT_EQ(CReadingTime(clock.Clock()).GetPageTimeXml(), "");
}

// Index -1 is the front cover and an index equal to the page count is the back cover. Neither gets
// an entry, but their seconds are carried on: 50 + 5 from the covers and 10 of its own make the 65
// of page 0.
TEST(PageTime, TimeOnACoverIsChargedToTheNextPageLeft) {
    FakeClock clock;
    CReadingTime time(clock.Clock());
    time.ReadRecord(nullptr, 10, -1);
    clock.now += 10;
    time.AccumulatePageTime(clock.now, 2, 10);  // page 2 left after 10 s
    clock.now += 50;
    time.AccumulatePageTime(clock.now, -1, 10);  // the front cover: nothing recorded
    clock.now += 5;
    time.AccumulatePageTime(clock.now, 10, 10);  // the back cover: nothing either
    clock.now += 10;
    time.AccumulatePageTime(clock.now, 0, 10);  // page 0 pays for the covers too
    EXPECT_EQ(time.PageTimes(), (std::vector<std::pair<int, int>>{{2, 10}, {0, 65}}));
}

// A book behind another gains nothing: neither its total nor its page while it is paused,
// and a cover's time still goes to the next page left, without the pause.
TEST(PageTime, PausedBookGainsNoSeconds) {
    FakeClock clock;
    CReadingTime time(clock.Clock());
    time.ReadRecord(nullptr, 10, -1);
    clock.now += 30;
    time.SetPaused(true, clock.now, 3, 10);  // page 3 read for 30 s, then another book in front
    EXPECT_TRUE(time.IsPaused());
    clock.now += 1000;
    // The total stands still during the pause: 1000 s have gone by on the clock, yet only the 30 s
    // before it count. After resuming, 20 s more make the 50 checked below.
    EXPECT_EQ(time.SecondsReadNow(), 30);
    time.AccumulatePageTime(clock.now, 3, 10);  // a close while behind: nothing more
    time.SetPaused(true, clock.now, 3, 10);     // told twice: still one pause
    clock.now += 500;
    time.SetPaused(false, clock.now, 3, 10);
    clock.now += 20;
    time.AccumulatePageTime(clock.now, 3, 10);
    EXPECT_EQ(time.SecondsReadNow(), 50);
    EXPECT_EQ(time.PageTimes(), (std::vector<std::pair<int, int>>{{3, 50}}));

    // On the front cover: 5 s before the pause and 7 s after it go to page 0.
    clock.now += 5;
    time.SetPaused(true, clock.now, -1, 10);
    clock.now += 600;
    time.SetPaused(false, clock.now, -1, 10);
    clock.now += 7;
    time.AccumulatePageTime(clock.now, 0, 10);
    EXPECT_EQ(time.PageTimes(), (std::vector<std::pair<int, int>>{{3, 50}, {0, 12}}));
    EXPECT_EQ(time.SecondsReadNow(), 62);
}

// ReadRecord returns the page to start from, -1 being the front cover. A first time of zero voids
// the whole record, so its 3600 s and page 7 are dropped too. Other bad values are mended singly:
// a first time in the future becomes the present, negative seconds become 0, and a last page
// outside the book becomes the cover.
TEST(ReadingRecord, OpenTakesTheRecordWithBadValuesMended) {
    struct Case {
        const char* what;
        bool hasRecord;
        tagUserTimeInfo record;
        int pages;
        int64_t first;
        int64_t seconds;
        int start;
    };
    const Case cases[] = {
        {"no record", false, {}, 10, kStart, 0, -1},
        {"record not present", true, {}, 10, kStart, 0, -1},
        {"a sound record", true, Record(kStart - 5 * kDay, 3600, 7), 10, kStart - 5 * kDay, 3600, 7},
        {"no first time: the front cover", true, Record(0, 3600, 7), 10, kStart, 0, -1},
        {"negative seconds", true, Record(kStart - kDay, -50, 2), 10, kStart - kDay, 0, 2},
        {"first time in the future", true, Record(kStart + 30 * kDay, 100, 2), 10, kStart, 100, 2},
        {"last page past the book", true, Record(kStart - kDay, 100, 40), 10, kStart - kDay, 100, -1},
        {"a book without pages", true, Record(kStart - kDay, 100, 0), 0, kStart - kDay, 100, -1},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        CReadingTime time(clock.Clock());
        EXPECT_EQ(time.ReadRecord(c.hasRecord ? &c.record : nullptr, c.pages, -1), c.start) << c.what;
        int64_t first = 0, seconds = 0, opened = 0;
        time.GetReadingTime(first, seconds, opened);
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(seconds, c.seconds) << c.what;
        EXPECT_EQ(opened, kStart) << c.what;
        // The running total is the stored seconds plus the time since opening, so a mended record
        // must go on counting from its mended value.
        clock.now += 25;
        EXPECT_EQ(time.SecondsReadNow(), c.seconds + 25) << c.what;
    }
}

// Kind 0 is the time read, kind 1 the time left at the pace so far, kind 2 the time until the
// finish at the pages read per day. Forward at index 19 of 100, 20 pages in 10 days are 2 a day,
// so the other 80 take 40 days. Backward, 80 are done at 8 a day and the 20 left take 2.5 days,
// expected as 2 whole ones.
TEST(ReadingEstimate, Kinds) {
    struct Case {
        const char* what;
        int pages;
        int page;
        int kind;
        bool forward;
        int64_t firstAgo;
        // A refusal still writes the output: without pages kind 1 gives the seconds read, and a
        // refused kind 2 gives the time since the first reading. Callers must look at the result
        // before using the value as an estimate.
        bool ok;
        int64_t seconds;
    };
    // Two hours read before this opening in every case.
    const Case cases[] = {
        {"time read", 100, 49, 0, true, kDay, true, 7200},
        {"forward, half the book left", 100, 49, 1, true, kDay, true, 7200},
        {"forward from the front cover", 100, -1, 1, true, kDay, true, 7200 * 99},
        {"forward past the last page", 100, 150, 1, true, kDay, true, 0},
        {"backward, half left", 100, 49, 1, false, kDay, true, 7200},
        {"backward at the back cover", 100, 100, 1, false, kDay, true, 7200 * 99},
        {"backward at the page after it", 100, 101, 1, false, kDay, true, 7200 * 99},
        {"backward before the first page", 100, -5, 1, false, kDay, true, 0},
        {"one page forward", 1, 0, 1, true, kDay, true, 0},
        {"one page backward", 1, 0, 1, false, kDay, true, 0},
        {"one page backward past it", 1, 1, 1, false, kDay, true, 0},
        {"no pages", 0, 0, 1, true, kDay, false, 7200},
        {"no pages backward", 0, -1, 1, false, kDay, false, 7200},
        {"finish: 2 pages a day, 80 left", 100, 19, 2, true, 10 * kDay, true, 40 * kDay},
        {"finish backward: 8 pages a day, 20 done", 100, 19, 2, false, 10 * kDay, true, 2 * kDay},
        {"finish under a day", 100, 19, 2, true, kDay - 1, false, kDay - 1},
        {"finish on the cover: no pace", 100, -1, 2, true, 10 * kDay, false, 10 * kDay},
        {"finish backward at the end: no pace", 100, 99, 2, false, 10 * kDay, false, 10 * kDay},
        {"finish without pages", 0, 0, 2, true, 10 * kDay, false, 10 * kDay},
        {"finish past the end", 100, 120, 2, true, 10 * kDay, true, 0},
        {"unknown kind leaves the value", 100, 1, 7, true, kDay, true, -42},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        CReadingTime time(clock.Clock());
        const tagUserTimeInfo record = Record(kStart - c.firstAgo, 7200, 0);
        time.ReadRecord(&record, c.pages, -1);
        // A value none of the estimates yields, so the unknown kind can be seen to leave the
        // output untouched although the call returns true.
        int64_t seconds = -42;
        EXPECT_EQ(time.GetReadingEstimate(c.page, c.kind, seconds, c.pages, c.forward), c.ok) << c.what;
        EXPECT_EQ(seconds, c.seconds) << c.what;
    }
}

TEST_F(ReadingTexts, TheThreeTextsInBothLanguages) {
    FakeClock clock;
    CReadingTime time(clock.Clock());
    // That is 7559 s. The odd 59 s show that minutes are cut, not rounded: the text says 05 min.
    // The time to finish is 80 * 7559 / 20 = 30236 s, or 8 h 23 min with 56 s dropped.
    const tagUserTimeInfo record = Record(kStart - 10 * kDay, 2 * 3600 + 5 * 60 + 59, 0);
    time.ReadRecord(&record, 100, -1);
    auto texts = time.FormatReadingEstimate(19, 100, true);
    EXPECT_EQ(texts[0], u"Time read: 2 h 05 min");
    EXPECT_EQ(texts[1], u"Time to finish: 8 h 23 min");   // 80 pages at 7559 / 20 s a page
    EXPECT_EQ(texts[2], u"Expected finish: 2027-01-20");  // 40 days on
    // The same object now answers in Korean, since the texts come from the library active at the
    // time of the call.
    res::SetActive(m_kor);
    texts = time.FormatReadingEstimate(19, 100, true);
    EXPECT_EQ(texts[0], u"읽은 시간: 2시간 05분");
    EXPECT_EQ(texts[2], u"완독 예상일: 2027년 1월 20일");
    res::SetActive(m_eng);

    // Without pages there is nothing to estimate.
    texts = time.FormatReadingEstimate(0, 0, true);
    EXPECT_EQ(texts[1], Id(61541));
    EXPECT_EQ(texts[2], Id(61539));
    // First read less than a day ago: no finishing date.
    CReadingTime fresh(clock.Clock());
    const tagUserTimeInfo today = Record(kStart - 3600, 600, 0);
    fresh.ReadRecord(&today, 100, -1);
    EXPECT_EQ(fresh.FormatReadingEstimate(19, 100, true)[2], Id(61539));
    // Guards the comparisons above, which would also hold if both sides were empty.
    EXPECT_NE(Id(61539), u"");
}

TEST_F(ReadingTexts, TheFinishDateIsLocal) {
    FakeClock clock;
    clock.now = 1797033600 - 600;  // 2026-12-11 23:50 UTC
    CReadingTime time(clock.Clock());
    const tagUserTimeInfo record = Record(clock.now - 10 * kDay, 7200, 0);
    time.ReadRecord(&record, 100, -1);
    EXPECT_EQ(time.FormatReadingEstimate(19, 100, true)[2], u"Expected finish: 2027-01-20");
    // In a POSIX zone string a negative offset lies east of UTC. The local time is then 13:50 on
    // 12 December, and 40 days on is 21 January instead of the 20th.
    SetZone("EAST-14");  // fourteen hours east of UTC: already the next day
    EXPECT_EQ(time.FormatReadingEstimate(19, 100, true)[2], u"Expected finish: 2027-01-21");
    SetZone("UTC0");
}

TEST(ReadingTextsCut, LongTextsAreCutAndNeverOverlap) {
    kvrfixture::TempDir dir;
    const std::string folder = dir.path() + "/LongENG";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        // The inner block closes the stream, so the strings are in the file before the library is
        // loaded from it.
        std::ofstream out(folder + "/strings.tsv");
        // Every string is longer than a slot, and each letter tells which one was used. 61538 and
        // 61541 share the letter b because both can serve as the second text; c is the text for no
        // finishing date, expected here as the book was first opened just now.
        const std::string a(150, 'a'), b(150, 'b'), c(150, 'c'), d(150, 'd');
        out << "61536\t" << a << " %d %d\n61538\t" << b << "\n61539\t" << c << "\n61540\t" << d
            << "\n61541\t" << b << "\n";
    }
    auto library = res::ResourceLibrary::Load("LongENG", dir.path());
    ASSERT_TRUE(library);
    // This test has no fixture to restore the active library, so it keeps the previous one and
    // sets it again at the end.
    auto previous = res::Active();
    res::SetActive(library);
    FakeClock clock;
    CReadingTime time(clock.Clock());
    time.ReadRecord(nullptr, 100, -1);
    const auto texts = time.FormatReadingEstimate(3, 100, true);
    for (const auto& t : texts) EXPECT_EQ(t.size(), kEstimateTextChars);
    EXPECT_EQ(texts[0], std::u16string(99, u'a'));
    EXPECT_EQ(texts[1], std::u16string(99, u'b'));
    EXPECT_EQ(texts[2], std::u16string(99, u'c'));

    // The buffer form: the slots at 0, 100 and 200, each ending in a zero.
    std::vector<char16_t> buffer(400, u'#');
    // The size is given in bytes: 600 bytes are 300 UTF-16 units, three slots of 99 characters and
    // a zero. The buffer is larger, so that a write past the given size shows.
    time.FormatReadingEstimate(3, 100, true, buffer.data(), 600);
    for (int slot = 0; slot < 3; ++slot) {
        const char16_t* s = buffer.data() + slot * 100;
        EXPECT_EQ(std::u16string(s, 99), texts[static_cast<size_t>(slot)]) << slot;
        EXPECT_EQ(s[99], u'\0') << slot;
    }
    EXPECT_EQ(buffer[300], u'#');  // nothing past the given size

    // A buffer too small for the three slots: nothing is written past its end.
    for (size_t bytes : {0u, 1u, 2u, 150u, 260u, 401u, 598u}) {
        std::vector<char16_t> small(400, u'#');
        time.FormatReadingEstimate(3, 100, true, small.data(), bytes);
        const auto* raw = reinterpret_cast<const unsigned char*>(small.data());
        // Compared byte by byte because an odd size ends in the middle of a unit. Taking the byte
        // of '#' at i % 2 keeps the check right for either byte order.
        for (size_t i = bytes; i < 2 * small.size(); ++i) {
            ASSERT_EQ(raw[i], reinterpret_cast<const unsigned char*>(u"#")[i % 2]) << bytes << " at " << i;
        }
        // The last whole unit that fits must be the zero: for 401 bytes that is index 199. Below
        // two bytes there is no room even for that.
        if (bytes >= 2) {
            EXPECT_EQ(small[bytes / 2 - 1], u'\0') << bytes;
        }
    }
    res::SetActive(previous);
}

// Values are used up from left to right by %d and by zero-padded forms such as %02d, while %%
// turns into one percent sign. What cannot be filled stays as written: other conversions, a %d
// with no value left, and a lone % at the end.
TEST(FormatResourceInts, FieldsInOrder) {
    struct Case {
        const char* pattern;
        std::vector<long long> values;
        const char* expected;
    };
    const Case cases[] = {
        {"%d h %d min", {2, 5}, "2 h 5 min"},
        {"%d-%02d-%02d", {2027, 1, 9}, "2027-01-09"},
        {"100%% of %d", {3}, "100% of 3"},
        {"%s and %x stay", {1}, "%s and %x stay"},
        {"more fields %d %d", {1}, "more fields 1 %d"},
        {"trailing %", {}, "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatResourceInts(c.pattern, c.values), c.expected) << c.pattern;
}

TEST(ReadingRecord, SavedIntoTheBookAndReset) {
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/book.kvr";
    kvrfixture::Book book = kvrfixture::SmallBook();
    book.reading_time = {18, static_cast<int32_t>(kStart - 3 * kDay), 500, 1, true};
    {
        const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
        // The stream is a temporary, closed at the end of this statement, so the whole book is on
        // disk before it is first opened.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Each call reads the file through a new object, so the values checked later come from the
    // book on disk and not from memory.
    auto open = [&] {
        auto doc = std::make_unique<CLBFObject>(0);
        doc->SetOpenPause(0);
        doc->SetMessageSink([](const LibraryMessage&) {});
        EXPECT_EQ(doc->Open(path.c_str()), 1);
        return doc;
    };
    FakeClock clock;
    {
        auto doc = open();
        CReadingTime time(clock.Clock());
        EXPECT_EQ(time.ReadRecord(doc->GetTimeInfo(), doc->GetTotalPage(), -1), 1);
        clock.now += 90;
        // Saves the stored 500 s plus the 90 s of this opening, 590 in all, with page 2 as the
        // last page. The first time stays as it was in the book.
        EXPECT_TRUE(time.SaveReadingTime(*doc, 2));
    }
    {
        auto doc = open();
        const tagUserTimeInfo* r = doc->GetTimeInfo();
        EXPECT_EQ(r->present, 18);
        EXPECT_EQ(r->firstTime, kStart - 3 * kDay);
        EXPECT_EQ(r->readingSeconds, 590);
        EXPECT_EQ(r->lastPage, 2);
        EXPECT_TRUE(CReadingTime::ResetTimeInfo(*doc, path));
        // A path with no file behind it makes the reset report failure.
        EXPECT_FALSE(CReadingTime::ResetTimeInfo(*doc, path + ".missing"));
    }
    const auto reset = open();
    const tagUserTimeInfo* r = reset->GetTimeInfo();
    // A first time of zero makes the next ReadRecord treat the book as never read and start it at
    // the front cover.
    EXPECT_EQ(r->firstTime, 0);
    EXPECT_EQ(r->readingSeconds, 0);
    EXPECT_EQ(r->lastPage, 0);
}

}  // namespace
