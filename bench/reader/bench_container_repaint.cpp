// A repaint of the document container with a 2560 x 1600 skin against a blit of a ready
// surface of that size into the same target. The skin is stretched once; every repaint
// after that should cost about one blit.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "reader/ui/wx_paint.h"

namespace {

constexpr int kWidth = 2560, kHeight = 1600;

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
    // A skin picture of the size, with detail so the stretch does real work.
    auto picture = gfx::Image::create(kWidth, kHeight);
    if (!picture) return 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture->set_pixel(x, y, 0xFF000000u | ((x * 255 / kWidth) << 16) | ((y * 255 / kHeight) << 8) | ((x ^ y) & 0xFF));
    wxBitmap target(kWidth, kHeight, 24);
    wxMemoryDC dc(target);
    CSkinBackground background;
    auto ready = gfx::Surface::create(kWidth, kHeight);
    if (!ready) return 1;
    ready->clear(0xFF336699);
    const int runs = 15;
    PaintSurface(dc, *ready);  // warm-up of the target
    const double blit = MedianMs([&] { PaintSurface(dc, *ready); }, runs);
    const double first = MedianMs([&] {
        CSkinBackground fresh;
        if (gfx::Surface* s = fresh.Render(kWidth, kHeight, &*picture)) PaintSurface(dc, *s);
    }, 5);
    background.Render(kWidth, kHeight, &*picture);
    const double repaint = MedianMs([&] {
        if (gfx::Surface* s = background.Render(kWidth, kHeight, &*picture)) PaintSurface(dc, *s);
    }, runs);
    std::printf("BENCH container_repaint_2560x1600 %.2f ms ref=%.2f ratio=%.2f\n", repaint, blit, repaint / blit);
    std::printf("BENCH container_first_paint_2560x1600 %.2f ms ref=%.2f ratio=%.2f\n", first, blit, first / blit);
    dc.SelectObject(wxNullBitmap);
    wxEntryCleanup();
    return 0;
}
