#include "players/movie/mpeg_movie.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/thread.h"
#include "players/common/player_log.h"
#include "players/movie/player_rules.h"
#include "res/text_format.h"

namespace {

constexpr int kPauseWaitMs = 3000;
constexpr int kResetWaitMs = 500;
constexpr long kSilent = -10000;
// The messages' strings in the language library.
constexpr int kStrNoExtension = 40050;
constexpr int kStrCannotLoad = 40051;   // "%x": the result code
constexpr int kStrUnknownType = 40052;  // "%s": the extension
constexpr int kStrNoFilter = 40054;      // "%8.8X": the result code
constexpr int kStrRenderFailed = 40055;  // "%x": the result code

unsigned Hex(movie::Result r) { return static_cast<unsigned>(r); }

// "<name>\n<why>", as a failed open shows it in the player.
std::string FailureText(const std::string& name, const std::string& why) { return name + "\n" + why; }

}  // namespace

// What posts from the media threads and the open's worker reach: it outlives the movie, so a
// late post finds the movie gone and is dropped.
struct CMpegMovie::Handle {
    explicit Handle(CMpegMovie* movie) : target(movie) {}
    platform::UiHandle<CMpegMovie> target;
    std::atomic<bool> framePending {false};
};

CMpegMovie::CMpegMovie(movie::MpegMovieView* view) : m_view(view), m_handle(std::make_shared<Handle>(this)) {}

CMpegMovie::~CMpegMovie() { Detach(); }

void CMpegMovie::Detach() { m_handle->target.Clear(); }

void CMpegMovie::Msg(const char* format, ...) {
    char buf[kPlayerLogTextMax + 1 + 4];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    m_view->Message(platform::CutUtf8(buf, kPlayerLogTextMax));
}

void CMpegMovie::SetFileName(const std::string& name) {
    m_fileName = name;
    const movie::NameKind kind = movie::ClassifyName(name);
    m_local = kind.local;
    m_audioOnly = kind.audioOnly;
}

bool CMpegMovie::HasAudio() const { return m_graph && m_graph->IsRendered() && m_graph->HasAudio(); }

void CMpegMovie::EnableControls(bool enable) {
    m_seekEnabled = enable;
    m_volumeEnabled = enable;
    m_view->ControlsChanged();
}

int CMpegMovie::FailOpen(const std::string& why, movie::FailureKind kind) {
    m_opening = false;
    m_playWhenOpen = false;
    m_graphBuilt = 0;
    m_graph.reset();
    m_openFailure = why;
    m_placeholder = {};
    if (!why.empty()) {
        // The path and the media layer's words stay in the log; the page shows the name and why.
        m_placeholder = movie::PlaceholderFor(m_fileName, kind);
        std::string detail = why;
        std::replace(detail.begin(), detail.end(), '\n', ' ');
        LogMessage("OpenFile failed: %s; shown as \"%s\" - \"%s\"", detail.c_str(), m_placeholder.title.c_str(),
                   m_placeholder.reason.c_str());
    }
    EnableControls(false);
    m_view->Redraw();
    return 0;
}

int CMpegMovie::OpenFile() {
    LogMessage("OpenFile Start");
    // The open is attempted once; a later call reports how that attempt goes.
    if (m_bOpen) return m_graphBuilt || m_opening ? 1 : 0;
    m_bOpen = 1;

    const std::string& name = m_fileName;
    const std::string uri = movie::MediaUri(name);
    if (uri.rfind("file:", 0) == 0) {
        // The media source would open a FIFO or a device blocking, inside a state change no
        // bound reaches: only a regular file is handed on.
        const int fd = platform::OpenRegularFile(name.c_str(), O_RDONLY);
        if (fd < 0) {
            const int err = errno;
            const char* why = err == EINVAL ? "Not a regular file" : std::strerror(err);
            LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(movie::kFail), why);
            return FailOpen(FailureText(name, why), movie::FailureKindFor(name, err));
        }
        ::close(fd);
    }
    std::shared_ptr<movie::MediaGraph> graph = movie::CreateMediaGraph();
    if (!graph) {
        LogMessage("Failed to CoCreate. GB. hresult(0x%x), %s", Hex(movie::kFail), "The media layer is not available");
        return FailOpen(FailureText(name, "The media layer is not available"));
    }
    // The graph is built on a worker: a damaged file or a slow server keeps it busy up to the
    // render bound, and the page must not wait for it. The result comes back to this thread;
    // a movie gone meanwhile drops it, and the worker's graph goes with the result.
    m_opening = true;
    std::shared_ptr<Handle> handle = m_handle;
    platform::Thread worker([handle, graph, uri] {
        movie::Result r = movie::kFail;
        bool threw = false;
        try {
            r = graph->Render(uri);
        } catch (...) {
            threw = true;
        }
        const bool hasVideo = !threw && r >= 0 && graph->HasVideo();
        const std::string error = threw ? std::string() : graph->ErrorText();
        handle->target.Post([graph, r, hasVideo, threw, error](CMpegMovie& movie) {
            movie.FinishOpen(graph, r, hasVideo, threw, error);
        });
    });
    worker.Detach();
    m_view->Redraw();
    return 1;
}

