// The annotation list against real books: loading the library's records, saving them back
// through the library and reading the saved book again.
#include <gtest/gtest.h>

#include <fstream>

#include "doclib/lbf_object.h"
#include "reader/document/annotation_list.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;

namespace {

// The six-page sample book, its pages made once.
const kf::Book& Sample() {
    // Built on the first call and kept for the whole run. It is handed out as a const reference,
    // so a test that wants a different book has to change a copy, as AnnotatedBook does.
    static const kf::Book book = kf::SampleBook(6);
    return book;
}

// Texts come back from the library with their terminating zero counted as a character, so a plain
// literal would not compare equal: u"Chapter" has 7 characters, its stored form 8.
std::u16string Stored(const std::u16string& text) { return text + u'\0'; }

// The sample book with one annotation of each kind and stroke lengths 3, 4 and 5.
kf::Book AnnotatedBook() {
    // The assignment copies, so the shared book keeps its own annotations. Setting b.annotations
    // at the end replaces the copied ones as a whole, which lets the tests count on exactly the
    // records made here.
    kf::Book b = Sample();
    kf::Annotations a;
    // The rectangle is left, top, width and height. Its left of -30 does not fit a tab on edge 2,
    // the last field, so a loader that worked the place out again from the edge would be noticed.
    // The value 7 differs from the 13 that saving writes.
    a.bookmarks.push_back({5, u"Last page", {-30, 120, 30, 20}, 1.0f, 7, 0x00FF0000, 2});
    a.bookmarks.push_back({1, u"", {10, -25, 30, 20}, 0.0f, 13, 0x0000FF00, 1});
    // The thickness 22 is deliberately not the 10 that a save writes for light pens, so the round
    // trip can tell a rewritten field from a copied one. The same holds for the last field of the
    // line below, 3 against 1.
    a.light_pens.push_back({2, {{10, 10}, {60, 12}, {110, 15}}, 1.0f, 0x0000FFFF, 22});
    // Four points are the fewest that get smoothed. With the three of the light pen and the five
    // of the next scribble, the set covers both sides of that limit.
    a.scribbles.push_back({0, {{100, 100}, {140, 130}, {180, 110}, {220, 150}}, 1.0f, 0x00008000, 4});
    a.scribbles.push_back({3, {{1, 2}, {30, 40}, {60, 20}, {90, 70}, {120, 10}}, 1.0f, 0x00800000, 2});
    a.lines.push_back({0, 40, 760, 560, 760, 1.0f, 0x000000FF, 3});
    kf::Memo memo;
    memo.page = 0;
    memo.collapsed = 1;
    memo.text = u"A memo on the first page";
    memo.x = 60, memo.y = 200, memo.width = 200, memo.height = 80;
    memo.font_height = 15;
    memo.colour = 0x0080FFFF;
    a.memos.push_back(memo);
    // Text, colour, ratio and the folded state keep the defaults of kf::Memo, so this record
    // covers a memo whose note has nothing written in it.
    kf::Memo empty;
    empty.page = 4;
    empty.x = 5, empty.y = 6, empty.width = 40, empty.height = 30;
    a.memos.push_back(empty);
    b.annotations = a;
    return b;
}

// Puts a book into a real file for the time of one test. Every Open reads that file afresh into a
// new library object, so what a test sees after a save came from the disk and not from the object
// that saved.
class BookOnDisk {
public:
    explicit BookOnDisk(const kf::Book& book) : m_path(m_dir.path() + "/book.kvr") {
        const kf::Bytes bytes = kf::WriteKvr(book);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a test can open the book. Binary mode keeps bytes that look like line ends unchanged.
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& path() const { return m_path; }
    // Opening is checked with EXPECT because ASSERT returns without a value and so cannot stand in
    // a function that returns one. The object is returned even when opening failed, with the path
    // in the failure message.
    std::unique_ptr<CLBFObject> Open() const {
        auto doc = std::make_unique<CLBFObject>(0);
        doc->SetOpenPause(0);
        // The sink takes the library's messages and drops them. It is set before Open so that
        // messages from the opening itself go there too.
        doc->SetMessageSink([](const LibraryMessage&) {});
        EXPECT_EQ(doc->Open(m_path.c_str()), 1) << m_path;
        return doc;
    }

private:
    // Has to stay declared before m_path: members are built in the order of declaration, and the
    // constructor makes m_path from this directory's path.
    kf::TempDir m_dir;
    std::string m_path;
};

// The cast is not checked at run time. A caller must know the kind from m_type or from the place
// in the list; a wrong T would read fields that the object does not have.
template <typename T>
const T& As(const CAnnotation& a) {
    return static_cast<const T&>(a);
}

// Loading is checked field by field against the literals of AnnotatedBook, so a mistake that
// loading and saving share, which a round trip would hide, still shows up here.
TEST(LoadAnnotations, SampleBookInTheLibrarysOrder) {
    BookOnDisk book(AnnotatedBook());
    auto doc = book.Open();
    MemoryNoteHost pageView;
    CAnnotationList list;
    list.LoadAnnotations(*doc, &pageView);
    EXPECT_FALSE(list.IsChanged());  // loading is no change: no save offer
    const auto& all = list.GetAnnotations();
    ASSERT_EQ(all.size(), 8u);
    // The list runs kind by kind, not page by page: bookmarks (1), light pens (3), scribbles (2),
    // lines (4), memos (5). Light pens come before scribbles although their number is higher.
    // Within a kind the stored order stays, so the bookmark on page 5 precedes the one on page 1.
    // The fixed indexes below rest on this order.
    const int types[] = {1, 1, 3, 2, 2, 4, 5, 5};
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->m_type, types[i]) << i;

