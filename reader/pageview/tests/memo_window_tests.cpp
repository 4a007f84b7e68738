// Memo notes as windows on a screen with a window manager, the user played with xdotool: a
// note placed with the memo tool on a real page view shows its title band, line and edit
// colours; a drag that takes its corner off the page snaps back, one on the page moves the
// memo; a resize under 100 x 50 takes the size back; collapse and expand; typing, Ctrl+Z and
// Ctrl+C in the note; the delete button removes the memo. A note over flowing text, on a
// stand-in view, hides when scrolled out of the view and is removed through the view. The
// font-size dialog refuses 0. Memos a book holds, shown at the view's zoom, leave the book's
// bytes as they were when nothing was changed, and stay one each when two readers add theirs.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "reader/dialogs/memo_font_dlg.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "reader/pageview/wx/memo_wnd.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

using namespace viewtest;

const auto* g_screen = ::testing::AddGlobalTestEnvironment(new ManagedScreen);
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_memo_window_tests"));

constexpr uint32_t kTitleBand = 0x2C3C69;   // RGB(44, 60, 105)
constexpr uint32_t kTitleLine = 0x152145;   // RGB(21, 33, 69)
constexpr uint32_t kEditGround = 0x9AAACD;  // RGB(154, 170, 205)

bool Near(uint32_t a, uint32_t b, int tolerance = 6) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

kvrfixture::Page MakePage(int width, int height, uint32_t seed) {
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(width, height, kvrfixture::PageKind::kColour, seed);
    page.thumbnail = kvrfixture::MakeDjvuPage(width / 4, height / 4, kvrfixture::PageKind::kColour, seed);
    page.width = static_cast<uint16_t>(width);
    page.height = static_cast<uint16_t>(height);
    return page;
}

CMemoAnnotation* OnlyMemo(C2DViewerDoc& doc) {
    CMemoAnnotation* found = nullptr;
    for (const auto& a : doc.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) found = static_cast<CMemoAnnotation*>(a.get());
    return found;
}

// Presses at `from`, moves in `steps` steps to `to` and lets go (screen points).
void DragOnScreen(wxPoint from, wxPoint to, int steps = 4) {
    Xdo({"mousemove", std::to_string(from.x), std::to_string(from.y)});
    Xdo({"mousedown", "1"});
    for (int step = 1; step <= steps; ++step) {
        const wxPoint p = from + (to - from) * step / steps;
        Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    }
    Xdo({"mouseup", "1"});
    EXPECT_TRUE(Settle());  // the release handled
}

void ClickOnScreen(wxPoint p, bool twice = false) {
    Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    Xdo({"click", "--repeat", twice ? "2" : "1", "--delay", "60", "1"});
    EXPECT_TRUE(Settle());  // the click handled
}

// A book of two small pages shown one at a time, fitted; `seed` tells its pages apart.
std::string WriteTwoPageBook(kvrfixture::TempDir& dir, const std::string& name, int seed) {
    kvrfixture::Book book;
    for (int p = 0; p < 2; ++p) book.pages.push_back(MakePage(300, 400, seed + p));
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    return doctest::WriteBook(dir, name, book);
}

// Places a memo with the memo tool by a click at `at` in the view: its note window, or null
// when none came.
CMemoWnd* PlaceNote(BookWindow& window, wxPoint at) {
    window.view->SetFrameInputState([] { return C2DViewerView::FrameInputState{0, ANNOT_MEMO, false}; });
    ClickOnScreen(OnScreen(window.view) + at);
    window.view->SetFrameInputState([] { return C2DViewerView::FrameInputState{}; });
    if (!PumpUntil([&] { return OnlyMemo(*window.doc) && OnlyMemo(*window.doc)->GetNoteWindow(); }, 5s))
        return nullptr;
    return dynamic_cast<CMemoWnd*>(OnlyMemo(*window.doc)->GetNoteWindow());
}

// The keyboard in a note's text: its book window (by title) active, the note's field focused.
::testing::AssertionResult FocusNoteText(const std::string& title, CMemoWnd* note) {
    const auto inText = [&] { return wxWindow::FindFocus() == note->Edit(); };
    note->SetFocusToEdit();
    if (FocusWindow(title, inText)) return ::testing::AssertionSuccess();
    // The window manager's activation may hand the focus to the view: once the window is
    // active the note takes it back.
    note->SetFocusToEdit();
    return FocusWindow(title, inText);
}

