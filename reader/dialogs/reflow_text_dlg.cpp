/*
 * Edits a book's text settings with a live preview. The working record lives in m_core: a
 * control's handler passes its change there, and LayOut then lays the sample text out again and
 * hands it to the preview window. ShowWorking goes the other way, from the record to the controls,
 * with m_bFilling set so that handlers ignore the events this may cause. Where the record names no
 * face or style, the ones the book is shown in appear instead, and two flags keep them from being
 * stored at OK. TryOK passes the controls' final contents to m_core, which may refuse them.
 */
#include "reader/dialogs/reflow_text_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/menu_button.h"
#include "reader/ui/message_box.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

namespace {

constexpr int kPreviewWidth = 400, kPreviewHeight = 120;
// LayOut takes the margin off on both sides, so a client area of 400 by 120 leaves 390 by 110 for
// the text.
constexpr int kPreviewMargin = 5;
// The tip over the information picture: at once, for a second.
constexpr int kTipShowMs = 1000;
// The tip's text (a text of the dialog's template in the language library).
constexpr int kTipText = IDD_REFLOW_TEXT * 100 + 20;
// Alt+B and Alt+O: the two colour buttons.
constexpr int kIdFocusBack = 41901, kIdFocusText = 41902;

wxString Text(int n, const char* fallback) { return DialogText(IDD_REFLOW_TEXT * 100 + n, fallback); }

std::u16string Utf16Of(const wxString& text) { return platform::Utf8ToUtf16(text.utf8_string()); }
wxString WxOf(std::u16string_view text) { return wxString::FromUTF8(gfx::Utf16ToUtf8(text)); }

// The record keeps 0xRRGGBB; the colour button shows COLORREF (red in the low byte).
long ColorRefOf(uint32_t rgb) {
    // Red and blue change places and green stays: 0x112233 becomes 0x332211. The same step turns a
    // COLORREF back.
    return static_cast<long>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

wxComboBox* MakeList(wxWindow* parent, int id, long style, int width) {
    return new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), 0, nullptr, style);
}

}  // namespace

// --- preview -------------------------------------------------------------------------------------

CReflowPreview::CReflowPreview(wxWindow* parent, const wxRect& rect)
    : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE) {
    // The paint handler covers the whole client area, so the system need not erase the background
    // first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CReflowPreview::OnPaint, this);
}

void CReflowPreview::SetContent(const tagReflowSetting& setting, const gfx::FontSpec& font,
                                std::vector<reflow::PlacedChar> laid) {
    // The preview keeps its own copies, so a later paint does not depend on the dialog's state at
    // that moment.
    m_setting = setting;
    m_font = font;
    m_laid = std::move(laid);
    Refresh(false);
}

void CReflowPreview::OnPaint(wxPaintEvent&) {
    // Made before the early return below, since wxWidgets wants a wxPaintDC in a paint handler
    // even when nothing is drawn.
    wxPaintDC dc(this);
    gfx::Surface* surface = BackBufferFor(m_buffer, *this);
    if (!surface) return;
    const wxSize size = GetClientSize();
    DrawReflowPreview(*surface, 0, 0, size.x, size.y, m_setting, m_font, m_laid);
    PaintSurface(dc, *surface, true);
}

// --- dialog --------------------------------------------------------------------------------------

CReflowTextDlg::CReflowTextDlg(const tagReflowSetting* setting, wxWindow* parent)
    : CReflowTextDlg(setting, parent, Shown{}) {}

