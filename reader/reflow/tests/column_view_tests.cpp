// The reflow column's view core (scrolling, page tracking, the page targets, wheel, search
// hits, painting) and the page strip's core (geometry, the framed item, navigation) over a
// book in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/ui_call.h"
#include "reader/document/annotation.h"
#include "reader/reflow/column_view_core.h"
#include "reader/reflow/palette.h"
#include "reader/reflow/strip_core.h"
#include "reader/reflow/tests/reflow_test_support.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace column_view_tests {

namespace {

using namespace reflow;
using namespace reflow_test;

class Frame : public IViewFrame {
public:
    void ShowMessage(int, int, long) override {}
    void ShowPage(int page, int total, int viewMode, bool rtl) override {
        shown.push_back(page);
        lastTotal = total, lastMode = viewMode, lastRtl = rtl;
    }
    void EnablePageButton(int button, bool enable) override { buttons[button] = enable; }
    tagViewModeSetting GetViewModeSetting() const override { return setting; }
    std::vector<int> shown;
    int lastTotal = 0, lastMode = 0;
    bool lastRtl = false;
    std::map<int, bool> buttons;
    tagViewModeSetting setting{};
};

// Ten pages of three lines each (the fixed measurer: 8-pixel letters 16 high).
void TenPages(FakeDocument& doc) {
    Book book(10);
    for (int p = 0; p < 10; ++p) book.Text(p, u"aaaa\nbbbb\ncccc\n");
    book.Into(doc);
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = kAlignLeft, s->nIndent = 0, s->nLineGap = 10;
}

class ColumnView : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override { m_queue.Uninstall(); }

    // A core over `doc` laid out at 415 x 400 (a scroll page of 400: a line is 50).
    std::unique_ptr<CReflowColumnCore> Open(FakeDocument& doc) {
        auto core = std::make_unique<CReflowColumnCore>(&doc, &m_frame, m_measurer, [](const std::string&) {});
        core->m_actions.stripSetCurrentPage = [this](int page) { m_strip.push_back(page); };
        core->m_actions.sliderSetCurrentPage = [this](int page) { m_slider.push_back(page); };
        core->m_actions.focusOnReflowPanes = [] { return true; };
        doc.SetViewMode(8);
        core->OnInitialUpdate("Sans", "Sans");
        core->OnSize(415, 400);
        EXPECT_TRUE(m_queue.DrainUntil([&] { return core->Layout().IsLayoutDone() && core->Scroll().max > 0; }, 20000));
        m_strip.clear(), m_slider.clear(), m_frame.shown.clear();
        return core;
    }

    platform::UiQueue m_queue;
    gfx::FixedTextMeasurer m_measurer;
    Frame m_frame;
    std::vector<int> m_strip, m_slider;
};

TEST_F(ColumnView, GoToPageScrollsToThePagesFirstCharacter) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    ColumnLayoutPtr set = core->Layout().Published();
    // Each page is three lines of 26 pixels: page k starts at 15 + 78k.
    EXPECT_EQ(core->Scroll().max, 400 + set->penY - 1);
    for (int page : {0, 3, 7}) {
        core->GoToPage(page);
        EXPECT_EQ(core->Scroll().pos, 15 + 78 * page) << page;
        EXPECT_EQ(core->GetCurrentPage(), page);
        EXPECT_EQ(doc.GetCurrentPage(), page);
    }
    // Past the end from the slider or a search: the last page.
    core->GoToPage(25);
    EXPECT_EQ(core->GetCurrentPage(), 9);
    EXPECT_EQ(m_frame.shown.back(), 9);
    EXPECT_EQ(m_slider.back(), 10);
}

TEST_F(ColumnView, ScrollingAcrossPagesUpdatesTheControlsOnce) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    m_strip.clear(), m_slider.clear(), m_frame.shown.clear();
    // Three pages down at once: the first visible object is on page 3.
    core->OnVScroll(ColumnScroll::Track, 15 + 78 * 3 + 5);
    EXPECT_EQ(core->GetCurrentPage(), 3);
    EXPECT_EQ(m_strip, std::vector<int>{3});
    EXPECT_EQ(m_slider, std::vector<int>{4});
    EXPECT_EQ(m_frame.shown, std::vector<int>{3});
    // Back up: the page before.
    core->OnVScroll(ColumnScroll::Track, 15 + 78 * 2);
    EXPECT_EQ(core->GetCurrentPage(), 2);
    // Within the page nothing is told again.
    core->OnVScroll(ColumnScroll::LineDown);
    EXPECT_EQ(m_strip, (std::vector<int>{3, 2}));
}

TEST_F(ColumnView, WheelScrollsALinePerNotch) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    const int start = core->Scroll().pos;
    core->OnMouseWheel(-100);
    EXPECT_EQ(core->Scroll().pos, start);
    core->OnMouseWheel(100);  // the other way: the rest is dropped
    EXPECT_EQ(core->Scroll().pos, start);
    core->OnMouseWheel(-360);
    EXPECT_EQ(core->Scroll().pos, start + 3 * 50);
    core->OnMouseWheel(120);
    EXPECT_EQ(core->Scroll().pos, start + 2 * 50);
}