    const auto& b = As<CBookmarkAnnotation>(*all[0]);
    EXPECT_EQ(b.m_nPage, 5);
    EXPECT_EQ(b.m_nEdge, 2);
    EXPECT_EQ(b.m_colour, 0x00FF0000u);
    // RECT only carries four numbers for the comparison here: its last two are the width and
    // height, not the right and bottom.
    EXPECT_EQ((RECT{b.m_nLeft, b.m_nTop, b.m_nWidth, b.m_nHeight}), (RECT{-30, 120, 30, 20}));
    EXPECT_EQ(b.GetText(), u"Last page");
    EXPECT_FALSE(As<CBookmarkAnnotation>(*all[1]).HasText());
    EXPECT_EQ(As<CBookmarkAnnotation>(*all[1]).m_nEdge, 1);

    // One row for a stroke: its index in the list, what was stored, and the number of points kept
    // against the number drawn.
    struct Stroke {
        size_t index;
        int page;
        uint32_t colour;
        size_t control, drawn;
    };
    // A stroke of n points is drawn as it is when n is below 4, otherwise with 9n - 25 points: 3
    // stay 3, 4 give 36 - 25 = 11, and 5 give 45 - 25 = 20.
    for (const Stroke& s : {Stroke{2, 2, 0x0000FFFF, 3, 3}, Stroke{3, 0, 0x00008000, 4, 11},
                            Stroke{4, 3, 0x00800000, 5, 20}}) {
        const auto& stroke = As<CStrokeAnnotation>(*all[s.index]);
        EXPECT_EQ(stroke.m_nPage, s.page) << s.index;
        EXPECT_EQ(stroke.m_colour, s.colour) << s.index;
        EXPECT_EQ(stroke.m_controlPoints.size(), s.control) << s.index;
        EXPECT_EQ(stroke.DrawnPoints().size(), s.drawn) << s.index;
    }
    EXPECT_EQ(As<CScribbleAnnotation>(*all[3]).m_nThickness, 4);
    EXPECT_EQ(As<CStrokeAnnotation>(*all[2]).m_controlPoints[1], (POINT{60, 12}));

    const auto& line = As<CUnderlineAnnotation>(*all[5]);
    EXPECT_EQ(line.m_ptStart, (POINT{40, 760}));
    EXPECT_EQ(line.m_ptEnd, (POINT{560, 760}));

