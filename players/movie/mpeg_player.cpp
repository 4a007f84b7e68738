#include "players/movie/mpeg_player.h"

#include <cairo.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/thread.h"
#include "platform/ui_call.h"
#include "players/common/player_log.h"
#include "players/movie/color_slider.h"
#include "players/movie/player_rules.h"
#include "players/movie/shape_button.h"
#include "res/text_format.h"

namespace {

constexpr int kPositionTimerId = 30;
constexpr int kPositionTimerMs = 300;
constexpr int kBarHeight = 35;
constexpr int kPauseWaitMs = 3000;
constexpr int kResetWaitMs = 500;
constexpr long kSilent = -10000;
// The messages' strings in the language library.
constexpr int kStrNoExtension = 40050;
constexpr int kStrCannotLoad = 40051;   // "%x": the result code
constexpr int kStrUnknownType = 40052;  // "%s": the extension
constexpr int kStrMsgCaption = 40053;
constexpr int kStrNoFilter = 40054;      // "%8.8X": the result code
constexpr int kStrRenderFailed = 40055;  // "%x": the result code

std::mutex g_boxMutex;
CMpegPlayer::MessageBoxHandler g_boxHandler;

unsigned Hex(movie::Result r) { return static_cast<unsigned>(r); }

std::string Utf8(const wxString& text) { return text.utf8_string(); }

void ShowBox(const wxString& text, const wxString& caption) {
    CMpegPlayer::MessageBoxHandler handler;
    {
        std::lock_guard lock(g_boxMutex);
        handler = g_boxHandler;
    }
    if (handler) handler(text, caption);
    else wxMessageBox(text, caption, wxOK);
}

}  // namespace

// What posts from the media threads reach: it outlives the window, so a late post finds the
// player gone and is dropped.
struct CMpegPlayer::Handle {
    explicit Handle(CMpegPlayer* player) : target(player) {}
    platform::UiHandle<CMpegPlayer> target;
    std::atomic<bool> framePending {false};
};

CMpegPlayer::CMpegPlayer(const PlayerRect* position) : m_handle(std::make_shared<Handle>(this)) {
    if (position) m_constructRect = *position;
    // The whole client area is painted here; wx must not erase it first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CMpegPlayer::OnPaint, this);
    Bind(wxEVT_TIMER, &CMpegPlayer::OnPositionTimer, this, kPositionTimerId);
    Bind(wxEVT_PLAYER_MESSAGE, &CMpegPlayer::OnMessage, this);
    Bind(wxEVT_SIZE, &CMpegPlayer::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CMpegPlayer::OnMouseDown, this);
    Bind(wxEVT_KEY_UP, &CMpegPlayer::OnKeyUp, this);
    // The player uses no key press: the page turns with it as ever.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (!players::PassKeyToPage(this, event)) event.Skip();
    });
    Bind(wxEVT_MOVE, &CMpegPlayer::OnMove, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMpegPlayer::OnCloseRequest, this);
}

CMpegPlayer::~CMpegPlayer() {
    LogMessage("MpegPlayer Destroyer");
    m_handle->target.Clear();
    StopPositionTimer();
    LeaveFullScreen();
    if (m_popupFrame) {
        // The frame held only this window; it goes with it.
        players::PopupFrame* frame = m_popupFrame;
        m_popupFrame = nullptr;
        frame->EndDrag();
        frame->Destroy();
    }
    if (m_bOpen) {
        try {
            Reset();
        } catch (...) {
        }
    }
    m_graph.reset();
}

void CMpegPlayer::SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_boxMutex);
    g_boxHandler = std::move(handler);
}

void CMpegPlayer::Msg(const char* format, ...) {
    char buf[kPlayerLogTextMax + 1 + 4];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    ShowBox(wxString::FromUTF8(platform::CutUtf8(buf, kPlayerLogTextMax)),
            wxString::FromUTF8(res::TextOr(kStrMsgCaption, "MM Player Message")));
}

