#pragma once
// The window side of a hosted player, shared by the three players' factories: the page's
// player window W behind the host's interface. The window is reached through a weak
// reference, so a window its parent took down is never touched or deleted again.
#include <wx/weakref.h>
#include <wx/window.h>

#include <string>

#include "players/common/hosted_player.h"

namespace players {

template <class Interface, class W>
class HostedWindow : public Interface {
public:
    explicit HostedWindow(W* window) : m_window(window) {}
    ~HostedWindow() override {
        if (W* w = m_window.get()) delete w;
    }
    HostedWindow(const HostedWindow&) = delete;
    HostedWindow& operator=(const HostedWindow&) = delete;

    bool HasWindow() const override { return m_window && m_window->GetHandle() != nullptr; }
    bool IsChildOf(void* view) const override { return HasWindow() && m_window->GetParent() == view; }
    void Reparent(void* view) override {
        if (HasWindow() && view) m_window->Reparent(static_cast<wxWindow*>(view));
    }
    bool IsShown() const override { return HasWindow() && m_window->IsShown(); }
    void Show(bool show) override {
        if (HasWindow()) m_window->Show(show);
    }
    HostRect WindowRect() const override {
        if (!HasWindow()) return {};
        const wxRect r = m_window->GetRect();
        return HostRect{r.x, r.y, r.x + r.width, r.y + r.height};
    }
    void MoveTo(const HostRect& rect) override {
        if (!HasWindow()) return;
        m_window->wxWindow::SetSize(rect.left, rect.top, rect.Width(), rect.Height());
        m_window->Refresh(true);
        m_window->Update();
    }
    void Raise() override {
        if (HasWindow()) m_window->Raise();
    }

protected:
    W* Window() const { return m_window.get(); }
    static wxString Text(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }
    static wxRect Rect(const HostRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

private:
    wxWeakRef<W> m_window;
};

}  // namespace players
