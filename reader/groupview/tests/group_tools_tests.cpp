/*
 * Drives the annotation tools of a group view with made-up mouse events over a fake book, frame
 * and timers, then checks what is left in the book and in the view's own lists. A paint fills the
 * page rectangles and the lists of drawn strokes and bookmark marks, so the tests repaint before
 * they aim at a page or mark. A press, its moves and its release then add, finish or remove
 * annotations. Removals must show in the view's lists at once, before another paint. The eraser's
 * hit test is also checked directly, without a view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "reader/document/annotation.h"
#include "reader/groupview/group_view_core.h"
#include "reader/groupview/tests/group_test_support.h"

using namespace groupview;

namespace {

// A view 1900 x 700 over a book of 6 pages of 600 x 800: page 2 current, 1 and 3 beside it.
// The page-rectangle map comes from a paint.
struct Tools {
    // The order counts: the view needs its size and units before it can go to a page, and the
    // closing paint fills the rectangles that Page() reads. The note callback holds this, so a
    // Tools must stay where it was built.
    Tools() : doc(6, tagSIZE{600, 800}) {
        core = std::make_unique<CGroupViewCore>(&doc, &frame, &timers);
        core->m_actions.createNote = [this](CAnnotation*, int, int, const GroupRect&) { return noteMade; };
        core->OnInitialUpdate();
        core->OnSize(1900, 700, true);
        core->BuildUnits();
        core->Navigate(kCmdGotoPage, 2);
        Repaint();
    }
    void Repaint() { EXPECT_NE(core->Paint(), nullptr); }
    // Gives a copy, which later paints don't change. A page without a rectangle from the last
    // paint makes at() throw, which fails the test.
    GroupRect Page(int page) const { return core->PageRects().at(page); }
    void Click(int x, int y) {
        core->OnLButtonDown(x, y);
        core->OnLButtonUp(x, y);
    }
    // The first point is the press, each later one a move with the button down, and the release
    // repeats the last. The list must not be empty; five points give one press, four moves and one
    // release.
    void Drag(std::initializer_list<std::pair<int, int>> points) {
        auto it = points.begin();
        core->OnLButtonDown(it->first, it->second);
        for (++it; it != points.end(); ++it) core->OnMouseMove(it->first, it->second, true);
        const auto& last = *(points.end() - 1);
        core->OnLButtonUp(last.first, last.second);
    }
    int Count(int type) const {
        return static_cast<int>(std::count_if(doc.GetAnnotations().begin(), doc.GetAnnotations().end(),
                                              [type](const auto& a) { return a->m_type == type; }));
    }
    FakeDocument doc;
    grouptest::Frame frame;
    grouptest::Timers timers;
    // Declared after the document, frame and timers whose addresses it holds, so it is destroyed
    // before them.
    std::unique_ptr<CGroupViewCore> core;
    // Read by the callback at each call, so a test can change the answer between two clicks.
    bool noteMade = true;
};

}  // namespace

TEST(GroupTools, AClickWithAStrokeToolLeavesNothingBehind) {
    for (int tool : {ANNOT_SCRIBBLE, ANNOT_LIGHTPEN, ANNOT_LINE}) {
        Tools t;
        t.core->SetAnnotationTool(tool);
        const GroupRect p = t.Page(2);
        // A press and release without a move leave a stroke of one point, or an underline without
        // an end, which the release takes out again.
        t.Click(p.x + 50, p.y + 50);
        EXPECT_EQ(t.doc.GetAnnotationCount(), 0) << tool;
        EXPECT_EQ(t.core->CurrentAnnotation(), nullptr) << tool;
        // The next paint and a move find nothing removed.
        t.Repaint();
        // This list keeps hold of strokes between paints, so a removed one left in it would be
        // reached by the move below.
        EXPECT_TRUE(t.core->DrawnStrokes().empty()) << tool;
        t.core->OnMouseMove(p.x + 60, p.y + 60, false);
        EXPECT_EQ(t.doc.GetAnnotationCount(), 0) << tool;
    }
}

TEST(GroupTools, ADragOntoTheNeighbourMakesOneStrokeOnEachPage) {
    Tools t;
    t.core->SetAnnotationTool(ANNOT_SCRIBBLE);
    const GroupRect p2 = t.Page(2), p3 = t.Page(3);
    const int y = p2.y + 100;
    // Three points lie on page 2 and two on page 3. The first point on page 3 ends one stroke and
    // starts the next, hence the 3 and 2 points expected below; the release adds none.
    t.Drag({{p2.x + p2.width - 60, y}, {p2.x + p2.width - 30, y}, {p2.x + p2.width - 5, y}, {p3.x + 5, y}, {p3.x + 40, y}});
    ASSERT_EQ(t.Count(ANNOT_SCRIBBLE), 2);
    const auto& all = t.doc.GetAnnotations();
    EXPECT_EQ(all[0]->m_nPage, 2);
    EXPECT_EQ(all[1]->m_nPage, 3);
    auto* first = static_cast<CScribbleAnnotation*>(all[0].get());
    EXPECT_EQ(first->m_controlPoints.size(), 3u);
    EXPECT_EQ(first->m_colour, 0x0000FFu);
    EXPECT_EQ(first->m_nThickness, 3);
    EXPECT_FLOAT_EQ(first->m_fRatio, t.core->Fit().zoom);
    // Points are kept in the page's own units.
    EXPECT_EQ(first->m_controlPoints[0].x, static_cast<int>((p2.width - 60) / t.core->Fit().zoom));
    EXPECT_EQ(static_cast<CStrokeAnnotation*>(all[1].get())->m_controlPoints.size(), 2u);
    EXPECT_EQ(t.core->CurrentAnnotation(), nullptr);
    // A drag that leaves every page finishes its stroke there.
    t.Drag({{p2.x + 10, p2.y + 10}, {p2.x + 20, p2.y + 10}, {p2.x + 20, 695}, {p2.x + 30, p2.y + 10}});
    // Two more than before: one stroke ended when the pointer left at y 695, and its return to the
    // page began another.
    EXPECT_EQ(t.Count(ANNOT_SCRIBBLE), 4);
}

TEST(GroupTools, UnderlinesFollowTheDragAndAreDroppedHalfMade) {
    Tools t;
    t.core->SetAnnotationTool(ANNOT_LINE);
    const GroupRect p = t.Page(2);
    t.Drag({{p.x + 10, p.y + 40}, {p.x + 100, p.y + 40}});
    ASSERT_EQ(t.Count(ANNOT_LINE), 1);
    auto* line = static_cast<CUnderlineAnnotation*>(t.doc.GetAnnotations()[0].get());
    EXPECT_TRUE(line->IsComplete());
    // A tool change while an underline has no end yet drops it.
    t.core->OnLButtonDown(p.x + 10, p.y + 80);
    // Without an unfinished underline here, the tool change below would have nothing to drop and
    // the test would prove nothing.
    ASSERT_NE(t.core->CurrentAnnotation(), nullptr);
    t.core->SetAnnotationTool(ANNOT_SCRIBBLE);
    EXPECT_EQ(t.Count(ANNOT_LINE), 1);
    // The release belongs to a press whose underline is already gone, so it must neither finish
    // that one nor start a stroke for the new tool.
    t.core->OnLButtonUp(p.x + 10, p.y + 80);
    EXPECT_EQ(t.doc.GetAnnotationCount(), 1);
}

TEST(GroupTools, EraserBoxAgainstStrokesAndUnderlines) {
    const GroupRect page{100, 50, 600, 800};
    auto stroke = [](std::vector<POINT> points) {
        auto s = std::make_unique<CScribbleAnnotation>();
        s->SetPoints(points, points);
        return s;
    };
    auto line = [](int x1, int y1, int x2, int y2) {
        auto l = std::make_unique<CUnderlineAnnotation>();
        l->m_ptStart = {x1, y1};
        l->m_ptEnd = {x2, y2};
        return l;
    };
    struct Case {
        const char* what;
        std::unique_ptr<CAnnotation> annotation;
        int x, y;
        bool hit;
    };
    // The eraser at (300, 300): its box is x 290..310, y 290..310 (right and bottom edges
    // excluded for points). Page units map to the view as x + 100, y + 50 at zoom 1.
    std::vector<Case> cases;
    // 200 + 100 and 250 + 50 put the point at (300, 300), the middle of the box.
    cases.push_back({"point inside", stroke({{200, 250}}), 300, 300, true});
    cases.push_back({"point on the left edge", stroke({{190, 250}}), 300, 300, true});
    // 210 + 100 = 310, the first x outside the box, while 190 + 100 = 290 above is still inside.
    cases.push_back({"point on the right edge", stroke({{210, 250}}), 300, 300, false});
    cases.push_back({"point on the bottom edge", stroke({{200, 260}}), 300, 300, false});
    // The points land at (250, 200) and (350, 400), and the line between them runs through the
    // middle of the box. It is still a miss: strokes are tested by their points, not by the
    // segments joining them.
    cases.push_back({"points all around", stroke({{150, 150}, {250, 350}}), 300, 300, false});
    // Runs from (250, 280) to (350, 320) in the view, so neither end is in the box, but at x 290
    // its y is 296, within 290..310.
    cases.push_back({"sloped underline through the left edge", line(150, 230, 250, 270), 300, 300, true});
    cases.push_back({"sloped underline above the box", line(150, 100, 250, 150), 300, 300, false});
    // Both ends, (295, 295) and (305, 305), are inside and no edge is crossed, so a test of edge
    // crossings alone would miss it.
    cases.push_back({"short sloped underline inside", line(195, 245, 205, 255), 300, 300, true});
    // Its right end is at x 280, ten pixels short of the box.
    cases.push_back({"sloped underline ending left of the box", line(100, 240, 180, 260), 300, 300, false});
    cases.push_back({"horizontal underline through the box", line(100, 250, 400, 250), 300, 300, true});
    // 262 + 50 = 312, just below the bottom edge at 310.
    cases.push_back({"horizontal underline below the box", line(100, 262, 400, 262), 300, 300, false});
    cases.push_back({"horizontal underline ending in the box", line(195, 245, 400, 245), 300, 300, true});
    // Both ends have the same x, so a slope taken as dy / dx would divide by zero; this case needs
    // its own handling.
    cases.push_back({"vertical underline through the box", line(200, 100, 200, 400), 300, 300, true});
    cases.push_back({"vertical underline beside the box", line(215, 100, 215, 400), 300, 300, false});
    for (const Case& c : cases) EXPECT_EQ(EraserHits(*c.annotation, 1.0f, page, c.x, c.y), c.hit) << c.what;
    // Zoomed: units x zoom, truncated, plus the origin.
    EXPECT_TRUE(EraserHits(*stroke({{400, 500}}), 0.5f, page, 300, 300));
    // 420 x 0.5 + 100 = 310, the excluded right edge; the 400 above gives 300.
    EXPECT_FALSE(EraserHits(*stroke({{420, 500}}), 0.5f, page, 300, 300));
}

TEST(GroupTools, TheEraserRemovesEveryStrokeItsMoveTouches) {
    Tools t;
    const GroupRect p = t.Page(2);
    t.core->SetAnnotationTool(ANNOT_SCRIBBLE);
    // Strokes at 100, 104 and 108 below the page's top, close enough for one eraser box to take
    // them together.
    for (int i = 0; i < 3; ++i) t.Drag({{p.x + 20, p.y + 100 + i * 4}, {p.x + 200, p.y + 100 + i * 4}});
    t.Drag({{p.x + 20, p.y + 300}, {p.x + 200, p.y + 300}});
    t.core->SetAnnotationTool(ANNOT_LINE);
    t.Drag({{p.x + 20, p.y + 104}, {p.x + 200, p.y + 104}});
    ASSERT_EQ(t.doc.GetAnnotationCount(), 5);
    // The strokes must be in the drawn list first, so that the check after erasing can see them
    // leave it.
    t.Repaint();
    ASSERT_EQ(t.core->DrawnStrokes().size(), 5u);
    t.core->SetAnnotationTool(6);
    // The press is clear of everything. The move to 25 puts the left ends, at 20, inside a box
    // from 15 to 35; further right only the underline would be hit, since strokes count by their
    // points.
    t.Drag({{p.x + 300, p.y + 104}, {p.x + 25, p.y + 104}, {p.x + 25, p.y + 106}});
    EXPECT_EQ(t.doc.GetAnnotationCount(), 1) << "the three strokes and the underline through the box";
    // No paint has run since the drag, so the removals themselves must have shortened the list.
    EXPECT_EQ(t.core->DrawnStrokes().size(), 1u);
    // A second move before the next paint reaches nothing removed.
    t.Drag({{p.x + 30, p.y + 104}, {p.x + 31, p.y + 104}});
    EXPECT_EQ(t.doc.GetAnnotationCount(), 1);
}

TEST(GroupTools, BookmarksAndMemosAreMadeAtTheRelease) {
    Tools t;
    const GroupRect p = t.Page(2);
    t.core->SetAnnotationTool(ANNOT_BOOKMARK);
    t.core->OnLButtonDown(p.x + 30, p.y + 30);
    EXPECT_EQ(t.doc.GetAnnotationCount(), 0);
    t.core->OnLButtonUp(p.x + 30, p.y + 30);
    ASSERT_EQ(t.Count(ANNOT_BOOKMARK), 1);
    auto* bookmark = static_cast<CBookmarkAnnotation*>(t.doc.GetAnnotations()[0].get());
    EXPECT_EQ(bookmark->m_nPage, 2);
    EXPECT_EQ(bookmark->GetText(), u"Mark");
    // The pair is the page and whether an existing bookmark is being edited: false here, true for
    // the edit command in a later test.
    EXPECT_EQ(t.frame.bookmarkDialogs, (std::vector<std::pair<int, bool>>{{2, false}}));
    // One a page; a cancelled dialog makes none; off every page nothing is asked.
    t.Click(p.x + 90, p.y + 90);
    // Page 2 already has its bookmark, so the second click there doesn't even open the dialog.
    EXPECT_EQ(t.frame.bookmarkDialogs.size(), 1u);
    t.frame.bookmarkOk = false;
    t.Click(t.Page(3).x + 30, t.Page(3).y + 30);
    EXPECT_EQ(t.frame.bookmarkDialogs.size(), 2u);
    t.Click(5, 695);
    EXPECT_EQ(t.frame.bookmarkDialogs.size(), 2u);
    EXPECT_EQ(t.Count(ANNOT_BOOKMARK), 1);
    // A memo is kept only with its note window.
    t.core->SetAnnotationTool(ANNOT_MEMO);
    t.Click(p.x + 30, p.y + 200);
    EXPECT_EQ(t.Count(ANNOT_MEMO), 1);
    // The note window now fails to open, so the memo made by the next click must be taken out
    // again.
    t.noteMade = false;
    t.Click(p.x + 30, p.y + 300);
    EXPECT_EQ(t.Count(ANNOT_MEMO), 1);
}

TEST(GroupTools, MarksNavigateUnlessThePressStartedAStroke) {
    Tools t;
    // Added straight to the book, so no dialog is involved and the mark can belong to a page other
    // than the current one.
    auto* bookmark = static_cast<CBookmarkAnnotation*>(t.doc.AddAnnotation(ANNOT_BOOKMARK));
    POINT at{300, 300};
    RECT page{0, 0, 600, 800};
    bookmark->Place(3, 1.0f, 0xFFFFFF, at, page);
    t.Repaint();
    ASSERT_EQ(t.core->BookmarkMarks().size(), 1u);
    const GroupRect mark = t.core->BookmarkMarks()[0].second;
    const int mx = mark.x + mark.width / 2, my = mark.y + mark.height / 2;
    // The layout decides whether the mark lies over a page; -999 means it doesn't. The expectation
    // below covers both outcomes.
    const bool onPage = t.core->HitPage(mx, my) != -999;
    // With the scribble tool a press on a page starts a stroke: the click removes it and stays.
    t.core->SetAnnotationTool(ANNOT_SCRIBBLE);
    t.Click(mx, my);
    EXPECT_EQ(t.core->CurrentPage(), onPage ? 2 : 3);
    // The one left is the bookmark; the stroke started by the press must not remain.
    EXPECT_EQ(t.doc.GetAnnotationCount(), 1);
    // With the eraser (no stroke) the mark leads to its page.
    t.core->Navigate(kCmdGotoPage, 2);
    // Back on page 2 the layout is the same as before, so mx and my still point at the mark.
    t.Repaint();
    t.core->SetAnnotationTool(6);
    t.Click(mx, my);
    EXPECT_EQ(t.core->CurrentPage(), 3);
}

TEST(GroupTools, MarkCommandsAndARemovedMark) {
    Tools t;
    auto* bookmark = static_cast<CBookmarkAnnotation*>(t.doc.AddAnnotation(ANNOT_BOOKMARK));
    POINT at{300, 300};
    RECT page{0, 0, 600, 800};
    bookmark->Place(1, 1.0f, 0xFFFFFF, at, page);
    bookmark->SetText(u"Old");
    t.Repaint();
    ASSERT_EQ(t.core->BookmarkMarks().size(), 1u);
    const GroupRect mark = t.core->BookmarkMarks()[0].second;
    const int mx = mark.x + 1, my = mark.y + 1;
    // Nothing selected: the commands do nothing.
    EXPECT_FALSE(t.core->OnMarkCommand(32822));
    // The context menu's press selects the mark; edit takes the dialog's text and colour.
    t.core->OnRButtonUp(mx, my);
    ASSERT_TRUE(t.core->HasSelectedMark());
    EXPECT_TRUE(t.core->OnMarkCommand(32821));
    // The new text and colour come from the fake frame's dialog, in place of "Old" and white.
    EXPECT_EQ(bookmark->GetText(), u"Mark");
    EXPECT_EQ(bookmark->m_colour, 0x00FF00u);
    EXPECT_EQ(t.frame.bookmarkDialogs.back(), std::make_pair(1, true));
    // Go to its page.
    EXPECT_TRUE(t.core->OnMarkCommand(32829));
    EXPECT_EQ(t.core->CurrentPage(), 1);
    t.Repaint();
    // Going to page 1 laid out the row anew, so the mark's earlier rectangle can't be used any
    // more.
    const GroupRect again = t.core->BookmarkMarks().at(0).second;
    // Delete: gone from the book and from every list; a press on the same spot touches nothing.
    t.core->OnRButtonUp(again.x + 1, again.y + 1);
    EXPECT_TRUE(t.core->OnMarkCommand(32822));
    EXPECT_EQ(t.doc.GetAnnotationCount(), 0);
    EXPECT_FALSE(t.core->HasSelectedMark());
    EXPECT_TRUE(t.core->BookmarkMarks().empty());
    // With this tool a click on a mark goes to the mark's page, so a leftover entry would be
    // followed here.
    t.core->SetAnnotationTool(6);
    t.Click(again.x + 1, again.y + 1);
    EXPECT_EQ(t.core->CurrentPage(), 1);
}

TEST(GroupTools, ChoosingAToolEndsCaptureModeAndFollowsItsButton) {
    Tools t;
    // The slot is the tool's button in the frame, and handed is the tool the frame should receive:
    // the tool itself when its button is down, 0 when it is up. Slot 14 down hands over 3, slot 13
    // up hands over 0.
    struct Case {
        int tool, slot;
        bool down;
        int handed;
    };
    const Case cases[] = {{ANNOT_BOOKMARK, 11, true, 1}, {ANNOT_BOOKMARK, 11, false, 0}, {ANNOT_LIGHTPEN, 14, true, 3},
                          {ANNOT_LINE, 13, false, 0},    {ANNOT_MEMO, 12, true, 5},      {6, 16, true, 6},
                          {ANNOT_SCRIBBLE, 15, false, 2}};  // the pen's button is put down first
    for (const Case& c : cases) {
        t.frame.slots.clear();
        t.frame.slots[c.slot] = c.down;
        // The frame is shared by the cases, so the count is compared with its value just before
        // the call.
        const int ends = t.frame.captureEnds;
        t.core->ToggleAnnotationTool(c.tool);
        EXPECT_EQ(t.frame.captureEnds, ends + 1) << c.tool;
        // Stops the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(t.frame.handedTools.empty());
        EXPECT_EQ(t.frame.handedTools.back(), c.handed) << c.tool;
    }
    // Handed back, the tool is the view's; 0 clears it.
    t.core->SetAnnotationTool(3);
    EXPECT_EQ(t.core->GetAnnotationTool(), 3);
    t.core->SetAnnotationTool(0);
    EXPECT_EQ(t.core->GetAnnotationTool(), 0);
}

TEST(GroupTools, AClosingBookFinishesTheStroke) {
    Tools t;
    t.core->SetAnnotationTool(ANNOT_SCRIBBLE);
    const GroupRect p = t.Page(2);
    t.core->OnLButtonDown(p.x + 10, p.y + 10);
    t.core->OnMouseMove(p.x + 40, p.y + 10, true);
    ASSERT_NE(t.core->CurrentAnnotation(), nullptr);
    // Detaching in the middle of a drag must finish the stroke, not drop it: the press and the one
    // move give the two points expected below.
    t.core->Detach();
    EXPECT_EQ(t.core->CurrentAnnotation(), nullptr);
    ASSERT_EQ(t.doc.GetAnnotationCount(), 1);
    EXPECT_EQ(static_cast<CStrokeAnnotation*>(t.doc.GetAnnotations()[0].get())->m_controlPoints.size(), 2u);
    t.core->OnLButtonUp(p.x + 40, p.y + 10);  // after the close: nothing happens
    EXPECT_EQ(t.doc.GetAnnotationCount(), 1);
}
