#include "reader/dialogs/export_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "pdfwriter/pdf_converter.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/dialogs/image_size_dlg.h"
#include "reader/ui/message_box.h"
#include "reader/ui/shell_controls.h"

// The job's messages to the dialog: queued for the UI thread through a handle that outlives
// the dialog; the size question runs there while the worker waits.
class CExportDlg::Sink : public IExportSink {
public:
    explicit Sink(platform::UiHandle<CExportDlg> handle) : m_handle(std::move(handle)) {}
    void SetTitle(const std::string& title) override {
        m_handle.Post([title](CExportDlg& dlg) { dlg.SetTitle(wxString::FromUTF8(title)); });
    }
    void SetProgress(int percent) override {
        m_handle.Post([percent](CExportDlg& dlg) { dlg.m_pProgress->SetPos(percent); });
    }
    bool AskImageSize(int fullWidth, int fullHeight, int& width, int& height) override {
        // The answer lives on the worker's stack, which waits until the question is done.
        bool ok = false;
        int w = 0, h = 0;
        auto handle = m_handle;
        const bool ran = platform::UiCallSync([&, handle] {
            handle.With([&](CExportDlg& dlg) {
                CImageSizeDlg ask(&dlg, fullWidth, fullHeight);
                ok = ask.ShowModal() == wxID_OK;
                w = ask.GetWidth();
                h = ask.GetHeight();
            });
        });
        if (!ran || !ok) return false;
        width = w;
        height = h;
        return true;
    }

    void ApplyMediaPath(size_t index, const std::string& was, const std::string& now) override {
        m_handle.Post([index, was, now](CExportDlg& dlg) {
            if (!dlg.m_pDoc || dlg.m_pDoc->IsClosing()) return;
            const auto& list = dlg.m_pDoc->GetMediaList();
            // The book's own item, if it still holds the path the export resolved.
            if (index < list.size() && list[index] && list[index]->name == was) list[index]->name = now;
        });
    }

private:
    platform::UiHandle<CExportDlg> m_handle;
};

CExportDlg::CExportDlg(wxWindow* parent, IViewerDocument* doc, ExportSettings settings)
    : wxDialog(parent, IDD_EXPORT, DialogText(IDD_EXPORT * 100, "Export"), wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
      m_pDoc(doc),
      m_settings(std::move(settings)),
      m_handle(this) {
    m_pProgress = new CTextProgressCtrl(this, IDC_EXPORT_PROGRESS, wxDefaultPosition, wxSize(360, 22));
    m_pCancel = new wxButton(this, IDC_EXPORT_CANCEL, DialogText(IDD_EXPORT * 100 + 1, "Cancel"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pProgress, 0, wxEXPAND | wxALL, 12);
    sizer->Add(m_pCancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(sizer);
    m_pProgress->SetRange(0, 100);
    m_pProgress->SetStep(1);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestCancel(); }, IDC_EXPORT_CANCEL);
    // Esc and the close box also stop a PDF being made after its current page; the button
    // lets it finish, and the finished file is then removed.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        RequestCancel();
        StopPdf();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            RequestCancel();
            StopPdf();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        Start();
    });
    CentreOverParent(this);
}

CExportDlg::~CExportDlg() {
    m_handle.Clear();
    // The dialog ends only after the worker's final message, so this joins a thread that has
    // ended or is just returning; a dialog that never ran has none.
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
}

int CExportDlg::Progress() { return m_pProgress->GetPos(); }

void CExportDlg::Start() {
    if (m_worker.joinable()) return;
    LogPrintf("export dialog: started");
    if (m_settings.format == kExportPackage && m_pDoc && !m_settings.media) {
        // The package works on its own copy of the media items, taken here where the views
        // use them.
        std::vector<tagMediaObject> media;
        for (const auto& item : m_pDoc->GetMediaList())
            if (item) media.push_back(*item);
        m_settings.media = std::move(media);
    }
    auto handle = m_handle;
    m_worker = std::thread([this, handle] {
        Sink sink(handle);
        CExportJob job(m_pDoc, m_settings, sink, m_cancel);
        const ExportEnd end = job.Run();
        const std::string error = job.ErrorText();
        handle.Post([end, error](CExportDlg& dlg) { dlg.OnWorkerEnd(end, error); });
    });
}

void CExportDlg::StopPdf() {
    if (m_settings.format == kExportPdf && m_worker.joinable()) PDFStop();
}

void CExportDlg::RequestCancel() {
    if (!m_cancel.exchange(true)) LogPrintf("export dialog: cancel requested");
    m_pCancel->Enable(false);
}

void CExportDlg::EndModal(int code) {
    // Only the worker's end closes the dialog; any other request is a cancel.
    if (!m_bEnding && m_worker.joinable()) {
        RequestCancel();
        return;
    }
    wxDialog::EndModal(code);
}

void CExportDlg::OnWorkerEnd(ExportEnd end, const std::string& error) {
    if (m_worker.joinable()) m_worker.join();
    m_result = end;
    LogPrintf("export dialog: ended %s", end == ExportEnd::Done ? "done" : end == ExportEnd::Failed ? "failed" : "cancelled");
    if (end == ExportEnd::Failed)
        DoMessageBox(error, MB_OK | (m_settings.format == kExportPackage ? MB_ICONERROR : MB_ICONEXCLAMATION), this);
    m_bEnding = true;
    if (IsModal()) EndModal(end == ExportEnd::Done ? wxID_OK : wxID_CANCEL);
}
