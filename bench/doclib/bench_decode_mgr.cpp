// The decode manager's own cost around a page decode, and the reflow text build.
//  - decode_mgr_first_page: from LoadPage to the decoded report of a 1200x1600 colour page
//    (its document already built), against a synchronous decode of the same page's bytes
//    on the calling thread (the work the manager wraps).
//  - text_extract_1000_pages: building the text tables of a 1000-page layer from inflated
//    bytes, against inflating the layer (zlib) once.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "doclib/decode_mgr.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "doclib/text_extract.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;

namespace {

// Steady clock time as a double, so fractions of a millisecond survive. Only the difference
// between two calls means anything.
double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy, so the caller's order is left alone. The vector must not be empty; with seven
// samples the result is the fourth smallest, and an even count gives the upper of the middle two.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Carries the decoded report from the manager's callback to the waiting benchmark. The mutex
// guards `page`, which stays -1 until a page has been reported.
struct Done {
    std::mutex mutex;
    std::condition_variable cond;
    int page = -1;
    static void Report(void* user, int page, int status) {
        auto* d = static_cast<Done*>(user);
        // Only status 1 counts as decoded; other reports leave the waiter asleep.
        if (status != 1) return;
        {
            std::lock_guard lock(d->mutex);
            d->page = page;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        d->cond.notify_all();
    }
};

void FirstPage() {
    kf::Book book;
    kf::Page page;
    page.djvu = kf::MakeDjvuPage(1200, 1600, kf::PageKind::kColour, 7);
    page.thumbnail = kf::MakeDjvuPage(150, 200, kf::PageKind::kColour, 7);
    page.width = 1200;
    page.height = 1600;
    // Three identical pages; the rounds below decode page 1.
    book.pages.assign(3, page);
    kf::TempDir dir;
    const std::string path = dir.path() + "/bench.kvr";
    const kf::Bytes bytes = kf::WriteKvr(book);
    // The stream is a temporary that closes at the end of this statement, so the book is complete
    // on disk before the first Open.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

    std::vector<double> managed, direct;
    for (int round = 0; round < 7; ++round) {
        // Document, page store and manager are new in each round, so no round can reuse a page
        // decoded in an earlier one.
        auto doc = std::make_shared<CLBFObject>(0);
        doc->SetOpenPause(0);
        if (!doc->Open(path.c_str())) return;
        auto pages = std::make_shared<CLBFPage>();
        // Has to match the three pages put into the book above.
        pages->Init(3);
        // Lives outside the manager's block, so the pointer given to the callback stays valid
        // until the manager has been destroyed.
        Done done;
        {
            CDecodeMgr mgr(doc, pages);
            mgr.SetDecodeCallback(&Done::Report, &done);
            CDjVuDocLoader::LoadDoc(doc.get(), pages.get(), 1);
            const double t0 = NowMs();
            mgr.LoadPage(std::list<int>{1}, 0);
            std::unique_lock lock(done.mutex);
            // The condition is tested before sleeping, so a report that came in before the lock
            // was taken is not missed.
            done.cond.wait_for(lock, std::chrono::seconds(30), [&] { return done.page == 1; });
            managed.push_back(NowMs() - t0);
            // Released before Stop and the manager's destructor, so a late report can still take
            // the mutex while they run.
            lock.unlock();
            pages->Stop(1);
        }
        std::vector<uint8_t> pageBytes;
        doc->GetImageFromFile(1, pageBytes, 0);
        auto context = doclib::djvu::Context::Create("bench");
        auto d = context->OpenDocument(pageBytes.data(), pageBytes.size());
        // Waiting for the document here keeps its setup out of the direct timing, just as LoadDoc
        // runs before the managed clock starts.
        d->WaitInit(10000);
        const double t0 = NowMs();
        auto image = d->DecodePageNow(30000);
        direct.push_back(NowMs() - t0);
        // A failed decode ends the function with no BENCH line, so a figure is never printed for a
        // page that did not decode.
        if (!image) return;
    }
    const double a = Median(managed), b = Median(direct);
    // The part above 1 is the manager's overhead: 42 ms against 40 ms prints 1.050.
    std::printf("BENCH decode_mgr_first_page_1200x1600 %.1f ms ref=%.1f ratio=%.3f\n", a, b, a / b);
}

void TextBuild() {
    kf::TextLayer layer;
    for (int n = 1; n <= 1000; ++n) {
        kf::TextPage page;
        page.page_number = static_cast<uint16_t>(n);
        // The blocks sit at 20, 80, 140 and 200, so the four on a page start at different
        // positions.
        for (int b = 0; b < 4; ++b)
            page.blocks.push_back(kf::MakeTextBlock(
                u"The quick brown fox jumps over the lazy dog.\nAnd again, the quick fox.", 20,
                static_cast<int16_t>(20 + 60 * b), 8, 14, 10));
        layer.pages.push_back(page);
    }
    const kf::Bytes inflated = kf::InflatedTextLayer(layer);
    // compress reads packedSize as the room available and replaces it with the length written,
    // which is why the vector is cut to it afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(inflated.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, inflated.data(), static_cast<uLong>(inflated.size()));
    packed.resize(packedSize);
    const std::vector<tagSIZE> sizes(1000, tagSIZE{600, 800});

    std::vector<double> build, inflate;
    for (int round = 0; round < 7; ++round) {
        std::vector<uint8_t> out;
        double t0 = NowMs();
        doclib::InflateTextLayer(packed, static_cast<uint32_t>(inflated.size()), out);
        inflate.push_back(NowMs() - t0);
        std::vector<tagTEXT_PAGEOBJECT> pages;
        std::vector<tagTEXT_OBJDATA*> objects;
        doclib::TextExtractInput in;
        // Points into `out` without copying, so `out` must not be resized or destroyed before the
        // extraction is done.
        in.data = out.data();
        in.size = out.size();
        in.pageCount = 1000;
        // The callback indexes `sizes` directly, so page numbers have to stay within 0 to 999;
        // pageCount is set to the same 1000.
        in.pageSize = [&sizes](int p) { return sizes[static_cast<size_t>(p)]; };
        // The clock is reset here so that preparing the input is not counted as text building.
        t0 = NowMs();
        doclib::ExtractReflowText(in, pages, objects);
        build.push_back(NowMs() - t0);
    }
    const double a = Median(build), b = Median(inflate);
    std::printf("BENCH text_extract_1000_pages %.2f ms ref=%.2f ratio=%.3f\n", a, b, a / b);
}

}  // namespace

int main() {
    SetLogConsoleEcho(false);
    // FirstPage may return early without printing; TextBuild does not depend on it and still runs.
    FirstPage();
    TextBuild();
    return 0;
}
