// A full 1920 x 1080 paint of the page view in the spread and the vertical strip, pages decoded
// and no animation, beside the plain blit of the same surface through PaintSurface. Run under
// a display (Xvfb), like the reader.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <vector>

#include "reader/document/fake/fake_document.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/ui/wx_paint.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

template <typename F>
double MedianMs(F&& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    wxBitmap target(kWidth, kHeight, 24);
    wxMemoryDC dc(target);
    constexpr int kPages = 300;
    FakeDocument doc(kPages, tagSIZE{1240, 1754});
    RecordingFrame frame;
    ManualTimers timers;
    int status = 0;
    for (int mode : {1, 4}) {
        doc.SetViewMode(mode);
        CPageViewCore view(&doc, &frame, &timers);
        view.SetClientSize(kWidth, kHeight);
        view.m_nTotalPage = kPages;
        view.m_nViewMode = mode;
        view.m_nCurPage = mode == 1 ? 151 : 150;
        view.m_bZoomStepPending = false;
        view.m_nOpenZoomStep = 6;
        view.m_pBackBuffer = gfx::Surface::create(kWidth, kHeight);
        if (!view.m_pBackBuffer || !view.SetZoomChoice(0)) return 1;
        view.LayoutPages(false);
        // Every shown page, and the next ones, decoded at the size they are drawn.
        std::map<int, ViewRect> sizes = view.m_mapPageRect;
        if (mode == 1)
            for (int p = view.m_nCurPage + 1; p <= view.m_nCurPage + 2; ++p) sizes[p] = sizes[view.m_nCurPage];
        for (const auto& [page, rc] : sizes) {
            if (page < 0 || page >= kPages || rc.width <= 0) continue;
            auto picture = gfx::Image::create(rc.width, rc.height);
            if (!picture) return 1;
            for (int y = 0; y < rc.height; ++y)
                for (int x = 0; x < rc.width; ++x)
                    picture->set_pixel(x, y, 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF));
            doc.SetPagePicture(page, *picture);
        }
        view.OnDraw();  // the background cache is made once
        PaintSurface(dc, *view.m_pBackBuffer);
        const double blit = MedianMs([&] { PaintSurface(dc, *view.m_pBackBuffer); }, 60);
        const double paint = MedianMs([&] {
            view.OnDraw();
            PaintSurface(dc, *view.m_pBackBuffer);
        }, 60);
        if (view.m_mapDrawnPages.empty()) status = 1;
        std::printf("BENCH pageview_paint_mode%d_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", mode, paint, blit, paint / blit);
        if (mode == 1) {
            // From the page command to the next spread's pixels on the surface (decoded pages,
            // no animation), back and forth between two spreads.
            const int first = view.m_nCurPage;
            int at = first;
            const double next = MedianMs([&] {
                at = at == first ? first + 2 : first;
                view.GotoPage(at, false);
                view.OnDraw();
                PaintSurface(dc, *view.m_pBackBuffer);
            }, 60);
            if (view.m_mapDrawnPages.count(at) == 0) status = 1;
            std::printf("BENCH pageview_next_page_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", next, blit, next / blit);
        }
    }
    dc.SelectObject(wxNullBitmap);
    wxEntryCleanup();
    return status;
}
