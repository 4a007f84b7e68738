#include "reader/document/viewer_doc.h"

#include "reader/common/reader_log.h"

bool C2DViewerDoc::OnOpenDocument(const std::string& path) {
    m_strPathName = path;
    if (m_strTitle.empty()) {
        size_t slash = path.find_last_of('/');
        m_strTitle = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    LogPrintf("Open document %s", path.c_str());
    return true;
}

void C2DViewerDoc::OnCloseDocument() { LogPrintf("Close document %s", m_strPathName.c_str()); }

void C2DViewerDoc::NavigateActiveView(int pageIndex) {
    m_nRequestedPage = pageIndex;
    LogPrintf("Go to page %d", pageIndex + 1);
    if (m_onChanged) m_onChanged();
}
