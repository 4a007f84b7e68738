// Selecting in the reflow column: the drag rules over a fixed layout, the auto-scroll step,
// drags driven through the view core with its timer, picture picks and copies, capture-mode
// area copies, select all, the context menu, the panel's close box and bookmark and memo
// placement, over a book in memory.
#include <gtest/gtest.h>

#include <map>

#include "platform/ui_call.h"
#include "reader/reflow/column_select.h"
#include "reader/reflow/column_view_core.h"
#include "reader/reflow/tests/reflow_test_support.h"

// A namespace of its own: the test files of this target are compiled together.
namespace column_select_test {

using namespace reflow;
using namespace reflow_test;

class Timers : public ITimers {
public:
    void Start(int id, int ms) override { armed[id] = ms; }
    void Kill(int id) override { armed.erase(id); }
    uint64_t Now() const override { return 0; }
    bool Armed(int id) const { return armed.count(id) != 0; }
    std::map<int, int> armed;
};

class Frame : public IViewFrame {
public:
    void ShowMessage(int id, int, long) override { messages.push_back(id); }
    void ShowPage(int, int, int, bool) override {}
    void EnablePageButton(int, bool) override {}
    tagViewModeSetting GetViewModeSetting() const override { return setting; }
    std::vector<int> messages;
    tagViewModeSetting setting{};
};

// Pages of three lines each (the fixed measurer: 8-pixel letters 16 high, lines 26 apart,
// page k from column y 15 + 78k).
void TenPages(FakeDocument& doc, int pages = 10) {
    Book book(pages);
    for (int p = 0; p < pages; ++p) book.Text(p, u"aaaa\nbbbb\ncccc\n");
    book.Into(doc);
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = kAlignLeft, s->nIndent = 0, s->nLineGap = 10;
}

std::u16string TextOf(const ColumnLayoutSet& set, const std::vector<int>& items) {
    std::vector<const tagTEXT_OBJDATA*> objects;
    for (int i : items) objects.push_back(set.items[static_cast<size_t>(i)].object);
    return ColumnSelectionText(objects);
}

std::u16string Repeat(const std::u16string& s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class ColumnSelect : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override { m_queue.Uninstall(); }

    // A core over `doc` laid out at 415 x 400, its frame's pointer mode and tool as set here.
    std::unique_ptr<CReflowColumnCore> Open(FakeDocument& doc) {
        auto core = std::make_unique<CReflowColumnCore>(&doc, &m_frame, m_measurer, [](const std::string&) {});
        CReflowColumnCore::Actions& a = core->m_actions;
        a.focusOnReflowPanes = [] { return true; };
        a.mouseMode = [this] { return m_mode; };
        a.annotationTool = [this] { return m_tool; };
        a.captureMode = [this] { return m_capture; };
        a.setHasSelection = [this](bool on) { m_hasSelection = on; };
        a.updatePointerModeUI = [this](int mode) { m_mode = mode; };
        a.putText = [this](const std::u16string& text) {
            if (!m_clipboardWorks) return false;
            m_text = text;
            return true;
        };
        a.putImage = [this](const gfx::Image& picture) {
            auto copy = picture.clone();
            if (copy) m_picture = std::move(*copy);
            return true;
        };
        a.clearViewSetting = [this](int field) { m_cleared.push_back(field); };
        a.placeAnnotation = [this](int tool, const tagTEXT_OBJDATA& object, const ColumnItem& item, int scrollPos) {
            m_placed.push_back({tool, object.pageIndex, static_cast<char16_t>(object.code), item.x, item.Bottom(), scrollPos});
        };
        a.showContextMenu = [this](int, int, bool copyEnabled) { m_menus.push_back(copyEnabled); };
        a.beginWaitCursor = [this] { ++m_busy; };
        a.endWaitCursor = [this] { --m_busy; };
        core->SetTimers(&m_timers);
        doc.SetViewMode(8);
        core->OnInitialUpdate("Sans", "Sans");
        core->OnSize(415, 400);
        EXPECT_TRUE(m_queue.DrainUntil([&] { return core->Layout().IsLayoutDone() && core->Scroll().max > 0; }, 20000));
        return core;
    }
    std::u16string Selected(const CReflowColumnCore& core) { return ColumnSelectionText(core.Selection()); }

    struct Placed {
        int tool, page;
        char16_t code;
        int x, bottom, scrollPos;
        bool operator==(const Placed&) const = default;
    };
    platform::UiQueue m_queue;
    gfx::FixedTextMeasurer m_measurer;
    Frame m_frame;
    Timers m_timers;
    int m_mode = 1, m_tool = 0, m_busy = 0;
    bool m_capture = false, m_hasSelection = false, m_clipboardWorks = true;
    std::u16string m_text;
    gfx::Image m_picture;
    std::vector<int> m_cleared;
    std::vector<Placed> m_placed;
    std::vector<bool> m_menus;
};

// --- the rules --------------------------------------------------------------------------------------

TEST(ColumnSelectRules, AutoScrollStepPastTheBands) {
    // A client area 400 high: the bands end at 25 and begin at 375.
    const std::pair<int, int> cases[] = {{-30, -55}, {0, -25}, {24, -1}, {25, 0},  {200, 0},
                                         {375, 0},   {376, 1}, {400, 25}, {450, 75}};
    for (auto [y, step] : cases) EXPECT_EQ(ColumnAutoScrollStep(y, 400), step) << y;
}

TEST(ColumnSelectRules, DragAreaIsNormalisedAndClipped) {
    EXPECT_EQ(ColumnDragArea({50, 80}, {10, 20}, 400, 300), (ColumnRect{10, 20, 50, 80}));
    EXPECT_EQ(ColumnDragArea({-20, 250}, {450, 350}, 400, 300), (ColumnRect{0, 250, 400, 300}));
    const ColumnRect none = ColumnDragArea({30, 30}, {30, 90}, 400, 300);
    EXPECT_EQ(none.Width(), 0);
}

TEST(ColumnSelectRules, SelectionTextHasOneLineFeedPerBreak) {
    std::vector<tagTEXT_OBJDATA> objects = {Char(u'a'), Char(10), Char(u'b'), Figure(10, 10), Char(u'c')};
    objects[4].flags = 1, objects[4].code = 10;  // a break written as a character
    std::vector<const tagTEXT_OBJDATA*> list;
    for (const auto& o : objects) list.push_back(&o);
    EXPECT_EQ(ColumnSelectionText(list), u"a\nb\n");
}

TEST_F(ColumnSelect, DragsSelectTheSameTextInBothDirections) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    ColumnLayoutPtr set = core->Layout().Published();
    ASSERT_TRUE(set);
    // Window points and the drawing offsets they were shown at: the second 'a' of the first
    // line, the third 'b' of the same page, the third 'b' of the last page (a drag that
    // scrolled 702 pixels, beyond the 400 of the window).
    const ColumnPoint firstA{60, 20}, thirdB{70, 46};
    struct Case {
        const char* name;
        ColumnPoint from;
        int fromOffset;
        ColumnPoint to;
        int toOffset;
        std::u16string text;
    };
    const Case cases[] = {
        {"within the window", firstA, 0, thirdB, 0, u"aaa\nbbb"},
        {"within the window, scrolled a little", {60, 8}, 12, {70, 34}, 12, u"aaa\nbbb"},
        {"beyond a window", firstA, 0, thirdB, 702,
         u"aaa\nbbbb\ncccc\n" + Repeat(u"aaaa\nbbbb\ncccc\n", 8) + u"aaaa\nbbb"},
    };
    for (const Case& c : cases) {
        const auto down = ColumnDragSelection(*set, c.from, c.fromOffset, c.to, c.toOffset, 400);
        const auto up = ColumnDragSelection(*set, c.to, c.toOffset, c.from, c.fromOffset, 400);
        EXPECT_EQ(TextOf(*set, down), c.text) << c.name;
        EXPECT_EQ(up, down) << c.name;
    }
}