void CMpegMovie::FinishOpen(std::shared_ptr<movie::MediaGraph> graph, movie::Result r, bool hasVideo, bool threw,
                            const std::string& error) {
    if (!m_opening) return;
    if (threw) {
        LogMessage("Failed to CoCreate. GB except. hresult(0x%x), %s, %s", 0u, "The operation completed.",
                   m_view->Title().c_str());
        FailOpen(FailureText(m_fileName, "The media could not be read"), movie::FailureKindFor(m_fileName, 0));
        return;
    }
    if (r >= 0 && !m_audioOnly && !hasVideo) {
        // A movie name whose media holds no picture has nothing to show in its window.
        LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(movie::kNoInterface), "The media holds no video stream");
        FailOpen(FailureText(m_fileName, "The media holds no video stream"));
        return;
    }
    if (r < 0) {
        LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(r), error.c_str());
        FailOpen(FailureText(m_fileName, error), movie::FailureKindFor(m_fileName, 0));
        return;
    }
    m_opening = false;
    m_graph = std::move(graph);
    m_graphBuilt = 1;
    LogMessage("OpenFile : successed to get GB");
    ConnectGraph(false);
    LogMessage(" OpenFile End");
    if (m_playWhenOpen) {
        m_playWhenOpen = false;
        Play();
    }
}

// Opening steps after the graph is built: notifications, duration, the remembered volume, the
// bar's values.
bool CMpegMovie::ConnectGraph(bool ownerIsDisplay) {
    // The video is painted into the player's window whichever window the platform would have
    // made its owner, so ownerIsDisplay changes nothing here.
    (void)ownerIsDisplay;
    std::shared_ptr<Handle> handle = m_handle;
    m_graph->SetEventNotify([handle] {
        handle->target.Post([](CMpegMovie& movie) { movie.HandleGraphEvent(); });
    });
    m_graph->SetFrameNotify([handle] {
        // One repaint at a time is queued; frames arriving meanwhile are painted by it.
        if (handle->framePending.exchange(true)) return;
        handle->target.Post([](CMpegMovie& movie) {
            movie.m_handle->framePending = false;
            movie.m_view->NewFrame();
        });
    });
    m_duration = GetDuration();
    m_lastVolume = movie::RememberedLevel(GetCurVolume());
    m_volumeSliderPos = movie::VolumeSliderForLevel(m_lastVolume);
    UpdateTimeText();
    m_state = PLAYER_STOPPED;
    m_renderCompleted = 1;
    EnableControls(true);
    m_view->Redraw();
    return true;
}

int CMpegMovie::RenderFile() {
    LogMessage("RenderFile Start");
    if (m_graphBuilt) {
        LogMessage("RenderFile Already Start");
        return 1;
    }
    if (!m_graph) {
        LogMessage("Failed RenderFile / invalid GB. hresult(0x%x)", 1u);
        return 0;
    }
    int ok = 0;
    movie::Result r = m_graph->Render(movie::MediaUri(m_fileName));
    if (r < 0) {
        LogMessage("Failed RenderFile. hresult(0x%x)", Hex(r));
    } else {
        m_graphBuilt = 1;
        ok = 1;
        m_view->Redraw();
    }
    m_renderCompleted = 1;
    LogMessage("RenderFile End");
    return ok;
}