TEST_F(ColumnView, KeysScroll) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->OnKeyDown(ColumnKey::Home);
    EXPECT_EQ(core->Scroll().pos, 0);
    // The column is 795 pixels long: positions end at 1194 - 400 + 1.
    const std::pair<ColumnKey, int> steps[] = {{ColumnKey::PageDown, 400}, {ColumnKey::Space, 795},
                                               {ColumnKey::Up, 745},       {ColumnKey::PageUp, 345},
                                               {ColumnKey::Down, 395},     {ColumnKey::Enter, 795}};
    for (auto [key, pos] : steps) {
        core->OnKeyDown(key);
        EXPECT_EQ(core->Scroll().pos, pos);
    }
    core->OnKeyDown(ColumnKey::End);
    EXPECT_EQ(core->Scroll().pos, core->Scroll().max - core->Scroll().page + 1);
}

TEST_F(ColumnView, EmptyColumnAndEmptyPages) {
    FakeDocument doc(3);
    Book(3).Into(doc);  // pages without any character or picture
    auto core = std::make_unique<CReflowColumnCore>(&doc, &m_frame, m_measurer, [](const std::string&) {});
    core->OnInitialUpdate("Sans", "Sans");
    core->OnSize(415, 400);
    ASSERT_TRUE(m_queue.DrainUntil([&] { return core->Layout().IsLayoutDone(); }, 20000));
    core->GoToPage(2);
    EXPECT_EQ(core->GetCurrentPage(), 2);
    EXPECT_NE(core->Paint(), nullptr);
}

TEST_F(ColumnView, SearchHitsWalkTheBooksListWithBounds) {
    FakeDocument doc(2);
    // Two blocks on page 0: "abc" and "def"; page 1 "gh".
    Book book(2);
    book.Text(0, u"abc");
    book.Text(1, u"gh").Into(doc);
    doc.WithTextLayer([](const DocTextLayer& layer) {
        tagTEXT_BLOCK second;
        for (char16_t c : std::u16string(u"def")) second.objects.push_back(Char(c));
        second.objectCount = 3;
        layer.pages[0].blocks.push_back(second);
        layer.pages[0].blockCount = 2;
    });
    // The list of every object in page order, rebuilt over the blocks now held.
    std::vector<tagTEXT_OBJDATA> all;
    std::vector<tagTEXT_PAGEOBJECT> pages;
    doc.WithTextLayer([&](const DocTextLayer& layer) { pages = layer.pages; });
    for (const auto& p : pages)
        for (const auto& b : p.blocks) all.insert(all.end(), b.objects.begin(), b.objects.end());
    doc.SetTextLayer(pages, all);
    auto core = Open(doc);
    struct Case {
        int first, count;
        std::u16string expected;
    };
    const Case cases[] = {
        {2, 3, u"cde"},     // across the block boundary
        {6, 5, u"gh"},      // runs past the end of the list
        {8, 2, u""},        // starts past the end
        {-1, 2, u""},
    };
    for (const Case& c : cases) {
        core->SetHighlight(c.first, c.count);
        std::u16string got;
        for (const tagTEXT_OBJDATA* o : core->Highlight()) got += static_cast<char16_t>(o->code);
        EXPECT_EQ(got, c.expected) << c.first << "+" << c.count;
    }
    EXPECT_NE(core->Paint(), nullptr);
}

TEST_F(ColumnView, RunsShareABottom) {
    std::vector<tagTEXT_OBJDATA> objects(6, Char(u'a'));
    objects[2].code = u' ';
    ColumnLayoutSet set;
    const int ys[] = {15, 15, 15, 15, 41, 41};
    for (int i = 0; i < 6; ++i) set.items.push_back({&objects[static_cast<size_t>(i)], 49 + 8 * (i % 4), ys[i], 8, 16});
    const auto runs = CReflowColumnCore::Runs(set, {0, 1, 2, 3, 4, 5, 99});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (ColumnRect{49, 15, 81, 31}));
    EXPECT_EQ(runs[1], (ColumnRect{49, 41, 65, 57}));
}

TEST_F(ColumnView, PaintShowsTextAndThePanelAlpha) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    gfx::Surface* s = core->Paint();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), 400);
    // Ink in the first line (window y 15 to 31 from x 49), white paper at the right margin.
    int ink = 0;
    for (int y = 15; y < 31; ++y)
        for (int x = 49; x < 81; ++x) ink += (s->pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(ink, 10);
    EXPECT_EQ(s->pixel(395, 20) & 0xFFFFFF, 0xFFFFFFu);

    // The panel's picture is drawn at the bars' alpha.
    auto picture = gfx::Image::create(40, 20, gfx::PixelFormat::Rgb24);
    ASSERT_TRUE(picture);
    picture->fill(0xFF000000);
    core->SetInfoPicture(std::make_shared<gfx::Image>(std::move(*picture)));
    for (int alpha : {255, 128, 0}) {
        m_frame.setting.nOption[3] = 1;
        m_frame.setting.nOption[8] = alpha;
        s = core->Paint();
        const int value = static_cast<int>(s->pixel(380 - 350, 5) & 0xFF);  // blue of a panel pixel
        EXPECT_NEAR(value, 255 - alpha, 2) << alpha;
    }
}