// The order of the steps matters. The controls must exist before ShowWorking looks them up by id,
// the sizer must have placed them before the preview takes its rectangle, and the lists must be
// filled before a row can be selected. LayOut needs the preview window and comes last of these.
CReflowTextDlg::CReflowTextDlg(const tagReflowSetting* setting, wxWindow* parent, Shown shown)
    : wxDialog(parent, IDD_REFLOW_TEXT, Text(0, "Text settings")), m_core(setting), m_shown(std::move(shown)) {
    m_bAllDocuments = false;
    // Controls are made in the keyboard's order: the style list, then the text colour, the
    // background colour and the line gap.
    auto* grid = new wxFlexGridSizer(2, 6, 10);
    // Fills the left column of the two-column grid; exactly one control or sizer has to follow
    // each call, or the later rows shift.
    auto label = [&](int n, const char* fallback) {
        grid->Add(new wxStaticText(this, wxID_ANY, Text(n, fallback)), 0, wxALIGN_CENTER_VERTICAL);
    };
    label(1, "&Face:");
    auto* face = MakeList(this, IDC_RT_FACE, wxCB_DROPDOWN | wxCB_SORT, 220);
    grid->Add(face, 0);
    label(2, "&Size:");
    auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    auto* size = MakeList(this, IDC_RT_SIZE, wxCB_DROPDOWN, 80);
    sizeRow->Add(size, 0, wxALIGN_CENTER_VERTICAL);
    // The information picture, 10 pixels right of the size list and centred on it; a window
    // of its own so the pointer's moves reach it.
    const wxBitmap info = PictureAsBitmap(LoadLibraryPicture(IDB_RT_INFO).get());
    // Without the picture a window of 16 by 16 remains, so the tip still has a place to appear.
    m_pInfo = new wxWindow(this, IDB_RT_INFO, wxDefaultPosition, info.IsOk() ? info.GetSize() : wxSize(16, 16));
    // The bitmap is captured by value, because the handler runs long after the constructor's local
    // is gone.
    m_pInfo->Bind(wxEVT_PAINT, [this, info](wxPaintEvent&) {
        wxPaintDC dc(m_pInfo);
        if (info.IsOk()) dc.DrawBitmap(info, 0, 0, false);
    });
    sizeRow->Add(m_pInfo, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    grid->Add(sizeRow, 0);
    label(3, "St&yle:");
    auto* style = MakeList(this, IDC_RT_STYLE, wxCB_READONLY, 160);
    // Texts 4 to 7 name the styles. The row number is itself the style value handed to m_core, so
    // the order of the names must not change.
    for (int i = 0; i < 4; ++i) {
        static const char* const kStyles[] = {"Regular", "Bold", "Italic", "Bold italic"};
        style->Append(Text(4 + i, kStyles[i]));
    }
    grid->Add(style, 0);
    label(8, "Text c&olour:");
    auto* textColour = new CColorButton(this, IDC_RT_TEXT, wxDefaultPosition, wxSize(60, 22));
    grid->Add(textColour, 0);
    label(9, "&Background:");
    auto* backColour = new CColorButton(this, IDC_RT_BACK, wxDefaultPosition, wxSize(60, 22));
    grid->Add(backColour, 0);
    label(10, "&Line gap (pixels):");
    // The two fields' template ids lie beyond the toolkit's window ids: they are kept by pointer.
    auto* gap = m_pGap = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    grid->Add(gap, 0);
    label(11, "&Indent (pixels):");
    auto* indent = m_pIndent = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    grid->Add(indent, 0);
    label(12, "&Alignment:");
    // A choice of four, not a field to type in.
    auto* align = new wxChoice(this, IDC_RT_ALIGN, wxDefaultPosition, wxSize(160, -1));
    // Texts 13 to 16, and again the row number is the stored value: "Left" is 1.
    for (int i = 0; i < 4; ++i) {
        static const char* const kAligns[] = {"Justified", "Left", "Centred", "Right"};
        align->Append(Text(13 + i, kAligns[i]));
    }
    grid->Add(align, 0);
    // Nine characters keep even the largest typed number within an int: 999999999 is below
    // 2147483647.
    gap->SetMaxLength(9);
    indent->SetMaxLength(9);

    auto* boxes = new wxBoxSizer(wxVERTICAL);
    boxes->Add(new wxCheckBox(this, IDC_RT_FIXED, Text(17, "Every character in this si&ze")), 0, wxBOTTOM, 4);
    boxes->Add(new wxCheckBox(this, IDC_RT_SMOOTH, Text(18, "S&mooth text")), 0, wxBOTTOM, 4);
    // The preview's place: a hidden control whose rectangle the preview takes.
    auto* place = new wxWindow(this, IDC_RT_PREVIEW, wxDefaultPosition, wxSize(kPreviewWidth, kPreviewHeight));
    auto* all = new wxCheckBox(this, IDC_RT_ALL, Text(19, "Apply to &every open book"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, IDC_RT_DEFAULTS, Text(21, "&Defaults")), 0);
    buttons->AddStretchSpacer();
    buttons->Add(CreateButtonSizer(wxOK | wxCANCEL), 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxALL, 10);
    sizer->Add(boxes, 0, wxLEFT | wxRIGHT, 10);
    // The place is hidden further down; the flag makes the sizer keep its room, or a later layout
    // would move the rows below up under the preview.
    sizer->Add(place, 0, wxRESERVE_SPACE_EVEN_IF_HIDDEN | wxALL, 10);
    sizer->Add(all, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    // Read after SetSizerAndFit, which gives the place its position. The preview itself is in no
    // sizer and stays at this rectangle.
    const wxRect previewRect = place->GetRect();
    place->Hide();
    m_pPreview = new CReflowPreview(this, previewRect);

    // Opening: the faces of the screen, the lists, the fields and the check boxes.
    FillFaces();
    // Each row carries its point size as the value of its client data pointer. Nothing is
    // allocated, and the readers cast it back to a number.
    for (int points : kReflowListSizes) size->Append(wxString::Format("%d", points), reinterpret_cast<void*>(static_cast<intptr_t>(points)));
    ShowWorking();
    LogPrintf("rsdi1-4 indent=%d", m_core.Working().nIndent);

    m_tip = std::make_unique<CTipPopup>(m_pInfo);
    m_tip->SetText(DialogText(kTipText, "Sizes below 6 can be typed; with every character in one size they are refused.")
                       .utf8_string());
    m_tip->SetTiming(0, kTipShowMs);
    m_tip->Activate(true);
    m_pInfo->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
        // Remembers where the pointer came in, so a motion event at the same spot is not taken for
        // a move.
        m_lastTipPointer = e.GetPosition();
        m_tip->OnEnter();
        e.Skip();
    });
    m_pInfo->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        // Motion events can arrive without a change of position; only a real move asks for the tip
        // again.
        if (e.GetPosition() != m_lastTipPointer) {
            m_lastTipPointer = e.GetPosition();
            m_tip->ShowAtPointer();
        }
        e.Skip();
    });
    m_pInfo->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        m_tip->Hide();
        e.Skip();
    });

    // Live changes.
    auto faceChanged = [this](wxCommandEvent&) {
        if (m_bFilling) return;
        // Once the user has touched the box, its text counts as the record's own face and TryOK
        // stores it.
        m_bFaceShownOnly = false;
        m_core.ChooseFace(Utf16Of(Combo(IDC_RT_FACE)->GetValue()));
        LayOut();
    };
    Bind(wxEVT_COMBOBOX, faceChanged, IDC_RT_FACE);
    Bind(wxEVT_TEXT, faceChanged, IDC_RT_FACE);
    Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        if (m_bFilling) return;
        // Works as for the face: from here on the chosen row, not "none", goes into the record at
        // OK.
        m_bStyleShownOnly = false;
        m_core.ChooseStyle(e.GetSelection());
        LayOut();
    }, IDC_RT_STYLE);
    Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        if (m_bFilling || e.GetSelection() < 0) return;
        wxComboBox* sizes = Combo(IDC_RT_SIZE);
        const int points = static_cast<int>(reinterpret_cast<intptr_t>(sizes->GetClientData(e.GetSelection())));
        const int taken = m_core.ChooseListedSize(points);
        // The box shows the size m_core returned, not simply the row picked. The flag keeps this
        // write from coming back as a typed size.
        m_bFilling = true;
        sizes->ChangeValue(wxString::Format("%d", taken));
        m_bFilling = false;
        LayOut();
    }, IDC_RT_SIZE);
    Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (m_bFilling) return;
        // A text m_core does not take, for instance one still half typed, leaves the preview as it
        // is.
        if (m_core.TypeSize(Combo(IDC_RT_SIZE)->GetValue().utf8_string())) LayOut();
    }, IDC_RT_SIZE);
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        if (m_bFilling) return;
        m_core.ChooseAlign(e.GetSelection());
        LayOut();
    }, IDC_RT_ALIGN);
    // Bound to the fields themselves, as their window ids are not the template's; the constant
    // passed along tells OnGapOrIndent which one changed.
    gap->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnGapOrIndent(IDC_RT_LINE_GAP); });
    indent->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnGapOrIndent(IDC_RT_INDENT); });
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        LogBox(e);
        m_core.SetSmoothText(e.IsChecked());
        LayOut();
    }, IDC_RT_SMOOTH);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        LogBox(e);
        m_bAllDocuments = e.IsChecked();
    }, IDC_RT_ALL);
    // The fixed size is read when OK is pressed.
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { LogBox(e); }, IDC_RT_FIXED);
    // The colour swatches are buttons: a click, Space or Enter picks the colour.
    for (CColorButton* button : {textColour, backColour}) {
        const bool background = button == backColour;
        button->Bind(wxEVT_LEFT_UP, [this, button, background](wxMouseEvent& e) {
            // A release outside the swatch does nothing, so a press can be given up by dragging
            // the pointer away.
            if (wxRect(button->GetClientSize()).Contains(e.GetPosition())) ChooseColour(background);
        });
        button->Bind(wxEVT_KEY_DOWN, [this, background](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_SPACE || e.GetKeyCode() == WXK_RETURN) ChooseColour(background);
            else e.Skip();
        });
    }
    // The two keys only move the focus to a swatch; Space or Enter then opens the colour dialog.
    wxAcceleratorEntry keys[] = {{wxACCEL_ALT, 'B', kIdFocusBack}, {wxACCEL_ALT, 'O', kIdFocusText}};
    SetAcceleratorTable(wxAcceleratorTable(2, keys));
    Bind(wxEVT_MENU, [backColour](wxCommandEvent&) { backColour->SetFocus(); }, kIdFocusBack);
    Bind(wxEVT_MENU, [textColour](wxCommandEvent&) { textColour->SetFocus(); }, kIdFocusText);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDefaults(); }, IDC_RT_DEFAULTS);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A refused size leaves the dialog open, with the user's entries still in the controls.
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        LogState("cancelled");
        EndModal(wxID_CANCEL);
    }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        LogState("cancelled");
        EndModal(wxID_CANCEL);
    });

    LayOut();
    CentreOverParent(this);
    LogState("opened");
    // Where things stand in the client area once it shows, for whoever drives it from outside.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        // CallAfter puts the logging off until the present event has been handled, so that it
        // reports the places after showing.
        if (e.IsShown()) CallAfter([this] { LogLayout(); });
    });
}

