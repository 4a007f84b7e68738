/*
 * Opens a movie through a media graph and runs its playback, position and controller bar. OpenFile
 * and OpenURL end the old movie and pass to BeginOpen, whose detached worker renders the graph and
 * posts the outcome to FinishOpen. Until that arrives, Start and SetTimeMs only record what was
 * asked, and FinishOpen applies it. A generation number, raised by closing and by opening, tells a
 * current result from a stale one. Notices from the graph also come back as posts through the
 * shared Handle, so the movie's state is changed by posted calls and not on the media threads.
 */
#include "players/quicktime/qt_movie.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/thread.h"
#include "platform/ui_call.h"
#include "players/common/player_log.h"
#include "players/media/media_uri.h"

namespace {

// The graph counts time in units of 100 ns: 2500 ms is 25,000,000 of them.
constexpr int64_t k100nsPerMs = 10000;
// Longest wait for a seek to show its frame.
constexpr int kSeekSettleMs = 1000;

// A file's URI whatever its name holds: text in a name never picks a media source.
std::string FileUri(const std::string& path) {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    // The empty string is what OpenFile takes as a name that makes no URI.
    if (!uri) return std::string();
    std::string result = uri;
    g_free(uri);
    return result;
}

}  // namespace

// What the media threads and the opening worker reach: it outlives the movie, so a late post
// finds it gone and is dropped.
struct CQTMovie::Handle {
    explicit Handle(CQTMovie* movie) : target(movie) {}
    platform::UiHandle<CQTMovie> target;
    // Set when a frame notice queues a repaint and cleared when that repaint runs; atomic because
    // the two happen on different threads.
    std::atomic<bool> framePending{false};
};

CQTMovie::CQTMovie() : m_handle(std::make_shared<Handle>(this)) {}

CQTMovie::~CQTMovie() {
    // Cleared before closing, so that no post still under way reaches a movie being taken apart.
    m_handle->target.Clear();
    Close();
}

// An empty path is refused before Close, so the current movie stays. A result of 1 says only that
// the opening has begun; its outcome shows later in IsOpen or OpenFailure.
int CQTMovie::OpenFile(const std::string& path) {
    if (path.empty()) return 0;
    Close();
    m_name = path;
    const std::string uri = FileUri(path);
    if (uri.empty()) {
        FailOpen("the name is no file name");
        return 0;
    }
    // A FIFO or a device would block the media source inside a state change that no bound
    // reaches: only a regular file is handed on.
    const int fd = platform::OpenRegularFile(path.c_str(), O_RDONLY);
    if (fd < 0) {
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        FailOpen(err == EINVAL ? "not a regular file" : std::strerror(err));
        return 0;
    }
    ::close(fd);
    return BeginOpen(path, uri, 1);
}

int CQTMovie::OpenURL(const std::string& name) {
    if (name.empty()) return 0;
    if (name.rfind("http://", 0) != 0) return OpenFile(name);
    Close();
    m_name = name;
    // The first attempt stands for the plain load, the second for the asynchronous one.
    return BeginOpen(name, movie::MediaUri(name), 2);
}

int CQTMovie::BeginOpen(const std::string& name, const std::string& uri, int attempts) {
    std::shared_ptr<movie::MediaGraph> graph = movie::CreateMediaGraph();
    if (!graph) {
        FailOpen("the media layer is not available");
        return 0;
    }
    m_opening = true;
    m_failure.clear();
    // The worker carries this number back, so FinishOpen can tell which opening the result belongs
    // to.
    const uint64_t generation = ++m_generation;
    std::shared_ptr<Handle> handle = m_handle;
    // Captures copies and shared pointers but not the movie, which may be deleted while Render
    // still runs.
    platform::Thread worker([handle, graph, uri, attempts, generation, name] {
        std::shared_ptr<movie::MediaGraph> g = graph;
        movie::Result r = movie::kFail;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // A retry gets a new graph rather than the one whose Render failed. If none can be
            // made, g is null and the tests of g below count.
            if (attempt > 0) g = movie::CreateMediaGraph();
            if (!g) break;
            try {
                r = g->Render(uri);
            } catch (...) {
                // An exception counts as a failed attempt and does not leave the worker.
                r = movie::kFail;
            }
            if (r >= 0) break;
            if (attempt + 1 < attempts)
                LogMessage("QTPlayer: %s did not open (%s), trying again", name.c_str(),
                           g->ErrorText().c_str());
        }
        const bool hasVideo = g && r >= 0 && g->HasVideo();
        const std::string error =
            g ? g->ErrorText() : std::string("the media layer is not available");
        // The posted call shares ownership of the graph, so it lives until FinishOpen takes it or
        // the post is dropped.
        handle->target.Post([g, r, hasVideo, error, generation](CQTMovie& movie) {
            movie.FinishOpen(generation, g, r, hasVideo, error);
        });
    });
    // Nothing waits for the worker, so closing or deleting the movie does not block on a slow
    // source.
    worker.Detach();
    return 1;
}