TEST_F(ColumnSelect, AutoScrolledDragsUpAndDownSelectTheSame) {
    FakeDocument doc(30);
    TenPages(doc, 30);
    auto core = Open(doc);
    core->GoToPage(0);
    const int top = core->Scroll().pos;
    // Down: from the second 'a', held 45 pixels below the bottom band for ten ticks, then
    // onto a line of the window and released.
    core->OnLButtonDown(60, 20);
    core->OnMouseMove(60, 420);
    ASSERT_TRUE(core->IsAutoScrolling());
    EXPECT_EQ(m_timers.armed[kTimerColumnAutoScroll], kColumnAutoScrollMs);
    size_t before = core->Selection().size();
    for (int tick = 0; tick < 10; ++tick) {
        m_timers.armed.clear();
        core->OnTimer(kTimerColumnAutoScroll);
        EXPECT_EQ(core->Scroll().pos, top + 45 * (tick + 1)) << tick;
        EXPECT_TRUE(m_timers.Armed(kTimerColumnAutoScroll)) << "armed again after a scroll";
        EXPECT_GT(core->Selection().size(), before) << "the selection grows with the scroll " << core->Scroll().pos;
        before = core->Selection().size();
    }
    const int bottom = core->Scroll().pos;
    ASSERT_GT(bottom - top, 400) << "scrolled beyond a window";
    core->OnMouseMove(70, 200);
    EXPECT_FALSE(core->IsAutoScrolling()) << "inside the bands the scrolling stops";
    EXPECT_FALSE(m_timers.Armed(kTimerColumnAutoScroll));
    core->OnLButtonUp(70, 200);
    EXPECT_TRUE(m_hasSelection);
    EXPECT_EQ(core->SelectionKind(), 1);
    const std::u16string down = Selected(*core);
    ASSERT_GT(down.size(), 100u);

    // Up: from there, held 45 pixels above the top band for ten ticks, back to the start.
    core->OnLButtonDown(70, 200);
    core->OnMouseMove(70, -20);
    for (int tick = 0; tick < 10; ++tick) core->OnTimer(kTimerColumnAutoScroll);
    EXPECT_EQ(core->Scroll().pos, top);
    core->OnMouseMove(60, 20);
    core->OnLButtonUp(60, 20);
    EXPECT_EQ(Selected(*core), down);

    // The timer left over after the drag ended only stops.
    m_timers.armed.clear();
    core->OnTimer(kTimerColumnAutoScroll);
    EXPECT_EQ(core->Scroll().pos, top);
    EXPECT_FALSE(m_timers.Armed(kTimerColumnAutoScroll));
}

