#pragma once
// CMpegPlayer: the movie player window of MirovelleU. It plays one movie or sound (a local file,
// an "http://" or "mms://" address, or bytes in memory) on a page of the reader. The host makes
// the object, creates its window as a child of its view (two steps, like any wx window made
// with the default constructor and Create), hands it the file and drives it.
//
// The bar's sliders and time text are values of the player itself, so positions can be read
// and set before any bar exists; the bar shows them.
#include <wx/dc.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "players/media/media_graph.h"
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

enum PlayerState { PLAYER_STOPPED = 0, PLAYER_PAUSED = 1, PLAYER_PLAYING = 2, PLAYER_RESET = 10 };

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
    bool IsOpening() const { return m_opening; }
    // Why the open failed, as the player shows it; empty while nothing failed.
    const wxString& GetOpenFailure() const { return m_openFailure; }
    long Reset();
    void Play();
    long Pause();
    long Stop();
    using wxWindow::SetPosition;
    long SetPosition(int pos);
    int GetCurPosition() const { return m_seekSliderPos; }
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
    int IsRenderCompleted() const { return m_renderCompleted; }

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
    void SetSeekSliderPos(int pos) { m_seekSliderPos = pos; }
    void SetVolumeSliderPos(int pos) { m_volumeSliderPos = pos; }
    int GetVolumeSliderPos() const { return m_volumeSliderPos; }
    bool IsSeekSliderEnabled() const { return m_seekEnabled; }
    bool IsVolumeEnabled() const { return m_volumeEnabled; }
    bool IsMuted() const { return m_muted; }
    const std::string& GetTimeText() const { return m_timeText; }
    int GetState() const { return m_state; }
    long GetLastVolume() const { return m_lastVolume; }
    bool IsAudioOnly() const { return m_audioOnly; }
    // The rectangle the video fills, in the window: the local rectangle less the bar.
    wxRect VideoRect() const;
    // The position timer (30) runs.
    bool IsPositionTimerRunning() const { return m_positionTimer && m_positionTimer->IsRunning(); }
    movie::MediaGraph* Graph() { return m_graph.get(); }

    // Fields the host reads and writes directly.
    wxString m_strTitle;
    int m_bCreated = 0;
    int m_bOpen = 0;
    wxString m_strFileName;

private:
    struct Handle;

    int RenderFile();
    int64_t KnownDuration();
    int FailOpen(const wxString& why = wxString());
    void FinishOpen(std::shared_ptr<movie::MediaGraph> graph, movie::Result r, bool hasVideo, bool threw,
                    const std::string& error);
    bool ConnectGraph(bool ownerIsDisplay);
    void EnableControls(bool enable);
    void UpdateTimeText();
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
    bool HasAudio() const;
    void Box(const wxString& text);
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

    std::shared_ptr<Handle> m_handle;
    wxWindow* m_parentWnd = nullptr;
    PlayerRect m_posRect;
    int m_popup = 0;
    int m_renderCompleted = 0;
    int m_local = 0;
    int m_fullScreen = 0;
    int m_graphBuilt = 0;
    int m_state = PLAYER_STOPPED;
    PlayerRect m_localRect;
    wxWindow* m_display = nullptr;
    const uint8_t* m_memData = nullptr;
    uint64_t m_memSize = 0;
    std::shared_ptr<movie::MediaGraph> m_graph;
    bool m_opening = false;
    bool m_playWhenOpen = false;
    wxString m_openFailure;
    bool m_audioOnly = false;
    PlayerRect m_constructRect;
    int64_t m_duration = 0;
    bool m_muted = false;
    long m_lastVolume = 0;

    int m_seekSliderPos = 0;
    int m_volumeSliderPos = 0;
    bool m_seekEnabled = false;
    bool m_volumeEnabled = false;
    std::string m_timeText;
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
