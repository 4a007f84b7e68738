/*
 * Passes a page view's requests to the main frame, its toolbars and the settings, and gives the
 * view the callbacks its input handling needs. Requests that change what the frame shows for a
 * book mostly go through ActiveFrame, which drops them unless this view's book is in front; plain
 * queries and a few frame-wide actions use MainFrame and fall back to a default without one.
 * Nothing here keeps a frame pointer between calls: it is looked up anew each time. Work that must
 * not run inside the view's current call is queued on the frame or the app.
 */
#include "reader/shell/frame/wx/view_frame_link.h"

#include <wx/display.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "gfx/image.h"
#include "platform/process.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/bookmark_dlg.h"
#include "reader/document/page_history.h"
#include "reader/document/reading_time.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/wx/view_frame.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/records/toolbar_state.h"
#include "reader/records/view_mode_rules.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

// Null without an app object, and whenever the app holds no main frame, so callers test the
// result.
CMainFrame* MainFrame() { return wxTheApp ? wxGetApp().m_pMainFrame : nullptr; }

// A menu command handled by the frame as if chosen there.
void RunFrameCommand(CMainFrame* frame, int commandId) {
    // ProcessWindowEvent runs the handler before it returns, unlike the queued event in
    // SwitchViewMode.
    wxCommandEvent event(wxEVT_MENU, commandId);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

// Zeroes one option in the app's own settings record, not in a copy. Fields outside 0 to 14 are
// ignored, so -1 or 15 changes nothing.
void ClearViewOption(int field) {
    if (tagViewModeSetting* setting = wxTheApp ? wxGetApp().GetViewModeSetting() : nullptr)
        if (field >= 0 && field < 15) setting->nOption[field] = 0;
}

}  // namespace

CChildFrame* CViewFrameLink::ChildFrame() const { return ChildFrameOf(m_view); }

// The gate for most calls in this class. It fails when the frame is being deleted, when another
// child is in front, or when this view's child has no document or one that is closing. Callers
// such as UpdateDirectionTooltips use the active document without testing it, so the document test
// here has to stay.
CMainFrame* CViewFrameLink::ActiveFrame() const {
    CMainFrame* frame = MainFrame();
    if (!frame || frame->IsBeingDeleted()) return nullptr;
    CChildFrame* child = frame->ActiveChildFrame();
    if (!child || child != ChildFrame()) return nullptr;
    C2DViewerDoc* doc = child->GetDocument();
    return doc && !doc->IsClosing() ? frame : nullptr;
}

void CViewFrameLink::ShowPage(int page, int total, int viewMode, bool rightToLeft) {
    CMainFrame* frame = ActiveFrame();
    if (!frame) return;
    C2DViewerDoc* doc = frame->ActiveDocument();
    // The toolbar gets a callback to turn a page into its logical number. The callback holds the
    // bare document pointer, so it must not be called after the document is gone.
    frame->ToolBars().page.ShowPage(page, total, viewMode, rightToLeft,
                                    [doc](int shown) { return doc->GetLogicalPage(shown); });
}

void CViewFrameLink::EnablePageButton(int button, bool enable) {
    // The toolbar call takes a disable flag, hence the negation: enable true passes false.
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().page.DisableButton(button, !enable);
}

void CViewFrameLink::UpdateDirectionTooltips(int viewMode) {
    CMainFrame* frame = ActiveFrame();
    if (!frame) return;
    // The book's own direction: the one its spreads are read in.
    frame->ToolBars().page.UpdateDirectionTooltips(viewMode, !frame->ActiveDocument()->IsLeftToRight(1));
}

void CViewFrameLink::CheckViewModeCommand(int) {
    CMainFrame* frame = ActiveFrame();
    if (!frame) return;
    // The view tells of a mode while it is still changing (and may pass through another on
    // its way), so the menu is checked a moment later for the mode the book then has.
    frame->CallAfter([frame] {
        // The document is fetched again because another book may have come to the front, or this
        // one begun to close, since the call was queued.
        C2DViewerDoc* doc = frame->ActiveDocument();
        if (!doc || doc->IsClosing()) return;
        // A result of 0 means the mode has no menu item, and the menu's check is then left as it
        // was.
        if (const int command = ViewModeMenuItem(doc->GetViewMode())) frame->CheckViewModeMenu(command);
    });
}

