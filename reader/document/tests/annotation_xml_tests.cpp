// Annotation files: export from a real book's annotations, import into real books, and the
// files a user may hand the reader instead (broken, hostile, or past every range).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "doclib/lbf_object.h"
#include "platform/tests/other_user.h"
#include "reader/document/annotation_xml.h"
#include "reader/document/reading_time.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace annotation_xml_tests {

namespace kf = kvrfixture;

namespace {

constexpr int64_t kNow = 1800000000;

// The six-page sample book without annotations, its pages made once.
const kf::Book& XmlSample() {
    static const kf::Book book = [] {
        kf::Book b = kf::SampleBook(6);
        b.annotations = {};
        return b;
    }();
    return book;
}

// Annotations on page index 2 of every kind, and others on pages 0 and 4.
kf::Book ExportBook() {
    kf::Book b = XmlSample();
    kf::Annotations a;
    a.bookmarks.push_back({0, u"First", {-30, 100, 30, 20}, 1.0f, 13, 0x00FF0000, 0});
    a.bookmarks.push_back({2, u"Fish & <chips>", {-30, 120, 30, 20}, 1.0f, 13, 0x0000FF00, 0});
    a.scribbles.push_back({2, {{10, 20}, {30, 40}}, 1.0f, 255, 3});
    a.scribbles.push_back({4, {{1, 1}, {2, 2}}, 1.0f, 255, 3});
    a.light_pens.push_back({2, {{5, 6}, {7, 8}, {9, 10}}, 1.0f, 65535, 10});
    a.lines.push_back({2, 40, 50, 140, 50, 1.0f, 128, 1});
    kf::Memo memo;
    memo.page = 2;
    memo.text = u"line one\r\nline two";
    memo.x = 60, memo.y = 200, memo.width = 200, memo.height = 80;
    memo.font_height = 15;
    memo.colour = 13478554;
    a.memos.push_back(memo);
    b.annotations = a;
    b.reading_time = {18, 1700000000, 3600, 2};
    return b;
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An open book as the annotation file sees it: its annotations, reading time and pages.
class FileDoc : public AnnotationFileDocument {
public:
    explicit FileDoc(const kf::Book& book) : m_path(m_dir.path() + "/book.kvr") {
        const kf::Bytes bytes = kf::WriteKvr(book);
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
        Open();
    }
    // The book another FileDoc wrote (a test's own process opens its parent's book).
    explicit FileDoc(std::string path) : m_path(std::move(path)) { Open(); }

    void Open() {
        m_book.SetOpenPause(0);
        m_book.SetMessageSink([](const LibraryMessage&) {});
        EXPECT_EQ(m_book.Open(m_path.c_str()), 1);
        m_time.ReadRecord(m_book.GetTimeInfo(), m_book.GetTotalPage(), -1);
        m_list.LoadAnnotations(m_book, &m_pageNotes);
    }

    CAnnotationList& Annotations() override { return m_list; }
    int GetTotalPage() const override { return m_book.GetTotalPage(); }
    bool GetLayoutPageSize(int page, tagSIZE& size) const override {
        size = m_book.GetImageSize(page, 0);
        return true;
    }
    int GetViewMode() const override { return m_mode; }
    int GetCurrentPage() const override { return m_current; }
    void SwitchMemoWindows(int oldMode, int newMode) override {
        m_list.SwitchMemoWindows(oldMode, newMode, &m_pageNotes, &m_reflowNotes);
    }
    NoteWindowHost* PageNoteHost() override { return &m_pageNotes; }
    int64_t GetFirstReadTime() const override {
        int64_t first, seconds, opened;
        m_time.GetReadingTime(first, seconds, opened);
        return first;
    }
    int64_t SecondsReadNow() const override { return m_time.SecondsReadNow(); }
    std::string GetPageTimeXml() const override { return m_time.GetPageTimeXml(); }
    void AddPageTime(int page, int seconds) override { m_time.AddPageTime(page, seconds); }
    void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) override {
        m_time.SetReadingTime(firstRead, secondsRead);
        if (page >= 0) m_navigated.push_back(page);
    }

    kf::TempDir m_dir;
    std::string m_path;
    CLBFObject m_book{0};
    CReadingTime m_time{[] { return kNow; }};
    CAnnotationList m_list;
    MemoryNoteHost m_pageNotes, m_reflowNotes;
    int m_mode = 1;
    int m_current = 2;
    std::vector<int> m_navigated;
};

int Count(const CAnnotationList& list, int type) {
    int n = 0;
    for (const auto& a : list.GetAnnotations()) n += a->m_type == type;
    return n;
}

// Two XML trees with the same elements, attributes and (trimmed) texts in the same order.
void ExpectSameTree(const pugi::xml_node& a, const pugi::xml_node& b, const std::string& where) {
    ASSERT_STREQ(a.name(), b.name()) << where;
    std::vector<std::pair<std::string, std::string>> aa, ba;
    for (auto x : a.attributes()) aa.emplace_back(x.name(), x.value());
    for (auto x : b.attributes()) ba.emplace_back(x.name(), x.value());
    EXPECT_EQ(aa, ba) << where << "/" << a.name();
    auto trimmed = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t\r\n"));
        s.erase(s.find_last_not_of(" \t\r\n") + 1);
        return s;
    };
    EXPECT_EQ(trimmed(a.text().get()), trimmed(b.text().get())) << where << "/" << a.name();
    auto ac = a.children(), bc = b.children();
    auto ai = ac.begin(), bi = bc.begin();
    for (; ai != ac.end() && bi != bc.end(); ++ai, ++bi)
        if (ai->type() == pugi::node_element || bi->type() == pugi::node_element)
            ExpectSameTree(*ai, *bi, where + "/" + a.name());
    EXPECT_TRUE(ai == ac.end() && bi == bc.end()) << where << "/" << a.name() << ": child counts differ";
}