CReflowTextDlg::~CReflowTextDlg() = default;

// The cast gives null for an unknown id or another kind of control. Callers such as ShowWorking
// use the result untested, so the ids they pass must belong to controls made in the constructor.
wxComboBox* CReflowTextDlg::Combo(int id) const { return dynamic_cast<wxComboBox*>(FindWindow(id)); }
wxChoice* CReflowTextDlg::Choice(int id) const { return dynamic_cast<wxChoice*>(FindWindow(id)); }
wxTextCtrl* CReflowTextDlg::Edit(int id) const {
    // Null for other ids, which LogLayout uses as the sign to search by window id instead.
    return id == IDC_RT_LINE_GAP ? m_pGap : id == IDC_RT_INDENT ? m_pIndent : nullptr;
}
wxCheckBox* CReflowTextDlg::Box(int id) const { return dynamic_cast<wxCheckBox*>(FindWindow(id)); }
CColorButton* CReflowTextDlg::ColourButton(int id) const { return dynamic_cast<CColorButton*>(FindWindow(id)); }

void CReflowTextDlg::FillFaces() {
    wxArrayString faces = wxFontEnumerator::GetFacenames();
    faces.Sort();
    wxComboBox* list = Combo(IDC_RT_FACE);
    m_bFilling = true;
    list->Set(faces);
    m_bFilling = false;
}

