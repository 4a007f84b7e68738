#pragma once
// COptionsDlg: the reader's display options (fields 0 to 8 and 13 of the view-mode settings),
// the bars' opacity with a live preview on the bars themselves, the cover skin and the
// background picture with their previews, the way back to the defaults and the notice popup.
// The rules (skins found, limits, the return to defaults) are options_rules.h's.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/dialogs/options_rules.h"

class CSettingsHolder;
class CTipPopup;
class wxCheckBox;
class wxChoice;
class wxListCtrl;
class wxListEvent;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_OPTIONS = 1474;
constexpr int IDC_OPT_PAGE_START = 1004;
constexpr int IDC_OPT_ANIMATION = 1002;
constexpr int IDC_OPT_READING_TIME = 1033;
constexpr int IDC_OPT_ESTIMATE = 1059;
constexpr int IDC_OPT_GAP = 1001;
constexpr int IDC_OPT_PRINT_ANNOTATIONS = 1063;
constexpr int IDC_OPT_PRINT_COVERS = 1072;
constexpr int IDC_OPT_TEXT_FRAMES = 1060;
constexpr int IDC_OPT_NOTICE = 1061;
constexpr int IDC_OPT_ALPHA = 1101;
constexpr int IDC_OPT_COVERS = 1113;
constexpr int IDC_OPT_BACKGROUNDS = 1071;
constexpr int IDC_OPT_COVER_PREVIEW = 1114;
constexpr int IDC_OPT_BACKGROUND_PREVIEW = 1115;
constexpr int IDC_OPT_HELP_FIRST = 1116;
constexpr int IDC_OPT_HELP_SECOND = 1117;
constexpr int IDC_OPT_GAP_WARNING = 1032;
constexpr int IDC_OPT_DEFAULTS = 1102;
constexpr int IDC_OPT_SHOW_NOTICE = 1106;
constexpr int IDB_OPT_HELP = 1476;

// What the dialog reaches of the reader: the settings it edits and the frame's operations.
struct OptionsHost {
    tagViewModeSetting* block = nullptr;  // the application's view-mode settings
    CSettingsHolder* settings = nullptr;  // the skin names
    std::string coverFolder, backgroundFolder;
    std::function<void(int)> setBarsAlpha;
    std::function<void()> showNoticePopup;
    std::function<void()> repaintMainWindow;  // after a new background
    std::function<void()> repaintActiveView;  // after a new cover skin
};

// A preview rectangle: the skin's picture (or fill) inside a one-pixel black border.
class CSkinPreview : public wxWindow {
public:
    CSkinPreview(wxWindow* parent, int id, const wxRect& inner);
    void SetContent(PreviewContent content);
    const PreviewContent& Content() const { return m_content; }

private:
    void OnPaint(wxPaintEvent&);
    PreviewContent m_content;
    std::unique_ptr<gfx::Surface> m_buffer;
};

class COptionsDlg : public wxDialog {
public:
    COptionsDlg(wxWindow* parent, OptionsHost host);
    ~COptionsDlg() override;

    void FillCoverList();
    void FillBackgroundList();
    // The buttons and the slider, as the user works them.
    void OnDefaults();
    void OnShowNoticePopup();
    void OnSlider(int position);
    // OK: true when the dialog closes (the gap above 1000 keeps it open with its warning).
    bool TryOK();
    void OnCancel();
    // A list row chosen, as a click chooses it.
    void ChooseCover(int row);
    void ChooseBackground(int row);

    wxListCtrl* CoverList() const { return m_pCovers; }
    wxListCtrl* BackgroundList() const { return m_pBackgrounds; }
    std::vector<std::string> ListTexts(const wxListCtrl* list) const;
    int SelectedRow(const wxListCtrl* list) const;
    wxSlider* Slider() const { return m_pSlider; }
    wxTextCtrl* GapEdit() const { return m_pGap; }
    wxStaticText* GapWarning() const { return m_pWarning; }
    CSkinPreview* CoverPreviewWindow() const { return m_pCoverPreview; }
    CSkinPreview* BackgroundPreviewWindow() const { return m_pBackgroundPreview; }
    wxCheckBox* Box(int id) const;
    // The tooltip's text while the pointer rests on a help icon; empty over neither.
    std::string HelpTipText() const;

private:
    void FieldsToControls(const tagViewModeSetting& fields);
    // The controls into `fields` (0 to 7 and 13); false when the gap is no number up to 1000.
    bool ControlsToFields(tagViewModeSetting& fields);
    void LogState(const char* when) const;
    // Where the parts stand in the client area, as the log tells it.
    std::string PartPlaces() const;
    void LogLayout(const std::string& layout);
    std::string m_lastLayout;  // the places last told
    std::string m_layoutSeen;  // the places at the last look
    int m_layoutLooks = 0;
    wxTimer m_layoutTimer;

    OptionsHost m_host;
    tagViewModeSetting m_fields;  // the dialog's copy of the fields it edits
    int m_nOpeningAlpha = 191;
    int m_nOpeningCover = 0;
    int m_nOpeningBackground = 1;
    bool m_bDefaultsApplied = false;
    wxChoice* m_pPageStart = nullptr;
    wxTextCtrl* m_pGap = nullptr;
    wxStaticText* m_pWarning = nullptr;
    wxSlider* m_pSlider = nullptr;
    wxListCtrl* m_pCovers = nullptr;
    wxListCtrl* m_pBackgrounds = nullptr;
    CSkinPreview* m_pCoverPreview = nullptr;
    CSkinPreview* m_pBackgroundPreview = nullptr;
    std::vector<wxWindow*> m_helpIcons;
    std::vector<std::unique_ptr<CTipPopup>> m_tips;
};
