// The page view's input on its core: the motion filter, the key table per mode and direction,
// the wheel, presses, drags and the inertial scroll, press-and-hold and the book edges on
// hand-fired timers, links and their opener, selection and copy, search hits and the zoom,
// placement and text-fit commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace page_input_tests {

using namespace pageview;
using PE = CPageViewCore::PointerEvent;
using Key = CPageViewCore::ViewKey;

namespace {

// A book with a text layer (lines of characters), links and anchors held where the view can
// point into them.
class TextBook : public TestBook {
public:
    mutable std::vector<tagTEXT_PAGEOBJECT> layerPages;
    mutable std::vector<tagTEXT_OBJDATA*> layerObjects;
    PageLinkMap linkMap;
    PageAnchorMap anchorMap;
    int figureCalls = 0, figureAfter = 0;  // figure picture from this call on (0 never)
    DocFigure askedFigure;
    int removed = 0;

    // One line of characters on a page (book order) at (x, y), 10 x 20 each, ending in a break.
    void AddLine(int page, int x, int y, const std::u16string& text, int kind = 1) {
        if (static_cast<int>(layerPages.size()) <= page) layerPages.resize(page + 1);
        tagTEXT_BLOCK& block = layerPages[page].blocks.emplace_back();
        block.pageIndex = page;
        for (size_t i = 0; i < text.size(); ++i) {
            tagTEXT_OBJDATA o;
            o.flags = static_cast<uint8_t>(kind);
            o.code = text[i];
            o.pageIndex = page;
            o.scaledX = static_cast<int16_t>(x + 10 * i);
            o.scaledY = static_cast<int16_t>(y);
            o.scaledWidth = 10;
            o.scaledHeight = 20;
            block.objects.push_back(o);
        }
        tagTEXT_OBJDATA br;
        br.flags = 0x05;
        br.code = 10;
        br.pageIndex = page;
        block.objects.push_back(br);
        block.scaledLeft = static_cast<int16_t>(x);
        block.scaledTop = static_cast<int16_t>(y);
        block.scaledRight = static_cast<int16_t>(x + 10 * text.size());
        block.scaledBottom = static_cast<int16_t>(y + 20);
        layerPages[page].blockCount = static_cast<int16_t>(layerPages[page].blocks.size());
    }
    // The object list, in page order, once every line is added.
    void Seal() {
        layerObjects.clear();
        for (auto& p : layerPages)
            for (auto& b : p.blocks)
                for (auto& o : b.objects) layerObjects.push_back(&o);
    }
    CPageLink& AddLink(int page, int x, int y, int w, int h, const std::string& target, uint32_t colour = 0x400000FF) {
        auto link = std::make_unique<CPageLink>();
        link->m_nPage = page, link->m_nX = x, link->m_nY = y, link->m_nWidth = w, link->m_nHeight = h;
        link->m_strTarget = target;
        link->m_colour = colour;
        link->m_bExternal = true;
        linkMap[page].push_back(std::move(link));
        return *linkMap[page].back();
    }
    const CPageAnchor* AddAnchor(int page, int x, int y) {
        auto anchor = std::make_unique<CPageAnchor>();
        anchor->m_nPage = page, anchor->m_nX = x, anchor->m_nY = y;
        anchorMap[page].push_back(std::move(anchor));
        return anchorMap[page].back().get();
    }

    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override {
        if (layerPages.empty()) return false;
        use(DocTextLayer{layerPages, layerObjects});
        return true;
    }
    bool HasTextLayer() const override { return !layerPages.empty(); }
    const PageLinkMap& GetLinks() const override { return linkMap; }
    const PageAnchorMap& GetAnchors() const override { return anchorMap; }
    gfx::Image GetFigureImage(const DocFigure& figure, bool, bool*) override {
        ++figureCalls;
        askedFigure = figure;
        if (!figureAfter || figureCalls < figureAfter) return {};
        auto made = gfx::Image::create(40, 20);
        made.value().fill(0xFF00FF00);
        return std::move(made.value());
    }
    void RemoveAnnotation(CAnnotation*) override { ++removed; }
};

// The core with a count of the annotation tool's starts.
class CountingCore : public CPageViewCore {
public:
    using CPageViewCore::CPageViewCore;
    int starts = 0;
    CAnnotation* StartAnnotation(int, int, int) override {
        ++starts;
        return nullptr;
    }
};

struct View {
    TextBook book;
    RecordingFrame frame;
    ManualTimers timers;
    std::unique_ptr<CountingCore> core;
    // What the window was asked to do.
    std::vector<std::u16string> texts;
    std::vector<std::pair<int, int>> images;  // width, height
    std::vector<std::string> opened, documents, warnings, tips;
    std::vector<CPageViewCore::ContextMenu> menus;
    int invalidated = 0, copyEnabled = -1;
    bool desktopStarts = true;