wxString ClipboardText() {
    wxString text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

}  // namespace

TEST(MemoWindow, PageNoteDraggedResizedFoldedEditedAndDeleted) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    const std::string path = WriteTwoPageBook(dir, "notes.kvr", 3);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "notes", wxSize(900, 760)));
    window.UseSkin(0x1E1EC8, "blue");
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    C2DViewerDoc& doc = *window.doc;
    ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
    ASSERT_TRUE(window.ThumbnailsIn(2));
    core.GotoPage(0, false);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(core.m_mapPageRect.count(0));
    const ViewRect page = core.m_mapPageRect.at(0);
    ASSERT_GT(page.width, 300);
    const wxPoint viewOnScreen = OnScreen(window.view);

    // The memo tool: a click on the page makes a memo and its note there.
    window.view->SetFrameInputState([] { return C2DViewerView::FrameInputState{0, ANNOT_MEMO, false}; });
    const wxPoint at(page.x + 60, page.y + 80);
    ClickOnScreen(viewOnScreen + at);
    window.view->SetFrameInputState([] { return C2DViewerView::FrameInputState{}; });
    ASSERT_TRUE(PumpUntil([&] { return OnlyMemo(doc) && OnlyMemo(doc)->GetNoteWindow(); }, 5s));
    CMemoAnnotation* memo = OnlyMemo(doc);
    auto* note = dynamic_cast<CMemoWnd*>(memo->GetNoteWindow());
    ASSERT_NE(note, nullptr) << "the page view makes window notes";
    ASSERT_TRUE(PumpUntil([&] { return note->IsShown(); }, 5s));
    EXPECT_EQ(note->GetPosition(), (POINT{at.x, at.y}));
    EXPECT_EQ(note->GetSize(), wxSize(150, 150));

    {
        SCOPED_TRACE("pixel probes");
        const gfx::Image shot = ShotWhen(note, 80, 8, kTitleBand);
        ASSERT_GT(shot.width(), 0);
        EXPECT_TRUE(Near(At(shot, 80, 8), kTitleBand)) << std::hex << At(shot, 80, 8);
        EXPECT_TRUE(Near(At(shot, 3, 30), kEditGround)) << std::hex << At(shot, 3, 30);
        EXPECT_TRUE(Near(At(shot, 80, 17), kTitleLine)) << std::hex << At(shot, 80, 17);
        EXPECT_TRUE(Near(At(shot, 100, 100), kEditGround)) << std::hex << At(shot, 100, 100);
        // "memo" in white on the band.
        int white = 0;
        for (int y = 2; y < 16; ++y)
            for (int x = 21; x < 60; ++x) white += Near(At(shot, x, y), 0xFFFFFF, 40);
        EXPECT_GT(white, 5);
    }

    {
        SCOPED_TRACE("typing, undo and copy");
        ASSERT_TRUE(FocusNoteText("notes", note));
        Xdo({"type", "--delay", "20", "hello"});
        ASSERT_TRUE(PumpUntil([&] { return note->GetText() == u"hello"; }, 3s)) << note->Edit()->GetValue();
        Xdo({"key", "ctrl+z"});
        ASSERT_TRUE(PumpUntil([&] { return note->GetText().empty(); }, 3s)) << note->Edit()->GetValue();
        Xdo({"key", "ctrl+z"});  // and back again: one step only
        ASSERT_TRUE(PumpUntil([&] { return note->GetText() == u"hello"; }, 3s)) << note->Edit()->GetValue();
        // The page has a selection of its own; Ctrl+C in the note copies the note's.
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject("page text"));
            wxTheClipboard->Close();
        }
        note->Edit()->SetSelection(1, 4);
        Xdo({"key", "ctrl+c"});
        EXPECT_TRUE(PumpUntil([&] { return ClipboardText() == "ell"; }, 3s)) << ClipboardText();
    }

    const wxPoint noteOnScreen = viewOnScreen + wxPoint(at.x, at.y);
    {
        SCOPED_TRACE("dragging");
        // The corner off the page, to the left of it, in one go: back where it was.
        DragOnScreen(noteOnScreen + wxPoint(80, 8), noteOnScreen + wxPoint(80 - 120, 8), 1);
        EXPECT_EQ(note->GetPosition(), (POINT{at.x, at.y}));
        EXPECT_EQ(note->GetPosition().x, note->wxWindow::GetPosition().x);
        // On the page: the note and its memo move.
        DragOnScreen(noteOnScreen + wxPoint(80, 8), noteOnScreen + wxPoint(80 + 40, 8 + 30));
        EXPECT_EQ(note->GetPosition(), (POINT{at.x + 40, at.y + 30}));
        EXPECT_EQ(note->wxWindow::GetPosition(), wxPoint(at.x + 40, at.y + 30));
        const POINT corner = memo->m_ptTopLeft;
        EXPECT_NEAR(corner.x, (at.x + 40 - page.x) / core.m_fZoom, 2.0);
        EXPECT_NEAR(corner.y, (at.y + 30 - page.y) / core.m_fZoom, 2.0);
        // A press straight after a click is the second of a double click to the toolkit: it
        // drags the note as well, there and back.
        const wxPoint band = noteOnScreen + wxPoint(40 + 80, 30 + 8);
        ClickOnScreen(band);
        DragOnScreen(band, band + wxPoint(20, 10));
        EXPECT_EQ(note->GetPosition(), (POINT{at.x + 60, at.y + 40}));
        DragOnScreen(band + wxPoint(20, 10), band);
        EXPECT_EQ(note->GetPosition(), (POINT{at.x + 40, at.y + 30}));
    }

    const wxPoint moved = noteOnScreen + wxPoint(40, 30);
    {
        SCOPED_TRACE("resizing");
        DragOnScreen(moved + wxPoint(145, 145), moved + wxPoint(205, 175));
        EXPECT_EQ(note->GetSize(), wxSize(210, 180));
        // Below 100 x 50: the size before comes back.
        DragOnScreen(moved + wxPoint(205, 175), moved + wxPoint(60, 30));
        EXPECT_EQ(note->GetSize(), wxSize(210, 180));
    }

    {
        SCOPED_TRACE("collapse and expand");
        ClickOnScreen(moved + wxPoint(210 - 7 - 10 - 14 + 5, 9));  // the collapse button
        ASSERT_TRUE(PumpUntil([&] { return note->IsCollapsed(); }, 3s));
        EXPECT_EQ(note->GetSize(), note->TitlePictureSize());
        EXPECT_EQ(note->GetSize(), wxSize(18, 17));
        const gfx::Image folded = ShotWhen(note, 1, 1, kTitleBand);
        EXPECT_EQ(folded.width(), 18);
        // Dragged while folded, opened by a double click on its picture: the size it had.
        DragOnScreen(moved + wxPoint(5, 5), moved + wxPoint(5 + 20, 5 + 10));
        EXPECT_EQ(note->GetPosition(), (POINT{at.x + 60, at.y + 40}));
        ClickOnScreen(moved + wxPoint(20 + 8, 10 + 8), true);
        ASSERT_TRUE(PumpUntil([&] { return !note->IsCollapsed(); }, 3s));
        EXPECT_EQ(note->wxWindow::GetPosition(), wxPoint(at.x + 60, at.y + 40));
        EXPECT_EQ(note->GetSize(), wxSize(210, 180));
        EXPECT_EQ(note->GetText(), u"hello");
    }

    {
        SCOPED_TRACE("delete");
        const wxPoint corner = viewOnScreen + wxPoint(at.x + 60, at.y + 40);
        ClickOnScreen(corner + wxPoint(210 - 7 - 10 + 5, 9));
        EXPECT_TRUE(PumpUntil([&] { return OnlyMemo(doc) == nullptr; }, 3s)) << "the delete button leaves the memo";
    }
}

