#pragma once
// What a view's media host sees of a player on a page: the three players' libraries each make
// one kind through an exported factory (the reader opens the libraries at their first need and
// links none), and the host's tests make fakes. Every call runs on the UI thread, except
// IHostedModel::LoadModel, which a worker runs before the viewer's window is made.
//
// Windows are passed as opaque handles (the view's wxWindow*), so the host's decisions stay
// free of the toolkit. Rectangles are in the view's client coordinates.
#include <string>

namespace players {

struct HostRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const HostRect&) const = default;
};

class IHostedPlayer {
public:
    virtual ~IHostedPlayer() = default;  // destroys the player's window with it

    // Two-step creation: the window is made as a child of `view` over `rect`; false when it
    // could not be made (the object stays without a window and the next paint tries again).
    virtual bool CreateWindowIn(void* view, const HostRect& rect) = 0;
    virtual bool HasWindow() const = 0;
    // Its window's parent is `view` (false while popped up or full screen elsewhere).
    virtual bool IsChildOf(void* view) const = 0;
    virtual void Reparent(void* view) = 0;
    virtual bool IsShown() const = 0;
    virtual void Show(bool show) = 0;
    // The window's rectangle in its parent's client coordinates.
    virtual HostRect WindowRect() const = 0;
    // Moves and resizes the window and repaints it at once.
    virtual void MoveTo(const HostRect& rect) = 0;
    // Puts the window above its siblings.
    virtual void Raise() = 0;
    virtual int IsPopupMode() const = 0;
    virtual int IsFullScreen() const = 0;
    // The popped-up window's caption: title, logical page and physical page (1-based).
    virtual void SetTitle(const std::string& title, int logicalPage, int physicalPage) = 0;
};

// The movie player (media code 0).
class IHostedMovie : public IHostedPlayer {
public:
    virtual void SetSize(const HostRect& rect) = 0;
    virtual void SetFileName(const std::string& name) = 0;
    virtual int IsFilenameEmpty() const = 0;
    // The view's window owns the video.
    virtual void SetDisplay(void* view) = 0;
    virtual void InitButton() = 0;
    virtual void ShowButton(bool show) = 0;
    // 1 when the open started or succeeded; may throw.
    virtual int OpenFile() = 0;
    virtual void Reset() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void SetPosition(int pos) = 0;  // 0..1000
    virtual int GetCurPosition() const = 0;
    virtual void RedrawMovieScreen() = 0;
    virtual int IsOpen() const = 0;
    virtual int IsRenderCompleted() const = 0;
    // The player's window-made flag, kept by the host.
    virtual int IsCreated() const = 0;
    virtual void SetCreated() = 0;
};

// The QuickTime player (media code 2).
class IHostedQuickTime : public IHostedPlayer {
public:
    // 1 when the movie is being opened.
    virtual int OpenMovie(const std::string& name) = 0;
    virtual long GetMoviePos() const = 0;  // milliseconds
    virtual void SetMoviePos(long ms) = 0;
    virtual void Pause() = 0;
    virtual int FocusedAfterPopup() const = 0;
    virtual void SetFocusedAfterPopup(int focused) = 0;
    virtual void TakeFocus() = 0;
};

// The 3D viewer (media code 3).
class IHostedModel : public IHostedPlayer {
public:
    // Reads the model and the viewer's pictures (disk and a helper process, bounded): run on a
    // worker before the window exists, never on the UI thread. Negative on failure.
    virtual long LoadModel(const std::string& fileName, const std::string& folder) = 0;
    // Builds the scene over the window (the model read before); negative on failure, and the
    // window then shows its no-3D state.
    virtual long CreateGravimon(const std::string& fileName, const std::string& folder) = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
};

// The exported factories, one per player library; the host owns what they return.
using CreateHostedMovieFn = IHostedMovie* (*)(const HostRect* rect);
using CreateHostedQuickTimeFn = IHostedQuickTime* (*)();
using CreateHostedModelFn = IHostedModel* (*)();
constexpr const char* kCreateHostedMovie = "QuorvaneCreateHostedMovie";
constexpr const char* kCreateHostedQuickTime = "QuorvaneCreateHostedQuickTime";
constexpr const char* kCreateHostedModel = "QuorvaneCreateHostedModel";

// What a player's library may export besides its factory: run once on the worker that opened
// the library, before the first player is made, it readies what that player would otherwise
// set up on the UI thread (the 3D viewer: the display's GL driver). Returns nothing; a
// failure there is met again, and reported, by the player itself.
using PrepareHostedPlayersFn = void (*)();
constexpr const char* kPrepareHostedModel = "QuorvanePrepareHostedModel";

}  // namespace players
