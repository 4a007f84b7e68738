#include "reader/print/wx/print_wx.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>

#include "gfx/codec.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/reading_time.h"
#include "reader/ui/message_box.h"
#include "reader/ui/shell_controls.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace print {

namespace {

constexpr int IDC_PRINT_CANCEL = 2;  // IDCANCEL

GtkPageSetup* A4Portrait() {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size_and_default_margins(setup, a4);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_paper_size_free(a4);
    return setup;
}

// A new empty file of its own in the folder of `target` (hidden, named after it); empty with
// `error` set when none can be made there.
std::string PartialFileBeside(const std::string& target, std::string& error) {
    const std::filesystem::path path(target);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(attempt) + ".part";
        const std::string candidate = (folder / name).string();
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            error = folder.string() + ": " + std::strerror(errno);
            return {};
        }
    }
    error = folder.string() + ": " + std::strerror(EEXIST);
    return {};
}

// The printer's side of a run, driven by the desktop's print operation on the UI thread: it
// asks for each sheet in turn; the sheet comes from the print thread's hand-over and is only
// drawn here.
class SheetPrinter {
public:
    // `cancelRequested`: whether the user has cancelled the run since its dialog showed.
    SheetPrinter(CPrintJob& job, CPrintJob::Options options, IPrintProgressSink* sink,
                 std::function<bool()> cancelRequested)
        : m_job(job), m_options(std::move(options)), m_sink(sink), m_cancelRequested(std::move(cancelRequested)),
          m_sheets(std::max(1, job.SheetCount(m_options))) {}

    // Prints to the chosen printer, or exports to the chosen file for the desktop's "Print to
    // File". True when every sheet went out.
    bool Run(const PrintChoice& choice, const std::string& jobName, GtkWindow* parent) {
        GtkPrintOperation* operation = gtk_print_operation_new();
        m_operation = operation;
        GtkPrintSettings* settings = gtk_print_settings_copy(choice.settings.get());
        // Exactly the sheets of this run, each once: the range and the copies were the print
        // dialog's, and the print thread makes every sheet of every copy.
        gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
        gtk_print_settings_set_n_copies(settings, 1);
        gtk_print_operation_set_print_settings(operation, settings);
        GtkPageSetup* setup = choice.setup ? gtk_page_setup_copy(choice.setup.get()) : A4Portrait();
        gtk_print_operation_set_default_page_setup(operation, setup);
        LogPrintf("print: paper %s, %s, %d cop%s", gtk_paper_size_get_name(gtk_page_setup_get_paper_size(setup)),
                  gtk_page_setup_get_orientation(setup) == GTK_PAGE_ORIENTATION_PORTRAIT ? "portrait" : "landscape",
                  m_options.copies, m_options.copies == 1 ? "y" : "ies");
        g_object_unref(setup);
        gtk_print_operation_set_job_name(operation, jobName.c_str());
        gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
        gtk_print_operation_set_n_pages(operation, m_sheets);
        g_signal_connect(operation, "begin-print", G_CALLBACK(&SheetPrinter::OnBegin), this);
        g_signal_connect(operation, "draw-page", G_CALLBACK(&SheetPrinter::OnDrawPage), this);

        GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT;
        const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
        std::string target, partial;
        if (choice.toFile) {
            // The desktop's print operation finds no file printer by its name: the file is
            // written by the operation's export.
            gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
            if (!path) {
                LogPrintf("print: no file to print into (%s)", uri ? uri : "none");
                g_object_unref(settings);
                g_object_unref(operation);
                return false;
            }
            target = path;
            g_free(path);
            // Written beside the chosen file and put in its place only once every sheet is in:
            // a cancelled or failed run leaves no part of a file, and the file that was there
            // before stays as it was.
            partial = PartialFileBeside(target, m_fileError);
            if (partial.empty()) {
                LogPrintf("print: cannot write beside %s: %s", target.c_str(), m_fileError.c_str());
                g_object_unref(settings);
                g_object_unref(operation);
                return false;
            }
            gtk_print_operation_set_export_filename(operation, partial.c_str());
            action = GTK_PRINT_OPERATION_ACTION_EXPORT;
        }
        g_object_unref(settings);
        GError* error = nullptr;
        const GtkPrintOperationResult result = gtk_print_operation_run(operation, action, parent, &error);
        if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
            m_error = error && error->message ? error->message : "unknown error";
            LogPrintf("print: the printer failed: %s", m_error.c_str());
        }
        if (error) g_error_free(error);
        m_operation = nullptr;
        g_object_unref(operation);
        Release();
        LogPrintf("print: %d of %d sheets drawn%s", m_drawn, m_sheets, m_aborted ? ", aborted" : "");
        bool ok = result == GTK_PRINT_OPERATION_RESULT_APPLY && !m_aborted && m_drawn + m_blank == m_sheets;
        if (!partial.empty()) {
            if (ok && std::rename(partial.c_str(), target.c_str()) != 0) {
                m_fileError = target + ": " + std::strerror(errno);
                LogPrintf("print: the printed file cannot take its place: %s", m_fileError.c_str());
                ok = false;
            }
            if (!ok) {
                std::remove(partial.c_str());
                LogPrintf("print: nothing written to %s", target.c_str());
            }
        }
        return ok;
    }

    const std::string& Error() const { return m_error; }
    // The chosen file could not be written (what and why); empty when it could.
    const std::string& FileError() const { return m_fileError; }

