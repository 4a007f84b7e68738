// A page copied by the document reads back from the system clipboard, the right page in
// every mode.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "doclib/lbf_object.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/ui/wx_clipboard.h"
#include "testing/wx_window_test_support.h"

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(wintest::StartWx("clipboard"));
    }
    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
};

// Each page a picture of its own (its number drawn in).
kvrfixture::Book NumberedBook(int count, bool rightToLeft) {
    kvrfixture::Book b = doctest::SmallPagesBook(count, 120, 160);
    for (int i = 0; i < count; ++i)
        b.pages[static_cast<size_t>(i)].djvu =
            kvrfixture::MakeDjvuPage(120, 160, kvrfixture::PageKind::kColour, static_cast<uint32_t>(31 + i));
    b.default_view.flags = 1;
    b.default_view.reversal = rightToLeft ? 1 : 0;
    return b;
}

int MaxDifference(const gfx::Image& a, const gfx::Image& b) {
    if (a.empty() || a.width() != b.width() || a.height() != b.height()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16})
                most = std::max(most, std::abs(static_cast<int>((a.pixel(x, y) >> shift) & 0xFF) -
                                               static_cast<int>((b.pixel(x, y) >> shift) & 0xFF)));
    return most;
}

}  // namespace

TEST_F(ClipboardTest, CopiedPageIsTheBooksPageTheViewShowsInEitherDirection) {
    WxPictureClipboard clipboard;
    for (bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<doctest::RecordingFrame>(), nullptr);
        doc->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
        ASSERT_TRUE(doc->OnOpenDocument(doctest::WriteBook(dir, rightToLeft ? "r.kvr" : "l.kvr", NumberedBook(3, rightToLeft))));
        EXPECT_FALSE(doc->CopyPageToClipboard(0, 120, 160)) << "no clipboard given";
        doc->SetClipboard(&clipboard);

        // Book pages as the single page shows them: forward, whichever way the book reads.
        doc->SetViewMode(3);
        std::vector<gfx::Image> pages;
        for (int p = 0; p < 3; ++p) pages.push_back(doc->GetDecodedImage(p, GRect(0, 0, 120, 160), nullptr));
        ASSERT_GT(MaxDifference(pages[0], pages[2]), 16) << "pages must differ to tell them apart";

        ASSERT_TRUE(doc->CopyPageToClipboard(0, 120, 160));
        EXPECT_LE(MaxDifference(ReadClipboardImage(), pages[0]), 1);
        EXPECT_FALSE(doc->CopyPageToClipboard(3, 120, 160));

        // The spread lays a right-to-left book out from the right: of three pages, view page 1
        // (beside the filler) is its last page and view page 3 its first. Left to right, view
        // page 3 is the spread's back cover, which copies the last page.
        doc->SetViewMode(1);
        ASSERT_TRUE(doc->CopyPageToClipboard(1, 120, 160));
        EXPECT_LE(MaxDifference(ReadClipboardImage(), pages[rightToLeft ? 2 : 1]), 1);
        ASSERT_TRUE(doc->CopyPageToClipboard(3, 120, 160));
        EXPECT_LE(MaxDifference(ReadClipboardImage(), pages[rightToLeft ? 0 : 2]), 1);
        EXPECT_FALSE(doc->CopyPageToClipboard(0, 0, 160));
    }
}
