/*
 * Lets the user pick a picture size in two dialogs, one for a picture of given full size and one
 * for a page of the book, and keeps width and height in proportion while typing. In both, a key
 * press marks the edit being typed in, the text event that follows uses up that mark in OnEdited,
 * and the other edit is filled in without raising an event of its own. On OK, TryOK passes the raw
 * texts and the available memory to a rule function and stores the result only if it is accepted.
 */
#include "reader/dialogs/image_size_dlg.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "doclib/thumbnail_loader.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/viewer_document.h"
#include "reader/export/export_rules.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

wxString Number(int n) { return wxString::Format("%d", n); }

int ValueOf(const wxTextCtrl* edit) { return IntegerValue(edit->GetValue().utf8_string()); }

// A key pressed in either edit marks it as the one that drives the other.
void MarkTypedEdit(wxTextCtrl* width, wxTextCtrl* height, bool& widthTyped, bool& heightTyped) {
    // The flags are captured by reference, so they must live as long as the edits can receive
    // keys; both callers pass members of the dialog that owns the edits.
    width->Bind(wxEVT_KEY_DOWN, [&widthTyped, &heightTyped](wxKeyEvent& e) {
        widthTyped = true;
        heightTyped = false;
        // Without Skip the key would never reach the edit and no text would change.
        e.Skip();
    });
    height->Bind(wxEVT_KEY_DOWN, [&widthTyped, &heightTyped](wxKeyEvent& e) {
        heightTyped = true;
        widthTyped = false;
        e.Skip();
    });
}

}  // namespace

CImageSizeDlg::CImageSizeDlg(wxWindow* parent, int fullWidth, int fullHeight)
    : wxDialog(parent, IDD_IMAGE_SIZE, DialogText(IDD_IMAGE_SIZE * 100, "Picture size")),
      m_nFullWidth(fullWidth),
      m_nFullHeight(fullHeight) {
    m_pWidth = new wxTextCtrl(this, IDC_IMAGE_WIDTH, "", wxDefaultPosition, wxSize(90, -1));
    m_pHeight = new wxTextCtrl(this, IDC_IMAGE_HEIGHT, "", wxDefaultPosition, wxSize(90, -1));
    auto* grid = new wxFlexGridSizer(3, 6, 8);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_IMAGE_SIZE * 100 + 1, "Full size")));
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_IMAGE_SIZE * 100 + 2, "New size")));
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_IMAGE_SIZE * 100 + 3, "Width")), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(this, IDC_IMAGE_FULL_WIDTH, Number(fullWidth)), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pWidth);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_IMAGE_SIZE * 100 + 4, "Height")), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(this, IDC_IMAGE_FULL_HEIGHT, Number(fullHeight)), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pHeight);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                DialogText(IDD_IMAGE_SIZE * 100 + 5,
                                           "The page is too large. Choose a smaller size.")),
               0, wxALL, 8);
    sizer->Add(grid, 0, wxALL, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);

    // The key press arrives before the text change it causes, so the mark is already set when
    // OnEdited runs.
    MarkTypedEdit(m_pWidth, m_pHeight, m_bWidthTyped, m_bHeightTyped);
    m_pWidth->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEdited(true); });
    m_pHeight->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEdited(false); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    m_pWidth->SetFocus();
    CentreOverParent(this);
}

// Does from code what typing does. The marks are set first because SetValue raises the text event,
// and OnEdited ignores an event whose edit is not marked.
void CImageSizeDlg::Type(bool width, const wxString& text) {
    m_bWidthTyped = width;
    m_bHeightTyped = !width;
    (width ? m_pWidth : m_pHeight)->SetValue(text);
}

