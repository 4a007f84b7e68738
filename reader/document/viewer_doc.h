#pragma once
// C2DViewerDoc: one open book. This first version keeps the path and the requests made of
// it; opening the book through the document library comes with the document's own work.
#include <functional>
#include <string>

class C2DViewerDoc {
public:
    bool OnOpenDocument(const std::string& path);
    // Asked before the reader closes; false keeps the reader open.
    bool PrepareClose() { return true; }
    void OnCloseDocument();

    const std::string& GetFilePath() const { return m_strPathName; }
    std::string GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }
    void SetSearchWord(const std::string& word) { m_strSearchWord = word; }
    const std::string& GetSearchWord() const { return m_strSearchWord; }
    // WM_GOTO_PAGE to the active view (page index from 0).
    void NavigateActiveView(int pageIndex);
    int RequestedPage() const { return m_nRequestedPage; }

    std::function<void()> m_onChanged;  // the views repaint

private:
    std::string m_strPathName;
    std::string m_strTitle;
    std::string m_strSearchWord;
    int m_nRequestedPage = -1;
};