TEST_F(ColumnSelect, ClicksEmptyTheSelectionAndCaptureDragsLeaveIt) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    core->OnLButtonDown(60, 5);
    core->OnMouseMove(70, 46);
    core->OnLButtonUp(70, 46);
    ASSERT_EQ(Selected(*core), u"aaa\nbbb");
    // A drag whose motions never came (a press, then a release elsewhere) selects up to the
    // release, over what was selected before, as does one whose last motion fell short of it.
    core->SelectAll();
    core->OnLButtonDown(60, 5);
    core->OnLButtonUp(70, 46);
    EXPECT_EQ(Selected(*core), u"aaa\nbbb");
    core->OnLButtonDown(60, 5);
    core->OnMouseMove(70, 20);
    core->OnLButtonUp(70, 46);
    EXPECT_EQ(Selected(*core), u"aaa\nbbb");
    EXPECT_TRUE(m_hasSelection);
    // Capture mode: the drag draws an area and never touches the selection.
    m_capture = true;
    core->OnLButtonDown(10, 10);
    core->OnMouseMove(200, 200);
    core->OnLButtonUp(200, 200);
    EXPECT_EQ(Selected(*core), u"aaa\nbbb");
    core->CancelAreaCopy();
    m_capture = false;
    // A click without moving empties it, in either selecting mode.
    for (int mode : {1, 2}) {
        core->SelectAll();
        m_mode = mode;
        ASSERT_FALSE(core->Selection().empty());
        core->OnLButtonDown(60, 100);
        core->OnLButtonUp(60, 100);
        EXPECT_TRUE(core->Selection().empty()) << mode;
        EXPECT_EQ(core->SelectionKind(), 0);
        EXPECT_FALSE(m_hasSelection);
    }
    // The browse pointer drags nothing.
    m_mode = 0;
    core->OnLButtonDown(60, 5);
    core->OnMouseMove(70, 31);
    core->OnLButtonUp(70, 31);
    EXPECT_TRUE(core->Selection().empty());
}

