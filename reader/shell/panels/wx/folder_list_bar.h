#pragma once
// CFolderListBar: the frame's folder list panel. The books of the user's library folder with
// their sizes, titles and authors; buttons to open, add and delete them. The folder's work
// runs in folderlist::CFolderListSession; this window shows its rows and passes on what the
// user does.
#include <wx/listctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/shell/panels/folder_list_core.h"
#include "reader/shell/panels/wx/side_panel.h"

class CFlatButton;

class CFolderListBar : public CSidePanel, private folderlist::IFolderListPanel {
public:
    enum : int { kOpenId = 3, kAddId = 4, kDeleteId = 5, kListId = 999 };

    CFolderListBar(wxWindow* parent, int agent);
    ~CFolderListBar() override;

    // The user's documents folder, asked at the first show.
    std::function<std::string()> m_documentsFolder;
    // Opens a book of the library in the reader.
    std::function<void(const std::string& path)> m_openDocument;
    // Whether an open document reads from that file.
    std::function<bool(const std::string& path)> m_isOpen;

    void OnOpen();
    void OnAdd();
    void OnDelete();

    const folderlist::CFolderListSession& Session() const { return m_session; }
    wxListCtrl* List() const { return m_list; }
    CFlatButton* Button(int id) const;
    // The selected rows' file names, in list order.
    std::vector<std::string> SelectedNames() const;

protected:
    void LayoutControls(int width, int height) override;
    std::vector<panel_chrome::Box> FramedControls() const override;
    std::vector<panel_chrome::Stamp> Stamps() const override;

private:
    // folderlist::IFolderListPanel
    void ShowRows(const std::vector<folderlist::FolderRow>& rows, folderlist::RowsChange change) override;
    void ShowFolderError(const std::string& folder, const std::string& error) override;
    void ShowAddFailure(const std::string& lastError) override;
    void ShowDeleteFailure(const std::string& name, const std::string& error) override;

    void OnShow(wxShowEvent& e);
    void OnListKey(wxKeyEvent& e);
    void ShowItemButtons(bool shown);
    void UpdateItemButtons();

    CFlatButton* m_open = nullptr;
    CFlatButton* m_add = nullptr;
    CFlatButton* m_delete = nullptr;
    wxListCtrl* m_list = nullptr;
    std::shared_ptr<gfx::Image> m_openOff;    // stands where the hidden open button is
    std::shared_ptr<gfx::Image> m_deleteOff;  // and the hidden delete button
    std::shared_ptr<gfx::Image> m_addOff;
    folderlist::CFolderListSession m_session;
};
