#pragma once
// CReflowTextDlg: the face, size, style, colours, line gap, indent and alignment of a book's
// reflowed text, with a live preview of a sample laid out as the reflow views lay out text.
// The rules are reflow_text_rules.h's; after OK the caller takes the record with GetSetting
// and reads m_bAllDocuments.
#include <wx/dialog.h>

#include <memory>
#include <vector>

#include "reader/dialogs/reflow_text_rules.h"

class CColorButton;
class CTipPopup;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxTextCtrl;

constexpr int IDD_REFLOW_TEXT = 1135;
constexpr int IDC_RT_FACE = 1021;
constexpr int IDC_RT_STYLE = 1022;
constexpr int IDC_RT_SIZE = 1023;
constexpr int IDC_RT_ALIGN = 1104;
constexpr int IDC_RT_LINE_GAP = 41103;
constexpr int IDC_RT_INDENT = 41001;
constexpr int IDC_RT_BACK = 1026;
constexpr int IDC_RT_TEXT = 1027;
constexpr int IDC_RT_FIXED = 1099;
constexpr int IDC_RT_SMOOTH = 1105;
constexpr int IDC_RT_ALL = 1035;
constexpr int IDC_RT_PREVIEW = 1025;
constexpr int IDC_RT_DEFAULTS = 3;
constexpr int IDB_RT_INFO = 1148;
constexpr int IDS_RT_SIZE_REFUSED = 61626;
constexpr int IDS_RT_PREVIEW_FACE = 61494;

// The preview: the sample drawn into a back buffer and blitted.
class CReflowPreview : public wxWindow {
public:
    CReflowPreview(wxWindow* parent, const wxRect& rect);
    void SetContent(const tagReflowSetting& setting, const gfx::FontSpec& font, std::vector<reflow::PlacedChar> laid);

private:
    void OnPaint(wxPaintEvent&);
    tagReflowSetting m_setting;
    gfx::FontSpec m_font;
    std::vector<reflow::PlacedChar> m_laid;
    std::unique_ptr<gfx::Surface> m_buffer;
};

class CReflowTextDlg : public wxDialog {
public:
    // What the book's text is shown in while the record names no face or style of its own:
    // the face and style boxes show these then, and OK leaves the record without a face or
    // style unless the reader picked one.
    struct Shown {
        std::u16string face;
        int style = -1;
    };
    // Edits a copy of `setting` (the record's defaults for null).
    CReflowTextDlg(const tagReflowSetting* setting, wxWindow* parent, Shown shown);
    CReflowTextDlg(const tagReflowSetting* setting, wxWindow* parent);
    ~CReflowTextDlg() override;

    void GetSetting(tagReflowSetting* out) const { m_core.GetSetting(out); }
    bool m_bAllDocuments = false;

    // The buttons as the user works them.
    void OnDefaults();
    // OK: true when the dialog may close; a refused size shows its message, focuses the
    // size list and keeps the dialog.
    bool TryOK();
    void ChooseColour(bool background);

    const CReflowTextCore& Core() const { return m_core; }
    const std::vector<reflow::PlacedChar>& Laid() const { return m_laid; }
    const gfx::FontSpec& PreviewFont() const { return m_font; }
    wxWindow* PreviewWindow() const { return m_pPreview; }
    wxWindow* InfoPicture() const { return m_pInfo; }
    const CTipPopup* Tip() const { return m_tip.get(); }
    wxComboBox* Combo(int id) const;
    wxChoice* Choice(int id) const;
    wxTextCtrl* Edit(int id) const;
    wxCheckBox* Box(int id) const;
    CColorButton* ColourButton(int id) const;

private:
    void FillFaces();
    void SelectFace();
    // The controls show the working copy.
    void ShowWorking();
    void LayOut();
    void OnGapOrIndent(int id);
    void LogState(const char* when) const;
    void LogLayout() const;
    void LogBox(const wxCommandEvent& e) const;

    CReflowTextCore m_core;
    gfx::FontSpec m_font;
    std::vector<reflow::PlacedChar> m_laid;
    CReflowPreview* m_pPreview = nullptr;
    wxTextCtrl* m_pGap = nullptr;
    wxTextCtrl* m_pIndent = nullptr;
    wxWindow* m_pInfo = nullptr;
    std::unique_ptr<CTipPopup> m_tip;
    wxPoint m_lastTipPointer;
    // Controls being filled by the dialog itself, not changed by the user.
    bool m_bFilling = false;
    Shown m_shown;
    // The face or style box shows what the book's text is shown in, not a pick of the reader's.
    bool m_bFaceShownOnly = false, m_bStyleShownOnly = false;
};