// Shows the record's face, or else the book's, as a selected row if the list has a match and as
// plain text if not. It clears m_bFilling at its end, whatever the flag was before.
void CReflowTextDlg::SelectFace() {
    wxComboBox* list = Combo(IDC_RT_FACE);
    wxString face = WxOf(FaceOf(m_core.Working()));
    // No face of the record's own: the face the book's text is shown in.
    m_bFaceShownOnly = face.empty() && !m_shown.face.empty();
    if (m_bFaceShownOnly) face = WxOf(m_shown.face);
    m_bFilling = true;
    // A named face: the first family it begins (a family the system lacks is shown as named;
    // fontconfig draws its substitute). No face: the box stays empty, as OK will keep it.
    int found = wxNOT_FOUND;
    // "dejavu" selects the first listed family that starts so in either case, such as "DejaVu
    // Sans", and the box then holds that full name, which TryOK reads. An empty face is kept out
    // because every family begins with it.
    if (!face.empty())
        for (unsigned i = 0; i < list->GetCount() && found == wxNOT_FOUND; ++i)
            if (list->GetString(i).Lower().StartsWith(face.Lower())) found = static_cast<int>(i);
    if (found != wxNOT_FOUND) list->SetSelection(found);
    else list->SetSelection(wxNOT_FOUND);
    list->ChangeValue(found != wxNOT_FOUND ? list->GetString(found) : face);
    m_bFilling = false;
}

