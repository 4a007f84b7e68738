/*
 * Checks the player's rules as plain functions of numbers and strings, with no window, graph or
 * movie behind them. The first tests cover which message, command or menu item leads to which
 * action, and how a name is cut to its file part. The others work on one layout: LayoutController
 * splits a box into picture and bar, and its result is what HitController, SliderTimeMs and
 * SliderThumbX take. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "players/quicktime/qt_rules.h"

using namespace qt;

TEST(QtRules, MessagesAndCommandsReachTheirOperations) {
    // The numbers just below and just above the three known messages, 0x494 and 0x498, must lead
    // to no action.
    struct Case {
        unsigned message;
        PlayerAction action;
    } messages[] = {{0x495, PlayerAction::ToggleFullScreen},
                    {0x496, PlayerAction::PopUp},
                    {0x497, PlayerAction::Docking},
                    {0x494, PlayerAction::None},
                    {0x498, PlayerAction::None}};
    for (const Case& c : messages)
        EXPECT_EQ(ActionForMessage(c.message), c.action) << std::hex << c.message;
    EXPECT_EQ(ActionForCommand(40001), PlayerAction::ToggleFullScreen);
    // One command switches the popup both ways, while the messages have separate actions for
    // popping up and docking.
    EXPECT_EQ(ActionForCommand(40002), PlayerAction::TogglePopup);
    EXPECT_EQ(ActionForCommand(40003), PlayerAction::None);
}

TEST(QtRules, TheMenuButtonOffersWhatEachModeAllows) {
    // `strings` are the ids of the texts in menu order; `item1` and `item2` are the messages for
    // choosing the first and second. Full screen outweighs the popup state: only string 4 is
    // offered either way, and a second item gives 0.
    struct Case {
        bool fullScreen, poppedUp;
        std::vector<int> strings;
        unsigned item1, item2;
    } cases[] = {
        {false, false, {3, 1}, WM_QT_TOGGLE_FULLSCREEN, WM_QT_POPUP},
        {false, true, {3, 2}, WM_QT_TOGGLE_FULLSCREEN, WM_QT_DOCKING},
        {true, false, {4}, WM_QT_TOGGLE_FULLSCREEN, 0},
        {true, true, {4}, WM_QT_TOGGLE_FULLSCREEN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "full screen " << c.fullScreen << ", popped up " << c.poppedUp);
        EXPECT_EQ(ControllerMenuStrings(c.fullScreen, c.poppedUp), c.strings);
        EXPECT_EQ(ControllerMenuMessage(1, c.fullScreen, c.poppedUp), c.item1);
        EXPECT_EQ(ControllerMenuMessage(2, c.fullScreen, c.poppedUp), c.item2);
        EXPECT_EQ(ControllerMenuMessage(0, c.fullScreen, c.poppedUp), 0u);  // nothing chosen
        EXPECT_EQ(ControllerMenuMessage(3, c.fullScreen, c.poppedUp), 0u);
    }
    EXPECT_EQ(ContextSubmenu(false), 0);
    EXPECT_EQ(ContextSubmenu(true), 1);
    // The same ids as in the menus above: 1 and 2 for the popup entry, 3 and 4 for the full screen
    // one.
    EXPECT_EQ(TogglePopupTextString(false), 1);
    EXPECT_EQ(TogglePopupTextString(true), 2);
    EXPECT_EQ(ToggleFullScreenTextString(false), 3);
    EXPECT_EQ(ToggleFullScreenTextString(true), 4);
}

// Slash and backslash both count, whichever comes last: "a/b\c.mov" gives "c.mov". A name ending
// in a separator has an empty file part.
TEST(QtRules, FilePartIsTheTextAfterTheLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/books/film.mov", "film.mov"},
        {"C:\\books\\film.mov", "film.mov"},
        {"a/b\\c.mov", "c.mov"},
        {"film.mov", "film.mov"},
        {"/books/", ""},
        {"", ""},
        {"http://h/x/y.mov", "y.mov"},
    };
    for (const auto& [name, part] : cases) EXPECT_EQ(FilePart(name), part) << name;
}

TEST(QtRules, TheControllerLaysOutItsBarUnderTheMovie) {
    // The bar is added below the picture, so a height of 120 becomes 120 + 20 = 140.
    EXPECT_EQ(ControllerBoundsForMovie(160, 120), (QtRect{0, 0, 160, 140}));
    EXPECT_EQ(ControllerBoundsForMovie(0, 0), (QtRect{0, 0, 0, kBarHeight}));

    // Each button is a 20-pixel square at one end of the bar, and the slider keeps 4 pixels from
    // both: 20 + 4 = 24 and 280 - 4 = 276.
    const BarLayout l = LayoutController({0, 0, 300, 220});
    EXPECT_EQ(l.movie, (QtRect{0, 0, 300, 200}));
    EXPECT_EQ(l.bar, (QtRect{0, 200, 300, 220}));
    EXPECT_EQ(l.play, (QtRect{0, 200, 20, 220}));
    EXPECT_EQ(l.menu, (QtRect{280, 200, 300, 220}));
    EXPECT_EQ(l.slider, (QtRect{24, 200, 276, 220}));

    // Right and bottom edges lie outside, so x = 300 and y = 220 hit nothing. Neither does x = 22,
    // in the gap between the play button and the slider.
    struct Hit {
        int x, y;
        BarPart part;
    } hits[] = {{5, 210, BarPart::Play},   {290, 210, BarPart::Menu},  {150, 210, BarPart::Slider},
                {22, 210, BarPart::None},  {150, 100, BarPart::Movie}, {300, 210, BarPart::None},
                {150, 220, BarPart::None}, {-1, 210, BarPart::None}};
    for (const Hit& h : hits) EXPECT_EQ(HitController(l, h.x, h.y), h.part) << h.x << "," << h.y;

    // A box lower than the bar is all bar; a narrow one keeps room for its slider.
    const BarLayout small = LayoutController({0, 0, 30, 10});
    EXPECT_TRUE(small.movie.Empty());
    EXPECT_EQ(small.bar.Height(), 10);
    // Two full buttons would need 40 pixels and the box has 30, so they must shrink or move rather
    // than overlap.
    EXPECT_LE(small.play.right, small.menu.left);
}

TEST(QtRules, TheSliderMapsItsTrackOntoTheMovieTime) {
    const BarLayout l = LayoutController({0, 0, 300, 220});  // track 24..276, 252 pixels
    EXPECT_EQ(SliderTimeMs(l, 24, 12600), 0);
    // (150 - 24) / 252 is one half, and half of 12600 is 6300; each pixel is worth 50 ms.
    EXPECT_EQ(SliderTimeMs(l, 150, 12600), 6300);
    EXPECT_EQ(SliderTimeMs(l, 276, 12600), 12600);
    EXPECT_EQ(SliderTimeMs(l, 0, 12600), 0);        // left of the track
    EXPECT_EQ(SliderTimeMs(l, 299, 12600), 12600);  // right of it
    EXPECT_EQ(SliderTimeMs(l, 150, 0), 0);          // unknown length
    // The way back: 24 + 6300 * 252 / 12600 = 150. Times outside the movie stop at the ends of the
    // track.
    EXPECT_EQ(SliderThumbX(l, 6300, 12600), 150);
    EXPECT_EQ(SliderThumbX(l, 99999, 12600), 276);
    EXPECT_EQ(SliderThumbX(l, -5, 12600), 24);
    // With an unknown length the thumb rests at the left end, as there is nothing to divide by.
    EXPECT_EQ(SliderThumbX(l, 5, 0), 24);

    EXPECT_EQ(ClampPositionMs(-1, 3000), 0);
    EXPECT_EQ(ClampPositionMs(1500, 3000), 1500);
    EXPECT_EQ(ClampPositionMs(2999, 3000), 2999);
    // The length itself is no position, so 3000 becomes 2999. The slider alone can return the full
    // length, as with 12600 above.
    EXPECT_EQ(ClampPositionMs(3000, 3000), 2999);
    EXPECT_EQ(ClampPositionMs(3001, 3000), 2999);
    // A length of 0 means unknown, so there is no upper limit and 9000 stays.
    EXPECT_EQ(ClampPositionMs(9000, 0), 9000);
}