private:
    static void OnBegin(GtkPrintOperation*, GtkPrintContext* context, gpointer self) {
        static_cast<SheetPrinter*>(self)->Begin(context);
    }
    static void OnDrawPage(GtkPrintOperation*, GtkPrintContext* context, gint page, gpointer self) {
        static_cast<SheetPrinter*>(self)->DrawPage(context, page);
    }

    void Begin(GtkPrintContext* context) {
        // The printable area (the context's, in points) in device pixels of the rendering
        // resolution.
        m_options.area.horz = static_cast<int>(gtk_print_context_get_width(context) * kRenderDpi / 72.0);
        m_options.area.vert = static_cast<int>(gtk_print_context_get_height(context) * kRenderDpi / 72.0);
        m_options.area.dpiX = m_options.area.dpiY = kRenderDpi;
        LogPrintf("print: printable %dx%d at %d dpi", m_options.area.horz, m_options.area.vert, kRenderDpi);
        m_started = m_job.StartPrintThread(m_options, m_sink);
        if (!m_started) LogPrintf("print: a print thread runs already; none started");
        // Starting the thread clears the job's cancel: one asked for before the printer began
        // holds for this run all the same.
        if (m_started && m_cancelRequested && m_cancelRequested()) m_job.Cancel();
    }

    void DrawPage(GtkPrintContext* context, int page) {
        if (m_aborted) return;
        if (!m_started || m_job.Cancelled()) return Abort();
        // Wait for the thread's sheet, keeping the progress dialog answering meanwhile.
        std::shared_ptr<PrintedSheet> sheet;
        for (;;) {
            bool ended = false;
            sheet = m_job.Sheets().Take(30, &ended);
            if (sheet || ended || m_job.Cancelled()) break;
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
        }
        if (m_job.Cancelled()) return Abort();
        if (!sheet) {
            LogPrintf("print: no sheet for page %d", page + 1);
            return Abort();
        }
        if (sheet->picture.empty()) {  // a page that could not be made
            ++m_blank;
            return;
        }
        cairo_t* cr = gtk_print_context_get_cairo_context(context);
        const gfx::Image& picture = sheet->picture;
        cairo_surface_t* source = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(picture.data()),
            picture.format() == gfx::PixelFormat::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, picture.width(),
            picture.height(), static_cast<int>(picture.stride()));
        // The thread's JPEG goes into the file as it is: compressing the pixels here would
        // hold up the UI thread for as long as a page takes to make.
        if (!sheet->jpeg.empty())
            cairo_surface_set_mime_data(source, CAIRO_MIME_TYPE_JPEG, sheet->jpeg.data(), sheet->jpeg.size(), nullptr,
                                        nullptr);
        cairo_save(cr);
        cairo_scale(cr, 72.0 / kRenderDpi, 72.0 / kRenderDpi);
        cairo_translate(cr, sheet->x, sheet->y);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_rectangle(cr, 0, 0, picture.width(), picture.height());
        cairo_fill(cr);
        cairo_restore(cr);
        // Kept until the operation has put the page out (after this handler), so the printer
        // reads the picture where it is instead of copying it.
        Release();
        m_held = std::move(sheet);
        m_heldSource = source;
        ++m_drawn;
    }

    void Release() {
        if (m_heldSource) {
            cairo_surface_finish(m_heldSource);
            cairo_surface_destroy(m_heldSource);
            m_heldSource = nullptr;
        }
        m_held.reset();
    }

    // The operation's abort: the print system gets no further page.
    void Abort() {
        if (!m_aborted) {
            m_aborted = true;
            LogPrintf("print: job aborted");
            if (m_operation) gtk_print_operation_cancel(m_operation);
        }
        m_job.Sheets().Abort();
    }

    CPrintJob& m_job;
    CPrintJob::Options m_options;
    IPrintProgressSink* m_sink;
    std::function<bool()> m_cancelRequested;
    int m_sheets;
    GtkPrintOperation* m_operation = nullptr;
    bool m_started = false;
    bool m_aborted = false;
    int m_drawn = 0, m_blank = 0;
    std::string m_error;
    std::string m_fileError;
    std::shared_ptr<PrintedSheet> m_held;
    cairo_surface_t* m_heldSource = nullptr;
};

