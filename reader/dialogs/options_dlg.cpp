/*
 * Edits the view-mode settings and the two skin names through a modal dialog. The constructor
 * copies the host's block into m_fields, FieldsToControls shows that copy, and TryOK reads the
 * controls back and writes the block once the gap is accepted. Opacity is the exception: OnSlider
 * writes it to the block and the bars at once, so OnCancel has to put the opening value back. The
 * list selections drive the previews through ChooseCover and ChooseBackground, and the skin names
 * reach the settings in TryOK if their rows differ from those at opening.
 */
#include "reader/dialogs/options_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/dcclient.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include <algorithm>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/records/settings.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/message_box.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

namespace {

// Each width serves both a list's column and its preview: the cover list and the cover picture are
// 142 + 6 = 148 pixels wide.
constexpr int kCoverColumn = 142, kBackgroundColumn = 128;
constexpr int kListHeight = 120, kPreviewHeight = 100;
constexpr int kIdsDefaultCover = 61697, kIdsDefaultBackground = 61698, kIdsNoBackground = 61699;

// The check boxes and the fields they edit.
constexpr struct {
    // `field` is an index into nOption and `text` a number for Text(). The order matters: the
    // constructor's loop makes boxes up to the first one with field 5, and the later ones are made
    // by hand. A row added after that point needs its own wxCheckBox there, or Box() finds nothing
    // and the field is passed over.
    int id, field, text;
    const char* fallback;
} kBoxes[] = {
    {IDC_OPT_ANIMATION, 1, 4, "Animate page turns"},
    {IDC_OPT_READING_TIME, 2, 5, "Show the reading time"},
    {IDC_OPT_ESTIMATE, 3, 6, "Show the reading estimate"},
    {IDC_OPT_PRINT_ANNOTATIONS, 5, 9, "Print annotations"},
    {IDC_OPT_PRINT_COVERS, 6, 10, "Print covers"},
    {IDC_OPT_TEXT_FRAMES, 7, 11, "Outline the text blocks"},
    {IDC_OPT_NOTICE, 13, 12, "Show the notice at start"},
};

// The dialog's texts are numbered from IDD_OPTIONS * 100, so n = 4 asks for text 147404.
wxString Text(int n, const char* fallback) { return DialogText(IDD_OPTIONS * 100 + n, fallback); }

wxListCtrl* MakeSkinList(wxWindow* parent, int id, int width) {
    auto* list = new wxListCtrl(parent, id, wxDefaultPosition, wxSize(width + 6, kListHeight),
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER | wxBORDER_SUNKEN);
    // Report mode needs a column before rows can go in; its title stays unseen because of
    // wxLC_NO_HEADER.
    list->AppendColumn("gg", wxLIST_FORMAT_LEFT, width);
    return list;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : "|") + t;
    return out;
}

void SelectRow(wxListCtrl* list, int row) {
    // Also takes in the -1 that SelectedRow gives for no selection, which leaves the list as it
    // is.
    if (row < 0 || row >= list->GetItemCount()) return;
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list->EnsureVisible(row);
}

}  // namespace

// --- preview -------------------------------------------------------------------------------------

CSkinPreview::CSkinPreview(wxWindow* parent, int id, const wxRect& inner)
    : wxWindow(parent, id, inner.GetPosition() - wxPoint(1, 1), inner.GetSize() + wxSize(2, 2), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CSkinPreview::OnPaint, this);
}

void CSkinPreview::SetContent(PreviewContent content) {
    m_content = std::move(content);
    Refresh(false);
}

void CSkinPreview::OnPaint(wxPaintEvent&) {
    // Made before the early return below: a paint handler has to create its wxPaintDC even when it
    // draws nothing.
    wxPaintDC dc(this);
    gfx::Surface* surface = BackBufferFor(m_buffer, *this);
    if (!surface) return;
    surface->clear(0xFF000000);
    const wxSize size = GetClientSize();
    // What the clear leaves uncovered is the border: a cover preview of 150 by 102 draws its
    // content at 1,1 in 148 by 100, with one black pixel left on each side.
    DrawPreview(*surface, 1, 1, size.x - 2, size.y - 2, m_content);
    PaintSurface(dc, *surface, true);
}