void CViewFrameLink::CheckViewModeButton(int button) {
    // Buttons outside 0 to kSlots - 1 are dropped before the toolbar sees them.
    if (button < 0 || button >= CViewModeToolBarState::kSlots) return;
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().viewMode.CheckButton(button);
}

void CViewFrameLink::SetHistoryButtons(bool back, bool forward) {
    CMainFrame* frame = ActiveFrame();
    if (!frame) return;
    frame->ToolBars().page.DisableButton(CPageHistory::kBackButton, !back);
    frame->ToolBars().page.DisableButton(CPageHistory::kForwardButton, !forward);
}

void CViewFrameLink::SetZoomText(const std::string& text) {
    CMainFrame* frame = ActiveFrame();
    if (!frame) return;
    // The view pads its percentage to a fixed width; the box shows it from its left edge.
    const size_t first = text.find_first_not_of(' ');
    // For example, "  75%" has its first non-blank at index 2 and is shown as "75%". Text of
    // blanks alone gives npos, which substr would reject by throwing, so it becomes an empty
    // string.
    frame->ToolBars().main.SetZoomText(first == std::string::npos ? std::string() : text.substr(first));
}

void CViewFrameLink::SwitchViewMode(int viewMode) {
    CMainFrame* frame = ActiveFrame();
    // The slot is the index into kCommands below. A mode without a slot gives a negative number
    // and must be turned away before the cast to size_t.
    const int slot = CViewModeToolBarState::SlotOfMode(viewMode);
    if (!frame || slot < 0) return;
    // Queued: the view asks while it lays itself out, and the switch shows another view.
    frame->GetEventHandler()->QueueEvent(
        new wxCommandEvent(wxEVT_MENU, CViewModeToolBarState::kCommands[static_cast<size_t>(slot)]));
}

// Does not ask whether the book is in front, so a book in the background can show its message too.
void CViewFrameLink::ShowMessage(int stringId, int argument, long type) {
    // The resource text is a template, never a printf format.
    DoMessageBox(FormatResourceInts(res::LoadString(stringId), {argument}), type, MainFrame());
}

// Without a main frame the answer is true, while IsFullScreen answers false in the same case.
bool CViewFrameLink::IsFrameMaximised() const { return !MainFrame() || MainFrame()->IsOwnMaximised(); }

bool CViewFrameLink::IsFullScreen() const { return MainFrame() && MainFrame()->IsFullScreenMode(); }

void CViewFrameLink::LeaveFullScreen() {
    if (MainFrame()) MainFrame()->OnExitFullScreen();
}

void CViewFrameLink::MonitorRect(int& width, int& height) const {
    // A window that lies on no display gives wxNOT_FOUND, and the first display is used instead.
    // GetGeometry is the whole monitor, including any area that panels or taskbars take.
    const int index = wxDisplay::GetFromWindow(m_view);
    const wxRect rc = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetGeometry();
    width = rc.width;
    height = rc.height;
}

void CViewFrameLink::SendFrameCommand(int commandId) {
    // Runs at once, before the caller goes on. Maximising acts on the main frame whichever book is
    // in front, while the capture command needs this view's book there. Other command ids do
    // nothing.
    if (MainFrame() && commandId == pageview::kCmdMaximise) MainFrame()->OnMaximizeRestore();
    if (commandId == pageview::kCmdCaptureMode)
        if (CMainFrame* frame = ActiveFrame()) RunFrameCommand(frame, commandId);
}

void CViewFrameLink::PostFrameCommand(int commandId) {
    CMainFrame* frame = MainFrame();
    if (frame && commandId == pageview::kCmdFullScreen)
        frame->CallAfter([frame] {
            // Tested when the call runs, not when it is queued. With two requests queued in a row,
            // the second finds full screen already on and does not toggle it off again.
            if (!frame->IsFullScreenMode()) frame->OnToggleFullScreen();
        });
    if (commandId == pageview::kCmdTextFitOn || commandId == pageview::kCmdTextFitOff) {
        if (!ActiveFrame()) return;
        // By the time it runs another book may be in front; it is then not this book's to set.
        wxWeakRef<wxWindow> child(ChildFrame());
        // The weak reference becomes null if the child is destroyed before this runs, so a dead
        // child is never compared with the active one. The command then goes through the frame's
        // ordinary menu handling.
        frame->CallAfter([frame, child, commandId] {
            if (child && frame->ActiveChildFrame() == child.get()) RunFrameCommand(frame, commandId);
        });
    }
}

