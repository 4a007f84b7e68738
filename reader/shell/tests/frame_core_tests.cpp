// The main frame's geometry and the buttons' picture rules, all without a display.
#include <gtest/gtest.h>

#include <climits>

#include "reader/ui/button_draw.h"
#include "reader/shell/frame/frame_layout.h"

namespace {

// With the border on, a 400 by 300 frame has a 4-pixel edge, and corner zones run 20 pixels along
// the left, right and bottom sides: (2, 19) is still TopLeft and (2, 20) is Left. Along the top
// the corner is only the 4 pixels of the side edge, so (4, 0) is already Caption. Points outside
// the frame, such as (-1, 10) and (400, 10), answer Client.
TEST(FrameHitTest, ZonesOfABorderedFrame) {
    struct Case {
        int x, y;
        FrameHit hit;
    } cases[] = {
        {0, 0, FrameHit::TopLeft},         {2, 19, FrameHit::TopLeft},      {2, 20, FrameHit::Left},
        {3, 279, FrameHit::Left},          {0, 280, FrameHit::BottomLeft},  {0, 299, FrameHit::BottomLeft},
        {399, 0, FrameHit::TopRight},      {396, 100, FrameHit::Right},     {396, 280, FrameHit::BottomRight},
        {19, 299, FrameHit::BottomLeft},   {20, 296, FrameHit::Bottom},     {379, 299, FrameHit::Bottom},
        {380, 299, FrameHit::BottomRight}, {4, 0, FrameHit::Caption},       {200, 3, FrameHit::Caption},
        {395, 3, FrameHit::Caption},       {4, 4, FrameHit::Client},        {200, 150, FrameHit::Client},
        {395, 295, FrameHit::Client},      {-1, 10, FrameHit::Client},      {400, 10, FrameHit::Client},
    };
    // The point goes into the failure message because the table rows have no names.
    for (const Case& c : cases)
        EXPECT_EQ(FrameHitTest(400, 300, c.x, c.y), c.hit) << c.x << "," << c.y;
}

// The last argument switches the border off. Both points would otherwise be frame zones: (0, 0) is
// TopLeft and the top strip at (200, 3) is Caption in the test above.
TEST(FrameHitTest, MaximisedFrameHasNoBorder) {
    EXPECT_EQ(FrameHitTest(400, 300, 0, 0, false), FrameHit::Client);
    EXPECT_EQ(FrameHitTest(400, 300, 200, 1, false), FrameHit::Client);
}

// Default places come from the frame's edges. For {100, 100, 900, 700} the main bar is at left +
// 30, top - 30; the page bar at left + 30, bottom - 30; the view-mode bar at left + 440, bottom -
// 30; the slider at right - 400, bottom - 80. All but the slider are then clamped to the monitor,
// which is why the slider may stand at x = -100 or 2000 in the rows below.
TEST(PlaceBars, DefaultsStoredPlacesAndClamping) {
    // The second monitor is shorter, 1024 against 1080, so a clamp that used the wrong monitor
    // would show: its page bar stops at 1024 - 70 = 954, while on the first it stops at 1080 - 70
    // = 1010. To the right the view-mode bar stops 20 pixels short of the edge, at 1900.
    const std::vector<RECT> one = {{0, 0, 1920, 1080}};
    const std::vector<RECT> two = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    // Four zero points as stored places give the defaults. Stored points that lie on no listed
    // monitor give them too, and with an empty monitor list nothing is clamped.
    struct Case {
        const char* name;
        std::array<POINT, 4> stored;
        RECT frame;
        std::vector<RECT> monitors;
        BarPlaces want;
    } cases[] = {
        {"first start", {}, {100, 100, 900, 700}, one, {{130, 70}, {130, 670}, {540, 670}, {500, 620}}},
        {"frame at the top edge: main bar clamped down", {}, {100, 10, 900, 700}, one,
         {{130, 0}, {130, 670}, {540, 670}, {500, 620}}},
        {"frame low: bars lifted above the bottom strip", {}, {100, 200, 900, 1080}, one,
         {{130, 170}, {130, 1010}, {540, 1010}, {500, 1000}}},
        {"frame off the left", {}, {-200, 100, 300, 600}, one, {{0, 70}, {0, 570}, {240, 570}, {-100, 520}}},
        {"frame past the right", {}, {1700, 100, 2400, 600}, one,
         {{1730, 70}, {1730, 570}, {1900, 570}, {2000, 520}}},
        {"stored places kept", {POINT {50, 60}, {70, 80}, {90, 100}, {110, 120}}, {100, 100, 900, 700}, one,
         {{50, 60}, {70, 80}, {90, 100}, {110, 120}}},
        {"stored places on a removed monitor", {POINT {2500, 60}, {2500, 80}, {2500, 100}, {2500, 120}},
         {100, 100, 900, 700}, one, {{130, 70}, {130, 670}, {540, 670}, {500, 620}}},
        {"second monitor clamps by its own rectangle", {}, {2000, 500, 3300, 1100}, two,
         {{2030, 470}, {2030, 954}, {2440, 954}, {2900, 1020}}},
        {"no monitor at all", {POINT {5, 5}, {}, {}, {}}, {100, 100, 900, 700}, {},
         {{130, 70}, {130, 670}, {540, 670}, {500, 620}}},
    };
    for (const Case& c : cases) {
        BarPlaces got = PlaceBars(c.stored, c.frame, c.monitors);
        EXPECT_EQ(got.main, c.want.main) << c.name;
        EXPECT_EQ(got.page, c.want.page) << c.name;
        EXPECT_EQ(got.viewMode, c.want.viewMode) << c.name;
        EXPECT_EQ(got.slider, c.want.slider) << c.name;
    }
}

// The floating bars follow the frame: each keeps its offset from the frame edge nearer its
// middle, one on the frame stays on it, none leaves the screen, and a frame that grows and
// comes back (through any rectangles on the way) brings each bar back where it stood.
TEST(BarAnchor, BarsFollowTheFrameAndComeBack) {
    // The screen starts at (0, 0), so a bar 30 above a frame that fills it would land at y = -30
    // and has to be held at 0.
    const RECT screen {0, 0, 1280, 900};
    // The middle of this frame is (600, 400); which side of it a bar's own middle falls on decides
    // the edge it is tied to, separately for x and y. The view-mode bar's middle is x = 770, so it
    // keeps its left side 360 from the right edge: 1280 - 360 = 920 on the full screen.
    const RECT restored {200, 100, 1000, 700};
    // Two different limits apply. The bar at {700, 300, 900, 330} began on the frame, so 450 - 300
    // = 150 is pushed back to the frame's left edge, 200. The one at 1050 began beside it, so only
    // the screen limits it: 600 + 50 = 650. The last row would reach x = 1300 and is held at 1280
    // - 150 = 1130.
    struct Case {
        const char* what;
        RECT bar, anchoredTo, frame;
        POINT at;
    } cases[] = {
        {"page bar, frame fills the screen", {230, 670, 430, 696}, restored, screen, {30, 870}},
        {"view-mode bar, nearer the right", {640, 670, 900, 696}, restored, screen, {920, 870}},
        {"main bar above the frame: held on the screen", {230, 70, 830, 100}, restored, screen, {30, 0}},
        {"a frame move carries every bar", {640, 670, 900, 696}, restored, {300, 150, 1100, 750}, {740, 720}},
        {"a bar on the frame stays on a shrunk one", {700, 300, 900, 330}, restored, {200, 100, 450, 400}, {200, 300}},
        {"a bar beside the frame keeps its offset", {1050, 300, 1150, 330}, restored, {200, 100, 600, 700},
         {650, 300}},
        {"the screen's edge holds a bar", {1100, 850, 1250, 880}, restored, {400, 300, 1200, 900}, {1130, 870}},
    };
    for (const Case& c : cases) {
        const BarAnchor anchor = AnchorBar(c.bar, c.anchoredTo);
        // Placing takes the bar's size separately, because holding the right and bottom sides on
        // the screen needs it.
        const int w = c.bar.right - c.bar.left, h = c.bar.bottom - c.bar.top;
        const POINT at = PlaceAnchoredBar(anchor, w, h, c.frame, screen);
        EXPECT_EQ(at.x, c.at.x) << c.what;
        EXPECT_EQ(at.y, c.at.y) << c.what;
        // Back at the rectangle it was anchored to, whatever came between.
        for (const RECT& between : {screen, RECT {200, 100, 1480, 1000}, RECT {0, 0, 800, 600}}) {
            // The result is dropped on purpose. The anchor must not take on a clamped position, or
            // the bar would come back to the clamped place instead of where it stood.
            PlaceAnchoredBar(anchor, w, h, between, screen);
            const POINT back = PlaceAnchoredBar(anchor, w, h, c.anchoredTo, screen);
            EXPECT_EQ(back.x, c.bar.left) << c.what;
            EXPECT_EQ(back.y, c.bar.top) << c.what;
        }
    }
}

// Bars a shrunk frame has pushed over each other are moved apart inside the frame: beside
// the bar they cover, else above it, else below it; a frame with room for none of these
// leaves them where they were put.
TEST(BarAnchor, BarsAShrunkFrameStackedAreMovedApart) {
    // In these rows the later bar gives way and the first keeps its place. Bars that only touch do
    // not count as overlapping: in the fourth row one ends at y = 300 where another begins.
    struct Case {
        const char* what;
        RECT frame;
        std::vector<RECT> bars;
        std::vector<POINT> want;
    } cases[] = {
        {"apart already: unchanged", {200, 100, 1000, 700},
         {{230, 670, 627, 700}, {640, 670, 905, 699}}, {{230, 670}, {640, 670}}},
        {"500x400: the view-mode bar goes above the page bar", {200, 100, 700, 500},
         {{230, 470, 627, 500}, {340, 470, 605, 499}}, {{230, 470}, {340, 441}}},
        {"room beside: it moves right of the other", {200, 100, 1000, 500},
         {{230, 470, 627, 500}, {600, 470, 865, 499}}, {{230, 470}, {627, 470}}},
        {"above is taken by a third bar: below", {200, 100, 700, 500},
         {{230, 300, 627, 330}, {300, 271, 600, 300}, {340, 300, 605, 329}},
         {{230, 300}, {300, 271}, {340, 330}}},
        {"no room anywhere: left as put", {200, 100, 450, 140},
         {{200, 105, 440, 135}, {210, 108, 430, 138}}, {{200, 105}, {210, 108}}},
    };
    // In the 500x400 row, right of the first bar would need 627 + 265 = 892, past the frame's 700,
    // so the second goes above: 470 - 29 = 441. In the 800-wide frame 892 fits and it moves to x =
    // 627. In the fourth row the place above, y = 271, is occupied, so it goes to 330, the first
    // bar's bottom.
    for (const Case& c : cases) {
        const std::vector<POINT> got = SeparateBars(c.bars, c.frame);
        // The result holds one point per bar in input order; a different size must end the test
        // here, since the loop indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.want[i].x) << c.what << ", bar " << i;
            EXPECT_EQ(got[i].y, c.want[i].y) << c.what << ", bar " << i;
        }
    }
}

