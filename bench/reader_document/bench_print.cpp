// A print run of 50 A4 pages at 300 dpi into a PDF file (the print thread rendering one page
// ahead, the printer's side drawing each sheet as the page handler does) beside asking the
// document for the same 50 page pictures alone. A second line sets the run's peak memory
// beside one page picture.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_bound.h"
#include "doclib/lbf_object.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "reader/print/print_job.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

constexpr const char* kName = "print_50_pages_300dpi";
constexpr int kPages = 50, kDpi = 300;
// A4's printable area at 300 dpi with the desktop's default margins.
constexpr int kHorz = 2330, kVert = 3264;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long ProcKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Starts the peak resident size afresh from the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the page handler does for a sheet, into a PDF page, the thread's JPEG embedded as it
// is (the page put out before the picture's surface goes, as the print operation does after
// the handler).
void DrawSheet(cairo_t* cr, const print::PrintedSheet& sheet) {
    if (!sheet.picture.empty()) {
        const gfx::Image& p = sheet.picture;
        cairo_surface_t* source = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(p.data()), CAIRO_FORMAT_RGB24, p.width(), p.height(), static_cast<int>(p.stride()));
        if (!sheet.jpeg.empty())
            cairo_surface_set_mime_data(source, CAIRO_MIME_TYPE_JPEG, sheet.jpeg.data(), sheet.jpeg.size(), nullptr, nullptr);
        cairo_save(cr);
        cairo_scale(cr, 72.0 / kDpi, 72.0 / kDpi);
        cairo_translate(cr, sheet.x, sheet.y);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_rectangle(cr, 0, 0, p.width(), p.height());
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_finish(source);
        cairo_surface_destroy(source);
        return;
    }
    cairo_show_page(cr);
}

}  // namespace

int main() {
    bench::BoundRun(kName, 280);
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(2480, 3508, kvrfixture::PageKind::kColour, 7);
    page.thumbnail = kvrfixture::MakeDjvuPage(155, 219, kvrfixture::PageKind::kColour, 7);
    page.width = 2480;
    page.height = 3508;
    for (int i = 0; i < kPages; ++i) book.pages.push_back(page);
    book.default_view.present = 1;
    book.default_view.flags = 1;
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/print.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    platform::UiQueue queue;
    queue.Install();
    C2DViewerDoc doc;
    doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    if (!doc.OnOpenDocument(path)) {
        bench::CannotMeasure(kName, "cannot open the benchmark book");
        return 0;
    }
    tagSIZE layout{};
    doc.GetLayoutPageSize(0, layout);
    const print::FitSize fit = print::FitToPrintable(layout.cx, layout.cy, kHorz, kVert);
    const double pictureBytes = 4.0 * fit.width * fit.height;

    double best = 1e18, bestRef = 1e18, peakPictures = 0;
    int status = 0;
    // Every page decoded once first, so neither side finds the other's work done.
    for (int i = 0; i < kPages; ++i) {
        int dpi = 0;
        doc.GetImageForPrint(i, GRect(0, 0, fit.width, fit.height), &dpi);
    }
    // Best of three rounds, fewer when a round is slow (a busy machine), within the bound.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3 && (round == 0 || MsSince(start) < 80000.0 * round / 2); ++round) {
        // The pages alone.
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPages; ++i) {
            int dpi = 0;
            gfx::Image image = doc.GetImageForPrint(i, GRect(0, 0, fit.width, fit.height), &dpi);
            if (image.empty()) status = 1;
        }
        bestRef = std::min(bestRef, MsSince(t0));

        // The print run into a PDF file.
        const std::string pdf = dir.path() + "/out.pdf";
        const long before = ProcKb("VmRSS:");
        ResetPeak();
        t0 = std::chrono::steady_clock::now();
        cairo_surface_t* target = cairo_pdf_surface_create(pdf.c_str(), 595.28, 841.89);
        cairo_t* cr = cairo_create(target);
        print::CPrintJob job(&doc, 1.0f);
        print::CPrintJob::Options options;
        options.range = {1, kPages};
        options.area = {kHorz, kVert, kDpi, kDpi};
        job.StartPrintThread(options, nullptr);
        int sheets = 0;
        for (;;) {
            bool ended = false;
            auto sheet = job.Sheets().Take(-1, &ended);
            if (!sheet) break;
            DrawSheet(cr, *sheet);
            ++sheets;
        }
        job.Wait();
        cairo_destroy(cr);
        cairo_surface_finish(target);
        cairo_surface_destroy(target);
        best = std::min(best, MsSince(t0));
        const long peak = ProcKb("VmHWM:");
        if (sheets != kPages) status = 1;
        if (before > 0 && peak > 0) peakPictures = std::max(peakPictures, (peak - before) * 1024.0 / pictureBytes);
    }
    std::printf("BENCH %s %.0f ms ref=%.0f ratio=%.3f\n", kName, best, bestRef, bestRef > 0 ? best / bestRef : 0.0);
    std::printf("BENCH %s_peak_memory %.2f pictures ref=1 ratio=%.2f\n", kName, peakPictures, peakPictures);
    doc.OnCloseDocument();
    queue.Drain();
    queue.Uninstall();
    return status;
}