// Returns a copy, so changes the view makes to it do not reach the settings; ClearViewSetting is
// the way to change the stored record. Without settings the copy is value-initialised.
tagViewModeSetting CViewFrameLink::GetViewModeSetting() const {
    const tagViewModeSetting* setting = wxTheApp ? wxGetApp().GetViewModeSetting() : nullptr;
    return setting ? *setting : tagViewModeSetting{};
}

void CViewFrameLink::StoreChildRect(int width, int height) {
    if (!wxTheApp || !wxGetApp().m_pSettings) return;
    // Only the size is kept: 800 by 600 is stored as the rectangle 0, 0, 800, 600.
    RECT rc{0, 0, width, height};
    wxGetApp().m_pSettings->SetChildWndRect(&rc);
}

void CViewFrameLink::HidePageSlider() {
    if (CMainFrame* frame = ActiveFrame()) frame->ShowBar(CMainFrame::kPageSlider, false);
}

void CViewFrameLink::UpdateMenusForViewMode(int viewMode) {
    if (CMainFrame* frame = ActiveFrame()) frame->UpdateMenusForViewMode(viewMode, IsPageViewMode(viewMode));
}

void CViewFrameLink::SetNonPageView(bool nonPage) {
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().main.SetNonPageView(nonPage);
}

void CViewFrameLink::UpdateNavigationTexts(int viewMode) {
    if (CMainFrame* frame = ActiveFrame()) frame->UpdateNavigationTexts(viewMode, !frame->ActiveDocument()->IsLeftToRight(1));
}

void CViewFrameLink::RestoreAnnotationTool(int tool) {
    if (CMainFrame* frame = ActiveFrame()) frame->RestoreAnnotationTool(tool);
}

bool CViewFrameLink::IsFrontBook() const { return ActiveFrame() != nullptr; }

void CViewFrameLink::EnableReflowButtons(bool enable) {
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().viewMode.EnableReflowButtons(enable);
}

void CViewFrameLink::ShowPageSlider() {
    if (CMainFrame* frame = ActiveFrame()) frame->ShowBar(CMainFrame::kPageSlider, true);
}

void CViewFrameLink::ShowSliderPages(int count, int page) {
    if (CMainFrame* frame = ActiveFrame()) frame->ShowSliderScreenPages(count, page);
}

void CViewFrameLink::RebuildSliderMarkers() {
    // Uses MainFrame, so the markers are rebuilt even when the request comes from a book that is
    // not in front.
    if (CMainFrame* frame = MainFrame()) frame->RebuildSliderMarkers();
}

// The picture and its file name are read together from the app. Without settings the name is
// empty, and without an app the whole skin is.
IViewFrame::Skin CViewFrameLink::CurrentSkin() const {
    if (!wxTheApp) return {};
    C2DViewerApp& app = wxGetApp();
    return Skin{app.m_SkinImage.GetBackgroundImage(), app.m_pSettings ? app.m_pSettings->GetBackgroundFile() : std::string()};
}

void CViewFrameLink::ClearViewSetting(int field) { ClearViewOption(field); }

int CViewFrameLink::MouseMode() const { return MainFrame() ? MainFrame()->GetMouseMode() : 0; }

int CViewFrameLink::AnnotationTool() const { return MainFrame() ? MainFrame()->GetAnnotationTool() : 0; }

bool CViewFrameLink::IsCaptureMode() const { return MainFrame() && MainFrame()->GetCaptureMode(); }

void CViewFrameLink::RestorePointerMode(int mode) {
    if (CMainFrame* frame = ActiveFrame()) frame->RestorePointerMode(mode);
}

void CViewFrameLink::SetCopyEnabled(bool enabled) {
    if (MainFrame()) MainFrame()->SetCopyEnabled(enabled);
}

void CViewFrameLink::PostCommand(int commandId) {
    if (MainFrame()) MainFrame()->PostCommand(commandId);
}

bool CViewFrameLink::IsToolButtonChecked(int slot) const {
    CMainFrame* frame = ActiveFrame();
    return frame && frame->ToolBars().main.IsButtonChecked(slot);
}