void CMpegMovie::Play() {
    try {
        if (m_state == PLAYER_PLAYING) return;
        if (!m_bOpen) OpenFile();
        if (m_opening) {
            // Plays as soon as the graph is there.
            m_playWhenOpen = true;
            return;
        }
        if (m_bOpen && RenderFile() == 1) {
            if (m_state != PLAYER_PLAYING && m_graph) {
                const movie::Result r = m_graph->Run();
                m_view->StartPositionTimer();
                LogMessage("play hresult = 0x%x", Hex(r));
                // A run that failed does not show as playing.
                if (r >= 0) m_state = PLAYER_PLAYING;
            }
            EnableControls(true);
        } else {
            EnableControls(false);
        }
    } catch (...) {
        m_state = PLAYER_STOPPED;
        EnableControls(false);
        LogMessage("Err Play");
    }
}

long CMpegMovie::Pause() {
    m_playWhenOpen = false;
    m_view->StopPositionTimer();
    if (m_state != PLAYER_PLAYING || !m_graph) return movie::kOk;
    movie::Result r = m_graph->Pause();
    if (r >= 0) {
        movie::GraphState state;
        r = m_graph->GetState(kPauseWaitMs, state);
    }
    if (r < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "\r\n*** Failed(%08lx) in Pause()!\r\n", static_cast<unsigned long>(Hex(r)));
        m_view->Box(text);
        return r;
    }
    m_state = PLAYER_PAUSED;
    return r;
}

long CMpegMovie::Stop() {
    m_playWhenOpen = false;
    if (m_state == PLAYER_STOPPED || !m_graph) return movie::kOk;
    const movie::Result r = m_graph->Stop();
    if (r < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "\r\n*** Failed(%08lx) in Stop()!\r\n", static_cast<unsigned long>(Hex(r)));
        m_view->Box(text);
        return r;
    }
    m_state = PLAYER_STOPPED;
    m_view->Redraw();
    return r;
}

long CMpegMovie::Reset() {
    m_playWhenOpen = false;
    if (m_state == PLAYER_RESET || !m_bOpen || !m_graph) return 0;
    movie::GraphState state;
    m_graph->GetState(kResetWaitMs, state);
    // Stop acts only on a graph that runs or pauses; a freshly opened one is stopped already.
    if (m_state != PLAYER_STOPPED) Stop();
    movie::Result r = movie::kOk;
    if (m_graph->IsRendered()) {
        r = m_graph->SetCurrentPosition(0);
        m_graph->StopWhenReady();
    }
    m_state = PLAYER_RESET;
    m_view->Redraw();
    return r;
}

long CMpegMovie::HandleGraphEvent() {
    if (!m_graph) return movie::kOk;
    long code = 0;
    while (m_graph && m_graph->TakeEvent(code)) {
        if (code == movie::kEventComplete) {
            // Full screen returns the video to the page before the rewind.
            m_view->LeaveFullScreen();
            Reset();
        }
    }
    return movie::kOk;
}

int64_t CMpegMovie::GetDuration() {
    int64_t media = 0;
    if (!m_graph || m_graph->GetDuration(media) < 0) return 0;
    return media / 10000;
}

// Some streams (MP3 without a header that says its length) learn their duration only while
// they play; until then the scales read it again.
int64_t CMpegMovie::KnownDuration() {
    if (m_duration <= 0) m_duration = GetDuration();
    return m_duration;
}

long CMpegMovie::SetPosition(int pos) {
    movie::Result r = movie::kFalse;
    if (!m_graph || !m_graph->IsRendered()) return r;
    try {
        const int64_t target = movie::SeekTarget(KnownDuration(), pos);
        r = m_graph->CanSeekAbsolute();
        if (r == movie::kOk) {
            m_graph->SetCurrentPosition(target);
            m_seekSliderPos = pos;
            UpdateTimeText();
        }
        LogMessage("SetPosition : %x", Hex(r));
    } catch (...) {
    }
    return r;
}

void CMpegMovie::UpdateTimeText() {
    if (!m_bOpen || !m_graph || !m_graph->IsRendered()) return;
    int64_t position = 0;
    m_graph->GetCurrentPosition(position);
    m_timeText = movie::TimeText(position, KnownDuration());
    m_view->ControlsChanged();
}

void CMpegMovie::SeekToSlider() {
    SetPosition(m_seekSliderPos);
    UpdateTimeText();
}

