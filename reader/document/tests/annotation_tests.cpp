// Geometry of the annotation classes, the document's list and the hand-over of memo notes
// between the page view and the reflow view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "reader/document/annotation.h"
#include "reader/document/annotation_list.h"

namespace {

// The half of the page the click lies in picks one side and one end, and the nearer of the two
// gets the tab. At (590, 700) the right side is 10 away and the bottom 100, so edge 2; at (450,
// 790) it is 150 against 10, so edge 3. Edges are 0 left, 1 top, 2 right, 3 bottom.
TEST(Bookmark, EdgeAndTabByQuadrant) {
    struct Case {
        const char* what;
        POINT click;  // view units; the page lies at (0, 0), 600 x 800 at zoom 1
        int edge;
        RECT tab;  // left, top, width, height in page units
    };
    // At this page height the tab unit is 1: side tabs 75 x 40, end tabs 75 x 40.
    const Case cases[] = {
        {"exact centre", {300, 400}, 0, {-75, 400, 75, 40}},
        {"near the top of the right half", {450, 20}, 1, {450, -40, 75, 40}},
        {"top of the right half, nearer the right side", {590, 100}, 2, {600, 100, 75, 40}},
        {"bottom of the right half, nearer the right side", {590, 700}, 2, {600, 700, 75, 40}},
        {"bottom of the right half, nearer the bottom", {450, 790}, 3, {450, 800, 75, 40}},
        {"bottom of the left half, nearer the left side", {10, 700}, 0, {-75, 700, 75, 40}},
        {"bottom of the left half, nearer the bottom", {200, 790}, 3, {200, 800, 75, 40}},
        {"top of the left half, nearer the top", {200, 10}, 1, {200, -40, 75, 40}},
        {"tie between left side and top", {50, 50}, 0, {-75, 50, 75, 40}},
        {"outside the page is clamped", {-50, 900}, 0, {-75, 799, 75, 40}},
    };
    // The tab lies just outside its edge: left -75 or 600 at the sides, top -40 or 800 at the
    // ends, and it follows the click along the edge. A tie goes to the side, as at (50, 50). The
    // click at (-50, 900) is first moved to (0, 799), the last row inside the page.
    for (const Case& c : cases) {
        CBookmarkAnnotation b;
        // Place writes the unzoomed values back into both arguments, so each case works on fresh
        // copies and the table stays constant.
        POINT point = c.click;
        RECT page{0, 0, 600, 800};
        b.Place(4, 1.0f, 0x123456, point, page);
        EXPECT_EQ(b.m_nEdge, c.edge) << c.what;
        EXPECT_EQ((RECT{b.m_nLeft, b.m_nTop, b.m_nWidth, b.m_nHeight}), c.tab) << c.what;
        EXPECT_EQ(b.m_nPage, 4);
        EXPECT_EQ(b.m_colour, 0x123456u);
        EXPECT_EQ(b.m_fRatio, 1.0f);
        // With the origin at 0 and a zoom of 1 the conversion to page units has nothing to change.
        EXPECT_EQ(page, (RECT{0, 0, 600, 800})) << c.what;
    }
}

TEST(Bookmark, PlaceUnzoomsAndMirrors) {
    CBookmarkAnnotation b;
    POINT point{110, 60};  // page at (10, 20), 1200 x 1600 at zoom 2
    RECT page{10, 20, 1200, 1600};
    // Both arguments come back in page units: the point as (110 - 10) / 2 = 50 and (60 - 20) / 2 =
    // 20, the page moved to 0, 0 and halved to 600 x 800. The top is then 20 away and the left
    // side 50, so the tab goes to the top.
    b.Place(0, 2.0f, 0, point, page);
    EXPECT_EQ(point, (POINT{50, 20}));
    EXPECT_EQ(page, (RECT{0, 0, 600, 800}));
    EXPECT_EQ(b.m_nEdge, 1);
    EXPECT_EQ((RECT{b.m_nLeft, b.m_nTop, b.m_nWidth, b.m_nHeight}), (RECT{50, -40, 75, 40}));

    // Mirrored, the same point lies near the right side.
    b.PlaceAt({100, 300}, RECT{0, 0, 1200, 1600}, 2.0f, true);
    // Unzoomed, the click is at (50, 150); mirrored in a page 600 wide, its x becomes 550. That is
    // 50 from the right side and 150 from the top, hence edge 2. The height on the page is not
    // mirrored.
    EXPECT_EQ(b.m_nEdge, 2);
    EXPECT_EQ(b.m_nLeft, 600);
    EXPECT_EQ(b.m_nTop, 150);

    // A zoom of 0 would divide by zero: taken as 1.
    CBookmarkAnnotation z;
    z.PlaceAt({300, 400}, RECT{0, 0, 600, 800}, 0.0f, false);
    EXPECT_EQ(z.m_nEdge, 0);
    EXPECT_EQ(z.m_nLeft, -75);
}

// Covers two separate rules: a tab is mirrored when a spread is shown and the drawn page is an odd
// number of pages away, and it is enlarged towards the page when drawn on its own page, spread or
// not.
TEST(Bookmark, DisplayRectMirroredInASpreadAndGrownOnItsPage) {
    struct Case {
        const char* what;
        int edge;
        // This rectangle and the expected one hold left, top, width and height; the loop below
        // copies right and bottom into the width and height.
        RECT stored;
        float zoom;
        int drawn;
        bool spread;
        RECT expected;
    };
    // The bookmark lies on page 3; the page is drawn at (10, 20), 600 wide in the view.
    const Case cases[] = {
        {"right tab on its own page grows by 15", 2, {600, 100, 75, 40}, 1.0f, 3, true, {595, 120, 90, 40}},
        {"right tab mirrored onto the facing page", 2, {600, 100, 75, 40}, 1.0f, 4, true, {-65, 120, 75, 40}},
        {"other page without a spread: not mirrored", 2, {600, 100, 75, 40}, 1.0f, 4, false, {610, 120, 75, 40}},
        {"right tab at zoom 2 grows by 30", 2, {600, 100, 75, 40}, 2.0f, 3, true, {1180, 220, 180, 80}},
        {"left tab mirrored from the page before", 0, {-75, 100, 75, 40}, 1.0f, 2, true, {610, 120, 75, 40}},
        {"left tab on its own page", 0, {-75, 100, 75, 40}, 1.0f, 3, true, {-65, 120, 90, 40}},
        {"top tab on its own page", 1, {300, -40, 75, 40}, 1.0f, 3, true, {310, -20, 75, 55}},
        {"bottom tab on its own page", 3, {300, 800, 75, 40}, 1.0f, 3, false, {310, 805, 75, 55}},
        {"bottom tab mirrored", 3, {300, 800, 75, 40}, 1.0f, 4, true, {235, 820, 75, 40}},
        {"even distance: same side, not grown", 2, {600, 100, 75, 40}, 1.0f, 5, true, {610, 120, 75, 40}},
    };
    // Growth is 15 units times the zoom, towards the page. The right tab starts at 10 + 600 = 610,
    // moves to 595 and widens from 75 to 90; at zoom 2 it goes from 1210 to 1180 and from 150 to
    // 180. Left and top tabs grow without moving. Mirroring takes place and width from the page
    // width: 600 - 600 - 75 = -75, drawn at -65.
    for (const Case& c : cases) {
        CBookmarkAnnotation b;
        b.m_nPage = 3;
        b.m_nEdge = static_cast<uint8_t>(c.edge);
        b.m_nLeft = c.stored.left, b.m_nTop = c.stored.top;
        b.m_nWidth = c.stored.right, b.m_nHeight = c.stored.bottom;
        RECT out;
        b.GetDisplayRect(10, 20, 600, c.zoom, c.drawn, c.spread, out);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// From four points on, the drawn stroke is the first point, nine samples for each of the n - 3
// inner spans and the last point: 9(n - 3) + 2 = 9n - 25, which is 83 for n = 12.
TEST(Stroke, CurvePointCounts) {
    for (size_t n : {0u, 1u, 3u, 4u, 5u, 12u}) {
        CScribbleAnnotation s;
        for (size_t i = 0; i < n; ++i) s.m_controlPoints.push_back({static_cast<int>(i * 7), static_cast<int>(i % 2 * 5)});
        // Needed after filling the control points directly, since the drawn points are a separate
        // list.
        s.BuildCurve();
        const size_t expected = n < 4 ? n : 9 * n - 25;
        ASSERT_EQ(s.DrawnPoints().size(), expected) << n;
        if (n < 4) {
            EXPECT_EQ(s.DrawnPoints(), s.m_controlPoints);
        } else {
            // The curve runs between the inner points, so the two ends are added to it as they
            // are. Without them the drawn stroke would stop short of where the pen went down and
            // up.
            EXPECT_EQ(s.DrawnPoints().front(), s.m_controlPoints.front());
            EXPECT_EQ(s.DrawnPoints().back(), s.m_controlPoints.back());
        }
    }
}

TEST(Stroke, CurveFollowsAStraightLineEvenly) {
    CLightPenAnnotation s;
    // Points 9 apart put the nine samples of the one inner span on whole units: 9, 10 and so on to
    // 17. The span's own end, 18, is not among them, so the last step jumps to 27.
    s.m_controlPoints = {{0, 5}, {9, 5}, {18, 5}, {27, 5}};
    s.BuildCurve();
    std::vector<POINT> expected{{0, 5}};
    for (int k = 0; k < 9; ++k) expected.push_back({9 + k, 5});
    expected.push_back({27, 5});
    // Samples land on whole numbers only up to rounding: allow one unit.
    ASSERT_EQ(s.DrawnPoints().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(s.DrawnPoints()[i].x, expected[i].x, 1) << i;
        EXPECT_NEAR(s.DrawnPoints()[i].y, 5, 1) << i;
    }
    // Replaces the curve with the bare control points, so a stroke can go back to its unsmoothed
    // form without losing anything.
    s.SetPointsUnsmoothed();
    EXPECT_EQ(s.DrawnPoints(), s.m_controlPoints);
}

TEST(Stroke, PointsAndUnderlinesInPageUnits) {
    CScribbleAnnotation s;
    s.m_fRatio = 2.0f;
    s.AddPoint(111, 61, 10, 20);
    // The origin is taken off first, then the zoom, and the fraction is cut: (111 - 10) / 2 = 50.5
    // gives 50 and (61 - 20) / 2 = 20.5 gives 20.
    EXPECT_EQ(s.m_controlPoints.back(), (POINT{50, 20}));
    s.m_fRatio = std::numeric_limits<float>::quiet_NaN();
    s.AddPoint(111, 61, 10, 20);
    // A ratio that is not a number counts as 1, so only the origin is taken off: 101 and 41.
    EXPECT_EQ(s.m_controlPoints.back(), (POINT{101, 41}));

    CUnderlineAnnotation u;
    EXPECT_FALSE(u.IsComplete());
    u.m_fRatio = 0.5f;
    u.SetStart(20, 30, 10, 20);
    // Dividing by a zoom of 0.5 doubles the distances: (20 - 10) / 0.5 = 20. An underline is
    // complete only once its end is set as well.
    EXPECT_EQ(u.m_ptStart, (POINT{20, 20}));
    EXPECT_FALSE(u.IsComplete());
    u.SetEnd(60, 30, 10, 20);
    EXPECT_EQ(u.m_ptEnd, (POINT{100, 20}));
    EXPECT_TRUE(u.IsComplete());
}

// The memo keeps its corner in page units, and the note's place is worked out from it as origin
// plus corner times zoom. A change of zoom or page must therefore leave m_ptTopLeft alone.
TEST(Memo, NoteMovesWithTheViewRectAndTheZoom) {
    MemoryNoteHost host;
    CMemoAnnotation m;
    ASSERT_TRUE(m.CreateNoteWindow(110, 220, 10, 20, 600, 800, &host));
    ASSERT_EQ(host.Made().size(), 1u);
    MemoryNoteWindow* note = host.Made()[0];
    EXPECT_EQ(m.m_ptTopLeft, (POINT{100, 200}));
    EXPECT_EQ(note->GetPosition(), (POINT{110, 220}));
    EXPECT_EQ(note->PageRect(), (RECT{10, 20, 610, 820}));
    EXPECT_TRUE(note->Focused());

    // A step sets either the zoom or the page rectangle, and the other field is ignored. The
    // repaint count is a running total, so the last step's 1 means that no further repaint took
    // place.
    struct Step {
        const char* what;
        bool ratio;
        float zoom;
        RECT rect;
        POINT expected;
        int repaints;
    };
    const Step steps[] = {
        {"zoom 2", true, 2.0f, {}, {210, 420}, 0},
        {"same zoom: nothing", true, 2.0f, {}, {210, 420}, 0},
        {"page moved", false, 0, {50, 60, 1250, 1660}, {250, 460}, 0},
        {"same page rectangle: repaint only", false, 0, {50, 60, 1250, 1660}, {250, 460}, 1},
        {"zoom 1.5 truncates", true, 1.5f, {}, {200, 360}, 1},
    };
    // Traced from the corner (100, 200): zoom 2 gives 10 + 200 and 20 + 400; moving the page to
    // (50, 60) gives 250 and 460; zoom 1.5 gives 50 + 150 and 60 + 300.
    for (const Step& s : steps) {
        if (s.ratio)
            m.SetRatio(s.zoom);
        else
            m.SetViewRect(s.rect);
        EXPECT_EQ(note->GetPosition(), s.expected) << s.what;
        EXPECT_EQ(note->Repaints(), s.repaints) << s.what;
    }
    m.ShowNoteWindow(false);
    EXPECT_FALSE(note->IsVisible());
    // The same rectangle again would repaint a visible note, as the fourth step showed, so the
    // unchanged count comes from the note being hidden.
    m.SetViewRect(RECT{50, 60, 1250, 1660});
    EXPECT_EQ(note->Repaints(), 1);  // a hidden note is not repainted

    m.SetNoteText(u"text");
    std::u16string text;
    int length = 0;
    m.GetNoteText(text, length);
    EXPECT_EQ(text, u"text");
    EXPECT_EQ(length, 4);
}

TEST(Memo, WithoutAWindowTheNoteStaysInTheList) {
    MemoryNoteHost host;
    // The host now makes no windows, which stands for a view where creating one fails.
    host.Refuse(true);
    CAnnotationList list;
    auto* m = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
    EXPECT_FALSE(m->CreateNoteWindow(5, 5, 0, 0, 100, 100, &host));
    EXPECT_FALSE(m->RecreateNoteWindow(nullptr));
    // A failed window must not cost the memo: the annotation stays in the list.
    EXPECT_EQ(list.GetAnnotationCount(), 1);
    m->SetNoteText(u"lost?");  // no window: nothing to forward to, nothing crashes
    m->ShowNoteWindow(true);
}

TEST(AnnotationList, FactoryAddAndRemove) {
    // Runs past both ends of the valid kinds 1 to 5, so 0 and 6 check the limits themselves.
    for (int type = -1; type <= 7; ++type) {
        std::unique_ptr<CAnnotation> a = CreateAnnotation(type);
        if (type >= 1 && type <= 5) {
            ASSERT_TRUE(a) << type;
            EXPECT_EQ(a->m_type, type);
            EXPECT_EQ(a->m_nPage, -1);
            // A bookmark starts at ratio 0 and gets its real one from Place; the other kinds start
            // at 1 and can be used at once.
            EXPECT_EQ(a->m_fRatio, type == ANNOT_BOOKMARK ? 0.0f : 1.0f);
        } else {
            EXPECT_FALSE(a) << type;
        }
    }
    CAnnotationList list;
    EXPECT_EQ(list.AddAnnotation(6), nullptr);
    EXPECT_FALSE(list.IsChanged());
    CAnnotation* a = list.AddAnnotation(ANNOT_LINE);
    CAnnotation* b = list.AddAnnotation(ANNOT_MEMO);
    EXPECT_TRUE(list.IsChanged());
    // Clears the mark left by the additions, so the checks below show what removing does to it.
    list.SetChanged(false);
    CUnderlineAnnotation stranger;
    // An annotation that is not in the list is ignored: nothing is removed, and no change is
    // marked that would lead to a needless save.
    list.RemoveAnnotation(&stranger);
    EXPECT_FALSE(list.IsChanged());
    EXPECT_EQ(list.GetAnnotationCount(), 2);
    list.RemoveAnnotation(a);
    EXPECT_TRUE(list.IsChanged());
    ASSERT_EQ(list.GetAnnotationCount(), 1);
    // The list holds its annotations by pointer, so b is still valid and the same object after its
    // neighbour has gone.
    EXPECT_EQ(list.GetAnnotations()[0].get(), b);
    list.DeleteAllAnnotations();
    EXPECT_EQ(list.GetAnnotationCount(), 0);
}

// A list with one memo whose page note holds `text`.
CMemoAnnotation* OneMemo(CAnnotationList& list, MemoryNoteHost& pageView, const std::u16string& text) {
    auto* m = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
    m->m_nPage = 0;
    m->CreateNoteWindow(0, 0, 0, 0, 600, 800, &pageView);
    // The text goes straight to the window, as if typed there. Font height 17 and the folded state
    // are set on purpose, so a hand-over that carries just the text is noticed.
    m->GetNoteWindow()->SetText(text);
    m->GetNoteWindow()->SetFontHeight(17);
    m->GetNoteWindow()->SetCollapsed(true);
    return m;
}

TEST(SwitchMemoWindows, PageToReflowAndBack) {
    MemoryNoteHost pageView, reflowView;
    CAnnotationList list;
    CMemoAnnotation* m = OneMemo(list, pageView, u"on the page");
    list.AddAnnotation(ANNOT_LINE);  // other kinds are passed over

    // Modes 6, 7 and 8 are used as reflow modes in these tests, 1 as a page mode. Going from page
    // to reflow makes the missing reflow note and copies text, font height and folding to it.
    list.SwitchMemoWindows(1, 6, &pageView, &reflowView);
    ASSERT_EQ(reflowView.Made().size(), 1u);
    MemoryNoteWindow* reflowNote = reflowView.Made()[0];
    EXPECT_EQ(m->GetReflowNoteWindow(), reflowNote);
    EXPECT_EQ(reflowNote->GetText(), u"on the page");
    EXPECT_EQ(reflowNote->GetFontHeight(), 17);
    EXPECT_TRUE(reflowNote->IsCollapsed());
    // (-1, -1) marks a note that has no place yet; a place on the page means nothing in reflowed
    // text.
    EXPECT_EQ(reflowNote->Placement(), (POINT{-1, -1}));

    // Edited in the reflow view, then moved on to another reflow mode: placed anew.
    reflowNote->SetText(u"edited in reflow");
    reflowNote->SetCollapsed(false);
    reflowNote->SetFontHeight(21);
    reflowNote->SetPlacement(40, 50, 1);
    list.SwitchMemoWindows(6, 7, &pageView, &reflowView);
    // Between two reflow modes the same window is kept with its text and loses just its place. The
    // page note is not brought up to date until the switch back, so it still has the old text.
    EXPECT_EQ(reflowNote->Placement(), (POINT{-1, -1}));
    EXPECT_EQ(m->GetNoteWindow()->GetText(), u"on the page");

    // Saved while a reflow view shows: the reflow note holds the latest edits.
    EXPECT_EQ(list.MakeRecords(7).memos.at(0).text, std::u16string(u"edited in reflow") + u'\0');
    // The mode passed in decides which note is read: a page mode reads the page note even while
    // the reflow note holds newer text.
    EXPECT_EQ(list.MakeRecords(1).memos.at(0).text, std::u16string(u"on the page") + u'\0');

    // The way back carries the edits to the page note, after which a save in a page mode sees
    // them.
    list.SwitchMemoWindows(7, 1, &pageView, &reflowView);
    EXPECT_EQ(m->GetNoteWindow()->GetText(), u"edited in reflow");
    EXPECT_FALSE(m->GetNoteWindow()->IsCollapsed());
    EXPECT_EQ(m->GetNoteWindow()->GetFontHeight(), 21);
    EXPECT_EQ(list.MakeRecords(1).memos.at(0).fontHeight, 21);
}

TEST(SwitchMemoWindows, ReflowToPageMakesMissingPageNotes) {
    MemoryNoteHost pageView, reflowView;
    CAnnotationList list;
    CMemoAnnotation* m = OneMemo(list, pageView, u"x");
    list.SwitchMemoWindows(1, 8, &pageView, &reflowView);
    m->GetReflowNoteWindow()->SetText(u"from reflow");
    // The page note is gone (as after a failed creation); switching back makes it anew.
    auto* bare = static_cast<CMemoAnnotation*>(list.AddAnnotation(ANNOT_MEMO));
    bare->CreateReflowNoteWindow(&reflowView);
    bare->GetReflowNoteWindow()->SetText(u"reflow only");
    // The old mode given is 6 although the list was last switched to 8; what counts for the
    // hand-over is that it is a reflow mode.
    list.SwitchMemoWindows(6, 1, &pageView, &reflowView);
    EXPECT_EQ(m->GetNoteWindow()->GetText(), u"from reflow");
    // The memo had just a reflow note, so its page note has to be made during the switch before
    // the text can be copied.
    ASSERT_NE(bare->GetNoteWindow(), nullptr);
    EXPECT_EQ(bare->GetNoteWindow()->GetText(), u"reflow only");
}

TEST(SwitchMemoWindows, PageModesOnlyAndSameMode) {
    MemoryNoteHost pageView, reflowView;
    CAnnotationList list;
    CMemoAnnotation* m = OneMemo(list, pageView, u"x");
    // 9 is a page mode: no reflow note is made.
    for (auto [from, to] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{3, 5}, std::pair{6, 6}, std::pair{1, 1}}) {
        list.SwitchMemoWindows(from, to, &pageView, &reflowView);
        // The pair 6 to 6 stays without a note too: an unchanged mode does nothing, even when it
        // is a reflow mode.
        EXPECT_EQ(m->GetReflowNoteWindow(), nullptr) << from << "->" << to;
    }
    EXPECT_TRUE(reflowView.Made().empty());
}

TEST(SwitchMemoWindows, NoReflowViewKeepsTheTextForSaving) {
    MemoryNoteHost pageView;
    CAnnotationList list;
    OneMemo(list, pageView, u"kept");
    list.SwitchMemoWindows(1, 6, &pageView, nullptr);
    // With no reflow note to read, the records fall back to the page note although the mode is a
    // reflow one.
    EXPECT_EQ(list.MakeRecords(6).memos.at(0).text, std::u16string(u"kept") + u'\0');
}

TEST(MoveReflowNotes, NewHostShowsWhatTheOldNotesShowed) {
    MemoryNoteHost pageView, memory, column;
    CAnnotationList list;
    CMemoAnnotation* folded = OneMemo(list, pageView, u"folded");
    CMemoAnnotation* open = OneMemo(list, pageView, u"open");
    CMemoAnnotation* pageOnly = OneMemo(list, pageView, u"no reflow note");
    list.SwitchMemoWindows(1, 8, &pageView, &memory);
    // Recreating with no host drops the old window and makes none, leaving this memo without a
    // reflow note.
    pageOnly->RecreateReflowNoteWindow(nullptr);  // as after a window that could not be made
    ASSERT_EQ(pageOnly->GetReflowNoteWindow(), nullptr);
    struct State {
        CMemoAnnotation* memo;
        std::u16string text;
        bool collapsed;
        int fontHeight;
        RECT rect;
    };
    // The second rectangle is empty, and the check below passes over its value, so that row says
    // nothing about the size a note gets from an empty one.
    const State states[] = {{folded, u"folded, edited", true, 9, {10, 20, 160, 120}},
                            {open, u"open, edited", false, 30, {0, 0, 0, 0}}};
    for (const State& st : states) {
        NoteWindow* n = st.memo->GetReflowNoteWindow();
        n->SetText(st.text);
        n->SetCollapsed(st.collapsed);
        n->SetFontHeight(st.fontHeight);
        n->SetNoteRect(st.rect);
        // A real place is given here so that the (-1, -1) expected after the move shows a reset
        // and not merely a place that was never set.
        n->SetPlacement(300, 400, 0);
    }

    list.MoveReflowNotes(&column);
    ASSERT_EQ(column.Made().size(), 2u) << "one window a reflow note, none for the memo without";
    EXPECT_EQ(pageOnly->GetReflowNoteWindow(), nullptr);
    for (const State& st : states) {
        auto* n = static_cast<MemoryNoteWindow*>(st.memo->GetReflowNoteWindow());
        // Looks the window up among those the new host made. Equal text alone would not show that
        // the memo left its old window.
        ASSERT_NE(std::find(column.Made().begin(), column.Made().end(), n), column.Made().end());
        EXPECT_EQ(n->GetText(), st.text);
        EXPECT_EQ(n->IsCollapsed(), st.collapsed);
        EXPECT_EQ(n->GetFontHeight(), st.fontHeight);
        if (st.rect.right > st.rect.left) EXPECT_EQ(n->GetNoteRect(), st.rect);
        EXPECT_EQ(n->Placement(), (POINT{-1, -1})) << "the view places it anew";
    }
    EXPECT_EQ(list.MakeRecords(8).memos.at(0).text, std::u16string(u"folded, edited") + u'\0');
    EXPECT_EQ(list.MakeRecords(8).memos.at(1).fontHeight, 30);

    // Back to memory (the view goes), then into a host that makes no windows: the memo and
    // its page note keep the latest text, which the save reads.
    column.Made()[1]->SetText(u"edited in the column");
    list.MoveReflowNotes(&memory);
    EXPECT_EQ(open->GetReflowNoteWindow()->GetText(), u"edited in the column");
    memory.Refuse(true);
    // The notes already belong to this host, but it now refuses to make windows. Text, font height
    // and folding must be saved from the old note before it goes, or the latest edits would be
    // lost.
    list.MoveReflowNotes(&memory);
    EXPECT_EQ(open->GetReflowNoteWindow(), nullptr);
    EXPECT_EQ(open->m_strText, u"edited in the column");
    EXPECT_EQ(open->GetNoteWindow()->GetText(), u"edited in the column");
    EXPECT_EQ(open->GetNoteWindow()->GetFontHeight(), 30);
    EXPECT_TRUE(folded->GetNoteWindow()->IsCollapsed());
    // No memo has a reflow note any more, so even in mode 8 the records come from the page notes.
    // They keep the order in which the memos were added.
    const auto records = list.MakeRecords(8);
    EXPECT_EQ(records.memos.at(0).text, std::u16string(u"folded, edited") + u'\0');
    EXPECT_EQ(records.memos.at(1).text, std::u16string(u"edited in the column") + u'\0');
    EXPECT_EQ(records.memos.at(2).text, std::u16string(u"no reflow note") + u'\0');
}

// The ratio is a divisor when view units become page units, so zero, negative, infinite and
// not-a-number values are replaced by 1. A small but positive one such as 0.25 is a real zoom and
// must pass unchanged.
TEST(UsableRatio, BadRatiosBecomeOne) {
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(UsableRatio(bad, "test"), 1.0f) << bad;
    EXPECT_EQ(UsableRatio(0.25f, "test"), 0.25f);
}

}  // namespace
