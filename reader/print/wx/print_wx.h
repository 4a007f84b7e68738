#pragma once
// The print run's windows: the desktop's print dialog (GTK's, the one wx shows), the progress
// dialog, and the desktop's print operation that sends the sheets to the chosen printer (or
// writes them to the chosen file). The pages themselves are made by CPrintJob's thread; the
// operation's page handler only draws them.
#include <memory>
#include <string>

#include <wx/dialog.h>

#include "platform/ui_call.h"
#include "reader/print/print_job.h"

class CTextProgressCtrl;
class wxButton;
typedef struct _GtkPrintSettings GtkPrintSettings;
typedef struct _GtkPageSetup GtkPageSetup;

namespace print {

constexpr int IDD_PRINT_PROGRESS = 161;
constexpr int IDC_PRINT_PROGRESS = 1067;
constexpr unsigned WM_PRINTPROGRESS = 1134;
constexpr int IDS_PRINT_PROGRESS = 61514;
constexpr int IDS_PRINT_STARTING = 61515;
constexpr int IDS_PRINT_NO_PRINTER = 61522;
constexpr int IDS_PRINT_FILE_FAILED = 61843;  // "%s": the file and why it could not be written
// Pages are rendered at this resolution at most; a printer asking for more gets them scaled.
constexpr int kRenderDpi = 300;

// What the print dialog gave: the printer's settings (the chosen printer, or a file for the
// desktop's "Print to File"), the pages counted from 1, the paper and the copies.
struct PrintChoice {
    std::shared_ptr<GtkPrintSettings> settings;
    std::string printerName;
    PageRange range;
    bool toFile = false;  // the desktop's "Print to File": written as a PDF at the settings' output address
    std::shared_ptr<GtkPageSetup> setup;  // the paper and its orientation; none: A4 portrait
    int copies = 1;
    bool collate = true;
};

// The progress of a run, modal over its owner: the printer is driven from inside it once it
// shows, so the print thread never starts before the dialog is up, and the dialog ends only
// when the printer and the thread have both finished.
class CPrintProgressDlg : public wxDialog {
public:
    CPrintProgressDlg(wxWindow* parent, CPrintJob& job, const CPrintJob::Options& options, PrintChoice choice,
                      std::string jobName);
    ~CPrintProgressDlg() override;

    // WM_PRINTPROGRESS: the bar and its text.
    void OnPrintProgress(int done, int total);
    wxString ProgressText() const;
    // True when the printer printed every sheet.
    bool Printed() const { return m_printed; }
    void EndModal(int code) override;

private:
    class Sink;
    void RunPrinter();
    void RequestCancel();

    CPrintJob& m_job;
    CPrintJob::Options m_options;
    PrintChoice m_choice;
    std::string m_jobName;
    CTextProgressCtrl* m_pProgress = nullptr;
    wxButton* m_pCancel = nullptr;
    platform::UiHandle<CPrintProgressDlg> m_handle;
    std::unique_ptr<Sink> m_sink;
    bool m_started = false;
    bool m_cancelRequested = false;
    bool m_ending = false;
    bool m_printed = false;
};

// The print dialog (A4 portrait, one copy, pages 1 to the total, no selection; the paper,
// its orientation and the copies can be changed in it). `currentPage` is the dialog's number
// of the page read (counted from 1; 0 when a cover shows, which leaves "Current page" grey).
// False when it was cancelled or no printer was chosen ("Wrong Handle" logged, string 61522
// shown). `preset` (a printer, a file, a range, copies, a paper) is shown first when given.
bool ChoosePrinter(wxWindow* owner, int totalPages, PrintChoice& choice, GtkPrintSettings* preset = nullptr,
                   int currentPage = 0);

// After the dialog: the progress dialog, the print thread and the printer. False when nothing
// was printed (nothing chosen, cancelled, or the printer failed).
bool PrintChosen(CPrintJob& job, wxWindow* owner, const PrintChoice& choice, bool annotations, bool covers,
                 const std::string& jobName);

// The whole run of the page view's print command; `currentPage` as for ChoosePrinter.
void PrintDocument(CPrintJob& job, wxWindow* owner, int totalPages, int currentPage, bool annotations, bool covers,
                   const std::string& jobName);

// The memo box's pictures of the language library (PNG 139, bitmaps 131, 134, 137).
MemoPictures LoadMemoPictures();

}  // namespace print
