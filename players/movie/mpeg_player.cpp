#include "players/movie/mpeg_player.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/encoding.h"
#include "players/common/player_log.h"
#include "players/movie/color_slider.h"
#include "players/movie/player_rules.h"
#include "players/movie/shape_button.h"
#include "res/text_format.h"

namespace {

constexpr int kPositionTimerId = 30;
constexpr int kPositionTimerMs = 300;
constexpr int kBarHeight = 35;
// The failed open's placeholder (wxColour's 0xBBGGRR).
constexpr unsigned long kPlaceholderFill = 0xEEEEEE;
constexpr unsigned long kPlaceholderFrame = 0xA0A0A0;
constexpr unsigned long kPlaceholderText = 0x505050;
// The developer boxes' caption in the language library.
constexpr int kStrMsgCaption = 40053;

wxString MessageCaption() { return wxString::FromUTF8(res::TextOr(kStrMsgCaption, "MM Player Message")); }

std::mutex g_boxMutex;
CMpegPlayer::MessageBoxHandler g_boxHandler;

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

// The window as the movie sees it.
class CMpegPlayer::MovieView : public movie::MpegMovieView {
public:
    explicit MovieView(CMpegPlayer& player) : m_player(player) {}
    void Redraw() override { m_player.Refresh(false); }
    void ControlsChanged() override { m_player.SyncBar(); }
    void StartPositionTimer() override { m_player.StartPositionTimer(); }
    void StopPositionTimer() override { m_player.StopPositionTimer(); }
    void LeaveFullScreen() override { m_player.LeaveFullScreen(); }
    void NewFrame() override { m_player.OnNewFrame(); }
    void Box(const std::string& text) override { ShowBox(wxString::FromUTF8(text), wxEmptyString); }
    void Message(const std::string& text) override { ShowBox(wxString::FromUTF8(text), MessageCaption()); }
    std::string Title() const override { return Utf8(m_player.m_strTitle); }

private:
    CMpegPlayer& m_player;
};

CMpegPlayer::CMpegPlayer(const PlayerRect* position)
    : m_view(std::make_unique<MovieView>(*this)),
      m_movie(std::make_unique<CMpegMovie>(m_view.get())),
      m_bOpen(m_movie->OpenField()) {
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
    m_movie->Detach();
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
    m_movie->ReleaseGraph();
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
    ShowBox(wxString::FromUTF8(platform::CutUtf8(buf, kPlayerLogTextMax)), MessageCaption());
}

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
    m_movie->SetFileName(Utf8(name));
}

const wxString& CMpegPlayer::GetOpenFailure() const {
    m_openFailure = wxString::FromUTF8(m_movie->OpenFailure());
    return m_openFailure;
}

wxRect CMpegPlayer::VideoRect() const {
    // In full screen the video shows in the full-screen window, not here.
    return m_fullScreen ? wxRect() : m_videoRect;
}

int CMpegPlayer::OpenFile() { return m_movie->OpenFile(); }

void CMpegPlayer::Play() { m_movie->Play(); }

long CMpegPlayer::Pause() { return m_movie->Pause(); }

long CMpegPlayer::Stop() { return m_movie->Stop(); }

long CMpegPlayer::Reset() { return m_movie->Reset(); }

long CMpegPlayer::HandleGraphEvent() { return m_movie->HandleGraphEvent(); }

int64_t CMpegPlayer::GetDuration() { return m_movie->GetDuration(); }

long CMpegPlayer::SetPosition(int pos) { return m_movie->SetPosition(pos); }

void CMpegPlayer::SetVolume(int volume) { m_movie->SetVolume(volume); }

long CMpegPlayer::GetCurVolume() { return m_movie->GetCurVolume(); }

long CMpegPlayer::MuteAudio() { return m_movie->MuteAudio(); }

long CMpegPlayer::ResumeAudio() { return m_movie->ResumeAudio(); }

void CMpegPlayer::RedrawMovieScreen() { Refresh(false); }

void CMpegPlayer::MoveEvent() { m_movie->MoveEvent(); }

