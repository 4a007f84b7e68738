#pragma once
// CMpegMovie: the movie player's playback over the shared media graph, without a window of a
// toolkit: opening (a file or an address on a worker, bytes in memory, Windows Media), play,
// pause, stop and the rewind, the position, the volume and the graph's events, with the
// values the bar shows. The window it plays in is reached through MpegMovieView, so the
// movie is tested with a fake view and the fake graph.
//
// Opening a file builds the graph on a worker thread; the result comes back to the UI thread
// (platform::UiPost). Until then the movie shows its stopped state, and a Play asked meanwhile
// starts once the graph is there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui_call.h"
#include "players/media/media_graph.h"
#include "players/movie/player_rules.h"

enum PlayerState { PLAYER_STOPPED = 0, PLAYER_PAUSED = 1, PLAYER_PLAYING = 2, PLAYER_RESET = 10 };

namespace movie {

// What the movie needs of the window it plays in. Every call comes on the UI thread.
class MpegMovieView {
public:
    virtual ~MpegMovieView() = default;
    // The window paints again (the state, the picture or the failure changed).
    virtual void Redraw() = 0;
    // The bar shows the movie's values anew (sliders, their enabled states, the time text).
    virtual void ControlsChanged() = 0;
    // The position timer, which calls OnPositionTick while it runs.
    virtual void StartPositionTimer() = 0;
    virtual void StopPositionTimer() = 0;
    // The end of the media: the video returns from full screen before the rewind.
    virtual void LeaveFullScreen() = 0;
    // A new frame of the video is there to paint.
    virtual void NewFrame() = 0;
    // A box without a caption (failures of Pause and Stop).
    virtual void Box(const std::string& text) = 0;
    // A box captioned as the player's messages are (the memory and Windows Media routes).
    virtual void Message(const std::string& text) = 0;
    // The title the host gave the player, for the log.
    virtual std::string Title() const = 0;
};

}  // namespace movie

class CMpegMovie {
public:
    explicit CMpegMovie(movie::MpegMovieView* view);
    ~CMpegMovie();
    CMpegMovie(const CMpegMovie&) = delete;
    CMpegMovie& operator=(const CMpegMovie&) = delete;

    // Posts from the media threads and the open's worker are dropped from now on.
    void Detach();

    // The name (a file, an "http://" or "mms://" address, or the type of bytes in memory by
    // its extension), as UTF-8.
    void SetFileName(const std::string& name);
    const std::string& FileName() const { return m_fileName; }

    // Starts the open and returns without waiting for the media: 1 when the graph is being
    // built or was built, 0 when the open was refused (anything but a regular file under a
    // file's name) or failed. A failure says why in OpenFailure().
    int OpenFile();
    bool IsOpening() const { return m_opening; }
    const std::string& OpenFailure() const { return m_openFailure; }
    // What the player shows in the video's place after a failed open: the media's name and
    // one line of why, in the user's language; empty while nothing failed.
    const movie::FailurePlaceholder& Placeholder() const { return m_placeholder; }
    // The graph a worker built, back on the UI thread.
    void FinishOpen(std::shared_ptr<movie::MediaGraph> graph, movie::Result r, bool hasVideo, bool threw,
                    const std::string& error);

    long Reset();
    void Play();
    long Pause();
    long Stop();
    long SetPosition(int pos);
    int64_t GetDuration();
    void SetVolume(int volume);
    long GetCurVolume();
    long MuteAudio();
    long ResumeAudio();
    void MoveEvent();
    // Takes the graph's queued events: the end of the media rewinds.
    long HandleGraphEvent();
    // A tick of the position timer: the seek slider and the time text follow the media.
    void OnPositionTick();
    // The time text from the media's position now.
    void UpdateTimeText();
    // The seek slider is where the user put it: the media goes there.
    void SeekToSlider();

    // Memory route: plays the caller's bytes, which stay alive while the movie lives.
    void SetMpegFilePoint(const uint8_t* data, uint64_t size);
    void Open();
    // Windows Media route: opens `name` (UTF-8) at once.
    long OpenWindowsMediaFile(const std::string& name);
    // The graph is let go (the window goes).
    void ReleaseGraph() { m_graph.reset(); }

    // The movie's values.
    int State() const { return m_state; }
    const int& OpenField() const { return m_bOpen; }
    bool IsOpen() const { return m_bOpen != 0; }
    bool IsGraphBuilt() const { return m_graphBuilt != 0; }
    bool IsRenderCompleted() const { return m_renderCompleted != 0; }
    bool IsLocal() const { return m_local != 0; }
    bool IsAudioOnly() const { return m_audioOnly; }
    bool HasAudio() const;
    movie::MediaGraph* Graph() const { return m_graph.get(); }
    // The bar's values: slider positions and enabled states, mute, the time text.
    int SeekSliderPos() const { return m_seekSliderPos; }
    void SetSeekSliderPos(int pos) { m_seekSliderPos = pos; }
    int VolumeSliderPos() const { return m_volumeSliderPos; }
    void SetVolumeSliderPos(int pos) { m_volumeSliderPos = pos; }
    bool IsSeekEnabled() const { return m_seekEnabled; }
    bool IsVolumeEnabled() const { return m_volumeEnabled; }
    bool IsMuted() const { return m_muted; }
    void SetMuted(bool muted) { m_muted = muted; }
    const std::string& TimeText() const { return m_timeText; }
    long LastVolume() const { return m_lastVolume; }

private:
    struct Handle;

    int RenderFile();
    int64_t KnownDuration();
    int FailOpen(const std::string& why = std::string(), movie::FailureKind kind = movie::FailureKind::Unplayable);
    bool ConnectGraph(bool ownerIsDisplay);
    void EnableControls(bool enable);
    // Formats at most 1023 characters into the view's message box.
    void Msg(const char* format, ...) __attribute__((format(printf, 2, 3)));

    movie::MpegMovieView* m_view;
    std::shared_ptr<Handle> m_handle;
    std::string m_fileName;
    int m_bOpen = 0;
    int m_local = 0;
    int m_graphBuilt = 0;
    int m_renderCompleted = 0;
    int m_state = PLAYER_STOPPED;
    const uint8_t* m_memData = nullptr;
    uint64_t m_memSize = 0;
    std::shared_ptr<movie::MediaGraph> m_graph;
    bool m_opening = false;
    bool m_playWhenOpen = false;
    std::string m_openFailure;
    movie::FailurePlaceholder m_placeholder;
    bool m_audioOnly = false;
    int64_t m_duration = 0;
    bool m_muted = false;
    long m_lastVolume = 0;
    int m_seekSliderPos = 0;
    int m_volumeSliderPos = 0;
    bool m_seekEnabled = false;
    bool m_volumeEnabled = false;
    std::string m_timeText;
};
