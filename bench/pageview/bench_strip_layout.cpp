// One scroll step of the vertical strip of a 1,000-page book in a 1920 x 1080 view (the scroll
// layout and the page layout) against a plain copy of a 1920 x 1080 surface's pixels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

namespace {

template <typename F>
double MedianUs(F&& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work(i);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    constexpr int kWidth = 1920, kHeight = 1080, kPages = 1000;
    TestBook book;
    book.total = kPages;
    book.viewMode = book.prevViewMode = VIEWMODE_VSCROLL;
    book.pageW = 2480, book.pageH = 3508;
    RecordingFrame frame;
    ManualTimers timers;
    CPageViewCore view(&book, &frame, &timers);
    view.SetClientSize(kWidth, kHeight);
    view.m_nTotalPage = kPages;
    view.m_nViewMode = VIEWMODE_VSCROLL;
    view.m_nCurPage = 0;
    view.m_nZoomChoice = 2;  // fit width: several pages tall, a long strip
    view.m_bZoomStepPending = false;
    view.RecalcScrollLayout();
    view.LayoutPages(false);

    const int step = std::max(1, view.m_wndVScrollBar.nPage / 10);
    int pos = view.m_wndVScrollBar.nPos;
    const double layout = MedianUs(
        [&](int) {
            timers.now += 1000;  // a slow scroll: pages stay at full size
            pos += step;
            if (pos >= view.m_wndVScrollBar.MaxPos()) pos = 0;
            view.m_wndVScrollBar.SetPos(pos);
            view.LayoutPages(false);
            view.RecalcScrollLayout();
        },
        5001);

    std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0xFF808080u), to(from.size());
    const double copy = MedianUs(
        [&](int i) {
            from[static_cast<size_t>(i) % from.size()] = static_cast<uint32_t>(i);
            std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        },
        301);
    std::printf("BENCH pageview_strip_scroll_step_1000_pages %.2f us ref=%.2f ratio=%.4f\n", layout, copy, layout / copy);
    // A layout that placed nothing would make the figure meaningless.
    if (view.m_mapPageRect.empty() || view.m_nCurPage <= 0) return 1;
    return to[1] == 0 ? 1 : 0;
}