void CMpegPlayer::StartPositionTimer() {
    if (!m_positionTimer) m_positionTimer = std::make_unique<wxTimer>(this, kPositionTimerId);
    m_positionTimer->Start(kPositionTimerMs);
}

void CMpegPlayer::StopPositionTimer() {
    if (m_positionTimer) m_positionTimer->Stop();
}

void CMpegPlayer::OnPositionTimer(wxTimerEvent&) { m_movie->OnPositionTick(); }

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
        if (m_seekSlider) m_movie->SetSeekSliderPos(m_seekSlider->GetPos());
        HandleSliderPlay(static_cast<int>(wParam));
        return true;
    case WM_PLAYER_VOLUME_SLIDER:
        if (m_volumeSlider) m_movie->SetVolumeSliderPos(m_volumeSlider->GetPos());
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
        m_movie->SetMuted(true);
        MuteAudio();
    } else if (command == ID_PLAYER_UNMUTE) {
        m_movie->SetMuted(false);
        ResumeAudio();
    }
    LayoutBar();
}

void CMpegPlayer::SeekToSlider() { m_movie->SeekToSlider(); }

void CMpegPlayer::HandleSliderPlay(int code) {
    if (!m_bOpen || !m_movie->IsGraphBuilt()) return;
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
    m_movie->SetMuted(false);
    SetVolume(m_movie->VolumeSliderPos());
}

void CMpegPlayer::OnNewFrame() {
    if (IsAudioOnly() || GetState() == PLAYER_STOPPED) return;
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
    if (IsAudioOnly() && !m_fullScreen) PaintAudioPicture(dc);
    if (!m_movie->Placeholder().reason.empty()) PaintFailure(dc);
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

// A failed open leaves a quiet placeholder in the video area: a light panel in a thin frame
// with the media's name over one line of why, each cut to the width.
void CMpegPlayer::PaintFailure(wxDC& dc) {
    const wxRect video = VideoRect();
    if (video.width < 8 || video.height < 8) return;
    const movie::FailurePlaceholder& shown = m_movie->Placeholder();
    dc.SetClippingRegion(video);
    dc.SetPen(wxPen(wxColour(kPlaceholderFrame)));
    dc.SetBrush(wxBrush(wxColour(kPlaceholderFill)));
    dc.DrawRectangle(video);
    dc.SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)));
    dc.SetTextForeground(wxColour(kPlaceholderText));
    const wxRect area = wxRect(video).Deflate(6);
    wxString text = wxControl::Ellipsize(wxString::FromUTF8(shown.title), dc, wxELLIPSIZE_MIDDLE, area.width);
    if (!text.empty()) text += "\n";
    text += wxControl::Ellipsize(wxString::FromUTF8(shown.reason), dc, wxELLIPSIZE_END, area.width);
    dc.DrawLabel(text, area, wxALIGN_CENTER);
    dc.DestroyClippingRegion();
}

// The newest frame scaled into the video rectangle; nothing when there is none to show.
void CMpegPlayer::PaintVideo(cairo_t* cr) { PaintVideoInto(cr, VideoRect()); }

void CMpegPlayer::PaintVideoInto(cairo_t* cr, const wxRect& video) {
    movie::MediaGraph* graph = m_movie->Graph();
    const bool showVideo = m_movie->IsGraphBuilt() && graph && !IsAudioOnly() && GetState() != PLAYER_STOPPED;
    const movie::VideoFrame frame = showVideo ? graph->CurrentFrame() : movie::VideoFrame {};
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

void CMpegPlayer::SetMpegFilePoint(const uint8_t* data, uint64_t size) { m_movie->SetMpegFilePoint(data, size); }

void CMpegPlayer::Open() { m_movie->Open(); }

bool CMpegPlayer::IsWindowsMediaFile(const wxString& name) { return movie::IsWindowsMediaName(Utf8(name)); }

long CMpegPlayer::OpenWindowsMediaFile(const wxString& name) {
    const long r = m_movie->OpenWindowsMediaFile(Utf8(name));
    // The movie takes the name once the file is there to open.
    if (m_movie->IsOpen() && m_movie->FileName() == Utf8(name)) m_strFileName = name;
    return r;
}
