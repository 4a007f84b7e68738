#pragma once
// CQTMovie: one movie of the QuickTime player over the shared media graph, with its controller
// (the bar under the picture). No window of a toolkit: the window it plays in is reached
// through QtMovieWindow, so the movie is tested with a fake window and a fake graph.
//
// Opening builds the graph on a worker thread; the result comes back to the UI thread. Until
// then the movie is not open, and a position or a start asked meanwhile waits for it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "players/media/media_graph.h"
#include "players/quicktime/qt_rules.h"

namespace qt {

// What the movie needs of the window it plays in.
class QtMovieWindow {
public:
    virtual ~QtMovieWindow() = default;
    virtual void InvalidateRect(const QtRect& rect) = 0;
    virtual QtRect ClientRect() const = 0;
    // Non-client heights of the window: its frame, its menu bar, its caption (0 for a child).
    virtual int FrameHeight() const = 0;
    virtual int MenuHeight() const = 0;
    virtual int CaptionHeight() const = 0;
    // Queues a message for the window (handled after the current event).
    virtual void PostPlayerMessage(unsigned message) = 0;
    // Shows a menu of these texts at the pointer; the chosen item from 1, 0 for none.
    virtual int TrackTextMenu(const std::vector<std::string>& items) = 0;
};

// A pointer event as the controller sees it, in the window's client coordinates.
struct MovieEvent {
    enum class Kind { LeftDown, LeftUp, Motion, Other };
    Kind kind = Kind::Other;
    int x = 0, y = 0;
};

struct Controller {
    QtRect bounds;
    bool dragging = false;
};

}  // namespace qt

class CQTMovie {
public:
    CQTMovie();
    virtual ~CQTMovie();
    CQTMovie(const CQTMovie&) = delete;
    CQTMovie& operator=(const CQTMovie&) = delete;

    // Starts opening a file; 0 for an empty path, else 1 (a failure later clears the name).
    virtual int OpenFile(const std::string& path);
    virtual void Close();
    // An empty movie named "Untitled" with its controller.
    virtual void NewMovie();
    virtual void Idle() {}
    // Gives a pointer event to the controller; true when the controller used it.
    virtual bool DispatchEvent(const qt::MovieEvent& event);
    virtual void Attach(qt::QtMovieWindow* window);
    virtual void Detach();
    virtual void CreateController();
    // The controller's editing operations: the player never calls them and nothing is done.
    virtual bool Cut() { return false; }
    virtual bool Copy() { return false; }
    virtual bool Paste() { return false; }
    virtual bool Clear() { return false; }
    virtual bool Undo() { return false; }
    virtual bool SelectAll() { return false; }
    virtual void Reserved() {}
    virtual std::string FilePart() const { return qt::FilePart(m_name); }
    virtual std::string Title() const { return m_title; }
    virtual int FrameHeight() const;
    virtual int MenuHeight() const;
    virtual int CaptionHeight() const;
    virtual qt::QtRect WindowRect() const;
    virtual movie::MediaGraph* Movie() const { return m_graph.get(); }

    // Starts opening an address (a name that does not begin with "http://" opens as a file);
    // 0 for an empty name. A first failure is tried once more.
    int OpenURL(const std::string& name);

    // The movie toolbox's operations on the movie. Each does nothing without one.
    void Start();
    void StopMovie();
    void GoToBeginning();
    void GoToEnd();
    int64_t TimeMs();
    void SetTimeMs(int64_t ms);
    int64_t DurationMs();
    bool IsPlaying() const { return m_playing; }
    // The controller is told the movie changed: the bar and the picture are drawn again.
    void MovieChanged();

    // The controller's bounds; a change is reported to the action filter (action 26).
    void SetControllerBounds(const qt::QtRect& bounds);
    const qt::Controller& GetController() const { return m_controller; }
    bool HasController() const { return m_hasController; }
    qt::BarLayout Layout() const { return qt::LayoutController(m_controller.bounds); }
    movie::VideoFrame CurrentFrame();

    bool IsOpen() const { return m_open != 0; }
    bool IsOpening() const { return m_opening; }
    const std::string& Name() const { return m_name; }
    // Why the last open failed; empty while nothing failed.
    const std::string& OpenFailure() const { return m_failure; }
    qt::QtMovieWindow* Window() const { return m_window; }

protected:
    // Reports a controller action; the base consumes nothing.
    virtual void ActionFilter(int action) { (void)action; }

private:
    struct Handle;
    int BeginOpen(const std::string& name, const std::string& uri, int attempts);
    void FinishOpen(uint64_t generation, std::shared_ptr<movie::MediaGraph> graph,
                    movie::Result result, bool hasVideo, const std::string& error);
    void FailOpen(const std::string& why);
    void TakeGraphEvents();
    void InvalidateController();

    std::string m_title;
    int m_open = 0;
    std::shared_ptr<movie::MediaGraph> m_graph;
    qt::Controller m_controller;
    bool m_hasController = false;
    qt::QtRect m_naturalBox;
    std::string m_name;
    qt::QtMovieWindow* m_window = nullptr;

    std::shared_ptr<Handle> m_handle;
    uint64_t m_generation = 0;
    bool m_opening = false;
    bool m_playing = false;
    bool m_startWhenOpen = false;
    int64_t m_pendingPosMs = -1;
    int64_t m_seekTargetMs = -1;
    std::string m_failure;
};

class CQTPlayerState;

// The movie a player window hosts: its action filter serves the controller's menu button.
class CQTHostedMovie : public CQTMovie {
public:
    void SetOwner(CQTPlayerState* owner) { m_owner = owner; }
    CQTPlayerState* Owner() const { return m_owner; }
    void CreateController() override;

protected:
    void ActionFilter(int action) override;

private:
    CQTPlayerState* m_owner = nullptr;
};

// What the hosted movie asks of the player that owns it.
class CQTPlayerState {
public:
    virtual ~CQTPlayerState() = default;
    virtual int IsFullscreen() const = 0;
    virtual int IsPopupMode() const = 0;
    // A string of the player's library.
    virtual std::string LibraryString(int id) const = 0;
};
