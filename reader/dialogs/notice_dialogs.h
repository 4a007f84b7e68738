#pragma once
// The two notices: the popup that stands on the main window's bottom-left corner while the
// settings ask for it (its box stops it at later starts), and the notice shown before the
// switch to the 3D reader (its box, ticked at first, stops it for good).
#include <wx/dialog.h>

#include <memory>

class wxButton;
class wxCheckBox;
namespace gfx {
class Image;
}

constexpr int IDD_NOTICE_POPUP = 250;
constexpr int IDB_NOTICE_POPUP = 1403;
constexpr int IDC_NOTICE_POPUP_BOX = 1056;
constexpr int IDD_TOGGLE_NOTICE = 1033;
constexpr int IDB_TOGGLE_NOTICE = 1136;
constexpr int IDC_TOGGLE_NOTICE_BOX = 1010;

class CNoticePopupDlg : public wxDialog {
public:
    CNoticePopupDlg();
    // Makes the window over `parent` (the main window), standing on its bottom-left corner;
    // false when it could not be made.
    bool CreatePopup(wxWindow* parent);
    // Places it again on the main window's bottom-left corner.
    void PlaceOnParent();
    void ResetCheck();
    // Field 13 of the view-mode settings: cleared by OK while the box is ticked.
    void SetShowFlag(int* flag) { m_pShowFlag = flag; }
    // The bars' opacity, applied where a compositor runs.
    void SetAlpha(int alpha);
    void OnOK();
    wxCheckBox* CheckBox() const { return m_pCheck; }
    wxButton* OkButton() const { return m_pOk; }

private:
    void OnPaint(wxPaintEvent&);
    std::shared_ptr<gfx::Image> m_picture;
    wxCheckBox* m_pCheck = nullptr;
    wxButton* m_pOk = nullptr;
    int* m_pShowFlag = nullptr;
};

class CToggleNoticeDlg : public wxDialog {
public:
    explicit CToggleNoticeDlg(wxWindow* parent);
    // After OK: 1 when the box was ticked (the notice is not to show again).
    int Result() const { return m_nResult; }
    wxCheckBox* CheckBox() const { return m_pCheck; }

private:
    void OnPaint(wxPaintEvent&);
    std::shared_ptr<gfx::Image> m_picture;
    wxCheckBox* m_pCheck = nullptr;
    int m_nResult = 0;
};