std::shared_ptr<const gfx::Image> LibraryPicture(int id) {
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    const std::string path = library ? library->BitmapPath(id) : std::string();
    if (path.empty()) {
        LogPrintf("print: picture %d is missing", id);
        return nullptr;
    }
    gfx::Result<gfx::Image> image = gfx::read_file(path);
    if (!image) {
        LogPrintf("print: picture %d cannot be read", id);
        return nullptr;
    }
    return std::make_shared<const gfx::Image>(std::move(*image));
}

// A picture drawn with a key colour (magenta) where the screen shows what lies behind: on paper
// those pixels are left out, as on the screen.
std::shared_ptr<const gfx::Image> KeyedPicture(int id) {
    std::shared_ptr<const gfx::Image> picture = LibraryPicture(id);
    if (!picture) return nullptr;
    gfx::Result<gfx::Image> keyed = gfx::Image::create(picture->width(), picture->height(), gfx::PixelFormat::Argb32);
    if (!keyed) return picture;
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width(); ++x) {
            const uint32_t p = picture->row(y)[x];
            const bool key = (p & 0xFFFFFFu) == 0xFF00FFu;
            // Premultiplied: a left-out pixel is all zero.
            keyed->row(y)[x] = key ? 0u : (0xFF000000u | (p & 0xFFFFFFu));
        }
    return std::make_shared<const gfx::Image>(std::move(*keyed));
}

}  // namespace

// The thread's reports reach the dialog through its handle: a report after the dialog has
// gone is dropped.
class CPrintProgressDlg::Sink : public IPrintProgressSink {
public:
    explicit Sink(platform::UiHandle<CPrintProgressDlg> handle) : m_handle(std::move(handle)) {}
    void OnPrintProgress(int done, int total) override {
        m_handle.Post([done, total](CPrintProgressDlg& dlg) { dlg.OnPrintProgress(done, total); });
    }
    void OnPrintThreadEnd(bool cancelled) override {
        LogPrintf("print: thread ended%s", cancelled ? " (cancelled)" : "");
    }

private:
    platform::UiHandle<CPrintProgressDlg> m_handle;
};

CPrintProgressDlg::CPrintProgressDlg(wxWindow* parent, CPrintJob& job, const CPrintJob::Options& options,
                                     PrintChoice choice, std::string jobName)
    : wxDialog(parent, IDD_PRINT_PROGRESS, DialogText(IDD_PRINT_PROGRESS * 100, "Print"), wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU),
      m_job(job), m_options(options), m_choice(std::move(choice)), m_jobName(std::move(jobName)), m_handle(this) {
    m_sink = std::make_unique<Sink>(m_handle);
    m_pProgress = new CTextProgressCtrl(this, IDC_PRINT_PROGRESS, wxDefaultPosition, wxSize(360, 22));
    m_pCancel = new wxButton(this, IDC_PRINT_CANCEL, DialogText(IDD_PRINT_PROGRESS * 100 + 1, "Cancel"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pProgress, 0, wxEXPAND | wxALL, 12);
    sizer->Add(m_pCancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(sizer);
    m_pProgress->SetShowText(true);
    m_pProgress->SetTextAlign(1);  // centred
    m_pProgress->SetRange(0, 100);
    m_pProgress->SetLabel(LibraryText(IDS_PRINT_STARTING));
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestCancel(); }, IDC_PRINT_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        RequestCancel();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            RequestCancel();
            return;
        }
        e.Skip();
    });
    // The printer is driven once the dialog shows: the thread starts from inside it.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        CallAfter([this] { RunPrinter(); });
    });
    CentreOverParent(this);
}

