// The fit of a video on a monitor.
#include <gtest/gtest.h>

#include "players/window/fit_rule.h"

TEST(FitVideo, LargestPictureOfTheVideosShapeCentredOnTheMonitor) {
    struct Case {
        int w, h, mw, mh;
        double bw, bh;
        int x, y;
    };
    const Case cases[] = {
        {640, 480, 1280, 1024, 1280, 960, 0, 32},     // wider than high, bars above and below
        {640, 360, 1280, 1024, 1280, 720, 0, 152},
        {1000, 500, 1280, 400, 800, 400, 240, 0},     // wide, but the monitor is wider still
        {480, 640, 1280, 1024, 768, 1024, 256, 0},    // higher than wide
        {300, 1000, 200, 1000, 200, 666.666, 0, 166}, // higher than wide on a narrow monitor
        {500, 500, 1920, 1080, 1080, 1080, 420, 0},   // square: as high as the monitor
        {641, 481, 1280, 1024, 1280, 960.5, 0, 31},   // fractions truncate the place only
    };
    for (const Case& c : cases) {
        const players::FittedVideo fit = players::FitVideo(c.w, c.h, c.mw, c.mh);
        EXPECT_NEAR(fit.width, c.bw, 0.001) << c.w << "x" << c.h;
        EXPECT_NEAR(fit.height, c.bh, 0.001) << c.w << "x" << c.h;
        EXPECT_EQ(fit.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(fit.y, c.y) << c.w << "x" << c.h;
        EXPECT_FALSE(fit.Empty());
    }
}

TEST(FitVideo, NothingToFitWithoutASize) {
    const int sizes[][4] = {{0, 0, 1280, 1024}, {640, 0, 1280, 1024}, {0, 480, 1280, 1024}, {640, 480, 0, 0}};
    for (const auto& s : sizes) {
        const players::FittedVideo fit = players::FitVideo(s[0], s[1], s[2], s[3]);
        EXPECT_TRUE(fit.Empty()) << s[0] << "x" << s[1] << " on " << s[2] << "x" << s[3];
        EXPECT_EQ(fit.x, 0);
        EXPECT_EQ(fit.y, 0);
    }
}
