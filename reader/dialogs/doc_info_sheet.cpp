/*
 * Builds a property sheet whose contents are gathered once, at construction, and not refreshed
 * afterwards. The sheet reduces the document to DocFacts, gives the General page all of them and
 * the tree page only the metadata text. Without a document the facts stay at their defaults, so
 * both pages still open, with placeholder texts and an empty tree. Each page logs what it shows by
 * reading its controls back, so the log reflects the windows and not just the input.
 */
#include "reader/dialogs/doc_info_sheet.h"

#include <wx/bookctrl.h>
#include <wx/datetime.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/treelist.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/viewer_doc.h"
#include "res/resource_library.h"

namespace {

// The General page's labels, a text of template 1186 each, in kGeneralInfoControls' order.
const char* const kGeneralLabels[] = {"File name:", "Title:", "Creator:", "Subject:", "Identifier:", "Location:",
                                      "Size:", "Pages:", "Created:", "Modified:", "Format version:", "Page size:"};
// The page's loop indexes labels and control ids with the same i, so a control added without a
// label has to stop the build.
static_assert(std::size(kGeneralLabels) == kGeneralInfoControls.size());

// A time as the user's locale writes a date and time.
std::string LocalDateTime(int64_t seconds) {
    return wxDateTime(static_cast<time_t>(seconds)).Format("%c").utf8_string();
}

}  // namespace

CPPGeneral::CPPGeneral(wxWindow* parent, const DocFacts& facts) : wxPanel(parent, IDD_INFO_GENERAL) {
    // Only a local book's path is looked up on disk; a web book or no book passes empty file
    // facts.
    const GeneralTexts texts =
        MakeGeneralTexts(facts, facts.present && !facts.web ? ReadFileFacts(facts.path) : FileFacts {},
                         res::LoadString(IDS_INFO_WEB_FOLDER));
    auto* grid = new wxFlexGridSizer(2, 6, 12);
    // The value column takes all extra width; the labels keep their natural size.
    grid->AddGrowableCol(1);
    for (size_t i = 0; i < kGeneralInfoControls.size(); ++i) {
        const int id = kGeneralInfoControls[i];
        std::string text = texts.texts[i];
        // The rules leave both time texts at "unknown", so that stays on the page when a time is
        // absent.
        if (id == IDC_INFO_CREATED && texts.created) text = LocalDateTime(*texts.created);
        if (id == IDC_INFO_MODIFIED && texts.modified) text = LocalDateTime(*texts.modified);
        // Label texts are numbered from 1, number 0 being the page's title: i = 0 asks for string
        // 118601, the title is 118600.
        grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_INFO_GENERAL * 100 + 1 + static_cast<int>(i), kGeneralLabels[i])),
                  0, wxALIGN_CENTER_VERTICAL);
        // Long names and folders are cut in the middle on the screen; the text stays whole.
        auto* value = new wxStaticText(this, id, wxEmptyString, wxDefaultPosition, wxSize(320, -1),
                                       wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
        // SetLabelText escapes ampersands, where the constructor or SetLabel would take the one in
        // "A&B" as a shortcut mark. That is why the control is created empty and filled here.
        value->SetLabelText(wxString::FromUTF8(text));
        grid->Add(value, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxEXPAND | wxALL, 12);
    SetSizer(sizer);
    for (int id : kGeneralInfoControls) LogPrintf("document information %d: %s", id, TextOf(id).c_str());
}

std::string CPPGeneral::TextOf(int id) const {
    // A missing id or a control of another kind gives a null cast and so an empty string.
    // GetLabelText undoes the escaping done when the label was set.
    const auto* text = dynamic_cast<wxStaticText*>(FindWindow(id));
    return text ? text->GetLabelText().utf8_string() : std::string();
}

