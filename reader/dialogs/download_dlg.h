#pragma once
// The window of a web book's copy: the bytes received of the container's size and a bar,
// while a worker fetches the whole container into the chosen file. Cancel, Escape and the
// close box ask the worker to stop; the window ends on the worker's next report: OK only
// when the copy is complete at the target.
#include <memory>
#include <string>

#include <wx/dialog.h>

#include "platform/ui_call.h"
#include "reader/web/file_download.h"

class IViewerDocument;
class wxGauge;
class wxStaticText;

constexpr int IDD_DOWNLOAD = 1190;
constexpr int IDC_DOWNLOAD_PROGRESS = 1067;
constexpr int IDC_DOWNLOAD_TEXT = 1068;

class CDownloadDlg : public wxDialog, private IDownloadReport {
public:
    explicit CDownloadDlg(wxWindow* parent);
    ~CDownloadDlg() override;  // the worker is stopped and has ended before the window goes

    // Before the window runs: the book read from the server (not owned) and the target file.
    void SetDocument(const IViewerDocument* doc) { m_pDoc = doc; }
    void SetTargetPath(const std::string& path) { m_strTarget = path; }
    // Copies the book's web record, starts the worker and runs the window.
    int ShowModal() override;

private:
    void OnDownloadProgress(int64_t received, int64_t total) override;
    void OnDownloadDone() override;
    void OnDownloadFailed() override;
    void OnCancel();

    const IViewerDocument* m_pDoc = nullptr;
    std::string m_strObjectName, m_strServer, m_strTarget;
    int m_nPort = 0;
    long long m_nFileSize = 0;
    wxGauge* m_pProgress = nullptr;
    wxStaticText* m_pText = nullptr;
    std::unique_ptr<CFileDownload> m_pDownload;
    platform::UiHandle<IDownloadReport> m_handle;
};
