// The bar's layout, the slider's click, the thumb's shades and the tooltip popup's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "players/movie/bar_rules.h"

using namespace movie;

// In the video bar the buttons stand 21 pixels apart from R - 105: 295, 316, 337, 358 and 379.
// Sound has no full-screen button, so its box goes to 9999 and play, pause and stop each move one
// place right, while detach stays.
TEST(BarLayout, PlacesAtAWidthForVideoAndSound) {
    // Local rectangle 0, 0, 400, 300.
    const BarLayout video = LayoutBar(0, 0, 400, 300, false);
    const BarLayout sound = LayoutBar(0, 0, 400, 300, true);
    struct Case {
        BarControl control;
        BarBox video, sound;
    };
    // Detach and attach share one box, as do mute and unmute. The lower row joins without gaps:
    // seek ends at 2 + 314 = 316 where mute starts, mute ends at 335 where volume starts, and
    // volume ends at 398, two pixels short of the edge.
    const Case cases[] = {
        {kBarPlay, {295, 267, 19, 11}, {316, 267, 19, 11}},  // R - 105 and R - 84
        {kBarPause, {316, 267, 19, 11}, {337, 267, 19, 11}},
        {kBarStop, {337, 267, 19, 11}, {358, 267, 19, 11}},
        {kBarFullScreen, {358, 267, 19, 11}, {9999, 267, 19, 11}},
        {kBarDetach, {379, 267, 19, 11}, {379, 267, 19, 11}},
        {kBarAttach, {379, 267, 19, 11}, {379, 267, 19, 11}},
        {kBarTimeText, {2, 267, 105, 11}, {2, 267, 105, 11}},
        {kBarSeek, {2, 280, 314, 20}, {2, 280, 314, 20}},
        {kBarMute, {316, 282, 19, 11}, {316, 282, 19, 11}},
        {kBarUnmute, {316, 282, 19, 11}, {316, 282, 19, 11}},
        {kBarVolume, {335, 280, 63, 20}, {335, 280, 63, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(video.box[c.control], c.video) << "video control " << c.control;
        EXPECT_EQ(sound.box[c.control], c.sound) << "sound control " << c.control;
    }
    // A popped-up player's rectangle need not start at 0.
    const BarLayout moved = LayoutBar(10, 5, 410, 305, false);
    // The size is again 400 by 300, so each place is the earlier one moved by the origin: 2 + 10 =
    // 12, 267 + 5 = 272 and 280 + 5 = 285.
    EXPECT_EQ(moved.box[kBarTimeText], (BarBox {12, 272, 105, 11}));
    EXPECT_EQ(moved.box[kBarSeek], (BarBox {12, 285, 314, 20}));
}

TEST(BarLayout, TheWholeBarShowsAbove190Pixels) {
    // 190 and 191 stand on the two sides of the limit; 0 and 1 check that tiny widths are handled
    // too.
    const std::pair<int, bool> widths[] = {{191, true}, {190, false}, {1, false}, {0, false}, {1000, true}};
    for (auto [width, wide] : widths) {
        const BarLayout layout = LayoutBar(0, 0, width, 100, false);
        EXPECT_EQ(layout.wide, wide) << width;
        EXPECT_GE(layout.box[kBarSeek].width, 0) << width;  // a narrow player has no negative slider
    }
}

TEST(BarLayout, ANarrowBarDropsItsLeastNeededButtonsRatherThanOverlap) {
    struct Case {
        int width;
        bool audioOnly;
        std::vector<BarControl> shown;  // left to right
    };
    // The first row of each kind is an exact fit: five buttons of 21 pixels plus a margin of 2
    // make 107, and four make 86. Below that, buttons go from the right end first, and play is the
    // last one left.
    const Case cases[] = {
        {107, false, {kBarPlay, kBarPause, kBarStop, kBarFullScreen, kBarDetach}},
        {100, false, {kBarPlay, kBarPause, kBarStop, kBarFullScreen}},
        {70, false, {kBarPlay, kBarPause, kBarStop}},
        {50, false, {kBarPlay, kBarPause}},
        {30, false, {kBarPlay}},
        {86, true, {kBarPlay, kBarPause, kBarStop, kBarDetach}},
        {70, true, {kBarPlay, kBarPause, kBarStop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.audioOnly ? " sound" : " video"));
        const BarLayout layout = LayoutBar(0, 0, c.width, 100, c.audioOnly);
        // Starting at 0 makes the first box fail if it begins left of the bar; after that each box
        // has to begin at or after the end of the one before.
        int last = 0;
        for (BarControl control : c.shown) {
            const BarBox& box = layout.box[control];
            EXPECT_GE(box.x, last) << control;  // in order, none over another or off the left
            EXPECT_LE(box.x + box.width, c.width) << control;
            last = box.x + box.width;
        }
        // Counts the buttons parked outside the window. The loop above looks only at the expected
        // ones, so this catches a button that should have gone but still has a place. For sound at
        // 86, four are shown and one, full screen, is off.
        int off = 0;
        for (BarControl control : {kBarPlay, kBarPause, kBarStop, kBarFullScreen, kBarDetach})
            off += layout.box[control].x == kBarOffWindowX;
        EXPECT_EQ(off, 5 - static_cast<int>(c.shown.size()));
    }
}

TEST(BarLayout, ASoundLowerThanTheBandKeepsPlayPauseAndTime) {
    struct Case {
        int top, bottom;
        bool audioOnly, compact;
    };
    // The heights are 13, 34, 35 and 13: sound is compact at 34 but no longer at 35, and a video
    // is not compact even at 13. The second row starts at 5 to show that the height counts, not
    // the bottom edge.
    const Case cases[] = {
        {0, 13, true, true}, {5, 39, true, true}, {0, 35, true, false}, {0, 13, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bottom - c.top) + (c.audioOnly ? " sound" : " video"));
        const BarLayout layout = LayoutBar(10, c.top, 96, c.bottom, c.audioOnly);
        EXPECT_EQ(layout.compact, c.compact);
        if (!c.compact) continue;
        // Centres the 11-pixel buttons: height 13 gives (13 - 11) / 2 = 1, and the rectangle from
        // 5 to 39 gives 5 + 23 / 2 = 16. The lower bound of 0 keeps the row from starting above a
        // rectangle lower than a button.
        const int y = c.top + std::max(0, (c.bottom - c.top - kBarFaceHeight) / 2);
        // From left 10 the margin of 2 gives 12, and a step of 21 gives 33 and then 54. The time
        // takes what remains up to two pixels before the right edge: 96 - 2 - 54 = 40.
        EXPECT_EQ(layout.box[kBarPlay], (BarBox {12, y, 19, 11}));
        EXPECT_EQ(layout.box[kBarPause], (BarBox {33, y, 19, 11}));
        EXPECT_EQ(layout.box[kBarTimeText], (BarBox {54, c.top, 40, c.bottom - c.top}));
        EXPECT_FALSE(layout.wide);
        for (BarControl hidden : {kBarStop, kBarFullScreen, kBarDetach, kBarAttach, kBarMute, kBarUnmute, kBarSeek, kBarVolume})
            EXPECT_EQ(layout.box[hidden].x, kBarOffWindowX) << hidden;
    }
}

TEST(SliderClick, ThumbJumpsHalfAThumbTowardsTheClickScaledByTheRange) {
    struct Case {
        int x, thumbLeft, thumbWidth, clientWidth, maximum, position;
    };
    // Half the thumb is added for a click right of its left edge and subtracted otherwise, so one
    // pixel makes a jump: x 20 gives 15 * 1000 / 200 = 75, x 21 gives 26 * 1000 / 200 = 130.
    // Results are held to the range: 199 would reach 1020 and 1 would fall below 0. An 11-pixel
    // thumb has a half of 5, as the division drops the rest.
    const Case cases[] = {
        {100, 20, 10, 200, 1000, 525},  // right of the thumb: 105 * 1000 / 200
        {10, 20, 10, 200, 1000, 25},    // left of it: 5 * 1000 / 200
        {20, 20, 10, 200, 1000, 75},    // on its left edge counts as left
        {21, 20, 10, 200, 1000, 130},
        {199, 20, 10, 200, 1000, 1000}, // past the end stays in the range
        {1, 100, 10, 200, 1000, 0},
        {50, 0, 11, 63, 100, 87},       // the volume slider: (50 + 5) * 100 / 63
        {50, 0, 10, 0, 100, 0},         // a slider without a width
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliderClickPosition(c.x, c.thumbLeft, c.thumbWidth, c.clientWidth, c.maximum), c.position)
            << "x " << c.x << " thumb " << c.thumbLeft;
}

TEST(ThumbShades, LuminanceMovesWithinTheScaleAndKeepsTheHue) {
    const uint32_t thumb = 0x5B5851;  // RGB(91, 88, 81)
    // The second argument is in thousandths of the whole luminance scale and is added to the
    // colour's own. The thumb lies near 337, so +500 takes it to about 837 and -333 almost to
    // black.
    const uint32_t light = AdjustLuminance(thumb, 500);
    const uint32_t dark = AdjustLuminance(thumb, -333);
    auto sum = [](uint32_t c) { return (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF); };
    // The thumb's channels add up to 91 + 88 + 81 = 260, so the light shade has to exceed 560 and
    // the dark one stay below 65.
    EXPECT_GT(sum(light), sum(thumb) + 300);
    EXPECT_LT(sum(dark), sum(thumb) / 4);
    // Red stays the strongest channel and blue the weakest.
    EXPECT_GT(light >> 16 & 0xFF, light & 0xFF);
    EXPECT_EQ(AdjustLuminance(thumb, 0), thumb);
    // Mid grey lies near 500, so a change of 1000 either way overshoots and has to stop at white
    // or black.
    EXPECT_EQ(AdjustLuminance(0x808080, 1000), 0xFFFFFFu);
    EXPECT_EQ(AdjustLuminance(0x808080, -1000), 0u);
    // Pure red has luminance 500; taking off 250 halves it, and the red channel drops from 0xFF to
    // 0x80 with the hue unchanged.
    EXPECT_EQ(AdjustLuminance(0xFF0000, -250), 0x800000u);
}

TEST(PopupPlace, AnchorModesCentringShiftAndTheDesktop) {
    const PopupRect desktop {0, 0, 1000, 800};
    struct Case {
        const char* what;
        PopupRequest request;
        PopupRect rect;
        int anchorX, anchorY;
    };
    // The mode names the corner of the popup that lies on the requested point, so mode 0 opens
    // upwards: 400 - 20 = 380. A shift of 2 with rows of 20 moves it up by 2 * 20 + 10 = 50, to
    // 350. A popup that leaves the desktop is pushed back whole: 980 + 60 = 1040 is 40 too far, so
    // left becomes 940.
    const Case cases[] = {
        {"mode 0 bottom left", {500, 400, 60, 20, 20, 0}, {500, 380, 560, 400}, 500, 400},
        {"mode 1 top left", {500, 400, 60, 20, 20, 1}, {500, 400, 560, 420}, 500, 400},
        {"mode 2 bottom right", {500, 400, 60, 20, 20, 2}, {440, 380, 500, 400}, 500, 400},
        {"mode 3 top right", {500, 400, 60, 20, 20, 3}, {440, 400, 500, 420}, 500, 400},
        {"centred across", {500, 400, 60, 20, 20, 1, true}, {470, 400, 530, 420}, 470, 400},
        {"centred down drops the shift", {500, 400, 60, 40, 20, 1, false, true, 3}, {500, 380, 560, 420}, 500, 380},
        {"shifted two rows and a half", {500, 400, 60, 60, 20, 1, false, false, 2}, {500, 350, 560, 410}, 500, 350},
        {"left of the desktop", {-30, 400, 60, 20, 20, 1}, {0, 400, 60, 420}, 0, 400},
        {"above it", {500, 10, 60, 20, 20, 0}, {500, 0, 560, 20}, 500, 20},
        {"past its right edge", {980, 400, 60, 20, 20, 1}, {940, 400, 1000, 420}, 940, 400},
        {"below it", {500, 790, 60, 20, 20, 1}, {500, 780, 560, 800}, 500, 780},
        {"bottom right corner: both", {980, 790, 60, 20, 20, 1}, {940, 780, 1000, 800}, 940, 780},
        {"top left corner: both", {10, 5, 60, 20, 20, 2}, {0, 0, 60, 20}, 60, 20},
        {"larger than the desktop keeps its top left", {500, 400, 1200, 20, 20, 1}, {0, 400, 1200, 420}, 0, 400},
    };
    for (const Case& c : cases) {
        const PopupPlace place = PlacePopup(c.request, desktop);
        EXPECT_EQ(place.rect, c.rect) << c.what;
        // The returned anchor is the popup's own corner after centring, shifting and pushing back,
        // not the point asked for. In the top left corner case, mode 2 asks for (10, 5) but gets
        // (60, 20), the bottom right corner of the moved rectangle.
        EXPECT_EQ(place.anchorX, c.anchorX) << c.what;
        EXPECT_EQ(place.anchorY, c.anchorY) << c.what;
    }
}

TEST(PopupUnfold, GrowsFromTheAnchorCornerInSteps) {
    const PopupRect full {100, 200, 110, 212};  // 10 x 12
    // The arguments after the rectangle are the anchor mode, the directions (1 across, 2 down or
    // up, 3 both, 0 none) and the step in pixels. The anchored corner stays fixed while the
    // opposite side moves: heights 4, 8 and 12.
    const std::vector<PopupRect> down = UnfoldSteps(full, 1, 2, 4);
    EXPECT_EQ(down, (std::vector<PopupRect> {{100, 200, 110, 204}, {100, 200, 110, 208}, {100, 200, 110, 212}}));
    // Mode 0 keeps the bottom at 212, so the top moves up: 207, then 202. A third step of 5 would
    // pass the height of 12, so the last rectangle is the full one.
    const std::vector<PopupRect> up = UnfoldSteps(full, 0, 2, 5);
    EXPECT_EQ(up, (std::vector<PopupRect> {{100, 207, 110, 212}, {100, 202, 110, 212}, full}));
    const std::vector<PopupRect> across = UnfoldSteps(full, 3, 1, 6);
    EXPECT_EQ(across, (std::vector<PopupRect> {{104, 200, 110, 212}, full}));
    // One step covers 8 by 8; the next would pass both sides, so both reach their full size
    // together.
    const std::vector<PopupRect> both = UnfoldSteps(full, 1, 3, 8);
    EXPECT_EQ(both, (std::vector<PopupRect> {{100, 200, 108, 208}, full}));
    // With no direction to grow in, the popup appears at full size in a single step.
    EXPECT_EQ(UnfoldSteps(full, 1, 0, 4), std::vector<PopupRect> {full});
    // A step of 0 would never reach the full size; taken as 1 it needs one rectangle for each of
    // the 12 pixels of height.
    EXPECT_EQ(UnfoldSteps(full, 1, 2, 0).size(), 12u);  // a step below 1 is 1
}
