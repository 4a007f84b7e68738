// The layout worker: one run at a time, stopped between objects, its completion reaching the
// UI thread as posted calls and a one-shot timer, and settings changes while it runs.
#include <gtest/gtest.h>

#include "platform/ui_call.h"
#include "reader/reflow/tests/reflow_test_support.h"

namespace {

using reflow::CDiscreteReflowLayout;
using namespace reflow_test;

class ReflowWorker : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override { m_queue.Uninstall(); }

    // Runs posted calls (and the 300 ms timer when armed) until the layout is ready.
    bool DrainUntilReady(CDiscreteReflowLayout& layout, FakePort& port, int timeoutMs = 20000) {
        size_t seen = 0;
        return m_queue.DrainUntil(
            [&] {
                const auto events = port.Events();
                for (; seen < events.size(); ++seen)
                    if (events[seen] == "start 1002 300") layout.OnTimer(reflow::kTimerEndCalc);
                return layout.IsLayoutReady();
            },
            timeoutMs);
    }

    platform::UiQueue m_queue;
};

// A book with many distinct characters, so a size run takes a while with a slow measurer.
void ManyCharacters(FakeDocument& doc, int count) {
    Book book(4);
    for (int i = 0; i < count; ++i) book.Add(i % 4, Char(static_cast<char16_t>(0x4E00 + i)));
    book.Into(doc);
}

TEST_F(ReflowWorker, CompletionArrivesInOrderAfterTheTimer) {
    FakeDocument doc(3);
    Book(3).Text(0, u"abc def").Text(1, u"\nghi").Text(2, u"jk").Into(doc);
    FakePort port;
    LogLines log;
    gfx::FixedTextMeasurer measurer;
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetClientSize(150, 149);
    // A position request before any size run becomes a size run.
    layout.StartCalcThread(1);
    EXPECT_EQ(layout.GetRunningPhase(), 0);
    EXPECT_FALSE(layout.IsLayoutReady());

    // Without the timer the layout never becomes ready: the position run only arms it.
    ASSERT_TRUE(m_queue.DrainUntil([&] { return port.Has("start 1002 300"); }, 20000));
    m_queue.DrainUntil([] { return false; }, 100);
    EXPECT_FALSE(layout.IsLayoutReady());
    EXPECT_EQ(log.IndexOf("wmEndCalcPosition \n"), -1);
    EXPECT_FALSE(layout.IsWorkerRunning());

    layout.OnTimer(reflow::kTimerEndCalc);
    EXPECT_FALSE(layout.IsLayoutReady());  // 6025 is posted, not called
    m_queue.Drain();
    ASSERT_TRUE(layout.IsLayoutReady());

    const int endSize = log.IndexOf("End CalcSize\n");
    const int endPosition = log.IndexOf("wmEndCalcPosition \n");
    ASSERT_GE(endSize, 0);
    EXPECT_GT(log.IndexOf("CalcObjPosition begin"), endSize);
    EXPECT_GT(endPosition, log.IndexOf("CalcObjPosition begin"));
    EXPECT_GT(log.IndexOf("Ready!"), endPosition);
    EXPECT_EQ(log.Count("CalcObjSize"), 1);
    EXPECT_EQ(log.Count("send calc end msg"), 2);
    const auto events = port.Events();
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"kill 1002", "go to document page", "end wait", "invalidate"}));
    EXPECT_EQ(layout.GetScreenPages(), 1);
    EXPECT_EQ(layout.Objects().size(), 13u);

    // A later position run keeps the reader's place: the screen page of the first shown object.
    port.Clear();
    layout.SetClientSize(150, 120);  // a 21-pixel column: the break passes its bottom
    layout.SetFirstShownObject(9);
    layout.ApplyTextSetting(true);
    EXPECT_EQ(layout.GetRunningPhase(), 1);
    EXPECT_FALSE(layout.IsLayoutReady());
    ASSERT_TRUE(DrainUntilReady(layout, port));
    EXPECT_EQ(layout.ScreenPageStarts(), (std::vector<int>{0, 8}));
    EXPECT_TRUE(port.Has("go to screen page 1 and document page"));
    EXPECT_FALSE(port.Has("go to document page"));
    EXPECT_EQ(log.Count("CalcObjSize"), 1);  // nothing re-measured
}

TEST_F(ReflowWorker, AStopEndsTheWorkerAtItsNextObject) {
    FakeDocument doc(4);
    ManyCharacters(doc, 400);
    FakePort port;
    LogLines log;
    GateMeasurer measurer(2);
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetClientSize(400, 400);
    layout.StartCalcThread(0);
    ASSERT_TRUE(measurer.WaitCalls(5));
    EXPECT_TRUE(layout.IsSizing());
    // Closed gate: the worker is held in the call it is in when the stop comes.
    measurer.SetOpen(false);
    const int atStop = measurer.Calls();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        measurer.SetOpen(true);
    });
    EXPECT_TRUE(layout.StopWorker());
    opener.join();
    EXPECT_FALSE(layout.IsWorkerRunning());
    EXPECT_LE(measurer.Calls(), atStop + 1);
    EXPECT_LT(measurer.Calls(), 100);
    m_queue.Drain();
    EXPECT_FALSE(layout.IsLayoutReady());
    EXPECT_EQ(log.Count("End CalcSize\n"), 0);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("left to end"), std::string::npos) << line;
}

