/*
 * Serves document opening with the window, skin title and user-agent setting it needs, fetching
 * them from the application object on each call, and counts documents through the manager.
 */
#include "reader/shell/doc_frame.h"

#include "reader/shell/doc_manager.h"
#include "reader/shell/main_frame.h"
#include "reader/shell/message_box.h"
#include "reader/shell/viewer_app.h"

void CReaderDocFrame::RestoreForOpen() {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    if (!frame || !frame->IsIconized()) return;
    frame->Iconize(false);
    frame->Raise();
    frame->SetFocus();
}

int CReaderDocFrame::OtherOpenDocuments(const C2DViewerDoc* doc) {
    int n = 0;
    // A document that is not in the manager's list excludes nothing, so the full count comes back.
    for (C2DViewerDoc* open : m_pManager->Documents())
        if (open != doc) ++n;
    return n;
}

void CReaderDocFrame::ShowMessage(const std::string& text, long type) {
    DoMessageBox(text, type, wxGetApp().m_pMainFrame);
}

std::string CReaderDocFrame::GetOpenTitle(const std::string& path) { return wxGetApp().m_SkinImage.GetOpenTitle(path); }

int CReaderDocFrame::UseAgentString() { return wxGetApp().m_nUseAgentString; }
