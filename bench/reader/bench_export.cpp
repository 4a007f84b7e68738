// Exporting 100 pages of 1240 x 1754 as PNG through the export worker (title and progress
// posted to a UI queue drained beside it, as the dialog's thread would) beside the same
// decodes and file writes made in a plain loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "doclib/lbf_object.h"
#include "gfx/codec.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "reader/export/export_job.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

// Each round times both ways once, and the figures reported are the fastest of the kRounds rounds.
constexpr int kWidth = 1240, kHeight = 1754, kPages = 100, kRounds = 2;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the dialog's sink does: every message queued for the UI thread.
struct PostingSink : IExportSink {
    void SetTitle(const std::string& title) override {
        // The title is captured by value because the lambda may run on the draining thread after
        // the worker's string is gone.
        platform::UiPost([title] { (void)title; });
    }
    void SetProgress(int percent) override {
        platform::UiPost([percent] { (void)percent; });
    }
    // Returns false and leaves both output sizes untouched, so no size is ever supplied from here.
    bool AskImageSize(int, int, int&, int&) override { return false; }
};

}  // namespace

int main() {
    bench::BoundRun("bench_export", 280);
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    // Without QUORVANE_BIN_DIR the resources are looked for in the current directory.
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(kWidth, kHeight, kvrfixture::PageKind::kColour, 5);
    page.thumbnail = kvrfixture::MakeDjvuPage(kWidth / 16, kHeight / 16, kvrfixture::PageKind::kColour, 5);
    page.width = kWidth;
    page.height = kHeight;
    // All 100 pages are copies of one page, so every decode in both loops works on the same
    // picture data.
    book.pages.assign(kPages, page);
    book.default_view.present = 1;
    book.default_view.flags = 1;
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/export.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    platform::UiQueue queue;
    queue.Install();
    C2DViewerDoc doc;
    // Has to be set before OnOpenDocument, which makes the object; a pause of 0 keeps the open
    // from waiting between the book's areas.
    doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    if (!doc.OnOpenDocument(path)) {
        bench::CannotMeasure("export_png_100_pages", "the benchmark book did not open");
        return 1;
    }

    std::vector<double> viaExport, plain;
    for (int round = 0; round < kRounds; ++round) {
        // The export worker on its thread; this thread drains what it posts.
        kvrfixture::TempDir out;
        ExportSettings settings;
        settings.folder = out.path();
        settings.format = kExportPng;
        // Page numbers in the settings run from 1 to 100, while the document calls in the plain
        // loop below take p - 1, that is 0 to 99.
        for (int p = 1; p <= kPages; ++p) settings.pages.push_back(p);
        std::atomic<bool> cancel{false}, done{false};
        // Written by the worker and read here only after join, so it needs no atomic of its own.
        ExportEnd end = ExportEnd::Cancelled;
        double start = NowMs();
        std::thread worker([&] {
            PostingSink sink;
            CExportJob job(&doc, settings, sink, cancel);
            end = job.Run();
            // Set last, once Run has returned and end is stored, because it is what ends the drain
            // loop below.
            done = true;
        });
        while (!done) queue.DrainUntil([&] { return done.load(); }, 50);
        worker.join();
        // Runs whatever was posted between the loop's last drain and the worker's end. It comes
        // before the clock is read, so the export's time includes handling all its messages.
        queue.Drain();
        viaExport.push_back(NowMs() - start);
        if (end != ExportEnd::Done) {
            bench::CannotMeasure("export_png_100_pages", "the export did not finish");
            return 1;
        }

        // The same decodes and writes in a loop.
        kvrfixture::TempDir direct;
        start = NowMs();
        for (int p = 1; p <= kPages; ++p) {
            gfx::Image image = doc.GetDecodedImage(p - 1, GRect(0, 0, kWidth, kHeight), nullptr);
            const int dpi = doc.GetDPI(p - 1);
            // The resolution is set only when the page reports a positive one; otherwise the image
            // keeps what the decode gave it.
            if (dpi > 0) image.set_dpi(gfx::Dpi{double(dpi), double(dpi)});
            char name[32];
            std::snprintf(name, sizeof name, "/p%04d.png", p);
            if (!gfx::write_file(image, direct.path() + name, gfx::ImageFormat::Png)) {
                bench::CannotMeasure("export_png_100_pages", "a direct write failed");
                return 1;
            }
        }
        plain.push_back(NowMs() - start);
    }
    // The minimum drops rounds slowed by other load; a ratio of 1.1 would mean the worker and its
    // messages cost 10% over the plain loop.
    const double value = *std::min_element(viaExport.begin(), viaExport.end());
    const double reference = *std::min_element(plain.begin(), plain.end());
    std::printf("BENCH export_png_100_pages %.1f ms ref=%.1f ratio=%.3f\n", value, reference, value / reference);
    queue.Uninstall();
    return 0;
}
