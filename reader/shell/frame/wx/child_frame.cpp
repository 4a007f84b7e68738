#include "reader/shell/frame/wx/child_frame.h"

#include <wx/sizer.h>

#include "reader/common/reader_log.h"
#include "reader/document/viewer_doc.h"
#include "reader/shell/frame/wx/view_frame_link.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/shell/frame/wx/mdi_client.h"
#include "reader/records/messages.h"
#include "reader/ui/reader_message.h"
#include "reader/records/view_mode_rules.h"
#include "reader/reflow/wx/discrete_reflow_view.h"
#include "reader/reflow/wx/reflow_column_views.h"
#include "reader/groupview/wx/group_view.h"
#include "reader/shell/app/wx/viewer_app.h"

namespace {

// The page view lays its pages out for the mode before it is shown.
void ApplyPageViewMode(C2DViewerView* view, int mode) {
    view->SetViewMode(mode);
}

// The closing zoom takes five steps of 200 ms (longer on a busy machine); past this the
// close goes on without it.
constexpr int kCloseFallbackMs = 8000;

const char* ViewName(wxWindow* view) {
    if (dynamic_cast<C2DViewerView*>(view)) return "C2DViewerView";
    if (dynamic_cast<CReflowMain*>(view)) return "CReflowMain";
    if (dynamic_cast<CGroupView*>(view)) return "CGroupView";
    return "view";
}

}  // namespace

CChildFrame* ChildFrameOf(wxWindow* window) {
    for (wxWindow* w = window; w; w = w->GetParent())
        if (auto* child = dynamic_cast<CChildFrame*>(w)) return child;
    return nullptr;
}

CChildFrame::CChildFrame(wxWindow* container, C2DViewerDoc* doc)
    : wxPanel(container, wxID_ANY), m_pDocument(doc) {
    m_pView = new C2DViewerView(this, doc, std::make_unique<CViewFrameLink>(this));
    LinkViewInput(m_pView);
    // The container behind the frame keeps the skin stretched to its size, which is the view's.
    auto* client = dynamic_cast<CMDIClientWnd*>(container);
    m_pView->SetBackgroundSource([client] {
        C2DViewerApp& app = wxGetApp();
        const gfx::Image* picture = app.m_SkinImage.GetBackgroundImage();
        return C2DViewerView::Background{picture,
                                         app.m_pSettings ? app.m_pSettings->GetBackgroundFile() : std::string(),
                                         client ? client->StretchedBackground(picture) : nullptr};
    });
    // The frame is about to fill the container: the view's buffer is made for that size.
    if (client) {
        const wxSize size = client->GetClientSize();
        m_pView->PrepareBackBuffer(size.x, size.y, ContentScale(*client));
    }
    m_pActiveView = m_pView;
    m_views.push_back(m_pView);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pView, 1, wxEXPAND);
    SetSizer(sizer);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SET_CURSOR, [this](wxSetCursorEvent& e) {
        if (m_nSetCursor == 0) {
            m_nSetCursor = 1;
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_MENU, [](wxCommandEvent&) {}, ID_CHILD_NOOP);
    m_closeFallback.SetOwner(this);
    // The close destroys this frame and its timer: it runs once the timer event has returned.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        CallAfter([this] {
            if (!m_pDocument || m_pDocument->IsClosing()) return;
            LogPrintf("the closing zoom did not finish; the close goes on");
            m_pDocument->OnFileClose();
        });
    }, m_closeFallback.GetId());
    Bind(EVT_READER_MESSAGE, [this](CReaderMessageEvent& e) {
        if (e.Message() == WM_GOTO_PAGE) OnGotoPage(e.WParam(), e.LParam());
        else e.Skip();
    });
}

bool CChildFrame::CreateExtraViews(C2DViewerDoc* doc) {
    // The reflow group, the paginated reflow view and the group view, hidden until their
    // view mode is chosen.
    wxWindow* views[] = {new CReflowMain(this, doc), new CDiscreteReflowView(this, doc), new CGroupView(this, doc)};
    for (wxWindow* view : views) {
        view->Hide();
        GetSizer()->Add(view, 1, wxEXPAND);
        m_views.push_back(view);
    }
    return true;
}

void CChildFrame::DetachDocument() {
    if (m_pView) m_pView->DetachDocument();
    for (wxWindow* view : m_views) {
        if (auto* reflow = dynamic_cast<CReflowMain*>(view)) reflow->DetachDocument();
        else if (auto* discrete = dynamic_cast<CDiscreteReflowView*>(view)) discrete->DetachDocument();
        else if (auto* group = dynamic_cast<CGroupView*>(view)) group->DetachDocument();
    }
    m_pDocument = nullptr;
}

