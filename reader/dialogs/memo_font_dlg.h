#pragma once
// CMemoFontSizeDlg: asks for a memo note's font height in pixels. Its title, label and the
// heights its combo box (1001) offers come from dialog 140 of the active language library;
// the box starts with the note's height. OK closes only with a usable height: letters, 0,
// negative numbers and an empty box keep the dialog open, heights beyond the offered range
// are held to it.
#include <wx/dialog.h>

class wxComboBox;

constexpr int IDD_MEMO_FONT_SIZE = 140;
constexpr int IDC_MEMO_FONT_SIZE = 1001;

class CMemoFontSizeDlg : public wxDialog {
public:
    CMemoFontSizeDlg(wxWindow* parent, int height);

    // OK: true when the dialog may close (the height is then kept).
    bool TryOK();
    int Height() const { return m_height; }
    wxComboBox* Combo() const { return m_pCombo; }

private:
    wxComboBox* m_pCombo = nullptr;
    int m_height;
};