void CQTMovie::FinishOpen(uint64_t generation, std::shared_ptr<movie::MediaGraph> graph,
                          movie::Result result, bool hasVideo, const std::string& error) {
    // A close or another open since then made this result stale.
    if (!m_opening || generation != m_generation) return;
    m_opening = false;
    if (result < 0) {
        FailOpen(error.empty() ? std::string("the media could not be read") : error);
        return;
    }
    // m_graph is not set yet, so a movie with sound alone is released along with the last
    // reference to its graph.
    if (!hasVideo) {
        FailOpen("the movie holds no picture");
        return;
    }
    m_graph = std::move(graph);
    std::shared_ptr<Handle> handle = m_handle;
    m_graph->SetEventNotify(
        [handle] { handle->target.Post([](CQTMovie& movie) { movie.TakeGraphEvents(); }); });
    m_graph->SetFrameNotify([handle] {
        // One repaint at a time is queued; frames arriving meanwhile are painted by it.
        if (handle->framePending.exchange(true)) return;
        handle->target.Post([handle](CQTMovie& movie) {
            // Cleared before the repaint is asked for, so a frame arriving from here on queues its
            // own.
            handle->framePending = false;
            // The picture and the bar's position with it.
            movie.InvalidateController();
        });
    });
    int width = 0, height = 0;
    m_graph->GetSourceSize(width, height);
    m_naturalBox = {0, 0, width, height};
    CreateController();
    // In a window already placed, the controller fills it from the first frame on.
    const qt::QtRect client = WindowRect();
    // Without a window WindowRect is empty, and the bounds CreateController took from the
    // picture's size stay.
    if (!client.Empty()) m_controller.bounds = client;
    m_open = 1;
    // m_opening is already false here, so the call seeks the graph instead of recording the
    // position again. It comes before Start so that playing begins at the place asked for; -1
    // means that none was asked.
    if (m_pendingPosMs >= 0) SetTimeMs(m_pendingPosMs);
    m_pendingPosMs = -1;
    if (m_startWhenOpen) Start();
    m_startWhenOpen = false;
    MovieChanged();
}

void CQTMovie::FailOpen(const std::string& why) {
    // Logged before the name is cleared below. The reason stays in m_failure until the next
    // BeginOpen.
    LogMessage("QTPlayer: %s could not be opened: %s", m_name.c_str(), why.c_str());
    m_failure = why;
    m_opening = false;
    m_startWhenOpen = false;
    m_pendingPosMs = -1;
    m_name.clear();
    if (m_window) m_window->InvalidateRect(m_window->ClientRect());
}

void CQTMovie::Close() {
    // An open on its way is dropped with the movie.
    ++m_generation;
    m_opening = false;
    m_startWhenOpen = false;
    m_pendingPosMs = -1;
    // A movie from NewMovie is open without a graph, hence the two separate tests.
    if (m_open || m_graph) {
        if (m_graph) {
            // The notices are taken off before Stop, so that stopping does not call back into this
            // movie.
            m_graph->SetEventNotify(nullptr);
            m_graph->SetFrameNotify(nullptr);
            m_graph->Stop();
        }
        m_graph.reset();
        m_hasController = false;
        m_controller = {};
        m_playing = false;
        m_seekTargetMs = -1;
        m_open = 0;
        if (m_window) m_window->InvalidateRect(m_window->ClientRect());
    }
    m_name.clear();
}