// Computes the other side from the edited one. A change with no key press before it is ignored,
// and the mark is cleared for each change so that it serves only once.
void CImageSizeDlg::OnEdited(bool width) {
    bool& typed = width ? m_bWidthTyped : m_bHeightTyped;
    if (!typed) return;
    typed = false;
    const int value = ValueOf(width ? m_pWidth : m_pHeight);
    // An emptied or zero field leaves the other side as it was instead of driving it to a
    // meaningless size.
    if (value == 0) return;
    // The full size of the edited side goes first. For a full size of 4000 x 3000, typing width
    // 2000 calls OtherSide(2000, 4000, 3000), and typing height 1500 calls OtherSide(1500, 3000,
    // 4000). The result is set with ChangeValue, which raises no text event, so the two edits do
    // not drive each other in a circle.
    const int other = width ? OtherSide(value, m_nFullWidth, m_nFullHeight) : OtherSide(value, m_nFullHeight, m_nFullWidth);
    (width ? m_pHeight : m_pWidth)->ChangeValue(Number(other));
}

// Either refusal shows its own message and leaves the dialog open with both entries in place.
bool CImageSizeDlg::TryOK() {
    int w = 0, h = 0;
    const ImageSizeVerdict verdict = CheckImageSize(m_pWidth->GetValue().utf8_string(), m_pHeight->GetValue().utf8_string(),
                                                    m_nFullWidth, m_nFullHeight, AvailableMemoryBytes(), w, h);
    if (verdict == ImageSizeVerdict::Empty) {
        DoMessageBox(res::LoadString(61625), MB_OK | MB_ICONEXCLAMATION, this);
        return false;
    }
    if (verdict == ImageSizeVerdict::Refused) {
        DoMessageBox(res::LoadString(61624), MB_OK | MB_ICONINFORMATION, this);
        return false;
    }
    // Reached only with an accepted size, so the stored pair is never half updated.
    m_nWidth = w;
    m_nHeight = h;
    LogPrintf("image size: %d x %d of %d x %d", w, h, m_nFullWidth, m_nFullHeight);
    return true;
}

// --- CPageImageSaveDlg ------------------------------------------------------------------------