    explicit View(int mode = 3, int total = 10, bool ltr = true) {
        book.total = total;
        book.leftToRight = ltr;
        book.viewMode = book.prevViewMode = mode;
        core = std::make_unique<CountingCore>(&book, &frame, &timers);
        core->SetClientSize(1000, 800);
        core->m_nTotalPage = total;
        core->m_nViewMode = mode;
        core->m_nCurPage = mode == 1 ? 3 : 3;
        core->m_bZoomStepPending = false;
        core->m_nOpenZoomStep = 6;
        core->m_pHistory = &book.history;
        core->m_onInvalidate = [this] { ++invalidated; };
        CPageViewCore::InputActions& a = core->m_inputActions;
        a.putText = [this](const std::u16string& t) { return texts.push_back(t), true; };
        a.putImage = [this](const gfx::Image& i) { return images.emplace_back(i.width(), i.height()), true; };
        a.openWithDesktop = [this](const std::string& t) { return opened.push_back(t), desktopStarts; };
        a.openDocument = [this](const std::string& t) { documents.push_back(t); };
        a.showWarning = [this](const std::string& t) { warnings.push_back(t); };
        a.showTip = [this](const std::string& t, int, int, int) { tips.push_back(t); };
        a.trackMenu = [this](const CPageViewCore::ContextMenu& m, int, int) { menus.push_back(m); };
        a.setCopyEnabled = [this](bool on) { copyEnabled = on; };
        core->SetZoomChoice(0);
    }
    CountingCore* operator->() { return core.get(); }
    ViewRect Rect(int page) { return core->m_mapPageRect.at(page); }
    // A point inside a page, `fx`/`fy` of the way across.
    std::pair<int, int> At(int page, double fx = 0.5, double fy = 0.5) {
        const ViewRect r = Rect(page);
        return {r.x + static_cast<int>(r.width * fx), r.y + static_cast<int>(r.height * fy)};
    }
    PE Event(int x, int y, uint64_t t, unsigned buttons = CPageViewCore::kButtonLeft, unsigned mods = 0) {
        PE e;
        e.x = x, e.y = y, e.time = t, e.buttons = buttons, e.modifiers = mods, e.screenX = x + 100, e.screenY = y + 100;
        return e;
    }
    void Click(int x, int y, uint64_t t = 1000) {
        core->OnLButtonDown(Event(x, y, t));
        core->OnLButtonUp(Event(x, y, t + 50, 0));
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Motion filter

TEST(MotionFilter, IdentityConstantSpeedAndStillPointer) {
    CMotionFilter f;
    f.Init(120.7, -33.2, 1.0, 0.005, 15.0);
    EXPECT_EQ(f.GetX(), 120);
    EXPECT_EQ(f.GetY(), -33);  // toward zero

    struct Case {
        double dx, dy;
    };
    for (const Case c : {Case{7, 0}, Case{0, -12}, Case{4, 9}}) {
        f.Init(100, 200, 1.0, 0.005, 15.0);
        double x = 100, y = 200;
        for (int i = 0; i < 300; ++i) f.Update(x += c.dx, y += c.dy);
        EXPECT_NEAR(f.GetX(), x + c.dx, 1.0) << c.dx;
        EXPECT_NEAR(f.GetY(), y + c.dy, 1.0) << c.dy;
    }
    f.Init(0, 0, 1.0, 0.005, 15.0);
    for (int i = 0; i < 300; ++i) f.Update(50, 60);
    EXPECT_NEAR(f.GetX(), 50, 1.0);
    EXPECT_NEAR(f.GetY(), 60, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Keys and wheel

TEST(PageViewKeys, TablePerModeAndDirection) {
    enum Act { Next, Prev, First, Last, VDown, VUp, HDown, HUp, LineL, LineR, LineU, LineD, ZoomIn, ZoomOut, FitUp, FitDown,
               AlignLeft, AlignRight, Nothing };
    struct Case {
        int mode;
        bool ltr;
        Key key;
        unsigned mods;
        Act act;
    };
    const unsigned C = CPageViewCore::kModCtrl, S = CPageViewCore::kModShift;
    const Case cases[] = {
        {3, true, Key::Enter, 0, Next},      {3, true, Key::Space, 0, Next},      {1, true, Key::PageDown, 0, Next},
        {1, false, Key::Space, 0, Prev},     {1, false, Key::PageUp, 0, Next},    {1, true, Key::PageUp, 0, Prev},
        {1, true, Key::Home, 0, First},      {1, false, Key::Home, 0, Last},      {3, true, Key::End, 0, Last},
        {1, false, Key::End, 0, First},      {4, true, Key::Space, 0, VDown},     {4, true, Key::PageUp, 0, VUp},
        {5, true, Key::PageDown, 0, HDown},  {5, false, Key::PageDown, 0, HUp},   {5, false, Key::PageUp, 0, HDown},
        {5, true, Key::Home, 0, First},      {4, true, Key::End, 0, Last},        {3, true, Key::Left, 0, LineL},
        {3, true, Key::Right, 0, LineR},     {3, true, Key::Up, 0, LineU},        {3, true, Key::Down, 0, LineD},
        {4, true, Key::Up, C, ZoomIn},       {4, true, Key::Down, C, ZoomOut},    {5, true, Key::Up, C, ZoomIn},
        {1, true, Key::Up, C, FitUp},        {1, true, Key::Down, C, FitDown},    {3, true, Key::Up, C, Nothing},
        {3, true, Key::Left, C, AlignLeft},  {3, true, Key::Right, C, AlignRight}, {1, true, Key::Left, C, Nothing},
        {4, true, Key::Left, C, Nothing},    {3, true, Key::Enter, C, Nothing},   {1, true, Key::Home, C, Nothing},
        {1, true, Key::NumPlus, 0, ZoomIn},  {4, true, Key::NumMinus, 0, ZoomOut}, {3, true, Key::Minus, 0, ZoomOut},
        {3, true, Key::EqualsPlus, S, ZoomIn}, {3, true, Key::EqualsPlus, 0, Nothing}, {3, true, Key::Other, 0, Nothing},
    };
    // The same state after the key and after the action it stands for.
    auto prepare = [](View& v) {
        v->OnSetZoom(5, 2.0f);  // both bars shown
        v->m_wndVScrollBar.SetPos(v->m_wndVScrollBar.MaxPos() / 2);
        v->m_wndHScrollBar.SetPos(v->m_wndHScrollBar.MaxPos() / 2);
        v->m_nCurPage = v->m_nViewMode == 1 ? 5 : 4;
        v->LayoutPages(false);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.ltr ? " ltr" : " rtl") << " key "
                                        << static_cast<int>(c.key) << " mods " << c.mods);
        View keyed(c.mode, 20, c.ltr), acted(c.mode, 20, c.ltr);
        prepare(keyed);
        prepare(acted);
        ASSERT_TRUE(keyed->m_bVScrollVisible && keyed->m_bHScrollVisible);
        keyed->OnKeyDown(c.key, c.mods);
        CPageViewCore& a = *acted.core;
        switch (c.act) {
        case Next: a.OnNextPage(); break;
        case Prev: a.OnPrevPage(); break;
        case First: a.OnFirstPage(); break;
        case Last: a.OnLastPage(); break;
        case VDown: a.OnVScroll(SB_PAGEDOWN, 0); break;
        case VUp: a.OnVScroll(SB_PAGEUP, 0); break;
        case HDown: a.OnHScroll(SB_PAGEDOWN, 0); break;
        case HUp: a.OnHScroll(SB_PAGEUP, 0); break;
        case LineL: a.OnHScroll(SB_LINEUP, 0); break;
        case LineR: a.OnHScroll(SB_LINEDOWN, 0); break;
        case LineU: a.OnVScroll(SB_LINEUP, 0); break;
        case LineD: a.OnVScroll(SB_LINEDOWN, 0); break;
        case ZoomIn: a.ZoomStep(1); break;
        case ZoomOut: a.ZoomStep(2); break;
        case FitUp: a.SetPagePlacement(0, -1); break;
        case FitDown: a.SetPagePlacement(2, -1); break;
        case AlignLeft: a.SetPagePlacement(-1, 0); break;
        case AlignRight: a.SetPagePlacement(-1, 2); break;
        case Nothing: break;
        }
        if (c.act != Nothing) {
            // The action changes something, so the comparison below can tell it.
            View idle(c.mode, 20, c.ltr);
            prepare(idle);
            EXPECT_TRUE(idle->m_nCurPage != a.m_nCurPage || idle->m_wndVScrollBar.nPos != a.m_wndVScrollBar.nPos ||
                        idle->m_wndHScrollBar.nPos != a.m_wndHScrollBar.nPos || idle->m_fZoom != a.m_fZoom ||
                        idle->m_nFitPlacement != a.m_nFitPlacement || idle->m_nAlignPlacement != a.m_nAlignPlacement);
        }
        EXPECT_EQ(keyed->m_nCurPage, a.m_nCurPage);
        EXPECT_EQ(keyed->m_wndVScrollBar.nPos, a.m_wndVScrollBar.nPos);
        EXPECT_EQ(keyed->m_wndHScrollBar.nPos, a.m_wndHScrollBar.nPos);
        EXPECT_FLOAT_EQ(keyed->m_fZoom, a.m_fZoom);
        EXPECT_EQ(keyed->m_nFitPlacement, a.m_nFitPlacement);
        EXPECT_EQ(keyed->m_nAlignPlacement, a.m_nAlignPlacement);
    }
}

TEST(PageViewKeys, ArrowsStopAtTheStartInTheirModeAndAnyKeyEndsThePageScrollMode) {
    View v(1, 20);
    v->OnSetZoom(5, 2.0f);
    v->m_wndHScrollBar.SetPos(0);
    v->OnKeyDown(Key::Left, 0);
    EXPECT_EQ(v->m_wndHScrollBar.nPos, 0);
    View s(3, 20);
    s->OnSetZoom(5, 2.0f);
    s->m_wndVScrollBar.SetPos(s->m_wndVScrollBar.MaxPos());
    s->OnKeyDown(Key::Down, 0);
    EXPECT_EQ(s->m_wndVScrollBar.nPos, s->m_wndVScrollBar.MaxPos());

    View strip(4, 20);
    strip->m_bPageScrollMode = true;
    const int page = strip->m_nCurPage;
    strip->OnKeyDown(Key::PageDown, 0);
    EXPECT_FALSE(strip->m_bPageScrollMode);
    EXPECT_EQ(strip->m_nCurPage, page);
}

TEST(PageViewKeys, WheelZoomsInEveryModeAndNeverScrolls) {
    for (int mode : {1, 3, 4, 5}) {
        SCOPED_TRACE(mode);
        View v(mode, 20);
        const float zoom = v->m_fZoom;
        const int page = v->m_nCurPage;
        v->OnMouseWheel(120, 0);
        EXPECT_GT(v->m_fZoom, zoom);
        const float in = v->m_fZoom;
        v->OnMouseWheel(-120, 0);
        EXPECT_LT(v->m_fZoom, in);
        v->OnMouseWheel(0, 0);  // zero counts as out
        EXPECT_LT(v->m_fZoom, zoom);
        EXPECT_EQ(v->m_nCurPage, page);
        const float before = v->m_fZoom;
        for (unsigned mods : {CPageViewCore::kModShift, CPageViewCore::kModCtrl, CPageViewCore::kModAlt})
            v->OnMouseWheel(120, mods);
        EXPECT_EQ(v->m_fZoom, before);
    }
}

// ---------------------------------------------------------------------------------------------
// Zoom limits

TEST(PageViewZoomCommands, StepsAndFactorsWithinTheLimits) {
    View v(3);
    v.book.pageW = 1000, v.book.pageH = 800;
    v->m_fZoom = 2.5f;
    v->m_rcPage = ViewBox{0, 0, 2500, 2000};
    v->ZoomStep(1);  // 2500 x 1.1 passes the side limit
    EXPECT_FLOAT_EQ(v->m_fZoom, 2.5f);
    EXPECT_EQ(v->m_nZoomChoice, 5);
    for (int i = 0; i < 100; ++i) v->ZoomStep(2);
    EXPECT_GE(std::min(v->m_rcPage.Width(), v->m_rcPage.Height()), kMinSide);
    EXPECT_NEAR(v->m_fZoom, 30.0f / 800, 1e-6);

    v.frame.messages.clear();
    const float zoom = v->m_fZoom;
    EXPECT_FALSE(v->OnSetZoom(5, 3.0f));  // longer side 1000: at most 256 %
    ASSERT_EQ(v.frame.messages.size(), 1u);
    EXPECT_EQ(v.frame.messages[0].id, kStringZoomTooLarge);
    EXPECT_EQ(v.frame.messages[0].argument, 256);
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_FALSE(v->OnSetZoom(5, bad)) << bad;
    for (int choice : {-1, 6, 1000}) EXPECT_FALSE(v->OnSetZoom(choice, 1.0f)) << choice;
    EXPECT_EQ(v->m_fZoom, zoom);
    EXPECT_EQ(v.frame.messages.size(), 1u);
    EXPECT_TRUE(v->OnSetZoom(5, 1.5f));
    EXPECT_FLOAT_EQ(v->m_fZoom, 1.5f);
    EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 1500, 1200}));
    EXPECT_TRUE(v->OnSetZoom(1, 0.0f));
    EXPECT_EQ(v->m_nZoomChoice, 1);
}