const char* const kPage3Golden = R"(<?xml version="1.0" encoding="utf-8"?>
<Annotation>
<Bookmark page="2" color="65280" ratio="1.000000" position="0" size="-30,120,30,20" >Fish &amp; &lt;chips&gt;</Bookmark>
<Scribble page="2" color="255" ratio="1.000000" thickness="3" >
<ConPoint>
10,20/30,40/
</ConPoint>
<DrawPoint>
10,20/30,40/
</DrawPoint>
</Scribble>
<LightPen page="2" color="65535" ratio="1.000000" >
<ConPoint>
5,6/7,8/9,10/
</ConPoint>
<DrawPoint>
5,6/7,8/9,10/
</DrawPoint>
</LightPen>
<Underline page="2" color="128" ratio="1.000000" ptstart="40,50" ptend="140,50" />
<Memo page="2" color="13478554" ratio="1.000000" fontsize="15" status="0" size="60,200,200,80" >
line one
line two</Memo>
	<TimeInfo>
		<StartTime>1700000000</StartTime>
		<Duration>3600</Duration>
		<LastPage>2</LastPage>
		<PageTime page="2" duration="30"/>
</TimeInfo>
</Annotation>
)";

}  // namespace

TEST(AnnotationFile, ExportOfOnePageMatchesTheGoldenFile) {
    FileDoc doc(ExportBook());
    doc.m_time.AccumulatePageTime(kNow + 30, 2, 6);  // (2, 30): entered at the open, left 30 s later
    CAnnotationXmlWriter writer(&doc);
    const std::string path = doc.m_dir.path() + "/page3.kva";
    writer.SetPath(path);
    writer.m_choosePages = [](int count, std::vector<int>& pages) {
        EXPECT_EQ(count, 6);
        pages = {3};
        return true;
    };
    ASSERT_EQ(writer.ExportToFile(), 0);
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n", 0), 0u);
    pugi::xml_document got, want;
    ASSERT_TRUE(got.load_string(written.c_str()));
    ASSERT_TRUE(want.load_string(kPage3Golden));
    ExpectSameTree(got.document_element(), want.document_element(), "");
}

