/*
 * Renders a print run on its own thread and passes the sheets to the printer's side.
 * StartPrintThread copies the settings and the document's layout into a RunState; PrintThread
 * walks the pages, then the covers, has MakeSheet fit, draw and encode each, and offers it through
 * Put, which blocks until Take collects it. A cancel, a closing document and a refused Put all set
 * m_cancelled. A taker that stops early must call Abort, because Cancel does not wake a blocked
 * Put.
 */
#include "reader/print/print_job.h"

#include <algorithm>
#include <exception>

#include "gfx/codec.h"
#include "gfx/scale.h"
#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"
#include "reader/document/viewer_document.h"

namespace print {

namespace {

// Quality of the printed pages' JPEG: well above what shows at a printer's resolution.
constexpr int kSheetJpegQuality = 90;

void EncodeForPrinter(PrintedSheet& sheet) {
    if (sheet.picture.empty()) return;
    gfx::EncodeOptions options;
    options.jpeg_quality = kSheetJpegQuality;
    gfx::Result<std::vector<std::uint8_t>> bytes = gfx::encode(sheet.picture, gfx::ImageFormat::Jpeg, options);
    if (bytes) sheet.jpeg = std::move(*bytes);
    else LogPrintf("print: sheet %d stays uncompressed for the printer", sheet.number);
}

}  // namespace

// --- hand-over ---------------------------------------------------------------------------------

bool SheetHandOver::Put(std::shared_ptr<PrintedSheet> sheet) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_aborted || m_sheets.size() < m_capacity; });
    if (m_aborted) return false;
    m_sheets.push_back(std::move(sheet));
    // A ticket for this sheet. Sheets leave in the order they came, so the third one put has mine
    // = 3 and is collected once m_taken reaches 3.
    const uint64_t mine = ++m_put;
    m_highWater = std::max(m_highWater, m_sheets.size());
    m_changed.notify_all();
    // Back to the thread only once the taker has the sheet: the next page is made while the
    // printer draws this one, never while this one still waits here, so no more than one
    // finished sheet sits beside the one the printer holds.
    m_changed.wait(lock, [&] { return m_aborted || m_taken >= mine; });
    // An abort also ends the wait, so the count decides: a sheet taken just before the abort still
    // counts as delivered, one cleared by it does not.
    return m_taken >= mine;
}

void SheetHandOver::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

std::shared_ptr<PrintedSheet> SheetHandOver::Take(int timeoutMs, bool* ended) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return !m_sheets.empty() || m_closed || m_aborted; };
    if (timeoutMs < 0) m_changed.wait(lock, ready);
    else m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    std::shared_ptr<PrintedSheet> sheet;
    if (!m_sheets.empty() && !m_aborted) {
        sheet = std::move(m_sheets.front());
        m_sheets.pop_front();
        ++m_taken;
        m_changed.notify_all();
    }
    // A null sheet with ended false means the time ran out and the caller may try again. The last
    // sheet comes back with ended false even after Close; the call after it reports the end.
    if (ended) *ended = !sheet && (m_closed || m_aborted) && m_sheets.empty();
    return sheet;
}

void SheetHandOver::Abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_sheets.clear();
    m_changed.notify_all();
}

size_t SheetHandOver::Size() const {
    std::lock_guard lock(m_mutex);
    return m_sheets.size();
}

size_t SheetHandOver::HighWater() const {
    std::lock_guard lock(m_mutex);
    return m_highWater;
}

// --- the job -------------------------------------------------------------------------------------

// What the thread works from: taken on the UI thread when the run starts.
struct CPrintJob::RunState {
    Options options;
    IPrintProgressSink* sink = nullptr;
    std::vector<int> bookPages;  // book order, in printing order
    std::vector<PrintedAnnotation> annotations;
    int total = 0;
    int mode = 0;
    bool bookLeftToRight = true;
    tagSIZE layout{};
    std::shared_ptr<SheetHandOver> sheets;
};

CPrintJob::CPrintJob(IViewerDocument* doc, float zoom) : m_doc(doc), m_zoom(zoom) {}

// Abort frees a thread blocked in Put and Cancel stops it before another sheet, so the join in
// Wait can return. The thread uses m_doc and the sink until then, so both must outlive it.
CPrintJob::~CPrintJob() {
    m_sheets->Abort();
    Cancel();
    Wait();
}

