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

#include "players/movie/media_graph.h"
#include "players/movie/player_messages.h"

typedef struct _cairo cairo_t;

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
    // Formats at most 1023 characters into a box captioned "MM Player Message".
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
};
