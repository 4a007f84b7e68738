// Exporting a 50-page book with 200 figures to a package through the export worker (title and
// progress posted to a UI queue drained beside it) beside the same page decodes, figure crops
// and JPEG writes made in a plain loop; and the memory the export took at its peak beside the
// total of the files it packed.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "doclib/lbf_object.h"
#include "gfx/codec.h"
#include "gfx/scale.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "reader/export/export_job.h"
#include "reader/export/package_export.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

constexpr int kWidth = 1240, kHeight = 1754, kPages = 50, kFiguresPerPage = 4, kRounds = 2, kLargestSide = 400;
constexpr int kQuality = 75;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct PostingSink : IExportSink {
    void SetTitle(const std::string& title) override {
        platform::UiPost([title] { (void)title; });
    }
    void SetProgress(int percent) override {
        platform::UiPost([percent] { (void)percent; });
    }
    bool AskImageSize(int, int, int&, int&) override { return false; }
};

// kB of a field of /proc/self/status ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Starts a new peak from the memory in use now; false where the system cannot.
bool ResetPeak() {
    // Freed memory the allocator still holds goes back first, so each peak starts from what is
    // in use.
    malloc_trim(0);
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// Four figures of 500 x 700 in the page's quarters.
kvrfixture::TextPage FigurePage(int page) {
    kvrfixture::TextPage text;
    text.page_number = static_cast<uint16_t>(page + 1);
    kvrfixture::TextBlock words;
    for (char16_t c : std::u16string(u"Figures of a page.")) {
        kvrfixture::TextObject o;
        o.code = c;
        words.objects.push_back(o);
    }
    text.blocks.push_back(words);
    for (int k = 0; k < kFiguresPerPage; ++k) {
        kvrfixture::TextBlock figure;
        kvrfixture::TextObject o;
        o.flags = 2;
        o.x = static_cast<int16_t>(60 + (k % 2) * 600);
        o.y = static_cast<int16_t>(100 + (k / 2) * 800);
        o.width = 500;
        o.height = 700;
        figure.objects.push_back(o);
        text.blocks.push_back(figure);
    }
    return text;
}

// Encoded and written as the export writes its pictures.
bool WriteJpeg(const gfx::Image& image, const std::string& path, const gfx::EncodeOptions& options) {
    gfx::Result<std::vector<std::uint8_t>> bytes = gfx::encode(image, gfx::ImageFormat::Jpeg, options);
    return bytes && WriteNewExportFile(path, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())) == 0;
}

kvrfixture::Book MakeBook() {
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(kWidth, kHeight, kvrfixture::PageKind::kColour, 5);
    page.thumbnail = kvrfixture::MakeDjvuPage(kWidth / 16, kHeight / 16, kvrfixture::PageKind::kColour, 5);
    page.width = kWidth;
    page.height = kHeight;
    book.pages.assign(kPages, page);
    book.text = kvrfixture::TextLayer{};
    for (int p = 0; p < kPages; ++p) book.text->pages.push_back(FigurePage(p));
    book.default_view.present = 1;
    book.default_view.flags = 1;
    return book;
}

// The package export of every page on a worker, this thread draining what it posts; the
// package's size, or 0 when it was not made.
uintmax_t ExportOnce(C2DViewerDoc& doc, platform::UiQueue& queue) {
    kvrfixture::TempDir out;
    ExportSettings settings;
    settings.folder = out.path();
    settings.format = kExportPackage;
    settings.quality = kQuality;
    settings.covers = true;
    settings.largestSide = kLargestSide;
    for (int p = 1; p <= kPages; ++p) settings.pages.push_back(p);
    std::atomic<bool> cancel{false}, done{false};
    ExportEnd end = ExportEnd::Cancelled;
    std::thread worker([&] {
        PostingSink sink;
        CExportJob job(&doc, settings, sink, cancel);
        end = job.Run();
        done = true;
    });
    while (!done) queue.DrainUntil([&] { return done.load(); }, 50);
    worker.join();
    queue.Drain();
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(out.path() + "/atlas.vask", error);
    return end == ExportEnd::Done && !error ? size : 0;
}