    const auto& memo = As<CMemoAnnotation>(*all[6]);
    EXPECT_EQ(memo.m_nPage, 0);
    EXPECT_EQ(memo.m_ptTopLeft, (POINT{60, 200}));
    // The memo without text gets a window as well, hence two. This must be an ASSERT, since the
    // lines below index into the windows made.
    ASSERT_EQ(pageView.Made().size(), 2u);
    const MemoryNoteWindow* note = pageView.Made()[0];
    EXPECT_EQ(memo.GetNoteWindow(), note);
    EXPECT_EQ(note->GetText(), u"A memo on the first page");
    // Unlike a bookmark's numbers, the note's rectangle has real right and bottom edges: 60 + 200
    // = 260 and 200 + 80 = 280.
    EXPECT_EQ(note->GetNoteRect(), (RECT{60, 200, 260, 280}));
    EXPECT_EQ(note->GetFontHeight(), 15);
    EXPECT_TRUE(note->IsCollapsed());
    // A loaded note starts hidden. That is a state apart from being folded, which comes from the
    // record and is true for this memo.
    EXPECT_FALSE(note->IsVisible());
    EXPECT_EQ(pageView.Made()[1]->GetText(), u"");
}

void ExpectSame(const tagBookmark& a, const tagBookmark& b) {
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ(a.text, b.text);
    // The rectangle is a plain array of four numbers. Copied into vectors it is compared by value
    // and printed on failure; EXPECT_EQ on the arrays themselves would compare their addresses.
    EXPECT_EQ(std::vector<int16_t>(a.rect, a.rect + 4), std::vector<int16_t>(b.rect, b.rect + 4));
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.colour, b.colour);
    EXPECT_EQ(a.position, b.position);
}
// Serves light pens and scribbles alike, because both lists end up at this overload.
void ExpectSame(const tagStroke& a, const tagStroke& b) {
    EXPECT_EQ(a.page, b.page);
    // The loop indexes both lists by the length of the first, so a different length must stop it.
    // The ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_EQ(a.points[i].x, b.points[i].x) << i;
        EXPECT_EQ(a.points[i].y, b.points[i].y) << i;
    }
    // Exact comparison of floats is right here: the ratio is expected to come back as stored, not
    // as the result of a calculation.
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.colour, b.colour);
    EXPECT_EQ(a.thickness, b.thickness);
}
void ExpectSame(const tagLine& a, const tagLine& b) {
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ((std::vector<int16_t>{a.x1, a.y1, a.x2, a.y2}), (std::vector<int16_t>{b.x1, b.y1, b.x2, b.y2}));
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.colour, b.colour);
    EXPECT_EQ(a.lineValue, b.lineValue);
}
void ExpectSame(const tagMemo& a, const tagMemo& b) {
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ(a.collapsed, b.collapsed);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ((std::vector<int16_t>{a.x, a.y, a.width, a.height}), (std::vector<int16_t>{b.x, b.y, b.width, b.height}));
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.fontHeight, b.fontHeight);
    EXPECT_EQ(a.colour, b.colour);
}
template <typename R>
void ExpectSameList(const std::vector<R>& a, const std::vector<R>& b, const char* what) {
    // The count is checked first because the loop reads b at the indexes of a. On a mismatch the
    // kind's name in the message tells which list differs.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        // Adds a line such as "memo 1" to failures inside ExpectSame, whose own messages do not
        // say which record they are about.
        SCOPED_TRACE(std::string(what) + " " + std::to_string(i));
        ExpectSame(a[i], b[i]);
    }
}
void ExpectSameRecords(const tagAnnotations& a, const tagAnnotations& b) {
    ExpectSameList(a.bookmarks, b.bookmarks, "bookmark");
    ExpectSameList(a.lightPens, b.lightPens, "light pen");
    ExpectSameList(a.scribbles, b.scribbles, "scribble");
    ExpectSameList(a.lines, b.lines, "line");
    ExpectSameList(a.memos, b.memos, "memo");
}