void CMpegPlayer::Box(const wxString& text) { ShowBox(text, wxEmptyString); }

void CMpegPlayer::SetWindowTitle(const wxString& title, int logicalPage, int physicalPage) {
    m_strTitle = players::PopupCaption(title, logicalPage, physicalPage);
}

void CMpegPlayer::SetSize(const PlayerRect& rc) {
    m_posRect = rc;
    m_localRect = {0, 0, rc.Width(), rc.Height()};
    m_videoRect = wxRect(0, 0, rc.Width(), std::max(0, rc.Height() - kBarHeight));
    // The bar follows the rectangle: the window may have taken its size before (docked back
    // from a popup, the page's host moves the window first).
    LayoutBar();
    Refresh(false);
}

void CMpegPlayer::SetFileName(const wxString& name) {
    m_strFileName = name;
    const movie::NameKind kind = movie::ClassifyName(Utf8(name));
    m_local = kind.local;
    m_audioOnly = kind.audioOnly;
}

wxRect CMpegPlayer::VideoRect() const {
    // In full screen the video shows in the full-screen window, not here.
    return m_fullScreen ? wxRect() : m_videoRect;
}

bool CMpegPlayer::HasAudio() const { return m_graph && m_graph->IsRendered() && m_graph->HasAudio(); }

void CMpegPlayer::EnableControls(bool enable) {
    m_seekEnabled = enable;
    m_volumeEnabled = enable;
    SyncBar();
}

int CMpegPlayer::FailOpen(const wxString& why) {
    m_opening = false;
    m_playWhenOpen = false;
    m_graphBuilt = 0;
    m_graph.reset();
    m_openFailure = why;
    EnableControls(false);
    Refresh(false);
    return 0;
}

int CMpegPlayer::OpenFile() {
    LogMessage("OpenFile Start");
    // The open is attempted once; a later call reports how that attempt goes.
    if (m_bOpen) return m_graphBuilt || m_opening ? 1 : 0;
    m_bOpen = 1;

    const std::string name = Utf8(m_strFileName);
    const std::string uri = movie::MediaUri(name);
    if (uri.rfind("file:", 0) == 0) {
        // The media source would open a FIFO or a device blocking, inside a state change no
        // bound reaches: only a regular file is handed on.
        const int fd = platform::OpenRegularFile(name.c_str(), O_RDONLY);
        if (fd < 0) {
            const int err = errno;
            const char* why = err == EINVAL ? "Not a regular file" : std::strerror(err);
            LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(movie::kFail), why);
            return FailOpen(wxString::Format("%s\n%s", m_strFileName, wxString::FromUTF8(why)));
        }
        ::close(fd);
    }
    std::shared_ptr<movie::MediaGraph> graph = movie::CreateMediaGraph();
    if (!graph) {
        LogMessage("Failed to CoCreate. GB. hresult(0x%x), %s", Hex(movie::kFail), "The media layer is not available");
        return FailOpen(wxString::Format("%s\n%s", m_strFileName, "The media layer is not available"));
    }
    // The graph is built on a worker: a damaged file or a slow server keeps it busy up to the
    // render bound, and the page must not wait for it. The result comes back to this thread;
    // a player gone meanwhile drops it, and the worker's graph goes with the result.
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
        handle->target.Post([graph, r, hasVideo, threw, error](CMpegPlayer& player) {
            player.FinishOpen(graph, r, hasVideo, threw, error);
        });
    });
    worker.Detach();
    Refresh(false);
    return 1;
}

