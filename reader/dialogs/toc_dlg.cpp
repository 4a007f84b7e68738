/*
 * Shows a document's contents entries as a tree and sends the active view to the page of the
 * chosen one. ShowModal refills the tree from the document before it runs; PlanContentsTree turns
 * the flat list of levels into parents, and each tree item carries its entry's index, so a
 * selection leads back to m_entries. OK and activation share GoToSelected, which looks up the
 * anchor's page and navigates; OK alone then ends the dialog. SetDocument has to come before
 * ShowModal.
 */
#include "reader/dialogs/toc_dlg.h"

#include <wx/button.h>
#include <wx/imaglist.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/navigation_rules.h"
#include "reader/document/viewer_document.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/ui/message_box.h"
#include "reader/ui/shell_controls.h"
#include "res/resource_library.h"

namespace {

// The entry index a tree item keeps.
class EntryData : public wxTreeItemData {
public:
    explicit EntryData(size_t index) : index(index) {}
    size_t index;
};

}  // namespace

CTOCDlg::CTOCDlg(wxWindow* parent)
    : wxDialog(parent, IDD_TOC, DialogText(IDD_TOC * 100, "Contents"), wxDefaultPosition,
               wxSize(400, 500), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    m_pTree = new CNotifyTreeCtrl(this, IDC_TOC_TREE, wxDefaultPosition, wxDefaultSize,
                                  wxTR_HIDE_ROOT | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
    m_pOK = new wxButton(this, wxID_OK, DialogText(IDD_TOC * 100 + 1, "OK"));
    m_pCancel = new wxButton(this, wxID_CANCEL, DialogText(IDD_TOC * 100 + 2, "Cancel"));
    // Bitmap 1265: 20 x 20 icons, white see-through.
    if (std::unique_ptr<wxImageList> icons = LoadIconStrip(1265, 20, 0xFFFFFF)) m_pTree->AssignImageList(icons.release());
    else LogPrintf("contents: no icons (bitmap 1265)");

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); }, wxID_CANCEL);
    m_pTree->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) { m_pOK->Enable(e.GetItem().IsOk()); });
    // Bound after the tree's own handler, so it is asked first and decides alone.
    m_pTree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &CTOCDlg::OnActivated, this);
    // No sizer is used, so the controls are laid out by hand on a resize; Skip lets wxWidgets go
    // on with its own size handling.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        PlaceControls(GetClientSize());
        e.Skip();
    });
}

int CTOCDlg::ShowModal() {
    if (!m_pDoc) {
        LogPrintf("contents: no document");
        return wxID_CANCEL;
    }
    FillTree();
    SetSize(400, 500);
    // Only the first run centres the dialog; later runs go back to 400 x 500 but keep the position
    // the reader left.
    if (!m_placed) CentreOverParent(this);
    m_placed = true;
    PlaceControls(GetClientSize());
    return wxDialog::ShowModal();
}

void CTOCDlg::PlaceControls(const wxSize& client) {
    if (client.x < 100 || client.y < 100 || !m_pOK) return;
    const wxSize button = m_pOK->GetBestSize();
    m_pCancel->SetSize(client.x - 5 - button.x, client.y - 5 - button.y, button.x, button.y);
    m_pOK->SetSize(client.x - 5 - button.x - 5 - button.x, client.y - 5 - button.y, button.x, button.y);
    // With a client area of 400 x 500 and buttons of 80 x 26, Cancel lies at (315, 469), OK at
    // (230, 469), and the tree takes 390 x 454 from (5, 5).
    const int treeBottom = client.y - 5 - button.y - 10;
    m_pTree->SetSize(5, 5, client.x - 10, treeBottom - 5);
}

void CTOCDlg::FillTree() {
    m_entries = m_pDoc ? m_pDoc->GetTOCInfo() : std::vector<tagTOCInfo>();
    if (m_entries.empty()) {
        m_pOK->Enable(false);
        return;
    }
    m_pTree->DeleteAllItems();
    m_items.clear();
    const wxTreeItemId root = m_pTree->AddRoot("");
    std::vector<int> levels;
    for (const tagTOCInfo& entry : m_entries) levels.push_back(entry.level);
    const std::vector<int> parents = PlanContentsTree(levels);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // A negative parent means the top level. Other parents must have an index below i, because
        // m_items holds just the items appended so far.
        const wxTreeItemId parent = parents[i] < 0 ? root : m_items[static_cast<size_t>(parents[i])];
        // The tree owns the EntryData and deletes it with the item. One item is pushed per entry,
        // so m_items and m_entries share their indexes.
        m_items.push_back(m_pTree->AppendItem(parent, wxString::FromUTF8(ContentsText(m_entries[i].title)), 0, 0,
                                              new EntryData(i)));
    }
    const wxTreeItemId selected = m_pTree->GetSelection();
    m_pOK->Enable(selected.IsOk() && !m_pTree->ItemHasChildren(selected));
    LogPrintf("contents: %zu entries", m_entries.size());
}

void CTOCDlg::OnActivated(wxTreeEvent& e) {
    const wxTreeItemId item = e.GetItem();
    if (!item.IsOk()) return;
    if (m_pTree->ItemHasChildren(item)) {
        // An entry with entries under it opens or closes; it is not gone to.
        m_pTree->Toggle(item);
        return;
    }
    // GoToSelected reads the tree's selection, not the event, so the activated item has to be
    // selected first.
    m_pTree->SelectItem(item);
    GoToSelected();
}

void CTOCDlg::OnOK() {
    if (GoToSelected() && IsModal()) EndModal(wxID_OK);
}

bool CTOCDlg::GoToSelected() {
    const wxTreeItemId item = m_pTree->GetSelection();
    auto* data = item.IsOk() ? dynamic_cast<EntryData*>(m_pTree->GetItemData(item)) : nullptr;
    // No selection, or an item without EntryData, leaves data null; m_nPage then keeps its earlier
    // value.
    if (!data || data->index >= m_entries.size() || !m_pDoc) return false;
    const std::string anchor = ContentsText(m_entries[data->index].target);
    m_nPage = m_pDoc->FindAnchorPage(anchor);
    LogPrintf("contents: entry %zu, anchor %s, page %d", data->index, anchor.c_str(), m_nPage);
    if (m_nPage == -999) {
        DoMessageBox(res::LoadString(61564), MB_OK | MB_ICONINFORMATION, this);
        return false;
    }
    m_pDoc->NavigateActiveView(m_nPage);
    return true;
}