// A shown note costs the page view nothing while the screen stands still: the view's paint
// places the note again, and nothing in that may ask for a paint of the view in turn.
TEST(MemoWindow, AStillScreenWithANoteShownMakesNoPaints) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    const std::string path = WriteTwoPageBook(dir, "still.kvr", 11);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "still", wxSize(900, 760)));
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
    ASSERT_TRUE(window.ThumbnailsIn(2));
    core.GotoPage(0, false);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(core.m_mapPageRect.count(0));
    const ViewRect page = core.m_mapPageRect.at(0);
    // Counted ahead of the view's own handler; shared, since the view may paint while it goes.
    auto paints = std::make_shared<int>(0);
    window.view->Bind(wxEVT_PAINT, [paints](wxPaintEvent& e) {
        ++*paints;
        e.Skip();
    });
    CMemoWnd* note = PlaceNote(window, wxPoint(page.x + 40, page.y + 60));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return note->IsShown(); }, 5s));
    ASSERT_TRUE(ShotWhen(note, 80, 8, kTitleBand).width() > 0) << "the note is on screen";

    // The screen settles: a quiet half second comes within a bounded wait.
    int seen = -1;
    auto quietSince = std::chrono::steady_clock::now();
    const bool settled = PumpUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (*paints != seen) seen = *paints, quietSince = now;
        return now - quietSince >= 500ms;
    }, 10s);
    const int before = *paints;
    Pump(1000);  // the span measured, not a wait for a state
    EXPECT_TRUE(settled) << "the view kept painting: " << *paints << " paints";
    EXPECT_LE(*paints - before, 2) << "paints over a still second with a note shown";

    // The count does see the view's paints.
    const int after = *paints;
    window.view->Refresh(false);
    EXPECT_TRUE(PumpUntil([&] { return *paints > after; }, 5s));
}