CPrintProgressDlg::~CPrintProgressDlg() {
    m_handle.Clear();
    m_job.Sheets().Abort();
    m_job.Cancel();
    m_job.Wait();
}

void CPrintProgressDlg::OnPrintProgress(int done, int total) {
    if (total <= 0) return;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    m_pProgress->SetLabel(wxString::FromUTF8(FormatResourceInts(res::LoadString(IDS_PRINT_PROGRESS), {done, total, percent})));
    m_pProgress->SetPos(percent);
    m_pProgress->Refresh();
    m_pProgress->Update();
}

wxString CPrintProgressDlg::ProgressText() const { return m_pProgress->GetLabel(); }

void CPrintProgressDlg::RequestCancel() {
    if (!m_job.Cancelled()) LogPrintf("print: cancel requested");
    m_cancelRequested = true;
    m_job.Cancel();
    m_pCancel->Enable(false);
}

void CPrintProgressDlg::EndModal(int code) {
    // Only the end of the run closes the dialog; any other request is a cancel.
    if (!m_ending) {
        RequestCancel();
        return;
    }
    wxDialog::EndModal(code);
}

void CPrintProgressDlg::RunPrinter() {
    if (m_started) return;
    m_started = true;
    SheetPrinter printer(m_job, m_options, m_sink.get(), [this] { return m_cancelRequested; });
    GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GetHandle()));
    const bool ok = m_choice.settings && printer.Run(m_choice, m_jobName, parent);
    // The thread ends with the run: it has handed over its last sheet, or gives up now.
    m_job.Sheets().Abort();
    if (!ok) m_job.Cancel();
    m_job.Wait();
    m_printed = ok;
    m_ending = true;
    if (!printer.FileError().empty())
        DoMessageBox(res::FormatString(IDS_PRINT_FILE_FAILED, "The printed file could not be written: %s",
                                       {printer.FileError()}),
                     MB_OK | MB_ICONEXCLAMATION, this);
    else if (!printer.Error().empty())
        DoMessageBox(res::LoadString(IDS_PRINT_NO_PRINTER) + "\n" + printer.Error(), MB_OK | MB_ICONEXCLAMATION, this);
    if (IsModal()) EndModal(m_printed ? wxID_OK : wxID_CANCEL);
}