TEST(PageViewZoomCommands, CommandsPlacementAndTextFit) {
    struct Case {
        int id, fit, align;
    };
    for (const Case c : {Case{32855, 1, 0}, Case{32856, 1, 2}, Case{32857, 1, 1}, Case{32858, 0, 1}, Case{32859, 2, 1},
                         Case{32860, 1, 1}}) {
        View v(1);
        v->m_nFitPlacement = v->m_nAlignPlacement = 1;
        EXPECT_TRUE(v->OnViewCommand(c.id));
        EXPECT_EQ(v->m_nFitPlacement, c.fit) << c.id;
        EXPECT_EQ(v->m_nAlignPlacement, c.align) << c.id;
    }
    View v(3);
    const int before = v.invalidated;
    v->SetPagePlacement(-1, -1);
    EXPECT_GT(v.invalidated, before);
    struct Zoom {
        int id, choice;
    };
    for (const Zoom z : {Zoom{32793, 1}, Zoom{32794, 2}, Zoom{32795, 3}, Zoom{32797, 0}}) {
        EXPECT_TRUE(v->OnViewCommand(z.id));
        EXPECT_EQ(v->m_nZoomChoice, z.choice) << z.id;
    }
    EXPECT_TRUE(v->OnViewCommand(32798));
    EXPECT_EQ(v->m_nZoomChoice, 5);
    EXPECT_FALSE(v->OnViewCommand(12345));

    v.book.SetTextBox(3, 100, 100, 300, 300);
    v->m_bFirstPageReady = true;
    v->SetZoomChoice(0);
    const float whole = v->m_fZoom;
    v->OnViewCommand(32865);
    EXPECT_TRUE(v->m_bTextFit);
    EXPECT_GT(v->m_fZoom, whole);
    const int again = v.invalidated;
    v->SetTextFit(true);  // already on: nothing
    EXPECT_EQ(v.invalidated, again);
    v->OnViewCommand(32866);
    EXPECT_FLOAT_EQ(v->m_fZoom, whole);
}

// ---------------------------------------------------------------------------------------------
// Pointer

TEST(PageViewPointer, PageAtPointByMode) {
    View spread(1);
    auto [rx, ry] = spread.At(3);
    EXPECT_EQ(spread->PageAtPoint(rx, ry), 3);
    EXPECT_EQ(spread->m_nHoldTurn, 2);
    auto [lx, ly] = spread.At(2);
    EXPECT_EQ(spread->PageAtPoint(lx, ly), 2);
    EXPECT_EQ(spread->m_nHoldTurn, 1);
    EXPECT_EQ(spread->PageAtPoint(1, 1), -999);
    EXPECT_EQ(spread->m_nHoldTurn, 0);
    // Right and bottom edges are outside.
    const ViewRect r = spread.Rect(3);
    EXPECT_EQ(spread->PageAtPoint(r.x + r.width, r.y), -999);
    EXPECT_EQ(spread->PageAtPoint(r.x + r.width - 1, r.y + r.height - 1), 3);

    View single(3);
    auto [sx, sy] = single.At(3);
    EXPECT_EQ(single->PageAtPoint(sx, sy), 3);
    View strip(4);
    ASSERT_GE(strip->m_mapPageRect.size(), 2u);
    for (const auto& [page, rc] : strip->m_mapPageRect)
        if (rc.width > 0 && rc.y >= 0 && rc.y + rc.height / 2 < 800) {
            EXPECT_EQ(strip->PageAtPoint(rc.x + 1, rc.y + rc.height / 2), page);
        }
}

TEST(PageViewPointer, ClicksTurnOncePerPressAndNotAfterStoppingAFling) {
    View v(3);
    auto [x, y] = v.At(3);
    v.Click(x, y);
    EXPECT_EQ(v->m_nCurPage, 4);
    EXPECT_FALSE(v->m_bLButtonDown);
    // Above the page (the previous one's place) goes back.
    const ViewRect r = v.Rect(4);
    v.Click(r.x + 5, r.y - 5);
    EXPECT_EQ(v->m_nCurPage, v->m_pDocument->GetFrontCoverIndex() < 3 ? 3 : 3);

    View spread(1);
    auto [lx, ly] = spread.At(2);
    spread.Click(lx, ly);
    EXPECT_EQ(spread->m_nCurPage, 1);
    auto [rx, ry] = spread.At(1);
    spread.Click(rx, ry);
    EXPECT_EQ(spread->m_nCurPage, 3);

    // One press is one annotation start.
    View tool(3);
    tool->m_nAnnotationTool = 2;
    auto [tx, ty] = tool.At(3);
    tool->OnLButtonDown(tool.Event(tx, ty, 10));
    EXPECT_EQ(tool->starts, 1);

    View flinging(3);
    flinging->m_bFling = true;
    flinging.timers.Start(kTimerFling, 100);
    auto [fx, fy] = flinging.At(3);
    flinging.Click(fx, fy);
    EXPECT_FALSE(flinging->m_bFling);
    EXPECT_FALSE(flinging.timers.IsRunning(kTimerFling));
    EXPECT_EQ(flinging->m_nCurPage, 3);
}

TEST(PageViewPointer, HandDragWithAxisLocksAndShiftZoom) {
    struct Case {
        unsigned mods;
        bool vertical, horizontal;
    };
    const unsigned C = CPageViewCore::kModCtrl, A = CPageViewCore::kModAlt;
    for (const Case c : {Case{0, true, true}, Case{C, true, false}, Case{A, false, true}, Case{C | A, false, false}}) {
        SCOPED_TRACE(c.mods);
        View v(3);
        v->OnSetZoom(5, 2.0f);
        v->m_wndVScrollBar.SetPos(v->m_wndVScrollBar.MaxPos() / 2);
        v->m_wndHScrollBar.SetPos(v->m_wndHScrollBar.MaxPos() / 2);
        v->LayoutPages(false);
        const int vpos = v->m_wndVScrollBar.nPos, hpos = v->m_wndHScrollBar.nPos, sy = v->m_nScrollY;
        v->OnLButtonDown(v.Event(500, 400, 0));
        v->OnMouseMove(v.Event(470, 380, 20, CPageViewCore::kButtonLeft, c.mods));
        EXPECT_EQ(v->m_wndVScrollBar.nPos, c.vertical ? vpos + 20 : vpos);
        EXPECT_EQ(v->m_wndHScrollBar.nPos, c.horizontal ? hpos + 30 : hpos);
        EXPECT_EQ(v->m_nScrollY, c.vertical ? sy - 20 : sy);
        EXPECT_TRUE(v->m_bDragScrolling);
        EXPECT_FALSE(v.timers.IsRunning(kTimerHoldTurn));  // moving ends the hold
        v->OnLButtonUp(v.Event(470, 380, 2000, 0, c.mods));
        EXPECT_EQ(v->m_nCurPage, 3);  // a drag is no click
    }
    View z(3);
    const float zoom = z->m_fZoom;
    auto [x, y] = z.At(3);
    z->OnLButtonDown(z.Event(x, y, 0));
    z->OnMouseMove(z.Event(x, y - 10, 20, CPageViewCore::kButtonLeft, CPageViewCore::kModShift));
    EXPECT_GT(z->m_fZoom, zoom);
    const float in = z->m_fZoom;
    z->OnMouseMove(z.Event(x, y, 40, CPageViewCore::kButtonLeft, CPageViewCore::kModShift));
    EXPECT_LT(z->m_fZoom, in);
}

TEST(PageViewPointer, QuickFlickStartsAThrowThatSlowsAndStopsSlowOrShiftedNone) {
    struct Case {
        const char* name;
        uint64_t releaseAt;
        unsigned mods;
        bool fling;
    };
    for (const Case c : {Case{"quick", 120, 0, true}, Case{"slow", 450, 0, false}, Case{"shift", 120, CPageViewCore::kModShift, false}}) {
        SCOPED_TRACE(c.name);
        View v(3, 40);
        v->OnSetZoom(5, 2.0f);
        v->m_wndVScrollBar.SetPos(v->m_wndVScrollBar.MaxPos() / 2);
        v->LayoutPages(false);
        const int x = 500, y = 600;
        ASSERT_NE(v->PageAtPoint(x, y), -999);
        v->OnLButtonDown(v.Event(x, y, 0));
        CMotionFilter reference;
        reference.Init(x, y, 1.0, 0.005, 15.0);
        for (int i = 1; i <= 4; ++i) {
            v->OnMouseMove(v.Event(x, y - 30 * i, 20 * i, CPageViewCore::kButtonLeft, c.mods & ~CPageViewCore::kModShift));
            reference.Update(x, y - 30 * i);
        }
        const int ry = y - 120;
        v->OnLButtonUp(v.Event(x, ry, c.releaseAt, 0, c.mods));
        EXPECT_EQ(v->m_bFling, c.fling);
        EXPECT_EQ(v.timers.IsRunning(kTimerFling), c.fling);
        if (!c.fling) continue;
        const int dy = ry - reference.GetY();
        ASSERT_GT(std::abs(dy), 15);
        EXPECT_EQ(v->m_nFlingDY, dy * 2 / 3);
        // The covariance starts full, so the vertical move leans on x as well.
        EXPECT_EQ(v->m_nFlingDX, (x - reference.GetX()) * 2 / 3);
        // Each tick moves by the step, and the step shrinks until the throw stops: it never
        // turns round, and the view is left where it stopped.
        const int pos = v->m_wndVScrollBar.nPos;
        const int first = v->m_nFlingDY;
        v->OnTimer(kTimerFling);
        EXPECT_EQ(v->m_wndVScrollBar.nPos, std::clamp(pos - first, 0, v->m_wndVScrollBar.MaxPos()));
        EXPECT_LT(std::abs(v->m_nFlingDY), std::abs(first));
        int ticks = 0, last = v->m_wndVScrollBar.nPos;
        while (v->m_bFling && ticks < 200) {
            v->OnTimer(kTimerFling);
            ++ticks;
            const int now = v->m_wndVScrollBar.nPos;
            EXPECT_TRUE(first > 0 ? now <= last : now >= last) << "tick " << ticks;
            last = now;
        }
        EXPECT_FALSE(v->m_bFling) << "still thrown after " << ticks << " ticks";
        EXPECT_NE(last, pos);
        v->AfterBlit();
        EXPECT_FALSE(v.timers.IsRunning(kTimerFling));

        // Thrown towards an end it stops there at once, without coming back.
        v->m_bFling = true;
        v->m_nFlingDY = first, v->m_nFlingDX = 0;
        const int end = first > 0 ? 0 : v->m_wndVScrollBar.MaxPos();
        v->m_wndVScrollBar.SetPos(end + (first > 0 ? 3 : -3));
        v->OnTimer(kTimerFling);
        EXPECT_EQ(v->m_wndVScrollBar.nPos, end);
        EXPECT_FALSE(v->m_bFling);
        for (int i = 0; i < 5; ++i) v->OnTimer(kTimerFling);
        EXPECT_EQ(v->m_wndVScrollBar.nPos, end);
        v->m_bFling = true;
        v->m_nFlingDY = first;
        v.timers.Start(kTimerFling, 100);
        // A press stops it and turns nothing.
        const int page = v->m_nCurPage;
        v.Click(x, y, 5000);
        EXPECT_FALSE(v->m_bFling);
        EXPECT_EQ(v->m_nCurPage, page);
    }
}