// Writes the record into the controls but does not lay out the preview; both callers run LayOut
// afterwards.
void CReflowTextDlg::ShowWorking() {
    const tagReflowSetting& s = m_core.Working();
    m_bFilling = true;
    SelectFace();
    // Set again because SelectFace has just cleared it; otherwise the rest of the filling could
    // pass for the user's changes.
    m_bFilling = true;
    // Only 0 to 3 are styles. With -1 in the record and 1 as the book's style the list shows
    // "Bold", yet TryOK still passes -1.
    const bool ownStyle = s.nFontStyle >= 0 && s.nFontStyle <= 3;
    m_bStyleShownOnly = !ownStyle && m_shown.style >= 0 && m_shown.style <= 3;
    Combo(IDC_RT_STYLE)->SetSelection(ownStyle ? s.nFontStyle : m_bStyleShownOnly ? m_shown.style : wxNOT_FOUND);
    Edit(IDC_RT_LINE_GAP)->ChangeValue(wxString::Format("%d", s.nLineGap));
    Edit(IDC_RT_INDENT)->ChangeValue(wxString::Format("%d", s.nIndent));
    // An alignment out of range shows the first row, "Justified"; unlike the style it has no empty
    // state.
    Choice(IDC_RT_ALIGN)->SetSelection(s.nAlign >= 0 && s.nAlign <= 3 ? s.nAlign : 0);
    wxComboBox* size = Combo(IDC_RT_SIZE);
    int row = wxNOT_FOUND;
    for (unsigned i = 0; i < size->GetCount(); ++i)
        if (reinterpret_cast<intptr_t>(size->GetClientData(i)) == s.nFontSize) row = static_cast<int>(i);
    // A typed size need not be in the list; then no row is selected and only the text below shows
    // it. The text is written second because selecting a row changes it too.
    size->SetSelection(row);
    size->ChangeValue(s.nFontSize == -1 ? wxString() : wxString::Format("%d", s.nFontSize));
    ColourButton(IDC_RT_BACK)->SetColor(ColorRefOf(s.crBack));
    // -1 means no text colour of its own and must reach the button unchanged: ColorRefOf would
    // turn it into 0xFFFFFF, plain white.
    ColourButton(IDC_RT_TEXT)->SetColor(s.crText == -1 ? -1 : ColorRefOf(static_cast<uint32_t>(s.crText)));
    ColourButton(IDC_RT_BACK)->Refresh();
    ColourButton(IDC_RT_TEXT)->Refresh();
    Box(IDC_RT_FIXED)->SetValue(s.bFixedSize != 0);
    Box(IDC_RT_SMOOTH)->SetValue(s.bSmoothText != 0);
    Box(IDC_RT_ALL)->SetValue(m_bAllDocuments);
    m_bFilling = false;
}

void CReflowTextDlg::LayOut() {
    // The font comes first, since the layout measures with it. The preview then gets the same
    // record, font and positions together, so that what it draws agrees with what was measured.
    m_font = ReflowPreviewFont(m_core.Working(), res::LoadString(IDS_RT_PREVIEW_FACE));
    const wxSize area = m_pPreview->GetClientSize();
    m_laid = LayoutReflowPreview(ReflowSampleText(), m_core.Working(), m_font, gfx::PangoMeasurer(),
                                 area.x - 2 * kPreviewMargin, area.y - 2 * kPreviewMargin);
    m_pPreview->SetContent(m_core.Working(), m_font, m_laid);
}

void CReflowTextDlg::OnGapOrIndent(int id) {
    if (m_bFilling) return;
    wxTextCtrl* edit = Edit(id);
    const std::string text = edit->GetValue().utf8_string();
    const std::optional<int> shown = id == IDC_RT_LINE_GAP ? m_core.TypeLineGap(text) : m_core.TypeIndent(text);
    // A value comes back only when the field is to show something other than what was typed. All
    // of it is then selected, so the next key replaces it; otherwise the text and the caret are
    // left alone. The preview is laid out in both cases.
    if (shown) {
        m_bFilling = true;
        edit->ChangeValue(wxString::Format("%d", *shown));
        m_bFilling = false;
        edit->SelectAll();
        edit->ShowPosition(edit->GetLastPosition());
    }
    LayOut();
}

void CReflowTextDlg::OnDefaults() {
    m_core.Defaults();
    // The choice to apply to every open book is not part of the record, so it is reset apart from
    // it, and before ShowWorking copies it into its box.
    m_bAllDocuments = false;
    ShowWorking();
    LayOut();
    Refresh();
    LogState("defaults");
}

