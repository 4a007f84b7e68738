#pragma once
// CMpegPlayer: the movie player window of MirovelleU. It plays one movie or sound (a local file,
// an "http://" or "mms://" address, or bytes in memory) on a page of the reader. The host makes
// the object, creates its window as a child of its view (two steps, like any wx window made
// with the default constructor and Create), hands it the file and drives it.
//
// The playback itself (opening, the states, the position, the volume, the graph's events) is
// CMpegMovie's, which has no window; this window paints it and routes the bar's and the
// user's input to it. The bar's sliders and time text are values of the movie, so positions
// can be read and set before any bar exists; the bar shows them.
#include <wx/dc.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "players/media/media_graph.h"
#include "players/movie/mpeg_movie.h"
#include "players/movie/player_messages.h"
#include "players/window/player_windows.h"

typedef struct _cairo cairo_t;

class CShapeBtn;
class CColorSliderCtrl;
class CPlayerWnd;
class CMpegPlayer;
class wxStaticText;

// The full-screen window: black, borderless, over the monitor nearest the player, showing the
// player's video fitted into it. Esc, a click, the loss of the focus or a change of the
// monitors closes it, and the video returns to the player.
class CPlayerWnd : public players::FullScreenHost {
public:
    explicit CPlayerWnd(CMpegPlayer* player);
    ~CPlayerWnd() override;
    // Fills the window black.
    void BackInit();
    // The player stops being served (it is leaving full screen itself).
    void ReleasePlayer();
    CMpegPlayer* Player() const { return m_player; }

private:
    void OnPaint(wxPaintEvent&);
    CMpegPlayer* m_player;
};


// A rectangle as the host keeps page rectangles: left, top, right, bottom.
struct PlayerRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class CMpegPlayer : public wxWindow {
public:
    explicit CMpegPlayer(const PlayerRect* position = nullptr);
    ~CMpegPlayer() override;

    // Message boxes of the player (failures of Pause and Stop, the memory and Windows Media
    // routes). Tests and hosts without a screen replace the handler; the default shows a box.
    using MessageBoxHandler = std::function<void(const wxString& text, const wxString& caption)>;
    static void SetMessageBoxHandler(MessageBoxHandler handler);

    // The bar and the window's modes.
    void InitButton();
    void ShowButton(bool show);
    // Makes the player's window in `parent` over the position rectangle, once, with its bar.
    using wxWindow::Show;
    void Show(wxWindow* parent);
    void SetWindow(wxWindow* owner);
    void SetWindowPosition(int left, int top, int right, int bottom);
    void ResetWindowPosition();
    void SetFullSize();
    // The window the player returns to when it docks (the host's view).
    void SetParentWnd(wxWindow* parent) { m_parentWnd = parent; }
    void Popup();
    void Docking();
    // Toggles full screen: it is entered only while playing.
    void FullScreen();
    // Returns the video from the full-screen window to the player; nothing when not there.
    void LeaveFullScreen();
    bool IsFullScreen() const { return m_fullScreen != 0; }
    CPlayerWnd* GetFullScreenWindow() const { return m_playerWnd; }
    players::PopupFrame* GetPopupFrame() const { return m_popupFrame; }
    // The bar's controls (null before InitButton): play, pause, stop, full screen, detach,
    // attach, mute and unmute; the time text and the sliders.
    CShapeBtn* GetBarButton(int control) const;
    wxStaticText* GetTimeTextControl() const { return m_timeTextCtrl; }
    CColorSliderCtrl* GetSeekSlider() const { return m_seekSlider; }
    CColorSliderCtrl* GetVolumeSlider() const { return m_volumeSlider; }
    // Paints the newest frame into `area` of a cairo context (the full-screen window's).
    void PaintVideoInto(cairo_t* cr, const wxRect& area);
    // Where the full-screen window shows the video; empty when there is nothing to fit.
    wxRect FullScreenVideoRect() const { return m_fullVideoRect; }

    // Host side.
    void SetWindowTitle(const wxString& title, int logicalPage, int physicalPage);
    using wxWindow::SetSize;
    void SetSize(const PlayerRect& rc);
    void SetFileName(const wxString& name);
    void SetDisplay(wxWindow* display) { m_display = display; }
    // Starts the open and returns without waiting for the media: 1 when the graph is being
    // built or was built, 0 when the open was refused (anything but a regular file under a
    // file's name) or failed. While the graph is built the player shows its stopped state; a
    // Play asked meanwhile starts once the graph is there. A failure is shown in the player.
    int OpenFile();
    bool IsOpening() const { return m_movie->IsOpening(); }
    // Why the open failed, naming the media and in the media layer's words (for the log);
    // empty while nothing failed.
    const wxString& GetOpenFailure() const;
    // What the player shows in the video's place after a failed open: the media's name and
    // one line of why, in the user's language; empty while nothing failed.
    const movie::FailurePlaceholder& GetFailurePlaceholder() const { return m_movie->Placeholder(); }
    long Reset();
    void Play();
    long Pause();
    long Stop();
    using wxWindow::SetPosition;
    long SetPosition(int pos);
    int GetCurPosition() const { return m_movie->SeekSliderPos(); }
    int64_t GetDuration();
    void SetVolume(int volume);
    long GetCurVolume();
    long MuteAudio();
    long ResumeAudio();
    void RedrawMovieScreen();
    void MoveEvent();
    PlayerRect GetPosRect() const { return m_constructRect; }
    int IsOpen() const { return m_bOpen; }
    int IsFilenameEmpty() const { return m_strFileName.empty(); }
    int IsPopupMode() const { return m_popup; }
    int IsRenderCompleted() const { return m_movie->IsRenderCompleted(); }