// A throw in the strips (the horizontal strip has no vertical bar to throw along) slows down
// and stops: it does not keep the view busy after it.
TEST(PageViewPointer, AThrowInTheStripsStops) {
    for (int mode : {4, 5}) {
        SCOPED_TRACE(mode);
        View v(mode, 60);
        v->LayoutPages(false);
        ScrollBarModel& bar = mode == 5 ? v->m_wndHScrollBar : v->m_wndVScrollBar;
        ASSERT_TRUE(bar.visible);
        v->GotoPage(30, false);
        v->LayoutPages(false);
        v->m_bFling = true;
        v->m_nFlingDX = mode == 5 ? -90 : 25;
        v->m_nFlingDY = mode == 5 ? 25 : -90;
        const int from = bar.nPos;
        int ticks = 0, last = from;
        while (v->m_bFling && ticks < 200) {
            v->OnTimer(kTimerFling);
            ++ticks;
            EXPECT_GE(bar.nPos, last) << "tick " << ticks;
            last = bar.nPos;
        }
        EXPECT_FALSE(v->m_bFling) << "still thrown after " << ticks << " ticks";
        EXPECT_GT(last, from);
        v->AfterBlit();
        EXPECT_FALSE(v.timers.IsRunning(kTimerFling));
    }
}

TEST(PageViewPointer, PressAndHoldTurnsUntilMovedOrReleased) {
    View v(3, 20);
    auto [x, y] = v.At(3);
    v->OnLButtonDown(v.Event(x, y, 0));
    ASSERT_TRUE(v.timers.IsRunning(kTimerHoldTurn));
    EXPECT_EQ(v.timers.running[kTimerHoldTurn], 2000);
    v->OnTimer(kTimerHoldTurn);
    EXPECT_EQ(v->m_nCurPage, 4);
    EXPECT_EQ(v.timers.running[kTimerHoldTurn], 100);
    v->OnTimer(kTimerHoldTurn);
    v->OnTimer(kTimerHoldTurn);
    EXPECT_EQ(v->m_nCurPage, 6);
    v->OnLButtonUp(v.Event(x, y, 2300, 0));
    EXPECT_EQ(v->m_nCurPage, 6);  // the release after held turns is no extra click
    EXPECT_FALSE(v.timers.IsRunning(kTimerHoldTurn));

    View moved(3, 20);
    moved->OnLButtonDown(moved.Event(x, y, 0));
    moved->OnMouseMove(moved.Event(x + 3, y, 10));
    EXPECT_FALSE(moved.timers.IsRunning(kTimerHoldTurn));
    // No hold on the previous page's place or off the pages.
    View off(3, 20);
    off->OnLButtonDown(off.Event(2, 2, 0));
    EXPECT_FALSE(off.timers.IsRunning(kTimerHoldTurn));
}

TEST(PageViewPointer, EachToolShowsItsOwnCursor) {
    struct Case {
        int tool;
        bool capture;
        int mouseMode;
        int kind;
    } cases[] = {
        {1, false, 0, 3},  // bookmark
        {2, false, 0, 7},  // scribble
        {3, false, 0, 4},  // light pen
        {4, false, 0, 5},  // underline
        {5, false, 0, 6},  // memo
        {6, false, 0, 8},  // eraser
        {3, true, 0, 11},  // capture wins over a tool
        {0, false, 1, 12},
        {0, false, 2, 9},
    };
    for (const Case& c : cases) {
        View v;
        v->m_nAnnotationTool = c.tool;
        v->m_bCaptureMode = c.capture;
        v->m_inputActions.frameMouseMode = [&c] { return c.mouseMode; };
        std::vector<int> kinds;
        v->m_inputActions.setCursor = [&kinds](int kind) { kinds.push_back(kind); };
        auto [x, y] = v.At(3);
        v->OnLButtonDown(v.Event(x, y, 10));
        ASSERT_FALSE(kinds.empty()) << c.tool;
        EXPECT_EQ(kinds.front(), c.kind) << "tool " << c.tool << " capture " << c.capture << " mode " << c.mouseMode;
    }
}

TEST(PageViewPointer, CaptureLostEndsTheDragWithoutClickOrFling) {
    int released = 0;
    View v(3);
    v->m_inputActions.releaseMouse = [&] { ++released; };
    auto [x, y] = v.At(3);
    v->OnLButtonDown(v.Event(x, y, 0));
    v->OnMouseMove(v.Event(x, y - 40, 10));
    v->OnCaptureLost();
    EXPECT_FALSE(v->m_bLButtonDown);
    EXPECT_FALSE(v->m_bFling);
    EXPECT_EQ(v->m_nCurPage, 3);
    EXPECT_EQ(released, 1);
    v->OnCaptureLost();  // nothing held: nothing
    EXPECT_EQ(released, 1);

    View area(3);
    area->m_bCaptureMode = true;
    area->OnLButtonDown(area.Event(10, 10, 0));
    area->OnMouseMove(area.Event(200, 100, 10));
    area->OnCaptureLost();
    EXPECT_FALSE(area->m_bLButtonDown);
    EXPECT_FALSE(area->m_bCaptureDone);  // nothing copied
}

TEST(PageViewPointer, LightPenClickLeavesNoStroke) {
    View v(3);
    CAnnotation stroke(3, 1.0f);
    v->m_nAnnotationTool = 3;
    auto [x, y] = v.At(3);
    v->OnLButtonDown(v.Event(x, y, 0));
    v->m_pEditAnnotation = &stroke;  // what the tool's start made
    v->OnLButtonUp(v.Event(x, y, 30, 0));
    EXPECT_EQ(v.book.removed, 1);
    EXPECT_EQ(v->m_nCurPage, 3);
}

// ---------------------------------------------------------------------------------------------
// Book edges

