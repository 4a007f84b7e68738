#pragma once
// CDocInfoSheet: what is known about the active book, on two pages: General (file, Dublin
// Core, folder, size, pages, times, format version, page size) and the metadata as a tree.
// The texts are decided by doc_info_rules.h; these windows only show them.
#include <wx/panel.h>
#include <wx/propdlg.h>

#include <memory>
#include <string>

#include "reader/dialogs/doc_info_rules.h"

class C2DViewerDoc;
class wxStaticText;
class wxTreeListCtrl;
class wxImageList;

constexpr int IDD_INFO_GENERAL = 1186;
constexpr int IDD_INFO_META = 1188;
constexpr int IDC_INFO_META_TREE = 1053;
constexpr int IDB_INFO_META_ICONS = 1237;
constexpr int IDS_INFO_CAPTION = 61713;
constexpr int IDS_INFO_META_NAME = 61518;
constexpr int IDS_INFO_META_VALUE = 61519;

class CPPGeneral : public wxPanel {
public:
    CPPGeneral(wxWindow* parent, const DocFacts& facts);
    // The text control `id` shows.
    std::string TextOf(int id) const;
};

class CPPMetaInfo : public wxPanel {
public:
    CPPMetaInfo(wxWindow* parent, const std::string& metadata);
    ~CPPMetaInfo() override;
    wxTreeListCtrl* Tree() const { return m_pTree; }
    // The most items the tree takes; a larger metadata tree is cut there.
    static constexpr size_t kMaxItems = 20000;

private:
    wxTreeListCtrl* m_pTree = nullptr;
    std::unique_ptr<wxImageList> m_icons;
};

class CDocInfoSheet : public wxPropertySheetDialog {
public:
    // `doc`: the active book, or null when none is open.
    CDocInfoSheet(const std::string& caption, wxWindow* parent, const C2DViewerDoc* doc);
    CPPGeneral* General() const { return m_pGeneral; }
    CPPMetaInfo* MetaInfo() const { return m_pMeta; }

private:
    CPPGeneral* m_pGeneral = nullptr;
    CPPMetaInfo* m_pMeta = nullptr;
};
