#pragma once
// The reader's two small picture dialogs: About (the picture with the product version drawn
// on it and one image button for the feedback form) and the start-up tip (a topmost picture
// with a box that stops it from showing at later starts).
#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>

#include "gfx/image.h"

class wxCheckBox;
class wxButton;
class CFlatButton;

// Picture and control ids from the language library.
constexpr int IDB_ABOUT = 1089;
constexpr int IDB_ABOUT_FEEDBACK = 1252;
constexpr int IDB_ABOUT_FEEDBACK_PRESSED = 1253;
constexpr int IDB_ABOUT_FEEDBACK_OVER = 1254;
constexpr int IDB_TIP = 1486;
constexpr int IDC_ABOUT_FEEDBACK = 1069;
constexpr int IDC_TIP_DONT_SHOW = 1113;
constexpr int ID_TIP_OK_KEY = 9999;
constexpr int IDS_NO_MEMORY = 61575;
constexpr int IDS_TIP_DONT_SHOW = 61576;  // the tip's check box
constexpr int IDS_PRODUCT_NAME = 57344;
constexpr int IDS_ABOUT_VERSION = 40110;         // "%s": the version
constexpr int IDS_ABOUT_FEEDBACK_LABEL = 40111;  // the feedback button's caption and tip
constexpr int IDS_ABOUT_TITLE = 40112;

class CAboutDlg : public wxDialog {
public:
    // The version drawn is the program's unless given.
    explicit CAboutDlg(wxWindow* parent, std::string version = std::string());
    // Where the version's extent ends (its bottom-right corner) in the dialog.
    static constexpr int kTextRight = 363, kTextBottom = 250;
    static constexpr int kButtonX = 327, kButtonY = 251;
    // Where the product's name starts, in the band at the top.
    static constexpr int kNameX = 30, kNameY = 24;
    bool HasPicture() const { return m_picture != nullptr; }
    // The picture and the version, as painted.
    void Draw(wxDC& dc);
    CFlatButton* FeedbackButton() const { return m_pButton; }
    // The feedback form behind the image button; without one the button is disabled.
    static std::function<void(wxWindow*)> s_openFeedback;

private:
    void OnPaint(wxPaintEvent&);
    CFlatButton* m_pButton = nullptr;
    std::shared_ptr<gfx::Image> m_picture;
    wxFont m_font;
    std::string m_strVersion;
    std::string m_strButtonText;
};

class CTipDlg : public wxDialog {
public:
    explicit CTipDlg(wxWindow* parent);
    // Field 14 of the view-mode settings: cleared by OK while the box is ticked.
    void SetShowFlag(int* flag) { m_pShowFlag = flag; }
    wxCheckBox* CheckBox() const { return m_pCheck; }
    wxButton* OkButton() const { return m_pOk; }
    bool HasPicture() const { return m_picture != nullptr; }
    void OnOK();
    // Hidden, its box left as it is (Escape, the window's close).
    void Dismiss();
    // Called once the box has gone (the frame takes the keyboard back).
    void SetOnClosed(std::function<void()> onClosed) { m_onClosed = std::move(onClosed); }

private:
    void OnPaint(wxPaintEvent&);
    void OnLButtonDown(wxMouseEvent&);
    std::function<void()> m_onClosed;
    wxCheckBox* m_pCheck = nullptr;
    wxButton* m_pOk = nullptr;
    std::shared_ptr<gfx::Image> m_picture;
    int* m_pShowFlag = nullptr;
};