bool ChoosePrinter(wxWindow* owner, int totalPages, PrintChoice& choice, GtkPrintSettings* preset, int currentPage) {
    GtkWindow* parent = owner ? GTK_WINDOW(gtk_widget_get_toplevel(owner->GetHandle())) : nullptr;
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
    auto* unix = GTK_PRINT_UNIX_DIALOG(dialog);
    GtkPrintSettings* settings = preset ? gtk_print_settings_copy(preset) : gtk_print_settings_new();
    // A4 portrait and one copy unless the preset says otherwise; the user may change them.
    GtkPageSetup* setup = A4Portrait();
    if (GtkPaperSize* paper = gtk_print_settings_get_paper_size(settings)) {
        gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
        gtk_paper_size_free(paper);
    }
    if (preset && gtk_print_settings_has_key(settings, GTK_PRINT_SETTINGS_ORIENTATION))
        gtk_page_setup_set_orientation(setup, gtk_print_settings_get_orientation(settings));
    gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
    gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
    if (!preset) {
        gtk_print_settings_set_n_copies(settings, 1);
        gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    }
    gtk_print_unix_dialog_set_settings(unix, settings);
    gtk_print_unix_dialog_set_page_setup(unix, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    // The paper and orientation on the dialog's own page; "Current page" offered while a page
    // of the book is read; copies made by the reader for any printer.
    gtk_print_unix_dialog_set_embed_page_setup(unix, TRUE);
    const bool hasCurrent = currentPage >= 1 && currentPage <= totalPages;
    gtk_print_unix_dialog_set_current_page(unix, hasCurrent ? currentPage - 1 : -1);
    gtk_print_unix_dialog_set_support_selection(unix, FALSE);
    gtk_print_unix_dialog_set_manual_capabilities(
        unix, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES |
                                                GTK_PRINT_CAPABILITY_COLLATE));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    bool chosen = false;
    if (response == GTK_RESPONSE_OK) {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix);
        GtkPrintSettings* result = gtk_print_unix_dialog_get_settings(unix);  // ours to free
        if (!printer || !result) {
            LogPrintf("Wrong Handle");
            DoMessageBox(res::LoadString(IDS_PRINT_NO_PRINTER), MB_OK, owner);
            if (result) g_object_unref(result);
        } else {
            choice.printerName = gtk_printer_get_name(printer);
            choice.toFile = gtk_printer_is_virtual(printer);
            gtk_print_settings_set_printer(result, choice.printerName.c_str());
            bool rangeChosen = false;
            int from = 1, to = totalPages;
            const GtkPrintPages pages = gtk_print_settings_get_print_pages(result);
            if (pages == GTK_PRINT_PAGES_RANGES) {
                gint count = 0;
                GtkPageRange* ranges = gtk_print_settings_get_page_ranges(result, &count);
                if (ranges && count > 0) {
                    // One range, as the dialog is meant to give: further ones are not printed.
                    rangeChosen = true;
                    from = ranges[0].start + 1;
                    to = ranges[0].end + 1;
                    if (count > 1) LogPrintf("print: %d page ranges given; the first one is printed", count);
                }
                g_free(ranges);
            } else if (pages == GTK_PRINT_PAGES_CURRENT && hasCurrent) {
                rangeChosen = true;
                from = to = currentPage;
            }
            choice.range = ChosenRange(rangeChosen, from, to, totalPages);
            choice.copies = std::max(1, gtk_print_settings_get_n_copies(result));
            choice.collate = gtk_print_settings_get_collate(result);
            if (GtkPageSetup* chosenSetup = gtk_print_unix_dialog_get_page_setup(unix))
                choice.setup = std::shared_ptr<GtkPageSetup>(gtk_page_setup_copy(chosenSetup),
                                                             [](GtkPageSetup* s) { g_object_unref(s); });
            choice.settings = std::shared_ptr<GtkPrintSettings>(result, [](GtkPrintSettings* s) { g_object_unref(s); });
            chosen = true;
            LogPrintf("print: printer \"%s\", pages %d-%d", choice.printerName.c_str(), choice.range.first,
                      choice.range.last);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

bool PrintChosen(CPrintJob& job, wxWindow* owner, const PrintChoice& choice, bool annotations, bool covers,
                 const std::string& jobName) {
    if (choice.range.Empty()) {
        LogPrintf("print: pages %d-%d hold no page of the book; nothing printed", choice.range.first, choice.range.last);
        return false;
    }
    if (job.IsBusy()) {
        LogPrintf("print: a print run is under way; no second one");
        return false;
    }
    CPrintJob::Options options;
    options.range = choice.range;
    options.annotations = annotations;
    options.covers = covers;
    options.copies = choice.copies;
    options.collate = choice.collate;
    if (annotations) {
        options.memoPictures = LoadMemoPictures();
        if (options.memoPictures.icon) {
            options.iconWidth = options.memoPictures.icon->width();
            options.iconHeight = options.memoPictures.icon->height();
        }
    }
    CPrintProgressDlg progress(owner, job, options, choice, jobName);
    progress.ShowModal();
    return progress.Printed();
}

void PrintDocument(CPrintJob& job, wxWindow* owner, int totalPages, int currentPage, bool annotations, bool covers,
                   const std::string& jobName) {
    PrintChoice choice;
    if (!ChoosePrinter(owner, totalPages, choice, nullptr, currentPage)) return;
    PrintChosen(job, owner, choice, annotations, covers, jobName);
}

MemoPictures LoadMemoPictures() {
    return {LibraryPicture(139), KeyedPicture(131), KeyedPicture(134), KeyedPicture(137)};
}

}  // namespace print
