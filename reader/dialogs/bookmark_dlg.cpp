/*
 * Edits a bookmark's text and colour in a modal dialog. SetBookmark fills the controls, TryOK
 * copies the typed text to m_text when OK is pressed, and GetBookmark reads it back with m_colour,
 * which changes as soon as a colour is picked. After Cancel the text is thus the starting one
 * while the colour may be new, so the results belong together only after OK.
 */
#include "reader/dialogs/bookmark_dlg.h"

#include <wx/button.h>
#include <wx/colordlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "reader/dialogs/dialog_support.h"
#include "reader/ui/menu_button.h"

namespace {

// Red sits in the low byte: 0xFF8040 is red 0x40, green 0x80, blue 0xFF.
wxColour WxColourOf(uint32_t colour) { return wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

std::u16string Utf16Of(const wxString& text) {
    std::u16string out;
    const std::wstring wide = text.ToStdWstring();
    for (wchar_t c : wide) {
        const uint32_t u = static_cast<uint32_t>(c);
        // Where wchar_t has 32 bits, a character beyond 0xFFFF must be split into two units:
        // 0x1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give
        // 0xDE00.
        if (u >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(u));
        }
    }
    return out;
}

wxString WxOf(const std::u16string& text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Joins only a high unit followed by a low one: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. A lone half passes through as it is.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wxString(wide);
}

}  // namespace

CBookmarkDlg::CBookmarkDlg(int page, wxWindow* parent)
    : wxDialog(parent, IDD_BOOKMARK, DialogText(IDD_BOOKMARK * 100, "Bookmark")) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_pPage = new wxStaticText(this, IDC_BOOKMARK_PAGE, wxString::Format("%d", page + 1));
    row->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_BOOKMARK * 100 + 1, "Page")), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(m_pPage, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_pColour = new CColorButton(this, IDC_BOOKMARK_COLOUR, wxDefaultPosition, wxSize(48, 24));
    row->AddStretchSpacer();
    row->Add(m_pColour, 0);
    m_pText = new wxTextCtrl(this, IDC_BOOKMARK_TEXT, "", wxDefaultPosition, wxSize(260, -1));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    sizer->Add(m_pText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    // After the buttons exist and before the fit, so that the dialog is sized for the new labels.
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    SetColour(m_colour);
    m_pText->SetFocus();

    // The swatch is a button: a click, Space or Enter on it picks the colour.
    m_pColour->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        if (wxRect(m_pColour->GetClientSize()).Contains(e.GetPosition())) ChooseColour();
    });
    m_pColour->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_SPACE || e.GetKeyCode() == WXK_RETURN) ChooseColour();
        else e.Skip();
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The event is not skipped, so wxDialog's own handling of OK, which would close the
        // dialog, does not run when TryOK refuses.
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
}

void CBookmarkDlg::SetBookmark(const std::u16string& text, uint32_t colour) {
    m_text = text;
    m_pText->ChangeValue(WxOf(text));
    SetColour(colour);
}

void CBookmarkDlg::GetBookmark(std::u16string& text, uint32_t& colour) const {
    text = m_text;
    colour = m_colour;
}

void CBookmarkDlg::SetColour(uint32_t colour) {
    m_colour = colour & 0xFFFFFF;
    m_pColour->SetColor(static_cast<long>(m_colour));
    m_pColour->Refresh();
}

bool CBookmarkDlg::TryOK() {
    const wxString text = m_pText->GetValue();
    // Spaces alone count as text; on refusal m_text keeps its former value.
    if (text.empty()) {
        m_pText->SetFocus();
        return false;
    }
    m_text = Utf16Of(text);
    return true;
}

void CBookmarkDlg::ChooseColour() {
    wxColourData data;
    data.SetColour(WxColourOf(m_colour));
    wxColourDialog dialog(this, &data);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxColour c = dialog.GetColourData().GetColour();
    SetColour(static_cast<uint32_t>(c.Red()) | c.Green() << 8 | c.Blue() << 16);
}
