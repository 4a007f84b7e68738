#pragma once
// The two dialogs that ask for a page picture's pixel size with its shape kept:
// CImageSizeDlg, a smaller size for a page the export could not have at its full size, and
// CPageImageSaveDlg, which page and which size the page image command copies. Only the edit
// the user typed in drives the other one.
#include <wx/dialog.h>

class IViewerDocument;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_IMAGE_SIZE = 180;
constexpr int IDC_IMAGE_WIDTH = 1051;
constexpr int IDC_IMAGE_HEIGHT = 1050;
constexpr int IDC_IMAGE_FULL_WIDTH = 1052;
constexpr int IDC_IMAGE_FULL_HEIGHT = 1053;

class CImageSizeDlg : public wxDialog {
public:
    CImageSizeDlg(wxWindow* parent, int fullWidth, int fullHeight);
    // After OK: the size chosen.
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    // The user typed `text` into the width (true) or the height edit.
    void Type(bool width, const wxString& text);
    // OK: true when the dialog closes.
    bool TryOK();
    wxTextCtrl* WidthEdit() const { return m_pWidth; }
    wxTextCtrl* HeightEdit() const { return m_pHeight; }

private:
    void OnEdited(bool width);

    wxTextCtrl* m_pWidth = nullptr;
    wxTextCtrl* m_pHeight = nullptr;
    int m_nFullWidth, m_nFullHeight;
    int m_nWidth = 0, m_nHeight = 0;
    bool m_bWidthTyped = false, m_bHeightTyped = false;
};

constexpr int IDD_PAGE_IMAGE = 1267;
constexpr int IDC_PAGE_IMAGE_PAGE = 1016;
constexpr int IDC_PAGE_IMAGE_WIDTH = 1017;
constexpr int IDC_PAGE_IMAGE_HEIGHT = 1018;
constexpr int IDC_PAGE_IMAGE_TOTAL = 1062;
constexpr int IDC_PAGE_IMAGE_BY_NUMBER = 1060;
constexpr int IDC_PAGE_IMAGE_CURRENT = 1061;
constexpr int IDC_PAGE_IMAGE_OWN_SIZE = 1014;
constexpr int IDC_PAGE_IMAGE_CUSTOM_SIZE = 1015;

class CPageImageSaveDlg : public wxDialog {
public:
    explicit CPageImageSaveDlg(wxWindow* parent);
    // Before the dialog runs: the book (not owned) and its page count ("/ count").
    void SetDocument(IViewerDocument* doc);
    void SetTotalPages(int total);
    // After OK: -5 for the current page, else the page counted from 1; the size.
    int GetPage() const { return m_nPage; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }

    // What a click on 1060/1061 or 1014/1015 does.
    void ChoosePageOption(bool byNumber);
    void ChooseSizeOption(bool custom);
    // The user typed `text` into the width (true) or the height edit.
    void Type(bool width, const wxString& text);
    bool TryOK();
    wxTextCtrl* PageEdit() const { return m_pPage; }
    wxTextCtrl* WidthEdit() const { return m_pWidth; }
    wxTextCtrl* HeightEdit() const { return m_pHeight; }
    wxStaticText* TotalLabel() const { return m_pTotal; }

private:
    void ShowLayoutSize();
    void OnEdited(bool width);
    void OnClickEdit(wxMouseEvent& e);

    IViewerDocument* m_pDoc = nullptr;
    int m_nTotal = 0;
    int m_nPage = -5, m_nWidth = 0, m_nHeight = 0;
    int m_nPageWidth = 1, m_nPageHeight = 1;
    bool m_bWidthTyped = false, m_bHeightTyped = false;
    wxTextCtrl* m_pPage = nullptr;
    wxTextCtrl* m_pWidth = nullptr;
    wxTextCtrl* m_pHeight = nullptr;
    wxStaticText* m_pTotal = nullptr;
    wxRadioButton* m_pCurrent = nullptr;
    wxRadioButton* m_pByNumber = nullptr;
    wxRadioButton* m_pOwnSize = nullptr;
    wxRadioButton* m_pCustomSize = nullptr;
};
