#pragma once
// A media graph whose answers the test sets and whose calls it records.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "players/media/media_graph.h"

namespace movie_test {

struct FakeGraphScript {
    movie::Result renderResult = movie::kOk;
    bool video = true;
    bool audio = true;
    long level = 0;
    int64_t duration100ns = 120000LL * 10000;  // two minutes
    movie::Result seekResult = movie::kOk;
    movie::Result runResult = movie::kOk;
    movie::Result pauseResult = movie::kOk;
    movie::Result stopResult = movie::kOk;
    int renderDelayMs = 0;  // how long Render keeps its caller, as a damaged file does
};

class FakeMediaGraph : public movie::MediaGraph {
public:
    explicit FakeMediaGraph(FakeGraphScript script) : script(script) {}
    movie::Result Render(const std::string& uri) override;
    movie::Result RenderMemory(const uint8_t*, uint64_t size, const std::string& type) override;
    bool IsRendered() const override { return rendered; }
    bool HasVideo() const override { return script.video; }
    bool HasAudio() const override { return script.audio; }
    movie::Result Run() override { return Call("Run", script.runResult); }
    movie::Result Pause() override { return Call("Pause", script.pauseResult); }
    movie::Result Stop() override { return Call("Stop", script.stopResult); }
    movie::Result StopWhenReady() override { return Call("StopWhenReady", movie::kOk); }
    movie::Result GetState(int timeoutMs, movie::GraphState& state) override;
    movie::Result GetDuration(int64_t& d) override;
    movie::Result GetCurrentPosition(int64_t& p) override;
    movie::Result GetPositions(int64_t& c, int64_t& s) override;
    movie::Result SetCurrentPosition(int64_t p) override;
    movie::Result CanSeekAbsolute() override { return script.seekResult; }
    movie::Result GetVolume(long& level) override;
    movie::Result PutVolume(long level) override;
    movie::Result GetSourceSize(int& w, int& h) override;
    movie::VideoFrame CurrentFrame() override { return {}; }
    bool TakeEvent(long& code) override;
    void SetEventNotify(std::function<void()> n) override { notify = std::move(n); }
    void SetFrameNotify(std::function<void()>) override {}
    std::string ErrorText() const override { return "scripted failure"; }

    movie::Result Call(const std::string& what, movie::Result r);
    // Queues an event and notifies as the media threads do.
    void Raise(long code);

    FakeGraphScript script;
    bool rendered = false;
    int64_t position = 0;
    std::vector<std::string> calls;
    std::deque<long> events;
    std::function<void()> notify;
    // Expires with the graph: a test waits on it for a graph let go.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

}  // namespace movie_test
