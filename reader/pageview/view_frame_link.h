#pragma once
// The page view's frame as the reader's main frame and settings serve it.
#include "reader/pageview/view_ports.h"

class wxWindow;
class C2DViewerView;

class CViewFrameLink : public IViewFrame {
public:
    explicit CViewFrameLink(wxWindow* view) : m_view(view) {}
    void ShowMessage(int stringId, int argument, long type) override;
    void ShowPage(int, int, int, bool) override {}
    bool IsFrameMaximised() const override;
    bool IsFullScreen() const override;
    void LeaveFullScreen() override;
    void MonitorRect(int& width, int& height) const override;
    void SendFrameCommand(int commandId) override;
    void PostFrameCommand(int commandId) override;
    tagViewModeSetting GetViewModeSetting() const override;
    void StoreChildRect(int width, int height) override;

private:
    wxWindow* m_view;
};

// Gives the page view what its input needs of the reader: the frame's pointer mode, tool and
// capture, its copy state and menus, opening books and addresses, message boxes, settings.
void LinkViewInput(C2DViewerView* view);