// Three saves of one book: the first may change just the constants the reader writes, the second
// must leave the file the same byte for byte, and the third changes a single memo.
TEST(SaveAnnotations, SaveAndReopenGiveTheSameRecords) {
    BookOnDisk book(AnnotatedBook());
    tagAnnotations expected;
    {
        auto doc = book.Open();
        // A copy, taken before anything is saved, so the expectation comes from the stored book
        // and not from the list under test. The library object goes at the end of this block and
        // does not serve the checks that follow.
        expected = doc->GetAnnotations();
        MemoryNoteHost pageView;
        CAnnotationList list;
        list.LoadAnnotations(*doc, &pageView);
        // With a null path the save goes to the opened book's own file, as the reopening of the
        // same path below shows.
        ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));
    }
    // What the reader writes whatever the annotation held; memos nobody changed stay as they
    // were stored.
    for (tagBookmark& b : expected.bookmarks) b.value = 13;
    // In numbers: the first bookmark's 7 becomes 13, the light pen's 22 becomes 10 here, and the
    // line's 3 becomes 1 on the next line. The other fields are expected as they were stored.
    for (tagLightPen& p : expected.lightPens) p.thickness = 10;
    for (tagLine& l : expected.lines) l.lineValue = 1;
    auto reopened = book.Open();
    ExpectSameRecords(reopened->GetAnnotations(), expected);
    EXPECT_EQ(reopened->GetAnnotations().bookmarks[0].text, Stored(u"Last page"));

    // A second round changes nothing more.
    const std::vector<uint8_t> first = [&] {
        // The bytes as the first save left them. Comparing whole files is stricter than comparing
        // records, since it also catches a change outside the annotations or a file that grows
        // with each save.
        std::ifstream in(book.path(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    {
        MemoryNoteHost pageView;
        CAnnotationList list;
        // Loads from the object opened after the first save, so the constants are already in the
        // records and writing them again makes no difference.
        list.LoadAnnotations(*reopened, &pageView);
        ASSERT_TRUE(list.SaveAnnotations(*reopened, nullptr, 1));
    }
    std::ifstream in(book.path(), std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), first);

    // A memo written in is saved in the reader's own form: open, in the memo colour, at ratio 1.
    {
        MemoryNoteHost pageView;
        CAnnotationList list;
        list.LoadAnnotations(*reopened, &pageView);
        for (const auto& a : list.GetAnnotations())
            if (a->m_type == ANNOT_MEMO && a->m_nPage == 0)
                static_cast<CMemoAnnotation&>(*a).GetNoteWindow()->SetText(u"written again");
        // The new text was set on the note window, not on the annotation, and nothing told the
        // list about it. The save has to read the notes to find the change.
        ASSERT_TRUE(list.SaveAnnotations(*reopened, nullptr, 1));
    }
    // Only the memo written in takes the new form: its colour changes, and its folded state goes
    // from 1 to 0. Its font height and place, and the second memo as a whole, are still expected
    // as stored.
    expected.memos[0].text = Stored(u"written again");
    expected.memos[0].colour = 13478554;
    expected.memos[0].ratio = 1.0f;
    expected.memos[0].collapsed = 0;
    ExpectSameRecords(book.Open()->GetAnnotations(), expected);
}

// The annotations are made the way a user would make them, in view units at different zooms, and
// then checked as records in page units.
TEST(SaveAnnotations, NewAnnotationsAndTheirConstants) {
    BookOnDisk book(Sample());
    auto doc = book.Open();
    MemoryNoteHost pageView;
    CAnnotationList list;
    // The list owns what AddAnnotation returns; the pointer is just for filling it in. The list is
    // not loaded from the book first, so the save replaces the sample's own annotations with these
    // three.
    auto* pen = static_cast<CLightPenAnnotation*>(list.AddAnnotation(ANNOT_LIGHTPEN));
    pen->m_nPage = 1;
    pen->m_colour = 0x00112233;
    pen->AddPoint(10, 20, 0, 0);
    pen->AddPoint(30, 40, 0, 0);
    auto* memo = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
    memo->m_nPage = 2;
    memo->m_colour = 0x00FFFFFF;
    // The ratio has to be set before the note window is made, because making it turns the click
    // into page units: (110 - 10) / 2 = 50 and (220 - 20) / 2 = 100.
    memo->m_fRatio = 2.0f;
    ASSERT_TRUE(memo->CreateNoteWindow(110, 220, 10, 20, 1200, 1600, &pageView));
    // The size of this rectangle ends up in the record, divided by the zoom: 300 / 2 = 150 and 160
    // / 2 = 80. The record's place stays that of the click, not the rectangle's corner at 0, 0.
    memo->SetNoteRect(RECT{0, 0, 300, 160});
    memo->SetNoteText(u"Typed in the note");
    auto* bookmark = static_cast<CBookmarkAnnotation*>(list.AddAnnotation(ANNOT_BOOKMARK));
    // The click is 10 from the right side and 100 from the top of a 600 x 800 page, so the tab
    // goes to the right, edge 2. Both values are named variables because Place rewrites them.
    POINT click{590, 100};
    RECT page{0, 0, 600, 800};
    bookmark->Place(3, 1.0f, 0x00ABCDEF, click, page);
    bookmark->SetText(u"Chapter");
    ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));

    auto reopened = book.Open();
    const tagAnnotations& a = reopened->GetAnnotations();
    ASSERT_EQ(a.lightPens.size(), 1u);
    EXPECT_EQ(a.lightPens[0].thickness, 10);
    EXPECT_EQ(a.lightPens[0].colour, 0x00112233u);
    EXPECT_EQ(a.lightPens[0].points.size(), 2u);
    ASSERT_EQ(a.memos.size(), 1u);
    // The white set on the memo above is not saved, nor is its zoom of 2: a new memo is written in
    // the fixed colour and at ratio 1, with its measures already in page units.
    EXPECT_EQ(a.memos[0].colour, 13478554u);
    EXPECT_EQ(a.memos[0].ratio, 1.0f);
    EXPECT_EQ(a.memos[0].collapsed, 0);
    EXPECT_EQ(a.memos[0].text, Stored(u"Typed in the note"));
    EXPECT_EQ(a.memos[0].x, 50);   // (110 - 10) / 2
    EXPECT_EQ(a.memos[0].y, 100);  // (220 - 20) / 2
    EXPECT_EQ(a.memos[0].width, 150);
    EXPECT_EQ(a.memos[0].height, 80);
    ASSERT_EQ(a.bookmarks.size(), 1u);
    EXPECT_EQ(a.bookmarks[0].text, Stored(u"Chapter"));
    EXPECT_EQ(a.bookmarks[0].value, 13);
    EXPECT_EQ(a.bookmarks[0].position, 2);
    EXPECT_EQ(a.bookmarks[0].page, 3);
    EXPECT_TRUE(a.scribbles.empty());
    EXPECT_TRUE(a.lines.empty());
}