TEST(PanelLayout, SidePanelsShareTheClientWidth) {
    // A stored width of 0 gives the panel a third of the width and leaves two thirds: 900 * 2 / 3
    // = 600. The panel's right side lies one pixel past the frame's width, at 901.
    PanelLayout first = SearchBarLayout(900, 600, 0);
    EXPECT_EQ(first.clientWidth, 600);
    EXPECT_EQ(first.panel, (RECT {600, 0, 901, 600}));
    PanelLayout odd = SearchBarLayout(1000, 600, 0);
    EXPECT_EQ(odd.clientWidth, 666);  // truncated
    PanelLayout sized = SearchBarLayout(1000, 600, 250);
    EXPECT_EQ(sized.clientWidth, 750);
    EXPECT_EQ(sized.panel, (RECT {750, 0, 1001, 600}));
    // The folder list keeps a 4-pixel gap between client and panel: 1000 - 300 - 4 = 696, with the
    // panel starting at 700.
    PanelLayout list = FolderListLayout(1000, 600, 300);
    EXPECT_EQ(list.clientWidth, 696);
    EXPECT_EQ(list.panel, (RECT {700, 0, 1000, 600}));
    // A panel wider than the frame would leave 200 - 300 - 4 = -104, so the client width is held
    // at 0.
    EXPECT_EQ(FolderListLayout(200, 600, 300).clientWidth, 0);
    EXPECT_EQ(ClientWidthBeside(1000, 301), 699);
    EXPECT_EQ(ClientWidthBeside(1000, 0), 1000);
}

