#pragma once
// CExportDlg: the export's progress. It runs the export job on a worker thread, shows the
// job's title and progress, and takes the user's cancel (the button, Esc, the close box, or a
// request to end every dialog): the button goes grey and the job stops after its current
// item. The dialog ends only when the worker has ended: with OK when everything was
// written, else with Cancel (after one warning box when a file could not be written).
#include <wx/dialog.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui_call.h"
#include "reader/export/export_job.h"

class CTextProgressCtrl;
class IViewerDocument;
class wxButton;

constexpr int IDD_EXPORT = 1182;
constexpr int IDC_EXPORT_PROGRESS = 1045;
constexpr int IDC_EXPORT_CANCEL = 1046;

class CExportDlg : public wxDialog {
public:
    // The book (not owned) must stay open while the dialog runs; it may start closing.
    CExportDlg(wxWindow* parent, IViewerDocument* doc, ExportSettings settings);
    ~CExportDlg() override;

    // Every road to Cancel: grey the button, set the flag; the worker's end closes the dialog.
    void RequestCancel();
    void EndModal(int code) override;
    bool CancelRequested() const { return m_cancel.load(); }
    int Progress();
    // After the dialog ended: how the export ended.
    ExportEnd Result() const { return m_result; }

private:
    class Sink;
    void Start();
    void StopPdf();
    void OnWorkerEnd(ExportEnd end, const std::string& error);

    IViewerDocument* m_pDoc;
    ExportSettings m_settings;
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;
    bool m_bEnding = false;
    ExportEnd m_result = ExportEnd::Cancelled;
    CTextProgressCtrl* m_pProgress = nullptr;
    wxButton* m_pCancel = nullptr;
    platform::UiHandle<CExportDlg> m_handle;
};
