// The shared window-test support's own parts: helper programs run from an argument list, on
// a chosen display, within their cap; bounded waits; pixel probes; a managed display that
// gets over a window manager failing at its start.
#include "testing/window_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/virtual_display.h"

namespace {

using namespace wintest;

TEST(WindowTestSupport, RunPassesArgumentsAsTheyAreWithoutAShell) {
    const RunResult r = RunTool({"printf", "%s|", "two words", "'quoted'", "$HOME;", "a\"b"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "two words|'quoted'|$HOME;|a\"b|");
    EXPECT_EQ(ArgList({"mousemove", 12, -3, "click"}), (std::vector<std::string>{"mousemove", "12", "-3", "click"}));
    struct Point {
        int x, y;
    };
    EXPECT_EQ(ArgList({"mousemove", Point{40, 50}}), (std::vector<std::string>{"mousemove", "40", "50"}));
}

TEST(WindowTestSupport, RunSetsTheDisplayAndReportsFailures) {
    EXPECT_EQ(RunTool({"sh", "-c", "printf %s \"$DISPLAY\""}, ":77").output, ":77");
    EXPECT_EQ(RunTool({"sh", "-c", "exit 3"}).exit_code, 3);
    EXPECT_EQ(RunTool({"no-such-program-anywhere"}).exit_code, -1);
    EXPECT_EQ(RunTool({}).exit_code, -1);
    const ::testing::AssertionResult failed = RunXdotool({"--no-such-option"}, ":0");
    EXPECT_FALSE(failed);
    EXPECT_NE(std::string(failed.message()).find("xdotool --no-such-option"), std::string::npos) << failed.message();
}

TEST(WindowTestSupport, RunKillsAProgramThatOverrunsItsCap) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunTool({"sleep", "30"}, {}, std::chrono::milliseconds(300));
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(WindowTestSupport, WaitUntilIsBoundedAndSaysSo) {
    int polls = 0;
    EXPECT_TRUE(WaitUntil([&] { return ++polls >= 3; }, std::chrono::seconds(5), std::chrono::milliseconds(1)));
    const ::testing::AssertionResult never = WaitUntil([] { return false; }, std::chrono::milliseconds(120));
    EXPECT_FALSE(never);
    EXPECT_STREQ(never.message(), "still not so after 0.12 s");
}

TEST(WindowTestSupport, PixelProbes) {
    gfx::Image shot = gfx::Image::create(4, 3).value();
    shot.fill(0xFF102030u);
    shot.set_pixel(3, 2, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(shot, 0, 0), 0x102030u);
    EXPECT_EQ(PixelAt(shot, 3, 2), 0xFFFFFFu);
    for (auto [x, y] : {std::pair{4, 0}, {0, 3}, {-1, 0}, {0, -1}}) EXPECT_EQ(PixelAt(shot, x, y), kNoPixel) << x << "," << y;
    EXPECT_EQ(PixelAt(gfx::Image(), 0, 0), kNoPixel);
    EXPECT_EQ(Distance(0x102030, 0x132a2b), 10);
    EXPECT_TRUE(Close(0x102030, 0x132033));
    EXPECT_FALSE(Close(0x102030, 0x142030));
    EXPECT_TRUE(Near(shot, 1, 1, 0x112131));
    EXPECT_STREQ(Near(shot, 1, 1, 0x202020).message(), "pixel 1,1 is 102030, expected 202020");
    EXPECT_STREQ(Near(shot, 9, 9, 0x102030).message(), "no pixel at 9,9");
}

// The window manager found first on the path fails at its first start, as openbox now and
// then does on a loaded machine; the display is made again and the real one takes it.
// Shots reuse one connection to the display they read; when its server ends, the next shot
// lets that connection go without a word to the dead server (which would end this process)
// and reads the display now asked for.
TEST(WindowTestSupport, ShotsOutliveTheServerTheyRead) {
    std::string first;
    {
        kvrfixture::VirtualDisplay a("640x480x24");
        ASSERT_FALSE(a.Display().empty()) << a.Error();
        first = a.Display();
        EXPECT_EQ(ScreenShot(first).width(), 640);
        EXPECT_EQ(ScreenShot(first).height(), 480);
    }
    ScreenShot(first);  // whatever answers to that name now, if anything
    kvrfixture::VirtualDisplay b("800x600x24");
    ASSERT_FALSE(b.Display().empty()) << b.Error();
    EXPECT_EQ(ScreenShot(b.Display()).width(), 800);
    EXPECT_EQ(ScreenShot(b.Display()).width(), 800);
}

TEST(WindowTestSupport, AWindowManagerEndingAtItsStartGetsAFreshDisplay) {
    const kvrfixture::ProgramResult real = kvrfixture::RunProgram({"sh", "-c", "command -v openbox"});
    ASSERT_EQ(real.exit_code, 0) << real.output;
    kvrfixture::TempDir dir;
    const std::string marker = dir.path() + "/failed-once";
    const std::string script = dir.path() + "/openbox";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nif [ ! -e '" << marker << "' ]; then : > '" << marker << "'; exit 1; fi\nexec '"
            << real.output.substr(0, real.output.find('\n')) << "' \"$@\"\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
    {
        ManagedDisplay display;
        EXPECT_FALSE(display.Display().empty()) << display.Error();
    }
    ::setenv("PATH", saved.c_str(), 1);
    struct stat st {};
    EXPECT_EQ(::stat(marker.c_str(), &st), 0);  // the failing start did happen
}

}  // namespace