TEST(CaptionButtons, StackAndKeepX) {
    // Each button starts where the one before it ends, so unequal heights add up: 50, 70, 90, then
    // 90 + 22 = 112 and 112 + 18 = 130. The last height moves nothing.
    std::vector<POINT> at = StackCaptionButtons(100, 50, {20, 20, 22, 18, 20, 20});
    ASSERT_EQ(at.size(), 6u);
    const int want[] = {50, 70, 90, 112, 130, 150};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(at[i], (POINT {100, want[i]})) << i;
    EXPECT_EQ(CaptionButtonX(100, 22, false, false), 78);  // restored: x is the right edge
    EXPECT_EQ(CaptionButtonX(100, 22, true, false), 100);  // maximised: x is the left edge
    // The last flag also leaves x as given, even though the frame is not maximised.
    EXPECT_EQ(CaptionButtonX(100, 22, false, true), 100);
}

TEST(MaximisedRect, TheFramesOwnMonitorsWorkArea) {
    // The two lists run in parallel: work[i] is the work area of monitors[i]. In the row that
    // straddles them, 120 pixels of width lie on the first monitor and 680 on the second.
    const std::vector<RECT> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    const std::vector<RECT> work = {{0, 0, 1920, 1040}, {1920, 30, 3200, 1024}};
    EXPECT_EQ(MaximisedRect({2000, 100, 2600, 700}, monitors, work), work[1]);
    EXPECT_EQ(MaximisedRect({100, 100, 600, 700}, monitors, work), work[0]);
    // Mostly on the second monitor.
    EXPECT_EQ(MaximisedRect({1800, 100, 2600, 700}, monitors, work), work[1]);
    // An empty work area falls back to the whole monitor.
    EXPECT_EQ(MaximisedRect({2000, 100, 2600, 700}, monitors, {work[0], RECT {}}), monitors[1]);
}