// Record coordinates have 16 bits. A plain cast would turn 40000 into -25536 and 70000 into 4464,
// putting a mark somewhere else; the save is expected to stop at -32768 and 32767 instead.
TEST(SaveAnnotations, NothingIsWrittenWrapped) {
    BookOnDisk book(Sample());
    auto doc = book.Open();
    MemoryNoteHost pageView;
    CAnnotationList list;
    // Longer than kMaxAnnotationTextChars, so the memo's text and the bookmark's both have to be
    // cut.
    const std::u16string longText(20000, u'a');
    auto* memo = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
    memo->m_nPage = 0;
    ASSERT_TRUE(memo->CreateNoteWindow(0, 0, 0, 0, 600, 800, &pageView));
    memo->SetNoteText(longText);
    auto* bookmark = static_cast<CBookmarkAnnotation*>(list.AddAnnotation(ANNOT_BOOKMARK));
    bookmark->m_nPage = 1;
    bookmark->SetText(longText);
    bookmark->m_nLeft = 40000;
    bookmark->m_nTop = -40000;
    auto* line = static_cast<CUnderlineAnnotation*>(list.AddAnnotation(ANNOT_LINE));
    line->m_nPage = 2;
    line->m_ptStart = {40000, 5};
    line->m_ptEnd = {-5, 70000};
    auto* stroke = static_cast<CScribbleAnnotation*>(list.AddAnnotation(ANNOT_SCRIBBLE));
    stroke->m_nPage = 3;
    // The points are set directly and the curve is not built: the record is made from the control
    // points, so saving does not need the drawn ones.
    stroke->m_controlPoints = {{40000, -40000}, {1, 2}};
    list.AddAnnotation(ANNOT_LINE);  // never placed: page -1
    ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));

    auto reopened = book.Open();
    const tagAnnotations& a = reopened->GetAnnotations();
    ASSERT_EQ(a.memos.size(), 1u);
    EXPECT_EQ(a.memos[0].text, Stored(longText.substr(0, kMaxAnnotationTextChars)));
    ASSERT_EQ(a.bookmarks.size(), 1u);
    // The limit counts characters without the terminating zero, which is stored on top of it.
    EXPECT_EQ(a.bookmarks[0].text.size(), kMaxAnnotationTextChars + 1);
    EXPECT_EQ(a.bookmarks[0].rect[0], 32767);
    EXPECT_EQ(a.bookmarks[0].rect[1], -32768);
    ASSERT_EQ(a.lines.size(), 1u);  // the unplaced one is not saved
    EXPECT_EQ(a.lines[0].page, 2);
    EXPECT_EQ(a.lines[0].x1, 32767);
    EXPECT_EQ(a.lines[0].y2, 32767);
    ASSERT_EQ(a.scribbles.size(), 1u);
    EXPECT_EQ(a.scribbles[0].points[0].x, 32767);
    EXPECT_EQ(a.scribbles[0].points[0].y, -32768);
    // And the rest of the book still reads.
    EXPECT_EQ(reopened->GetTotalPage(), 6);
}

// Records the reader cannot show must not be lost by a save. They stay out of the list, are held
// in KeptRecords and are written back without the reader's constants.
TEST(LoadAnnotations, RecordsOnPagesOutsideTheBookAreKept) {
    kf::Book b = AnnotatedBook();
    b.annotations.bookmarks.push_back({999, u"Far away", {1, 2, 3, 4}, 0.5f, 9, 0x00010203, 3});
    // Pages count from 0, so 6 is the first page outside a book of six. An off-by-one in the page
    // check would let this memo into the list.
    b.annotations.memos.push_back({6, 1, u"One past the end", 1, 2, 3, 4, 2.0f, 11, 0x00445566});
    // 65535 is the largest 16-bit number and has the same bits as -1 in a signed one, the page of
    // an annotation that was never placed. It is expected to be kept like the others, not dropped
    // as unplaced.
    b.annotations.light_pens.push_back({65535, {{1, 1}}, 1.0f, 5, 22});
    BookOnDisk book(b);
    auto doc = book.Open();
    const tagAnnotations original = doc->GetAnnotations();
    MemoryNoteHost pageView;
    CAnnotationList list;
    list.LoadAnnotations(*doc, &pageView);
    EXPECT_EQ(list.GetAnnotationCount(), 8);  // the book's own only
    for (const auto& a : list.GetAnnotations()) EXPECT_LT(a->m_nPage, 6);
    EXPECT_EQ(list.KeptRecords().bookmarks.size(), 1u);
    ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));

    auto reopened = book.Open();
    const tagAnnotations& saved = reopened->GetAnnotations();
    ASSERT_EQ(saved.bookmarks.size(), 3u);
    // The kept record follows the book's own two, hence index 2. Own bookmarks are saved with
    // value 13, so the 9 here shows that this one went round the conversion.
    ExpectSame(saved.bookmarks[2], original.bookmarks[2]);  // unchanged, value 9 kept
    ASSERT_EQ(saved.memos.size(), 3u);
    ExpectSame(saved.memos[2], original.memos[2]);
    ASSERT_EQ(saved.lightPens.size(), 2u);
    // The comparison includes the thickness: 22 is kept, where a light pen from the list would be
    // written with 10.
    ExpectSame(saved.lightPens[1], original.lightPens[1]);
}

