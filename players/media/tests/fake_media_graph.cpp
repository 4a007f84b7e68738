/*
 * Answers media graph calls from a script and from a little state that the calls themselves
 * change. Rendering, control, seek and volume calls add a line of text to one list in call order,
 * while queries such as GetDuration leave no trace. Raised events wait in a queue that TakeEvent
 * empties oldest first.
 */
#include "fake_media_graph.h"

#include <chrono>
#include <thread>

namespace movie_test {

movie::Result FakeMediaGraph::Call(const std::string& what, movie::Result r) {
    calls.push_back(what);
    return r;
}

movie::Result FakeMediaGraph::Render(const std::string& uri) {
    // The call is recorded only after the delay, so it is not yet in the list while Render still
    // blocks.
    if (script.renderDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.renderDelayMs));
    calls.push_back("Render " + uri);
    rendered = script.renderResult >= 0;
    return script.renderResult;
}

movie::Result FakeMediaGraph::RenderMemory(const uint8_t*, uint64_t size, const std::string& type) {
    calls.push_back("RenderMemory " + std::to_string(size) + " " + type);
    rendered = script.renderResult >= 0;
    return script.renderResult;
}

movie::Result FakeMediaGraph::GetState(int timeoutMs, movie::GraphState& state) {
    calls.push_back("GetState " + std::to_string(timeoutMs));
    // Run and Pause never show here: the answer is Stopped whatever was called before.
    state = movie::GraphState::Stopped;
    return movie::kOk;
}

movie::Result FakeMediaGraph::GetDuration(int64_t& d) {
    d = script.duration100ns;
    return movie::kOk;
}

movie::Result FakeMediaGraph::GetCurrentPosition(int64_t& p) {
    p = position;
    return movie::kOk;
}

movie::Result FakeMediaGraph::GetPositions(int64_t& c, int64_t& s) {
    c = position;
    s = script.duration100ns;
    return movie::kOk;
}

movie::Result FakeMediaGraph::SetCurrentPosition(int64_t p) {
    calls.push_back("Seek " + std::to_string(p));
    position = p;
    return movie::kOk;
}

movie::Result FakeMediaGraph::GetVolume(long& level) {
    // Filled in even when the result is kNoInterface.
    level = script.level;
    return script.audio ? movie::kOk : movie::kNoInterface;
}

movie::Result FakeMediaGraph::PutVolume(long level) {
    calls.push_back("Volume " + std::to_string(level));
    script.level = level;
    return movie::kOk;
}

movie::Result FakeMediaGraph::GetSourceSize(int& w, int& h) {
    w = script.video ? 160 : 0;
    h = script.video ? 120 : 0;
    return movie::kOk;
}

bool FakeMediaGraph::TakeEvent(long& code) {
    if (events.empty()) return false;
    code = events.front();
    events.pop_front();
    return true;
}

void FakeMediaGraph::Raise(long code) {
    // Queued before notifying, so a callback that calls TakeEvent at once finds the code.
    events.push_back(code);
    if (notify) notify();
}

}  // namespace movie_test
