// Paging a 120-page book of real-size scanned pages (2,480x3,508, one in six colour, the rest
// bilevel, made by DjVuLibre's encoders) front to back at 1,280 px wide:
//  - paging_background_per_page: the reader's road (LoadPage, the decoded notice, GetImage);
//  - paging_sync_per_page: the synchronous road of print and export (GetDecodedImage);
//    both beside DjVuLibre's C API decoding and drawing every page at that width in this
//    process (for the synchronous road page by page in turn with it);
//  - paging_loadpage_blocked: the caller's time in LoadPage for a page already prefetched,
//    beside one page's reference time;
//  - paging_peak_growth: the growth of peak resident memory over the background road beside
//    the pictures of the keep window (six pages); paging_sync_peak_growth the same for the
//    synchronous road beside one page's picture.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "bench/doclib/bench_support.h"
#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;

namespace {

constexpr int kPages = 120, kWidth = 1280, kPageW = 2480, kPageH = 3508;

struct Notices {
    std::mutex mutex;
    std::condition_variable cond;
    std::set<int> decoded;
    static void Report(void* user, int page, int status) {
        if (status != 1) return;
        auto* n = static_cast<Notices*>(user);
        {
            std::lock_guard lock(n->mutex);
            n->decoded.insert(page);
        }
        n->cond.notify_all();
    }
    // Waits up to 60 s for the page's notice, asking again every 100 ms as the page view's
    // timer does: a page whose document was still being opened when it was asked for is
    // decoded at a later ask.
    bool WaitFor(int page, const std::function<void()>& askAgain) {
        std::unique_lock lock(mutex);
        for (int slice = 0; slice < 600; ++slice) {
            if (cond.wait_for(lock, std::chrono::milliseconds(100), [&] { return decoded.count(page) != 0; }))
                return true;
            lock.unlock();
            askAgain();
            lock.lock();
        }
        return false;
    }
};

}  // namespace

int main() {
    SetLogConsoleEcho(false);
    bench::PrintCpus();
    kf::Book book;
    for (int p = 0; p < kPages; ++p) {
        const bool colour = p % 6 == 0;
        const uint32_t seed = static_cast<uint32_t>(p % 12);  // twelve different pages
        kf::Page page;
        page.djvu = kf::MakeDjvuPage(kPageW, kPageH, colour ? kf::PageKind::kColour : kf::PageKind::kBilevel, seed);
        page.thumbnail = kf::MakeDjvuPage(kPageW / 16, kPageH / 16, kf::PageKind::kColour, seed);
        page.width = kPageW;
        page.height = kPageH;
        book.pages.push_back(page);
    }
    kf::TempDir dir;
    const std::string path = dir.path() + "/book.kvr";
    bench::WriteBytes(path, kf::WriteKvr(book));
    const int height = kWidth * kPageH / kPageW;

    bench::Reference reference;
    std::vector<uint32_t> pixels;
    double t0 = bench::NowMs();
    for (const auto& page : book.pages)
        if (!reference.Render(page.djvu, kWidth, pixels)) return 1;
    const double refPerPage = (bench::NowMs() - t0) / kPages;

    auto open = [&] {
        auto doc = std::make_shared<CLBFObject>(0);
        doc->SetOpenPause(0);
        return doc->Open(path.c_str()) ? doc : nullptr;
    };

    // The background road, as the reader pages.
    double background = 0, growth = 0;
    std::vector<double> blocked;
    {
        auto doc = open();
        if (!doc) return 1;
        auto pages = std::make_shared<CLBFPage>();
        pages->Init(kPages);
        Notices notices;
        CDecodeMgr mgr(doc, pages);
        mgr.SetDecodeCallback(&Notices::Report, &notices);
        const double base = bench::StatusMb("VmRSS");
        bench::ResetPeak();
        t0 = bench::NowMs();
        mgr.LoadDjvuDoc();
        for (int p = 0; p < kPages; ++p) {
            const bool prefetched = pages->GetDecodeStatus(static_cast<unsigned>(p)) & (1 | 2 | kDecodeRequested);
            const double l0 = bench::NowMs();
            mgr.LoadPage(p, 1, 0);
            if (prefetched) blocked.push_back(bench::NowMs() - l0);
            if (!notices.WaitFor(p, [&] { mgr.LoadPage(p, 1, 0); })) {
                std::printf("# paging: no decoded notice for page %d within 60 s after LoadPage (prefetched: %s, "
                            "status %d); not measured\n",
                            p, prefetched ? "yes" : "no", pages->GetDecodeStatus(static_cast<unsigned>(p)));
                return 1;
            }
            int sub = 0;
            CLBFPage::PictureLock picture = mgr.GetImage(p, GRect(0, 0, kWidth, height), 0, 1, sub, nullptr);
            if (!picture || sub) {
                std::printf("# paging: page %d decoded but its picture could not be had; not measured\n", p);
                return 1;
            }
        }
        background = (bench::NowMs() - t0) / kPages;
        growth = bench::StatusMb("VmHWM") - base;
        pages->Stop(1);
    }

    // The synchronous road, page by page in turn with the reference, so that a change in the
    // machine's load meets both alike. The peak is taken over a run of its own.
    double sync = 0, syncRef = 0, syncGrowth = 0;
    {
        auto doc = open();
        if (!doc) return 1;
        auto pages = std::make_shared<CLBFPage>();
        pages->Init(kPages);
        CDecodeMgr mgr(doc, pages);
        const double base = bench::StatusMb("VmRSS");
        bench::ResetPeak();
        for (int p = 0; p < kPages; ++p) {
            int dpi = 0;
            if (mgr.GetDecodedImage(p, GRect(0, 0, kWidth, height), dpi).empty()) return 1;
        }
        syncGrowth = bench::StatusMb("VmHWM") - base;
        for (int p = 0; p < kPages; ++p) {
            auto library = [&] {
                const double s0 = bench::NowMs();
                int dpi = 0;
                const bool ok = !mgr.GetDecodedImage(p, GRect(0, 0, kWidth, height), dpi).empty();
                sync += bench::NowMs() - s0;
                return ok;
            };
            auto djvulibre = [&] {
                const double s0 = bench::NowMs();
                const bool ok = reference.Render(book.pages[static_cast<size_t>(p)].djvu, kWidth, pixels);
                syncRef += bench::NowMs() - s0;
                return ok;
            };
            if (!(p % 2 ? djvulibre() && library() : library() && djvulibre())) return 1;
        }
        sync /= kPages;
        syncRef /= kPages;
        pages->Stop(1);
    }

    double blockedMean = 0;
    for (double b : blocked) blockedMean += b;
    if (!blocked.empty()) blockedMean /= static_cast<double>(blocked.size());
    const double keepWindowMb = 6.0 * (40.0 + 4.0 * kWidth * height) / (1024.0 * 1024.0);
    bench::Bench("paging_background_per_page", background, "ms", refPerPage);
    bench::Bench("paging_sync_per_page", sync, "ms", syncRef);
    bench::Bench("paging_loadpage_blocked", blockedMean, "ms", refPerPage);
    bench::Bench("paging_peak_growth", growth, "MB", keepWindowMb);
    // The synchronous road keeps no pictures: its reference is one page's picture.
    bench::Bench("paging_sync_peak_growth", syncGrowth, "MB", keepWindowMb / 6);
    return 0;
}