// Covers strokes with no point, one point and very many, ratios that cannot be divided by, and
// notes without text. None of them may be dropped or stop the load.
TEST(LoadAnnotations, OddRecordsLoadAndSave) {
    kf::Book b = Sample();
    kf::Annotations a;
    a.scribbles.push_back({0, {}, 1.0f, 1, 1});
    a.scribbles.push_back({1, {{7, 8}}, 0.0f, 2, 0});
    kf::Stroke many{2, {}, 1.0f, 3, 3};
    // The remainders keep the points inside a 600 x 800 page and within 16 bits, so clamping plays
    // no part in this test.
    for (int i = 0; i < 5000; ++i) many.points.push_back({static_cast<int16_t>(i % 600), static_cast<int16_t>(i % 800)});
    a.light_pens.push_back(many);
    a.memos.push_back({0, 0, u"", 10, 10, 50, 40, 0.0f, 0, 0});  // ratio 0, no text
    a.memos.push_back({1, 0, u"x", 10, 10, 50, 40, -3.0f, 12, 0});
    a.bookmarks.push_back({0, u"", {0, 0, 0, 0}, 0.0f, 0, 0, 0});
    b.annotations = a;
    BookOnDisk book(b);
    auto doc = book.Open();
    MemoryNoteHost pageView;
    CAnnotationList list;
    list.LoadAnnotations(*doc, &pageView);
    ASSERT_EQ(list.GetAnnotationCount(), 6);
    // Index 0 is the bookmark, 1 the light pen, 2 and 3 the scribbles, 4 and 5 the memos. The 5000
    // points are drawn as 45000 - 25 = 44975.
    EXPECT_EQ(As<CStrokeAnnotation>(*list.GetAnnotations()[1]).DrawnPoints().size(), 9u * 5000 - 25);
    EXPECT_TRUE(As<CStrokeAnnotation>(*list.GetAnnotations()[2]).DrawnPoints().empty());
    EXPECT_EQ(As<CStrokeAnnotation>(*list.GetAnnotations()[3]).DrawnPoints().size(), 1u);
    ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));

    auto reopened = book.Open();
    const tagAnnotations& s = reopened->GetAnnotations();
    ASSERT_EQ(s.lightPens.size(), 1u);
    // The control points are saved, not the curve. Writing the 44975 drawn points instead would
    // make the stroke grow with every load and save.
    EXPECT_EQ(s.lightPens[0].points.size(), 5000u);
    ASSERT_EQ(s.scribbles.size(), 2u);
    EXPECT_TRUE(s.scribbles[0].points.empty());
    ASSERT_EQ(s.memos.size(), 2u);
    // No text is stored as an empty string and not as a lone terminating zero, which Stored(u"")
    // would be.
    EXPECT_TRUE(s.memos[0].text.empty());  // an empty note stays without text
    EXPECT_EQ(s.memos[0].width, 50);       // ratio 0 taken as 1
    EXPECT_EQ(s.memos[1].width, 50);       // so is a negative one
    EXPECT_EQ(s.memos[1].text, Stored(u"x"));
    ASSERT_EQ(s.bookmarks.size(), 1u);
    EXPECT_TRUE(s.bookmarks[0].text.empty());
}

// Without a page view there are no note windows to read, so the save has to take text, size and
// font height from what the annotation itself kept at loading.
TEST(LoadAnnotations, MemosWithoutAPageViewKeepTheirNotes) {
    BookOnDisk book(AnnotatedBook());
    auto doc = book.Open();
    CAnnotationList list;
    list.LoadAnnotations(*doc, nullptr);
    ASSERT_TRUE(list.SaveAnnotations(*doc, nullptr, 1));
    auto reopened = book.Open();
    ASSERT_EQ(reopened->GetAnnotations().memos.size(), 2u);
    const tagMemo& m = reopened->GetAnnotations().memos[0];
    EXPECT_EQ(m.text, Stored(u"A memo on the first page"));
    EXPECT_EQ(m.width, 200);
    EXPECT_EQ(m.fontHeight, 15);
}