TEST(AnnotationFile, ExportThenImportIntoAFreshCopyIsWholeAndASecondImportAddsNothing) {
    FileDoc source(ExportBook());
    // Texts a file must still carry: markup characters, and characters XML cannot hold.
    auto* extra = static_cast<CBookmarkAnnotation*>(source.m_list.AddAnnotation(ANNOT_BOOKMARK));
    extra->m_nPage = 3;
    extra->PlaceAt({10, 10}, RECT{0, 0, 600, 800}, 1.0f, false);
    extra->SetText(std::u16string(u"a&b<c>d") + char16_t(1) + char16_t(0xD800) + u"e");
    CAnnotationXmlWriter writer(&source);
    ASSERT_EQ(writer.BuildXml({1, 2, 3, 4, 5, 6}), 0);
    const std::string xml = writer.Xml();

    kf::Book blank = XmlSample();
    FileDoc target(blank);
    ASSERT_EQ(target.m_list.GetAnnotationCount(), 0);
    CAnnotationXmlReader reader(&target);
    ASSERT_EQ(reader.Load(xml.data(), xml.size(), false), 0);
    const int kinds[] = {ANNOT_BOOKMARK, ANNOT_SCRIBBLE, ANNOT_LIGHTPEN, ANNOT_LINE, ANNOT_MEMO};
    for (int type : kinds) EXPECT_EQ(Count(target.m_list, type), Count(source.m_list, type)) << type;
    // The bookmark text comes back, with U+FFFD where XML could not hold a character.
    bool found = false;
    for (const auto& a : target.m_list.GetAnnotations())
        if (a->m_type == ANNOT_BOOKMARK && a->m_nPage == 3) {
            found = true;
            EXPECT_EQ(static_cast<const CBookmarkAnnotation&>(*a).GetText(), u"a&b<c>d\uFFFD\uFFFDe");
        }
    EXPECT_TRUE(found);
    // The memo keeps its lines and its place.
    for (const auto& a : target.m_list.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) {
            const auto& m = static_cast<const CMemoAnnotation&>(*a);
            EXPECT_EQ(m.NoteText(false), u"line one\r\nline two");
            EXPECT_EQ(m.m_ptTopLeft, (POINT{60, 200}));
            EXPECT_EQ(m.NoteFontHeight(false), 15);
            ASSERT_NE(m.GetNoteWindow(), nullptr);
            EXPECT_FALSE(m.GetNoteWindow()->IsVisible());
        }

    // The original finds every annotation there already (the bookmark whose text the file
    // could not hold exactly takes the file's text after its own).
    const int sourceCount = source.m_list.GetAnnotationCount();
    ASSERT_EQ(CAnnotationXmlReader(&source).Load(xml.data(), xml.size(), false), 0);
    EXPECT_EQ(source.m_list.GetAnnotationCount(), sourceCount);
    // A second import into the copy changes nothing at all.
    for (FileDoc* doc : {&target}) {
        const int before = doc->m_list.GetAnnotationCount();
        std::vector<std::u16string> texts;
        for (const auto& a : doc->m_list.GetAnnotations())
            if (a->m_type == ANNOT_BOOKMARK) texts.push_back(static_cast<const CBookmarkAnnotation&>(*a).GetText());
        ASSERT_EQ(CAnnotationXmlReader(doc).Load(xml.data(), xml.size(), false), 0);
        EXPECT_EQ(doc->m_list.GetAnnotationCount(), before);
        std::vector<std::u16string> after;
        for (const auto& a : doc->m_list.GetAnnotations())
            if (a->m_type == ANNOT_BOOKMARK) after.push_back(static_cast<const CBookmarkAnnotation&>(*a).GetText());
        EXPECT_EQ(after, texts);
    }
}

namespace {

// What the page view does to the memos of a page it shows at `zoom`: sizes their notes for
// the zoom and places them on the page.
void ShowMemos(CAnnotationList& list, float zoom) {
    for (const auto& a : list.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) {
            auto& memo = static_cast<CMemoAnnotation&>(*a);
            memo.SetRatio(zoom);
            memo.SetViewRect(RECT{12, 34, 12 + int(600 * zoom), 34 + int(800 * zoom)});
        }
}

}  // namespace

