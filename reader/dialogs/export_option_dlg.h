#pragma once
// CExportOptionDlg: which pages to export (all, the current one, a typed range), the picture
// format, the JPEG quality and whether the covers go along. CNumberDlg: the largest picture
// side of a package. Their checks are the export rules (reader/export/export_rules.h).
#include <wx/dialog.h>

#include <vector>

class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_EXPORT_OPTION = 1175;
constexpr int IDC_EXPORT_RANGE_EDIT = 1000;
constexpr int IDC_EXPORT_ALL = 1038;
constexpr int IDC_EXPORT_CURRENT = 1039;
constexpr int IDC_EXPORT_RANGE = 1040;
constexpr int IDC_EXPORT_QUALITY_LABEL = 1065;
constexpr int IDC_EXPORT_QUALITY = 1066;
constexpr int IDC_EXPORT_FORMAT = 1067;
constexpr int IDC_EXPORT_COVERS = 1068;
constexpr int IDC_EXPORT_QUALITY_LOW = 1069;
constexpr int IDC_EXPORT_QUALITY_MID = 1070;
constexpr int IDC_EXPORT_QUALITY_HIGH = 1071;

class CExportOptionDlg : public wxDialog {
public:
    // `current` counts from 1 (0: the view shows the front cover); `spread`: the book shows
    // as two-page spreads.
    CExportOptionDlg(wxWindow* parent, int total, int current, bool spread);

    // Empties `pages` and appends the chosen ones (counted from 1).
    void GetPages(std::vector<int>& pages) const { pages = m_pages; }
    int GetFormat() const { return m_nFormat; }
    int GetQuality() const { return m_nQuality; }
    bool GetCovers() const { return m_bCovers; }

    // What a click on option 1038, 1039 or 1040 does.
    void ChooseOption(int id);
    // What choosing entry `format` of the format list does (always true).
    bool ChooseFormat(int format);
    // OK: true when the dialog closes.
    bool TryOK();

private:
    void OnCharHook(wxKeyEvent& e);

    std::vector<int> m_pages;
    int m_nTotal, m_nCurrent;
    bool m_bSpread;
    int m_nQuality = 75;
    int m_nFormat = 0;
    bool m_bCovers = false;
    wxRadioButton* m_pAll = nullptr;
    wxRadioButton* m_pCurrent = nullptr;
    wxRadioButton* m_pRange = nullptr;
    wxTextCtrl* m_pEdit = nullptr;
    wxSlider* m_pSlider = nullptr;
    wxChoice* m_pFormat = nullptr;
    wxCheckBox* m_pCovers = nullptr;
    wxStaticText* m_apQualityLabels[4] = {};
};

constexpr int IDD_NUMBER = 1263;
constexpr int IDC_NUMBER_EDIT = 1017;

class CNumberDlg : public wxDialog {
public:
    explicit CNumberDlg(wxWindow* parent);
    // After OK: the number typed; 0 after Cancel.
    int GetNumber() const { return m_nNumber; }
    // OK: true when the dialog closes.
    bool TryOK();
    // Whether the edit takes a key: digits, editing and moving keys only.
    static bool KeyPasses(int keyCode);

private:
    int m_nNumber = 0;
    wxTextCtrl* m_pEdit = nullptr;
};