void CMpegPlayer::FinishOpen(std::shared_ptr<movie::MediaGraph> graph, movie::Result r, bool hasVideo, bool threw,
                             const std::string& error) {
    if (!m_opening) return;
    if (threw) {
        LogMessage("Failed to CoCreate. GB except. hresult(0x%x), %s, %s", 0u, "The operation completed.",
                   Utf8(m_strTitle).c_str());
        FailOpen(wxString::Format("%s\n%s", m_strFileName, "The media could not be read"));
        return;
    }
    if (r >= 0 && !m_audioOnly && !hasVideo) {
        // A movie name whose media holds no picture has nothing to show in its window.
        LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(movie::kNoInterface), "The media holds no video stream");
        FailOpen(wxString::Format("%s\n%s", m_strFileName, "The media holds no video stream"));
        return;
    }
    if (r < 0) {
        LogMessage("Failed to RenderFile. hresult(0x%x), %s ", Hex(r), error.c_str());
        FailOpen(wxString::Format("%s\n%s", m_strFileName, wxString::FromUTF8(error)));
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
bool CMpegPlayer::ConnectGraph(bool ownerIsDisplay) {
    // The video is painted into this window whichever window the platform would have made its
    // owner, so ownerIsDisplay changes nothing here.
    (void)ownerIsDisplay;
    std::shared_ptr<Handle> handle = m_handle;
    m_graph->SetEventNotify([handle] {
        handle->target.Post([](CMpegPlayer& player) { player.WindowProc(WM_PLAYER_GRAPH_EVENT, 0, 0); });
    });
    m_graph->SetFrameNotify([handle] {
        // One repaint at a time is queued; frames arriving meanwhile are painted by it.
        if (handle->framePending.exchange(true)) return;
        handle->target.Post([](CMpegPlayer& player) { player.OnNewFrame(); });
    });
    m_duration = GetDuration();
    m_lastVolume = movie::RememberedLevel(GetCurVolume());
    m_volumeSliderPos = movie::VolumeSliderForLevel(m_lastVolume);
    UpdateTimeText();
    m_state = PLAYER_STOPPED;
    m_renderCompleted = 1;
    EnableControls(true);
    Refresh(false);
    return true;
}

int CMpegPlayer::RenderFile() {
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
    movie::Result r = m_graph->Render(movie::MediaUri(Utf8(m_strFileName)));
    if (r < 0) {
        LogMessage("Failed RenderFile. hresult(0x%x)", Hex(r));
    } else {
        m_graphBuilt = 1;
        ok = 1;
        Refresh(false);
    }
    m_renderCompleted = 1;
    LogMessage("RenderFile End");
    return ok;
}

void CMpegPlayer::Play() {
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
                StartPositionTimer();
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

long CMpegPlayer::Pause() {
    m_playWhenOpen = false;
    StopPositionTimer();
    if (m_state != PLAYER_PLAYING || !m_graph) return movie::kOk;
    movie::Result r = m_graph->Pause();
    if (r >= 0) {
        movie::GraphState state;
        r = m_graph->GetState(kPauseWaitMs, state);
    }
    if (r < 0) {
        Box(wxString::Format("\r\n*** Failed(%08lx) in Pause()!\r\n", static_cast<unsigned long>(Hex(r))));
        return r;
    }
    m_state = PLAYER_PAUSED;
    return r;
}

long CMpegPlayer::Stop() {
    m_playWhenOpen = false;
    if (m_state == PLAYER_STOPPED || !m_graph) return movie::kOk;
    const movie::Result r = m_graph->Stop();
    if (r < 0) {
        Box(wxString::Format("\r\n*** Failed(%08lx) in Stop()!\r\n", static_cast<unsigned long>(Hex(r))));
        return r;
    }
    m_state = PLAYER_STOPPED;
    Refresh(false);
    return r;
}

long CMpegPlayer::Reset() {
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
    Refresh(false);
    return r;
}

long CMpegPlayer::HandleGraphEvent() {
    if (!m_graph) return movie::kOk;
    long code = 0;
    while (m_graph && m_graph->TakeEvent(code)) {
        if (code == movie::kEventComplete) {
            // Full screen returns the video to the page before the rewind.
            LeaveFullScreen();
            Reset();
        }
    }
    return movie::kOk;
}

int64_t CMpegPlayer::GetDuration() {
    int64_t media = 0;
    if (!m_graph || m_graph->GetDuration(media) < 0) return 0;
    return media / 10000;
}

// Some streams (MP3 without a header that says its length) learn their duration only while
// they play; until then the scales read it again.
int64_t CMpegPlayer::KnownDuration() {
    if (m_duration <= 0) m_duration = GetDuration();
    return m_duration;
}

long CMpegPlayer::SetPosition(int pos) {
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

void CMpegPlayer::UpdateTimeText() {
    if (!m_bOpen || !m_graph || !m_graph->IsRendered()) return;
    int64_t position = 0;
    m_graph->GetCurrentPosition(position);
    m_timeText = movie::TimeText(position, KnownDuration());
    SyncBar();
}

void CMpegPlayer::SetVolume(int volume) {
    // Without audio there is nothing the level could apply to.
    if (!HasAudio()) return;
    m_volumeSliderPos = volume;
    m_lastVolume = movie::LevelForVolumeSlider(volume);
    m_graph->PutVolume(m_lastVolume);
}

long CMpegPlayer::GetCurVolume() {
    long level = 0;
    if (!HasAudio() || m_graph->GetVolume(level) < 0) return 0;
    return level;
}

long CMpegPlayer::MuteAudio() {
    if (!HasAudio()) return movie::kOk;
    return m_graph->PutVolume(kSilent);
}

long CMpegPlayer::ResumeAudio() {
    if (!HasAudio()) return 0;
    return m_graph->PutVolume(m_lastVolume);
}

void CMpegPlayer::RedrawMovieScreen() { Refresh(false); }

void CMpegPlayer::MoveEvent() {
    LogMessage("MoveEvent Start");
    if (m_local && m_graph && m_graph->IsRendered()) {
        int64_t current = 0, stop = 0;
        if (m_graph->GetPositions(current, stop) >= 0) m_graph->SetCurrentPosition(current);
    }
    LogMessage("MoveEvent End");
}

void CMpegPlayer::StartPositionTimer() {
    if (!m_positionTimer) m_positionTimer = std::make_unique<wxTimer>(this, kPositionTimerId);
    m_positionTimer->Start(kPositionTimerMs);
}

void CMpegPlayer::StopPositionTimer() {
    if (m_positionTimer) m_positionTimer->Stop();
}

void CMpegPlayer::OnPositionTimer(wxTimerEvent&) {
    if (m_state == PLAYER_STOPPED || !m_graph || !m_graph->IsRendered()) return;
    int64_t position = 0;
    m_graph->GetCurrentPosition(position);
    if (auto slider = movie::SeekSliderFor(position, KnownDuration())) m_seekSliderPos = *slider;
    UpdateTimeText();
    SyncBar();
}

bool CMpegPlayer::WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_PLAYER_GRAPH_EVENT:
        HandleGraphEvent();
        return true;
    case WM_PLAYER_COMMAND:
        HandleMpegPlayer(static_cast<unsigned>(wParam));
        return true;
    case WM_PLAYER_MUTE_COMMAND:
        HandleMpegPlayerMute(static_cast<unsigned>(wParam));
        return true;
    case WM_PLAYER_SEEK_SLIDER:
        // The slider has moved by the time its report arrives: its position is the bar's.
        if (m_seekSlider) m_seekSliderPos = m_seekSlider->GetPos();
        HandleSliderPlay(static_cast<int>(wParam));
        return true;
    case WM_PLAYER_VOLUME_SLIDER:
        if (m_volumeSlider) m_volumeSliderPos = m_volumeSlider->GetPos();
        HandleSliderVolume(static_cast<int>(wParam));
        return true;
    default:
        return false;
    }
}

void CMpegPlayer::OnMessage(PlayerMessageEvent& event) { WindowProc(event.message, event.wParam, event.lParam); }

void CMpegPlayer::HandleMpegPlayer(unsigned command) {
    switch (command) {
    case ID_PLAYER_PLAY:
        Play();
        break;
    case ID_PLAYER_PAUSE:
        Pause();
        break;
    case ID_PLAYER_STOP:
        Reset();
        break;
    case ID_PLAYER_FULLSCREEN:
        FullScreen();
        break;
    case ID_PLAYER_POPUP:
        Popup();
        break;
    case ID_PLAYER_DOCKING:
        Docking();
        break;
    default:
        break;
    }
}

void CMpegPlayer::HandleMpegPlayerMute(unsigned command) {
    if (command == ID_PLAYER_MUTE) {
        m_muted = true;
        MuteAudio();
    } else if (command == ID_PLAYER_UNMUTE) {
        m_muted = false;
        ResumeAudio();
    }
    LayoutBar();
}

void CMpegPlayer::SeekToSlider() {
    SetPosition(m_seekSliderPos);
    UpdateTimeText();
}

void CMpegPlayer::HandleSliderPlay(int code) {
    if (!m_bOpen || !m_graphBuilt) return;
    switch (code) {
    case PLAYER_SLIDER_MOVE:
        StopPositionTimer();
        SeekToSlider();
        break;
    case PLAYER_SLIDER_END:
        StartPositionTimer();
        break;
    case PLAYER_SLIDER_JUMP:
        SeekToSlider();
        break;
    default:
        break;
    }
}

void CMpegPlayer::HandleSliderVolume(int code) {
    if (code < PLAYER_SLIDER_MOVE || code > PLAYER_SLIDER_JUMP || !HasAudio()) return;
    m_muted = false;
    SetVolume(m_volumeSliderPos);
}

void CMpegPlayer::OnNewFrame() {
    m_handle->framePending = false;
    if (m_audioOnly || m_state == PLAYER_STOPPED) return;
    if (m_fullScreen) {
        if (m_playerWnd) m_playerWnd->Refresh(false);
        return;
    }
    // A new frame is drawn into the window at once. Invalidating it instead would have GTK
    // redraw the host window under the picture for every frame, as its child windows share
    // the host's drawing.
    const wxRect video = VideoRect();
    GdkWindow* window = IsShownOnScreen() ? GTKGetDrawingWindow() : nullptr;
    if (!window || !gdk_window_is_viewable(window) || video.IsEmpty()) {
        RefreshRect(video, false);
        return;
    }
    const cairo_rectangle_int_t area {video.x, video.y, video.width, video.height};
    cairo_region_t* region = cairo_region_create_rectangle(&area);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window, region);
    if (cairo_t* cr = context ? gdk_drawing_context_get_cairo_context(context) : nullptr) PaintVideo(cr);
    if (context) gdk_window_end_draw_frame(window, context);
    cairo_region_destroy(region);
}