// A file round trip gives back the same marks, the memos' sizes among them, whatever zoom the
// memos were shown at while they were written out and after they came in.
TEST(AnnotationFile, ARoundTripGivesBackTheSameMarksAtAnyZoom) {
    kf::Book book = ExportBook();
    book.annotations.memos[0].width = 406, book.annotations.memos[0].height = 406;
    kf::Memo folded;
    folded.page = 4, folded.collapsed = 1, folded.text = u"folded";
    folded.x = 300, folded.y = 500, folded.width = 333, folded.height = 171, folded.font_height = 19;
    book.annotations.memos.push_back(folded);
    struct Case {
        const char* name;
        float out, in;  // the zoom the memos are shown at, 0 for not shown
    } cases[] = {{"shown at one zoom throughout", 0.37f, 0.37f},
                 {"shown at another zoom after", 0.37f, 1.6f},
                 {"shown only after", 0.0f, 0.3664f},
                 {"never shown", 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDoc source(book);
        if (c.out > 0) ShowMemos(source.m_list, c.out);
        CAnnotationXmlWriter writer(&source);
        ASSERT_EQ(writer.BuildXml({1, 2, 3, 4, 5, 6}), 0);
        pugi::xml_document written;
        ASSERT_TRUE(written.load_string(writer.Xml().c_str()));
        EXPECT_STREQ(written.document_element().child("Memo").attribute("size").value(), "60,200,406,406");

        FileDoc target(XmlSample());
        ASSERT_EQ(CAnnotationXmlReader(&target).Load(writer.Xml().data(), writer.Xml().size(), false), 0);
        if (c.in > 0) ShowMemos(target.m_list, c.in);
        CAnnotationList::Records want = source.m_list.MakeRecords(1), got = target.m_list.MakeRecords(1);
        ASSERT_EQ(got.memos.size(), 2u);
        EXPECT_EQ((std::vector<int>{got.memos[0].width, got.memos[0].height}), (std::vector<int>{406, 406}));
        EXPECT_EQ((std::vector<int>{got.memos[1].width, got.memos[1].height}), (std::vector<int>{333, 171}));
        // Bookmarks are placed anew on the way in; everything else is as it left.
        EXPECT_EQ(got.bookmarks.size(), want.bookmarks.size());
        want.bookmarks.clear(), got.bookmarks.clear();
        EXPECT_TRUE(CAnnotationList::SameRecords(want, got));
    }
}

// A recovery file names its book ahead of every annotation, with any bytes a path may hold;
// a file cut short still names it, a file that names none gives none, and readers of the
// file skip the name as one more element.
TEST(AnnotationFile, AFileNamesItsBookAndStillImportsAnywhere) {
    FileDoc source(ExportBook());
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"plain", "/home/reader/books/same.kvr"},
                 {"markup, quotes, percent and spaces", "/tmp/a \"b\" & 'c' <d> 100%/e.kvr"},
                 {"not UTF-8, with controls", std::string("/tmp/\xff\xfe\x01\t/\xc3\xa9.kvr")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnnotationXmlWriter writer(&source);
        const AnnotationFileBook book{"0123456789abcdef0123456789abcdef0123", c.path};
        writer.SetBook(book);
        ASSERT_EQ(writer.BuildXml({1, 2, 3, 4, 5, 6}), 0);
        const std::string& xml = writer.Xml();
        const std::string whole = WriteFile(source.m_dir.path() + "/whole.kva", xml);
        AnnotationFileBook named;
        ASSERT_TRUE(ReadAnnotationFileBook(whole, named));
        EXPECT_EQ(named, book);
        // Cut short in its first annotation.
        const std::string cut = WriteFile(source.m_dir.path() + "/cut.kva", xml.substr(0, xml.find("<Bookmark") + 12));
        named = {};
        ASSERT_TRUE(ReadAnnotationFileBook(cut, named));
        EXPECT_EQ(named, book);
        // It imports as a file without the name does.
        FileDoc target(XmlSample());
        ASSERT_EQ(CAnnotationXmlReader(&target).Load(xml.data(), xml.size(), false), 0);
        EXPECT_EQ(target.m_list.GetAnnotationCount(), source.m_list.GetAnnotationCount());
    }
    CAnnotationXmlWriter plain(&source);
    ASSERT_EQ(plain.BuildXml({1, 2, 3, 4, 5, 6}), 0);
    EXPECT_EQ(plain.Xml().find("<Book "), std::string::npos) << "an export names no book";
    AnnotationFileBook none;
    EXPECT_FALSE(ReadAnnotationFileBook(WriteFile(source.m_dir.path() + "/plain.kva", plain.Xml()), none));
    EXPECT_FALSE(ReadAnnotationFileBook(source.m_dir.path() + "/missing.kva", none));
    EXPECT_FALSE(ReadAnnotationFileBook(WriteFile(source.m_dir.path() + "/odd.kva",
                                                  "<Annotation><Book id=\"x\" path=\"%zz\" /></Annotation>"),
                                        none));
}

TEST(AnnotationFile, ImportRulesForPointsBookmarksAndMemos) {
    FileDoc doc(XmlSample());
    tagSIZE size;
    doc.GetLayoutPageSize(0, size);
    const std::string W = std::to_string(size.cx), H = std::to_string(size.cy);
    const std::string xml =
        "<Annotation>"
        // The third point lies beyond the page width: the first two stay.
        "<Scribble page=\"1\" color=\"5\" ratio=\"1.0\" thickness=\"2\"><ConPoint>\n1,1/2,2/" + W +
        ",3/4,4/\n</ConPoint><DrawPoint>\n1,1/junk/5,5/\n</DrawPoint></Scribble>"
        // A list that is junk from its start gives no annotation.
        "<LightPen page=\"1\" color=\"5\" ratio=\"1.0\"><ConPoint>x,1/</ConPoint><DrawPoint>1,1/</DrawPoint></LightPen>"
        // Bookmark on the right edge: its left is the page width.
        "<Bookmark page=\"2\" color=\"7\" ratio=\"1.0\" position=\"2\" size=\"0," + H + ",30,20\" >first</Bookmark>"
        "<Bookmark page=\"2\" color=\"7\" ratio=\"1.0\" position=\"2\" size=\"0,0,30,20\" > second </Bookmark>"
        // A memo past the page corner comes 10 units inside it.
        "<Memo page=\"3\" color=\"1\" ratio=\"2.0\" fontsize=\"20\" status=\"1\" size=\"99999,99999,50,40\" >\nhi\nthere</Memo>"
        "</Annotation>";
    ASSERT_EQ(CAnnotationXmlReader(&doc).Load(xml.data(), xml.size(), false), 0);
    ASSERT_EQ(doc.m_list.GetAnnotationCount(), 3);
    const auto& all = doc.m_list.GetAnnotations();
    const auto& s = static_cast<const CScribbleAnnotation&>(*all[0]);
    EXPECT_EQ(s.m_controlPoints, (std::vector<POINT>{{1, 1}, {2, 2}}));
    EXPECT_EQ(s.DrawnPoints(), (std::vector<POINT>{{1, 1}}));
    EXPECT_EQ(s.m_nThickness, 2);
    const auto& b = static_cast<const CBookmarkAnnotation&>(*all[1]);
    EXPECT_EQ(b.GetText(), u"first// second ");
    EXPECT_EQ(b.m_nEdge, 2);
    const auto& m = static_cast<const CMemoAnnotation&>(*all[2]);
    EXPECT_EQ(m.m_ptTopLeft, (POINT{size.cx - 10, size.cy - 10}));
    EXPECT_EQ(m.NoteText(false), u"hi\r\nthere");
    EXPECT_EQ(m.NoteRect(false), (RECT{size.cx - 10, size.cy - 10, size.cx + 40, size.cy + 30}));
    EXPECT_TRUE(m.NoteCollapsed(false));
}

