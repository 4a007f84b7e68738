/*
 * Shows a document's annotations as rows of a report list and carries out filtering, sorting, Go
 * to and Delete on them. FillList builds m_rows from the document and the filter and gives each
 * list item its index in m_rows as item data; RowAt and the sort comparison go through that index,
 * so sorting moves list items while m_rows stays as built. The rows point to annotations the
 * document owns, so after a deletion FillList must run before a row is read again. A refill also
 * drops the selection, so its callers set the buttons afterwards.
 */
#include "reader/dialogs/annotation_list_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "reader/common/reader_log.h"
#include "reader/document/viewer_document.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

wxString ResText(int id) { return wxString::FromUTF8(res::LoadString(id)); }

struct KindBox {
    int id;
    int textId;  // 0: the "all" box
};
constexpr KindBox kBoxes[] = {
    {IDC_ANNOTLIST_ALL, 0},          {IDC_ANNOTLIST_BOOKMARK, 61530}, {IDC_ANNOTLIST_LIGHTPEN, 61532},
    {IDC_ANNOTLIST_UNDERLINE, 61533}, {IDC_ANNOTLIST_MEMO, 61531},    {IDC_ANNOTLIST_SCRIBBLE, 61534},
};

}  // namespace

CAnnotationListDlg::CAnnotationListDlg(IViewerDocument* doc, wxWindow* parent)
    : wxDialog(parent, IDD_ANNOTATION_LIST, DialogText(IDD_ANNOTATION_LIST * 100, "Annotations"),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_pDoc(doc) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    for (const KindBox& box : kBoxes) {
        auto* check = new wxCheckBox(
            this, box.id,
            box.textId ? ResText(box.textId) : DialogText(IDD_ANNOTATION_LIST * 100 + 1, "All"));
        check->SetValue(m_filter.Checked(box.id));
        boxes->Add(check, 0, wxRIGHT, 8);
        Bind(wxEVT_CHECKBOX, [this, id = box.id](wxCommandEvent&) { OnFilter(id); }, box.id);
    }
    sizer->Add(boxes, 0, wxALL, 8);

    m_pList = new wxListCtrl(this, IDC_ANNOTLIST_LIST, wxDefaultPosition, wxSize(320, 260), wxLC_REPORT | wxBORDER_SUNKEN);
    m_pList->AppendColumn(ResText(61527), wxLIST_FORMAT_LEFT, 70);
    m_pList->AppendColumn(ResText(61528), wxLIST_FORMAT_RIGHT, 70);
    m_pList->AppendColumn(ResText(61529), wxLIST_FORMAT_LEFT, 150);
    // Bitmap 1218: 16 x 16 icons, magenta see-through.
    m_images = LoadIconStrip(1218, 16, 0xFF00FF);
    // SetImageList leaves the icons in our ownership (AssignImageList would take them), so
    // m_images must outlive their use by the list.
    if (m_images) m_pList->SetImageList(m_images.get(), wxIMAGE_LIST_SMALL);
    else LogPrintf("annotation list: no icons (bitmap 1218)");
    sizer->Add(m_pList, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_pGoTo =
        new wxButton(this, IDC_ANNOTLIST_GOTO, DialogText(IDD_ANNOTATION_LIST * 100 + 2, "Go to"));
    m_pDelete = new wxButton(this, IDC_ANNOTLIST_DELETE,
                             DialogText(IDD_ANNOTATION_LIST * 100 + 3, "Delete"));
    buttons->Add(m_pGoTo, 0, wxRIGHT, 6);
    buttons->Add(m_pDelete, 0);
    buttons->AddStretchSpacer();
    const wxString close = ResText(61639);
    buttons->Add(new wxButton(this, wxID_CANCEL, close.empty() ? wxString("Close") : close), 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnGoTo(); }, IDC_ANNOTLIST_GOTO);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDelete(); }, IDC_ANNOTLIST_DELETE);
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
    m_pList->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateButtons(); });
    m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        if (SelectedItems().size() == 1) OnGoTo();
    });
    m_pList->Bind(wxEVT_LIST_COL_CLICK, &CAnnotationListDlg::OnColumnClick, this);
    // The hook sees keys before the focused control does, wherever the focus is in the dialog, so
    // OnKeyDown checks where they came from.
    Bind(wxEVT_CHAR_HOOK, &CAnnotationListDlg::OnKeyDown, this);

    // Notes written in a reflow view are brought to the page notes, where the rows read them.
    if (m_pDoc) m_pDoc->SwitchMemoWindows(m_pDoc->GetViewMode(), 0);
    FillList();
    m_pGoTo->Enable(false);
    m_pDelete->Enable(false);
    // Comes after the sizer has set the final size, because CentreOverParent keeps the size of
    // this moment for centring once the dialog shows.
    CentreOverParent(this);
}