// Text goes out a run at a time; the column shows the same pixels as every character drawn
// alone at its place in its own font and colour: words of another colour and size inside a
// line, a line break, a surrogate pair and a lone low half (not drawn).
TEST_F(ColumnView, RunsOfTextShowEveryCharacterAsItAloneWouldBe) {
    FakeDocument doc(2);
    Book book(2);
    auto word = [&](const std::u16string& text, int size, uint8_t colour) { book.Styled(0, text, size, colour); };
    word(u"plain words ", 10, 0);
    word(u"red ", 10, 180);
    word(u"big", 14, 0);
    word(u" \uAC00\uB098 x\U0001D11Ey z", 10, 0);
    word(u"\xDC00q\n", 10, 0);
    word(u"next line of the page", 10, 30);
    book.Text(1, u"second page\n");
    book.Into(doc);
    tagReflowSetting* setting = doc.GetReflowSetting();
    setting->nAlign = kAlignLeft, setting->nIndent = 0, setting->nLineGap = 10;
    auto core = Open(doc);
    ASSERT_FALSE(core->Layout().Settings().smoothText);
    core->GoToPage(0);
    gfx::Surface* s = core->Paint();
    ASSERT_NE(s, nullptr);
    ColumnLayoutPtr set = core->Layout().Published();
    ASSERT_TRUE(set);
    auto alone = gfx::Surface::create(s->width(), s->height());
    ASSERT_TRUE(alone);
    alone->clear(0xFF000000u | core->Layout().Settings().background);
    const int offset = core->DrawingOffset();
    for (int i = 0; i < set->ItemCount(); ++i) {
        const ColumnItem& item = set->items[static_cast<size_t>(i)];
        const tagTEXT_OBJDATA& o = *item.object;
        const char16_t c = o.code;
        if ((o.flags & 7) != 1 || c == 10 || c == u' ' || (c >= 0xDC00 && c <= 0xDFFF)) continue;
        std::u16string text(1, c);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < set->ItemCount()) text += set->items[static_cast<size_t>(i) + 1].object->code;
        alone->draw_text(text, core->Layout().FontOf(o)->Spec(), 0xFF000000u | PaletteColor(o.colour), item.x,
                         item.y - offset);
    }
    alone->flush();
    int inked = 0, differing = 0;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) {
            const uint32_t a = alone->pixel(x, y), b = s->pixel(x, y);
            if ((a & 0xFFFFFF) != 0xFFFFFF) ++inked;
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) {
                    ++differing;
                    break;
                }
        }
    EXPECT_GT(inked, 200);
    // Antialiased edges where a line crosses the column's bands may differ a little.
    EXPECT_LE(differing, inked / 100) << "of " << inked << " inked pixels";
}

// The column's bands cover the back buffer; what lies above the first band at the very top
// of the column is paper, also after a paint further down left other pixels there.
TEST_F(ColumnView, TheMarginAboveTheFirstBandIsPaper) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    const uint32_t paper = core->Layout().Settings().background & 0xFFFFFF;
    core->GoToPage(3);
    ASSERT_NE(core->Paint(), nullptr);
    core->OnVScroll(ColumnScroll::Top);
    ASSERT_LT(core->DrawingOffset(), 0);
    gfx::Surface* s = core->Paint();
    ASSERT_NE(s, nullptr);
    for (int y = 0; y < -core->DrawingOffset(); ++y)
        for (int x : {0, 60, 200, 390}) EXPECT_EQ(s->pixel(x, y) & 0xFFFFFF, paper) << x << "," << y;
}