TEST(SaveAnnotations, AFailedSaveIsReportedAndKeepsEverything) {
    BookOnDisk book(AnnotatedBook());
    auto doc = book.Open();
    MemoryNoteHost pageView;
    CAnnotationList list;
    list.LoadAnnotations(*doc, &pageView);
    // The page has to be set: a line still on page -1 would be left out of the save, and the count
    // of two at the end would fail.
    list.AddAnnotation(ANNOT_LINE)->m_nPage = 1;
    // No file is made under this name, and the save is expected to fail on it.
    const std::string missing = book.path() + ".missing";
    EXPECT_FALSE(list.SaveAnnotations(*doc, missing.c_str(), 1));
    EXPECT_EQ(list.GetAnnotationCount(), 9);
    // The mark stays set after the failure, and the list still has its 8 loaded annotations and
    // the new one, so the save can be tried again with nothing lost.
    EXPECT_TRUE(list.IsChanged());
    // A copy of the book takes the save instead.
    EXPECT_TRUE(list.SaveAnnotations(*doc, book.path().c_str(), 1));
    EXPECT_EQ(book.Open()->GetAnnotations().lines.size(), 2u);
}

}  // namespace

namespace {

// Fields not set here keep the defaults of tagMemo, so two records differ just by text and x. The
// x can be chosen to stand for a memo that was moved.
tagMemo MemoRecord(const char16_t* text, int16_t x = 10) {
    tagMemo m;
    m.page = 1;
    m.text = Stored(text);
    m.x = x, m.y = 20, m.width = 30, m.height = 40;
    return m;
}

std::vector<std::u16string> MemoTexts(const CAnnotationList::Records& r) {
    std::vector<std::u16string> texts;
    // Cuts at the first zero, so a text with one terminator and the same text with two read alike.
    // If there is no zero, find gives npos and the whole text is taken.
    for (const tagMemo& m : r.memos) texts.push_back(m.text.substr(0, m.text.find(u'\0')));
    return texts;
}

}  // namespace

// Another writer's set with this document's changes since `base` applied: additions added,
// removals removed, a record changed on both sides kept in both forms.
TEST(MergeRecords, ChangesOnBothSidesAreAllKept) {
    using Texts = std::vector<std::u16string>;
    // Each row gives the memo texts of the common starting point, of this document, of the other
    // writer's file and of the expected result, in order.
    struct Case {
        const char* what;
        Texts base, mine, theirs, merged;
    };
    // The result starts from their set and keeps its order; additions from here go to the end.
    // When both changed "m", the change here means "m" removed and "m mine" added; their set has
    // no "m" left to remove, so both new forms stay. Equal records are counted: of two "x" here
    // one is gone, so one of their two is removed.
    const Case cases[] = {
        {"each adds one", {u"x"}, {u"x", u"mine"}, {u"x", u"theirs"}, {u"x", u"theirs", u"mine"}},
        {"I remove, they add", {u"x", u"y"}, {u"x"}, {u"x", u"y", u"w"}, {u"x", u"w"}},
        {"they remove, I keep", {u"x", u"y"}, {u"x", u"y"}, {u"y"}, {u"y"}},
        {"both remove the same", {u"x", u"y"}, {u"y"}, {u"y"}, {u"y"}},
        {"both change the same", {u"m"}, {u"m mine"}, {u"m theirs"}, {u"m theirs", u"m mine"}},
        {"I remove what they changed", {u"m"}, {}, {u"m theirs"}, {u"m theirs"}},
        {"one of two equal ones removed", {u"x", u"x"}, {u"x"}, {u"x", u"x", u"v"}, {u"x", u"v"}},
        {"nothing changed here", {u"x"}, {u"x"}, {u"a", u"b"}, {u"a", u"b"}},
    };
    auto records = [](const Texts& texts) {
        CAnnotationList::Records r;
        for (const std::u16string& t : texts) r.memos.push_back(MemoRecord(t.c_str()));
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MemoTexts(CAnnotationList::Merge(records(c.base), records(c.mine), records(c.theirs))), c.merged);
    }
    // Kinds are merged apart; a memo moved is a changed memo.
    CAnnotationList::Records base, mine, theirs;
    // Moving the memo from x 10 to 11 counts as the old record removed and the new one added. The
    // other writer still has the old one, so it goes and one memo at 11 remains. Their added line
    // is not touched by this.
    base.memos = {MemoRecord(u"n", 10)};
    mine.memos = {MemoRecord(u"n", 11)};
    theirs = base;
    tagLine line;
    line.page = 2;
    theirs.lines.push_back(line);
    const CAnnotationList::Records merged = CAnnotationList::Merge(base, mine, theirs);
    ASSERT_EQ(merged.memos.size(), 1u);
    EXPECT_EQ(merged.memos[0].x, 11);
    EXPECT_EQ(merged.lines.size(), 1u);
}

