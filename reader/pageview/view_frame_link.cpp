/*
 * Passes the page view's messages, commands and questions on to the application's main frame and
 * settings. Both are looked up through wxGetApp() at each use and may be missing: commands and
 * stores then do nothing, and queries fall back to a default. The monitor's size comes from the
 * view's own window instead.
 */
#include "reader/pageview/view_frame_link.h"

#include <wx/display.h>
#include <wx/window.h>


#include "res/resource_library.h"
#include "reader/document/reading_time.h"
#include "reader/pageview/page_view_core.h"
#include "reader/shell/main_frame.h"
#include "reader/shell/message_box.h"
#include "reader/shell/viewer_app.h"

namespace {

CMainFrame* MainFrame() { return wxGetApp().m_pMainFrame; }

}  // namespace

void CViewFrameLink::ShowMessage(int stringId, int argument, long type) {
    // The resource text is a template, never a printf format.
    DoMessageBox(FormatResourceInts(res::LoadString(stringId), {argument}), type, MainFrame());
}

// With no main frame the view counts as maximised, but not as full screen.
bool CViewFrameLink::IsFrameMaximised() const { return !MainFrame() || MainFrame()->IsOwnMaximised(); }

bool CViewFrameLink::IsFullScreen() const { return MainFrame() && MainFrame()->IsFullScreenMode(); }

void CViewFrameLink::LeaveFullScreen() {
    if (MainFrame()) MainFrame()->OnExitFullScreen();
}

void CViewFrameLink::MonitorRect(int& width, int& height) const {
    const int index = wxDisplay::GetFromWindow(m_view);
    // A window on no display is measured against display 0.
    const wxRect rc = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetGeometry();
    width = rc.width;
    height = rc.height;
}

void CViewFrameLink::SendFrameCommand(int commandId) {
    if (MainFrame() && commandId == pageview::kCmdMaximise) MainFrame()->OnMaximizeRestore();
}

void CViewFrameLink::PostFrameCommand(int commandId) {
    CMainFrame* frame = MainFrame();
    if (frame && commandId == pageview::kCmdFullScreen)
        frame->CallAfter([frame] {
            // Checked when the queued call runs, not when it was posted: the mode may have changed
            // meanwhile, and a toggle would then leave full screen.
            if (!frame->IsFullScreenMode()) frame->OnToggleFullScreen();
        });
}

tagViewModeSetting CViewFrameLink::GetViewModeSetting() const {
    if (!wxGetApp().m_pSettings) return {};
    return wxGetApp().m_pSettings->Settings().m_ViewMode;
}

void CViewFrameLink::StoreChildRect(int width, int height) {
    if (!wxGetApp().m_pSettings) return;
    RECT rc{0, 0, width, height};
    wxGetApp().m_pSettings->SetChildWndRect(&rc);
}
