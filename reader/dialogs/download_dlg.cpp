/*
 * Runs a modal window around one CFileDownload worker and turns its reports into the label, the
 * bar and the modal result. ShowModal creates the worker and passes it m_handle, through which the
 * OnDownload methods are reached. Cancelling only calls Stop and leaves the modal loop running
 * until a report ends it. The document and the target path have to be set before ShowModal, which
 * reads them once.
 */
#include "reader/dialogs/download_dlg.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/viewer_document.h"
#include "reader/records/settings.h"
#include "reader/ui/message_box.h"
#include "res/text_format.h"

namespace {
constexpr const char* kCaption = "Quorvane Reader(TM)";

// "received / total Bytes" in the library's words.
wxString BytesText(int64_t received, int64_t total) {
    return wxString::FromUTF8(
        res::FormatString(IDD_DOWNLOAD * 100 + 2, "%lld / %lld Bytes",
                          {static_cast<long long>(received), static_cast<long long>(total)}));
}
}

CDownloadDlg::CDownloadDlg(wxWindow* parent)
    : wxDialog(parent, IDD_DOWNLOAD, DialogText(IDD_DOWNLOAD * 100, "Download")) {
    m_pProgress = new wxGauge(this, IDC_DOWNLOAD_PROGRESS, 100, wxDefaultPosition, wxSize(320, -1));
    m_pText = new wxStaticText(this, IDC_DOWNLOAD_TEXT, BytesText(0, 0));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pProgress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(m_pText, 0, wxALL, 12);
    sizer->Add(new wxButton(this, wxID_CANCEL), 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 12);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    // Each way of leaving only asks the worker to stop; its report ends the window.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
}

CDownloadDlg::~CDownloadDlg() {
    // The handle is cleared first, so a report still on its way finds no dialog to call; only then
    // is the worker object destroyed.
    m_handle.Clear();
    m_pDownload.reset();
}

int CDownloadDlg::ShowModal() {
    if (m_pDoc) {
        m_strObjectName = m_pDoc->GetWebObjectName();
        m_strServer = m_pDoc->GetWebServer();
        m_nPort = m_pDoc->GetWebPort();
        m_nFileSize = m_pDoc->GetWebFileSize();
    }
    const std::string url = m_pDoc ? DownloadUrl(m_pDoc->GetFilePath(), m_strServer, m_nPort, m_strObjectName) : "";
    m_pDownload = std::make_unique<CFileDownload>(url, m_nFileSize, m_strTarget, ReadUseAgentString() != 0);
    // Set before Start, since the worker may report at once and needs a receiver.
    m_handle.Set(this);
    m_pDownload->Start(m_handle);
    // Has to come before the modal loop, which returns only when the window ends.
    CentreOverParent(this);
    return wxDialog::ShowModal();
}

void CDownloadDlg::OnDownloadProgress(int64_t received, int64_t total) {
    m_pText->SetLabel(BytesText(received, total));
    // Multiplying first keeps the integer division from giving 0 until the end: 1,500,000 of
    // 6,000,000 bytes gives 25. An unknown total of 0 holds the bar at 0 and avoids dividing by
    // zero.
    m_pProgress->SetValue(total > 0 ? static_cast<int>(received * 100 / total) : 0);
}

void CDownloadDlg::OnDownloadDone() {
    // A stopped copy left nothing at the target: it ends as cancelled, without a word.
    if (m_pDownload->Stopped()) {
        EndModal(wxID_CANCEL);
        return;
    }
    DoMessageBox(DialogText(IDD_DOWNLOAD * 100 + 3, "The book has been downloaded.").utf8_string(),
                 MB_OK | MB_ICONINFORMATION, nullptr, kCaption);
    EndModal(wxID_OK);
}

void CDownloadDlg::OnDownloadFailed() {
    DoMessageBox(
        DialogText(IDD_DOWNLOAD * 100 + 4, "The book could not be downloaded.").utf8_string(),
        MB_OK | MB_ICONEXCLAMATION, nullptr, kCaption);
    m_pDownload->Stop();
    // The caller gets the same code as for a cancelled copy; the message above is what tells the
    // user the difference.
    EndModal(wxID_CANCEL);
}

void CDownloadDlg::OnCancel() {
    LogPrintf("download: stop asked");
    // The worker exists only once ShowModal has made it, so an earlier cancel is just logged.
    if (m_pDownload) m_pDownload->Stop();
}
