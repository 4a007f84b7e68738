#pragma once
// CBookmarkDlg: names a bookmark and picks its colour. The page it is for is shown (index + 1);
// a new bookmark starts with no text and white, an edited one with its own (SetBookmark). OK
// closes only with some text.
#include <wx/dialog.h>

#include <cstdint>
#include <string>

class CColorButton;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_BOOKMARK = 162;
constexpr int IDC_BOOKMARK_TEXT = 1006;
constexpr int IDC_BOOKMARK_COLOUR = 1007;
constexpr int IDC_BOOKMARK_PAGE = 1045;

class CBookmarkDlg : public wxDialog {
public:
    // `page`: the book's page index.
    CBookmarkDlg(int page, wxWindow* parent);

    // Before the dialog runs: the text and colour (red in the low byte) it starts with.
    void SetBookmark(const std::u16string& text, uint32_t colour);
    // After OK.
    void GetBookmark(std::u16string& text, uint32_t& colour) const;

    // OK: true when the dialog may close (the text is not empty).
    bool TryOK();
    // Shows `colour` on the swatch and keeps it.
    void SetColour(uint32_t colour);
    wxTextCtrl* TextEdit() const { return m_pText; }
    CColorButton* ColourButton() const { return m_pColour; }
    uint32_t Colour() const { return m_colour; }

private:
    // Runs the colour dialog (the swatch's click, Space or Enter on it).
    void ChooseColour();

    wxTextCtrl* m_pText = nullptr;
    CColorButton* m_pColour = nullptr;
    wxStaticText* m_pPage = nullptr;
    std::u16string m_text;
    uint32_t m_colour = 0xFFFFFF;
};
