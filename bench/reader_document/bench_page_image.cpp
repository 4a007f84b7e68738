// What a paint pays for a decoded page through the document (its lock, the cover and order
// checks, the shared picture) beside asking the decode manager for the same picture alone,
// for an A4 page scanned at 300 dpi drawn at fit-page size and at the largest zoom.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

// The steady clock cannot jump when the system time is adjusted, so differences between two
// readings stay valid.
double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Needs at least one value, as there is no check for an empty list. The 31 rounds give an exact
// middle, index 15 after sorting.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Waits until a page is ready at each size, then times repeated requests for it by both routes. A
// failure at one size sets the exit status but does not keep the other from being measured.
int main() {
    constexpr int kWidth = 2480, kHeight = 3508, kRounds = 31, kCalls = 5000;
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(kWidth, kHeight, kvrfixture::PageKind::kColour, 11);
    page.thumbnail = kvrfixture::MakeDjvuPage(kWidth / 16, kHeight / 16, kvrfixture::PageKind::kColour, 11);
    page.width = kWidth;
    page.height = kHeight;
    // Both pages hold the same encoded data; the measurements request page 0.
    book.pages = {page, page};
    book.default_view.present = 1;
    book.default_view.flags = 1;
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/a4.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    platform::UiQueue queue;
    queue.Install();
    // Declared after the queue, so it is destroyed before the queue is.
    C2DViewerDoc doc;
    // Set ahead of OnOpenDocument so the hook is in place for an object made during opening.
    doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    if (!doc.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open the benchmark book\n");
        return 1;
    }
    std::shared_ptr<CDecodeMgr> manager = doc.GetDecodeMgr();
    // Taken from the document so that the direct requests use the same view mode.
    const unsigned mode = static_cast<unsigned>(doc.GetViewMode());
    manager->LoadPage(0, mode, 0);

    // Multiplying before dividing keeps the page's proportions in integers: the widths come to 706
    // and 1809, whereas kWidth / kHeight alone would be 0.
    struct Size {
        const char* name;
        GRect rect;
    } sizes[] = {
        {"page_image_fit_page", GRect(0, 0, 1000 * kWidth / kHeight, 1000)},
        {"page_image_2560", GRect(0, 0, 2560 * kWidth / kHeight, 2560)},
    };
    int status = 0;
    for (const Size& size : sizes) {
        // Decoded and rendered at this size once, as after the first paint.
        PageImageInfo info;
        // Each size gets its own 60 s limit. The wait keeps decoding and first rendering out of
        // the timed rounds.
        const double give = NowMs() + 60000;
        while (NowMs() < give) {
            PicturePtr p = doc.GetPageImage(0, size.rect, 0, &info);
            if (p && !info.substitute && !info.incomplete) break;
            platform::SleepMs(20);
        }
        if (info.substitute) {
            std::fprintf(stderr, "the page did not decode\n");
            status = 1;
            continue;
        }
        std::vector<double> viaDocument, alone;
        for (int round = 0; round < kRounds; ++round) {
            // One call is too short to time singly, so a round times 5000 and divides. Releasing
            // each picture at the end of its pass is included, here and in the direct loop.
            double t0 = NowMs();
            for (int i = 0; i < kCalls; ++i) {
                PicturePtr p = doc.GetPageImage(0, size.rect, 0, &info);
                if (!p) status = 1;
            }
            viaDocument.push_back((NowMs() - t0) / kCalls);
            t0 = NowMs();
            for (int i = 0; i < kCalls; ++i) {
                int substitute = 0, incomplete = 0;
                CLBFPage::PictureLock held = manager->GetImage(0, size.rect, 0, mode, substitute, &incomplete);
                if (!held) status = 1;
            }
            alone.push_back((NowMs() - t0) / kCalls);
        }
        const double ms = Median(viaDocument), ref = Median(alone);
        // Five decimals of a millisecond resolve 10 ns, which these small per-call times need.
        std::printf("BENCH %s %.5f ms ref=%.5f ratio=%.3f\n", size.name, ms, ref, ref > 0 ? ms / ref : 0.0);
    }
    doc.OnCloseDocument();
    // Calls still waiting are run while the queue is installed, after the document has closed.
    queue.Drain();
    queue.Uninstall();
    return status;
}