// The same cover, page decodes, figure crops and scales and JPEG writes in a loop on a thread
// of its own; the number of figures written, -1 when a write failed.
int LoopOnce(C2DViewerDoc& doc, const kvrfixture::Book& book) {
    kvrfixture::TempDir direct;
    gfx::EncodeOptions options;
    options.jpeg_quality = kQuality;
    int figure = 0;
    std::thread loop([&] {
        tagSIZE layout{};
        doc.GetLayoutPageSize(0, layout);
        const PackageSize coverSize = PackageCoverSize(layout.cx, layout.cy, kLargestSide);
        int coverDpi = 0;
        gfx::Image cover = doc.GetCoverPicture(0, GRect(0, 0, coverSize.width, coverSize.height), &coverDpi);
        if (!cover.empty()) WriteJpeg(cover, direct.path() + "/cover.jpg", options);
        for (int p = 1; p <= kPages && figure >= 0; ++p) {
            gfx::Image image = doc.GetDecodedImage(p - 1, GRect(0, 0, kWidth, kHeight), nullptr);
            for (const kvrfixture::TextBlock& block : book.text->pages[static_cast<size_t>(p - 1)].blocks) {
                const kvrfixture::TextObject& o = block.objects.front();
                if (o.flags != 2) continue;
                const PackageSize size = PackageFigureSize(o.width, o.height, 1.0, kLargestSide);
                gfx::Result<gfx::Image> cut = image.copy_rect(gfx::Rect{o.x, o.y, o.width, o.height});
                if (cut) cut = gfx::scale(*cut, size.width, size.height, gfx::ScaleFilter::Bilinear);
                char name[32];
                std::snprintf(name, sizeof name, "/%04d.jpg", figure);
                if (!cut || !WriteJpeg(*cut, direct.path() + name, options)) {
                    figure = -1;
                    break;
                }
                ++figure;
            }
        }
    });
    loop.join();
    return figure;
}

}  // namespace

// Without arguments: the timed rounds, then each stage once more in a fresh process of its own
// for its memory. With "--stage export|loop BOOK": that stage alone, printing its peak above
// the memory in use before it (kB) and the package's size.
int main(int argc, char** argv) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    const bool stage = argc == 4 && std::string(argv[1]) == "--stage";
    if (!stage) bench::BoundRun("bench_package_export", 280);
    const kvrfixture::Book book = MakeBook();
    kvrfixture::TempDir dir;
    const std::string path = stage ? argv[3] : dir.path() + "/atlas.kvr";
    if (!stage) {
        const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    platform::UiQueue queue;
    queue.Install();
    C2DViewerDoc doc;
    doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    if (!doc.OnOpenDocument(path)) {
        bench::CannotMeasure("package_export_50_pages", "the benchmark book did not open");
        return 1;
    }
    if (stage) {
        const bool exportStage = std::string(argv[2]) == "export";
        if (!ResetPeak()) return 2;
        const long before = StatusKb("VmRSS");
        const uintmax_t packed = exportStage ? ExportOnce(doc, queue) : static_cast<uintmax_t>(LoopOnce(doc, book) > 0);
        const long peak = StatusKb("VmHWM");
        std::printf("%ld %ju\n", peak - before, packed);
        queue.Uninstall();
        return packed > 0 ? 0 : 3;
    }

    std::vector<double> viaExport, plain;
    uintmax_t packedBytes = 0;
    int figures = 0;
    for (int round = 0; round < kRounds; ++round) {
        double start = NowMs();
        packedBytes = ExportOnce(doc, queue);
        viaExport.push_back(NowMs() - start);
        if (packedBytes == 0) {
            bench::CannotMeasure("package_export_50_pages", "the export did not finish");
            return 1;
        }
        start = NowMs();
        figures = LoopOnce(doc, book);
        plain.push_back(NowMs() - start);
        if (figures < 0) {
            bench::CannotMeasure("package_export_50_pages", "a direct write failed");
            return 1;
        }
    }
    queue.Uninstall();
    const double value = *std::min_element(viaExport.begin(), viaExport.end());
    const double reference = *std::min_element(plain.begin(), plain.end());
    std::printf("BENCH package_export_50_pages %.1f ms ref=%.1f ratio=%.3f (%d figures)\n", value, reference,
                value / reference, figures);
    std::fflush(stdout);

    // Memory: each stage in a fresh process, so neither inherits the other's heap.
    long stageKb[2] = {-1, -1};
    const char* stages[2] = {"export", "loop"};
    for (int i = 0; i < 2; ++i) {
        const kvrfixture::ProgramResult run = kvrfixture::RunProgram({"/proc/self/exe", "--stage", stages[i], path});
        long kb = -1;
        uintmax_t size = 0;
        if (run.exit_code == 0 && std::sscanf(run.output.c_str(), "%ld %ju", &kb, &size) == 2) stageKb[i] = kb;
    }
    if (stageKb[0] < 0 || stageKb[1] < 0) {
        bench::CannotMeasure("package_export_peak_memory", "a stage process did not report its peak");
        return 0;
    }
    const double packedMb = static_cast<double>(packedBytes) / (1 << 20);
    const double exportMb = stageKb[0] / 1024.0, loopMb = stageKb[1] / 1024.0;
    const double decodedPageMb = kWidth * kHeight * 4.0 / (1 << 20);
    const double goalMb = 2 * packedMb + decodedPageMb;
    // The export's own memory: its peak less the loop's (the same decodes, crops and writes).
    std::printf("BENCH package_export_peak_memory export %.1f MB, loop %.1f MB: the export's own %.1f MB; packed files "
                "%.1f MB; goal %.1f MB (twice the files and one decoded page) ratio=%.3f\n",
                exportMb, loopMb, exportMb - loopMb, packedMb, goalMb, (exportMb - loopMb) / goalMb);
    return 0;
}