CPageImageSaveDlg::CPageImageSaveDlg(wxWindow* parent)
    : wxDialog(parent, IDD_PAGE_IMAGE, DialogText(IDD_PAGE_IMAGE * 100, "Copy page picture")) {
    m_pCurrent = new wxRadioButton(this, IDC_PAGE_IMAGE_CURRENT,
                                   DialogText(IDD_PAGE_IMAGE * 100 + 1, "Current page"),
                                   wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pByNumber = new wxRadioButton(this, IDC_PAGE_IMAGE_BY_NUMBER,
                                    DialogText(IDD_PAGE_IMAGE * 100 + 2, "Page"));
    m_pPage = new wxTextCtrl(this, IDC_PAGE_IMAGE_PAGE, "", wxDefaultPosition, wxSize(70, -1));
    m_pTotal = new wxStaticText(this, IDC_PAGE_IMAGE_TOTAL, "/ 0");
    // wxRB_GROUP begins a second radio group here, which keeps the choice of size independent of
    // the choice of page.
    m_pOwnSize = new wxRadioButton(this, IDC_PAGE_IMAGE_OWN_SIZE,
                                   DialogText(IDD_PAGE_IMAGE * 100 + 3, "The page's own size"),
                                   wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pCustomSize = new wxRadioButton(this, IDC_PAGE_IMAGE_CUSTOM_SIZE,
                                      DialogText(IDD_PAGE_IMAGE * 100 + 4, "Size:"));
    m_pWidth = new wxTextCtrl(this, IDC_PAGE_IMAGE_WIDTH, "", wxDefaultPosition, wxSize(70, -1));
    m_pHeight = new wxTextCtrl(this, IDC_PAGE_IMAGE_HEIGHT, "", wxDefaultPosition, wxSize(70, -1));
    // Four characters let the user type at most 9999 in each field.
    for (wxTextCtrl* edit : {m_pPage, m_pWidth, m_pHeight}) edit->SetMaxLength(4);

    auto* page = new wxBoxSizer(wxHORIZONTAL);
    page->Add(m_pByNumber, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    page->Add(m_pPage, 0, wxRIGHT, 6);
    page->Add(m_pTotal, 0, wxALIGN_CENTER_VERTICAL);
    auto* size = new wxBoxSizer(wxHORIZONTAL);
    size->Add(m_pCustomSize, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    size->Add(m_pWidth, 0, wxRIGHT, 4);
    size->Add(new wxStaticText(this, wxID_ANY, "x"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    size->Add(m_pHeight);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pCurrent, 0, wxALL, 6);
    sizer->Add(page, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    sizer->Add(m_pOwnSize, 0, wxALL, 6);
    sizer->Add(size, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChoosePageOption(false); }, IDC_PAGE_IMAGE_CURRENT);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChoosePageOption(true); }, IDC_PAGE_IMAGE_BY_NUMBER);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseSizeOption(false); }, IDC_PAGE_IMAGE_OWN_SIZE);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseSizeOption(true); }, IDC_PAGE_IMAGE_CUSTOM_SIZE);
    MarkTypedEdit(m_pWidth, m_pHeight, m_bWidthTyped, m_bHeightTyped);
    m_pWidth->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEdited(true); });
    m_pHeight->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEdited(false); });
    // Each change of the page number puts the layout size back into both size edits, so a custom
    // size typed before it is replaced.
    m_pPage->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ShowLayoutSize(); });
    for (wxTextCtrl* edit : {m_pPage, m_pWidth, m_pHeight}) edit->Bind(wxEVT_LEFT_DOWN, &CPageImageSaveDlg::OnClickEdit, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);

    m_pCurrent->SetValue(true);
    m_pOwnSize->SetValue(true);
    // Setting the radio buttons from code raises no event, so the edits that belong to the
    // unchosen options are disabled here by hand.
    for (wxTextCtrl* edit : {m_pPage, m_pWidth, m_pHeight}) edit->Enable(false);
    CentreOverParent(this);
}

// Puts the book's current page into the page edit and fills the sizes. It relies on m_nTotal for
// the upper bound, which SetTotalPages makes good if it is called later.
void CPageImageSaveDlg::SetDocument(IViewerDocument* doc) {
    m_pDoc = doc;
    // The page is counted from 0 here and shown from 1: with 10 pages, a current page of 12 is
    // held to 9 and shown as 10. The inner max keeps the upper bound from falling to -1 when the
    // total is still 0; that case, like a null book, shows 1.
    const int current = doc ? std::clamp(doc->GetCurrentPage(), 0, std::max(m_nTotal - 1, 0)) : 0;
    m_pPage->ChangeValue(Number(current + 1));
    ShowLayoutSize();
}

void CPageImageSaveDlg::SetTotalPages(int total) {
    m_nTotal = total;
    m_pTotal->SetLabel(wxString::Format("/ %d", total));
    // The page shown was limited by the old total, so it is worked out again; this lets the caller
    // set book and total in either order.
    if (m_pDoc) SetDocument(m_pDoc);
    Layout();
}

// Refreshes the page size that OnEdited scales by, along with both edits. A side of zero or less
// becomes 1, so without a book the edits show 1 and 1 and the stored sides are never zero after
// this call.
void CPageImageSaveDlg::ShowLayoutSize() {
    tagSIZE size{};
    if (m_pDoc) m_pDoc->GetLayoutPageSize(0, size);
    m_nPageWidth = std::max<int>(size.cx, 1);
    m_nPageHeight = std::max<int>(size.cy, 1);
    // ChangeValue raises no text event, so filling in both sizes does not set off the proportion
    // rule.
    m_pWidth->ChangeValue(Number(m_nPageWidth));
    m_pHeight->ChangeValue(Number(m_nPageHeight));
}