    // Window messages (graph events, the bar's commands and sliders). True when handled.
    bool WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    long HandleGraphEvent();

    // Memory route: plays the caller's bytes, which stay alive while the player lives; the
    // file name given before says the type by its extension.
    void SetMpegFilePoint(const uint8_t* data, uint64_t size);
    void Open();
    // Windows Media route.
    static bool IsWindowsMediaFile(const wxString& name);
    long OpenWindowsMediaFile(const wxString& name);
    // Formats at most 1023 characters into a box captioned with the language library's string 40053.
    static void Msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // The bar's view of the player: slider values and enabled states, the time text.
    void SetSeekSliderPos(int pos) { m_movie->SetSeekSliderPos(pos); }
    void SetVolumeSliderPos(int pos) { m_movie->SetVolumeSliderPos(pos); }
    int GetVolumeSliderPos() const { return m_movie->VolumeSliderPos(); }
    bool IsSeekSliderEnabled() const { return m_movie->IsSeekEnabled(); }
    bool IsVolumeEnabled() const { return m_movie->IsVolumeEnabled(); }
    bool IsMuted() const { return m_movie->IsMuted(); }
    const std::string& GetTimeText() const { return m_movie->TimeText(); }
    int GetState() const { return m_movie->State(); }
    long GetLastVolume() const { return m_movie->LastVolume(); }
    bool IsAudioOnly() const { return m_movie->IsAudioOnly(); }
    // The rectangle the video fills, in the window: the local rectangle less the bar.
    wxRect VideoRect() const;
    // The position timer (30) runs.
    bool IsPositionTimerRunning() const { return m_positionTimer && m_positionTimer->IsRunning(); }
    movie::MediaGraph* Graph() { return m_movie->Graph(); }
    // The playback the window shows.
    CMpegMovie& Movie() { return *m_movie; }

private:
    class MovieView;
    // Made before the fields below, which read the movie's.
    std::unique_ptr<MovieView> m_view;
    std::unique_ptr<CMpegMovie> m_movie;

public:
    // Fields the host reads and writes directly; whether the open was made is the movie's and
    // is only read.
    wxString m_strTitle;
    int m_bCreated = 0;
    const int& m_bOpen;
    wxString m_strFileName;

private:
    void StartPositionTimer();
    void StopPositionTimer();
    void OnPositionTimer(wxTimerEvent&);
    void OnPaint(wxPaintEvent&);
    void PaintVideo(cairo_t* cr);
    void PaintFailure(wxDC& dc);
    void PaintAudioPicture(wxDC& dc);
    wxVisualAttributes GetDefaultAttributes() const override;
    void OnMessage(PlayerMessageEvent& event);
    void OnNewFrame();
    void HandleMpegPlayer(unsigned command);
    void HandleMpegPlayerMute(unsigned command);
    void HandleSliderPlay(int code);
    void HandleSliderVolume(int code);
    void SeekToSlider();
    bool HasAudio() const { return m_movie->HasAudio(); }
    void SyncBar();
    void LayoutBar();
    // The time text's font, the largest from 13 pixels down whose whole text fits `width`.
    void FitTimeFont(int width);
    void OnSize(wxSizeEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnMove(wxMoveEvent& event);
    void OnCloseRequest(wxCloseEvent& event);
    friend class CPlayerWnd;
    void OnFullScreenLeave();

    wxWindow* m_parentWnd = nullptr;
    PlayerRect m_posRect;
    int m_popup = 0;
    int m_fullScreen = 0;
    PlayerRect m_localRect;
    wxWindow* m_display = nullptr;
    // The movie's failure as the window shows it.
    mutable wxString m_openFailure;
    PlayerRect m_constructRect;
    std::unique_ptr<wxTimer> m_positionTimer;

    // The bar.
    bool m_barCreated = false;
    bool m_buttonsShown = false;
    CShapeBtn* m_buttons[8] = {};
    wxStaticText* m_timeTextCtrl = nullptr;
    int m_timeFontHeight = 13;  // the time text's font, in pixels, as fitted to its box
    bool m_timeTotalFits = true;  // the whole "current / total" fits the time text's box
    bool m_compactBar = false;    // a sound's bar lower than the band: button and time only
    CColorSliderCtrl* m_seekSlider = nullptr;
    CColorSliderCtrl* m_volumeSlider = nullptr;
    // Where the video shows in this window, while it is not full screen.
    wxRect m_videoRect;
    players::PopupFrame* m_popupFrame = nullptr;
    wxWindow* m_dockParent = nullptr;
    CPlayerWnd* m_playerWnd = nullptr;
    wxRect m_fullVideoRect;
};
