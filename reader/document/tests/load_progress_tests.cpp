#include <gtest/gtest.h>

#include "reader/document/load_progress.h"

namespace {

// Paints until the model stops asking for another paint; the frames seen.
std::vector<CLoadProgressModel::Frame> PaintOut(CLoadProgressModel& m) {
    std::vector<CLoadProgressModel::Frame> frames;
    for (int i = 0; i < 500; ++i) {
        frames.push_back(m.Paint());
        if (!frames.back().repaint) break;
    }
    return frames;
}

}  // namespace

TEST(LoadProgress, FileNames) {
    struct {
        const char* path;
        const char* shown;
    } cases[] = {{"/books/My Book.kvr", "/books/My Book.kvr"},
                 {"http://host:8080/a/b/book.kvr", "book.kvr"},
                 {"HTTP://host/x.kvr", "x.kvr"},
                 {"http://host/", ""}};
    for (const auto& c : cases) {
        CLoadProgressModel m(200);
        m.SetFileName(c.path);
        EXPECT_EQ(m.FileName(), c.shown) << c.path;
    }
    CLoadProgressModel m(200);
    m.SetFileName("kept");
    m.SetFileName("");
    EXPECT_EQ(m.FileName(), "kept");
    m.SetFileName(std::string(300, 'x'));
    EXPECT_EQ(m.FileName().size(), 255u);
}

TEST(LoadProgress, CreepsFivePixelsASecondWhileNothingIsKnown) {
    CLoadProgressModel m(200);
    for (int tick = 0; tick < 9; ++tick) EXPECT_FALSE(m.OnTimer(true, false, 0));
    EXPECT_TRUE(m.OnTimer(true, false, 0));  // the tenth tick
    EXPECT_EQ(m.CreepWidth(), 5);
    for (int tick = 0; tick < 30; ++tick) m.OnTimer(false, false, 0);
    EXPECT_EQ(m.CreepWidth(), 20);
    CLoadProgressModel::Frame f = m.Paint();
    EXPECT_EQ(f.barPixels, 20);
    EXPECT_EQ(f.shown, 10);  // 20 of 200 pixels
    EXPECT_FALSE(f.close);
}

TEST(LoadProgress, CreepStopsAtTheBarsEnd) {
    CLoadProgressModel m(12);
    for (int tick = 0; tick < 100; ++tick) m.OnTimer(false, false, 0);
    EXPECT_EQ(m.CreepWidth(), 12);
    EXPECT_EQ(m.Paint().shown, 100);
    EXPECT_FALSE(m.Paint().close);
}

TEST(LoadProgress, EasedTargetFromTheCreep) {
    CLoadProgressModel m(200);
    EXPECT_TRUE(m.SetPercent(50));
    EXPECT_EQ(m.Target(), 49);  // single-precision -0.01 widened
    EXPECT_FALSE(m.SetPercent(40));  // lower than one received: ignored
    EXPECT_EQ(m.Target(), 49);

    CLoadProgressModel crept(200);
    for (int tick = 0; tick < 200; ++tick) crept.OnTimer(false, false, 0);  // 100 px: 50 %
    crept.Paint();
    crept.SetPercent(50);
    EXPECT_EQ(crept.Target(), 74);
}

TEST(LoadProgress, FirstLibraryPercentSwitchesToTheTarget) {
    CLoadProgressModel m(200);
    for (int tick = 0; tick < 20; ++tick) m.OnTimer(true, false, 0);
    m.Paint();
    EXPECT_FALSE(m.Known());
    EXPECT_TRUE(m.OnTimer(true, false, 30));
    EXPECT_TRUE(m.Known());
    std::vector<CLoadProgressModel::Frame> frames = PaintOut(m);
    EXPECT_EQ(frames.back().shown, m.Target());
    EXPECT_FALSE(frames.back().close);
}

TEST(LoadProgress, PaintsCloserThanAStepStillClimbOneStepEach) {
    uint64_t now = 1000;
    CLoadProgressModel m(200, [&now] { return now; });
    m.SetPercent(100);
    std::vector<CLoadProgressModel::Frame> frames;
    for (int i = 0; i < 500; ++i) {
        now += CLoadProgressModel::kStepUs / 2;  // half a step between paints
        frames.push_back(m.Paint());
        if (!frames.back().repaint) break;
    }
    ASSERT_EQ(frames.size(), 100u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].shown, static_cast<int>(i) + 1);
    EXPECT_EQ(frames[49].barPixels, 100);
    EXPECT_FALSE(frames[98].close);
    EXPECT_TRUE(frames[99].close);
}

// The climb from the loader's 100 to the close takes the same time on the clock whatever the
// paint rate (one step per half a millisecond), and the shown value never goes back.
TEST(LoadProgress, ClimbIsPacedByTheClockNotThePaints) {
    for (int intervalMs : {2, 3, 7, 16, 33, 50, 120}) {
        const int interval = intervalMs * 1000;
        uint64_t now = 5000;
        CLoadProgressModel m(200, [&now] { return now; });
        // Some progress known and climbed to first, as the open road gives it.
        m.OnTimer(true, false, 40);
        for (int i = 0; i < 200; ++i) {
            now += interval;
            if (!m.Paint().repaint) break;
        }
        const int before = m.Shown();
        ASSERT_EQ(before, m.Target()) << interval;
        ASSERT_GT(before, 0) << interval;
        now += interval;
        const uint64_t hundred = now;
        m.SetPercent(100);
        int last = before;
        uint64_t closed = 0;
        for (int i = 0; i < 1000 && !closed; ++i) {
            now += interval;
            const CLoadProgressModel::Frame f = m.Paint();
            EXPECT_GE(f.shown, last) << interval;
            last = f.shown;
            if (f.close) closed = now;
        }
        ASSERT_NE(closed, 0u) << interval;
        const uint64_t expected = static_cast<uint64_t>(100 - before) * CLoadProgressModel::kStepUs;
        EXPECT_GE(closed - hundred, expected) << interval;
        EXPECT_LT(closed - hundred, expected + static_cast<uint64_t>(interval)) << interval;
    }
}

// A whole climb at the display's rate ends within a frame of a fortieth of a second: the bar
// shows filling, and the book opens behind it without waiting on it.
TEST(LoadProgress, ClimbFromZeroTakesAFewFramesAtTheDisplayRate) {
    uint64_t now = 0;
    CLoadProgressModel m(200, [&now] { return now; });
    m.Paint();
    m.SetPercent(100);
    int paints = 0;
    while (!m.Paint().close && paints < 1000) now += 16000, ++paints;
    EXPECT_GE(now, 25000u - 16000u);
    EXPECT_LE(now, 25000u + 16000u);
    EXPECT_GE(paints, 1) << "the filling shows";
}

TEST(LoadProgress, StoppedObjectEndsTheTimer) {
    CLoadProgressModel m(200);
    EXPECT_FALSE(m.OnTimer(true, true, 50));
    EXPECT_TRUE(m.TimerStopped());
    for (int tick = 0; tick < 20; ++tick) EXPECT_FALSE(m.OnTimer(false, false, 0));
    EXPECT_EQ(m.CreepWidth(), 0);
}
