/*
 * Shows a query box, a search or stop button and a virtual list of hits, and drives a search
 * session. A query goes to the session as UTF-16; the session reports back through the private
 * panel interface, which switches the buttons and sets the list's item count. The list stores no
 * text: it asks RowText for each cell, which reads the session's rows at that moment. One flag,
 * m_nothingFound, turns the list into a single notice line, and it holds until ClearList resets
 * it.
 */
#include "reader/shell/panels/wx/search_bar.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/imaglist.h>

#include "reader/common/reader_log.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

namespace {

constexpr uint32_t kPictureKey = 0xFF00FF;

wxString Text(int id) { return wxString::FromUTF8(res::LoadString(id)); }

// Joins surrogate pairs into one character: 0xD83D 0xDE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. Half a pair, also at the very end of the string, passes through as it is, and the
// length test keeps the look-ahead inside the string.
wxString FromU16(const std::u16string& s) {
    wxString out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out += wxUniChar(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            out += wxUniChar(static_cast<unsigned>(c));
        }
    }
    return out;
}

// The reverse of FromU16: for 0x1F600 the offset is 0xF600, whose upper bits give 0xD83D and whose
// lower ten give 0xDE00.
std::u16string ToU16(const wxString& s) {
    std::u16string out;
    for (wxUniChar c : s) {
        const unsigned v = c.GetValue();
        if (v > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(v));
        }
    }
    return out;
}

// Transparency comes from the key colour alone: a pixel whose low 24 bits equal it becomes fully
// clear, and the rest become opaque whatever alpha they had. InitAlpha has to come before the
// first SetAlpha.
wxBitmap BitmapOf(const gfx::Image& image) {
    wxImage out(image.width(), image.height());
    out.InitAlpha();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t p = image.pixel(x, y);
            out.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            out.SetAlpha(x, y, (p & 0xFFFFFF) == kPictureKey ? 0 : 0xFF);
        }
    return wxBitmap(out);
}

}  // namespace

CSearchList::CSearchList(CSearchBar* bar, wxWindow* parent)
    : wxListCtrl(parent, CSearchBar::kListId, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_NONE),
      m_bar(bar) {}

// Called by the virtual list whenever it draws a cell, so RowText must be quick and bear rows that
// are already gone.
wxString CSearchList::OnGetItemText(long item, long column) const { return m_bar->RowText(item, column); }

CSearchBar::CSearchBar(wxWindow* parent) : CSidePanel(parent, 103) {
    m_chrome.title = res::LoadString(61619);
    m_chrome.fontFamily = "돋움";
    m_chrome.fontPixels = 12;
    m_chrome.titleX = 20;
    // Entry 0 stays empty, so a hit of kind 0 shows a blank cell. The kind's value is used as the
    // index and has to stay below 3.
    m_kindTexts[1] = Text(61659);
    m_kindTexts[2] = Text(61658);
    m_nothingText = Text(61516);

    const wxFont panelFont(wxFontInfo(9).FaceName(Text(61494)));
    m_query = new wxTextCtrl(this, kQueryId, wxEmptyString, wxPoint(10, 35), wxSize(100, 20),
                             wxBORDER_NONE | wxTE_PROCESS_ENTER);
    m_query->SetMaxLength(search::kQueryEditLimit);
    m_query->SetFont(panelFont);
    m_search = new CFlatButton(this, kSearchId);
    m_search->SetImages(1173, kPictureKey, 1173, kPictureKey, 1170, kPictureKey);
    m_search->FitToImage();
    m_stop = new CFlatButton(this, kStopId);
    m_stop->SetImages(1171, kPictureKey, 1171, kPictureKey, 1172, kPictureKey);
    m_stop->FitToImage();
    m_stop->Hide();

    m_list = new CSearchList(this, this);
    m_list->SetFont(panelFont);
    if (std::shared_ptr<gfx::Image> strip = LoadLibraryPicture(1174)) {
        // The strip is cut into cells 19 pixels wide; a width of 57 gives three. The lower bound
        // keeps the count from reaching zero.
        const int count = std::max(1, strip->width() / 19);
        m_images = std::make_unique<wxImageList>(19, strip->height(), true, count);
        const wxBitmap all = BitmapOf(*strip);
        for (int i = 0; i < count; ++i) m_images->Add(all.GetSubBitmap(wxRect(i * 19, 0, 19, strip->height())));
        // SetImageList does not pass ownership on, so m_images has to keep the pictures alive for
        // the list.
        m_list->SetImageList(m_images.get(), wxIMAGE_LIST_SMALL);
    }
    m_list->AppendColumn(Text(61654));
    m_list->AppendColumn(Text(61655));
    m_list->AppendColumn(Text(61657));

    m_query->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        // Enter is turned into a press of the search button, so both take the same path. Posting
        // it lets the text box finish its own event first.
        wxCommandEvent search(wxEVT_BUTTON, kSearchId);
        wxPostEvent(this, search);
    });
    m_query->Bind(wxEVT_KEY_DOWN, &CSearchBar::OnQueryKey, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearch(); }, kSearchId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); }, kStopId);
    // A click on a row (selected or not) and Enter in the list both go to the hit.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { ShowSelectedHit(); });
    // The rows are a child window of the list below its header (which stands at the top).
    for (wxWindow* part : m_list->GetChildren())
        part->Bind(wxEVT_LEFT_UP, [this, part](wxMouseEvent& e) {
            e.Skip();
            // The header is at y 0 and is thereby left out, so a click on a column title does not
            // jump to a hit. CallAfter lets the list update its selection first.
            if (part->GetPosition().y > 0) CallAfter([this] { ShowSelectedHit(); });
        });
    // The ids form a range, 1000 to 1003, which covers the query box, the list and both buttons.
    Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(true); }, kQueryId, kStopId);
}