// --- dialog --------------------------------------------------------------------------------------

COptionsDlg::COptionsDlg(wxWindow* parent, OptionsHost host)
    : wxDialog(parent, IDD_OPTIONS, Text(0, "Options")), m_host(std::move(host)) {
    // Without a block the copy keeps the values a new tagViewModeSetting starts with.
    if (m_host.block) m_fields = *m_host.block;
    // Taken before the slider can write into the block, since OnCancel has nowhere else to find
    // the old opacity.
    m_nOpeningAlpha = m_fields.nOption[8];

    // Left: the display options, printing and the bars' opacity.
    auto* display = new wxStaticBoxSizer(wxVERTICAL, this, Text(18, "Display"));
    wxWindow* box = display->GetStaticBox();
    auto* startRow = new wxBoxSizer(wxHORIZONTAL);
    startRow->Add(new wxStaticText(box, wxID_ANY, Text(1, "When a page opens:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_pPageStart = new wxChoice(box, IDC_OPT_PAGE_START);
    m_pPageStart->Append(Text(2, "Show the whole page"));
    m_pPageStart->Append(Text(3, "Go to the text"));
    startRow->Add(m_pPageStart, 0);
    display->Add(startRow, 0, wxALL, 4);
    for (const auto& b : kBoxes) {
        // Leaves this group with the boxes of fields 1, 2 and 3; fields 7 and 13 follow below the
        // gap row.
        if (b.field == 5) break;  // printing has its own group
        display->Add(new wxCheckBox(box, b.id, Text(b.text, b.fallback)), 0, wxALL, 4);
    }
    auto* gapRow = new wxBoxSizer(wxHORIZONTAL);
    gapRow->Add(new wxStaticText(box, wxID_ANY, Text(7, "Gap between pages (pixels):")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    m_pGap = new wxTextCtrl(box, IDC_OPT_GAP, wxEmptyString, wxDefaultPosition, wxSize(70, -1), 0,
                            wxTextValidator(wxFILTER_DIGITS));
    // Nine digits at most, so the largest text, 999999999, still fits an int. The filter and this
    // length do not stop an empty text or one above 1000; TryOK turns to GapFromText for those.
    m_pGap->SetMaxLength(9);
    gapRow->Add(m_pGap, 0);
    display->Add(gapRow, 0, wxALL, 4);
    m_pWarning = new wxStaticText(box, IDC_OPT_GAP_WARNING, Text(8, "Type a number from 0 to 1000."));
    m_pWarning->SetForegroundColour(wxColour(255, 0, 0));
    m_pWarning->Hide();
    // The space is kept while the warning is hidden, so showing it does not push the controls
    // below it down.
    display->Add(m_pWarning, 0, wxLEFT | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 4);
    display->Add(new wxCheckBox(box, IDC_OPT_TEXT_FRAMES, Text(11, "Outline the text blocks")), 0, wxALL, 4);
    auto* noticeRow = new wxBoxSizer(wxHORIZONTAL);
    noticeRow->Add(new wxCheckBox(box, IDC_OPT_NOTICE, Text(12, "Show the notice at start")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    noticeRow->Add(new wxButton(box, IDC_OPT_SHOW_NOTICE, Text(13, "Show the notice")), 0);
    display->Add(noticeRow, 0, wxALL, 4);

    auto* printing = new wxStaticBoxSizer(wxVERTICAL, this, Text(19, "Printing"));
    printing->Add(new wxCheckBox(printing->GetStaticBox(), IDC_OPT_PRINT_ANNOTATIONS, Text(9, "Print annotations")), 0, wxALL, 4);
    printing->Add(new wxCheckBox(printing->GetStaticBox(), IDC_OPT_PRINT_COVERS, Text(10, "Print covers")), 0, wxALL, 4);

    auto* bars = new wxStaticBoxSizer(wxVERTICAL, this, Text(14, "Toolbar opacity"));
    m_pSlider = new wxSlider(bars->GetStaticBox(), IDC_OPT_ALPHA, 191, 75, 255, wxDefaultPosition, wxSize(240, -1),
                             wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    m_pSlider->SetTickFreq(10);
    // Nothing here is an older system: the slider is always live.
    m_pSlider->SetValue(IsWindows98OrMe() ? 255 : m_fields.nOption[8]);
    m_pSlider->Enable(!IsWindows98OrMe());
    bars->Add(m_pSlider, 0, wxEXPAND | wxALL, 4);

    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(display, 0, wxEXPAND | wxBOTTOM, 6);
    left->Add(printing, 0, wxEXPAND | wxBOTTOM, 6);
    left->Add(bars, 0, wxEXPAND);

    // Right: the two skin lists, each with its help icon and the place of its preview.
    std::shared_ptr<gfx::Image> helpPicture = LoadLibraryPicture(IDB_OPT_HELP);
    const wxBitmap help = PictureAsBitmap(helpPicture.get());
    // Builds one column and stores its list in the member passed by reference. It also appends its
    // icon to m_helpIcons, so the order of the calls below decides which index, and with it which
    // tooltip, an icon gets.
    auto skinColumn = [&](int textId, const char* fallback, int helpId, wxListCtrl*& list, int listId, int width,
                          int previewId) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        auto* title = new wxBoxSizer(wxHORIZONTAL);
        title->Add(new wxStaticText(this, wxID_ANY, Text(textId, fallback)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
        // A window of its own (not a static picture, which has none on this toolkit), so the
        // pointer's coming and going reach it.
        auto* icon = new wxWindow(this, helpId, wxDefaultPosition, help.IsOk() ? help.GetSize() : wxSize(16, 16));
        // The handler holds its own wxBitmap, a counted reference, so it can still paint after the
        // constructor's local is gone.
        icon->Bind(wxEVT_PAINT, [icon, help](wxPaintEvent&) {
            wxPaintDC dc(icon);
            if (help.IsOk()) dc.DrawBitmap(help, 0, 0, false);
        });
        m_helpIcons.push_back(icon);
        title->Add(icon, 0, wxALIGN_CENTER_VERTICAL);
        column->Add(title, 0, wxBOTTOM, 4);
        list = MakeSkinList(this, listId, width);
        column->Add(list, 0, wxBOTTOM, 8);
        // The preview's place: a hidden control whose rectangle the preview takes.
        auto* place = new wxWindow(this, previewId, wxDefaultPosition, wxSize(width + 6, kPreviewHeight));
        // The reserved space matters after the place is hidden: TryOK calls Layout, and the column
        // would otherwise close up beneath the preview. The one-pixel border at left and top
        // leaves room for the preview's black edge.
        column->Add(place, 0, wxRESERVE_SPACE_EVEN_IF_HIDDEN | wxLEFT | wxTOP, 1);
        return column;
    };
    auto* right = new wxBoxSizer(wxHORIZONTAL);
    right->Add(skinColumn(15, "Cover", IDC_OPT_HELP_FIRST, m_pCovers, IDC_OPT_COVERS, kCoverColumn, IDC_OPT_COVER_PREVIEW), 0,
               wxRIGHT, 12);
    right->Add(skinColumn(16, "Background", IDC_OPT_HELP_SECOND, m_pBackgrounds, IDC_OPT_BACKGROUNDS, kBackgroundColumn,
                          IDC_OPT_BACKGROUND_PREVIEW),
               0);

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(left, 0, wxALL, 10);
    body->Add(right, 0, wxTOP | wxRIGHT | wxBOTTOM, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, IDC_OPT_DEFAULTS, Text(17, "&Defaults")), 0);
    buttons->AddStretchSpacer();
    buttons->Add(CreateButtonSizer(wxOK | wxCANCEL), 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(body, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // The OK and Cancel buttons have to exist by now, so this comes after CreateButtonSizer, and
    // before the fit so that their labels count in the size.
    LabelStockButtons(this);
    // Has to come before the loop below, which reads the rectangles the sizer gave the places.
    SetSizerAndFit(sizer);

    // The previews take the places' rectangles; the places hide.
    for (auto [placeId, preview] : {std::pair {IDC_OPT_COVER_PREVIEW, &m_pCoverPreview},
                                    std::pair {IDC_OPT_BACKGROUND_PREVIEW, &m_pBackgroundPreview}}) {
        wxWindow* place = FindWindow(placeId);
        // The preview takes this rectangle once and belongs to no sizer, so a later Layout does
        // not move it.
        const wxRect inner = place->GetRect();
        place->Hide();
        *preview = new CSkinPreview(this, wxID_ANY, inner);
    }

    // The help icons' tooltips, shown while the pointer rests on them.
    for (size_t i = 0; i < m_helpIcons.size(); ++i) {
        wxWindow* icon = m_helpIcons[i];
        auto tip = std::make_unique<CTipPopup>(icon);
        // The numbers run against the icons' order: icon 0, beside the covers, takes 61701 and
        // icon 1, beside the backgrounds, 61700.
        tip->SetText(res::LoadString(i == 0 ? 61701 : 61700));
        tip->Activate(true);
        // The handlers keep a plain pointer while m_tips owns the popup. Moving the unique_ptr, or
        // the vector growing, leaves the object at the same address.
        CTipPopup* shown = tip.get();
        icon->Bind(wxEVT_ENTER_WINDOW, [shown](wxMouseEvent& e) {
            shown->OnEnter();
            e.Skip();
        });
        icon->Bind(wxEVT_LEAVE_WINDOW, [shown](wxMouseEvent& e) {
            shown->Hide();
            e.Skip();
        });
        m_tips.push_back(std::move(tip));
    }

    // The order from here on matters. Filling a list selects the row of the stored name, that row
    // is then kept as the opening one, and the Choose calls fill the previews, which must already
    // exist. They are called by hand because the lists' events are not bound until further down.
    FillCoverList();
    FillBackgroundList();
    m_nOpeningCover = SelectedRow(m_pCovers);
    m_nOpeningBackground = SelectedRow(m_pBackgrounds);
    ChooseCover(m_nOpeningCover);
    ChooseBackground(m_nOpeningBackground);
    FieldsToControls(m_fields);

    // The warning goes as soon as the gap reads as a number the dialog takes.
    m_pGap->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        // Hides the warning but does not raise it: while the user types, a bad number stays
        // unremarked until OK.
        if (m_pWarning->IsShown() && GapFromText(m_pGap->GetValue().utf8_string()))
            m_pWarning->Hide();
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDefaults(); }, IDC_OPT_DEFAULTS);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnShowNoticePopup(); }, IDC_OPT_SHOW_NOTICE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The event is not skipped, so wxDialog's own handling of OK does not run and a refused
        // gap leaves the dialog open.
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        OnCancel();
        EndModal(wxID_CANCEL);
    }, wxID_CANCEL);
    // Closing by the window's frame counts as Cancel: the opacity has to go back here too.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        OnCancel();
        EndModal(wxID_CANCEL);
    });
    Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) { OnSlider(e.GetInt()); }, IDC_OPT_ALPHA);
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { ChooseCover(static_cast<int>(e.GetIndex())); }, IDC_OPT_COVERS);
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { ChooseBackground(static_cast<int>(e.GetIndex())); },
         IDC_OPT_BACKGROUNDS);
    CentreOverParent(this);
    LogState("opened");
    LogPrintf("options lists: covers %s; backgrounds %s", Joined(ListTexts(m_pCovers)).c_str(),
              Joined(ListTexts(m_pBackgrounds)).c_str());
    // Where things stand in the dialog's client area once it shows, for whoever drives it
    // from outside.
    // The window manager may still place and size it after it shows, and the toolkit places
    // the parts a moment later: for a few seconds the places are looked at again, and a change
    // that has held for two looks is told again.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        // Skipped so that the toolkit's own handling of the show event still runs.
        e.Skip();
        if (!e.IsShown()) {
            m_layoutTimer.Stop();
            return;
        }
        CallAfter([this] {
            m_layoutSeen = PartPlaces();
            LogLayout(m_layoutSeen);
            // The count starts again with each showing, so a dialog shown anew gets its full run
            // of looks.
            m_layoutLooks = 0;
            m_layoutTimer.Start(100);
        });
    });
    // SetOwner gives the timer its id, so it has to come before the Bind below asks for GetId.
    m_layoutTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        const std::string now = PartPlaces();
        // With places A told at first and then looks of B, B, the first B is just remembered and
        // the second is told; LogLayout drops what was told last.
        if (now == m_layoutSeen) LogLayout(now);
        m_layoutSeen = now;
        // Thirty looks at 100 ms each end the watch after about three seconds.
        if (++m_layoutLooks >= 30) m_layoutTimer.Stop();
    }, m_layoutTimer.GetId());
}

