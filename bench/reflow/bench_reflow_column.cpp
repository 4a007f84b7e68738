// The reflow column (view mode 8) on a 1,000-page book (about 600 characters a page: Hangul
// and Latin words, bold words, a heading a page), measured with Pango, run under a display:
//   - a full column pass (fonts made and characters measured anew) beside the paginated
//     layout's size and position phases of the same book in the same run; it should stay
//     within 1.5x;
//   - a 1920 x 1080 paint of the column (smooth text off) beside the PaintSurface blit of
//     the same surface, painted again (its bands composed before); it should stay within 6x;
//   - the same paint a screen further down (every band composed anew), beside the blit; each
//     round is printed with the glyphs it drew for the first time.
// Fixed run counts bound it, and the whole run is bounded.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reflow/reflow_bench_book.h"
#include "gfx/text.h"
#include "platform/ui_call.h"
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/column_view_core.h"
#include "reader/reflow/discrete_layout.h"
#include "reader/ui/wx_paint.h"

namespace {

using namespace reflow_bench;
constexpr int kWidth = 1920, kHeight = 1080;

class NoFrame : public IViewFrame {
public:
    void ShowMessage(int, int, long) override {}
    void ShowPage(int, int, int, bool) override {}
};

template <class F>
double Ms(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's processor time in milliseconds (what load on other threads moves least).
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::BoundRun("bench_reflow_column", 300);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    {
        platform::UiQueue queue;
        queue.Install();
        FakeDocument doc(kPages, tagSIZE{2480, 3508});
        doc.SetDPI(0, 300);
        doc.SetDefaultTextMinSize(10);
        MakeBook(doc);
        tagReflowSetting* s = doc.GetReflowSetting();
        s->nAlign = 0, s->nLineGap = 10, s->nIndent = 10;

        // The paginated layout's two phases, each run anew.
        NoWindow window;
        reflow::CDiscreteReflowLayout paginated(&doc, &window, gfx::PangoMeasurer(), [](const std::string&) {});
        paginated.InitialUpdate();
        paginated.SetViewMode(6);
        paginated.SetClientSize(kWidth, kHeight);

        // The column: its worker stays asleep (no size is given to the core before the
        // passes below run on this thread).
        NoFrame frame;
        doc.SetViewMode(8);
        reflow::CReflowColumnCore column(&doc, &frame, gfx::PangoMeasurer(), [](const std::string&) {});
        column.OnInitialUpdate("Sans", "Sans");
        reflow::CReflowColumnLayout& layout = column.Layout();

        auto columnPass = [&] {
            layout.Fonts().Clear();
            layout.SetClientSize(kWidth, kHeight);
            layout.LayoutNow();
        };
        auto phases = [&] {
            paginated.CalcObjSize();
            paginated.CalcObjPosition();
        };
        // Warm Pango's own caches once on both sides.
        phases();
        columnPass();
        if (!layout.Published() || layout.Published()->ItemCount() == 0) {
            bench::CannotMeasure("reflow_column_pass", "the column laid nothing out");
            return 1;
        }
        std::vector<double> refs, passes;
        for (int round = 0; round < 5; ++round) {
            refs.push_back(Ms(phases));
            passes.push_back(Ms(columnPass));
        }
        const double ref = Median(refs), pass = Median(passes);
        std::printf("# %d items, %d lines, column %d pixels long\n", layout.Published()->ItemCount(),
                    static_cast<int>(layout.Published()->lines.size()), layout.Published()->penY);
        std::printf("BENCH reflow_column_pass %.1f ms ref=%.1f ratio=%.3f\n", pass, ref, pass / ref);

        // The paint of a screen of the column in the middle of the book.
        queue.DrainUntil([&] { return layout.IsLayoutDone(); }, 60000);
        column.OnSize(kWidth, kHeight);
        queue.DrainUntil([&] { return column.Scroll().max > 0; }, 60000);
        column.GoToPage(kPages / 2);
        wxBitmap target(kWidth - reflow::kColumnScrollBarWidth, kHeight, 24);
        wxMemoryDC dc(target);
        gfx::Surface* surface = column.Paint();
        if (!surface) {
            bench::CannotMeasure("reflow_column_paint_1920x1080", "no back buffer");
            return 1;
        }
        PaintSurface(dc, *surface, true);
        std::vector<double> blits, paints;
        for (int round = 0; round < 30; ++round) {
            blits.push_back(Ms([&] { PaintSurface(dc, *surface, true); }));
            paints.push_back(Ms([&] { surface = column.Paint(); }));
        }
        const double blit = Median(blits), paint = Median(paints);
        std::printf("BENCH reflow_column_paint_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", paint, blit, paint / blit);
        // Each round is shown with the glyphs it drew for the first time: the first rounds
        // meet most of the book's characters, the later ones mostly glyphs drawn before.
        // Each round also shows the paint thread's processor time, and the glyphs the paint
        // drew itself (not found drawn by a helper) among those new to it.
        std::vector<double> fresh, cpu;
        std::printf("# screens further down (ms / cpu ms / glyphs new to the paint / drawn by it):");
        for (int round = 0; round < 15; ++round) {
            column.OnVScroll(reflow::ColumnScroll::PageDown);
            const size_t glyphsBefore = gfx::DrawnGlyphsKept();
            const gfx::SharedGlyphStats storeBefore = gfx::SharedGlyphs();
            const size_t helperBefore = column.Ahead().GlyphsDrawn();
            const double cpuBefore = ThreadCpuMs();
            fresh.push_back(Ms([&] { surface = column.Paint(); }));
            cpu.push_back(ThreadCpuMs() - cpuBefore);
            const size_t glyphsAfter = gfx::DrawnGlyphsKept();
            // Glyphs put in the store during the paint and not by the helper.
            const long drawnHere = static_cast<long>(gfx::SharedGlyphs().made - storeBefore.made) -
                                   static_cast<long>(column.Ahead().GlyphsDrawn() - helperBefore);
            std::printf(" %.2f/%.2f/%zu/%ld", fresh.back(), cpu.back(),
                        glyphsAfter >= glyphsBefore ? glyphsAfter - glyphsBefore : glyphsAfter, std::max(0L, drawnHere));
        }
        std::printf("\n# paint thread processor time, median %.2f ms\n", Median(cpu));
        const double scrolled = Median(fresh);
        std::printf("BENCH reflow_column_paint_scrolled_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", scrolled, blit,
                    scrolled / blit);
    }
    wxEntryCleanup();
    return 0;
}
