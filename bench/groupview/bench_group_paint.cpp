// The group view (view mode 9) at 1920 x 1080:
//  - a paint with the current page's picture decoded (and its neighbours' at their drawn
//    size) beside the plain blit of the same surface through PaintSurface;
//  - from a step to a page not decoded yet to the first paint that shows its full picture,
//    beside one picture of another such page at a long side of 2560 asked of the document
//    until it is there (a real book of A4 pages scanned at 150 dpi, decoded by the library).
// Run under a display (Xvfb), like the reader. Fixed run counts and a 60 s wait per picture
// bound it, and the whole run ends within the bound's alarm.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench/bench_bound.h"
#include "doclib/lbf_object.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/document/fake/fake_document.h"
#include "reader/document/viewer_doc.h"
#include "reader/groupview/group_view_core.h"
#include "reader/ui/wx_paint.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class Timers : public ITimers {
public:
    void Start(int, int) override {}
    void Kill(int) override {}
    uint64_t Now() const override { return platform::NowMs(); }
};

class NoFrame : public IViewFrame {
public:
    void ShowMessage(int, int, long) override {}
    void ShowPage(int, int, int, bool) override {}
};

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
double MedianMs(F&& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = NowMs();
        work();
        times.push_back(NowMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

gfx::Image Paper(int w, int h, uint32_t seed) {
    auto image = gfx::Image::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->row(y)[x] = 0xFF000000u | ((x * 7 + y * 3 + seed) & 0xFF) * 0x010101u;
    return std::move(*image);
}

int PaintWithPicture(wxMemoryDC& dc) {
    // Pages of an A4 shape; the current one at its 2560 picture, the neighbours at the size
    // they are drawn.
    constexpr int kPages = 12, kCurrent = 5;
    FakeDocument doc(kPages, tagSIZE{1240, 1754});
    NoFrame frame;
    Timers timers;
    groupview::CGroupViewCore view(&doc, &frame, &timers);
    view.OnInitialUpdate();
    view.OnSize(kWidth, kHeight, true);
    view.BuildUnits();
    view.Navigate(kCmdGotoPage, kCurrent);
    const groupview::UnitFit fit = view.Fit();
    for (int p = 0; p < kPages; ++p)
        doc.SetPagePicture(p, p == kCurrent ? Paper(1810, 2560, p) : Paper(fit.width, fit.height, p));
    gfx::Surface* surface = view.Paint();  // the background and the picture cache are made once
    if (!surface || view.CachedPictures()[kCurrent] != true) {
        std::printf("BENCH group_paint_1920x1080 unmeasured: the current page was not drawn from its picture\n");
        return 1;
    }
    PaintSurface(dc, *surface, true);
    const double blit = MedianMs([&] { PaintSurface(dc, *surface, true); }, 60);
    const double paint = MedianMs([&] { PaintSurface(dc, *view.Paint(), true); }, 30);
    std::printf("BENCH group_paint_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", paint, blit, blit > 0 ? paint / blit : 0.0);
    std::fflush(stdout);
    // A region unit: the current page dimmed with the region drawn again over it.
    view.NextUnit();
    (void)view.Paint();
    const double region = MedianMs([&] { PaintSurface(dc, *view.Paint(), true); }, 30);
    std::printf("BENCH group_paint_region_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", region, blit,
                blit > 0 ? region / blit : 0.0);
    std::fflush(stdout);
    return 0;
}

// Forwards the document's page notices to the view, as the window does.
class Sink : public IPageNoticeSink {
public:
    explicit Sink(groupview::CGroupViewCore& view) : m_view(view) {}
    void OnPageDecoded(int page, int status) override { m_view.OnPageDecoded(page, status); }

private:
    groupview::CGroupViewCore& m_view;
};

int StepToPage(wxMemoryDC& dc) {
    constexpr int kPageW = 1240, kPageH = 1754, kPages = 12;
    kvrfixture::Book book;
    for (int i = 0; i < kPages; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(kPageW, kPageH, kvrfixture::PageKind::kColour, 40u + static_cast<uint32_t>(i));
        page.thumbnail = kvrfixture::MakeDjvuPage(kPageW / 16, kPageH / 16, kvrfixture::PageKind::kColour, 40u + i);
        page.width = kPageW;
        page.height = kPageH;
        book.pages.push_back(std::move(page));
    }
    book.default_view.present = 1;
    book.default_view.flags = 1;
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/a4.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    platform::UiQueue queue;
    queue.Install();
    int status = 0;
    {
        C2DViewerDoc doc;
        doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
        if (!doc.OnOpenDocument(path)) {
            std::printf("BENCH group_step_to_page unmeasured: the book did not open\n");
            queue.Uninstall();
            return 1;
        }
        NoFrame frame;
        Timers timers;
        groupview::CGroupViewCore view(&doc, &frame, &timers);
        bool invalid = true;
        view.m_actions.invalidate = [&invalid] { invalid = true; };
        Sink sink(view);
        doc.SetViewMode(9);
        doc.RegisterView(DocViewSlot::Group, &sink);
        view.OnInitialUpdate();
        view.OnSize(kWidth, kHeight, true);
        view.BuildUnits();
        tagSIZE ref{};
        doc.GetLayoutPageSize(0, ref);
        const GRect asked(0, 0, ref.cx * 2560 / std::max(ref.cx, ref.cy), ref.cy * 2560 / std::max(ref.cx, ref.cy));
        // One picture at 2560 of a page nobody asked for yet, until it is there.
        auto picture = [&](int page) {
            const double t0 = NowMs();
            // In view mode 9 the document decodes the pages the view lists, as a paint does:
            // the first entry is where it starts, decoded when it is listed again.
            doc.RequestPages({page, page}, 0);
            PageImageInfo info;
            // A picture made while the page was still decoding is asked for again, as the view
            // asks for its current page again.
            bool again = false;
            const bool made = queue.DrainUntil(
                [&] {
                    PicturePtr p = doc.GetPageImage(page, asked, again ? 1 : 0, &info);
                    again = p && !info.substitute && info.incomplete;
                    return p && !info.substitute && !info.incomplete;
                },
                60000);
            return made ? NowMs() - t0 : -1.0;
        };
        // A step to a page nobody asked for yet, painted whenever the view asks, until a paint
        // drew its full picture.
        auto step = [&](int page) {
            const double t0 = NowMs();
            view.Navigate(kCmdGotoPage, page);
            const bool shown = queue.DrainUntil(
                [&] {
                    if (invalid) {
                        invalid = false;
                        if (gfx::Surface* s = view.Paint()) PaintSurface(dc, *s, true);
                    }
                    auto cached = view.CachedPictures();
                    return cached.count(page) && cached[page];
                },
                60000);
            return shown ? NowMs() - t0 : -1.0;
        };
        // Far apart, so no page was asked for beside an earlier one, and past the pages the
        // opening of the book decodes and draws (0 and 1).
        std::vector<double> pictures, steps;
        for (int round = 0; round < 2; ++round) {
            pictures.push_back(picture(round * 7 + 2));
            steps.push_back(step(round * 6 + 5));
        }
        if (std::count(pictures.begin(), pictures.end(), -1.0) || std::count(steps.begin(), steps.end(), -1.0)) {
            std::printf("BENCH group_step_to_page unmeasured: a picture did not come within 60 s\n");
            status = 1;
        } else {
            std::sort(pictures.begin(), pictures.end());
            std::sort(steps.begin(), steps.end());
            const double s = (steps[0] + steps[1]) / 2, p = (pictures[0] + pictures[1]) / 2;
            std::printf("BENCH group_step_to_page %.1f ms ref=%.1f ratio=%.2f\n", s, p, p > 0 ? s / p : 0.0);
            std::fflush(stdout);
        }
        doc.UnregisterView(DocViewSlot::Group, &sink);
        view.Detach();
        doc.OnCloseDocument();
        queue.Drain();
    }
    queue.Uninstall();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bench::BoundRun("bench_group_paint", 280);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    int status = 0;
    {
        wxBitmap target(kWidth, kHeight, 24);
        wxMemoryDC dc(target);
        status |= PaintWithPicture(dc);
        status |= StepToPage(dc);
    }
    wxEntryCleanup();
    return status;
}