wxVisualAttributes CMpegPlayer::GetDefaultAttributes() const {
    // Every paint asks (for the paint context's font and colours); the theme's answer is
    // looked up once rather than for every frame of a movie.
    static const wxVisualAttributes attributes = wxWindow::GetClassDefaultAttributes();
    return attributes;
}

void CMpegPlayer::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    auto* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    if (!cr) return;
    cairo_save(cr);
    // The paint context may reach past this window (the region GTK redraws): only ours is ours.
    const wxSize client = GetClientSize();
    cairo_rectangle(cr, 0, 0, client.x, client.y);
    cairo_clip(cr);
    // Black, with the audio picture for a sound when there is one, and the bar's band along
    // the bottom in the desktop's button face colour; the video shows over them.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (!m_fullScreen) {
        const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
        cairo_set_source_rgb(cr, face.Red() / 255.0, face.Green() / 255.0, face.Blue() / 255.0);
        cairo_rectangle(cr, 0, client.y - kBarHeight, client.x, kBarHeight);
        cairo_fill(cr);
    }
    PaintVideo(cr);
    cairo_restore(cr);
    if (m_audioOnly && !m_fullScreen) PaintAudioPicture(dc);
    if (!m_openFailure.empty()) PaintFailure(dc);
}

// A sound's picture over the area above the bar, in its own proportions, when the library has
// one.
void CMpegPlayer::PaintAudioPicture(wxDC& dc) {
    static const wxBitmap picture = movie::LoadFace(1058);
    const wxSize client = GetClientSize();
    const int high = client.y - 33;
    if (!picture.IsOk() || high <= 0 || client.x <= 0) return;
    const double pw = picture.GetWidth(), ph = picture.GetHeight();
    double w, h;
    if (client.x > high) {
        h = high;
        w = pw * high / ph;
    } else {
        w = client.x;
        h = ph * client.x / pw;
    }
    const wxImage scaled =
        picture.ConvertToImage().Scale(std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h)));
    dc.DrawBitmap(wxBitmap(scaled), static_cast<int>((client.x - w) / 2), static_cast<int>((high - h) / 2));
}