// Defined here because the header only declares CTipPopup, and destroying the unique_ptrs in
// m_tips needs the whole type.
COptionsDlg::~COptionsDlg() = default;

// FindWindow searches down through the static boxes that hold the check boxes. The result is null
// for an unknown id or a control of another kind, so callers test it.
wxCheckBox* COptionsDlg::Box(int id) const { return dynamic_cast<wxCheckBox*>(FindWindow(id)); }

void COptionsDlg::FillCoverList() {
    const std::string fixed = res::LoadString(kIdsDefaultCover);
    std::string current = m_host.settings ? m_host.settings->GetCoverFile() : std::string();
    // An empty stored name stands for the default cover, row 0. A name that is no longer among the
    // rows ends on row 0 too.
    if (current.empty()) current = fixed;
    std::vector<std::string> rows = {fixed};
    for (const std::string& name : FindCoverSkins(m_host.coverFolder, fixed)) rows.push_back(name);
    m_pCovers->DeleteAllItems();
    for (size_t i = 0; i < rows.size(); ++i) m_pCovers->InsertItem(static_cast<long>(i), wxString::FromUTF8(rows[i]));
    SelectRow(m_pCovers, RowOfName(rows, current, 0));
}

void COptionsDlg::FillBackgroundList() {
    const std::string fixed = res::LoadString(kIdsDefaultBackground), none = res::LoadString(kIdsNoBackground);
    std::string current = m_host.settings ? m_host.settings->GetBackgroundFile() : std::string();
    if (current.empty()) current = fixed;
    const std::vector<std::string> skins = FindBackgroundSkins(m_host.backgroundFolder, fixed);
    // Two fixed rows come first, so skin i stands in row i + 2: with skins {a, b} and b stored,
    // the index is 1 and row 3 is selected.
    std::vector<std::string> rows = {none, fixed};
    rows.insert(rows.end(), skins.begin(), skins.end());
    m_pBackgrounds->DeleteAllItems();
    for (size_t i = 0; i < rows.size(); ++i) m_pBackgrounds->InsertItem(static_cast<long>(i), wxString::FromUTF8(rows[i]));
    // A listed skin's row, else "none" for its own name, else the default.
    const int skin = RowOfName(skins, current, -1);
    SelectRow(m_pBackgrounds, skin >= 0 ? skin + 2 : RowOfName({none}, current, 1));
}

