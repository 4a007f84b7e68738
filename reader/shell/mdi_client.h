#pragma once
// CMDIClientWnd: the document container of the main frame. It paints the background skin and
// holds one CChildFrame per document, showing the active one over its whole area.
#include <wx/panel.h>

#include <functional>
#include <memory>

#include "gfx/surface.h"

class CChildFrame;

class CMDIClientWnd : public wxPanel {
public:
    explicit CMDIClientWnd(wxWindow* parent);
    void AddChild(CChildFrame* child);
    void RemoveChild(CChildFrame* child);
    void Activate(CChildFrame* child);
    CChildFrame* ActiveChild() const { return m_pActive; }

    std::function<void()> m_onFirstPaint;

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    CChildFrame* m_pActive = nullptr;
    std::unique_ptr<gfx::Surface> m_backBuffer;
    bool m_painted = false;
};