void CViewFrameLink::CheckToolButton(int slot) {
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().main.CheckButton(slot);
}

void CViewFrameLink::SetAnnotationTool(int tool) {
    if (CMainFrame* frame = ActiveFrame()) frame->SetAnnotationTool(tool);
}

void CViewFrameLink::EndCaptureMode() {
    // ActiveFrame has already established that the front book is this view's, so the active
    // document passed here belongs to it.
    if (CMainFrame* frame = ActiveFrame()) frame->SetCaptureMode(false, frame->ActiveDocument());
}

uint32_t CViewFrameLink::AnnotationColour() const {
    CMainFrame* frame = MainFrame();
    return frame ? frame->ToolBars().main.AnnotationColor() : 0;
}

int CViewFrameLink::PenWidth() const {
    CMainFrame* frame = MainFrame();
    // The fallback width is 1, where the colour above falls back to 0.
    return frame ? frame->ToolBars().main.PenWidth() : 1;
}

// With edit set, text and colour go in as the dialog's starting values. They are written back only
// after OK, so a cancelled dialog leaves the caller's values untouched.
bool CViewFrameLink::RunBookmarkDialog(int page, std::u16string& text, uint32_t& colour, bool edit) {
    CBookmarkDlg dialog(page, MainFrame());
    if (edit) dialog.SetBookmark(text, colour);
    LogPrintf("bookmark dialog for page %d", page);
    if (dialog.ShowModal() != wxID_OK) return false;
    dialog.GetBookmark(text, colour);
    return true;
}

void CViewFrameLink::DisableButton(int button, bool disable) {
    // The document's history reaches the toolbar through this method, and only its back and
    // forward buttons may be changed this way; other ids are ignored.
    if (button != CPageHistory::kBackButton && button != CPageHistory::kForwardButton) return;
    if (CMainFrame* frame = ActiveFrame()) frame->ToolBars().page.DisableButton(button, disable);
}

// Fills the input callbacks held by the view's core. Those that need the view capture it as a bare
// pointer, so they must not outlive it. The frame is not captured but looked up at each call, so
// one that is gone gives null here instead of a stale pointer.
void LinkViewInput(C2DViewerView* view) {
    CPageViewCore::InputActions& a = view->Core()->m_inputActions;
    view->SetFrameInputState([] {
        C2DViewerView::FrameInputState state;
        // Without a frame the state keeps the defaults of its own type.
        if (CMainFrame* frame = MainFrame()) {
            state.mouseMode = frame->GetMouseMode();
            state.tool = frame->GetAnnotationTool();
            state.capture = frame->GetCaptureMode();
        }
        return state;
    });
    // After the event: the book opens outside the press that asked for it.
    a.openDocument = [](const std::string& path) { wxGetApp().CallAfter([path] { wxGetApp().OpenUrlDocument(path); }); };
    a.openWithDesktop = [](const std::string& target) { return platform::OpenWithDesktop(target); };
    a.showWarning = [](const std::string& text) { DoMessageBox(text, MB_ICONEXCLAMATION, MainFrame()); };
    a.setCopyEnabled = [](bool on) {
        if (MainFrame()) MainFrame()->SetCopyEnabled(on);
    };
    a.restorePointerMode = [](int mode) {
        if (MainFrame()) MainFrame()->RestorePointerMode(mode);
    };
    a.checkPlacementMenu = [](int fit, int align) {
        if (MainFrame()) MainFrame()->CheckPlacementMenu(fit, align);
    };
    a.enableReflowCommands = [view](bool enable) {
        // A book in the background leaves the frame's reflow commands to the one in front.
        CMainFrame* frame = MainFrame();
        // The comparison expects the view to be a direct child of its child frame. If another
        // window were put between them, it would never match and the commands would stop being
        // updated.
        if (frame && frame->ActiveChildFrame() == view->GetParent()) frame->EnableReflowCommands(enable);
    };
    a.searchText = [view](const std::string& word) {
        // Searches this view's own document, which need not be the one in front.
        if (CMainFrame* frame = MainFrame()) frame->SearchText(view->GetDocument(), word);
    };
    a.clearViewSetting = [](int field) { ClearViewOption(field); };
}

std::unique_ptr<IViewFrame> MakeViewFrame(wxWindow* view) { return std::make_unique<CViewFrameLink>(view); }