std::vector<std::string> COptionsDlg::ListTexts(const wxListCtrl* list) const {
    std::vector<std::string> texts;
    for (long i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i).utf8_string());
    return texts;
}

int COptionsDlg::SelectedRow(const wxListCtrl* list) const {
    // The search starts before the first row; the result is -1 when nothing is selected.
    return static_cast<int>(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void COptionsDlg::ChooseCover(int row) {
    if (row < 0 || row >= m_pCovers->GetItemCount()) return;
    // When the list's own event led here the row is already selected. The test spares a second
    // selection, which could raise that event again.
    if (SelectedRow(m_pCovers) != row) SelectRow(m_pCovers, row);
    // The row's text is the skin's name itself, used for the preview here and for the settings in
    // TryOK, so a row cannot show a prettier text without breaking both.
    const std::string name = m_pCovers->GetItemText(row).utf8_string();
    m_pCoverPreview->SetContent(CoverPreview(name));
    LogPrintf("options: cover %s%s", name.c_str(), m_pCoverPreview->Content().picture ? "" : " (nothing to show)");
}

void COptionsDlg::ChooseBackground(int row) {
    if (row < 0 || row >= m_pBackgrounds->GetItemCount()) return;
    // As in ChooseCover, acts just when the call did not come from a click in the list.
    if (SelectedRow(m_pBackgrounds) != row) SelectRow(m_pBackgrounds, row);
    const std::string name = m_pBackgrounds->GetItemText(row).utf8_string();
    m_pBackgroundPreview->SetContent(BackgroundPreview(name));
    LogPrintf("options: background %s", name.c_str());
}

void COptionsDlg::FieldsToControls(const tagViewModeSetting& fields) {
    // Any value other than 1 shows as the first choice.
    m_pPageStart->SetSelection(fields.nOption[0] == 1 ? 1 : 0);
    for (const auto& b : kBoxes)
        if (wxCheckBox* check = Box(b.id)) check->SetValue(fields.nOption[b.field] != 0);
    // ChangeValue sends no text event, so the handler that hides the warning does not run;
    // OnDefaults hides it itself.
    m_pGap->ChangeValue(wxString::Format("%d", fields.nOption[4]));
}

bool COptionsDlg::ControlsToFields(tagViewModeSetting& fields) {
    // With nothing chosen GetSelection gives -1, which is stored as 0.
    fields.nOption[0] = std::max(0, m_pPageStart->GetSelection());
    for (const auto& b : kBoxes)
        if (const wxCheckBox* check = Box(b.id)) fields.nOption[b.field] = check->IsChecked() ? 1 : 0;
    const std::optional<int> gap = GapFromText(m_pGap->GetValue().utf8_string());
    // By now `fields` already holds the page start and the boxes, with the old gap. A caller that
    // must not keep such a half-read state passes a copy, as TryOK does.
    if (!gap) return false;
    fields.nOption[4] = *gap;
    return true;
}

void COptionsDlg::OnSlider(int position) {
    // The bars show the new opacity before OK; the value is kept whether or not a compositor
    // shows it.
    if (m_host.block) m_host.block->nOption[8] = position;
    // Tested first because calling an empty std::function throws; the host may leave out any of
    // its operations.
    if (m_host.setBarsAlpha) m_host.setBarsAlpha(position);
}

void COptionsDlg::OnDefaults() {
    DoMessageBox(res::LoadString(61647), MB_OK | MB_ICONINFORMATION, this, res::LoadString(128));
    ControlsToFields(m_fields);
    // Stays set for the rest of the dialog, even if the user changes controls afterwards; TryOK
    // hands it to SettingsGoBackToDefaults with the final values.
    m_bDefaultsApplied = true;
    const tagViewModeSetting defaults;
    // Field 8 is left out because opacity goes through the slider below. The skin lists keep their
    // selection.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 13}) m_fields.nOption[i] = defaults.nOption[i];
    FieldsToControls(m_fields);
    m_pWarning->Hide();
    m_pSlider->SetRange(75, 255);
    if (!IsWindows98OrMe()) {
        // SetValue sends no slider event, so OnSlider is called by hand to bring the block and the
        // bars along.
        m_pSlider->SetValue(defaults.nOption[8]);
        OnSlider(defaults.nOption[8]);
    }
    LogState("defaults");
}

void COptionsDlg::OnShowNoticePopup() {
    if (m_host.showNoticePopup) m_host.showNoticePopup();
    // The options stay above the popup, with the focus.
    Raise();
    SetFocus();
}

bool COptionsDlg::TryOK() {
    // Works on a copy, so a refused gap leaves both m_fields and the host's block as they were.
    tagViewModeSetting fields = m_fields;
    if (!ControlsToFields(fields)) {
        LogPrintf("options: the gap \"%s\" is refused", m_pGap->GetValue().utf8_string().c_str());
        m_pWarning->Show();
        Layout();
        m_pGap->SetFocus();
        // With the refused text selected, the next digit typed replaces it.
        m_pGap->SelectAll();
        return false;
    }
    m_pWarning->Hide();
    fields.nOption[8] = m_pSlider->GetValue();
    if (m_host.block)
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}) m_host.block->nOption[i] = fields.nOption[i];
    // Choices are compared by row number with the rows kept by the constructor. Opening on row 1
    // and leaving on row 3 counts as chosen; going to 3 and back to 1 does not, and then neither
    // name nor view is touched.
    const int background = SelectedRow(m_pBackgrounds), cover = SelectedRow(m_pCovers);
    const bool backgroundChosen = background >= 0 && background != m_nOpeningBackground;
    const bool coverChosen = cover >= 0 && cover != m_nOpeningCover;
    // Asked after the block has its new values, since the rule looks at them. Each accepted OK
    // sets the flag anew, so a 1 from an earlier OK does not linger.
    g_bDeleteSettingsOnSave =
        m_host.block && SettingsGoBackToDefaults(m_bDefaultsApplied, *m_host.block, backgroundChosen || coverChosen) ? 1 : 0;
    if (backgroundChosen && m_host.settings) {
        // A fixed row stores its displayed text as well: FillBackgroundList finds "none" again by
        // that text, and the default's text leads back to row 1.
        m_host.settings->SetBackgroundFile(m_pBackgrounds->GetItemText(background).utf8_string());
        if (m_host.repaintMainWindow) m_host.repaintMainWindow();
    }
    if (coverChosen && m_host.settings) {
        m_host.settings->SetCoverFile(m_pCovers->GetItemText(cover).utf8_string());
        if (m_host.repaintActiveView) m_host.repaintActiveView();
    }
    LogState("OK");
    return true;
}