TEST(PageViewEdges, PickFormulasAndSlantCorrection) {
    struct Case {
        const char* name;
        int mode, placement, edge;
        ViewRect rc;
        int stack;
        EdgeGeometry geo;
        int x, y;
        int page;
    };
    // Current page 10 of 40.
    const Case cases[] = {
        // Without slant: unread f = c + floor(d (P - c + 1) / W); read f = floor(d c / W).
        {"spread bottom unread", 1, 0, 1, {100, 700, 400, 20}, 20, {}, 200, 710, 10 + 10 * 31 / 20},
        {"spread bottom read", 1, 0, 0, {100, 700, 400, 20}, 20, {}, 200, 705, 5 * 10 / 20},
        {"spread side unread", 1, 1, 1, {600, 100, 20, 600}, 20, {}, 610, 300, 10 + static_cast<int>(std::floor(10 * 31 / 20.0 + 0.555))},
        {"spread side read", 1, 1, 0, {80, 100, 20, 600}, 20, {}, 92, 300, 12 * 10 / 20},
        {"spread top unread", 1, 2, 1, {100, 80, 400, 20}, 20, {}, 200, 95, 10 + 15 * 31 / 20},
        {"spread top read", 1, 2, 0, {100, 80, 400, 20}, 20, {}, 200, 95, 5 * 10 / 20},
        {"single right unread", 3, 0, 1, {700, 100, 20, 600}, 20, {}, 705, 300, 10 + 15 * 31 / 20},
        {"single left read", 3, 0, 0, {80, 100, 20, 600}, 20, {}, 92, 300, 12 * 10 / 20},
        {"single below", 3, 1, 1, {100, 700, 400, 20}, 20, {}, 200, 708, 10 + 8 * 31 / 20},
        {"single mirrored unread", 3, 2, 1, {80, 100, 20, 600}, 20, {}, 92, 300, 10 + 12 * 31 / 20},
        // Slanted: d' = floor((L d - W (L - L')) / L').
        {"slanted unread", 1, 0, 1, {100, 700, 400, 20}, 20, {400, 396, 24}, 200, 710,
         10 + static_cast<int>(std::floor(std::floor((400.0 * 10 - 20 * 4) / 396) * 31 / 20))},
        {"slanted to nothing", 1, 0, 1, {100, 700, 400, 20}, 20, {400, 200, 24}, 200, 719, 10},
        {"slanted read to nothing", 1, 0, 0, {100, 700, 400, 20}, 20, {400, 200, 24}, 200, 701, 0},
        {"side slanted with lift", 1, 1, 1, {600, 100, 20, 600}, 20, {600, 596, 24}, 610, 300,
         10 + static_cast<int>(std::floor(std::floor((600.0 * 10 - 20 * 4) / 596 + 0.555) * 31 / 20 + 0.555))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v(c.mode, 40);
        v->m_nCurPage = 10;
        (c.mode == 1 ? v->m_nFitPlacement : v->m_nAlignPlacement) = c.placement;
        (c.edge == 1 ? v->m_rcEdgeRight : v->m_rcEdgeLeft) = c.rc;
        (c.edge == 1 ? v->m_nEdgeRightW : v->m_nEdgeLeftW) = c.stack;
        (c.edge == 1 ? v->m_edgeRight : v->m_edgeLeft) = c.geo;
        EXPECT_EQ(v->EdgePageAt(c.x, c.y, c.edge), c.page);
        v->m_nTipPage = -5;
        v->PickEdgePage(c.x, c.y, 1, 2, c.edge, false);
        EXPECT_EQ(v->m_nTipPage, c.page);
        EXPECT_TRUE(v.timers.IsRunning(kTimerEdgeTip));
        EXPECT_EQ(v.timers.running[kTimerEdgeTip], 40);
        v->OnTimer(kTimerEdgeTip);
        ASSERT_FALSE(v.tips.empty());
        EXPECT_EQ(v.tips.back(), c.page < 0 || c.page >= 40 ? v->m_strCoverLabel : std::to_string(c.page + 1));
    }
    // No edge pictures, or a one-page book: no stack width, no pick, no division.
    View none(1, 1);
    none->m_rcEdgeRight = ViewRect{100, 700, 400, 20};
    none->m_nEdgeRightW = 0;
    EXPECT_EQ(none->EdgePageAt(200, 710, 1), -999);
    none->PickEdgePage(200, 710, 0, 0, 1, false);
    EXPECT_FALSE(none.timers.IsRunning(kTimerEdgeTip));
    // A click on an edge turns to the page offered there.
    View turn(1, 40);
    turn->m_nCurPage = 11;
    turn->m_nFitPlacement = 0;
    turn->m_rcEdgeRight = ViewRect{100, 790, 400, 9};
    turn->m_nEdgeRightW = 9;
    turn.Click(200, 795);
    EXPECT_EQ(turn->m_nCurPage, 11 + 4 * 30 / 9 + ((11 + 4 * 30 / 9) % 2 == 0 ? 1 : 0));
}

// ---------------------------------------------------------------------------------------------
// Links

TEST(PageViewLinks, DrawnHitAndOrderedLikeThePages) {
    View v(3);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{100, 50, 600, 800}}};
    const CPageLink& first = v.book.AddLink(3, 10, 10, 50, 20, "http://a", 0x00000000);  // invisible, still hit
    v.book.AddLink(3, 30, 15, 50, 20, "http://b");
    v.book.AddLink(3, 200, 200, 0, 20, "http://empty");
    v.book.AddLink(3, 200, 200, -5, -5, "http://negative");
    v.book.AddLink(4, 0, 0, 600, 800, "http://other page");
    auto g = gfx::Surface::create(1000, 900);
    g->clear(0xFFFFFFFF);
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    ASSERT_EQ(v->m_vecLinkAreas.size(), 2u);
    EXPECT_EQ(v->HitTestLink(110, 60), &first);
    EXPECT_EQ(v->HitTestLink(135, 66), &first);  // the earlier of two overlapping
    EXPECT_EQ(v->HitTestLink(159, 79), &first);
    EXPECT_NE(v->HitTestLink(160, 70), &first);  // right edge is outside
    ASSERT_NE(v->HitTestLink(170, 84), nullptr);
    EXPECT_EQ(v->HitTestLink(170, 84)->m_strTarget, "http://b");
    EXPECT_EQ(v->HitTestLink(170, 85), nullptr);  // bottom edge is outside
    g->flush();
    EXPECT_EQ(g->pixel(115, 65) & 0xFFFFFF, 0xFFFFFFu);  // alpha 0 draws nothing
    EXPECT_NE(g->pixel(175, 80) & 0xFFFFFF, 0xFFFFFFu);

    // Right to left, single page: view page p is the book's page p (its reading order).
    View rtl(3, 10, false);
    rtl->m_fZoom = 1.0f;
    rtl.book.AddLink(6, 0, 0, 100, 100, "http://book page 6");
    rtl.book.AddLink(3, 0, 0, 100, 100, "http://book page 3");
    rtl->DrawLinks(*g, 3, ViewRect{0, 0, 600, 800});
    ASSERT_EQ(rtl->m_vecLinkAreas.size(), 1u);
    EXPECT_EQ(rtl->m_vecLinkAreas[0].link->m_strTarget, "http://book page 3");
    // The spread, laid out left to right, mirrors; of an odd count view page p shows book
    // page N - p (its filler leads at view page 0).
    View odd(1, 9, false);
    odd->m_fZoom = 1.0f;
    odd.book.AddLink(6, 0, 0, 100, 100, "http://book page 6");
    odd->DrawLinks(*g, 3, ViewRect{0, 0, 600, 800});
    ASSERT_EQ(odd->m_vecLinkAreas.size(), 1u);
    EXPECT_EQ(odd->ViewPageOfRecord(6), 3);
    EXPECT_EQ(odd->RecordPage(0), 9);  // the filler: no page of the book
    EXPECT_EQ(odd->RecordPage(9), 0);
}

TEST(PageViewLinks, OpenerTakesWebAndMailAsOneArgumentAndRefusesTheRest) {
    struct Case {
        std::string target;
        enum { Desktop, Document, Refused, Empty } outcome;
    };
    const Case cases[] = {
        {"http://example.org/a b", Case::Refused},  // a blank is no address
        {"http://example.org/page?q=1&x=$(id)", Case::Desktop},
        {"HTTPS://example.org", Case::Desktop},
        {"mailto:someone@example.org", Case::Desktop},
        {"file:///etc/passwd", Case::Refused},
        {"javascript:alert(1)", Case::Refused},
        {"/usr/local/bin/script.sh", Case::Refused},
        {"run.desktop", Case::Refused},
        {"telnet://host", Case::Refused},
        {"urn://kvr/123", Case::Refused},  // no resolver: not opened unresolved
        {"http://", Case::Refused},
        {"http://x\nLink", Case::Refused},
        {"other.KVR", Case::Document},
        {"", Case::Empty},
        {std::string(5000, 'a'), Case::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 60));
        View v(3);
        v->m_fZoom = 1.0f;
        v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
        v.book.AddLink(3, 10, 10, 100, 30, c.target);
        auto g = gfx::Surface::create(600, 800);
        v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
        EXPECT_TRUE(v->OpenLinkAt(20, 20));
        switch (c.outcome) {
        case Case::Desktop:
            ASSERT_EQ(v.opened.size(), 1u);
            EXPECT_EQ(v.opened[0], c.target);  // as it stands, one argument
            EXPECT_TRUE(v.frame.messages.empty());
            break;
        case Case::Document:
            EXPECT_EQ(v.documents, std::vector<std::string>{c.target});
            EXPECT_TRUE(v.opened.empty());
            break;
        case Case::Refused:
            EXPECT_TRUE(v.opened.empty());
            EXPECT_TRUE(v.documents.empty());
            ASSERT_EQ(v.frame.messages.size(), 1u);
            EXPECT_EQ(v.frame.messages[0].id, 61552);
            break;
        case Case::Empty:
            EXPECT_TRUE(v.opened.empty());
            ASSERT_EQ(v.frame.messages.size(), 1u);
            EXPECT_EQ(v.frame.messages[0].id, 61696);
            break;
        }
        EXPECT_FALSE(v->OpenLinkAt(500, 500));  // no link there
    }
    // An opener that cannot start: the error and the link, at most 511 characters.
    View v(3);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
    v.desktopStarts = false;
    v.book.AddLink(3, 0, 0, 100, 30, "http://example.org/" + std::string(900, 'x'));
    auto g = gfx::Surface::create(600, 800);
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    v->OpenLinkAt(5, 5);
    ASSERT_EQ(v.warnings.size(), 1u);
    EXPECT_LE(v.warnings[0].size(), 511u);
    EXPECT_NE(v.warnings[0].find("\nLink : http://example.org/"), std::string::npos);
}