// A memo placed, written in, given another font height and folded comes back from the book
// file with its text, place, font height and whole size: the book is closed and opened again
// in a new view. Books keep every note open, so a folded one comes back open at its size.
TEST(MemoWindow, NoteComesBackFromTheBookFile) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    const std::string path = WriteTwoPageBook(dir, "kept.kvr", 7);
    POINT placed{};
    RECT whole{};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "written" : "reopened");
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "kept", wxSize(900, 760)));
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
        core.GotoPage(0, false);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(core.m_mapPageRect.count(0));
        const ViewRect page = core.m_mapPageRect.at(0);
        if (round == 0) {
            CMemoWnd* note = PlaceNote(window, wxPoint(page.x + 50, page.y + 70));
            ASSERT_NE(note, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return note->IsShown(); }, 5s));
            ASSERT_TRUE(FocusNoteText("kept", note));
            Xdo({"type", "--delay", "20", "kept"});
            ASSERT_TRUE(PumpUntil([&] { return note->GetText() == u"kept"; }, 3s));
            note->SetFontHeight(20);
            placed = note->GetPosition();
            whole = note->GetNoteRect();
            const wxPoint corner = OnScreen(window.view) + wxPoint(placed.x, placed.y);
            ClickOnScreen(corner + wxPoint(150 - 7 - 10 - 14 + 5, 9));
            ASSERT_TRUE(PumpUntil([&] { return note->IsCollapsed(); }, 3s));
            continue;  // closing the window closes the book, which keeps its memos
        }
        CMemoAnnotation* memo = OnlyMemo(*window.doc);
        ASSERT_NE(memo, nullptr);
        auto* note = dynamic_cast<CMemoWnd*>(memo->GetNoteWindow());
        ASSERT_NE(note, nullptr) << "the view takes the book's notes over";
        ASSERT_TRUE(PumpUntil([&] { return note->IsShown(); }, 5s));
        EXPECT_EQ(note->GetText(), u"kept");
        EXPECT_EQ(note->GetFontHeight(), 20);
        EXPECT_FALSE(note->IsCollapsed());
        EXPECT_NEAR(note->GetPosition().x, placed.x, 2);
        EXPECT_NEAR(note->GetPosition().y, placed.y, 2);
        EXPECT_NEAR(note->GetSize().x, whole.right - whole.left, 2);
        EXPECT_NEAR(note->GetSize().y, whole.bottom - whole.top, 2);
    }
}