bool CChildFrame::SwitchTo(wxWindow* view, int mode) {
    wxWindow* active = m_pActiveView;
    if (!active || !m_pDocument || m_pDocument->IsClosing()) return false;
    // The reflow column or its strip stands for the group that holds them.
    for (wxWindow* w = active; w && w != this; w = w->GetParent())
        if (dynamic_cast<CReflowMain*>(w)) active = w;
    if (!view || view == active) return false;
    const int page = m_pDocument->GetCurrentPage();
    if (auto* pageView = dynamic_cast<C2DViewerView*>(view)) ApplyPageViewMode(pageView, mode);
    // The players the leaving view shows go quiet with it; the new view shows its own.
    if (auto players = m_pDocument->GetMediaPlayers()) players->PauseDockedPlayers();
    view->Show();
    active->Hide();
    m_pDocument->SetViewMode(mode);
    const int command = mode == 6 || mode == 7 ? kCmdGotoReflowPage : kCmdGotoPage;
    LogPrintf("switch view: %s in mode %d, navigate %d to page %d", ViewName(view), mode, command, page);
    m_pDocument->NavigateActiveView(command, page);
    m_pActiveView = view;
    // The view shown now is the frame's active view, as when the frame is activated.
    if (view == m_pView) m_pView->OnActivate(true);
    else if (active == m_pView) m_pView->OnActivate(false);
    Layout();
    return true;
}

void CChildFrame::OnGotoPage(long wParam, long lParam) {
    wxWindow* target = m_pView;
    if (m_pDocument && m_pDocument->GetViewMode() == 8)
        if (auto* reflow = FindView<CReflowMain>()) target = reflow->TextView();
    if (target) target->ProcessWindowEvent(*std::make_unique<CReaderMessageEvent>(WM_GOTO_PAGE, wParam, lParam));
}

void CChildFrame::OnMDIActivate() {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    if (!frame || !m_pDocument) return;
    // Only the book in front gains reading time.
    m_pDocument->SetReadingPaused(false);
    // The shown view hears of it first; the frame's own rules for the mode follow.
    if (m_pActiveView == m_pView) m_pView->OnActivate(true);
    const tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    const int mode = m_pDocument->GetViewMode();
    const bool hasText = m_pDocument->IsReflowViewEnable();
    const ActivationPlan plan = PlanActivation(mode, hasText, hasText, m_pDocument->IsLeftToRight(1),
                                               setting && setting->nOption[12]);
    frame->ApplyActivation(m_pDocument, mode, plan);
    // The group view takes a size that changed while another book was in front.
    if (auto* group = dynamic_cast<CGroupView*>(m_pActiveView)) group->Activate();
}

void CChildFrame::OnMDIDeactivate() {
    if (m_pDocument) m_pDocument->SetReadingPaused(true);
    if (m_pView) m_pView->OnActivate(false);
}

bool CChildFrame::OnClose() {
    if (!m_pDocument || !m_pDocument->PrepareClose()) return false;
    StoreRect();
    return true;
}

void CChildFrame::StoreRect() {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    if (!frame) return;
    // In the main frame's client: our place in the container plus the container's in the frame.
    wxPoint topLeft = GetPosition();
    for (wxWindow* w = GetParent(); w && w != frame; w = w->GetParent()) topLeft += w->GetPosition();
    const wxSize size = GetSize();
    const RECT rc = StoredChildRect({topLeft.x, topLeft.y, topLeft.x + size.x, topLeft.y + size.y});
    wxGetApp().SetChildWndRect(&rc);
}

bool CChildFrame::StartCloseTimer() {
    CPageViewCore* core = m_pView ? m_pView->Core() : nullptr;
    // The zoom steps follow the view's paints: a view nobody sees (a minimised reader) or one
    // in the area capture paints none, and its book closes at once.
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    if (!core || core->m_bCaptureMode || !m_pView->IsShownOnScreen() || (frame && frame->IsIconized())) return false;
    core->StartClosingEffect();
    m_closeFallback.StartOnce(kCloseFallbackMs);
    return true;
}

void CChildFrame::SwitchToPageView(C2DViewerDoc* doc) {
    if (!doc) return;
    const int old = doc->GetViewMode();
    SwitchView<C2DViewerView>(doc, IsPageViewMode(old) ? old : 1);
}

void CChildFrame::ApplyDefaultView(bool withoutFrame) {
    if (m_pView && m_pView->Core()) m_pView->Core()->ApplyDefaultView(withoutFrame);
}