// An "urn://" link waits for its resolution and then goes where the address leads; a failed
// resolution is refused once, and clicks while one is under way ask nothing more.
TEST(PageViewLinks, UrnLinksFollowTheirResolution) {
    struct Case {
        const char* name;
        bool resolved;
        std::string address;
        enum { Desktop, Document, Refused } outcome;
    } cases[] = {
        {"web address", true, "http://h/x.mp4", Case::Desktop},
        {"book on the web", true, "http://h/other.kvr", Case::Document},
        {"not resolved", false, "", Case::Refused},
        {"resolved to no address", true, "javascript:alert(1)", Case::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v(3);
        v->m_fZoom = 1.0f;
        v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
        std::vector<std::string> asked;
        std::function<void(bool, const std::string&)> pending;
        v->m_inputActions.resolveLink = [&](const std::string& target,
                                            std::function<void(bool, const std::string&)> done) {
            asked.push_back(target);
            pending = std::move(done);
        };
        v.book.AddLink(3, 10, 10, 100, 30, "URN://kvr/123");
        auto g = gfx::Surface::create(600, 800);
        v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
        EXPECT_TRUE(v->OpenLinkAt(20, 20));
        EXPECT_TRUE(v->OpenLinkAt(20, 20));  // a second click while the first waits
        ASSERT_EQ(asked, std::vector<std::string>{"URN://kvr/123"});
        EXPECT_TRUE(v.opened.empty());
        EXPECT_TRUE(v.frame.messages.empty());
        ASSERT_TRUE(pending);
        pending(c.resolved, c.address);
        switch (c.outcome) {
        case Case::Desktop:
            EXPECT_EQ(v.opened, std::vector<std::string>{c.address});
            EXPECT_TRUE(v.frame.messages.empty());
            break;
        case Case::Document:
            EXPECT_EQ(v.documents, std::vector<std::string>{c.address});
            EXPECT_TRUE(v.opened.empty());
            break;
        case Case::Refused:
            EXPECT_TRUE(v.opened.empty());
            EXPECT_TRUE(v.documents.empty());
            ASSERT_EQ(v.frame.messages.size(), 1u);
            EXPECT_EQ(v.frame.messages[0].id, 61552);
            break;
        }
        // Once answered, the next click asks again.
        EXPECT_TRUE(v->OpenLinkAt(20, 20));
        EXPECT_EQ(asked.size(), 2u);
    }
}

TEST(PageViewLinks, InternalLinksGoToTheAnchorAndCentreItWhenHidden) {
    struct Case {
        const char* name;
        int mode;
        int anchorPage, ax, ay;
        bool expectScroll;
    };
    for (const Case c : {Case{"visible anchor: only the page", 3, 7, 50, 50, false},
                         Case{"hidden anchor: centred", 3, 7, 580, 780, true},
                         Case{"strip keeps its vertical offset", 4, 7, 580, 780, true}}) {
        SCOPED_TRACE(c.name);
        View v(c.mode, 20);
        v->OnSetZoom(5, 2.0f);
        v->m_wndVScrollBar.SetPos(0);
        v->m_wndHScrollBar.SetPos(0);
        v->LayoutPages(false);
        auto g = gfx::Surface::create(1000, 800);
        const int page = v->m_nCurPage;
        CPageLink& link = v.book.AddLink(page, 0, 0, 40, 40, "to the anchor");
        link.m_bExternal = false;
        link.m_pAnchor = v.book.AddAnchor(c.anchorPage, c.ax, c.ay);
        v->DrawLinks(*g, page, v->m_mapPageRect[page]);
        ASSERT_FALSE(v->m_vecLinkAreas.empty());
        const ViewRect at = v->m_vecLinkAreas[0].screen;
        const int scrollY = v->m_nScrollY;
        const int vpos = v->m_wndVScrollBar.nPos;
        EXPECT_TRUE(v->OpenLinkAt(at.x + 1, at.y + 1));
        EXPECT_EQ(v->m_nCurPage, c.anchorPage);
        EXPECT_EQ(v->m_wndVScrollBar.nPos != vpos && c.mode != 4, c.expectScroll && c.mode != 4);
        if (c.mode == 4) {
            EXPECT_EQ(v->m_nScrollY, scrollY);
        }
        EXPECT_TRUE(v.opened.empty());
    }
    // An anchor of a page the book does not have: nothing happens.
    View v(3);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
    CPageLink& link = v.book.AddLink(3, 0, 0, 40, 40, "");
    link.m_bExternal = false;
    link.m_pAnchor = v.book.AddAnchor(500, 0, 0);
    auto g = gfx::Surface::create(600, 800);
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    EXPECT_TRUE(v->OpenLinkAt(5, 5));
    EXPECT_EQ(v->m_nCurPage, 3);
    EXPECT_TRUE(v.frame.messages.empty());
}

TEST(PageViewLinks, HoverShowsTheTargetAndAClickFollowsIt) {
    View v(3);
    auto g = gfx::Surface::create(1000, 800);
    v.book.AddLink(3, 10, 10, 100, 40, "http://example.org");
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    const ViewRect at = v->m_vecLinkAreas.at(0).screen;
    v->OnMouseMove(v.Event(at.x + 2, at.y + 2, 0, 0));
    EXPECT_EQ(v->m_nCursorKind, 10);
    EXPECT_EQ(v.timers.running[kTimerLinkTip], 50);
    v->OnTimer(kTimerLinkTip);
    EXPECT_EQ(v.tips, std::vector<std::string>{"http://example.org"});
    v.Click(at.x + 2, at.y + 2);
    EXPECT_EQ(v.opened, std::vector<std::string>{"http://example.org"});
    EXPECT_EQ(v->m_nCurPage, 3);  // the click followed the link and turned no page
    EXPECT_FALSE(v->m_bLButtonDown);
}

// ---------------------------------------------------------------------------------------------
// Selection and copy

namespace {

void TwoPagesOfText(TextBook& book) {
    book.AddLine(3, 50, 100, u"Hello");
    book.AddLine(3, 50, 130, u"World");
    book.AddLine(4, 50, 100, u"Next");
    book.AddLine(4, 200, 400, u"F", 2);  // a figure
    book.Seal();
}

std::vector<uint8_t> Bytes(const TextBook& book) {
    std::vector<uint8_t> out;
    for (const auto& p : book.layerPages)
        for (const auto& b : p.blocks)
            for (const auto& o : b.objects) {
                const auto* raw = reinterpret_cast<const uint8_t*>(&o);
                out.insert(out.end(), raw, raw + sizeof o);
            }
    return out;
}

}  // namespace

TEST(PageViewSelection, TextDragOverTwoPagesCopiesBothInOrderAndLeavesRecordsAlone) {
    View v(1, 10);
    v->m_nCurPage = 5;  // pages 4 and 5 side by side
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{4, ViewRect{0, 0, 500, 800}}, {5, ViewRect{500, 0, 500, 800}}};
    v.book.AddLine(3, 0, 0, u"-");
    v.book.AddLine(4, 50, 100, u"Hello");
    v.book.AddLine(4, 50, 130, u"World");
    v.book.AddLine(5, 50, 100, u"Next");
    v.book.Seal();
    const std::vector<uint8_t> before = Bytes(v.book);
    v->m_nPointerMode = 1;
    v->OnLButtonDown(v.Event(72, 110, 0));  // in "Hello", on its third letter
    EXPECT_EQ(v->m_nPressPage, 4);
    v->OnMouseMove(v.Event(500 + 75, 105, 10));  // in "Next", on its third letter
    EXPECT_EQ(v->m_nSelectKind, 1);
    EXPECT_EQ(v->SelectedText(), u"llo\nWorld\nNex");
    v->OnLButtonUp(v.Event(575, 105, 20, 0));
    ASSERT_TRUE(v->OnViewCommand(57634));
    EXPECT_EQ(v.texts, std::vector<std::u16string>{u"llo\nWorld\nNex"});
    EXPECT_EQ(Bytes(v.book), before);  // the text records are only read

    // The selection drawn as one translucent blue band per line.
    auto g = gfx::Surface::create(1000, 800);
    g->clear(0xFFFFFFFF);
    v->DrawSelection(*g, 4);
    g->flush();
    const uint32_t inBand = g->pixel(85, 110) & 0xFFFFFF, gap = g->pixel(85, 125) & 0xFFFFFF;
    EXPECT_EQ(inBand, g->pixel(95, 110) & 0xFFFFFF);  // one run, no seams
    EXPECT_LT(inBand & 0xFF0000, 0x900000u);
    EXPECT_GT(inBand & 0xFF, 0xF0u);
    EXPECT_EQ(gap, 0xFFFFFFu);
    EXPECT_EQ(g->pixel(55, 110) & 0xFFFFFF, 0xFFFFFFu);  // "He" not selected

    // A release where it was pressed clears the selection.
    v->OnLButtonDown(v.Event(72, 110, 100));
    v->OnLButtonUp(v.Event(72, 110, 120, 0));
    EXPECT_TRUE(v->m_mapSelection.empty());
    EXPECT_EQ(v.copyEnabled, 0);
    EXPECT_FALSE(v->CopySelection());
    EXPECT_EQ(v->m_nSelectKind, 0);
}

// Boxes of a real text layer overlap (here the space between two words reaches under the
// second): a drag from the first word's first letter, released on the last word's last letter
// without a move there, copies both words; copying whole pages puts each page on its own lines
// even when the page before did not end its last line.
TEST(PageViewSelection, CopyKeepsTheLastWordAndStartsEachPageOnANewLine) {
    View v(3, 10);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
    v.book.AddLine(3, 50, 100, u"Release Copy");  // letters 10 px wide from x = 50
    std::vector<tagTEXT_OBJDATA>& line = v.book.layerPages[3].blocks[0].objects;
    ASSERT_EQ(line[7].code, u' ');
    line[7].scaledWidth = 50;  // from 120 to 170: under all of "Copy"
    line.pop_back();           // the page's last line has no break of its own
    v.book.layerPages[3].blocks[0].scaledRight = 170;
    v.book.AddLine(4, 50, 100, u"Next");
    v.book.Seal();
    v->m_nPointerMode = 1;
    v->OnLButtonDown(v.Event(52, 110, 0));     // on the R
    v->OnMouseMove(v.Event(100, 110, 10));     // on the second e
    EXPECT_EQ(v->SelectedText(), u"Releas");
    v->OnLButtonUp(v.Event(166, 110, 20, 0));  // on the y
    EXPECT_EQ(v->SelectedText(), u"Release Copy");
    ASSERT_TRUE(v->OnViewCommand(57634));
    EXPECT_EQ(v.texts, std::vector<std::u16string>{u"Release Copy"});

    v->OnViewCommand(57642);  // select all
    EXPECT_EQ(v->SelectedText(), u"Release Copy\nNext\n");
}