// A reflow view's stand-in: a plain window with a scroll offset, 400 pixels high, and a
// document's annotation list with one memo.
TEST(MemoWindow, ReflowNoteHidesAboveItsViewAndDeletesThroughItsView) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "flow", wxPoint(60, 60), wxSize(500, 400), wxBORDER_NONE);
    auto* view = new wxWindow(frame, wxID_ANY, wxPoint(0, 0), wxSize(500, 400));
    std::vector<std::unique_ptr<CAnnotation>> annotations;
    annotations.push_back(std::make_unique<CMemoAnnotation>());
    auto* memo = static_cast<CMemoAnnotation*>(annotations.back().get());
    int scroll = 0;
    int removals = 0;
    CReflowNoteHost host({view, [&] { return &annotations; },
                          [&](CMemoAnnotation* gone) {
                              ++removals;
                              std::erase_if(annotations, [gone](const auto& a) { return a.get() == gone; });
                          },
                          [&] { return scroll; }, {}});
    ASSERT_TRUE(memo->CreateReflowNoteWindow(&host));
    auto* note = dynamic_cast<CReflowMemoWnd*>(memo->GetReflowNoteWindow());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(host.OwnerOf(note), memo);
    EXPECT_EQ(host.ClientHeight(), 400);
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return ShownOnDisplay(frame); }, 10s));
    ASSERT_TRUE(Settle());
    note->MoveTo(0, 30, 200);
    EXPECT_EQ(note->wxWindow::GetPosition(), wxPoint(30, 200));
    struct Case {
        int scroll;
        bool shown;
        int top;
    } cases[] = {{150, true, 50}, {200, true, 0}, {201, false, 0}, {-200, true, 400}, {-201, false, 0},
                 {1 << 30, false, 0}, {-(1 << 30), false, 0}};
    for (const Case& c : cases) {
        note->ScrollTo(c.scroll);
        EXPECT_EQ(note->IsShown(), c.shown) << c.scroll;
        if (c.shown) {
            EXPECT_EQ(note->wxWindow::GetPosition().y, c.top) << c.scroll;
        }
    }
    scroll = 100;
    note->ScrollTo(scroll);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(note->IsShown());
    // Moved by the user: its place in the document is the view's place plus the scroll.
    const wxPoint corner = OnScreen(frame) + wxPoint(30, 100);
    DragOnScreen(corner + wxPoint(60, 8), corner + wxPoint(60 + 20, 8 + 50));
    EXPECT_EQ(note->DocumentPosition(), (POINT{50, 250}));
    ClickOnScreen(corner + wxPoint(20, 50) + wxPoint(150 - 7 - 10 + 5, 9));
    EXPECT_TRUE(PumpUntil([&] { return annotations.empty(); }, 3s)) << "the delete button removes the memo";
    EXPECT_EQ(removals, 1);
    frame->Destroy();
    EXPECT_TRUE(Settle());  // the frame deleted before the next test
}

TEST(MemoWindow, FontSizeDialogRefusesZeroAndLetters) {
    CMemoFontSizeDlg dialog(nullptr, 12);
    EXPECT_EQ(dialog.Combo()->GetValue(), "12");
    EXPECT_GT(dialog.Combo()->GetCount(), 0u);
    for (const char* refused : {"0", "abc", "-4", ""}) {
        dialog.Combo()->SetValue(refused);
        EXPECT_FALSE(dialog.TryOK()) << refused;
        EXPECT_EQ(dialog.Height(), 12);
    }
    dialog.Combo()->SetValue("20");
    EXPECT_TRUE(dialog.TryOK());
    EXPECT_EQ(dialog.Height(), 20);
    dialog.Combo()->SetValue("9000");
    EXPECT_TRUE(dialog.TryOK());
    EXPECT_EQ(dialog.Height(), kMaxMemoFontHeight);
}

