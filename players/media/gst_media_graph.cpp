// The media graph on GStreamer: one playbin whose video goes into an appsink (the player paints
// the newest frame itself) and whose audio goes into a replaceable sink. Bus messages are taken
// on the streaming threads by a sync handler that only records them and notifies.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/streamvolume.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "players/media/gst_media_graph.h"
#include "players/media/web_feed.h"

namespace movie {
namespace {

// Builds a pipeline for a URI or a block of memory, waits until it has prerolled or a deadline
// passes, and then maps run, pause, stop and seek onto state changes and flushing seeks. Web
// addresses and memory both enter through an appsrc, whose callbacks take bytes from a WebFeed or
// from the caller's block. Decoded frames replace m_frame and bus messages become entries in
// m_events, each under its own mutex, and the matching notify function is called once that mutex
// is free. Controls depend on a successful render, and teardown must bring the pipeline to NULL
// before the feed or the object goes away. A process-wide factory, when set, replaces this graph.
constexpr int64_t kNsPer100Ns = 100;

bool EnsureGst() {
    // gst_init_check reports a failed start as false, where gst_init would end the process.
    if (gst_is_initialized()) return true;
    return gst_init_check(nullptr, nullptr, nullptr);
}

class GstMediaGraph final : public MediaGraph {
public:
    explicit GstMediaGraph(MediaGraphOptions options) : m_options(std::move(options)) {}
    ~GstMediaGraph() override { Teardown(); }

    Result Render(const std::string& uri) override { return Build(uri); }

    Result RenderMemory(const uint8_t* data, uint64_t size, const std::string& mediaType) override {
        m_memData = data;
        m_memSize = size;
        m_memType = mediaType;
        m_memOffset = 0;
        return Build("appsrc://");
    }

    bool IsRendered() const override { return m_rendered; }
    bool HasVideo() const override { return m_videoStreams > 0; }
    bool HasAudio() const override { return m_audioStreams > 0; }

    // Run, Pause and the two stops return without waiting for the change to finish; GetState is
    // the call that waits.
    Result Run() override { return Change(GST_STATE_PLAYING, GraphState::Running); }
    Result Pause() override { return Change(GST_STATE_PAUSED, GraphState::Paused); }
    // A stopped graph keeps its position and its last frame, so it is a paused pipeline.
    Result Stop() override { return Change(GST_STATE_PAUSED, GraphState::Stopped); }
    Result StopWhenReady() override { return Change(GST_STATE_PAUSED, GraphState::Stopped); }

    Result GetState(int timeoutMs, GraphState& state) override {
        // The state reported is the last one requested, not GStreamer's own, because Paused and
        // Stopped are both GST_STATE_PAUSED and could not be told apart there. It is filled in
        // even when the result is a failure.
        state = m_state;
        if (!m_rendered) return kOk;
        GstState current, pending;
        // A negative timeout becomes 0, which polls without blocking. The cast to GstClockTime
        // comes before the multiplication, so a long timeout is not computed in int.
        GstStateChangeReturn r = gst_element_get_state(
            m_pipeline, &current, &pending, static_cast<GstClockTime>(std::max(timeoutMs, 0)) * GST_MSECOND);
        if (r == GST_STATE_CHANGE_FAILURE) return kFail;
        if (r == GST_STATE_CHANGE_ASYNC) return kIntermediate;
        return kOk;
    }

    Result GetDuration(int64_t& duration) override {
        duration = 0;
        gint64 ns = 0;
        // The query can fail, or give a negative value, for a source whose length is not known;
        // the caller then gets kFail with a duration of 0.
        if (!m_rendered || !gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &ns) || ns < 0)
            return kFail;
        duration = ns / kNsPer100Ns;
        return kOk;
    }

    Result GetCurrentPosition(int64_t& position) override {
        position = 0;
        gint64 ns = 0;
        if (!m_rendered || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns) || ns < 0)
            return kFail;
        // Nanoseconds are cut down to 100-ns units: 1,500,000,000 ns gives 15,000,000, which is
        // 1.5 seconds.
        position = ns / kNsPer100Ns;
        return kOk;
    }