// The icons are a member and die before the wxDialog base destroys the child list, which would
// otherwise be left with a pointer to them.
CAnnotationListDlg::~CAnnotationListDlg() {
    // The list lets go of the icons before they go.
    if (m_pList) m_pList->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void CAnnotationListDlg::FitColumns() {
    // The kind and the page column as wide as their widest text or header (with room for the
    // icon), so none is cut; the text column takes at least the rest of the list.
    const auto textWidth = [this](const wxString& text) { return m_pList->GetTextExtent(text).x + 16; };
    // Width taken by the columns before the present one. In a client area 320 wide, a kind text of
    // 64 gives 64 + 16 + 20 = 100 and a page text of 34 gives 50, so the text column gets at least
    // 170.
    int used = 0;
    for (int c = 0; c < 3; ++c) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        m_pList->GetColumn(c, header);
        int width = textWidth(header.GetText());
        for (long i = 0; i < m_pList->GetItemCount(); ++i) width = std::max(width, textWidth(m_pList->GetItemText(i, c)));
        if (c == 0 && m_images) width += 20;
        if (c == 2) width = std::max(width, m_pList->GetClientSize().x - used);
        m_pList->SetColumnWidth(c, width);
        used += width;
    }
}

void CAnnotationListDlg::FillList() {
    m_pList->DeleteAllItems();
    m_rows = m_pDoc ? BuildAnnotationRows(m_pDoc->GetAnnotations(), m_filter) : std::vector<AnnotationRow>();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const AnnotationRow& row = m_rows[i];
        const long item = m_pList->InsertItem(static_cast<long>(i), wxString::FromUTF8(row.columns[0]), row.image);
        m_pList->SetItem(item, 1, wxString::FromUTF8(row.columns[1]));
        m_pList->SetItem(item, 2, wxString::FromUTF8(row.columns[2]));
        // The index, not the position, is what survives sorting; RowAt and CompareItems rely on
        // it.
        m_pList->SetItemData(item, static_cast<long>(i));
    }
    // One click can change several boxes (All changes every kind), so each is set from the filter.
    // SetValue sends no checkbox event, so this does not lead back into OnFilter.
    for (const KindBox& box : kBoxes)
        if (auto* check = dynamic_cast<wxCheckBox*>(FindWindow(box.id))) check->SetValue(m_filter.Checked(box.id));
    FitColumns();
    LogPrintf("annotation list: %zu rows", m_rows.size());
    // The first rows as the list shows them, for whoever reads the log.
    for (size_t i = 0; i < m_rows.size() && i < 50; ++i)
        LogPrintf("annotation list row %zu: %s|%s|%.80s|%d", i, m_rows[i].columns[0].c_str(), m_rows[i].columns[1].c_str(),
                  m_rows[i].columns[2].c_str(), m_rows[i].image);
}

// After a sort, position 0 may carry index 4 and then yields m_rows[4]. Null for a position
// outside the list; the pointer holds until the next FillList.
const AnnotationRow* CAnnotationListDlg::RowAt(long item) const {
    if (item < 0 || item >= m_pList->GetItemCount()) return nullptr;
    const auto index = static_cast<size_t>(m_pList->GetItemData(item));
    return index < m_rows.size() ? &m_rows[index] : nullptr;
}