// The last argument, 22, is the width of the strip kept free to the left of a frame that has to be
// moved or cut. A frame already inside the work area is left alone, even at x = 0 where the strip
// has no room.
TEST(FitStartRect, AFrameThatFitsStaysAndOneThatDoesNotKeepsItsStripOnTheScreen) {
    const std::vector<RECT> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    const std::vector<RECT> work = {{0, 32, 1920, 1080}, {1920, 0, 3200, 1024}};
    // Size is kept where it fits. {1800, 100, 2800, 700} belongs mostly to the second monitor and
    // moves to 1920 + 22 = 1942, still 1000 wide. One on no monitor moves to the nearest edge:
    // 3200 - 800 = 2400. One too large is cut to the work area less the strip. In the last row the
    // width is 4294967295, more than a 32-bit int can hold, so the sums need a wider type.
    const struct {
        const char* what;
        RECT start, fitted;
    } cases[] = {
        {"fits the first monitor", {50, 50, 1870, 1030}, {50, 50, 1870, 1030}},
        {"fits the second monitor", {2000, 100, 2600, 700}, {2000, 100, 2600, 700}},
        {"strip off the screen but the frame fits: left as stored", {0, 100, 800, 700}, {0, 100, 800, 700}},
        {"larger than the screen", {50, 50, 5000, 3000}, {22, 32, 1920, 1080}},
        {"under the top panel", {100, 0, 900, 600}, {100, 32, 900, 632}},
        {"across both monitors, mostly the second", {1800, 100, 2800, 700}, {1942, 100, 2942, 700}},
        {"on a monitor that is gone", {4000, 200, 4800, 800}, {2400, 200, 3200, 800}},
        {"edges at the ends of int", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {22, 32, 1920, 1080}},
    };
    for (const auto& c : cases) EXPECT_EQ(FitStartRect(c.start, monitors, work, 22), c.fitted) << c.what;
    // With no monitor to measure against, the rectangle comes back unchanged.
    EXPECT_EQ(FitStartRect({50, 50, 5000, 3000}, {}, {}, 22), (RECT{50, 50, 5000, 3000})) << "no monitors";
}

