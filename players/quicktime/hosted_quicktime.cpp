// The QuickTime player as a view's media host drives it.
#include "players/quicktime/qt_player_wnd.h"
#include "players/window/hosted_window.h"

namespace {

// Forwards the host's calls to the player window. Window() can be null, so each call tests it;
// queries then answer 0 and commands do nothing.
class HostedQuickTime final : public players::HostedWindow<players::IHostedQuickTime, CQTPlayer> {
public:
    explicit HostedQuickTime(CQTPlayer* player) : HostedWindow(player) {}

    // A window that already exists counts as success and is not made twice. Without a player or a
    // view the answer is false.
    bool CreateWindowIn(void* view, const players::HostRect& rect) override {
        CQTPlayer* p = Window();
        if (!p || !view || HasWindow()) return HasWindow();
        // The host passes its view as an untyped pointer, which must really be a wxWindow, since
        // the cast checks nothing.
        return p->CreateWin(wxString(), wxString(), wxCLIP_CHILDREN | wxCLIP_SIBLINGS, Rect(rect),
                            static_cast<wxWindow*>(view), wxID_ANY);
    }
    int IsPopupMode() const override { return Window() ? Window()->IsPopupMode() : 0; }
    int IsFullScreen() const override { return Window() ? Window()->IsFullscreen() : 0; }
    void SetTitle(const std::string& title, int logicalPage, int physicalPage) override {
        if (Window()) Window()->SetWindowTitleInfo(Text(title), logicalPage, physicalPage);
    }
    int OpenMovie(const std::string& name) override { return Window() ? Window()->OpenMovie(name) : 0; }
    long GetMoviePos() const override { return Window() ? Window()->GetMoviePos() : 0; }
    void SetMoviePos(long ms) override {
        if (Window()) Window()->SetMoviePos(ms);
    }
    void Pause() override {
        if (Window()) Window()->Pause();
    }
    int FocusedAfterPopup() const override { return Window() ? Window()->FocusedAfterPopup() : 0; }
    void SetFocusedAfterPopup(int focused) override {
        if (Window()) Window()->SetFocusedAfterPopup(focused);
    }
    // Asks HasWindow, not just Window: a player object can exist before its window is created, and
    // only a created one can take the focus.
    void TakeFocus() override {
        if (HasWindow()) Window()->SetFocus();
    }
};

}  // namespace

// C linkage and default visibility keep the name plain and exported, so it can be looked up in a
// shared library.
extern "C" __attribute__((visibility("default"))) players::IHostedQuickTime* QuorvaneCreateHostedQuickTime() {
    return new HostedQuickTime(new CQTPlayer());
}
