#pragma once
// CMDIClientWnd: the document container of the main frame. It paints the background skin
// stretched over its area (the scaled picture kept until the size or the picture changes),
// or grey 150 without one, holds one CChildFrame per document showing the active one over
// its whole area, and lets a press on its empty background move a restored frame.
#include <wx/panel.h>

#include <functional>
#include <future>
#include <memory>

#include "gfx/surface.h"
#include "reader/ui/wx_paint.h"

class CChildFrame;
namespace gfx {
class Image;
}

class CMDIClientWnd : public wxPanel {
public:
    explicit CMDIClientWnd(wxWindow* parent);
    void AddChild(CChildFrame* child);
    void RemoveChild(CChildFrame* child);
    void Activate(CChildFrame* child);
    CChildFrame* ActiveChild() const { return m_pActive; }
    // The background picture being read is stretched to the container's present size on a
    // worker, for the first paint.
    void PrepareBackground(std::shared_future<std::shared_ptr<gfx::Image>> picture);
    // The skin as this window stretched it for its last paint, when it is `picture`'s.
    std::shared_ptr<gfx::Surface> StretchedBackground(const gfx::Image* picture) const {
        return m_background.Stretched(picture);
    }

    std::function<void()> m_onFirstPaint;

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnLeftDown(wxMouseEvent&);
    CChildFrame* m_pActive = nullptr;
    CSkinBackground m_background;
    bool m_painted = false;
};