// Reads the face, style, size and two check boxes afresh from the controls; the other settings are
// in m_core already from their handlers. On a refusal the dialog gets a message and the focus goes
// to the size.
bool CReflowTextDlg::TryOK() {
    wxComboBox* size = Combo(IDC_RT_SIZE);
    // A box still showing what the book is shown in leaves the record's "none".
    const bool taken = m_core.TryOK(m_bFaceShownOnly ? std::u16string() : Utf16Of(Combo(IDC_RT_FACE)->GetValue()),
                                    m_bStyleShownOnly ? -1 : Combo(IDC_RT_STYLE)->GetSelection(),
                                    size->GetValue().utf8_string(), Box(IDC_RT_FIXED)->IsChecked(),
                                    Box(IDC_RT_SMOOTH)->IsChecked());
    if (!taken) {
        LogPrintf("reflow text settings: the size \"%s\" is refused", size->GetValue().utf8_string().c_str());
        DoMessageBox(res::LoadString(IDS_RT_SIZE_REFUSED), MB_OK | MB_ICONEXCLAMATION, this, res::LoadString(128));
        size->SetFocus();
        return false;
    }
    // Taken over only after m_core has accepted the settings.
    m_bAllDocuments = Box(IDC_RT_ALL)->IsChecked();
    LogState("OK");
    return true;
}

void CReflowTextDlg::ChooseColour(bool background) {
    const tagReflowSetting& s = m_core.Working();
    // Without a text colour of its own the colour dialog opens on black, as -1 is not a colour.
    const uint32_t now = background ? s.crBack : (s.crText == -1 ? 0 : static_cast<uint32_t>(s.crText));
    wxColourData data;
    data.SetColour(wxColour((now >> 16) & 0xFF, (now >> 8) & 0xFF, now & 0xFF));
    wxColourDialog dialog(this, &data);
    if (dialog.ShowModal() != wxID_OK) return;
    // The record takes the colour as 0xRRGGBB, while the button below needs it through ColorRefOf.
    const uint32_t rgb = RgbOf(dialog.GetColourData().GetColour());
    if (background) m_core.SetBackground(rgb);
    else m_core.SetTextColour(rgb);
    CColorButton* button = ColourButton(background ? IDC_RT_BACK : IDC_RT_TEXT);
    button->SetColor(ColorRefOf(rgb));
    button->Refresh();
    LayOut();
}

void CReflowTextDlg::LogState(const char* when) const {
    const tagReflowSetting& s = m_core.Working();
    // The background is written as six hex digits but the text colour in decimal, so that its
    // "none" reads as -1.
    LogPrintf("reflow text settings %s: face \"%s\" size %d style %d gap %d indent %d align %d back %06X text %d fixed %d "
              "smooth %d all %d",
              when, gfx::Utf16ToUtf8(FaceOf(s)).c_str(), s.nFontSize, s.nFontStyle, s.nLineGap, s.nIndent, s.nAlign,
              s.crBack, s.crText, s.bFixedSize, s.bSmoothText, m_bAllDocuments ? 1 : 0);
}

void CReflowTextDlg::LogBox(const wxCommandEvent& e) const {
    LogPrintf("reflow text settings box %d: %d", e.GetId(), e.IsChecked() ? 1 : 0);
}

void CReflowTextDlg::LogLayout() const {
    std::string layout;
    for (int id : {IDC_RT_FACE, IDC_RT_SIZE, IDC_RT_STYLE, IDC_RT_LINE_GAP, IDC_RT_INDENT, IDC_RT_ALIGN, IDC_RT_FIXED,
                   IDC_RT_SMOOTH, IDC_RT_ALL, IDC_RT_DEFAULTS, static_cast<int>(wxID_OK)}) {
        // The gap and indent fields cannot be found by these ids, so Edit is asked first.
        const wxWindow* window = Edit(id) ? Edit(id) : FindWindow(id);
        if (!window) continue;
        const wxRect r(PlaceIn(this, window), window->GetSize());
        layout += wxString::Format(" %d=%d,%d,%d,%d", id, r.x, r.y, r.width, r.height).utf8_string();
    }
    const wxRect p(PlaceIn(this, m_pPreview), m_pPreview->GetSize());
    layout += wxString::Format(" preview=%d,%d,%d,%d", p.x, p.y, p.width, p.height).utf8_string();
    // The screen position of the client area's corner. Added to a logged place it gives the screen
    // position: 100,40 with an origin of 300,200 is 400,240.
    const wxPoint origin = ClientToScreen(wxPoint(0, 0));
    layout += wxString::Format(" origin=%d,%d", origin.x, origin.y).utf8_string();
    LogPrintf("reflow text settings layout:%s", layout.c_str());
}