std::vector<long> CAnnotationListDlg::SelectedItems() const {
    std::vector<long> items;
    // The search starts after the item given, so -1 includes item 0; the positions come out
    // ascending, in the order shown.
    for (long item = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
         item = m_pList->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        items.push_back(item);
    return items;
}

void CAnnotationListDlg::UpdateButtons() {
    const size_t selected = SelectedItems().size();
    m_pGoTo->Enable(selected == 1);
    m_pDelete->Enable(selected >= 1);
}

void CAnnotationListDlg::OnFilter(int id) {
    auto* check = dynamic_cast<wxCheckBox*>(FindWindow(id));
    if (!check) return;
    m_filter.Click(id, check->GetValue());
    FillList();
    UpdateButtons();
}

void CAnnotationListDlg::SelectAll() {
    for (long item = 0; item < m_pList->GetItemCount(); ++item)
        m_pList->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_pGoTo->Enable(false);
    m_pDelete->Enable(m_pList->GetItemCount() > 0);
}

void CAnnotationListDlg::OnKeyDown(wxKeyEvent& e) {
    // Keys of the list: Ctrl+A (either Ctrl key) selects every row, Delete deletes.
    const auto* from = dynamic_cast<wxWindow*>(e.GetEventObject());
    // The generic wxListCtrl draws its rows in a child window, which then has the focus, so a
    // child of the list counts too.
    const bool inList = from && (from == m_pList || from->GetParent() == m_pList);
    const int key = e.GetKeyCode();
    if (inList && key == 'A' && e.GetModifiers() == wxMOD_CONTROL) {
        SelectAll();
        return;
    }
    if (inList && (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && e.GetModifiers() == wxMOD_NONE) {
        OnDelete();
        return;
    }
    e.Skip();
}

void CAnnotationListDlg::OnGoTo() {
    const std::vector<long> selected = SelectedItems();
    const AnnotationRow* row = selected.empty() ? nullptr : RowAt(selected.front());
    CAnnotation* target = row ? row->Target() : nullptr;
    if (!target || !m_pDoc) return;
    // The annotation's book page is turned into a page of the current view before navigating,
    // since the two can count from opposite ends.
    const int page = AnnotationGoToPage(*m_pDoc, *target);
    LogPrintf("annotation list: go to page %d (annotation on page %d)", page, target->m_nPage);
    m_pDoc->NavigateActiveView(page);
    m_pList->SetFocus();
}

void CAnnotationListDlg::OnDelete() {
    const std::vector<long> selected = SelectedItems();
    if (selected.empty() || !m_pDoc) {
        m_pList->SetFocus();
        return;
    }
    // No is the default button, so a hasty Enter deletes nothing.
    if (DoMessageBox(res::LoadString(61535), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, this) == IDYES) {
        // Gathered first: every row stands for annotations of its own, freed as they go.
        std::vector<CAnnotation*> doomed;
        for (long item : selected)
            if (const AnnotationRow* row = RowAt(item)) doomed.insert(doomed.end(), row->annotations.begin(), row->annotations.end());
        // From here until FillList the rows hold pointers to removed annotations, so nothing in
        // between may read m_rows.
        for (CAnnotation* a : doomed) m_pDoc->RemoveAnnotation(a);
        LogPrintf("annotation list: %zu annotations deleted", doomed.size());
        m_pDoc->RefreshAllViews();
        FillList();
        m_pGoTo->Enable(false);
        m_pDelete->Enable(false);
    }
    // The list's keys work only with the focus in it, so it goes back there whatever the answer
    // was.
    m_pList->SetFocus();
}

namespace {
// Packs both pointers into the single value SortItems passes on. It can live on OnColumnClick's
// stack, as SortItems is done with it on return.
struct SortContext {
    const std::vector<AnnotationRow>* rows;
    const AnnotationSort* sort;
};
// a and b are item data, thus indexes into m_rows, not positions. With direction -1, pages 2 and 5
// compare as -1 * -1 = 1, so page 5 comes first.
int wxCALLBACK CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr data) {
    const auto* context = reinterpret_cast<const SortContext*>(data);
    const auto& rows = *context->rows;
    return CompareAnnotationRows(rows[static_cast<size_t>(a)], rows[static_cast<size_t>(b)], context->sort->column) *
           context->sort->direction;
}
}  // namespace

void CAnnotationListDlg::OnColumnClick(wxListEvent& e) {
    // Each click flips the direction, on another column too: a first click on column 0 sorts
    // ascending, a next one on column 1 descending.
    m_sort.Click(e.GetColumn());
    SortContext context{&m_rows, &m_sort};
    m_pList->SortItems(CompareItems, reinterpret_cast<wxIntPtr>(&context));
    LogPrintf("annotation list: sorted by column %d, direction %d", m_sort.column, m_sort.direction);
}