// Where one character's box reaches under its neighbours (a space spread under the next word,
// or one box holding both words), the characters highlighted are the characters copied, for
// drags ending anywhere along the line.
TEST(PageViewSelection, HighlightedTextIsCopiedTextWhereBoxesAreShared) {
    struct Layout {
        const char* name;
        int16_t spaceX, spaceWidth;  // the space's box; letters are 10 px wide from x = 50
    };
    const Layout layouts[] = {
        {"space under the second word", 120, 50},
        {"space under both words", 50, 120},
        {"plain boxes", 120, 10},
    };
    const int releases[] = {52, 75, 115, 122, 125, 128, 133, 145, 158, 166};
    for (const Layout& layout : layouts) {
        for (int from : {52, 125, 166}) {
            for (int to : releases) {
                if (to == from) continue;
                SCOPED_TRACE(std::string(layout.name) + " from " + std::to_string(from) + " to " + std::to_string(to));
                View v(3, 10);
                v->m_fZoom = 1.0f;
                v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
                v.book.AddLine(3, 50, 100, u"Release Copy");
                tagTEXT_OBJDATA& space = v.book.layerPages[3].blocks[0].objects[7];
                ASSERT_EQ(space.code, u' ');
                space.scaledX = layout.spaceX, space.scaledWidth = layout.spaceWidth;
                v.book.Seal();
                v->m_nPointerMode = 1;
                v->OnLButtonDown(v.Event(from, 110, 0));
                v->OnMouseMove(v.Event(to, 110, 10));
                v->OnLButtonUp(v.Event(to, 110, 20, 0));
                const std::u16string copied = v->SelectedText();
                ASSERT_FALSE(copied.empty());

                auto g = gfx::Surface::create(600, 800);
                g->clear(0xFFFFFFFF);
                v->DrawSelection(*g, 3);
                g->flush();
                // Each letter's middle column, probed for the band.
                const std::u16string line = u"Release Copy";
                std::u16string highlighted;
                for (size_t i = 0; i < line.size(); ++i)
                    if ((g->pixel(55 + 10 * static_cast<int>(i), 110) & 0xFFFFFF) != 0xFFFFFFu) highlighted += line[i];
                EXPECT_EQ(highlighted, copied);
            }
        }
    }
}

TEST(PageViewSelection, SelectAllFigurePickAndContextMenu) {
    View v(3, 10);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{0, 0, 600, 800}}};
    TwoPagesOfText(v.book);
    const std::vector<uint8_t> before = Bytes(v.book);
    int pointerMode = -1;
    v->m_inputActions.restorePointerMode = [&](int m) { pointerMode = m; };
    v->OnViewCommand(57642);
    EXPECT_EQ(pointerMode, 1);
    EXPECT_EQ(v.copyEnabled, 1);
    EXPECT_EQ(v->SelectedText(), u"Hello\nWorld\nNext\n\n");  // the figure's line ends too

    // A figure pick takes the first figure under the release point, with the page's records
    // untouched; its picture is asked for a bounded number of times.
    v->m_mapPageRect = {{4, ViewRect{0, 0, 600, 800}}};
    v->m_nCurPage = 4;
    v->m_nPointerMode = 2;
    v->OnLButtonDown(v.Event(205, 405, 0));
    v->OnLButtonUp(v.Event(205, 405, 20, 0));
    EXPECT_EQ(v->m_nSelectKind, 2);
    ASSERT_EQ(v->m_mapSelection.size(), 1u);
    EXPECT_EQ(v->m_mapSelection.begin()->first, 4);
    EXPECT_EQ(Bytes(v.book), before);
    // Not there yet: the copy waits without holding the thread, asks again at the page
    // notices, and gives up at its bound.
    EXPECT_FALSE(v->CopySelection());
    EXPECT_EQ(v.book.figureCalls, 1);
    EXPECT_TRUE(v.timers.IsRunning(kTimerFigureCopy));
    v->OnRefreshImg(4, 1);
    EXPECT_EQ(v.book.figureCalls, 2);
    v->OnTimer(kTimerFigureCopy);
    EXPECT_EQ(v.book.figureCalls, 3);
    EXPECT_FALSE(v->m_pendingFigure);
    v->OnRefreshImg(4, kPagePictureMade);
    EXPECT_EQ(v.book.figureCalls, 3);
    EXPECT_TRUE(v.images.empty());
    // The picture comes at the third ask, at the notice that it is made.
    v.book.figureCalls = 0;
    v.book.figureAfter = 3;
    v->m_fZoom = 2.0f;
    EXPECT_FALSE(v->CopySelection());
    v->OnRefreshImg(4, 1);
    EXPECT_TRUE(v.images.empty());
    v->OnRefreshImg(4, kFigurePictureMade);
    ASSERT_EQ(v.images.size(), 1u);
    EXPECT_EQ(v.images[0], (std::pair<int, int>{20, 40}));  // the figure's shown size
    EXPECT_FALSE(v.timers.IsRunning(kTimerFigureCopy));
    EXPECT_FALSE(v->m_pendingFigure);

    // The context menu: only where the right button went down; right to left swaps the first
    // two items; with a selection in a selecting pointer mode, Copy comes first.
    v->OnRButtonDown(v.Event(50, 50, 0));
    v->OnRButtonUp(v.Event(52, 50, 10));
    EXPECT_TRUE(v.menus.empty());
    v->OnRButtonDown(v.Event(50, 50, 20));
    v->OnRButtonUp(v.Event(50, 50, 30));
    ASSERT_EQ(v.menus.size(), 1u);
    EXPECT_EQ(v.menus[0].subMenu, 0);
    EXPECT_FALSE(v.menus[0].swapFirstTwo);
    EXPECT_TRUE(v.menus[0].withCopy);
    View rtl(1, 10, false);
    rtl->OnRButtonDown(rtl.Event(5, 5, 0));
    rtl->OnRButtonUp(rtl.Event(5, 5, 0));
    ASSERT_EQ(rtl.menus.size(), 1u);
    EXPECT_TRUE(rtl.menus[0].swapFirstTwo);
    EXPECT_FALSE(rtl.menus[0].withCopy);
}

TEST(PageViewSelection, SearchHitsTakeTheLastHitsPageAndNeverReadPastTheRecords) {
    View v(3, 10);
    TwoPagesOfText(v.book);
    const int total = static_cast<int>(v.book.layerObjects.size());
    // The run ends at the very last record (a figure, skipped).
    v->ShowSearchHits(total - 4, 10);
    ASSERT_EQ(v->m_vecHighlight.size(), 3u);  // "ext" and its line break... figures skipped
    const int lastPage = v->m_vecHighlight.back()->pageIndex;  // a packed field: copied first
    EXPECT_EQ(lastPage, 4);
    v->ShowSearchHits(total + 5, 3);
    EXPECT_TRUE(v->m_vecHighlight.empty());
    v->ShowSearchHits(0, 2);
    ASSERT_EQ(v->m_vecHighlight.size(), 2u);
    const char16_t firstCode = v->m_vecHighlight[0]->code;
    EXPECT_EQ(firstCode, u'H');
    // Clearing the results takes the marks off the page.
    const int before = v.invalidated;
    v->ShowSearchHits(-1, 0);
    EXPECT_TRUE(v->m_vecHighlight.empty());
    EXPECT_GT(v.invalidated, before);
}

TEST(PageViewSelection, CapturedAreaIsCopiedAtItsSize) {
    View v(3);
    v->m_pBackBuffer = gfx::Surface::create(1000, 800);
    v->m_pBackBuffer->clear(0xFF336699);
    v->CopyViewArea(ViewRect{900, 700, 300, 300});  // clipped to the client
    ASSERT_EQ(v.images.size(), 1u);
    EXPECT_EQ(v.images[0], (std::pair<int, int>{100, 100}));
    ASSERT_EQ(v.frame.messages.size(), 1u);
    EXPECT_EQ(v.frame.messages[0].id, 61569);
    v->CopyViewArea(ViewRect{2000, 2000, 10, 10});  // nothing there
    v->CopyViewArea(ViewRect{10, 10, 0, 40});
    EXPECT_EQ(v.images.size(), 1u);

    // A capture drag: the area between press and release is copied after the next paint.
    View d(3);
    d->m_pBackBuffer = gfx::Surface::create(1000, 800);
    d->m_bCaptureMode = true;
    d->OnLButtonDown(d.Event(100, 100, 0));
    d->OnMouseMove(d.Event(160, 140, 10));
    d->OnLButtonUp(d.Event(160, 140, 20, 0));
    EXPECT_TRUE(d->m_bCaptureDone);
    d->AfterBlit();
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0], (std::pair<int, int>{60, 40}));
}

