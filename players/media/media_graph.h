#pragma once
// The media graph the movie player drives: the handful of graph operations the player relies
// on (render a name, run, pause, stop, seek in 100-ns media time, volume in hundredths of a
// decibel, completion events), apart from the library that plays the media.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace movie {

// Result codes in the player's convention: 0 success, 1 "success, but not all", negative failure.
using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFalse = 1;
constexpr Result kFail = static_cast<Result>(0x80004005);
constexpr Result kTimeout = static_cast<Result>(0x800705B4);
constexpr Result kNoInterface = static_cast<Result>(0x80004002);

enum class GraphState { Stopped, Paused, Running };

// Event codes as the player knows them.
constexpr long kEventComplete = 1;
constexpr long kEventErrorAbort = 3;

// One decoded video frame: 32-bit pixels, byte order B, G, R, x (Cairo's RGB24 on little-endian).
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<const uint8_t> pixels;  // keeps the frame's memory alive
};

class MediaGraph {
public:
    virtual ~MediaGraph() = default;

    // Builds the graph for a URI (file://, http://, appsrc://). Returns a negative code on
    // failure; ErrorText then says why. Bounded: a source that does not answer fails.
    virtual Result Render(const std::string& uri) = 0;
    // Renders bytes in memory; mediaType names the container ("video/x-msvideo", ...) or is
    // empty to let the data say. The bytes belong to the caller and outlive the graph.
    virtual Result RenderMemory(const uint8_t* data, uint64_t size, const std::string& mediaType) = 0;
    virtual bool IsRendered() const = 0;
    virtual bool HasVideo() const = 0;
    virtual bool HasAudio() const = 0;

    virtual Result Run() = 0;
    virtual Result Pause() = 0;
    virtual Result Stop() = 0;
    // Shows the frame at the current position without running.
    virtual Result StopWhenReady() = 0;
    // kOk when the state is settled within timeoutMs, kTimeout when a change is still pending.
    virtual Result GetState(int timeoutMs, GraphState& state) = 0;

    // Media time in 100-ns units.
    virtual Result GetDuration(int64_t& duration) = 0;
    virtual Result GetCurrentPosition(int64_t& position) = 0;
    virtual Result GetPositions(int64_t& current, int64_t& stop) = 0;
    // Absolute seek of the current position; the stop position stays.
    virtual Result SetCurrentPosition(int64_t position) = 0;
    // kOk when absolute seeking is possible, kFalse when not.
    virtual Result CanSeekAbsolute() = 0;

    // Hundredths of a decibel: -10000 silent, 0 full.
    virtual Result GetVolume(long& level) = 0;
    virtual Result PutVolume(long level) = 0;

    // Source size of the video.
    virtual Result GetSourceSize(int& width, int& height) = 0;
    // The newest frame, or an empty frame.
    virtual VideoFrame CurrentFrame() = 0;

    // Takes the next pending event without waiting; false when none is left.
    virtual bool TakeEvent(long& code) = 0;
    // Called from any thread when an event was queued; the callee posts to its UI thread.
    virtual void SetEventNotify(std::function<void()> notify) = 0;
    // Called from any thread when a new frame is there.
    virtual void SetFrameNotify(std::function<void()> notify) = 0;

    // Text of the last failure.
    virtual std::string ErrorText() const = 0;
};

struct MediaGraphOptions {
    // Audio output element and its properties as a pipeline description, e.g.
    // "fakesink sync=true"; empty for the desktop's default output.
    std::string audioSink;
    // Longest wait for a graph to build (network sources included).
    int renderTimeoutMs = 15000;
};

// Makes graphs for the players of this process. Tests replace the factory (fake graphs, or
// real ones with a silent audio sink).
using MediaGraphFactory = std::function<std::unique_ptr<MediaGraph>()>;
void SetMediaGraphFactory(MediaGraphFactory factory);
std::unique_ptr<MediaGraph> CreateMediaGraph();

// The GStreamer graph.
std::unique_ptr<MediaGraph> CreateGstMediaGraph(const MediaGraphOptions& options);
// True when a decoder/demuxer element of that name is installed.
bool HasMediaElement(const char* name);

}  // namespace movie
