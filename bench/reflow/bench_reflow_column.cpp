// The reflow column (view mode 8) on a 1,000-page book (about 600 characters a page: Hangul
// and Latin words, bold words, a heading a page), measured with Pango, run under a display:
//   - a full column pass (fonts made and characters measured anew) beside the paginated
//     layout's size and position phases of the same book in the same run; it should stay
//     within 1.5x;
//   - a 1920 x 1080 paint of the column (smooth text off) beside the PaintSurface blit of
//     the same surface, painted again (its bands composed before); it should stay within 6x;
//   - the same paint a screen further down (every band composed anew), beside the blit.
// Fixed run counts bound it, and the whole run is bounded.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_bound.h"
#include "platform/ui_call.h"
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/column_view_core.h"
#include "reader/reflow/discrete_layout.h"
#include "reader/shell/wx_paint.h"

namespace {

constexpr int kPages = 1000;
constexpr int kWidth = 1920, kHeight = 1080;

class Random {
public:
    uint32_t Next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t m_state = 12345;
};

tagTEXT_OBJDATA Char(char16_t code, int size, int style) {
    tagTEXT_OBJDATA o;
    o.flags = code == 10 ? 5 : 1;
    o.code = code;
    o.width = static_cast<int16_t>(size);
    o.height = static_cast<int16_t>(size * 4 / 3);
    o.fontSize = static_cast<uint8_t>(size);
    o.style = static_cast<uint8_t>(style);
    return o;
}

void MakeBook(FakeDocument& doc) {
    Random r;
    std::vector<tagTEXT_PAGEOBJECT> pages(kPages);
    std::vector<tagTEXT_OBJDATA> all;
    for (int p = 0; p < kPages; ++p) {
        tagTEXT_BLOCK block;
        block.pageIndex = p;
        auto put = [&](char16_t c, int size, int style) {
            block.objects.push_back(Char(c, size, style));
            block.objects.back().pageIndex = p;
        };
        for (int i = 0; i < 12; ++i) put(static_cast<char16_t>(0xAC00 + r.Below(400)), 14, 4);
        put(10, 14, 4);
        while (block.objects.size() < 600) {
            const bool bold = r.Below(20) == 0;
            const int length = 2 + r.Below(6);
            const bool latin = r.Below(4) == 0;
            for (int i = 0; i < length; ++i)
                put(latin ? static_cast<char16_t>(u'a' + r.Below(26)) : static_cast<char16_t>(0xAC00 + r.Below(2000)),
                    10, bold ? 4 : 0);
            put(r.Below(30) == 0 ? 10 : u' ', 10, 0);
        }
        block.objectCount = static_cast<int32_t>(block.objects.size());
        all.insert(all.end(), block.objects.begin(), block.objects.end());
        pages[static_cast<size_t>(p)].blocks.push_back(std::move(block));
        pages[static_cast<size_t>(p)].blockCount = 1;
    }
    doc.SetTextLayer(std::move(pages), std::move(all));
}

class NoWindow : public reflow::IDiscreteReflowPort {
public:
    void StartTimer(int, int) override {}
    void KillTimer(int) override {}
    void GoToDocPage() override {}
    void GoToScreenPage(int, bool) override {}
    void EndWaitCursor() override {}
    void Invalidate() override {}
};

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
        std::vector<double> fresh;
        for (int round = 0; round < 15; ++round) {
            column.OnVScroll(reflow::ColumnScroll::PageDown);
            fresh.push_back(Ms([&] { surface = column.Paint(); }));
        }
        const double scrolled = Median(fresh);
        std::printf("BENCH reflow_column_paint_scrolled_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", scrolled, blit,
                    scrolled / blit);
    }
    wxEntryCleanup();
    return 0;
}
