// The movie player as a view's media host drives it.
#include "players/movie/mpeg_player.h"
#include "players/window/hosted_window.h"

#include <functional>

namespace {

// A wxTimer that runs a stored function on each tick, so its owner needs no event binding. What
// the function captures must outlive the timer.
class CallbackTimer final : public wxTimer {
public:
    explicit CallbackTimer(std::function<void()> tick) : m_tick(std::move(tick)) {}
    void Notify() override { m_tick(); }

private:
    std::function<void()> m_tick;
};

// Forwards the host's calls to the player in Window() and does nothing, or gives a fixed answer,
// when there is none. Play, Pause and SetPosition asked during an open are noted in m_pending
// through Keep; m_restoreTimer then calls Restore until the open is over and the notes can be
// carried out.
class HostedMovie final : public players::HostedWindow<players::IHostedMovie, CMpegPlayer> {
public:
    explicit HostedMovie(CMpegPlayer* player) : HostedWindow(player), m_restoreTimer([this] { Restore(); }) {}

    bool CreateWindowIn(void* view, const players::HostRect& rect) override {
        CMpegPlayer* p = Window();
        // A repeated call leaves the existing window as it is and reports true.
        if (!p || !view || HasWindow()) return HasWindow();
        if (!p->Create(static_cast<wxWindow*>(view), wxID_ANY, wxPoint(rect.left, rect.top),
                       wxSize(rect.Width(), rect.Height()), wxCLIP_CHILDREN | wxCLIP_SIBLINGS))
            return false;
        p->SetParentWnd(static_cast<wxWindow*>(view));
        return true;
    }
    int IsPopupMode() const override { return Window() ? Window()->IsPopupMode() : 0; }
    int IsFullScreen() const override { return Window() && Window()->IsFullScreen() ? 1 : 0; }
    void SetTitle(const std::string& title, int logicalPage, int physicalPage) override {
        if (Window()) Window()->SetWindowTitle(Text(title), logicalPage, physicalPage);
    }
    void SetSize(const players::HostRect& r) override {
        if (Window()) Window()->SetSize(PlayerRect{r.left, r.top, r.right, r.bottom});
    }
    void SetFileName(const std::string& name) override {
        if (Window()) Window()->SetFileName(Text(name));
    }
    // Without a player the name counts as empty, so the fallback is 1 where the other forwarded
    // queries give 0.
    int IsFilenameEmpty() const override { return Window() ? Window()->IsFilenameEmpty() : 1; }
    // The video is painted into the player's own window whoever owns it.
    void SetDisplay(void*) override {
        if (Window()) Window()->SetDisplay(Window());
    }
    void InitButton() override {
        if (Window()) Window()->InitButton();
    }
    void ShowButton(bool show) override {
        if (Window()) Window()->ShowButton(show);
    }
    int OpenFile() override { return Window() ? Window()->OpenFile() : 0; }
    void Reset() override {
        if (Window()) Window()->Reset();
    }
    // The open runs in the background: a play, pause or seek asked meanwhile is kept and
    // made once the movie is there (a return to a page resumes where it stood).
    void Play() override {
        if (Window() && Window()->IsOpening()) Keep([this] { m_pending.play = true; });
        else if (Window()) Window()->Play();
    }
    void Pause() override {
        if (Window() && Window()->IsOpening()) Keep([this] { m_pending.pause = true; });
        else if (Window()) Window()->Pause();
    }
    void Stop() override {
        if (Window()) Window()->Stop();
    }
    void SetPosition(int pos) override {
        // A later seek replaces an earlier one, so only the last position asked during the open is
        // kept.
        if (Window() && Window()->IsOpening()) Keep([this, pos] { m_pending.position = pos; });
        else if (Window()) Window()->SetPosition(pos);
    }
    int GetCurPosition() const override { return Window() ? Window()->GetCurPosition() : 0; }
    void RedrawMovieScreen() override {
        if (Window()) Window()->RedrawMovieScreen();
    }
    int IsOpen() const override { return Window() ? Window()->IsOpen() : 0; }
    int IsRenderCompleted() const override { return Window() ? Window()->IsRenderCompleted() : 0; }
    int IsCreated() const override { return m_created; }
    void SetCreated() override { m_created = 1; }

private:
    void Keep(const std::function<void()>& note) {
        note();
        // A running timer is not started again, so a stream of requests cannot keep pushing the
        // next check back.
        if (!m_restoreTimer.IsRunning()) m_restoreTimer.Start(50);
    }
    void Restore() {
        CMpegPlayer* p = Window();
        // Still opening: the timer keeps running and looks again at the next tick, 50 ms later.
        if (p && p->IsOpening()) return;
        m_restoreTimer.Stop();
        // Copied and cleared before anything is carried out, so a request noted during the calls
        // below goes into a fresh record.
        const Pending pending = m_pending;
        m_pending = Pending{};
        // If the open failed, the kept requests are dropped.
        if (!p || !p->IsOpen()) return;
        if (pending.play) p->Play();
        if (pending.pause) p->Pause();
        // The seek comes last: a play and a position of 3000 kept together become Play, then
        // SetPosition(3000).
        if (pending.position >= 0) p->SetPosition(pending.position);
    }

    struct Pending {
        bool play = false, pause = false;
        // -1 means no seek was asked, since 0 is a real position.
        int position = -1;
    } m_pending;
    int m_created = 0;
    // Declared after m_pending, so it is destroyed first and no tick can find the notes gone.
    CallbackTimer m_restoreTimer;
};

}  // namespace

// Makes the player object but not its window, which waits for CreateWindowIn. A null rect passes
// on PlayerRect's default values.
extern "C" __attribute__((visibility("default"))) players::IHostedMovie* QuorvaneCreateHostedMovie(
    const players::HostRect* rect) {
    PlayerRect r;
    if (rect) r = PlayerRect{rect->left, rect->top, rect->right, rect->bottom};
    return new HostedMovie(new CMpegPlayer(&r));
}