TEST_F(ColumnSelect, SelectAllKeepsParagraphsAndCopyLeavesAFailedClipboardAlone) {
    FakeDocument doc(2);
    Book(2).Text(0, u"ab\ncd\n").Text(1, u"ef").Into(doc);
    auto core = Open(doc);
    m_mode = 0;
    core->SelectAll();
    EXPECT_EQ(m_mode, 1) << "select all switches to the text pointer";
    EXPECT_EQ(core->SelectionKind(), 1);
    EXPECT_TRUE(m_hasSelection);
    ASSERT_TRUE(core->Copy());
    EXPECT_EQ(m_text, u"ab\ncd\nef");
    // A clipboard that takes nothing: the copy fails, the selection stays for another try.
    m_clipboardWorks = false;
    m_text = u"held before";
    EXPECT_FALSE(core->Copy());
    EXPECT_EQ(m_text, u"held before");
    EXPECT_EQ(core->SelectionKind(), 1);
    EXPECT_EQ(Selected(*core), u"ab\ncd\nef");
    // Cleared by the document: nothing to copy.
    m_clipboardWorks = true;
    core->ClearSelection();
    EXPECT_FALSE(m_hasSelection);
    EXPECT_FALSE(core->Copy());
    EXPECT_EQ(m_text, u"held before");
}

TEST_F(ColumnSelect, SelectAllOnAColumnWithoutCharacters) {
    FakeDocument doc(1);
    Book(1).Add(0, Figure(40, 30)).Into(doc);
    auto core = Open(doc);
    core->SelectAll();
    EXPECT_EQ(core->SelectionKind(), 0);
    EXPECT_TRUE(core->Selection().empty());
    EXPECT_FALSE(m_hasSelection);
    EXPECT_FALSE(core->Copy());
}

TEST_F(ColumnSelect, ContextMenuGreysCopyWithoutASelection) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->OnRButtonUp(50, 50);
    core->SelectAll();
    core->OnRButtonUp(50, 50);
    m_mode = 0;
    core->OnRButtonUp(50, 50);  // the browse pointer shows no menu
    EXPECT_EQ(m_menus, (std::vector<bool>{false, true}));
}

TEST_F(ColumnSelect, CursorsFollowCaptureToolAndPointerMode) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab").Into(doc);
    auto core = Open(doc);
    struct Case {
        bool capture;
        int tool, mode;
        ColumnCursor cursor;
    };
    const Case cases[] = {
        {true, 1, 1, ColumnCursor::Cross},   {false, 1, 1, ColumnCursor::Bookmark}, {false, 5, 2, ColumnCursor::Memo},
        {false, 0, 0, ColumnCursor::Browse}, {false, 0, 1, ColumnCursor::IBeam},    {false, 0, 2, ColumnCursor::Picture},
    };
    for (const Case& c : cases) {
        m_capture = c.capture, m_tool = c.tool, m_mode = c.mode;
        EXPECT_EQ(core->CursorFor(), c.cursor) << c.capture << " " << c.tool << " " << c.mode;
    }
}

TEST_F(ColumnSelect, TheSelectionIsDrawnWhileAPointerSelects) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    core->OnLButtonDown(60, 20);
    core->OnMouseMove(70, 46);
    core->OnLButtonUp(70, 46);
    // Between the letters of the first line: paper, blue under the selection.
    const auto blueAt = [&](int x, int y) {
        const uint32_t c = core->Paint()->pixel(x, y);
        return (c & 0xFF) > 0xC0 && ((c >> 16) & 0xFF) < 0xC0;
    };
    EXPECT_TRUE(blueAt(64, 16));
    EXPECT_FALSE(blueAt(52, 16)) << "the first letter is not selected";
    m_mode = 0;
    EXPECT_FALSE(blueAt(64, 16)) << "the browse pointer shows no selection";
}