TEST_F(ColumnView, PaintsComposeEachBandOnce) {
    FakeDocument doc(10);
    TenPages(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    ASSERT_NE(core->Paint(), nullptr);
    // 400 pixels from column y 0: two bands. The first lies inside the screen and the first
    // paint composes it into the screen alone; the repaint keeps it, and no paint after
    // composes it again.
    EXPECT_EQ(core->TilesComposed(), 2);
    const uint32_t before = core->BackBuffer()->pixel(60, 20);
    core->Paint();
    EXPECT_EQ(core->TilesComposed(), 3);
    core->Paint();
    EXPECT_EQ(core->TilesComposed(), 3) << "a repaint composes nothing";
    core->OnVScroll(ColumnScroll::LineDown);
    core->Paint();
    EXPECT_EQ(core->TilesComposed(), 3) << "a line down stays within the kept bands";
    core->OnVScroll(ColumnScroll::LineUp);
    core->Paint();
    EXPECT_EQ(core->BackBuffer()->pixel(60, 20), before);
    // New settings compose anew.
    doc.GetReflowSetting()->crBack = 0xFFFFE0;
    core->ApplyTextSetting();
    core->Paint();
    EXPECT_EQ(core->TilesComposed(), 5);
}

// Sixty pages of three lines of Hangul, every page with syllables of its own (a screen of the
// column meets glyphs no screen before it drew).
void ManySyllables(FakeDocument& doc) {
    Book book(60);
    for (int p = 0; p < 60; ++p) {
        std::u16string text;
        for (int line = 0; line < 3; ++line) {
            for (int k = 0; k < 12; ++k) text += static_cast<char16_t>(0xAC00 + p * 37 + line * 12 + k);
            text += u'\n';
        }
        book.Text(p, text);
    }
    book.Into(doc);
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = kAlignLeft, s->nIndent = 0, s->nLineGap = 10;
}

// Once the column is shown somewhere, its helper draws the glyphs of the screens that come
// next: a page down paints them without drawing a glyph itself.
TEST_F(ColumnView, GlyphsOfTheNextScreensAreDrawnBeforeThePaintNeedsThem) {
    FakeDocument doc(60);
    ManySyllables(doc);
    auto core = Open(doc);
    core->GoToPage(20);
    ASSERT_NE(core->Paint(), nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(core->Ahead().WaitIdle(20000));
        const gfx::SharedGlyphStats before = gfx::SharedGlyphs();
        const size_t helperBefore = core->Ahead().GlyphsDrawn();
        core->OnVScroll(ColumnScroll::PageDown);
        ASSERT_NE(core->Paint(), nullptr);
        // The helper goes on with the screens after this one; every glyph drawn since is its.
        ASSERT_TRUE(core->Ahead().WaitIdle(20000));
        const gfx::SharedGlyphStats after = gfx::SharedGlyphs();
        EXPECT_EQ(after.made - before.made, core->Ahead().GlyphsDrawn() - helperBefore) << "the paint drew glyphs";
        EXPECT_GT(after.found, before.found + 50);
    }
    EXPECT_GT(core->Ahead().GlyphsDrawn(), 200u);
}

// The helper makes the bands' surfaces and clears them to the paper, also to a new paper
// after a settings change: a paint far away makes no surface, and shows the paper and text.
TEST_F(ColumnView, BandSurfacesAreMadeAndClearedAheadOfThePaint) {
    FakeDocument doc(60);
    ManySyllables(doc);
    auto core = Open(doc);
    core->GoToPage(0);
    ASSERT_NE(core->Paint(), nullptr);
    const int made = core->BandSurfacesMadeByPaint();
    EXPECT_LE(made, 2);
    doc.GetReflowSetting()->crBack = 0xE0FFFF;
    core->ApplyTextSetting();
    ASSERT_TRUE(m_queue.DrainUntil([&] { return core->Layout().IsLayoutDone(); }, 20000));
    const uint32_t paper = core->Layout().Settings().background & 0xFFFFFF;
    ASSERT_NE(paper, 0xFFFFFFu);
    for (int pos : {core->Scroll().max / 2, 300, core->Scroll().max / 3}) {
        ASSERT_TRUE(core->Ahead().WaitIdle(20000));
        core->OnVScroll(ColumnScroll::Track, pos);
        gfx::Surface* s = core->Paint();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(core->BandSurfacesMadeByPaint(), made) << "the paint made a band surface";
        int ink = 0;
        for (int y = 0; y < s->height(); ++y) {
            EXPECT_EQ(s->pixel(20, y) & 0xFFFFFF, paper) << "left margin at y " << y;
            for (int x = 49; x < 240; ++x) ink += (s->pixel(x, y) & 0xFFFFFF) != paper;
        }
        EXPECT_GT(ink, 500) << "no text at " << pos;
    }
}

// Bands composed now are written into the screen as they are composed; a paint at the same
// place copies the same bands from those kept instead. Both give the same screen, at a place on
// whole bands and at places cutting bands anywhere.
TEST_F(ColumnView, BandsComposedIntoTheScreenMatchTheBandsKept) {
    FakeDocument doc(60);
    ManySyllables(doc);
    auto core = Open(doc);
    auto pixels = [](gfx::Surface& s) {
        s.flush();
        return std::vector<uint32_t>(s.row(0), s.row(0) + s.pixel_height() * s.stride() / 4);
    };
    const int band = kColumnTileHeight;
    for (int pos : {band * 3, band * 5 + 37, core->Scroll().max / 2 + 101, 11}) {
        SCOPED_TRACE(pos);
        // Far enough from the place before that no band of it is kept.
        core->OnVScroll(ColumnScroll::Track, pos);
        const int before = core->TilesComposed();
        gfx::Surface* s = core->Paint();
        ASSERT_NE(s, nullptr);
        EXPECT_GE(core->TilesComposed() - before, 2);
        const std::vector<uint32_t> composed = pixels(*s);
        const uint32_t paper = 0xFF000000u | core->Layout().Settings().background;
        EXPECT_GT(std::count_if(composed.begin(), composed.end(), [&](uint32_t p) { return p != paper; }), 1000)
            << "no text";
        // A repaint at the same place keeps the bands the first paint composed into the screen
        // alone; the one after copies every band.
        s = core->Paint();
        EXPECT_TRUE(pixels(*s) == composed);
        const int kept = core->TilesComposed();
        s = core->Paint();
        EXPECT_EQ(core->TilesComposed(), kept) << "bands composed again";
        EXPECT_TRUE(pixels(*s) == composed);
    }
}

// After a jump only the bands crossing the screen's edges are kept; the ones inside are
// composed into the screen alone. Page down, page up and a wheel step show, pixel for pixel,
// what a column painting the same place from bands it keeps shows, and a small step keeps
// every band again.
TEST_F(ColumnView, AJumpKeepsOnlyTheBandsCrossingTheScreensEdges) {
    FakeDocument doc(60), refDoc(60);
    ManySyllables(doc);
    ManySyllables(refDoc);
    auto core = Open(doc), ref = Open(refDoc);
    for (CReflowColumnCore* c : {core.get(), ref.get()}) {
        c->OnSize(415, 1000);
        ASSERT_TRUE(m_queue.DrainUntil([&] { return c->Layout().IsLayoutDone() && c->Scroll().page == 1000; }, 20000));
    }
    auto pixels = [](gfx::Surface& s) {
        s.flush();
        return std::vector<uint32_t>(s.row(0), s.row(0) + s.pixel_height() * s.stride() / 4);
    };
    auto kept = [](const CReflowColumnCore& c) {
        std::vector<int> bands = c.BandsKept();
        std::sort(bands.begin(), bands.end());
        return bands;
    };
    // The same place on the reference column, painted until every band shown is kept.
    auto keptScreen = [&](int offset) {
        ref->OnVScroll(ColumnScroll::Track, offset + kColumnTop);
        EXPECT_EQ(ref->DrawingOffset(), offset);
        ref->Paint();
        ref->Paint();
        const int composed = ref->TilesComposed();
        gfx::Surface* s = ref->Paint();
        EXPECT_EQ(ref->TilesComposed(), composed) << "the reference composed again";
        return pixels(*s);
    };
    const uint32_t paper = 0xFF000000u | core->Layout().Settings().background;
    auto check = [&](const char* step, int offset, int composed, const std::vector<int>& bands) {
        SCOPED_TRACE(step);
        const int before = core->TilesComposed();
        ASSERT_EQ(core->DrawingOffset(), offset);
        gfx::Surface* s = core->Paint();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(core->TilesComposed() - before, composed);
        EXPECT_EQ(kept(*core), bands);
        const std::vector<uint32_t> shown = pixels(*s);
        EXPECT_GT(std::count_if(shown.begin(), shown.end(), [&](uint32_t p) { return p != paper; }), 3000) << "no text";
        EXPECT_TRUE(shown == keptScreen(offset)) << "not the column's text there";
    };
    const int band = kColumnTileHeight;
    // Column y 300 .. 1299: band 1 crosses the top edge, bands 2 to 4 lie inside, band 5
    // crosses the bottom edge.
    core->OnVScroll(ColumnScroll::Track, 300 + kColumnTop);
    check("first paint", 300, 5, {1, 5});
    // 1300 .. 2299: band 5 (kept) and band 8 at the edges, 6 and 7 inside.
    core->OnVScroll(ColumnScroll::PageDown);
    check("page down", 300 + 1000, 3, {1, 5, 8});
    // Back: the edge bands kept before are copied, the three inside composed again.
    core->OnVScroll(ColumnScroll::PageUp);
    check("page up", 300, 3, {1, 5, 8});
    // A wheel step down: every band is kept, the ones inside composed once more.
    core->OnMouseWheel(-120);
    const int step = core->DrawingOffset() - 300;
    ASSERT_GT(step, 0);
    ASSERT_LT(step, band);
    check("wheel step", 300 + step, 3, {1, 2, 3, 4, 5, 8});
    core->OnMouseWheel(120);
    check("wheel step back", 300, 0, {1, 2, 3, 4, 5, 8});
}

TEST_F(ColumnView, FigureWithoutItsPictureIsComposedAgainWhenItComes) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab").Add(0, Figure(40, 30)).Into(doc);
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = kAlignLeft, s->nIndent = 0, s->nLineGap = 10;
    bool made = false;
    auto core = Open(doc);
    core->m_actions.figureImage = [&](const tagTEXT_OBJDATA&) {
        if (!made) return gfx::Image();
        auto red = gfx::Image::create(40, 30, gfx::PixelFormat::Rgb24);
        red->fill(0xFFFF0000);
        return std::move(*red);
    };
    core->GoToPage(0);
    ColumnItem figure;
    ColumnLayoutPtr set = core->Layout().Published();
    figure = set->items[2];
    const int x = figure.x + 5, y = figure.y - core->DrawingOffset() + 5;
    core->Paint();
    EXPECT_EQ(core->BackBuffer()->pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << "nothing drawn while it is made";
    EXPECT_EQ(core->PagesRequested(), std::vector<int>{0});
    made = true;
    core->Paint();
    EXPECT_EQ(core->BackBuffer()->pixel(x, y) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(ColumnView, MemoDefaultPlaces) {
    std::vector<tagTEXT_OBJDATA> objects(2, Char(u'a'));
    ColumnLayoutSet set;
    set.items = {{&objects[0], 49, 15, 8, 16}, {&objects[1], 49, 41, 8, 16}};
    set.pageStarts = {0, 1};
    int x = 0, y = 0;
    CReflowColumnCore::PlaceMemoDefault(set, 1, 0, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(49, 57));
    CReflowColumnCore::PlaceMemoDefault(set, 0, 2, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(69, 51));
}

// --- the strip ----------------------------------------------------------------------------------

TEST(StripGeometry, BoxPitchRangeAndBar) {
    struct Case {
        const char* name;
        int width, height, pageW, pageH, count;
        int boxW, boxH, pitch, max, page;
        bool shown;
    };
    const Case cases[] = {
        {"ten pages", 200, 600, 600, 800, 10, 159, 212, 242, 2520, 566, true},
        {"one page fits: bar hidden", 200, 600, 600, 800, 1, 159, 212, 242, 342, 566, false},
        {"a sash dragged narrow", 30, 600, 600, 800, 10, 1, 1, 31, 410, 566, false},
        {"a window shorter than the header", 200, 20, 600, 800, 3, 159, 212, 242, 826, 0, true},
    };
    for (const Case& c : cases) {
        const StripGeometry g = ComputeStripGeometry(c.width, c.height, c.pageW, c.pageH, c.count, StripGeometry{});
        EXPECT_EQ((std::vector<int>{g.boxWidth, g.boxHeight, g.pitch, g.scrollMax, g.scrollPage}),
                  (std::vector<int>{c.boxW, c.boxH, c.pitch, c.max, c.page}))
            << c.name;
        EXPECT_EQ(g.barShown, c.shown) << c.name;
        EXPECT_EQ(g.XInset(), c.shown ? 13 : 20) << c.name;
    }
    // A page size that cannot be read keeps the box height.
    StripGeometry before;
    before.boxHeight = 77;
    EXPECT_EQ(ComputeStripGeometry(200, 600, 0, 0, 3, before).boxHeight, 77);
}

TEST(StripGeometry, TagsAndTheFramedItemAfterAScroll) {
    const StripGeometry g = ComputeStripGeometry(200, 600, 600, 800, 10, StripGeometry{});
    const StripRect box = StripItemRect(g, 0, 0);
    EXPECT_EQ(box, (StripRect{13, 66, 172, 278}));
    // Centre 13 + 79 = 92.
    EXPECT_EQ(StripTagRect(g, box, 7), (StripRect{78, 283, 106, 298}));
    EXPECT_EQ(StripTagRect(g, box, 25), (StripRect{76, 283, 111, 298}));
    // pos 200: item 0 spans -134..78 (44 pixels in the strip), item 1 108..320.
    EXPECT_EQ(StripItemRect(g, 200, 1).top, 66 - 200 + 242);
    const std::pair<int, int> cases[] = {{0, 0}, {100, 0}, {200, 1}, {242 * 4, 4}, {242 * 9 + 100, 9}};
    for (auto [pos, framed] : cases) EXPECT_EQ(StripFramedAfterScroll(g, pos, 600, 10), framed) << pos;
    EXPECT_EQ(StripFramedAfterScroll(g, 242 * 12, 600, 10), -1);
}

class Strip : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override { m_queue.Uninstall(); }
    // The workers have made the shown pictures ready (their results taken on this thread).
    ::testing::AssertionResult PicturesReady(CReflowStripCore& strip) {
        if (m_queue.DrainUntil([&] { return !strip.PicturesPending(); }, 20000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the strip's pictures were not made ready";
    }
    std::unique_ptr<CReflowStripCore> Open(FakeDocument& doc) {
        auto strip = std::make_unique<CReflowStripCore>(&doc, &m_frame);
        strip->m_actions.columnGoToPage = [this](int page) { m_column.push_back(page); };
        doc.SetViewMode(8);
        strip->OnInitialUpdate("Sans");
        strip->OnSize(200, 600);
        return strip;
    }
    Frame m_frame;
    std::vector<int> m_column;
    platform::UiQueue m_queue;
};

TEST_F(Strip, NavigateForBothDirections) {
    struct Step {
        int command, page;
        int framed;  // -1: nothing framed
    };
    struct Case {
        bool leftToRight;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {true, {{kCmdGotoPage, 2, 2}, {kCmdNextPage, 0, 3}, {kCmdLastPage, 0, 4}, {kCmdNextPage, 0, -1},
                {kCmdFirstPage, 0, 0}, {kCmdPrevPage, 0, -1}, {kCmdGotoPage, 99, 4}, {42, 0, -1}}},
        // A right-to-left book: its page 0 is the strip's last item.
        {false, {{kCmdGotoPage, 0, 4}, {kCmdGotoPage, 4, 0}, {kCmdNextPage, 0, 1}, {kCmdPrevPage, 0, 0}}},
    };
    for (const Case& c : cases) {
        FakeDocument doc(5, tagSIZE{600, 800}, c.leftToRight);
        auto strip = Open(doc);
        int framed = strip->GetFramedPage();
        for (const Step& s : c.steps) {
            m_column.clear();
            const int result = strip->Navigate(s.command, s.page);
            if (s.framed >= 0) framed = s.framed;
            EXPECT_EQ(result, s.framed >= 0 ? 1 : 0) << s.command << " " << s.page;
            EXPECT_EQ(strip->GetFramedPage(), framed) << s.command << " " << s.page;
            EXPECT_EQ(m_column, s.framed >= 0 ? std::vector<int>{s.framed} : std::vector<int>{});
            EXPECT_EQ(doc.GetCurrentPage(), framed);
        }
    }
}

TEST_F(Strip, EndsGreyTheirButtons) {
    FakeDocument doc(5);
    auto strip = Open(doc);
    strip->SetCurrentPage(4);
    EXPECT_EQ(m_frame.buttons, (std::map<int, bool>{{0, true}, {1, true}, {2, false}, {3, false}}));
    strip->SetCurrentPage(0);
    EXPECT_EQ(m_frame.buttons, (std::map<int, bool>{{0, false}, {1, false}, {2, true}, {3, true}}));
    EXPECT_EQ(strip->ScrollPos(), 0);
    strip->SetCurrentPage(-1);
    EXPECT_EQ(strip->GetFramedPage(), 0);
}

TEST_F(Strip, PaintingLeavesTheDocumentPageAndClicksFrameTheItemUnderThePointer) {
    FakeDocument doc(10);
    auto strip = Open(doc);
    strip->SetCurrentPage(0);
    // Scrolled by hand (a track), then painted: the document page is the framed one.
    strip->OnVScroll(4, 300);
    const int framed = strip->GetFramedPage();
    EXPECT_EQ(framed, 1);
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_EQ(doc.GetCurrentPage(), framed);
    // The frame's blue at the framed item's box edge; a click in item 2's box frames it.
    const int first = StripFirstIndex(strip->Geometry(), strip->ScrollPos());
    const StripRect box1 = StripItemRect(strip->Geometry(), strip->ScrollPos(), 1 - first);
    EXPECT_EQ(strip->BackBuffer()->pixel(box1.left, box1.top + 50) & 0xFFFFFF, kStripFrameColour & 0xFFFFFF);
    const StripRect box2 = StripItemRect(strip->Geometry(), strip->ScrollPos(), 2 - first);
    m_column.clear();
    strip->OnLButtonDown(box2.left + 10, box2.top + 10);
    EXPECT_EQ(strip->GetFramedPage(), 2);
    EXPECT_EQ(m_column, std::vector<int>{2});
    EXPECT_EQ(doc.GetCurrentPage(), 2);
}

// Items shown from their small thumbnails ask for their full pictures, and the document
// takes a page asked for so as its current one: the strip's paint leaves the document's page
// as it found it, so after "next" a switch to another view or the close finds the framed page,
// in both reading directions.
TEST_F(Strip, APaintOfThumbnailsLeavesTheDocumentsPage) {
    for (bool leftToRight : {true, false}) {
        SCOPED_TRACE(leftToRight ? "left to right" : "right to left");
        FakeDocument doc(10, tagSIZE{600, 800}, leftToRight);
        auto small = gfx::Image::create(30, 40);
        ASSERT_TRUE(small);
        for (int p = 0; p < 10; ++p) doc.SetThumbnail(p, *small);
        doc.SetMaxLowResImgSize(100);
        auto strip = Open(doc);
        strip->SetCurrentPage(3);
        ASSERT_EQ(strip->Navigate(kCmdNextPage, 0), 1);
        ASSERT_EQ(strip->GetFramedPage(), 4);
        ASSERT_NE(strip->Paint(), nullptr);
        // The paint did ask for full pictures of the items around the framed one.
        bool askedOnce = false;
        for (const FakeDocument::Request& r : doc.Requests())
            askedOnce |= r.what == FakeDocument::RequestKind::PageOnce;
        EXPECT_TRUE(askedOnce);
        EXPECT_EQ(doc.GetCurrentPage(), 4);
        ASSERT_NE(strip->Paint(), nullptr);
        EXPECT_EQ(doc.GetCurrentPage(), 4);
        // Nor does it move a page the column went to on its own.
        doc.SetCurrentPage(7);
        ASSERT_NE(strip->Paint(), nullptr);
        EXPECT_EQ(doc.GetCurrentPage(), 7);
    }
}

// Strokes and finished underlines are drawn over the strip's page pictures in their colours
// at alpha 0x80 (over white paper: each channel halfway to white), scaled from page units to
// the box; an unfinished underline, a stroke of another page and bookmarks are not.
TEST_F(Strip, PagePicturesShowTheirStrokesAndUnderlines) {
    FakeDocument doc(3, tagSIZE{600, 800});
    auto white = gfx::Image::create(600, 800);
    ASSERT_TRUE(white);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) white->row(y)[x] = 0xFFFFFFFF;
    for (int p = 0; p < 3; ++p) doc.SetThumbnail(p, *white);
    auto stroke = [&](int type, int page, uint32_t colour, std::vector<POINT> points, int thickness) {
        auto* a = static_cast<CStrokeAnnotation*>(doc.AddAnnotation(type));
        a->m_nPage = static_cast<int16_t>(page);
        a->m_colour = colour;
        if (type == ANNOT_SCRIBBLE) static_cast<CScribbleAnnotation*>(a)->m_nThickness = thickness;
        a->SetPoints(points, points);
    };
    // Page 0 (item 0): a red scribble across the top, a blue light pen down the left, a green
    // underline along the bottom; an unfinished underline in the middle; a black scribble of
    // page 1 at the same place as page 0's red one; a bookmark.
    stroke(ANNOT_SCRIBBLE, 0, 0x0000FF, {{100, 100}, {500, 100}}, 20);
    stroke(ANNOT_LIGHTPEN, 0, 0xFF0000, {{100, 200}, {100, 600}}, 0);
    stroke(ANNOT_SCRIBBLE, 1, 0x000000, {{100, 100}, {500, 100}}, 20);
    auto* line = static_cast<CUnderlineAnnotation*>(doc.AddAnnotation(ANNOT_LINE));
    line->m_nPage = 0, line->m_colour = 0x00FF00, line->m_ptStart = {100, 700}, line->m_ptEnd = {500, 700};
    auto* open = static_cast<CUnderlineAnnotation*>(doc.AddAnnotation(ANNOT_LINE));
    open->m_nPage = 0, open->m_colour = 0x000000, open->m_ptStart = {300, 400};
    doc.AddAnnotation(ANNOT_BOOKMARK)->m_nPage = 0;
    auto strip = Open(doc);
    strip->SetCurrentPage(0);
    ASSERT_NE(strip->Paint(), nullptr);
    ASSERT_TRUE(PicturesReady(*strip));
    ASSERT_NE(strip->Paint(), nullptr);
    const StripGeometry& g = strip->Geometry();
    const int first = StripFirstIndex(g, strip->ScrollPos());
    const StripRect box = StripItemRect(g, strip->ScrollPos(), 0 - first);
    const double c = static_cast<double>(g.boxWidth) / 600;
    auto at = [&](int px, int py) {
        return strip->BackBuffer()->pixel(box.left + static_cast<int>(px * c), box.top + static_cast<int>(py * c)) &
               0xFFFFFF;
    };
    auto near = [](uint32_t got, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 6)
                return false;
        return true;
    };
    struct Probe {
        const char* what;
        int x, y;
        uint32_t rgb;
    };
    const Probe probes[] = {
        {"red scribble", 300, 100, 0xFF7F7F},   {"blue light pen", 100, 400, 0x7F7FFF},
        {"green underline", 300, 700, 0x7FFF7F}, {"paper beside the scribble", 300, 160, 0xFFFFFF},
        {"no unfinished underline", 300, 400, 0xFFFFFF},
    };
    for (const Probe& probe : probes)
        EXPECT_TRUE(near(at(probe.x, probe.y), probe.rgb)) << probe.what << std::hex << " got " << at(probe.x, probe.y);
    // Page 1's item shows its own black scribble, not page 0's red one.
    const StripRect box1 = StripItemRect(g, strip->ScrollPos(), 1 - first);
    const uint32_t page1 = strip->BackBuffer()->pixel(box1.left + static_cast<int>(300 * c),
                                                      box1.top + static_cast<int>(100 * c)) & 0xFFFFFF;
    EXPECT_TRUE(near(page1, 0x7F7F7F)) << std::hex << page1;
}

// The strip repaints for every decoded page and every scroll of the column: its pictures are
// converted and scaled to their boxes on a worker, once each, and the paint only draws them.
// A page keeps the whole picture it showed when the document offers only its thumbnail again,
// and a new picture replaces the shown one once it is ready.
TEST_F(Strip, PicturesAreMadeReadyOnAWorkerOnceAndKept) {
    FakeDocument doc(10);
    auto solid = [](uint32_t rgb, int w, int h) {
        gfx::Image image = gfx::Image::create(w, h).value();
        image.fill(0xFF000000u | rgb);
        return image;
    };
    // Small thumbnails: the boxes ask for the pages' own pictures.
    for (int p = 0; p < 10; ++p) {
        doc.SetThumbnail(p, solid(0x808080, 30, 40));
        doc.SetPagePicture(p, solid(0x2040C0, 600, 800));
    }
    doc.SetPagePicture(0, solid(0xC04020, 600, 800));
    auto strip = Open(doc);
    strip->SetCurrentPage(0);
    const StripGeometry& g = strip->Geometry();
    const StripRect box = StripItemRect(g, strip->ScrollPos(), 0 - StripFirstIndex(g, strip->ScrollPos()));
    auto shown = [&] { return strip->BackBuffer()->pixel(box.left + box.Width() / 2, box.top + box.Height() / 2) & 0xFFFFFF; };

    // The first paint makes nothing on this thread: the boxes wait for the workers.
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_EQ(strip->PicturesPrepared(), 0);
    EXPECT_TRUE(strip->PicturesPending());
    ASSERT_TRUE(PicturesReady(*strip));
    const int made = strip->PicturesPrepared();
    EXPECT_EQ(made, static_cast<int>(strip->HitMap().size()));
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_EQ(shown(), 0xC04020u);
    // Repaints with the same pictures make none.
    for (int i = 0; i < 3; ++i) ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_FALSE(strip->PicturesPending());
    EXPECT_EQ(strip->PicturesPrepared(), made);

    // Page 0's picture let go: the document offers its small thumbnail; the whole picture stays.
    doc.SetPagePicture(0, gfx::Image());
    doc.SetThumbnail(0, solid(0x20C040, 30, 40));
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_FALSE(strip->PicturesPending());
    EXPECT_EQ(shown(), 0xC04020u);

    // A new picture of the page: the old one shows until the new one is ready.
    doc.SetPagePicture(0, solid(0xE0E020, 600, 800));
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_EQ(shown(), 0xC04020u);
    ASSERT_TRUE(PicturesReady(*strip));
    ASSERT_NE(strip->Paint(), nullptr);
    EXPECT_EQ(shown(), 0xE0E020u);
    EXPECT_EQ(strip->PicturesPrepared(), made + 1);
}

}  // namespace

}  // namespace column_view_tests