// A failed open says why in the video area, in white over black.
void CMpegPlayer::PaintFailure(wxDC& dc) {
    wxRect video = VideoRect();
    if (video.width < 8 || video.height < 8) return;
    dc.SetClippingRegion(video);
    dc.SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)));
    dc.SetTextForeground(wxColour(255, 255, 255));
    dc.DrawLabel(m_openFailure, video.Deflate(4), wxALIGN_CENTER);
    dc.DestroyClippingRegion();
}

// The newest frame scaled into the video rectangle; nothing when there is none to show.
void CMpegPlayer::PaintVideo(cairo_t* cr) { PaintVideoInto(cr, VideoRect()); }

void CMpegPlayer::PaintVideoInto(cairo_t* cr, const wxRect& video) {
    const bool showVideo = m_graphBuilt && m_graph && !m_audioOnly && m_state != PLAYER_STOPPED;
    const movie::VideoFrame frame = showVideo ? m_graph->CurrentFrame() : movie::VideoFrame {};
    if (frame.pixels && frame.width > 0 && frame.height > 0 && video.width > 0 && video.height > 0) {
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(frame.pixels.get()), CAIRO_FORMAT_RGB24, frame.width, frame.height,
            frame.stride);
        cairo_save(cr);
        cairo_rectangle(cr, video.x, video.y, video.width, video.height);
        cairo_clip(cr);
        cairo_translate(cr, video.x, video.y);
        cairo_scale(cr, static_cast<double>(video.width) / frame.width,
                    static_cast<double>(video.height) / frame.height);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        // Edge pixels repeat, so the scaled picture has no dark seam at its border.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
    }
}

