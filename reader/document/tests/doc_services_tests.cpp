/*
 * Checks the services a C2DViewerDoc offers around page display: titles, page remapping between
 * view modes, media extraction, navigation, folder deletion and plain book queries. The fixture
 * installs a UI queue, writes generated books into a temporary folder and opens them through
 * OnOpenDocument, so the tests read results from real files. Media extraction finishes some time
 * after opening, so those tests poll against a deadline. They then close the document and wait on
 * library_release, because the book object and its media folder go away later than the close.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>

#include "doclib/lbf_object.h"
#include "reader/document/library_release.h"
#include "reader/document/tests/doc_test_support.h"
#include "testing/kvrfixture/ex_package.h"
#include "testing/kvrfixture/variants.h"

using doctest::QueueLoadWindow;
using doctest::RecordingFrame;
using doctest::SmallPagesBook;
using doctest::WriteBook;

namespace {

// Documents opened in a test body are destroyed before TearDown runs, so work they leave on the
// queue is still drained while the queue is installed. Uninstalling first would leave that work
// with no installed queue.
class DocServicesTest : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    // Numbers the book files so that several books can be open in one test; made - 1 is the number
    // of the book opened last.
    int made = 0;
    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
    // The hook is set before OnOpenDocument because the library object is made during opening, and
    // the zero pause has to reach it then. A failed open is reported by EXPECT_TRUE, yet the
    // document is still returned, so the caller's own checks run as well.
    std::unique_ptr<C2DViewerDoc> Open(const kvrfixture::Book& book) {
        auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<RecordingFrame>(), nullptr);
        doc->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
        const std::string path = WriteBook(dir, "book" + std::to_string(made++) + ".kvr", book);
        EXPECT_TRUE(doc->OnOpenDocument(path));
        return doc;
    }
};

// The view mode travels in the flags byte of the default view and the reading direction in its
// reversal field, so a document opens already in that mode and direction.
kvrfixture::Book Book(int pages, int mode, bool rightToLeft) {
    kvrfixture::Book b = SmallPagesBook(pages);
    b.default_view.flags = static_cast<uint8_t>(mode);
    b.default_view.reversal = rightToLeft ? 1 : 0;
    return b;
}

}  // namespace

TEST_F(DocServicesTest, TitleFromTheMetadataElseTheFileName) {
    struct Case {
        // An empty optional writes a book without metadata, which differs from metadata that is
        // present but has no usable title.
        std::optional<std::string> xml;
        const char* title;  // null: the file name
    } cases[] = {
        {kvrfixture::MetadataXml("Quorvane sample book", "Writer"), "Quorvane sample book"},
        {"<dc-metadata><x><dc:title>A <i>nested</i> title</dc:title></x></dc-metadata>", "A nested title"},
        {"<dc-metadata><dc:creator>Nobody</dc:creator></dc-metadata>", nullptr},
        {"<dc-metadata><dc:title>broken", nullptr},
        // A declared entity is never expanded.
        {"<!DOCTYPE d [<!ENTITY e \"expanded\">]><dc-metadata><dc:title>&e;</dc:title></dc-metadata>", "&e;"},
        {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        kvrfixture::Book b = SmallPagesBook(2);
        b.metadata_xml = c.xml;
        auto doc = Open(b);
        // Open has already advanced the counter, so the first case, stored as book0.kvr, expects
        // "book0": the file name without folder or extension.
        const std::string fileTitle = "book" + std::to_string(made - 1);
        SCOPED_TRACE(c.xml.value_or("(none)"));
        EXPECT_EQ(doc->GetDocTitle(), c.title ? c.title : fileTitle);
        // The two getters part only in the fallback: GetDocTitle puts the file name in place of a
        // missing title, while GetMetaTitle stays empty, which lets a caller tell the cases apart.
        EXPECT_EQ(doc->GetMetaTitle(), c.title ? c.title : "");
    }
}

TEST_F(DocServicesTest, DirectionRemappingAndDisplayNumbers) {
    auto rtl = Open(Book(10, 1, true));
    auto ltr = Open(Book(10, 1, false));
    // Nine pages leave a spread half empty, which shifts the view pages by one against the
    // ten-page book.
    auto rtl9 = Open(Book(9, 1, true));
    for (int mode : {3, 4, 8}) EXPECT_TRUE(rtl->IsLeftToRight(mode)) << mode;
    for (int mode : {1, 5, 6, 7, 9}) EXPECT_FALSE(rtl->IsLeftToRight(mode)) << mode;
    // Without an argument the answer agrees with mode 1, the mode this book was written with.
    EXPECT_FALSE(rtl->IsLeftToRight());
    EXPECT_TRUE(ltr->IsLeftToRight(6));

    // A switch of view keeps the book page read. Where each mode shows a right-to-left book's
    // pages: the spread (1) and the horizontal strip (5) lay them out mirrored, an odd spread
    // with the filler first; the paginated reflow views (6, 7) and the reflow column (8) from
    // the last page; the single page (3), the vertical strip (4) and the group view (9) in the
    // book's order. A spread is read at its later page. A left-to-right book keeps the page.
    struct Remap {
        C2DViewerDoc* doc;
        // The modes switched from and to, the view page before the switch, and the view page
        // expected after it. In the first row, spread page 3 shows book pages 6 and 7 and is read
        // as 7; mode 6 counts from the last page, so the result is 9 - 7 = 2.
        int from, to, page, remapped;
    } remaps[] = {
        // Ten pages: view page 2 of modes 5 to 8 is book page 7; spread 3 shows 6 and 7.
        {rtl.get(), 1, 6, 3, 2},  {rtl.get(), 1, 3, 3, 7},  {rtl.get(), 6, 1, 2, 2},  {rtl.get(), 8, 5, 2, 2},
        {rtl.get(), 5, 6, 2, 2},  {rtl.get(), 9, 6, 2, 7},  {rtl.get(), 3, 7, 2, 7},  {rtl.get(), 8, 7, 2, 2},
        {rtl.get(), 1, 7, 3, 2},  {rtl.get(), 4, 9, 2, 2},  {rtl.get(), 7, 9, 2, 7},  {rtl.get(), 1, 9, 3, 7},
        {rtl.get(), 5, 4, 2, 7},  {rtl.get(), 6, 7, 2, 2},  {rtl.get(), 8, 3, 2, 7},  {rtl.get(), 3, 8, 2, 7},
        {rtl.get(), 9, 1, 2, 7},  {rtl.get(), 8, 4, 0, 9},
        // Nine pages: spread 3 shows book pages 6 and 7 (the filler is view page 0); page 2 of
        // the column is book page 6, which the spread shows at view page 3; spread 9 shows
        // pages 0 and 1.
        {rtl9.get(), 1, 8, 3, 1}, {rtl9.get(), 8, 1, 2, 3}, {rtl9.get(), 1, 3, 9, 1}, {rtl9.get(), 4, 1, 8, 1},
        // Covers turn round as the ends of the views do.
        {rtl.get(), 8, 1, -1, 10}, {rtl.get(), 3, 9, -1, 10}, {rtl.get(), 1, 3, -1, -1},
    };
    // The page is set again for each row because the previous remap has moved it. The modes are
    // passed as arguments, so the document's own view mode needs no change here. The ten-page
    // left-to-right book goes through the same rows, the nine-page ones included, and must keep
    // its page.
    for (const Remap& r : remaps) {
        r.doc->SetCurrentPage(r.page);
        r.doc->RemapPageForViewMode(r.from, r.to);
        EXPECT_EQ(r.doc->GetCurrentPage(), r.remapped) << r.doc->GetTotalPage() << " pages, " << r.from << "->" << r.to;
        ltr->SetCurrentPage(r.page);
        ltr->RemapPageForViewMode(r.from, r.to);
        EXPECT_EQ(ltr->GetCurrentPage(), r.page) << r.from << "->" << r.to;
    }

    struct Display {
        C2DViewerDoc* doc;
        // Shown numbers count from one. In a right-to-left spread both view pages give the number
        // of the later book page: with ten pages, view pages 0 and 1 both show 10. Nine pages also
        // start at 10 because the filler takes a place, and view page 2 shows 8. The strip has no
        // filler, so its view page 0 shows 9.
        int mode, page, shown;
    } displays[] = {
        {rtl9.get(), 1, 0, 10}, {rtl9.get(), 1, 1, 10}, {rtl9.get(), 1, 2, 8},  {rtl9.get(), 5, 0, 9},
        {rtl9.get(), 5, 1, 8},  {rtl9.get(), 6, 0, 9},  {rtl9.get(), 7, 0, 10}, {rtl9.get(), 3, 0, 1},
        {rtl.get(), 1, 0, 10},  {rtl.get(), 1, 1, 10},  {rtl.get(), 5, 3, 7},   {ltr.get(), 1, 4, 5},
    };
    for (const Display& d : displays) {
        // GetDisplayPageNumber takes only a page, so the mode has to be set on the document first.
        d.doc->SetViewMode(d.mode);
        EXPECT_EQ(d.doc->GetDisplayPageNumber(d.page), d.shown)
            << d.doc->GetTotalPage() << " pages, mode " << d.mode << ", page " << d.page;
    }
}

TEST_F(DocServicesTest, MediaNameExtractedFilesAndNeverLeaveTheirFolder) {
    kvrfixture::Book b = SmallPagesBook(2);
    // The page is zero-based, so page 1 is the second page and comes back as logical page 2.
    auto item = [](const char16_t* name, kvrfixture::Bytes bytes) {
        kvrfixture::MediaItem m;
        m.name = name;
        m.page = 1;
        m.x = 5;
        m.y = 6;
        m.width = 10;
        m.height = 20;
        m.bytes = std::move(bytes);
        return m;
    };
    // Two plain extractions, one of them from a package, then two outside addresses without bytes,
    // then two names that would land outside the media folder or in a folder below it.
    b.media = {item(u"Note.TXT", {'h', 'i'}),
               item(u"Model.ex", kvrfixture::MakeExPackage({{"model.x", kvrfixture::Bytes(40, 1)},
                                                           {"skin.png", kvrfixture::Bytes(12, 2)}})),
               item(u"urn:clip", {}),
               item(u"http://example.invalid/movie.mpg", {}),
               item(u"../canary.txt", {'x'}),
               item(u"sub/inner.txt", {'y'})};
    auto doc = Open(b);
    const std::string folder = doc->GetLBFObject()->GetMMPath();
    ASSERT_FALSE(folder.empty());
    // This is where "../canary.txt" would point if its name were followed from the media folder.
    // The file must outlive extraction, DeleteMediaFiles and the removal of the folder.
    const std::string canary = std::filesystem::path(folder).parent_path().string() + "/canary.txt";
    std::ofstream(canary) << "keep me";

    const auto& media = doc->GetMediaList();
    ASSERT_EQ(media.size(), 4u);  // the names with folders in them are not listed
    // Extracted names are lower-cased, and a package is listed under the model file inside it, not
    // under its own name. Outside addresses stay as written.
    EXPECT_EQ(media[0]->name, folder + "/note.txt");
    EXPECT_EQ(media[1]->name, folder + "/model.x");
    EXPECT_EQ(media[2]->name, "urn:clip");
    EXPECT_EQ(media[3]->name, "http://example.invalid/movie.mpg");
    EXPECT_EQ(media[0]->page, 1);
    EXPECT_EQ(media[0]->logicalPage, 2);
    // The right and bottom edges are position plus size: 5 + 10 = 15 and 6 + 20 = 26.
    EXPECT_EQ(media[0]->right, 15);
    EXPECT_EQ(media[0]->bottom, 26);
    EXPECT_EQ(media[1]->index, 1);
    const uint64_t until = platform::NowMs() + 10000;
    // The loop only sleeps and does not drain the UI queue, so readiness has to come without the
    // test's help. The deadline turns a stuck extraction into failed checks below instead of a
    // hang.
    while (!(doc->IsMediaReady(*media[0]) && doc->IsMediaReady(*media[1])) && platform::NowMs() < until)
        platform::SleepMs(20);
    EXPECT_TRUE(std::filesystem::exists(media[0]->name));
    EXPECT_TRUE(std::filesystem::exists(media[1]->name));
    // An outside address has nothing to extract, so it is ready without a file on disk.
    EXPECT_TRUE(doc->IsMediaReady(*media[2]));

    doc->DeleteMediaFiles();
    // The list entries are still readable after the deletion; only the files behind them are gone.
    EXPECT_FALSE(std::filesystem::exists(media[0]->name));
    EXPECT_FALSE(std::filesystem::exists(media[1]->name));
    doc->OnCloseDocument();
    ASSERT_TRUE(library_release::WaitReleased(20000));  // the folder goes with the book object
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Both the existence and the content count: an extraction written over the canary would leave
    // "x" in it.
    std::ifstream kept(canary);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    std::filesystem::remove(canary);
}

TEST_F(DocServicesTest, AMediaFileTheLibraryCannotExtractCountsAsFailedOnceItsExtractionEnds) {
    kvrfixture::Book b = SmallPagesBook(2);
    auto item = [](const char16_t* name, kvrfixture::Bytes bytes) {
        kvrfixture::MediaItem m;
        m.name = name;
        m.page = 1;
        m.width = 10;
        m.height = 10;
        m.bytes = std::move(bytes);
        return m;
    };
    // A model package that is no package: its extraction gives up.
    b.media = {item(u"Note.txt", {'h', 'i'}), item(u"Broken.ex", kvrfixture::Bytes(64, 7)), item(u"urn:clip", {})};
    auto doc = Open(b);
    const auto& media = doc->GetMediaList();
    ASSERT_EQ(media.size(), 3u);
    const uint64_t until = platform::NowMs() + 10000;
    // Waiting for readiness alone would use up the whole ten seconds, since the broken package
    // does not become ready. Ready and failed exclude each other, as the checks below require.
    const auto settled = [&](const tagMediaObject& m) { return doc->IsMediaReady(m) || doc->IsMediaFailed(m); };
    while (!(settled(*media[0]) && settled(*media[1])) && platform::NowMs() < until) platform::SleepMs(20);
    EXPECT_TRUE(doc->IsMediaReady(*media[0]));
    EXPECT_FALSE(doc->IsMediaFailed(*media[0]));
    EXPECT_FALSE(doc->IsMediaReady(*media[1]));
    EXPECT_TRUE(doc->IsMediaFailed(*media[1]));
    EXPECT_FALSE(doc->IsMediaFailed(*media[2])) << "an outside address is never extracted, so never fails";
    doc->OnCloseDocument();
    ASSERT_TRUE(library_release::WaitReleased(20000));
}

// Needs neither a document nor a UI queue, as DeleteFolderTree is called on the class itself.
TEST(DeleteFolderTree, RemovesTheTreeButNotWhatLinksPointAt) {
    kvrfixture::TempDir dir;
    namespace fs = std::filesystem;
    const std::string outside = dir.path() + "/outside.txt";
    std::ofstream(outside) << "stay";
    const std::string tree = dir.path() + "/tree";
    fs::create_directories(tree + "/a/b");
    std::ofstream(tree + "/a/b/f.txt") << "x";
    // A read-only file must not stop the deletion.
    fs::permissions(tree + "/a/b/f.txt", fs::perms::owner_read);
    fs::create_symlink(outside, tree + "/a/link");
    // This link leads to the folder that holds both the tree and outside.txt. A deletion that
    // followed it would remove the outside file and come back into the tree.
    fs::create_directory_symlink(dir.path(), tree + "/up");
    EXPECT_TRUE(C2DViewerDoc::DeleteFolderTree(tree));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside));
    // The tree is already gone, and a path that is no folder is refused as well; both answer
    // false.
    EXPECT_FALSE(C2DViewerDoc::DeleteFolderTree(tree));
    EXPECT_FALSE(C2DViewerDoc::DeleteFolderTree(outside));
}

TEST_F(DocServicesTest, NavigationGoesToTheViewOfTheMode) {
    // Returns 1, so the document's result shows that a view was reached; 0 is the answer when
    // there is none.
    struct Recorder : IViewNavigator {
        std::vector<std::pair<int, int>> calls;
        int Navigate(int command, int value) override {
            calls.emplace_back(command, value);
            return 1;
        }
    };
    auto doc = Open(Book(6, 1, false));
    // A map keeps its elements in place as others are added, so the pointers registered in the
    // loop stay valid.
    std::map<DocViewSlot, Recorder> views;
    for (DocViewSlot slot : {DocViewSlot::Page, DocViewSlot::ReflowLeft, DocViewSlot::DiscreteReflow, DocViewSlot::Group})
        doc->RegisterNavigator(slot, &views[slot]);
    struct Case {
        int mode, command, value;
        DocViewSlot slot;
    } cases[] = {{1, kCmdGotoPage, 3, DocViewSlot::Page},         {1, kCmdNextPage, 0, DocViewSlot::Page},
                 {3, kCmdPrevSpread, 0, DocViewSlot::Page},       {5, kCmdLastPage, 0, DocViewSlot::Page},
                 {6, kCmdGotoReflowPage, 2, DocViewSlot::DiscreteReflow}, {7, kCmdFirstPage, 0, DocViewSlot::DiscreteReflow},
                 {8, kCmdGotoPage, 4, DocViewSlot::ReflowLeft},   {9, kCmdHistoryBack, 0, DocViewSlot::Group}};
    for (const Case& c : cases) {
        // Calls of the previous case are dropped so that a size of 1 or 0 speaks for this command
        // alone.
        for (auto& [slot, view] : views) view.calls.clear();
        doc->SetViewMode(c.mode);
        EXPECT_EQ(doc->NavigateActiveView(c.command, c.value), 1);
        for (auto& [slot, view] : views)
            EXPECT_EQ(view.calls.size(), slot == c.slot ? 1u : 0u) << "mode " << c.mode;
        EXPECT_EQ(views[c.slot].calls.at(0), std::make_pair(c.command, c.value));
    }
    // The last case left the document in mode 9, whose view is the one taken out here.
    doc->UnregisterNavigator(DocViewSlot::Group, &views[DocViewSlot::Group]);
    EXPECT_EQ(doc->NavigateActiveView(kCmdNextPage, 0), 0);  // mode 9 without its view
}

TEST_F(DocServicesTest, LibraryAnswersWithAndWithoutABook) {
    C2DViewerDoc empty;
    // The out-parameters start with values of their own, so the checks prove that the calls reset
    // them even without a book.
    std::u16string xml = u"old";
    int fonts = 5;
    EXPECT_EQ(empty.GetLBFVersion(0), 0);
    EXPECT_EQ(empty.GetDefaultAngle(), 0);
    EXPECT_EQ(empty.GetXmlMetaData(xml), 0);
    EXPECT_TRUE(xml.empty());
    EXPECT_EQ(empty.GetLogicalPage(1), 0);
    EXPECT_TRUE(empty.GetTOCInfo().empty());
    EXPECT_EQ(empty.GetDocumentID(), "");
    EXPECT_FALSE(empty.IsReflowViewEnable());
    // The minimum text size falls back to 1, unlike the zeros around it.
    EXPECT_EQ(empty.GetDefaultTextMinSize(), 1);
    EXPECT_TRUE(empty.GetReflowFonts(fonts).empty());
    EXPECT_EQ(fonts, 0);
    EXPECT_EQ(empty.GetTotalPage(), 0);

    auto doc = Open(kvrfixture::SampleBook(3));
    EXPECT_EQ(doc->GetDocumentID(), "3E9A7C10-5B2D-4F6E-8A91-C4D2B0E7F365");
    EXPECT_EQ(doc->GetTOCInfo().size(), 3u);
    EXPECT_TRUE(doc->IsReflowViewEnable());  // the sample's default view allows reflow
    EXPECT_GT(doc->GetXmlMetaData(xml), 0);
    EXPECT_NE(xml.find(u"dc:title"), std::u16string::npos);
    EXPECT_EQ(doc->GetReflowFonts(fonts).size(), 1u);
    EXPECT_EQ(fonts, 1);
    EXPECT_EQ(doc->GetDefaultViewInfo().viewMode, 1);
}