TEST(SizeNote, TextAndAutoHideWithAFakeTimer) {
    // The text gives the size less 8 each way. The note itself is the text's width plus 10 and its
    // height plus 6.
    EXPECT_EQ(SizeNoteText(808, 608), "800,600");
    EXPECT_EQ(NoteWidthFor(7), 17);
    EXPECT_EQ(NoteHeightFor(14), 20);

    // The callbacks hold references to these locals, so they are declared before the note and
    // outlive it. A timerMs of 0 means no timer is running.
    int timerMs = 0, hides = 0;
    bool buttonDown = true;
    CNoteAutoHide note({[&](int ms) { timerMs = ms; }, [&] { timerMs = 0; }, [&] { return buttonDown; },
                        [&] { ++hides; }});
    note.OnPainted();
    EXPECT_EQ(timerMs, 0) << "no timer without auto-hide";
    note.SetAutoHide(true);
    note.OnPainted();
    EXPECT_EQ(timerMs, 500);
    note.OnTimer();  // button still held: wait again
    EXPECT_EQ(timerMs, 500);
    EXPECT_EQ(hides, 0);
    // Once the button is up, the next tick hides the note and stops the timer.
    buttonDown = false;
    note.OnTimer();
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(timerMs, 0);
}

TEST(DocMenuIds, LowestFreeIdComesBack) {
    CDocMenuIds ids;
    EXPECT_EQ(ids.Take(), 20001);
    EXPECT_EQ(ids.Take(), 20002);
    EXPECT_EQ(ids.Take(), 20003);
    ids.Release(20002);
    EXPECT_FALSE(ids.Holds(20002));
    // A released id is handed out before higher unused ones: 20002 again, not 20004.
    EXPECT_EQ(ids.Take(), 20002);
    // Three ids are held at this point, so 996 more make 999, the whole range 20001 to 20999.
    // After that Take answers 0, which is no valid id.
    for (int i = 0; i < 996; ++i) EXPECT_NE(ids.Take(), 0);
    EXPECT_EQ(ids.Take(), 0) << "999 ids, then none";
    ids.Release(20999);
    EXPECT_EQ(ids.Take(), 20999);
    ids.Release(5);  // outside the range: ignored
    EXPECT_FALSE(CDocMenuIds::InRange(20000));
}

// Fills row by row from 0xRRGGBB values and makes each pixel opaque. The list must hold at least w
// * h values, as the iterator is not checked against its end.
gfx::Image Picture(int w, int h, std::initializer_list<uint32_t> pixels) {
    gfx::Image image = gfx::Image::create(w, h).value();
    auto it = pixels.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.set_pixel(x, y, 0xFF000000u | *it++);
    return image;
}

TEST(ButtonPictures, KeyGreyAndDarker) {
    // A key pixel, a colour with three different channels, and one so dark that darkening by a
    // quarter changes nothing.
    gfx::Image source = Picture(3, 1, {0xFF00FF, 0x6496C8, 0x010203});
    gfx::Image keyed = KeyedCopy(source, kCaptionKey);
    // The key pixel becomes 0 as a whole, alpha included, not merely transparent magenta.
    EXPECT_EQ(keyed.pixel(0, 0), 0u);
    EXPECT_EQ(keyed.pixel(1, 0), 0xFF6496C8u);
    gfx::Image grey = GreyVersion(source, kCaptionKey);
    // 29.9 + 88.05 + 22.8 = 140.75, cut to 140 and not rounded, so all three channels are 0x8C.
    const uint32_t l = static_cast<uint32_t>(0.299 * 0x64 + 0.587 * 0x96 + 0.114 * 0xC8);
    EXPECT_EQ(grey.pixel(0, 0), 0u);
    EXPECT_EQ(grey.pixel(1, 0), 0xFF000000u | l << 16 | l << 8 | l);
    gfx::Image darker = DarkerVersion(source, kCaptionKey);
    // Each channel loses a quarter by integer division: 100 - 25 = 75, 150 - 37 = 113, 200 - 50 =
    // 150.
    EXPECT_EQ(darker.pixel(1, 0), 0xFF000000u | (0x64 - 0x64 / 4) << 16 | (0x96 - 0x96 / 4) << 8 | (0xC8 - 0xC8 / 4));
    EXPECT_EQ(darker.pixel(2, 0), 0xFF010203u) << "a quarter of 1 is 0";
    // The toolbar key is exact: a neighbouring grey stays.
    gfx::Image toolbar = KeyedCopy(Picture(2, 1, {0xEFEFEF, 0xEFEFEE}), kToolbarKey);
    EXPECT_EQ(toolbar.pixel(0, 0), 0u);
    EXPECT_EQ(toolbar.pixel(1, 0), 0xFFEFEFEEu);
}