void CMpegPlayer::SetMpegFilePoint(const uint8_t* data, uint64_t size) {
    m_memData = data;
    m_memSize = size;
}

void CMpegPlayer::Open() {
    if (m_bOpen) return;
    const std::string name = Utf8(m_strFileName);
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

bool CMpegPlayer::IsWindowsMediaFile(const wxString& name) { return movie::IsWindowsMediaName(Utf8(name)); }

long CMpegPlayer::OpenWindowsMediaFile(const wxString& name) {
    if (!movie::HasMediaElement("asfdemux")) {
        LogMessage("WMAsfWriter filter 생성에 실패했습니다. hr=0x%x", Hex(movie::kNoInterface));
        return movie::kNoInterface;
    }
    const std::string path = Utf8(name);
    const int fd = platform::OpenRegularFile(path.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    if (fd < 0) {
        Msg("%s", res::FormatString(kStrCannotLoad, "The media file could not be loaded. hr=0x%x",
                                    {static_cast<unsigned long long>(Hex(movie::kFail))})
                      .c_str());
        return movie::kFail;
    }
    m_strFileName = name;
    m_local = 1;
    m_audioOnly = movie::ClassifyName(path).audioOnly;
    m_graph = movie::CreateMediaGraph();
    const movie::Result r = m_graph ? m_graph->Render(movie::MediaUri(path)) : movie::kFail;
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