namespace {

// A book of two pages taller than the view, so the page view shows them at a zoom below 1,
// holding the memos `memos` as another writer stored them.
kvrfixture::Bytes BookWithMemos(const std::vector<kvrfixture::Memo>& memos, kvrfixture::Layout* layout) {
    kvrfixture::Book book;
    for (int p = 0; p < 2; ++p) book.pages.push_back(MakePage(700, 1900, 21 + p));
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    book.annotations.memos = memos;
    book.reading_time = {18, 1700000000, 600, 0};
    return kvrfixture::WriteKvr(book, layout);
}

// Memos as books from elsewhere hold them: folded, in other colours, with font heights and
// sizes a note of this reader would not give them.
std::vector<kvrfixture::Memo> MemosFromElsewhere() {
    std::vector<kvrfixture::Memo> memos(3);
    memos[0].page = 0, memos[0].text = std::u16string(u"open and plain") + u'\0';
    memos[0].x = 40, memos[0].y = 60, memos[0].width = 406, memos[0].height = 406;
    memos[0].colour = kMemoColour;
    memos[1].page = 0, memos[1].collapsed = 1, memos[1].text = std::u16string(u"folded elsewhere") + u'\0';
    memos[1].x = 300, memos[1].y = 900, memos[1].width = 333, memos[1].height = 171;
    memos[1].font_height = 0, memos[1].colour = 0x123456;
    memos[2].page = 1, memos[2].x = 15, memos[2].y = 25, memos[2].width = 251, memos[2].height = 127;
    memos[2].font_height = 19, memos[2].colour = 0;
    return memos;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file without its reading-time record (which a close may rewrite).
std::string WithoutReadingTime(std::string bytes, const kvrfixture::Layout& layout) {
    for (const auto& area : layout.areas)
        if (area.id == 0xA4 && area.offset + area.size <= bytes.size())
            std::fill(bytes.begin() + area.offset, bytes.begin() + area.offset + area.size, '\0');
    return bytes;
}

// A stored text up to its terminator.
std::u16string Text(const std::u16string& stored) { return stored.substr(0, stored.find(u'\0')); }

int MemoCount(C2DViewerDoc& doc) {
    int n = 0;
    for (const auto& a : doc.GetAnnotations()) n += a->m_type == ANNOT_MEMO;
    return n;
}

}  // namespace

// A book whose memos were stored elsewhere, opened, shown on both pages and closed without an
// edit: its annotation area keeps every byte.
TEST(MemoWindow, BookNotesLookedAtAndClosedKeepTheirBytes) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    kvrfixture::Layout layout;
    const kvrfixture::Bytes bytes = BookWithMemos(MemosFromElsewhere(), &layout);
    const std::string path = dir.path() + "/elsewhere.kvr";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::string before = FileBytes(path);
    {
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "elsewhere", wxSize(900, 760)));
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
        ASSERT_LT(core.m_fZoom, 1.0f);
        ASSERT_EQ(MemoCount(*window.doc), 3);
        for (int page : {0, 1, 0}) {
            core.GotoPage(page, false);
            ASSERT_TRUE(Settle());
        }
        CMemoAnnotation* memo = nullptr;
        for (const auto& a : window.doc->GetAnnotations())
            if (a->m_type == ANNOT_MEMO && a->m_nPage == 0) memo = static_cast<CMemoAnnotation*>(a.get());
        ASSERT_NE(memo, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return memo->GetNoteWindow() && memo->GetNoteWindow()->IsVisible(); }, 5s));
        EXPECT_FALSE(window.doc->AnnotationsDifferFromBook());
    }
    const std::string after = FileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(WithoutReadingTime(after, layout) == WithoutReadingTime(before, layout))
        << "the close rewrote the annotations";
}

// Two readers of one book with memos each add a memo and close: every memo is in the book
// once.
TEST(MemoWindow, TwoReadersAddingMemosKeepEachMemoOnce) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    std::vector<kvrfixture::Memo> stored = MemosFromElsewhere();
    stored.resize(2);
    const kvrfixture::Bytes bytes = BookWithMemos(stored, nullptr);
    const std::string path = dir.path() + "/shared.kvr";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto first = std::make_unique<BookWindow>();
    auto second = std::make_unique<BookWindow>();
    int n = 0;
    for (BookWindow* window : {first.get(), second.get()}) {
        SCOPED_TRACE(n == 0 ? "first reader" : "second reader");
        const std::string title = "shared" + std::to_string(n++);
        ASSERT_TRUE(window->Open(path, title.c_str(), wxSize(900, 760)));
        ASSERT_TRUE(window->ShowOpened());
        CPageViewCore& core = window->Core();
        ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
        core.GotoPage(0, false);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(core.m_mapPageRect.count(0));
        const ViewRect page = core.m_mapPageRect.at(0);
        window->view->SetFrameInputState([] { return C2DViewerView::FrameInputState{0, ANNOT_MEMO, false}; });
        ClickOnScreen(OnScreen(window->view) + wxPoint(page.x + page.width / 2, page.y + page.height / 2 + 40 * n));
        window->view->SetFrameInputState([] { return C2DViewerView::FrameInputState{}; });
        ASSERT_TRUE(PumpUntil([&] { return MemoCount(*window->doc) == 3; }, 5s));
    }
    first.reset();
    second.reset();
    auto book = std::make_unique<CLBFObject>(0);
    book->SetOpenPause(0);
    book->SetMessageSink([](const LibraryMessage&) {});
    ASSERT_EQ(book->Open(path.c_str()), 1);
    const std::vector<tagMemo>& memos = book->GetAnnotations().memos;
    EXPECT_EQ(memos.size(), 4u);
    for (const kvrfixture::Memo& m : stored) {
        const auto same = std::count_if(memos.begin(), memos.end(), [&](const tagMemo& r) {
            return Text(r.text) == Text(m.text) && r.x == m.x && r.y == m.y && r.width == m.width && r.height == m.height;
        });
        EXPECT_EQ(same, 1) << platform::Utf16ToUtf8(Text(m.text));
    }
}
