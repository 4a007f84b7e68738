// Books the reader refuses, opened the way a user does with boxes that wait for an answer: the
// refusal's box is answered, and the reader then takes menu commands and closes.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "platform/command_text.h"
#include "platform/ipc.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;


class Refusal : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        // Boxes wait for their answer, as they do for the user.
        extraEnv.push_back("QUORVANE_NO_MODAL=0");
    }

    // The shown windows titled as the frame, other than the frame: the reader's boxes.
    std::vector<std::string> Boxes() {
        std::vector<std::string> boxes;
        const std::string ids = wintest::ShownWindows("Quorvane Reader", 0, g_display);
        size_t from = 0;
        while (from < ids.size()) {
            size_t end = ids.find('\n', from);
            if (end == std::string::npos) end = ids.size();
            const std::string id = ids.substr(from, end - from);
            from = end + 1;
            if (!id.empty() && id != window) boxes.push_back(id);
        }
        return boxes;
    }

    // Answers every box the open raises until the loading window has ended and no box is left
    // (the log from `from` on); false when that did not come. `boxes` counts the boxes answered.
    // `refused`: the open ends in a refusal, whose box may be logged after the open's end: at
    // least one box is waited for.
    bool AnswerTheOpensBoxes(size_t from, int& boxes, bool refused) {
        boxes = 0;
        return WaitFor([&] {
            const std::vector<std::string> shown = Boxes();
            if (shown.empty()) {
                // The refusal's box is logged before it shows, and may show after the open's
                // end is logged: every box logged must have been answered.
                const std::string log = ReadFile(out).substr(from);
                size_t logged = 0;
                for (size_t at = log.find("MessageBox: "); at != std::string::npos; at = log.find("MessageBox: ", at + 1))
                    ++logged;
                return LogHas(log, "dr:") && (LogHas(log, "LoadResult =  FALSE") || LogHas(log, "Open document ")) &&
                       logged <= static_cast<size_t>(boxes) && (!refused || boxes >= 1);
            }
            // The box takes its keys once the window manager has put it up: a Return that
            // comes too early is given again by the next round while the box stays.
            Xdo({"windowactivate", "--sync", shown.front()});
            Xdo({"key", "Return"});
            ++boxes;
            WaitFor([&] { return Boxes().size() < shown.size(); }, 3000);
            return false;
        }, 40000);
    }

    // File > Open by its key, the path typed into the Open box; returns once the open began.
    void OpenThroughTheOpenBox(const std::string& book) {
        const size_t from = ReadFile(out).size();
        Key("ctrl+o");
        std::string open;
        ASSERT_TRUE(WaitFor([&] { return !(open = VisibleWindow("Open a KVR document")).empty(); }, 10000))
            << ReadFile(out);
        Xdo({"windowactivate", "--sync", open});
        Xdo({"key", "--clearmodifiers", "ctrl+l"});
        WaitForStillScreen();  // the chooser's location field opens first
        Xdo({"type", "--delay", 10, book});
        WaitForStillScreen();  // the field completes what was typed
        Xdo({"key", "Return"});
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out).substr(from), "OnOpen"); }, 10000)) << ReadFile(out);
    }

    // The menu's Open command comes by its key on the frame and shows its box, which Escape
    // ends; then the frame's close (Alt+F4) ends the reader.
    void ExpectMenusAndCloseWork() {
        const size_t from = ReadFile(out).size();
        // The key goes to the frame once the window manager has given it back the keyboard
        // after the boxes, as a click on it does.
        Xdo({"windowactivate", "--sync", window});
        Key("ctrl+o");
        std::string open;
        ASSERT_TRUE(WaitFor([&] { return !(open = VisibleWindow("Open a KVR document")).empty(); }, 10000))
            << "the Open command did not run\n" << ReadFile(out).substr(from);
        // Escape once the box has the keyboard; given again while the box stays.
        ASSERT_TRUE(WaitFor([&] {
            Xdo({"windowactivate", "--sync", open});
            Xdo({"key", "Escape"});
            return WaitFor([&] { return VisibleWindow("Open a KVR document").empty(); }, 2000);
        }, 10000));
        Key("alt+F4");
        EXPECT_TRUE(WaitExit(20000)) << "the reader did not close\n" << ReadFile(out).substr(from);
    }
};

// Every broken book of the fixtures, opened through the Open box.
class OpenBoxRefusal : public Refusal, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> BrokenFixtures() {
    std::vector<std::string> names;
    for (const kvrfixture::Variant& v : kvrfixture::Variants())
        if (v.broken) names.push_back(v.name);
    return names;
}