TEST_F(ColumnSelect, ThePanelsCloseBoxHidesItAndStartsNoDrag) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    m_frame.setting.nOption[3] = 1;
    core->OnLButtonDown(380, 5);
    EXPECT_EQ(m_cleared, std::vector<int>{3});
    EXPECT_FALSE(core->IsDragging());
    core->OnLButtonDown(380, 20);  // below the box: a drag
    EXPECT_TRUE(core->IsDragging());
    core->OnLButtonUp(380, 20);
    m_frame.setting.nOption[3] = 0;
    core->OnLButtonDown(380, 5);  // the panel hidden: its box is column like any other
    EXPECT_TRUE(core->IsDragging());
    EXPECT_EQ(m_cleared.size(), 1u);
}

TEST_F(ColumnSelect, BookmarkAndMemoClicksLandOnTheCharacterUnderThePointer) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(1);
    const int pos = core->Scroll().pos, offset = core->DrawingOffset();
    ASSERT_EQ(offset, 78);
    // Page 1 begins at the window's y 15: its lines at column y 93, 119, 145; page 2 from 171.
    // The memo's window goes under the object: x and bottom in column pixels.
    const Placed cases[] = {
        {1, 1, u'a', 57, 109, pos},   // click (60, 20): the second 'a'
        {5, 1, u'b', 65, 135, pos},   // click (70, 46): the third 'b'
        {1, 2, u'a', 57, 187, pos},   // click (60, 100): the next page's second 'a'
    };
    const ColumnPoint clicks[] = {{60, 20}, {70, 46}, {60, 100}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        m_placed.clear();
        m_tool = cases[i].tool;
        core->OnLButtonDown(clicks[i].x, clicks[i].y);
        core->OnLButtonUp(clicks[i].x, clicks[i].y);
        EXPECT_EQ(m_placed, std::vector<Placed>{cases[i]}) << i;
    }
    // Below the last line of the window: the last object shown.
    m_placed.clear();
    m_tool = 1;
    core->GoToPage(9);
    core->OnLButtonDown(300, 395);
    core->OnLButtonUp(300, 395);
    ASSERT_EQ(m_placed.size(), 1u);
    EXPECT_EQ(m_placed[0].page, 9);
    // The placing click drags nothing (the page view's dialog may take the release).
    core->OnLButtonDown(60, 20);
    EXPECT_FALSE(core->IsDragging());
    core->OnMouseMove(70, 46);
    EXPECT_TRUE(core->Selection().empty());
    // In capture mode nothing is placed.
    m_placed.clear();
    m_capture = true;
    core->OnLButtonDown(60, 20);
    core->OnLButtonUp(60, 20);
    EXPECT_TRUE(m_placed.empty());
}

TEST_F(ColumnSelect, PictureClickCopiesTheFigureAtItsLaidOutSize) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab\n").Add(0, Figure(40, 30)).Into(doc);
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = kAlignLeft, s->nIndent = 0, s->nLineGap = 10;
    bool made = false;
    auto core = Open(doc);
    core->m_actions.figureImage = [&](const tagTEXT_OBJDATA&) {
        if (!made) return gfx::Image();
        auto red = gfx::Image::create(60, 50);
        red->fill(0xFFFF0000);
        return std::move(*red);
    };
    core->GoToPage(0);
    ColumnLayoutPtr set = core->Layout().Published();
    ColumnItem figure;
    for (const ColumnItem& item : set->items)
        if (ColumnObjectKind(*item.object) == 2) figure = item;
    ASSERT_GT(figure.width, 0);
    const int x = figure.x + 3, y = figure.y - core->DrawingOffset() + 3;
    m_mode = 2;
    core->OnLButtonDown(x, y);
    core->OnLButtonUp(x, y);
    ASSERT_EQ(core->SelectionKind(), 2);
    EXPECT_TRUE(m_hasSelection);

    // The picture is still being made: asked again every 10 ms under the busy cursor.
    EXPECT_FALSE(core->Copy());
    EXPECT_TRUE(core->IsFigureCopyPending());
    EXPECT_EQ(m_timers.armed[kTimerColumnFigureCopy], kColumnFigureCopyTryMs);
    EXPECT_EQ(m_busy, 1);
    core->OnTimer(kTimerColumnFigureCopy);
    EXPECT_TRUE(m_picture.empty());
    made = true;
    core->OnTimer(kTimerColumnFigureCopy);
    EXPECT_FALSE(core->IsFigureCopyPending());
    EXPECT_EQ(m_busy, 0);
    ASSERT_FALSE(m_picture.empty());
    EXPECT_EQ(m_picture.width(), figure.width);
    EXPECT_EQ(m_picture.height(), figure.height);
    EXPECT_EQ(m_picture.pixel(2, 2) & 0xFFFFFF, 0xFF0000u);

    // A picture that never comes: nothing copied after 200 tries, with a message.
    m_picture = gfx::Image();
    made = false;
    // The copy above handed the picture to the view; a new layout forgets it.
    core->m_actions.figureImage = [](const tagTEXT_OBJDATA&) { return gfx::Image(); };
    core->OnLButtonDown(x, y);
    core->OnLButtonUp(x, y);
    core->Paint();  // keeps only what is shown
    core->OnSize(415, 401);
    ASSERT_TRUE(m_queue.DrainUntil([&] { return core->Layout().Published()->clientHeight == 401; }, 20000));
    core->Paint();
    core->Paint();
    EXPECT_FALSE(core->Copy());
    int tries = 1;
    while (core->IsFigureCopyPending() && tries < 1000) {
        core->OnTimer(kTimerColumnFigureCopy);
        ++tries;
    }
    EXPECT_EQ(tries, kColumnFigureCopyTries);
    EXPECT_TRUE(m_picture.empty());
    EXPECT_EQ(m_busy, 0);
    EXPECT_EQ(m_frame.messages, std::vector<int>{kStringColumnFigureNotCopied});
}