    Result GetPositions(int64_t& current, int64_t& stop) override {
        Result r = GetCurrentPosition(current);
        if (r < 0) return r;
        return GetDuration(stop);
    }

    Result SetCurrentPosition(int64_t position) override {
        if (!m_rendered) return kFail;
        // FLUSH throws away data already queued, so the seek takes effect at once and a paused
        // pipeline prerolls a new frame. ACCURATE asks for the exact position rather than a nearby
        // keyframe, at the price of more decoding.
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        return gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, std::max<int64_t>(position, 0) * kNsPer100Ns)
                   ? kOk
                   : kFail;
    }

    Result CanSeekAbsolute() override {
        if (!m_rendered) return kFalse;
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_TIME);
        gboolean seekable = FALSE;
        // A query nobody answers leaves seekable at FALSE, so it counts as not seekable.
        if (gst_element_query(m_pipeline, q)) gst_query_parse_seeking(q, nullptr, &seekable, nullptr, nullptr);
        gst_query_unref(q);
        // Demuxers report seeking over a source whether or not the server serves byte ranges,
        // and a seek on one that does not would break the stream.
        if (m_web && !m_web->ServesRanges()) return kFalse;
        return seekable ? kOk : kFalse;
    }

    Result GetVolume(long& level) override {
        level = 0;
        if (!m_rendered || !HasAudio()) return kNoInterface;
        double linear = gst_stream_volume_get_volume(GST_STREAM_VOLUME(m_pipeline), GST_STREAM_VOLUME_FORMAT_LINEAR);
        // The level is 2000 * log10(linear): 1.0 gives 0, 0.5 gives -602 and 0.1 gives -2000. Zero
        // is handled apart because its logarithm is minus infinity, and very small volumes stop at
        // -10000.
        level = linear <= 0 ? -10000 : std::max(-10000L, std::lround(2000.0 * std::log10(linear)));
        return kOk;
    }

    Result PutVolume(long level) override {
        if (!m_rendered || !HasAudio()) return kNoInterface;
        const long clamped = std::clamp(level, -10000L, 0L);
        // The inverse of GetVolume: -2000 gives 0.1. The bottom of the range is forced to true
        // silence, since the formula would still leave 0.00001 there.
        const double linear = clamped <= -10000 ? 0.0 : std::pow(10.0, clamped / 2000.0);
        gst_stream_volume_set_volume(GST_STREAM_VOLUME(m_pipeline), GST_STREAM_VOLUME_FORMAT_LINEAR, linear);
        return kOk;
    }

    Result GetSourceSize(int& width, int& height) override {
        std::lock_guard lock(m_frameMutex);
        width = m_frame.width;
        height = m_frame.height;
        return HasVideo() ? kOk : kNoInterface;
    }

    VideoFrame CurrentFrame() override {
        std::lock_guard lock(m_frameMutex);
        // The copy shares the pixel memory through its shared_ptr, so a painter may go on using it
        // without the lock while newer frames replace m_frame.
        return m_frame;
    }

    bool TakeEvent(long& code) override {
        std::lock_guard lock(m_mutex);
        if (m_events.empty()) return false;
        code = m_events.front();
        m_events.pop_front();
        return true;
    }

    void SetEventNotify(std::function<void()> notify) override {
        std::lock_guard lock(m_mutex);
        m_eventNotify = std::move(notify);
    }

    void SetFrameNotify(std::function<void()> notify) override {
        std::lock_guard lock(m_frameMutex);
        m_frameNotify = std::move(notify);
    }

    std::string ErrorText() const override {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

    // The pointer is borrowed: no reference is added, and it is good only until the next render or
    // the destruction of the graph.
    GstElement* Pipeline() const { return m_rendered ? m_pipeline : nullptr; }

private:
    static constexpr Result kIntermediate = 0x00040237;

    // Blocks the calling thread until the pipeline has prerolled, has failed or the deadline
    // passes. Any earlier graph is torn down first, so a failed render leaves nothing of the old
    // one to play.
    Result Build(const std::string& uri) {
        Teardown();
        if (!EnsureGst()) return Fail("The media layer could not start");
        // The deadline is fixed before the web source is opened, so both waits draw on one budget:
        // with 15000 ms and 4000 ms spent opening, 11000 ms are left for the preroll.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.renderTimeoutMs);
        std::string pipelineUri = uri;
        if (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0) {
            // Web media come through the program's own HTTP client, fed to the pipeline as
            // bytes, so that a stopped or sought movie never leaves a transfer to the media
            // layer's web source, whose teardown could crash the process.
            WebFeedOptions feedOptions;
            feedOptions.timeouts.connectMs = m_options.renderTimeoutMs;
            // The stall limit has a floor: a render timeout of 5000 gives 5000 for connecting but
            // still 15000 for stalls.
            feedOptions.timeouts.stallMs = std::max(m_options.renderTimeoutMs, 15000);
            m_web = std::make_shared<WebFeed>(uri, feedOptions);
            if (!m_web->Open(m_options.renderTimeoutMs)) {
                // The text is put together before the reset, because the feed that holds the
                // reason is destroyed by it.
                const std::string text = m_web->TimedOut() ? "The media source did not answer in time"
                                                           : "The media source failed: " + m_web->Error();
                m_web.reset();
                return Fail(text);
            }
            pipelineUri = "appsrc://";
        }
        m_pipeline = gst_element_factory_make("playbin", nullptr);
        GstElement* videoSink = gst_element_factory_make("appsink", nullptr);
        if (!m_pipeline || !videoSink) {
            // No pipeline has taken the sink yet, so it has to be released here. A playbin that
            // was made stays in m_pipeline for the next Teardown to release.
            if (videoSink) gst_object_unref(videoSink);
            return Fail("The media layer lacks its player elements");
        }
        // Turns the floating reference of a new element into one owned here, which Teardown gives
        // back.
        gst_object_ref_sink(m_pipeline);
        // BGRx is the byte order VideoFrame promises; playbin converts other raw formats to match
        // these caps.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
        // With sync on, frames are handed over at their presentation time. One buffer with drop
        // makes a late reader lose old frames instead of blocking the decoder.
        g_object_set(videoSink, "caps", caps, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks {};
        callbacks.new_preroll = &GstMediaGraph::OnPreroll;
        callbacks.new_sample = &GstMediaGraph::OnSample;
        // The callbacks get a plain pointer to this object and hold no reference, which is why the
        // pipeline has to be stopped before the object is destroyed.
        gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &callbacks, this, nullptr);
        g_object_set(m_pipeline, "uri", pipelineUri.c_str(), "video-sink", videoSink, nullptr);
        // Pictures, sound and the volume only: no subtitles, no deinterlacing and no colour
        // balance, each of which would copy every frame once more.
        constexpr guint kVideo = 1 << 0, kAudio = 1 << 1, kSoftVolume = 1 << 4;
        g_object_set(m_pipeline, "flags", kVideo | kAudio | kSoftVolume, nullptr);
        if (!m_options.audioSink.empty()) {
            GError* error = nullptr;
            // TRUE gives the bin ghost pads for its unlinked pads, so that playbin can link to it
            // like a single sink. If no bin comes back, playbin keeps its default audio output.
            GstElement* audioSink = gst_parse_bin_from_description(m_options.audioSink.c_str(), TRUE, &error);
            if (error) g_error_free(error);
            if (audioSink) g_object_set(m_pipeline, "audio-sink", audioSink, nullptr);
        }
        // Must be connected before the state change below, during which playbin creates its source
        // and emits the signal.
        if (pipelineUri == "appsrc://") g_signal_connect(m_pipeline, "source-setup", G_CALLBACK(&GstMediaGraph::OnSourceSetup), this);

        GstBus* bus = gst_element_get_bus(m_pipeline);
        // Installed before the pipeline leaves NULL, so that neither an early error nor the end of
        // the preroll is missed.
        gst_bus_set_sync_handler(bus, &GstMediaGraph::OnBusMessage, this, nullptr);
        gst_object_unref(bus);

        {
            // The progress flags are reset before the state change, as messages can arrive while
            // that call is still running. With m_building set, OnBusMessage treats an error as a
            // failed build rather than a playback event.
            std::lock_guard lock(m_mutex);
            m_building = true;
            m_prerolled = false;
            m_buildFailed = false;
            m_error.clear();
        }
        // Called without m_mutex held: messages posted during the change run OnBusMessage, perhaps
        // on this very thread, and it takes that mutex.
        if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            std::lock_guard lock(m_mutex);
            m_buildFailed = true;
        }
        bool ready;
        {
            std::unique_lock lock(m_mutex);
            // The predicate also covers a result that came before the wait began, in which case it
            // returns at once.
            ready = m_built.wait_until(lock, deadline, [this] { return m_prerolled || m_buildFailed; });
            m_building = false;
            if (!ready) m_error = "The media source did not answer in time";
            else if (m_buildFailed && m_error.empty()) m_error = "The media could not be rendered";
            ready = ready && !m_buildFailed;
        }
        if (!ready) {
            std::string text = ErrorText();
            Teardown();
            return Fail(text);
        }
        gint nVideo = 0, nAudio = 0;
        // The counts are read only after the preroll, when playbin has found the streams.
        g_object_get(m_pipeline, "n-video", &nVideo, "n-audio", &nAudio, nullptr);
        m_videoStreams = nVideo;
        m_audioStreams = nAudio;
        if (nVideo == 0 && nAudio == 0) {
            Teardown();
            return Fail("The media holds no stream that can be played");
        }
        // Set last, because the controls and queries take this flag as their proof that m_pipeline
        // is usable. The pipeline rests in PAUSED here, which counts as Stopped.
        m_rendered = true;
        m_state = GraphState::Stopped;
        return kOk;
    }

    // Takes m_mutex itself, so it must not be called with that mutex held.
    Result Fail(const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_error = text;
        return kFail;
    }

    Result Change(GstState target, GraphState logical) {
        if (!m_rendered) return kFail;
        if (gst_element_set_state(m_pipeline, target) == GST_STATE_CHANGE_FAILURE) return kFail;
        // Records the request as soon as GStreamer accepts it, even if the change is still under
        // way; a refused change leaves the old state in place.
        m_state = logical;
        return kOk;
    }

    // Can be called at any stage, including on a graph that was never built. The error text is
    // kept, so that ErrorText still works afterwards.
    void Teardown() {
        // A read waiting on the server ends first, so that the streaming thread can stop.
        if (m_web) m_web->Stop();
        if (m_pipeline) {
            // Going to NULL stops the streaming threads, after which no sink or source callback
            // can touch this object. No mutex may be held here, since those callbacks take them
            // and the call would wait for them.
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(m_pipeline);
            // The bus can outlive the pipeline if someone else holds a reference, so its pointer
            // to this object is removed.
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
        // The feed is released only after the pipeline has stopped, because OnWebNeedData works
        // with a raw pointer to it.
        m_web.reset();
        m_rendered = false;
        m_videoStreams = m_audioStreams = 0;
        {
            std::lock_guard lock(m_frameMutex);
            m_frame = {};
        }
        std::lock_guard lock(m_mutex);
        // Events of the old graph must not be taken for events of the next one.
        m_events.clear();
    }

    static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(self->m_pipeline);
        // The notify function is copied under the lock and called after it, so that it may call
        // TakeEvent or ErrorText without deadlock.
        std::function<void()> notify;
        {
            std::lock_guard lock(self->m_mutex);
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ASYNC_DONE:
                // Flushing seeks and later state changes also end in ASYNC_DONE; outside a build
                // it means nothing here.
                if (self->m_building) {
                    self->m_prerolled = true;
                    self->m_built.notify_all();
                }
                break;
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                if (self->m_building) {
                    // While building, the first error is kept, as later ones are often just its
                    // consequences. After the build, the newest error replaces the text and an
                    // abort event is queued.
                    if (self->m_error.empty() && error) self->m_error = error->message;
                    self->m_buildFailed = true;
                    self->m_built.notify_all();
                } else {
                    if (error) self->m_error = error->message;
                    self->m_events.push_back(kEventErrorAbort);
                    notify = self->m_eventNotify;
                }
                if (error) g_error_free(error);
                break;
            }
            case GST_MESSAGE_EOS:
                // Only the pipeline's own end of stream counts, which it posts once all its sinks
                // have finished.
                if (fromPipeline && !self->m_building) {
                    self->m_events.push_back(kEventComplete);
                    notify = self->m_eventNotify;
                }
                break;
            default:
                break;
            }
        }
        if (notify) notify();
        // A dropped message is the handler's to release: one kept would keep its source, and
        // through it the whole pipeline with its bus and that bus's sockets, alive.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    static GstFlowReturn OnPreroll(GstAppSink* sink, gpointer data) {
        // The pull hands over a reference to the sample, and Keep takes charge of releasing it.
        // The preroll path is what supplies a picture while the pipeline is paused, such as after
        // a seek.
        static_cast<GstMediaGraph*>(data)->Keep(gst_app_sink_pull_preroll(sink));
        return GST_FLOW_OK;
    }

    static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
        static_cast<GstMediaGraph*>(data)->Keep(gst_app_sink_pull_sample(sink));
        return GST_FLOW_OK;
    }

    // Keeps the sample mapped until the last painter lets it go.
    void Keep(GstSample* sample) {
        // A pull gives null when the sink has stopped or reached the end of the stream.
        if (!sample) return;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
            gst_sample_unref(sample);
            return;
        }
        struct Mapped {
            GstSample* sample;
            GstMapInfo map;
        };
        // Lives on the heap because the map must stay at one address until it is unmapped, long
        // after this call returns.
        auto* mapped = new Mapped {sample, {}};
        if (!gst_buffer_map(buffer, &mapped->map, GST_MAP_READ)) {
            gst_sample_unref(sample);
            delete mapped;
            return;
        }
        VideoFrame frame;
        frame.width = GST_VIDEO_INFO_WIDTH(&info);
        frame.height = GST_VIDEO_INFO_HEIGHT(&info);
        frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        // Painters read stride times height bytes, so a smaller buffer is refused: 640 by 480 with
        // a stride of 2560 needs 1,228,800 bytes.
        if (mapped->map.size < static_cast<size_t>(frame.stride) * frame.height) {
            gst_buffer_unmap(buffer, &mapped->map);
            gst_sample_unref(sample);
            delete mapped;
            return;
        }
        // The deleter unmaps before it drops the sample, since the sample holds the buffer. It
        // runs on whichever thread lets the last copy go.
        frame.pixels = std::shared_ptr<const uint8_t>(mapped->map.data, [mapped](const uint8_t*) {
            gst_buffer_unmap(gst_sample_get_buffer(mapped->sample), &mapped->map);
            gst_sample_unref(mapped->sample);
            delete mapped;
        });
        std::function<void()> notify;
        {
            std::lock_guard lock(m_frameMutex);
            m_frame = std::move(frame);
            notify = m_frameNotify;
        }
        if (notify) notify();
    }

    static void OnSourceSetup(GstElement*, GstElement* source, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        // The signal hands over whatever source playbin chose; only an appsrc has the calls used
        // below.
        if (!GST_IS_APP_SRC(source)) return;
        GstAppSrc* src = GST_APP_SRC(source);
        if (self->m_web) {
            const int64_t size = self->m_web->Size();
            // A negative size means the length is unknown and is not passed on.
            if (size >= 0) gst_app_src_set_size(src, size);
            // Random access lets the demuxer jump about in the file through OnWebSeekData. Without
            // byte ranges the source is declared a plain stream, to be read from front to back.
            gst_app_src_set_stream_type(src, self->m_web->ServesRanges() ? GST_APP_STREAM_TYPE_RANDOM_ACCESS
                                                                         : GST_APP_STREAM_TYPE_STREAM);
            g_object_set(src, "format", GST_FORMAT_BYTES, nullptr);
            GstAppSrcCallbacks callbacks {};
            callbacks.need_data = &GstMediaGraph::OnWebNeedData;
            callbacks.seek_data = &GstMediaGraph::OnWebSeekData;
            gst_app_src_set_callbacks(src, &callbacks, self, nullptr);
            return;
        }
        // Without a media type no caps are set, and the container is recognised from the data.
        if (!self->m_memType.empty()) {
            GstCaps* caps = gst_caps_from_string(self->m_memType.c_str());
            if (caps) {
                gst_app_src_set_caps(src, caps);
                gst_caps_unref(caps);
            }
        }
        gst_app_src_set_size(src, static_cast<gint64>(self->m_memSize));
        gst_app_src_set_stream_type(src, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
        g_object_set(src, "format", GST_FORMAT_BYTES, nullptr);
        GstAppSrcCallbacks callbacks {};
        callbacks.need_data = &GstMediaGraph::OnNeedData;
        callbacks.seek_data = &GstMediaGraph::OnSeekData;
        gst_app_src_set_callbacks(src, &callbacks, self, nullptr);
    }

    static void OnNeedData(GstAppSrc* src, guint length, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        std::lock_guard lock(self->m_memMutex);
        // An empty block ends the stream on the first request.
        if (self->m_memOffset >= self->m_memSize) {
            gst_app_src_end_of_stream(src);
            return;
        }
        // At least 4096 bytes go out per request, except at the end. A block of 10000 bytes read
        // with length 4096 is sent as 4096, 4096 and 1808, and the next request ends the stream.
        const uint64_t chunk = std::min<uint64_t>(std::max<guint>(length, 4096), self->m_memSize - self->m_memOffset);
        // The caller keeps the bytes alive while the player lives, so they are wrapped, not copied.
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(self->m_memData + self->m_memOffset), chunk, 0, chunk,
            nullptr, nullptr);
        GST_BUFFER_OFFSET(buffer) = self->m_memOffset;
        self->m_memOffset += chunk;
        // The push takes over the buffer reference, so there is nothing to release here.
        gst_app_src_push_buffer(src, buffer);
    }

    static gboolean OnSeekData(GstAppSrc*, guint64 offset, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        std::lock_guard lock(self->m_memMutex);
        // An offset equal to the size is accepted; the next request then finds no bytes left and
        // ends the stream.
        if (offset > self->m_memSize) return FALSE;
        self->m_memOffset = offset;
        return TRUE;
    }

    // The web feed's bytes are pushed from the source's own streaming thread, where seeks are
    // served too, so no byte of a position given up can follow a seek. The wait for bytes
    // ends when the source's pad flushes (a seek or a stop) or the feed stops.
    static void OnWebNeedData(GstAppSrc* src, guint length, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        WebFeed* feed = self->m_web.get();
        if (!feed) return;
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(src), "src");
        auto flushing = [pad] {
            if (!pad) return false;
            // Pad flags are changed under the object lock, so they are read under it too.
            GST_OBJECT_LOCK(pad);
            const bool f = GST_PAD_IS_FLUSHING(pad);
            GST_OBJECT_UNLOCK(pad);
            return f;
        };
        // Taken before the read, so that it names the first byte of the buffer rather than the one
        // after it.
        const uint64_t offset = feed->Position();
        std::vector<uint8_t> bytes;
        // Keeps requests between 4 KiB and 256 KiB: a length of 100 asks for 4096 and one of
        // 1,000,000 for 262,144.
        const size_t want = std::clamp<size_t>(length, 4096, 256 * 1024);
        switch (feed->ReadSome(want, bytes, flushing)) {
        case WebFeed::ReadEnd::kData: {
            const size_t n = bytes.size();
            // The vector moves to the heap and belongs to the buffer, whose release function
            // deletes it when GStreamer drops the last reference.
            auto* held = new std::vector<uint8_t>(std::move(bytes));
            GstBuffer* buffer = gst_buffer_new_wrapped_full(
                GST_MEMORY_FLAG_READONLY, held->data(), n, 0, n, held,
                [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
            GST_BUFFER_OFFSET(buffer) = offset;
            gst_app_src_push_buffer(src, buffer);
            break;
        }
        case WebFeed::ReadEnd::kEnd:
            gst_app_src_end_of_stream(src);
            break;
        case WebFeed::ReadEnd::kFailed: {
            const std::string why = "The media source failed: " + feed->Error();
            // The error reaches OnBusMessage, where it fails a running build or queues an abort
            // event. Ending the stream afterwards stops further requests for bytes.
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s", why.c_str()), (nullptr));
            gst_app_src_end_of_stream(src);
            break;
        }
        case WebFeed::ReadEnd::kInterrupted:
            // Nothing is pushed and no error raised, because a seek or a stop has made this
            // request void.
            break;
        }
        if (pad) gst_object_unref(pad);
    }

    static gboolean OnWebSeekData(GstAppSrc*, guint64 offset, gpointer data) {
        auto* self = static_cast<GstMediaGraph*>(data);
        return self->m_web && self->m_web->Seek(offset);
    }

    MediaGraphOptions m_options;
    // An owned reference, or null when no pipeline exists. It can be set while m_rendered is still
    // false, during a build.
    GstElement* m_pipeline = nullptr;
    bool m_rendered = false;
    std::shared_ptr<WebFeed> m_web;  // the bytes of media read from a web address
    int m_videoStreams = 0;
    int m_audioStreams = 0;
    GraphState m_state = GraphState::Stopped;

    mutable std::mutex m_mutex;  // events, build progress, error text
    std::condition_variable m_built;
    bool m_building = false;
    bool m_prerolled = false;
    bool m_buildFailed = false;
    std::string m_error;
    std::deque<long> m_events;
    std::function<void()> m_eventNotify;

    // Guards m_frame and m_frameNotify apart from m_mutex, so that painting does not compete with
    // event handling.
    std::mutex m_frameMutex;
    VideoFrame m_frame;
    std::function<void()> m_frameNotify;

    std::mutex m_memMutex;
    const uint8_t* m_memData = nullptr;
    uint64_t m_memSize = 0;
    // Stays at or below m_memSize: OnSeekData refuses anything beyond it and OnNeedData never
    // advances past the end.
    uint64_t m_memOffset = 0;
    std::string m_memType;
};