TEST(AnnotationFile, ReadingTimeIsTakenOnlyWhenAskedAndNavigatesOnceToAPageOfTheBook) {
    struct Case {
        const char* block;
        bool withTime;
        int result;
        int64_t first, seconds;
        std::vector<int> navigated;
    };
    const Case cases[] = {
        {"<StartTime>100</StartTime><Duration>50</Duration><LastPage>4</LastPage>", true, 0, 100, 50, {4}},
        {"<StartTime>100</StartTime><Duration>-50</Duration><LastPage>-1</LastPage>", true, 0, 100, 0, {}},
        {"<StartTime>100</StartTime><Duration>50</Duration><LastPage>6</LastPage>", true, 0, 100, 50, {}},
        {"<StartTime>100</StartTime><Duration>50</Duration><LastPage>4</LastPage>", false, 0, 1700000000, 3600, {}},
        {"<Duration>50</Duration>", true, -6, 1700000000, 3600, {}},
        {"<StartTime>99999999999</StartTime><Duration>5</Duration>", true, -6, 1700000000, 3600, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        FileDoc doc(ExportBook());
        const std::string xml = std::string("<Annotation><TimeInfo>") + c.block +
                                "<PageTime page=\"1\" duration=\"7\"/><PageTime page=\"1\" duration=\"9\"/>"
                                "</TimeInfo></Annotation>";
        EXPECT_EQ(CAnnotationXmlReader(&doc).Load(xml.data(), xml.size(), c.withTime), c.result);
        int64_t first, seconds, opened;
        doc.m_time.GetReadingTime(first, seconds, opened);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(doc.m_navigated, c.navigated);
        if (c.withTime) EXPECT_EQ(doc.m_time.PageTimes(), (std::vector<std::pair<int, int>>{{1, 7}}));
        else EXPECT_TRUE(doc.m_time.PageTimes().empty());
    }
}

// Numbers past what a file can hold are written at the end of their range, so an export always
// imports again: a reading time beyond an int, and a memo and a bookmark whose tiny ratio makes
// their size and place huge.
TEST(AnnotationFile, ValuesTooWideForTheFileAreWrittenSoTheyImportAgain) {
    struct LongReader : FileDoc {
        using FileDoc::FileDoc;
        int64_t GetFirstReadTime() const override { return -5'000'000'000; }
        int64_t SecondsReadNow() const override { return 5'000'000'000; }
    };
    LongReader source(XmlSample());
    const std::string memo =
        // The note is kept to its page on the way in (its size is in page units at any ratio).
        "<Annotation><Memo page=\"1\" color=\"1\" ratio=\"0.000001\" fontsize=\"12\" status=\"0\" "
        "size=\"5,5,2000000000,2000000000\" >wide</Memo>"
        "<Bookmark page=\"1\" color=\"1\" ratio=\"0.000000001\" position=\"2\" size=\"0,100,30,20\" >far</Bookmark>"
        "</Annotation>";
    ASSERT_EQ(CAnnotationXmlReader(&source).Load(memo.data(), memo.size(), false), 0);
    ASSERT_EQ(Count(source.m_list, ANNOT_MEMO), 1);
    ASSERT_EQ(Count(source.m_list, ANNOT_BOOKMARK), 1);
    // Then it is written while its note is unzoomed by a tiny ratio.
    for (const auto& a : source.m_list.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) a->m_fRatio = 0.000001f;

    CAnnotationXmlWriter writer(&source);
    ASSERT_EQ(writer.BuildXml({1, 2, 3, 4, 5, 6}), 0);
    pugi::xml_document written;
    ASSERT_TRUE(written.load_string(writer.Xml().c_str()));
    const pugi::xml_node root = written.document_element();
    EXPECT_STREQ(root.child("TimeInfo").child_value("StartTime"), "-2147483648");
    EXPECT_STREQ(root.child("TimeInfo").child_value("Duration"), "2147483647");
    // The page's size over the ratio: far past the page, and not wrapped.
    long long w = 0, h = 0;
    ASSERT_EQ(std::sscanf(root.child("Memo").attribute("size").value(), "5,5,%lld,%lld", &w, &h), 2);
    EXPECT_GT(w, 500'000'000);
    EXPECT_GT(h, 500'000'000);
    EXPECT_LE(w, std::numeric_limits<int>::max());
    EXPECT_LE(h, std::numeric_limits<int>::max());
    // On the right edge, past every page width an int can hold.
    EXPECT_STREQ(root.child("Bookmark").attribute("size").value(), "2147483647,2147483647,0,2147483647");

    FileDoc target(XmlSample());
    ASSERT_EQ(CAnnotationXmlReader(&target).Load(writer.Xml().data(), writer.Xml().size(), true), 0);
    EXPECT_EQ(Count(target.m_list, ANNOT_MEMO), 1);
    EXPECT_EQ(Count(target.m_list, ANNOT_BOOKMARK), 1);
    int64_t first, seconds, opened;
    target.m_time.GetReadingTime(first, seconds, opened);
    EXPECT_EQ(first, std::numeric_limits<int>::min());
    EXPECT_EQ(seconds, std::numeric_limits<int>::max());
}

TEST(AnnotationFile, BadFilesGiveTheirCodeAndChangeNothing) {
    FileDoc doc(ExportBook());
    const int before = doc.m_list.GetAnnotationCount();
    const std::string dir = doc.m_dir.path();
    const std::string good = "ratio=\"1.0\" ptstart=\"1,1\" ptend=\"2,2\"";
    struct Case {
        std::string name, text;
        int result;
    };
    const Case cases[] = {
        {"not xml", "this is not < xml", -5},
        {"cut short", "<Annotation><Underline page=\"1\"", -5},
        {"other root", "<Notes><Underline page=\"1\" color=\"1\" " + good + "/></Notes>", -5},
        {"empty", "", -5},
        {"entities", "<!DOCTYPE Annotation [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                     "<Annotation><Bookmark page=\"9\" color=\"1\" ratio=\"1\" position=\"0\" size=\"0,0,1,1\">&b;</Bookmark></Annotation>",
         0},
        {"missing page", "<Annotation><Underline color=\"1\" " + good + "/></Annotation>", 0},
        {"page past the book", "<Annotation><Underline page=\"6\" color=\"1\" " + good + "/></Annotation>", 0},
        {"negative page", "<Annotation><Underline page=\"-1\" color=\"1\" " + good + "/></Annotation>", 0},
        {"page past int", "<Annotation><Underline page=\"99999999999\" color=\"1\" " + good + "/></Annotation>", 0},
        {"junk page", "<Annotation><Underline page=\"1x\" color=\"1\" " + good + "/></Annotation>", 0},
        {"ratio 0", "<Annotation><Underline page=\"1\" color=\"1\" ratio=\"0\" ptstart=\"1,1\" ptend=\"2,2\"/></Annotation>", 0},
        {"ratio junk", "<Annotation><Underline page=\"1\" color=\"1\" ratio=\"nan\" ptstart=\"1,1\" ptend=\"2,2\"/></Annotation>", 0},
        {"point off the page", "<Annotation><Underline page=\"1\" color=\"1\" ratio=\"1\" ptstart=\"1,1\" ptend=\"2,-2\"/></Annotation>", 0},
        {"no points", "<Annotation><Scribble page=\"1\" color=\"1\" ratio=\"1\" thickness=\"1\"/></Annotation>", 0},
        {"memo without size", "<Annotation><Memo page=\"1\" color=\"1\" ratio=\"1\" fontsize=\"3\" status=\"0\">x</Memo></Annotation>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CAnnotationXmlReader(&doc).Load(c.text.data(), c.text.size(), false), c.result);
        EXPECT_EQ(doc.m_list.GetAnnotationCount(), before);
        // The same from a file.
        CAnnotationXmlReader fromFile(&doc);
        fromFile.SetPath(WriteFile(dir + "/case.kva", c.text));
        EXPECT_EQ(fromFile.Load(nullptr, 0, false), c.result);
        EXPECT_EQ(doc.m_list.GetAnnotationCount(), before);
    }
    // Paths that are no file to read.
    ASSERT_EQ(mkfifo((dir + "/pipe.kva").c_str(), 0600), 0);
    for (const std::string& path : {dir + "/missing.kva", dir, dir + "/pipe.kva"}) {
        CAnnotationXmlReader reader(&doc);
        reader.SetPath(path);
        EXPECT_EQ(reader.Load(nullptr, 0, false), -3) << path;
    }
    EXPECT_EQ(CAnnotationXmlReader(nullptr).Load("<Annotation/>", 13, false), -2);
}

namespace {

// Exports every page of `book`'s annotations into `to` in a new run of this program (see
// AnnotationFileChild), `under` "full disk" (a 64-byte file-size limit) or "another user"
// (the unprivileged user when this process is root): minus the export's result (5 for its
// -5), 120 and up when the rights could not be given up, or -1 when it did not end.
int ExportAnew(const std::string& book, const std::string& to, const std::string& under) {
    return kf::RunTestAnew("AnnotationFileChild.DISABLED_Export",
                           {"QV_EXPORT_BOOK=" + book, "QV_EXPORT_TO=" + to, "QV_EXPORT_UNDER=" + under}, 30000);
}

}  // namespace

TEST(AnnotationFile, AFailedExportKeepsTheOldFileAndNamesItsCode) {
    FileDoc doc(ExportBook());
    const std::string dir = doc.m_dir.path();
    auto all = [](int count, std::vector<int>& pages) {
        for (int p = 1; p <= count; ++p) pages.push_back(p);
        return true;
    };
    CAnnotationXmlWriter writer(&doc);
    writer.m_choosePages = all;
    EXPECT_EQ(writer.ExportToFile(), -3);  // no path
    writer.SetPath(dir + "/out.kva");
    writer.m_choosePages = [](int, std::vector<int>&) { return false; };
    EXPECT_EQ(writer.ExportToFile(), -6);  // the page-range dialog was left
    writer.m_choosePages = all;
    EXPECT_EQ(CAnnotationXmlWriter(nullptr).BuildXml({1}), -1);

    // A folder, a pipe and a path in a missing folder are never written.
    ASSERT_EQ(mkdir((dir + "/folder.kva").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.kva").c_str(), 0600), 0);
    for (const std::string& path : {dir + "/folder.kva", dir + "/pipe.kva", dir + "/none/out.kva"}) {
        writer.SetPath(path);
        EXPECT_EQ(writer.ExportToFile(), -5) << path;
    }

    // A full disk: the old file stays as it was and no temporary file is left.
    const std::string old = WriteFile(dir + "/old.kva", "<Annotation/>\n");
    EXPECT_EQ(ExportAnew(doc.m_path, old, "full disk"), 5);
    EXPECT_EQ(ReadFile(old), "<Annotation/>\n");

    // A folder the user may not write to.
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(locked));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir));
    EXPECT_EQ(ExportAnew(doc.m_path, locked + "/out.kva", "another user"), 5);

    // And a write that works replaces the old file whole.
    writer.SetPath(old);
    ASSERT_EQ(writer.ExportToFile(), 0);
    EXPECT_NE(ReadFile(old).find("<TimeInfo>"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind("old.kva.", 0), std::string::npos) << entry.path();
}

// The export's own process (see ExportAnew): disabled, so it runs only when asked for. It
// ends with minus the export's result, so an exit code of 0 never passes for a failed export.
TEST(AnnotationFileChild, DISABLED_Export) {
    const char* book = std::getenv("QV_EXPORT_BOOK");
    const char* to = std::getenv("QV_EXPORT_TO");
    const char* under = std::getenv("QV_EXPORT_UNDER");
    if (!book || !to || !under) GTEST_SKIP() << "run by ExportAnew only";
    const std::string how = under;
    if (how == "another user") {
        const int failed = platform_test::DropRootTo(platform_test::UnprivilegedUid(), platform_test::UnprivilegedGid());
        if (failed) _exit(failed);
    } else if (how != "full disk") {
        _exit(119);
    }
    int result = 0;
    {
        FileDoc doc{std::string(book)};
        if (how == "full disk") {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 64;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        CAnnotationXmlWriter writer(&doc);
        writer.m_choosePages = [](int count, std::vector<int>& pages) {
            for (int p = 1; p <= count; ++p) pages.push_back(p);
            return true;
        };
        writer.SetPath(to);
        result = writer.ExportToFile();
    }
    std::fflush(stdout);
    _exit(-result);
}

// What an outside file gives is kept to the page and to the note's font range; strokes stay
// as they come (their lists already stop at the first point off the page).
TEST(AnnotationFile, ImportKeepsMemosAndBookmarksToThePage) {
    FileDoc doc(Sample());
    tagSIZE size;
    doc.GetLayoutPageSize(1, size);
    const std::string W = std::to_string(size.cx), H = std::to_string(size.cy);
    struct MemoCase {
        std::string rect, font;
        POINT corner;
        int width, height, fontHeight;
    };
    const MemoCase memos[] = {
        {"-5,-7,30,20", "12", {0, 0}, 30, 20, 12},
        {"-2147483648,3,30,20", "14", {0, 3}, 30, 20, 14},
        {"4,4,99999," + H, "6", {4, 4}, size.cx, size.cy, 6},
        {"5,5,-40,-2147483648", "72", {5, 5}, 0, 0, 72},
        {"6,6,10,10", "-2147483648", {6, 6}, 10, 10, kDefaultMemoFontHeight},
        {"7,7,10,10", "0", {7, 7}, 10, 10, kDefaultMemoFontHeight},
        {"8,8,10,10", "5", {8, 8}, 10, 10, kDefaultMemoFontHeight},
        {"9,9,10,10", "73", {9, 9}, 10, 10, kDefaultMemoFontHeight},
    };
    std::string xml = "<Annotation>";
    for (size_t i = 0; i < std::size(memos); ++i)
        xml += "<Memo page=\"1\" color=\"1\" ratio=\"1.0\" fontsize=\"" + memos[i].font + "\" status=\"0\" size=\"" +
               memos[i].rect + "\" >memo " + std::to_string(i) + "</Memo>";
    xml += "<Bookmark page=\"2\" color=\"7\" ratio=\"1.0\" position=\"0\" size=\"-99999,5,30,20\" >far left</Bookmark>"
           "<Bookmark page=\"3\" color=\"7\" ratio=\"1.0\" position=\"0\" size=\"5,5,99999,99999\" >huge</Bookmark>"
           "<Bookmark page=\"4\" color=\"7\" ratio=\"1.0\" position=\"1\" size=\"3,-2147483648,30,-20\" >above</Bookmark>";
    xml += "</Annotation>";
    const size_t before = doc.m_list.GetAnnotations().size();
    ASSERT_EQ(CAnnotationXmlReader(&doc).Load(xml.data(), xml.size(), false), 0);
    const auto& all = doc.m_list.GetAnnotations();
    ASSERT_EQ(all.size(), before + std::size(memos) + 3);
    for (size_t i = 0; i < std::size(memos); ++i) {
        SCOPED_TRACE(memos[i].rect + " font " + memos[i].font);
        const auto& m = static_cast<const CMemoAnnotation&>(*all[before + i]);
        EXPECT_EQ(m.m_ptTopLeft, memos[i].corner);
        const RECT r = m.NoteRect(false);
        EXPECT_EQ(r.right - r.left, memos[i].width);
        EXPECT_EQ(r.bottom - r.top, memos[i].height);
        EXPECT_EQ(m.m_nFontHeight, memos[i].fontHeight);
    }
    for (size_t i = before + std::size(memos); i < all.size(); ++i) {
        const auto& b = static_cast<const CBookmarkAnnotation&>(*all[i]);
        SCOPED_TRACE(std::string(b.GetText().begin(), b.GetText().end()));
        EXPECT_GE(b.m_nWidth, 0);
        EXPECT_GE(b.m_nHeight, 0);
        EXPECT_LE(b.m_nWidth, size.cx);
        EXPECT_LE(b.m_nHeight, size.cy);
        EXPECT_GE(b.m_nLeft, -b.m_nWidth);
        EXPECT_LE(b.m_nLeft, size.cx);
        EXPECT_GE(b.m_nTop, -b.m_nHeight);
        EXPECT_LE(b.m_nTop, size.cy);
    }
}

// A file over the limit is refused before it is read, whatever it holds.
TEST(AnnotationFile, AFileOverTheLimitIsNotRead) {
    FileDoc doc(Sample());
    const int before = doc.m_list.GetAnnotationCount();
    const std::string path = doc.m_dir.path() + "/large.kva";
    WriteFile(path, "<Annotation><Underline page=\"1\" color=\"1\" ratio=\"1\" ptstart=\"1,1\" ptend=\"2,2\"/>");
    for (const uint64_t size : {uint64_t{kMaxAnnotationFileBytes} + 1, uint64_t{8} << 30}) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk used
        CAnnotationXmlReader reader(&doc);
        reader.SetPath(path);
        EXPECT_EQ(reader.Load(nullptr, 0, false), kAnnotationFileTooLarge) << size;
        EXPECT_EQ(doc.m_list.GetAnnotationCount(), before);
    }
    // At the limit it is read (and this one is no annotation file).
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxAnnotationFileBytes)), 0);
    CAnnotationXmlReader reader(&doc);
    reader.SetPath(path);
    EXPECT_EQ(reader.Load(nullptr, 0, false), kAnnotationFileBadFile);
}

}  // namespace annotation_xml_tests