// The result has a controller but no graph: its time and duration read 0, and Start and seeks do
// nothing.
void CQTMovie::NewMovie() {
    Close();
    m_name = "Untitled";
    m_naturalBox = {};
    CreateController();
    m_open = 1;
}

void CQTMovie::Attach(qt::QtMovieWindow* window) { m_window = window; }

void CQTMovie::Detach() {
    // Closes while the window is still known, because Close asks it to repaint.
    Close();
    m_window = nullptr;
}

void CQTMovie::CreateController() {
    // Starting from a fresh controller also ends a drag in progress.
    m_controller = {};
    m_controller.bounds = qt::ControllerBoundsForMovie(m_naturalBox.Width(), m_naturalBox.Height());
    m_hasController = true;
}

void CQTMovie::SetControllerBounds(const qt::QtRect& bounds) {
    if (!m_hasController) return;
    m_controller.bounds = bounds;
    ActionFilter(qt::kActionBoundsChanged);
}

int CQTMovie::FrameHeight() const { return m_window ? m_window->FrameHeight() : 0; }
int CQTMovie::MenuHeight() const { return m_window ? m_window->MenuHeight() : 0; }
int CQTMovie::CaptionHeight() const { return m_window ? m_window->CaptionHeight() : 0; }
qt::QtRect CQTMovie::WindowRect() const { return m_window ? m_window->ClientRect() : qt::QtRect{}; }

bool CQTMovie::DispatchEvent(const qt::MovieEvent& event) {
    if (!m_hasController) return false;
    const qt::BarLayout layout = Layout();
    using Kind = qt::MovieEvent::Kind;
    // During a drag, motion and release belong to the slider wherever the pointer is, even off the
    // bar. Other events are refused, and only the release ends the drag.
    if (m_controller.dragging) {
        if (event.kind == Kind::Motion || event.kind == Kind::LeftUp) {
            SetTimeMs(qt::SliderTimeMs(layout, event.x, DurationMs()));
            if (event.kind == Kind::LeftUp) m_controller.dragging = false;
            MovieChanged();
            return true;
        }
        return false;
    }
    if (event.kind != Kind::LeftDown) return false;
    switch (qt::HitController(layout, event.x, event.y)) {
        case qt::BarPart::Play:
            if (m_playing)
                StopMovie();
            else
                Start();
            MovieChanged();
            return true;
        case qt::BarPart::Slider:
            m_controller.dragging = true;
            // The press itself already moves the movie to the pointer, before any motion.
            SetTimeMs(qt::SliderTimeMs(layout, event.x, DurationMs()));
            MovieChanged();
            return true;
        case qt::BarPart::Menu:
            ActionFilter(qt::kActionMenuButton);
            return true;
        default:
            return false;
    }
}

void CQTMovie::Start() {
    if (m_opening) {
        m_startWhenOpen = true;
        return;
    }
    if (!m_graph) return;
    // A movie at its end starts again from the beginning, as the controller's play does.
    const int64_t duration = DurationMs();
    // The end is passed through the same clamp as a seek, so a movie sent there by GoToEnd counts
    // as ended. An unknown duration reads 0 and skips the rewind.
    if (duration > 0 && TimeMs() >= qt::ClampPositionMs(duration, duration)) SetTimeMs(0);
    if (m_graph->Run() >= 0)
        m_playing = true;
    else
        LogMessage("QTPlayer: %s does not play: %s", m_name.c_str(), m_graph->ErrorText().c_str());
}

void CQTMovie::StopMovie() {
    // Cancels a start still waiting for the opening, even though there is no graph to pause yet.
    m_startWhenOpen = false;
    if (!m_graph) return;
    m_graph->Pause();
    m_playing = false;
}

void CQTMovie::GoToBeginning() { SetTimeMs(0); }