// Clips the range as PrintOrder does, so the count agrees with PrintThread's total: pages 2-4 with
// covers in two copies give (3 + 2) * 2 = 10.
int CPrintJob::SheetCount(const Options& options) const {
    const int total = m_doc ? m_doc->GetTotalPage() : 0;
    const int first = std::max(options.range.first, 1), last = std::min(options.range.last, total);
    return ProgressTotal(std::max(0, last - first + 1), options.covers) * std::max(1, options.copies);
}

bool CPrintJob::IsBusy() const {
    std::lock_guard lock(m_lock);
    return m_busy;
}

void CPrintJob::Cancel() {
    m_cancelled = true;
    m_cancelEvent.Set();
}

// The event resets itself when a wait succeeds, so the flag is what keeps a cancel visible to
// later checks.
bool CPrintJob::CheckCancel() {
    if (m_cancelEvent.Wait(0)) m_cancelled = true;
    return m_cancelled.load();
}

void CPrintJob::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

bool CPrintJob::StartPrintThread(const Options& options, IPrintProgressSink* sink) {
    {
        std::lock_guard lock(m_lock);
        if (m_busy) return false;
        m_busy = true;
    }
    // Must come before the resets below: the earlier run clears m_busy before it reads m_cancelled
    // for its end report.
    Wait();  // a finished earlier run
    auto run = std::make_shared<RunState>();
    run->options = options;
    run->sink = sink;
    if (m_doc) {
        run->total = m_doc->GetTotalPage();
        run->mode = m_doc->GetViewMode();
        // This direction goes to FromBookOrder in MakeSheet; the one asked with -1 below decides
        // the printing order alone and is not kept.
        run->bookLeftToRight = m_doc->IsLeftToRight(1);
        run->bookPages = PrintOrder(options.range, run->total, m_doc->IsLeftToRight(-1));
        // With a zero layout FitToPrintable returns 0 x 0, so MakeSheet asks for no picture and
        // the sheets come out empty instead of the run failing.
        if (!m_doc->GetLayoutPageSize(0, run->layout)) run->layout = {};
        if (options.annotations)
            run->annotations = SnapshotAnnotations(*m_doc, options.iconWidth, options.iconHeight);
    }
    m_cancelled = false;
    m_cancelEvent.Reset();
    // Nothing clears a hand-over's closed and aborted flags, so each run needs a new one. A
    // reference got earlier from Sheets() must not be used after this.
    m_sheets = std::make_shared<SheetHandOver>();
    run->sheets = m_sheets;
    m_thread = std::thread([this, run] { PrintThread(run); });
    return true;
}

std::shared_ptr<PrintedSheet> CPrintJob::MakeSheet(const RunState& run, int book, bool cover, int kind, int number) {
    const Options& o = run.options;
    const FitSize fit = FitToPrintable(run.layout.cx, run.layout.cy, o.area.horz, o.area.vert);
    auto sheet = std::make_shared<PrintedSheet>();
    sheet->number = number;
    sheet->cover = cover;
    int dpi = 0;
    if (!cover) {
        // Layout units to printed pixels for the annotations: a layout 600 wide fitted to 1200
        // gives 2.0.
        const float scale = run.layout.cx > 0 ? static_cast<float>(fit.width) / run.layout.cx : 0.0f;
        // Pictures are asked in the views' order; annotations carry the book's.
        const int view = view_rules::FromBookOrder(book, run.total, run.mode, run.bookLeftToRight);
        if (fit.width > 0 && fit.height > 0)
            sheet->picture = m_doc->GetImageForPrint(view, GRect(0, 0, fit.width, fit.height), &dpi);
        if (!sheet->picture.empty()) {
            if (o.annotations)
                DrawAnnotationsOnImage(sheet->picture, run.annotations, book, scale, {run.layout.cx, m_zoom},
                                       o.memoPictures);
            const Placement at = CentreOn(sheet->picture.width(), sheet->picture.height(), o.area.horz, o.area.vert);
            sheet->x = at.x, sheet->y = at.y;
            EncodeForPrinter(*sheet);
        } else {
            LogPrintf("print: page %d could not be made; an empty sheet", book + 1);
        }
        return sheet;
    }
    gfx::Image picture;
    if (fit.width > 0 && fit.height > 0) picture = m_doc->GetCoverPicture(kind, GRect(0, 0, fit.width, fit.height), &dpi);
    if (!picture.empty()) {
        // Fitted and centred like the pages, whatever the picture's own resolution.
        const FitSize size = FitToPrintable(picture.width(), picture.height(), o.area.horz, o.area.vert);
        // A 300 x 400 cover in a 1200 x 1800 area is scaled to 1200 x 1600 and placed at (0, 100).
        // If scaling fails it keeps its own size and is centred at that.
        if (size.width > 0 && size.height > 0 && (size.width != picture.width() || size.height != picture.height())) {
            gfx::Result<gfx::Image> sized = gfx::scale(picture, size.width, size.height);
            if (sized) picture = std::move(*sized);
        }
        const Placement at = CentreOn(picture.width(), picture.height(), o.area.horz, o.area.vert);
        sheet->x = at.x, sheet->y = at.y;
        sheet->picture = std::move(picture);
        EncodeForPrinter(*sheet);
    } else {
        LogPrintf("print: cover %d could not be made; an empty sheet", kind);
    }
    return sheet;
}