TEST_F(ReflowWorker, AWorkerThatDoesNotStopInTimeIsLeftBehindSafely) {
    FakeDocument doc(4);
    ManyCharacters(doc, 50);
    FakePort port;
    LogLines log;
    GateMeasurer measurer(0);
    {
        CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
        layout.InitialUpdate();
        layout.SetClientSize(400, 400);
        measurer.SetOpen(false);
        layout.StartCalcThread(0);
        ASSERT_TRUE(measurer.WaitCalls(1));
        port.Clear();
        EXPECT_FALSE(layout.StopWorker(50));
        EXPECT_FALSE(layout.IsWorkerRunning());
        int left = 0;
        for (const auto& line : log.Lines()) left += line.find("left to end on its own") != std::string::npos;
        EXPECT_EQ(left, 1);
    }
    // The view is gone; the worker ends at its next object and posts nothing that runs.
    const int calls = measurer.Calls();
    EXPECT_EQ(CDiscreteReflowLayout::RunningWorkers(), 1);
    measurer.SetOpen(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CDiscreteReflowLayout::RunningWorkers() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CDiscreteReflowLayout::RunningWorkers(), 0);
    m_queue.Drain();
    EXPECT_LE(measurer.Calls(), calls + 1);
    EXPECT_EQ(port.Events().size(), 0u);
}

TEST_F(ReflowWorker, ASizeChangeWhileSizingEndsInTheNewFonts) {
    FakeDocument doc(4);
    doc.SetDefaultTextMinSize(10);
    ManyCharacters(doc, 200);
    FakePort port;
    LogLines log;
    GateMeasurer measurer(1);
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetClientSize(600, 600);
    layout.ApplyTextSetting(true);  // the first run: sizes in 10 points
    ASSERT_TRUE(measurer.WaitCalls(10));
    ASSERT_TRUE(layout.IsSizing());

    doc.GetReflowSetting()->nFontSize = 20;
    layout.ApplyTextSetting(true);
    EXPECT_EQ(layout.GetRunningPhase(), 0);
    EXPECT_FALSE(layout.IsLayoutReady());
    ASSERT_TRUE(DrainUntilReady(layout, port));

    // Every character measured at 20 points (the gate measurer: a pixel a point).
    ASSERT_EQ(layout.Objects().size(), 200u);
    for (const tagTEXT_OBJDATA* o : layout.Objects()) {
        ASSERT_EQ(+o->layoutWidth, 20);
        ASSERT_EQ(+o->layoutHeight, 40);
    }
    EXPECT_EQ(log.Count("End CalcSize\n"), 1);
    EXPECT_EQ(log.Count("Ready!"), 1);
}

TEST_F(ReflowWorker, ClosingTheBookWhileTheWorkerRuns) {
    auto doc = std::make_unique<FakeDocument>(4);
    ManyCharacters(*doc, 300);
    FakePort port;
    GateMeasurer measurer(1);
    auto layout = std::make_unique<CDiscreteReflowLayout>(doc.get(), &port, measurer, [](const std::string&) {});
    layout->InitialUpdate();
    layout->SetClientSize(400, 400);
    layout->StartCalcThread(0);
    ASSERT_TRUE(measurer.WaitCalls(5));
    port.Clear();
    doc->SetClosing(true);
    // The view goes before its book: the worker is stopped and waited for.
    layout.reset();
    const int calls = measurer.Calls();
    EXPECT_EQ(CDiscreteReflowLayout::RunningWorkers(), 0);
    doc.reset();
    m_queue.Drain();
    EXPECT_EQ(measurer.Calls(), calls);
    EXPECT_EQ(port.Events().size(), 0u);
}

TEST_F(ReflowWorker, APositionRunOfAClosingBookEndsWithItsLogLine) {
    FakeDocument doc(1);
    Book(1).Text(0, u"abc").Into(doc);
    FakePort port;
    LogLines log;
    gfx::FixedTextMeasurer measurer;
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetClientSize(150, 149);
    ASSERT_EQ(layout.CalcObjSize(), 1);
    doc.SetClosing(true);
    EXPECT_EQ(layout.CalcObjPosition(), 0);
    EXPECT_EQ(log.IndexOf("doc is closing"), 1);
    EXPECT_EQ(log.IndexOf("CalcObjPosition begin"), 0);
}

}  // namespace