void CQTMovie::GoToEnd() {
    // While opening the duration reads 0, so going on would record the beginning as the place to
    // start from.
    if (m_opening) return;
    SetTimeMs(DurationMs());
}

int64_t CQTMovie::TimeMs() {
    if (m_opening) return std::max<int64_t>(m_pendingPosMs, 0);
    if (!m_graph) return 0;
    int64_t position = 0;
    // After a seek the graph may have no position to give for a while; the target stands in, or 0
    // when there was no seek. The first position reported drops it.
    if (m_graph->GetCurrentPosition(position) < 0) return std::max<int64_t>(m_seekTargetMs, 0);
    m_seekTargetMs = -1;
    return position / k100nsPerMs;
}

void CQTMovie::SetTimeMs(int64_t ms) {
    if (m_opening) {
        m_pendingPosMs = std::max<int64_t>(ms, 0);
        return;
    }
    if (!m_graph) return;
    // The target is held to the movie's length, then turned into graph units; a refused seek
    // leaves the earlier target as it was.
    const int64_t target = qt::ClampPositionMs(ms, DurationMs());
    if (m_graph->SetCurrentPosition(target * k100nsPerMs) < 0) {
        LogMessage("QTPlayer: %s cannot go to %lld ms", m_name.c_str(),
                   static_cast<long long>(target));
        return;
    }
    // The movie's time is set when the call returns, as the controller's own was: the seek is
    // let settle (bounded), and until the graph reports a position again it is the target.
    movie::GraphState state;
    // Blocks the caller for up to a second. The outcome is not looked at: the target is kept
    // either way.
    m_graph->GetState(kSeekSettleMs, state);
    m_seekTargetMs = target;
}

int64_t CQTMovie::DurationMs() {
    if (!m_graph) return 0;
    int64_t duration = 0;
    if (m_graph->GetDuration(duration) < 0) return 0;
    return duration / k100nsPerMs;
}

void CQTMovie::MovieChanged() { InvalidateController(); }

void CQTMovie::InvalidateController() {
    if (m_window && m_hasController) m_window->InvalidateRect(m_controller.bounds);
}

movie::VideoFrame CQTMovie::CurrentFrame() {
    return m_graph ? m_graph->CurrentFrame() : movie::VideoFrame{};
}

void CQTMovie::TakeGraphEvents() {
    // The post may run after a close, when the graph is gone.
    if (!m_graph) return;
    long code = 0;
    // Drains the queue, since several events may be waiting by the time one post runs.
    while (m_graph->TakeEvent(code)) {
        if (code == movie::kEventComplete) {
            m_playing = false;
        } else if (code == movie::kEventErrorAbort) {
            m_playing = false;
            LogMessage("QTPlayer: %s stopped: %s", m_name.c_str(), m_graph->ErrorText().c_str());
        }
    }
    InvalidateController();
}

void CQTHostedMovie::CreateController() {
    // The base goes first, because it sets the bounds that are invalidated here.
    CQTMovie::CreateController();
    // The controller's bounds are drawn anew in the window.
    if (Window()) Window()->InvalidateRect(GetController().bounds);
}

void CQTHostedMovie::ActionFilter(int action) {
    if (!Window()) return;
    if (action == qt::kActionBoundsChanged) {
        Window()->InvalidateRect(GetController().bounds);
        return;
    }
    if (action != qt::kActionMenuButton || !m_owner) return;
    // Both states are read once, before the menu opens, and serve the texts and the lookup alike,
    // so the chosen number refers to the list that was shown.
    const bool fullScreen = m_owner->IsFullscreen() != 0;
    const bool poppedUp = m_owner->IsPopupMode() != 0;
    std::vector<std::string> items;
    for (int id : qt::ControllerMenuStrings(fullScreen, poppedUp))
        items.push_back(m_owner->LibraryString(id));
    const int chosen = Window()->TrackTextMenu(items);
    // A message of 0 means the choice asks for nothing, and none is posted.
    if (const unsigned message = qt::ControllerMenuMessage(chosen, fullScreen, poppedUp))
        Window()->PostPlayerMessage(message);
}
