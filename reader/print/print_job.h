#pragma once
// CPrintJob: one print run of an open book. The UI thread asks the printer what it offers and
// starts the print thread; the print thread renders the chosen pages (and the covers on
// request) at the printer's resolution, draws the reader's annotations on them and hands each
// finished sheet over; the printer's page handler (UI thread) only draws the sheet it takes.
// The hand-over holds one finished sheet and the thread starts the next page only once the
// printer took it, so the thread renders one page ahead and memory stays at a few page
// pictures whatever the range.
//
// No wx here: the print dialog, the printer and the progress dialog are the adapter's
// (reader/print/wx).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/image.h"
#include "platform/event.h"
#include "reader/print/print_annotations.h"
#include "reader/print/print_rules.h"

class IViewerDocument;

namespace print {

// The printable area in device pixels of the resolution the pages are rendered at.
struct PrintArea {
    int horz = 0;  // HORZRES
    int vert = 0;  // VERTRES
    int dpiX = 0;  // LOGPIXELSX
    int dpiY = 0;  // LOGPIXELSY
};

// One sheet for the printer: a picture drawn 1:1 at (x, y) of the printable area. An empty
// picture is an empty sheet (a page that could not be made).
struct PrintedSheet {
    gfx::Image picture;
    // The picture as a JPEG file, made on the print thread: the printer embeds these bytes as
    // they are instead of compressing the pixels on the UI thread. Empty when it could not be
    // made (the printer then takes the pixels).
    std::vector<std::uint8_t> jpeg;
    int x = 0, y = 0;
    int number = 0;  // 1-based in the run
    bool cover = false;
};

// The bounded hand-over between the print thread and the printer's page handler.
class SheetHandOver {
public:
    explicit SheetHandOver(size_t capacity = 1) : m_capacity(capacity ? capacity : 1) {}
    // Waits while the hand-over is full, then until the taker has taken the sheet; false (the
    // sheet dropped) once the taker gave up.
    bool Put(std::shared_ptr<PrintedSheet> sheet);
    // The producer has no further sheet.
    void Close();
    // The next sheet, waiting up to timeoutMs; null when none came, with `ended` set when none
    // will come any more.
    std::shared_ptr<PrintedSheet> Take(int timeoutMs, bool* ended);
    // The taker wants nothing more: waiting and later puts are refused.
    void Abort();
    size_t Size() const;
    // The most sheets it ever held at once (the benchmark's memory check).
    size_t HighWater() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<PrintedSheet>> m_sheets;
    size_t m_capacity;
    size_t m_highWater = 0;
    uint64_t m_put = 0, m_taken = 0;  // sheets put and taken so far
    bool m_closed = false;
    bool m_aborted = false;
};

// What the print thread reports: progress (done, total) and its end. Called on the print
// thread; the adapter posts them to the progress dialog through a handle that outlives it.
class IPrintProgressSink {
public:
    virtual ~IPrintProgressSink() = default;
    virtual void OnPrintProgress(int done, int total) = 0;
    virtual void OnPrintThreadEnd(bool cancelled) = 0;
};

class CPrintJob {
public:
    // `zoom` is the page view's zoom when printing started (memo windows are unzoomed by it).
    CPrintJob(IViewerDocument* doc, float zoom);
    ~CPrintJob();
    CPrintJob(const CPrintJob&) = delete;
    CPrintJob& operator=(const CPrintJob&) = delete;

    struct Options {
        PageRange range;
        bool annotations = false;
        bool covers = false;
        // Copies of the whole run: collated, each copy follows the one before it; otherwise
        // each sheet comes `copies` times before the next one.
        int copies = 1;
        bool collate = true;
        PrintArea area;
        MemoPictures memoPictures;
        int iconWidth = 0, iconHeight = 0;  // a folded memo's client size
    };

    // The sheets a run of these options prints (the pages, and the covers when asked, in every
    // copy).
    int SheetCount(const Options& options) const;

    // UI thread. False while a print thread runs; otherwise marks the job busy, takes what the
    // thread needs of the document (its annotations, page order and layout size) and starts it.
    bool StartPrintThread(const Options& options, IPrintProgressSink* sink);
    // Any thread: the cancel event. The thread stops before its next page; no cover follows.
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    bool IsBusy() const;
    SheetHandOver& Sheets() { return *m_sheets; }
    // Waits for the print thread to end (the taker must have aborted or taken every sheet).
    void Wait();

    // Test seam: called on the print thread before each sheet is rendered (1-based).
    void SetBeforeSheet(std::function<void(int)> hook) { m_beforeSheet = std::move(hook); }

    float Zoom() const { return m_zoom; }

private:
    struct RunState;
    void PrintThread(std::shared_ptr<RunState> run);
    // One sheet of the run: the book page `book`, or the cover `kind` when `cover` is set.
    std::shared_ptr<PrintedSheet> MakeSheet(const RunState& run, int book, bool cover, int kind, int number);
    bool CheckCancel();

    IViewerDocument* m_doc;
    float m_zoom;
    mutable std::mutex m_lock;  // guards m_busy
    bool m_busy = false;
    platform::Event m_cancelEvent{false, false};  // auto-reset, per run
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<SheetHandOver> m_sheets = std::make_shared<SheetHandOver>();
    std::thread m_thread;
    std::function<void(int)> m_beforeSheet;
};

}  // namespace print