// On a screen of scale 2 a captured area is the picture as seen: twice its logical size, every
// device pixel kept (a half-pixel line survives), clipped at the buffer's last device row.
TEST(PageViewSelection, CapturedAreaAtScaleTwoKeepsTheDevicePixels) {
    View v(3);
    v->m_fContentScale = 2.0;
    v->m_pBackBuffer = gfx::Surface::create(1000, 800, 2.0);
    ASSERT_TRUE(v->m_pBackBuffer);
    gfx::Surface& g = *v->m_pBackBuffer;
    g.clear(0xFF336699);
    g.fill_rect(100, 100, 10, 10, 0xFFFF0000);
    g.fill_rect(120.5, 100, 0.5, 10, 0xFF00FF00);  // one device column: 241
    std::vector<gfx::Image> kept;
    v->m_inputActions.putImage = [&](const gfx::Image& i) {
        auto copy = gfx::Image::create_unfilled(i.width(), i.height(), i.format());
        if (!copy) return false;
        for (int y = 0; y < i.height(); ++y) std::copy_n(i.row(y), i.width(), copy.value().row(y));
        kept.push_back(std::move(copy).value());
        return true;
    };
    v->CopyViewArea(ViewRect{95, 95, 30, 20});
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].width(), 60);
    ASSERT_EQ(kept[0].height(), 40);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    for (const Probe& p : {Probe{9, 9, 0xFF336699u}, {10, 10, 0xFFFF0000u}, {29, 29, 0xFFFF0000u},
                           {30, 30, 0xFF336699u}, {51, 20, 0xFF00FF00u}, {50, 20, 0xFF336699u},
                           {52, 20, 0xFF336699u}})
        EXPECT_EQ(kept[0].row(p.y)[p.x] | 0xFF000000u, p.colour) << p.x << "," << p.y;
    v->CopyViewArea(ViewRect{990, 790, 50, 50});  // past the corner: the last device rows only
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].width(), 20);
    EXPECT_EQ(kept[1].height(), 20);
    EXPECT_EQ(kept[1].row(19)[19] | 0xFF000000u, 0xFF336699u);

    // A picked figure is copied at its shown size in the same pixels.
    View f(3, 10);
    f->m_fContentScale = 2.0;
    f->m_fZoom = 1.0f;
    TwoPagesOfText(f.book);
    f.book.figureAfter = 1;
    f->m_mapPageRect = {{4, ViewRect{0, 0, 600, 800}}};
    f->m_nCurPage = 4;
    f->m_nPointerMode = 2;
    f->OnLButtonDown(f.Event(205, 405, 0));
    f->OnLButtonUp(f.Event(205, 405, 20, 0));
    ASSERT_EQ(f->m_nSelectKind, 2);
    f->m_fZoom = 2.0f;
    EXPECT_TRUE(f->CopySelection());
    ASSERT_EQ(f.images.size(), 1u);
    EXPECT_EQ(f.images[0], (std::pair<int, int>{40, 80}));
    // The picture is asked for at those pixels, so the render threads scale it, not the copy.
    EXPECT_EQ((std::pair<int, int>{f.book.askedFigure.outWidth, f.book.askedFigure.outHeight}), f.images[0]);
}

TEST(PageViewSelection, EventsAfterTheDocumentWentChangeNothing) {
    View v(3);
    auto g = gfx::Surface::create(1000, 800);
    v.book.AddLink(3, 10, 10, 100, 40, "http://example.org");
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    v->DetachDocument();
    EXPECT_EQ(v->HitTestLink(v->m_vecLinkAreas[0].screen.x + 1, v->m_vecLinkAreas[0].screen.y + 1), nullptr);
    EXPECT_FALSE(v->CopySelection());
    v->ShowSearchHits(0, 3);
    v->SelectAllText();
    EXPECT_TRUE(v->m_mapSelection.empty());
}

// A landscape page in a portrait slot shows at 600 x 450 from y 225 (slot y 50, 800 high):
// its links and its text, stored in the slot's units, are drawn, hit and selected where the
// page shows them, not where the slot would have put them.
TEST(PageViewPagesOfAnotherSize, LinksAndTextOnALandscapePageAreHitWhereTheyShow) {
    View v(3);
    v->m_fZoom = 1.0f;
    v->m_mapPageRect = {{3, ViewRect{100, 50, 600, 800}}};
    v.book.ownSizes[3] = tagSIZE{800, 600};
    ASSERT_EQ(v->FitOf(3).Shown(), (ViewRect{100, 225, 600, 450}));
    // Stored at (100, 400) 200 x 80: shown at y 225 + 400 x 0.5625 = 450, 45 high.
    const CPageLink& link = v.book.AddLink(3, 100, 400, 200, 80, "http://plate");
    auto g = gfx::Surface::create(1000, 900);
    g->clear(0xFFFFFFFF);
    v->DrawLinks(*g, 3, v->m_mapPageRect[3]);
    ASSERT_EQ(v->m_vecLinkAreas.size(), 1u);
    EXPECT_EQ(v->m_vecLinkAreas[0].screen, (ViewRect{200, 450, 200, 45}));
    struct Hit {
        int x, y;
        bool on;
    };
    for (const Hit& h : {Hit{210, 452, true}, Hit{390, 493, true}, Hit{300, 497, false}, Hit{300, 520, false},
                         Hit{300, 448, false}, Hit{199, 470, false}}) {
        SCOPED_TRACE(testing::Message() << h.x << "," << h.y);
        EXPECT_EQ(v->HitTestLink(h.x, h.y), h.on ? &link : nullptr);
    }
    g->flush();
    EXPECT_NE(g->pixel(300, 470) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(g->pixel(300, 520) & 0xFFFFFF, 0xFFFFFFu);  // where the slot would have drawn it

    // Two lines of text, stored at y 100 and 600: shown at y 281 and 562, 11 high.
    v.book.AddLine(3, 100, 100, u"Plate");
    v.book.AddLine(3, 100, 600, u"Legend");
    v.book.AddLine(3, 300, 300, u"F", 2);  // a figure, 10 x 20 stored: 10 x 11 shown
    v.book.Seal();
    v->m_nPointerMode = 1;
    // A drag over the first line where it shows: from its second letter to its fourth.
    v->OnLButtonDown(v.Event(100 + 115, 286, 0));
    v->OnMouseMove(v.Event(100 + 135, 286, 10));
    v->OnLButtonUp(v.Event(100 + 135, 286, 20, 0));
    EXPECT_EQ(v->SelectedText(), u"lat");
    // The second line where it shows, not where the slot would have placed it (y 650, which
    // on the fitted page is past its end).
    v->OnLButtonDown(v.Event(100 + 105, 566, 100));
    v->OnMouseMove(v.Event(100 + 155, 566, 110));
    v->OnLButtonUp(v.Event(100 + 155, 566, 120, 0));
    EXPECT_EQ(v->SelectedText(), u"Legend");
    // The selection band is drawn over the shown line.
    g->clear(0xFFFFFFFF);
    v->DrawSelection(*g, 3);
    g->flush();
    EXPECT_NE(g->pixel(230, 566) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(g->pixel(230, 660) & 0xFFFFFF, 0xFFFFFFu);
    // A pick of a letter of the plate's text where it shows.
    v->ClearSelection();
    v->SelectTextInRect(3, 100 + 102, 283, 100 + 103, 284, 1, false);
    ASSERT_EQ(v->m_mapSelection.count(3), 1u);
    EXPECT_EQ(v->SelectedText().substr(0, 1), u"P");
    // The figure picked by a click where it shows is copied at the size it shows.
    v->ClearSelection();
    v.book.figureAfter = 1;
    v->m_nPointerMode = 2;
    v->OnLButtonDown(v.Event(100 + 305, 225 + 175, 200));
    v->OnLButtonUp(v.Event(100 + 305, 225 + 175, 220, 0));
    ASSERT_EQ(v->m_nSelectKind, 2);
    ASSERT_EQ(v->m_mapSelection.count(3), 1u);
    ASSERT_TRUE(v->CopySelection());
    ASSERT_EQ(v.images.size(), 1u);
    EXPECT_EQ(v.images[0], (std::pair<int, int>{10, 11}));
}

// An anchor on a landscape page off the screen is centred where it shows.
TEST(PageViewPagesOfAnotherSize, AnInternalLinkCentresTheAnchorWhereItShows) {
    View v(3, 20);
    v->OnSetZoom(5, 2.0f);  // slots of 1200 x 1600: a landscape page shows 900 high from 350
    v->m_wndVScrollBar.SetPos(0);
    v->m_wndHScrollBar.SetPos(0);
    v->LayoutPages(false);
    const int page = v->m_nCurPage;
    v.book.ownSizes[page] = tagSIZE{800, 600};
    CPageLink& link = v.book.AddLink(page, 0, 780, 40, 40, "to the plate's foot");
    link.m_bExternal = false;
    link.m_pAnchor = v.book.AddAnchor(page, 300, 780);
    auto g = gfx::Surface::create(1000, 800);
    v->DrawLinks(*g, page, v->m_mapPageRect[page]);
    ASSERT_FALSE(v->m_vecLinkAreas.empty());
    const PageFit before = v->FitOf(page);
    ASSERT_FALSE(before.FillsSlot());
    const ViewRect view = v->GetViewRect(true);
    // Below the window before the link is followed.
    ASSERT_GT(before.ShownY(before.Slot().y + static_cast<int>(780 * v->m_fZoom)), view.y + view.height);
    v->m_vecLinkAreas[0].screen = ViewRect{10, 10, 10, 10};  // followed from where it can be clicked
    ASSERT_TRUE(v->OpenLinkAt(12, 12));
    const PageFit after = v->FitOf(page);
    const int shownY = after.ShownY(after.Slot().y + static_cast<int>(780 * v->m_fZoom));
    EXPECT_NEAR(shownY, view.y + view.height / 2, 3);
}

}  // namespace page_input_tests