void COptionsDlg::OnCancel() {
    if (!IsWindows98OrMe()) {
        // The opacity is the one field that reached the block before OK; the rest of the edits
        // live in the controls and m_fields and go with the dialog.
        if (m_host.block) m_host.block->nOption[8] = m_nOpeningAlpha;
        if (m_host.setBarsAlpha) m_host.setBarsAlpha(m_nOpeningAlpha);
    }
    LogState("cancelled");
}

std::string COptionsDlg::HelpTipText() const {
    // Gives the first tip that is showing; a tip shows from the pointer entering its icon until it
    // leaves.
    for (const auto& tip : m_tips)
        if (tip->Shown()) return tip->Text();
    return std::string();
}

std::string COptionsDlg::PartPlaces() const {
    std::string layout;
    const std::pair<const char*, wxWindow*> parts[] = {
        {"covers", m_pCovers}, {"backgrounds", m_pBackgrounds}, {"cover-preview", m_pCoverPreview},
        {"background-preview", m_pBackgroundPreview}, {"slider", m_pSlider}, {"gap", m_pGap},
        {"ok", FindWindow(wxID_OK)}};
    for (const auto& [name, window] : parts) {
        // Goes through screen coordinates because the slider and the gap field are children of
        // static boxes, whose GetPosition would be relative to the box and not to the dialog.
        const wxRect r(ScreenToClient(window->GetScreenPosition()), window->GetSize());
        layout += wxString::Format(" %s=%d,%d,%d,%d", name, r.x, r.y, r.width, r.height).utf8_string();
    }
    return layout;
}

void COptionsDlg::LogLayout(const std::string& layout) {
    if (layout == m_lastLayout) return;
    m_lastLayout = layout;
    LogPrintf("options layout:%s", layout.c_str());
}

void COptionsDlg::LogState(const char* when) const {
    // These are the block's values, not the controls'. After "defaults" the line therefore still
    // shows the old fields 0 to 7 and 13, while field 8 is already new.
    std::string fields;
    if (m_host.block)
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}) fields += (fields.empty() ? "" : ",") + std::to_string(m_host.block->nOption[i]);
    const long cover = SelectedRow(m_pCovers), background = SelectedRow(m_pBackgrounds);
    // The temporary strings behind the c_str() calls live until the end of this whole statement,
    // so they must stay inside the call.
    LogPrintf("options %s: fields %s, cover %s, background %s, delete settings %d", when, fields.c_str(),
              cover >= 0 ? m_pCovers->GetItemText(cover).utf8_string().c_str() : "-",
              background >= 0 ? m_pBackgrounds->GetItemText(background).utf8_string().c_str() : "-", g_bDeleteSettingsOnSave);
}