// Defined here because destroying m_images needs the full wxImageList type, which the header only
// declares.
CSearchBar::~CSearchBar() = default;

// Search and stop share one place, since SetBusy shows one of them at a time. In a panel 250 wide
// with a button of 40, the button starts at 205, the query runs from 10 to 194, and the list is
// 235 wide; the columns of 115, 60 and 60 fill it exactly.
void CSearchBar::LayoutControls(int width, int height) {
    if (!m_list) return;  // a size before the controls are made
    const wxSize button = m_search->GetSize();
    m_search->Move(width - 5 - button.x, 34);
    m_stop->SetSize(width - 5 - button.x, 34, button.x, button.y);
    m_query->SetSize(10, 35, std::max(1, width - button.x - 26), 20);
    m_list->SetSize(10, 76, std::max(1, width - 15), std::max(1, height - 96));
    m_list->SetColumnWidth(0, std::max(0, width - 135));
    m_list->SetColumnWidth(1, 60);
    m_list->SetColumnWidth(2, 60);
}

std::vector<panel_chrome::Box> CSearchBar::FramedControls() const {
    std::vector<panel_chrome::Box> out;
    for (const wxWindow* w : {static_cast<const wxWindow*>(m_query), static_cast<const wxWindow*>(m_list)}) {
        const wxRect r = w->GetRect();
        out.push_back({r.x, r.y, r.width, r.height});
    }
    return out;
}

wxString CSearchBar::RowText(long row, long column) const {
    if (m_nothingFound) return row == 0 && column == 0 ? m_nothingText : wxString();
    const auto& rows = m_session.Rows();
    // The list can ask for a row the session no longer has; it gets an empty text.
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return {};
    const search::SearchRow& r = rows[row];
    switch (column) {
        case 0: return FromU16(r.excerpt);
        case 1: return wxString::Format("%3d", r.page);
        case 2: return m_kindTexts[static_cast<int>(r.kind)];
        default: return {};
    }
}

void CSearchBar::OnSearch() {
    IViewerDocument* doc = m_activeDocument ? m_activeDocument() : nullptr;
    if (!doc) return;
    if (m_session.Start(doc, ToU16(m_query->GetValue()))) m_list->SetFocus();
}

// Searches the given document, not the active one, but starts only while there is an active one.
// ChangeValue raises no text event, and the text is cut because the box's length limit holds only
// for typing. The query is read back from the box, so what is searched is what the user sees.
void CSearchBar::SearchFor(IViewerDocument* doc, const wxString& text) {
    if (!doc) return;
    ClearResults();
    m_query->ChangeValue(text.Left(search::kQueryEditLimit));
    if (m_activeDocument && m_activeDocument() && m_session.Start(doc, ToU16(m_query->GetValue())))
        m_list->SetFocus();
}

void CSearchBar::OnStop() {
    // This only asks the session to stop; the search button comes back when the session calls
    // SetBusy(false).
    m_session.RequestStop();
    m_query->SetFocus();
}

void CSearchBar::StopSearch() { m_session.StopSearch(); }

void CSearchBar::OnDocumentClosed(const IViewerDocument* doc) { m_session.DocumentClosed(doc); }

void CSearchBar::ClearResults() { m_session.ClearResults(); }

void CSearchBar::Reset() {
    m_query->SetFocus();
    ClearResults();
}

void CSearchBar::ShowSelectedHit() {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // The notice line can be selected like a row but stands for no hit.
    if (row < 0 || m_nothingFound) return;
    if (!m_session.ShowHit(static_cast<size_t>(row))) LogPrintf("search: row %ld has no hit to show", row);
    m_list->SetFocus();
}

void CSearchBar::SetBusy(bool busy) {
    m_search->Show(!busy);
    m_stop->Show(busy);
}

// The flag is reset first, so a redraw cannot bring the notice back. Nothing else resets it, so
// this has to run before the rows of a new search appear.
void CSearchBar::ClearList() {
    m_nothingFound = false;
    m_list->SetItemCount(0);
    m_list->Refresh();
}

// The count is taken from the session as a whole, so the rows have to be stored there before this
// call; the index of the first new one is not needed.
void CSearchBar::RowsAdded(size_t) {
    m_list->SetItemCount(static_cast<long>(m_session.Rows().size()));
    m_list->Refresh();
}

void CSearchBar::ShowNothingFound() {
    m_nothingFound = true;
    // One item is enough for the list to ask for row 0, where RowText gives the notice although
    // the session has no row.
    m_list->SetItemCount(1);
    m_list->Refresh();
}

// Selecting does not show the hit by itself; that takes a click or Enter.
void CSearchBar::SelectFirstRow() {
    m_list->SetFocus();
    m_list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void CSearchBar::OnQueryKey(wxKeyEvent& e) {
    // The left Ctrl key with C copies the whole query, with V replaces it; both swallowed.
    if (!e.RawControlDown() || (e.GetKeyCode() != 'C' && e.GetKeyCode() != 'V')) {
        e.Skip();
        return;
    }
    // When another program holds the clipboard, the key is swallowed and nothing changes. Once
    // open, it has to reach the Close below.
    if (!wxTheClipboard->Open()) return;
    if (e.GetKeyCode() == 'C') {
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(m_query->GetValue()));
    } else if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) m_query->ChangeValue(data.GetText().Left(search::kQueryEditLimit));
    }
    wxTheClipboard->Close();
}