// Switches the page edit on or off with the choice and brings the sizes back to the layout size,
// dropping any custom size typed so far.
void CPageImageSaveDlg::ChoosePageOption(bool byNumber) {
    m_pByNumber->SetValue(byNumber);
    m_pCurrent->SetValue(!byNumber);
    m_pPage->Enable(byNumber);
    if (byNumber) {
        m_pPage->SetFocus();
        // An empty or zero page number leaves the sizes alone; they follow once a number is typed,
        // through the page edit's text event.
        if (ValueOf(m_pPage) > 0) ShowLayoutSize();
    } else {
        ShowLayoutSize();
    }
}

void CPageImageSaveDlg::ChooseSizeOption(bool custom) {
    m_pCustomSize->SetValue(custom);
    m_pOwnSize->SetValue(!custom);
    m_pWidth->Enable(custom);
    m_pHeight->Enable(custom);
    // Going back to the page's own size discards what was typed. Choosing a custom size keeps the
    // numbers shown as a starting point.
    if (!custom) ShowLayoutSize();
}

// Follows the same order as CImageSizeDlg::Type: mark first, then the text, whose event uses up
// the mark.
void CPageImageSaveDlg::Type(bool width, const wxString& text) {
    m_bWidthTyped = width;
    m_bHeightTyped = !width;
    (width ? m_pWidth : m_pHeight)->SetValue(text);
}

void CPageImageSaveDlg::OnEdited(bool width) {
    bool& typed = width ? m_bWidthTyped : m_bHeightTyped;
    if (!typed) return;
    typed = false;
    // Unlike CImageSizeDlg::OnEdited, a value of 0 is not held back here: it goes to
    // OtherSideSingle and the answer is written to the other edit. For a page of 600 x 800, typing
    // width 300 calls OtherSideSingle(300, 600, 800).
    const int value = ValueOf(width ? m_pWidth : m_pHeight);
    const int other = width ? OtherSideSingle(value, m_nPageWidth, m_nPageHeight)
                            : OtherSideSingle(value, m_nPageHeight, m_nPageWidth);
    (width ? m_pHeight : m_pWidth)->ChangeValue(Number(other));
}

void CPageImageSaveDlg::OnClickEdit(wxMouseEvent& e) {
    // The cast holds because this handler is bound only to the three text edits.
    auto* edit = static_cast<wxTextCtrl*>(e.GetEventObject());
    // The first click into an edit selects its whole content so that typing replaces it. The event
    // is not skipped then, as the control's own click handling would place the caret and undo the
    // selection; later clicks pass through and place it normally.
    if (edit && edit->IsEnabled() && FindFocus() != edit) {
        edit->SetFocus();
        edit->SelectAll();
        return;
    }
    e.Skip();
}

bool CPageImageSaveDlg::TryOK() {
    int page = 0, w = 0, h = 0;
    const PageImageVerdict verdict =
        CheckPageImage(m_pCurrent->GetValue(), m_pPage->GetValue().utf8_string(), m_nTotal,
                       m_pWidth->GetValue().utf8_string(), m_pHeight->GetValue().utf8_string(), AvailableMemoryBytes(), page,
                       w, h);
    // Focus and selection go to the page edit, so the next number typed replaces the refused one.
    if (verdict == PageImageVerdict::BadPage) {
        DoMessageBox(res::LoadString(61556), MB_OK, this);
        m_pPage->SetFocus();
        m_pPage->SelectAll();
        return false;
    }
    if (verdict == PageImageVerdict::BadSize) {
        DoMessageBox(res::LoadString(61624), MB_OK | MB_ICONINFORMATION, this);
        return false;
    }
    // The check has filled the three locals; the members take them only after both refusals are
    // ruled out, so they keep their earlier values otherwise.
    m_nPage = page;
    m_nWidth = w;
    m_nHeight = h;
    LogPrintf("page image: page %d at %d x %d", page, w, h);
    return true;
}