TEST(FlatButton, SetImagesCodesAndPictureChoice) {
    gfx::Image over = Picture(2, 2, {1, 2, 3, 4}), normal = Picture(2, 2, {5, 6, 7, 8}),
               pressed = Picture(2, 2, {9, 10, 11, 12});
    gfx::Image empty;
    CFlatButtonCore b;
    // The first picture is good and the second has no pixels; code 1 reports it, and the good one
    // is not kept either.
    EXPECT_EQ(b.SetImageHandles({&over}, {&empty}, {}), 1);
    EXPECT_FALSE(b.HasImage(kSlotOver)) << "a failure drops every picture";
    EXPECT_EQ(b.SetImageHandles({&over}, {&normal}, {&pressed}), 0);

    struct Case {
        bool check, checked, held, over;
        int want;
    } cases[] = {
        {false, false, false, false, kSlotNormal}, {false, false, false, true, kSlotOver},
        {false, false, true, true, kSlotPressed},  {true, false, false, false, kSlotNormal},
        {true, false, false, true, kSlotOver},     {true, true, false, false, kSlotPressed},
    };
    for (const Case& c : cases) {
        // One button serves all rows, so both settings are made each time to keep a row from
        // inheriting the last one's state.
        b.SetCheckMode(c.check);
        b.SetChecked(c.checked);
        EXPECT_EQ(b.ChooseImage(c.held, c.over), c.want) << c.check << c.checked << c.held << c.over;
    }
    // Without a normal or pressed picture the first stands in.
    CFlatButtonCore lone;
    // Leaving out the second picture is no error: the call still returns 0, though the third is
    // ignored.
    EXPECT_EQ(lone.SetImageHandles({&over}, {}, {&pressed}), 0);
    EXPECT_FALSE(lone.HasImage(kSlotPressed)) << "the third only with a second";
    EXPECT_EQ(lone.ChooseImage(false, false), kSlotOver);
    EXPECT_EQ(lone.ChooseImage(true, false), kSlotOver);
    // -2: a grey version of the first in the normal state.
    CFlatButtonCore grey;
    gfx::Image colour = Picture(1, 1, {0x6496C8});
    EXPECT_EQ(grey.SetImageHandles({&colour, 0, kCaptionKey}, {nullptr, kGreyOfFirst}, {}), 0);
    // Red and blue differ in the source, 0x64 and 0xC8, so finding them equal shows that the
    // colour was taken out. The first picture must stay in colour.
    const uint32_t g = grey.Image(kSlotNormal)->pixel(0, 0);
    EXPECT_EQ((g >> 16) & 0xFF, g & 0xFF);
    EXPECT_EQ(grey.Image(kSlotOver)->pixel(0, 0), 0xFF6496C8u);
}

TEST(FlatButton, PlacementShiftAndCheckMessages) {
    CFlatButtonCore b;
    // A refused value returns a non-zero code, 4 for placement and 6 for the press shift, and
    // leaves the setting as it was.
    EXPECT_EQ(b.SetImagePlacement(5), 4);
    EXPECT_EQ(b.ImagePlacement(), 0);
    EXPECT_EQ(b.SetImagePlacement(3), 0);
    EXPECT_EQ(b.SetPressShift(3), 6);
    EXPECT_EQ(b.PressShiftX(), 1);
    // The argument is not the vertical shift itself: passing 1 gives a PressShiftY of 2.
    EXPECT_EQ(b.SetPressShift(1), 0);
    EXPECT_EQ(b.PressShiftY(), 2);
    b.OnSetCheckMessage(2);
    EXPECT_FALSE(b.IsChecked()) << "a plain button ignores checks";
    b.SetCheckMode(true);
    // The same message that was ignored above now takes effect, because check mode is on; the
    // value 2 counts as checked and 0 clears it.
    b.OnSetCheckMessage(2);
    EXPECT_TRUE(b.IsChecked());
    b.OnSetCheckMessage(0);
    EXPECT_FALSE(b.IsChecked());
}

