#pragma once
// The main frame and the application as a document sees them.
#include "reader/document/doc_seams.h"

class CDocManager;

class CReaderDocFrame : public IDocFrame {
public:
    explicit CReaderDocFrame(CDocManager* manager) : m_pManager(manager) {}
    void RestoreForOpen() override;
    // The main toolbar's zoom box follows the documents.
    void SetNonPageView(bool nonPage) override;
    void EnableZoomBox(bool enable) override;
    int OtherOpenDocuments(const C2DViewerDoc* doc) override;
    void ShowMessage(const std::string& text, long type) override;
    std::string GetOpenTitle(const std::string& path) override;
    int UseAgentString() override;
    bool AskYesNo(const std::string& text, bool yesByDefault) override;
    std::string ChooseAnnotationFile(const std::string& defaultPath) override;
    bool ChoosePageRange(int pageCount, std::vector<int>& pages) override;
    std::string DocumentsFolder() override;
    // The search panel lets go of a closing book.
    void StopSearch() override;
    void HideSearchBar(bool hide) override;
    void DocumentClosed(const C2DViewerDoc* doc) override;
    // A menu command for the main frame, taken after the current event (a book's own entry in
    // the open-documents menus brings it forward).
    void PostCommand(int id) override;

private:
    CDocManager* m_pManager;
};