void CPrintJob::PrintThread(std::shared_ptr<RunState> run) {
    const Options& o = run->options;
    const int copies = std::max(1, o.copies);
    const int perCopy = ProgressTotal(static_cast<int>(run->bookPages.size()), o.covers);
    const int sheets = perCopy * copies;
    // One copy's sheets in order: the pages, then the front (0) and back (2) covers.
    struct Item {
        int book;
        bool cover;
        int kind;
    };
    std::vector<Item> items;
    for (int book : run->bookPages) items.push_back({book, false, 0});
    if (o.covers)
        for (int kind : {0, 2}) items.push_back({-1, true, kind});
    int done = 0;
    // Reports the next sheet and checks for a cancel before it; false when the run stops.
    auto next = [&] {
        ++done;
        if (run->sink) run->sink->OnPrintProgress(done, sheets);
        if (CheckCancel() || !m_doc || m_doc->IsClosing()) {
            m_cancelled = true;
            return false;
        }
        if (m_beforeSheet) m_beforeSheet(done);
        return true;
    };
    auto hand = [&](std::shared_ptr<PrintedSheet> sheet) {
        if (run->sheets->Put(std::move(sheet))) return true;
        m_cancelled = true;
        return false;
    };
    try {
        // Two pages A and B in two copies come as A B A B here, rendered anew for each copy, and
        // as A A B B below.
        if (o.collate || copies == 1) {
            for (int copy = 0; copy < copies && !m_cancelled.load(); ++copy)
                for (const Item& item : items) {
                    // next() runs first, so a stop costs no rendering. The break leaves just this
                    // copy; m_cancelled, set by both lambdas, ends the outer loop.
                    if (!next() || !hand(MakeSheet(*run, item.book, item.cover, item.kind, done))) break;
                }
        } else {
            // Each sheet made once and handed over once per copy.
            for (const Item& item : items) {
                if (m_cancelled.load()) break;
                std::shared_ptr<PrintedSheet> sheet;
                for (int copy = 0; copy < copies; ++copy) {
                    if (!next()) break;
                    // The copies share one object, which the taker may still hold while it is
                    // handed over again, so it must not change after the first hand-over. It keeps
                    // the first copy's number: with two copies, 1 and then 3.
                    if (!sheet) sheet = MakeSheet(*run, item.book, item.cover, item.kind, done);
                    if (!hand(sheet)) break;
                }
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving a std::thread's function would end the program; caught here, it
        // ends the run and the taker is still told through Close.
        LogPrintf("EPP %s", e.what());
    } catch (...) {
        LogPrintf("EPP");
    }
    LogPrintf("EPT");
    run->sheets->Close();
    {
        // Cleared ahead of the end report, so a listener reacting to it finds this run no longer
        // busy; a new start from another thread joins this one first.
        std::lock_guard lock(m_lock);
        m_busy = false;
    }
    if (run->sink) run->sink->OnPrintThreadEnd(m_cancelled.load());
}

}  // namespace print