TEST_F(ColumnSelect, CaptureDragCopiesTheColumnsPixels) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    m_capture = true;
    // A drag of no size copies nothing.
    core->OnLButtonDown(40, 10);
    core->OnMouseMove(40, 60);
    core->OnLButtonUp(40, 60);
    EXPECT_FALSE(core->IsAreaCopyPending());
    core->Paint();
    EXPECT_TRUE(m_picture.empty());
    // Drawn upwards and to the left: the same area.
    core->OnLButtonDown(120, 70);
    core->OnMouseMove(45, 12);
    core->OnLButtonUp(45, 12);
    ASSERT_TRUE(core->IsAreaCopyPending());
    gfx::Surface* s = core->Paint();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(core->IsAreaCopyPending());
    ASSERT_EQ(m_picture.width(), 75);
    ASSERT_EQ(m_picture.height(), 58);
    int ink = 0;
    for (int y = 0; y < 58; ++y)
        for (int x = 0; x < 75; ++x) {
            ASSERT_EQ(m_picture.pixel(x, y) & 0xFFFFFF, s->pixel(45 + x, 12 + y) & 0xFFFFFF) << x << "," << y;
            ink += (m_picture.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        }
    EXPECT_GT(ink, 20) << "the area holds text";
    // Cancelled before the paint: nothing copied.
    m_picture = gfx::Image();
    core->OnLButtonDown(45, 12);
    core->OnLButtonUp(120, 70);
    core->CancelAreaCopy();
    core->Paint();
    EXPECT_TRUE(m_picture.empty());
}

TEST_F(ColumnSelect, ALayoutFinishingDuringADragRebuildsFromThePublishedOne) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    core->OnLButtonDown(60, 20);
    core->OnMouseMove(70, 46);
    ASSERT_EQ(Selected(*core), u"aaa\nbbb");
    // Wider lines: the next pass publishes a column of another geometry mid-drag.
    const uint64_t pass = core->Layout().Published()->pass;
    doc.GetReflowSetting()->nLineGap = 30;
    core->ApplyTextSetting();
    ASSERT_TRUE(m_queue.DrainUntil([&] { return core->Layout().IsLayoutDone() && core->Layout().Published()->pass != pass; },
                                   20000));
    core->OnMouseMove(70, 60);
    core->OnLButtonUp(70, 60);
    ColumnLayoutPtr set = core->Layout().Published();
    ColumnItem item;
    for (const tagTEXT_OBJDATA* o : core->Selection()) EXPECT_TRUE(core->ItemOf(o, item));
    EXPECT_FALSE(Selected(*core).empty());
}

}  // namespace column_select_test
