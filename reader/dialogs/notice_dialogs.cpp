/*
 * Builds two dialogs, each with a library picture, a check box and buttons. The popup is made in
 * two steps, the constructor and then CreatePopup, which makes and places the controls but does
 * not show the window. OK and closing hide it instead of destroying it, so the same window can be
 * shown again, and PlaceOnParent plans window and controls anew after a showing. The switch notice
 * is modal, laid out by a sizer, and keeps its answer for Result.
 */
#include "reader/dialogs/notice_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/dialogs/small_dialog_rules.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/gtk_bridge.h"

CNoticePopupDlg::CNoticePopupDlg() = default;

bool CNoticePopupDlg::CreatePopup(wxWindow* parent) {
    if (!parent) return false;
    // A popup without a caption, so without minimise and maximise; as a dialog of the main
    // window it has no taskbar entry and the window manager keeps it above that window.
    if (!Create(parent, IDD_NOTICE_POPUP, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                wxBORDER_NONE | wxFRAME_NO_TASKBAR))
        return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_picture = LoadLibraryPicture(IDB_NOTICE_POPUP);
    m_pCheck = new wxCheckBox(this, IDC_NOTICE_POPUP_BOX, DialogText(IDD_NOTICE_POPUP * 100 + 1, "Do not show this again"));
    m_pOk = new wxButton(this, wxID_OK, DialogText(IDD_NOTICE_POPUP * 100 + 2, "OK"));
    // No sizer works here, so the controls get their best sizes now; PlaceOnParent reads these
    // sizes back to plan the layout.
    m_pCheck->SetSize(m_pCheck->GetBestSize());
    m_pOk->SetSize(m_pOk->GetBestSize());
    Bind(wxEVT_PAINT, &CNoticePopupDlg::OnPaint, this);
    // Not skipped: a top-level window would stretch a lone child over its client area.
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
    PlaceOnParent();
    ResetCheck();
    // A window manager may first put a new window by its own rule: once shown, it takes its
    // place again.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown()) CallAfter([this] { PlaceOnParent(); });
    });
    return true;
}

void CNoticePopupDlg::PlaceOnParent() {
    wxWindow* parent = GetParent();
    if (!parent || !m_pOk) return;
    const wxRect frame = parent->GetScreenRect();
    const int pictureW = m_picture ? m_picture->width() : 0, pictureH = m_picture ? m_picture->height() : 0;
    const wxSize ok = m_pOk->GetSize(), box = m_pCheck->GetSize();
    // wxRect's right edge is its last pixel, while this RECT takes one past it: a frame at x 100
    // and 800 wide has GetRight 899 and passes 900.
    const NoticePopupLayout l = PlanNoticePopup(pictureW, pictureH, ok.x, ok.y, box.x,
                                                RECT {frame.x, frame.y, frame.GetRight() + 1, frame.GetBottom() + 1});
    m_pCheck->Move(l.boxX, l.boxY);
    m_pOk->Move(l.okX, l.okY);
    SetSize(l.x, l.y, l.width, l.height);
    LogPrintf("notice popup at %d,%d %dx%d, box %d,%d %dx%d, OK %d,%d %dx%d", l.x, l.y, l.width, l.height, l.boxX, l.boxY,
              box.x, box.y, l.okX, l.okY, ok.x, ok.y);
}

void CNoticePopupDlg::ResetCheck() {
    if (m_pCheck) m_pCheck->SetValue(false);
}

void CNoticePopupDlg::SetAlpha(int alpha) {
    // Clamped before the cast because a wxByte wraps: 256 would turn into 0, fully transparent.
    if (ScreenIsComposited()) SetTransparent(static_cast<wxByte>(std::clamp(alpha, 0, 255)));
}

void CNoticePopupDlg::OnOK() {
    if (m_pCheck && m_pCheck->IsChecked()) {
        // The flag belongs to whoever called SetShowFlag and has to outlive the popup; without one
        // the tick is simply cleared.
        if (m_pShowFlag) *m_pShowFlag = 0;
        LogPrintf("notice popup: not shown at later starts");
        ResetCheck();
    }
    LogPrintf("notice popup closed");
    Hide();
}

void CNoticePopupDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // wxBG_STYLE_PAINT leaves erasing to this handler; without the clear, the area outside the
    // picture would keep stale pixels.
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (m_picture) dc.DrawBitmap(PictureAsBitmap(m_picture.get()), 0, 0, false);
}

CToggleNoticeDlg::CToggleNoticeDlg(wxWindow* parent)
    : wxDialog(parent, IDD_TOGGLE_NOTICE, DialogText(IDD_TOGGLE_NOTICE * 100, "Switch to the 3D reader")) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_picture = LoadLibraryPicture(IDB_TOGGLE_NOTICE);
    const wxSize picture = m_picture ? wxSize(m_picture->width(), m_picture->height()) : wxSize(0, 0);
    m_pCheck = new wxCheckBox(this, IDC_TOGGLE_NOTICE_BOX, DialogText(IDD_TOGGLE_NOTICE * 100 + 1, "Do not show this again"));
    m_pCheck->SetValue(true);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The picture is painted, not a control, so the sizer has to leave it room: a spacer of its
    // height here, its width as the minimum below.
    sizer->AddSpacer(picture.y);
    sizer->Add(m_pCheck, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    sizer->SetMinSize(picture.x, 0);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    Bind(wxEVT_PAINT, &CToggleNoticeDlg::OnPaint, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Kept before the dialog ends. Cancel leaves it 0, as OK with the box unticked does, so
        // ShowModal's return value is what tells those two apart.
        m_nResult = m_pCheck->IsChecked() ? 1 : 0;
        EndModal(wxID_OK);
    }, wxID_OK);
    CentreOverParent(this);
}

void CToggleNoticeDlg::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (m_picture) dc.DrawBitmap(PictureAsBitmap(m_picture.get()), 0, 0, false);
}