CPPMetaInfo::CPPMetaInfo(wxWindow* parent, const std::string& metadata) : wxPanel(parent, IDD_INFO_META) {
    m_pTree = new wxTreeListCtrl(this, IDC_INFO_META_TREE, wxDefaultPosition, wxSize(460, 340),
                                 wxTL_SINGLE | static_cast<long>(wxBORDER_SUNKEN));
    m_icons = LoadIconStrip(IDB_INFO_META_ICONS, 20, 0xFFFFFF);
    // SetImageList does not take ownership, so m_icons has to keep the list alive while the tree
    // uses it.
    if (m_icons) m_pTree->SetImageList(m_icons.get());
    m_pTree->AppendColumn(wxString::FromUTF8(res::LoadString(IDS_INFO_META_NAME)), 200);
    m_pTree->AppendColumn(wxString::FromUTF8(res::LoadString(IDS_INFO_META_VALUE)), 460 - 200 - 4);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTree, 1, wxEXPAND | wxALL, 8);
    SetSizer(sizer);

    const std::vector<MetaItem> items = BuildMetaTree(metadata);
    const size_t shown = std::min(items.size(), kMaxItems);
    if (shown < items.size()) LogPrintf("metadata tree: %zu items, the first %zu shown", items.size(), shown);
    std::vector<wxTreeListItem> made(shown);
    // The items use the strip's second icon; a missing strip or one with a single icon leaves them
    // without a picture.
    const int image = m_icons && m_icons->GetImageCount() > 1 ? 1 : wxTreeListCtrl::NO_IMAGE;
    for (size_t i = 0; i < shown; ++i) {
        const MetaItem& item = items[i];
        // Parents come before their children in `items`, so made[item.parent] is already filled,
        // and cutting the list at `shown` cannot leave a kept item without its parent.
        const wxTreeListItem parent = item.parent < 0 ? m_pTree->GetRootItem() : made[item.parent];
        made[i] = m_pTree->AppendItem(parent, wxString::FromUTF8(item.name), image, image);
        if (!item.text.empty()) m_pTree->SetItemText(made[i], 1, wxString::FromUTF8(item.text));
    }
    LogPrintf("metadata tree: %zu items", shown);
    // What the tree holds, read back from it, in the order it shows (the first items only).
    int logged = 0;
    for (wxTreeListItem at = m_pTree->GetFirstItem(); at.IsOk() && logged < 40; at = m_pTree->GetNextItem(at), ++logged) {
        int depth = 0;
        // Counts the ancestors below the invisible root: a top item has depth 0, its child 1.
        for (wxTreeListItem up = m_pTree->GetItemParent(at); up.IsOk() && up != m_pTree->GetRootItem();
             up = m_pTree->GetItemParent(up))
            ++depth;
        LogPrintf("metadata item: %d %s|%s", depth, m_pTree->GetItemText(at, 0).utf8_string().c_str(),
                  m_pTree->GetItemText(at, 1).utf8_string().c_str());
    }
}

// Members are destroyed before the wxWindow base deletes its child windows, so without this the
// tree would briefly hold a pointer to a deleted list.
CPPMetaInfo::~CPPMetaInfo() {
    // The tree lets go of the icons before they go.
    if (m_pTree) m_pTree->SetImageList(nullptr);
}

CDocInfoSheet::CDocInfoSheet(const std::string& caption, wxWindow* parent, const C2DViewerDoc* doc)
    : wxPropertySheetDialog(parent, wxID_ANY, wxString::FromUTF8(caption)) {
    const DocFacts facts = doc ? FactsOf(doc, doc->IsWebDocument(), doc->GetWebFileSize()) : DocFacts {};
    // Both pages are children of the book control, which destroys them; the members are plain
    // pointers for the accessors.
    m_pGeneral = new CPPGeneral(GetBookCtrl(), facts);
    m_pMeta = new CPPMetaInfo(GetBookCtrl(), facts.metadata);
    GetBookCtrl()->AddPage(m_pGeneral, DialogText(IDD_INFO_GENERAL * 100, "General"), true);
    GetBookCtrl()->AddPage(m_pMeta, DialogText(IDD_INFO_META * 100, "Metadata"));
    // OK and Cancel only: no Apply, no Help.
    CreateButtons(wxOK | wxCANCEL);
    // Fits the sheet to its pages and buttons, so it follows both; centring comes last because it
    // needs the final size.
    LayoutDialog();
    CentreOverParent(this);
}