TEST(FlatButton, DrawsItsStatesOntoASurface) {
    // A 2 by 2 red block inside a ring of key pixels. Centred on the 8 by 8 surface the picture
    // starts at (2, 2), so the red covers (3, 3) to (4, 4).
    gfx::Image over = Picture(4, 4, {0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xC82828, 0xC82828, 0xFF00FF,
                                     0xFF00FF, 0xC82828, 0xC82828, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF});
    CFlatButtonCore b;
    ASSERT_EQ(b.SetImageHandles({&over, 0, kCaptionKey}, {&over, kDarkerOfFirst}, {}), 0);
    // The first colour is the ground seen when the button is held, and 0xF0F0F0 the one seen at
    // rest.
    b.m_back = {0xE6E6FA, 0xF0F0F0, 0xF0F0F0};
    b.m_borderOnHover = true;
    auto surface = gfx::Surface::create(8, 8);
    ASSERT_TRUE(surface);
    // Drawing has to be flushed before pixels are read directly; the alpha is dropped so that
    // plain 0xRRGGBB values can be compared.
    const auto at = [&](int x, int y) {
        surface->flush();
        return gfx::rgb_of(surface->pixel(x, y));
    };
    b.Render(*surface, {}, "", nullptr);  // picture centred at (2, 2)
    // Red 0xC82828 less a quarter per channel: 200 - 50 = 0x96 and 40 - 10 = 0x1E.
    EXPECT_EQ(at(3, 3), 0x961E1Eu) << "normal: the darker version";
    EXPECT_EQ(at(2, 2), 0xF0F0F0u) << "key pixels show the ground";
    CFlatButtonCore::State hover;
    hover.over = true;
    b.Render(*surface, hover, "", nullptr);
    EXPECT_EQ(at(3, 3), 0xC82828u);
    EXPECT_EQ(at(0, 0), ButtonColours().highlight) << "raised border";
    EXPECT_EQ(at(7, 7), ButtonColours().shadow);
    CFlatButtonCore::State held;
    held.held = held.over = true;
    // No pressed picture was set, so the first one is drawn, moved to start at (3, 3). The red now
    // covers (4, 4) to (5, 5), and (3, 3) falls on a key pixel that shows the ground.
    b.Render(*surface, held, "", nullptr);
    EXPECT_EQ(at(3, 3), 0xE6E6FAu) << "shifted by (1, 1)";
    EXPECT_EQ(at(5, 5), 0xC82828u);
    CFlatButtonCore::State disabled;
    disabled.disabled = true;
    b.Render(*surface, disabled, "", nullptr);
    // The shape is drawn in the shadow colour at its own place and in the highlight colour one
    // pixel down and right, which is why (5, 5), outside the red block, is highlighted.
    EXPECT_EQ(at(3, 3), ButtonColours().shadow) << "embossed";
    EXPECT_EQ(at(5, 5), ButtonColours().highlight);
    // See-through: what lies under the button shows through its key pixels.
    gfx::Image under = gfx::Image::create(8, 8).value();
    // Opaque blue, a colour used nowhere else here, so finding it at (2, 2) proves that it came
    // from the image beneath.
    under.fill(0xFF0000FF);
    b.m_seeThrough = true;
    b.Render(*surface, {}, "", &under);
    EXPECT_EQ(at(2, 2), 0x0000FFu);
    EXPECT_EQ(at(3, 3), 0x961E1Eu);
}

// The arguments are tested in order of rank: the first wins over all others, either the second or
// the third gives the pressed picture, and the fourth counts only when those are false.
TEST(BmpButton, PictureChoice) {
    EXPECT_EQ(ChooseBmpImage(true, true, true, true), kBmpDisabled);
    EXPECT_EQ(ChooseBmpImage(false, false, true, true), kBmpPressed);
    EXPECT_EQ(ChooseBmpImage(false, true, false, false), kBmpPressed);
    EXPECT_EQ(ChooseBmpImage(false, false, false, true), kBmpOver);
    EXPECT_EQ(ChooseBmpImage(false, false, false, false), kBmpNormal);
}

}  // namespace
