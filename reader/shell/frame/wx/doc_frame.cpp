/*
 * Passes requests on to the main frame, its bars, the document manager and the dialogs. The main
 * frame is looked up in the application at each call, and a request that acts on it is dropped
 * while there is none. Questions to the user return a plain refusal (false or an empty string)
 * when dialogs are switched off by the environment.
 */
#include "reader/shell/frame/wx/doc_frame.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <cstdlib>
#include <cstring>

#include "reader/common/reader_log.h"
#include "reader/dialogs/page_range_dlg.h"
#include "res/resource_library.h"

#include "reader/shell/frame/wx/doc_manager.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/ui/message_box.h"
#include "reader/shell/panels/wx/search_bar.h"
#include "reader/document/viewer_doc.h"
#include "reader/shell/app/wx/viewer_app.h"

void CReaderDocFrame::RestoreForOpen() {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    // A frame that is not minimised is left alone, so it is neither raised nor given the focus
    // here.
    if (!frame || !frame->IsIconized()) return;
    frame->Iconize(false);
    frame->Raise();
    frame->SetFocus();
}

void CReaderDocFrame::SetNonPageView(bool nonPage) {
    if (CMainFrame* frame = wxGetApp().m_pMainFrame) frame->ToolBars().main.SetNonPageView(nonPage);
}

void CReaderDocFrame::EnableZoomBox(bool enable) {
    if (CMainFrame* frame = wxGetApp().m_pMainFrame) frame->ToolBars().main.EnableZoomBox(enable);
}

int CReaderDocFrame::OtherOpenDocuments(const C2DViewerDoc* doc) {
    int n = 0;
    // With three documents open and `doc` among them the result is 2; a `doc` that is not in the
    // list, null included, gives 3.
    for (C2DViewerDoc* open : m_pManager->Documents())
        if (open != doc) ++n;
    return n;
}

void CReaderDocFrame::ShowMessage(const std::string& text, long type) {
    DoMessageBox(text, type, wxGetApp().m_pMainFrame);
}

std::string CReaderDocFrame::GetOpenTitle(const std::string& path) { return wxGetApp().m_SkinImage.GetOpenTitle(path); }

int CReaderDocFrame::UseAgentString() { return wxGetApp().m_nUseAgentString; }

void CReaderDocFrame::PostCommand(int id) {
    CMainFrame* frame = wxGetApp().m_pMainFrame;
    // The command is queued, not run here: the caller returns first and the frame handles it from
    // the event loop. The queue takes ownership of the event, so it must not be deleted.
    if (!frame || frame->IsBeingDeleted()) return;
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, id));
}

namespace {

constexpr int IDS_EXPORT_TITLE = 61630;

// Automated runs (QUORVANE_NO_MODAL=1) never wait on a dialog.
bool NoModal() {
    // Just the exact value "1" counts; unset, empty or "0" leaves the dialogs on.
    const char* value = std::getenv("QUORVANE_NO_MODAL");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace

bool CReaderDocFrame::AskYesNo(const std::string& text, bool yesByDefault) {
    if (NoModal()) {
        // No dialog could follow a Yes here: the answer is No.
        LogPrintf("MessageBox: %s (answered No)", text.c_str());
        return false;
    }
    // Without `yesByDefault` the second button, No, is the preselected one.
    const long type = MB_YESNO | MB_ICONQUESTION | (yesByDefault ? 0L : static_cast<long>(MB_DEFBUTTON2));
    return DoMessageBox(text, type, wxGetApp().m_pMainFrame) == IDYES;
}

std::string CReaderDocFrame::ChooseAnnotationFile(const std::string& defaultPath) {
    // The empty string also stands for a cancelled dialog, so callers cannot tell the two apart.
    if (NoModal()) return {};
    const wxFileName name(wxString::FromUTF8(defaultPath));
    wxFileDialog dialog(wxGetApp().m_pMainFrame, wxString::FromUTF8(res::LoadString(IDS_EXPORT_TITLE)),
                        name.GetPath(), name.GetFullName(), "Quorvane Annotation File(*.kva)|*.kva",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return {};
    wxFileName chosen(dialog.GetPath());
    // "notes" becomes "notes.kva", while "notes.txt" keeps its own extension.
    if (chosen.GetExt().empty()) chosen.SetExt("kva");
    return chosen.GetFullPath().utf8_string();
}

bool CReaderDocFrame::ChoosePageRange(int pageCount, std::vector<int>& pages) {
    if (NoModal()) return false;
    CPageRangeDlg dialog(nullptr);
    dialog.SetPageCount(pageCount);
    if (dialog.ShowModal() != wxID_OK) return false;
    dialog.GetPages(pages);
    // An OK that yields no pages counts as a cancel. On the earlier returns `pages` keeps what the
    // caller put in it.
    return !pages.empty();
}

std::string CReaderDocFrame::DocumentsFolder() { return wxStandardPaths::Get().GetDocumentsDir().utf8_string(); }

void CReaderDocFrame::StopSearch() {
    if (CMainFrame* frame = wxGetApp().m_pMainFrame)
        if (CSearchBar* bar = frame->SearchPanel()) bar->StopSearch();
}

void CReaderDocFrame::HideSearchBar(bool hide) {
    if (CMainFrame* frame = wxGetApp().m_pMainFrame) frame->HideSearchBar(hide);
}

void CReaderDocFrame::DocumentClosed(const C2DViewerDoc* doc) {
    if (CMainFrame* frame = wxGetApp().m_pMainFrame)
        if (CSearchBar* bar = frame->SearchPanel()) bar->OnDocumentClosed(doc);
}