// A memo nobody touched is one memo whether it comes as another writer stored it (folded, in
// its colour, without a font height, its text with a second terminator) or as this reader's
// notes give it back: a merge keeps it once, and a change of the memo still counts.
TEST(MergeRecords, AMemoInEitherFormIsOneMemo) {
    // This form and asNotes differ in folding, colour, ratio, font height and number of
    // terminators, but agree in page, place, size and text.
    auto stored = [](const char16_t* text) {
        tagMemo m = MemoRecord(text);
        m.collapsed = 1, m.colour = 0x123456, m.ratio = 2.0f, m.fontHeight = 0;
        m.text += u'\0';
        return m;
    };
    auto asNotes = [](const char16_t* text) {
        tagMemo m = MemoRecord(text);
        m.colour = kMemoColour, m.ratio = 1.0f, m.fontHeight = kDefaultMemoFontHeight;
        return m;
    };
    // If the two forms counted as different, "a" and "b" would look removed and added again in
    // this document, and the merge would hold them twice. The mixed forms on their side check that
    // a match does not depend on who wrote the record.
    CAnnotationList::Records base, mine, theirs;
    base.memos = {stored(u"a"), stored(u"b")};
    mine.memos = {asNotes(u"a"), asNotes(u"b"), asNotes(u"mine")};
    theirs.memos = {asNotes(u"a"), stored(u"b"), asNotes(u"theirs")};
    EXPECT_EQ(MemoTexts(CAnnotationList::Merge(base, mine, theirs)),
              (std::vector<std::u16string>{u"a", u"b", u"theirs", u"mine"}));
    EXPECT_TRUE(CAnnotationList::SameRecords(base, [&] {
        CAnnotationList::Records r;
        r.memos = {asNotes(u"a"), asNotes(u"b")};
        return r;
    }()));
    // What a note shows is the memo: its font height, size or text changed is a change.
    for (auto change : {+[](tagMemo& m) { m.fontHeight = 20; }, +[](tagMemo& m) { m.width += 1; },
                        +[](tagMemo& m) { m.text = Stored(u"a2"); }}) {
        // The unary plus above turns each lambda into a plain function pointer, which gives the
        // braced list a single element type. Each change is made to the first memo alone, and that
        // must be enough to make the sets differ.
        CAnnotationList::Records changed;
        changed.memos = {asNotes(u"a"), asNotes(u"b")};
        change(changed.memos[0]);
        EXPECT_FALSE(CAnnotationList::SameRecords(base, changed));
    }
}

// The list takes a merged set: annotations no longer in it are handed to the removal road
// before they go, records none of them gives become annotations.
TEST(MergeRecords, TheListTakesTheMergedSet) {
    const kf::Book book = Sample();
    BookOnDisk disk(book);
    auto object = disk.Open();
    CAnnotationList list;
    list.LoadAnnotations(*object, nullptr);
    // At least two are needed: the memo that will be replaced and another annotation that has to
    // stay.
    const size_t loaded = list.GetAnnotations().size();
    ASSERT_GE(loaded, 2u);
    // Starts from the list's own records and exchanges the memos alone, so the remaining kinds
    // match what the list already holds and must be left in place.
    CAnnotationList::Records merged = list.MakeRecords(1);
    // The other writer removed the memo and added one of its own.
    ASSERT_EQ(merged.memos.size(), 1u);
    tagAnnotations theirs;
    theirs.memos = {MemoRecord(u"theirs")};
    merged.memos = CAnnotationList::RecordsOf(theirs, object->GetTotalPage()).memos;
    // Remembered before the set is taken, to recognise which annotation is handed over. Afterwards
    // the pointer is compared but not followed, because the annotation may be gone by then.
    const CAnnotation* memo = nullptr;
    for (const auto& a : list.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) memo = a.get();
    std::vector<const CAnnotation*> removed;
    list.Adopt(merged, object->GetTotalPage(), 1, nullptr, [&](CAnnotation* a) { removed.push_back(a); });
    EXPECT_EQ(removed, std::vector<const CAnnotation*>{memo});
    // The number is the same because one memo went and one was made; the list of removed ones
    // above shows that it was an exchange.
    EXPECT_EQ(list.GetAnnotations().size(), loaded);
    // Taking over a merged set does not count as a change by the user, just as loading does not.
    EXPECT_FALSE(list.IsChanged());
    EXPECT_EQ(MemoTexts(list.MakeRecords(1)), std::vector<std::u16string>{u"theirs"});
    EXPECT_TRUE(CAnnotationList::SameRecords(list.MakeRecords(1), merged));
}