TEST_P(OpenBoxRefusal, TheReaderTakesCommandsAndClosesAfterwards) {
    const std::string name = GetParam();
    const kvrfixture::Variant* variant = kvrfixture::FindVariant(name);
    ASSERT_NE(variant, nullptr);
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/" + name + ".kvr";
    ASSERT_TRUE(MakeBook(book, "variant " + name));
    Start("BGFile=None\n");

    const size_t from = ReadFile(out).size();
    OpenThroughTheOpenBox(book);

    int boxes = 0;
    ASSERT_TRUE(AnswerTheOpensBoxes(from, boxes, !variant->opens)) << ReadFile(out).substr(from);
    const std::string log = ReadFile(out).substr(from);
    if (variant->opens) {
        EXPECT_TRUE(LogHas(log, "Open document " + book)) << log;
    } else {
        EXPECT_TRUE(LogHas(log, "LoadResult =  FALSE")) << log;
        EXPECT_GE(boxes, 1) << "a refused book says so in a box\n" << log;
        EXPECT_TRUE(LogHas(log, "MessageBox: ")) << log;
    }
    ExpectMenusAndCloseWork();
}

// The end signal that comes while the refusal's box waits ends the box and the reader.
TEST_F(Refusal, AnEndSignalDuringTheRefusalsBoxEndsTheReader) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/refused.kvr";
    ASSERT_TRUE(MakeBook(book, "variant wrong_marker_byte"));
    Start("BGFile=None\n");
    const size_t from = ReadFile(out).size();
    OpenThroughTheOpenBox(book);
    ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }, 20000)) << ReadFile(out).substr(from);
    // The loading window has been asked to close meanwhile, under the box.
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out).substr(from), "\nclose\n"); }, 10000))
        << ReadFile(out).substr(from);
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kill(reader, SIGTERM), 0);
    EXPECT_TRUE(WaitExit(20000)) << ReadFile(out).substr(from);
}

INSTANTIATE_TEST_SUITE_P(Broken, OpenBoxRefusal, ::testing::ValuesIn(BrokenFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A web address handed to the running reader that the server refuses (404), or whose server
// ignores ranges and answers every read with the whole file.
struct WebCase {
    const char* name;
    bool ranges;
    const char* path;
};
void PrintTo(const WebCase& c, std::ostream* os) { *os << c.name; }

class WebRefusal : public Refusal, public ::testing::WithParamInterface<WebCase> {};

TEST_P(WebRefusal, TheReaderTakesCommandsAndClosesAfterwards) {
    const WebCase c = GetParam();
    kvrfixture::TempDir dir;
    ASSERT_TRUE(MakeBook(dir.path() + "/book.kvr", "shapes"));
    testweb::NginxOptions options;
    options.root = dir.path();
    options.ranges = c.ranges;
    testweb::NginxServer server(options);
    ASSERT_TRUE(server.running());
    Start("BGFile=None\n");

    const size_t from = ReadFile(out).size();
    auto payload = platform::MakeCopyDataCommandLine("quorvanereader \"" + server.Url(c.path) + "\"");
    ASSERT_TRUE(payload);
    auto answer = platform::MessageChannel::Send(kReaderWindowClass, {0x4A, 47993, *payload}, 5000);
    ASSERT_TRUE(answer && *answer == 1);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out).substr(from), "OnOpen"); }, 10000)) << ReadFile(out);

    int boxes = 0;
    ASSERT_TRUE(AnswerTheOpensBoxes(from, boxes, true)) << ReadFile(out).substr(from);
    const std::string log = ReadFile(out).substr(from);
    EXPECT_TRUE(LogHas(log, "LoadResult =  FALSE")) << log;
    EXPECT_GE(boxes, 1) << log;
    ExpectMenusAndCloseWork();
}

// A server that trickles two bytes a second: the exit asked while its book opens gives the
// open up and ends the reader, long before the read's own bounds would.
TEST_F(Refusal, AnExitDuringASlowOpenGivesTheOpenUp) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/book.kvr";
    ASSERT_TRUE(MakeBook(book, "shapes"));
    const std::string bytes = ReadFile(book);
    testweb::FaultServer server(std::vector<uint8_t>(bytes.begin(), bytes.end()), testweb::Fault::kTrickleFrom);
    Start("BGFile=None\n");
    const size_t from = ReadFile(out).size();
    auto payload = platform::MakeCopyDataCommandLine("quorvanereader \"" + server.Url() + "\"");
    ASSERT_TRUE(payload);
    auto answer = platform::MessageChannel::Send(kReaderWindowClass, {0x4A, 47993, *payload}, 5000);
    ASSERT_TRUE(answer && *answer == 1);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out).substr(from), "OnOpen"); }, 10000)) << ReadFile(out);
    // File > Exit, as the menu sends it.
    SendCommand(57665);
    EXPECT_TRUE(WaitExit(20000)) << "the close waited for the open\n" << ReadFile(out).substr(from);
    EXPECT_TRUE(LogHas(ReadFile(out).substr(from), "the open is given up for the close")) << ReadFile(out).substr(from);
}

INSTANTIATE_TEST_SUITE_P(Web, WebRefusal,
                         ::testing::Values(WebCase {"NotFound", true, "missing.kvr"},
                                           WebCase {"RangesIgnored", false, "book.kvr"}),
                         [](const ::testing::TestParamInfo<WebCase>& info) { return std::string(info.param.name); });

}  // namespace