void CMpegMovie::SetVolume(int volume) {
    // Without audio there is nothing the level could apply to.
    if (!HasAudio()) return;
    m_volumeSliderPos = volume;
    m_lastVolume = movie::LevelForVolumeSlider(volume);
    m_graph->PutVolume(m_lastVolume);
}

long CMpegMovie::GetCurVolume() {
    long level = 0;
    if (!HasAudio() || m_graph->GetVolume(level) < 0) return 0;
    return level;
}

long CMpegMovie::MuteAudio() {
    if (!HasAudio()) return movie::kOk;
    return m_graph->PutVolume(kSilent);
}

long CMpegMovie::ResumeAudio() {
    if (!HasAudio()) return 0;
    return m_graph->PutVolume(m_lastVolume);
}

void CMpegMovie::MoveEvent() {
    LogMessage("MoveEvent Start");
    if (m_local && m_graph && m_graph->IsRendered()) {
        int64_t current = 0, stop = 0;
        if (m_graph->GetPositions(current, stop) >= 0) m_graph->SetCurrentPosition(current);
    }
    LogMessage("MoveEvent End");
}

void CMpegMovie::OnPositionTick() {
    if (m_state == PLAYER_STOPPED || !m_graph || !m_graph->IsRendered()) return;
    int64_t position = 0;
    m_graph->GetCurrentPosition(position);
    if (auto slider = movie::SeekSliderFor(position, KnownDuration())) m_seekSliderPos = *slider;
    UpdateTimeText();
    m_view->ControlsChanged();
}

void CMpegMovie::SetMpegFilePoint(const uint8_t* data, uint64_t size) {
    m_memData = data;
    m_memSize = size;
}

void CMpegMovie::Open() {
    if (m_bOpen) return;
    const std::string& name = m_fileName;
    if (name.find('.') == std::string::npos) {
        Msg("%s", res::TextOr(kStrNoExtension,
                              "The file's name has no extension, so its format is unknown.")
                      .c_str());
        return;
    }
    const movie::NameKind kind = movie::ClassifyName(name);
    const auto type = movie::MemoryMediaType(kind.extension);
    if (!type) {
        Msg("%s\n",
            res::FormatString(kStrUnknownType, "Unknown file type %s", {kind.extension}).c_str());
        return;
    }
    if (kind.extension == "mpa" || kind.extension == "mp3") m_audioOnly = true;
    m_graph = movie::CreateMediaGraph();
    if (!m_graph || !m_memData) {
        Msg("%s\n", res::FormatString(kStrNoFilter, "Could not create filter HRESULT 0x%8.8X",
                                      {static_cast<unsigned long long>(Hex(m_graph ? movie::kFail : movie::kNoInterface))})
                        .c_str());
        m_graph.reset();
        return;
    }
    const movie::Result r = m_graph->RenderMemory(m_memData, m_memSize, *type);
    if (r < 0) {
        LogMessage("Failed to create graph and render file HRESULT 0x%8.8X", Hex(r));
        m_graph.reset();
    } else {
        m_graphBuilt = 1;
        ConnectGraph(true);
    }
    m_bOpen = 1;
}

long CMpegMovie::OpenWindowsMediaFile(const std::string& name) {
    if (!movie::HasMediaElement("asfdemux")) {
        LogMessage("WMAsfWriter filter 생성에 실패했습니다. hr=0x%x", Hex(movie::kNoInterface));
        return movie::kNoInterface;
    }
    const int fd = platform::OpenRegularFile(name.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    if (fd < 0) {
        Msg("%s", res::FormatString(kStrCannotLoad, "The media file could not be loaded. hr=0x%x",
                                    {static_cast<unsigned long long>(Hex(movie::kFail))})
                      .c_str());
        return movie::kFail;
    }
    m_fileName = name;
    m_local = 1;
    m_audioOnly = movie::ClassifyName(name).audioOnly;
    m_graph = movie::CreateMediaGraph();
    const movie::Result r = m_graph ? m_graph->Render(movie::MediaUri(name)) : movie::kFail;
    m_bOpen = 1;
    if (r < 0) {
        Msg("%s\n", res::FormatString(kStrRenderFailed, "FAILED(hr=0x%x) in RenderOutputPins(pGB, pBF)",
                                      {static_cast<unsigned long long>(Hex(r))})
                        .c_str());
        FailOpen();
        return r;
    }
    m_graphBuilt = 1;
    ConnectGraph(false);
    return movie::kOk;
}