std::mutex g_factoryMutex;
MediaGraphFactory g_factory;

}  // namespace

std::unique_ptr<MediaGraph> CreateGstMediaGraph(const MediaGraphOptions& options) {
    return std::make_unique<GstMediaGraph>(options);
}

GstElement* GstPipelineOf(MediaGraph* graph) {
    // The cast gives null for a graph of another class, such as a test's fake, and for a null
    // graph.
    auto* gst = dynamic_cast<GstMediaGraph*>(graph);
    return gst ? gst->Pipeline() : nullptr;
}

bool HasMediaElement(const char* name) {
    if (!EnsureGst()) return false;
    // Looks the name up in the registry without creating the element. The factory found comes with
    // a reference that has to be given back.
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

void SetMediaGraphFactory(MediaGraphFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    // An empty function restores the default GStreamer graph.
    g_factory = std::move(factory);
}

std::unique_ptr<MediaGraph> CreateMediaGraph() {
    {
        std::lock_guard lock(g_factoryMutex);
        // The factory runs with g_factoryMutex held, so it must not call CreateMediaGraph or
        // SetMediaGraphFactory; calling CreateGstMediaGraph from it is fine.
        if (g_factory) return g_factory();
    }
    return CreateGstMediaGraph({});
}

}  // namespace movie
