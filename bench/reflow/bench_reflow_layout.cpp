// The paginated reflow layout of a 1,000-page book (about 600 characters a page: Hangul
// and Latin words, body text, bold words and a heading a page) in a 1920 x 1080 window,
// measured with Pango:
//   - the size phase against measuring each distinct font and character of the book once
//     with the same measurer (the least any size phase must do); it should stay within 2x;
//   - the position phase (a resize or a line-gap change) against the size phase; it should
//     stay within 0.25x.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <set>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reflow/reflow_bench_book.h"
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/discrete_layout.h"

namespace {

using namespace reflow_bench;

// The calling thread's processor time: every phase here runs on it, and on a shared machine
// the wall clock also counts the time other programs had the processor.
double ThreadMs() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
double Ms(F&& work) {
    const double start = ThreadMs();
    work();
    return ThreadMs() - start;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    bench::BoundRun("bench_reflow_layout", 240);
    FakeDocument doc(kPages, tagSIZE{2480, 3508});
    doc.SetDPI(0, 300);
    doc.SetDefaultTextMinSize(10);
    MakeBook(doc);
    NoWindow window;
    reflow::CDiscreteReflowLayout layout(&doc, &window, gfx::PangoMeasurer(), [](const std::string&) {});
    layout.InitialUpdate();
    layout.SetViewMode(6);
    layout.SetClientSize(1920, 1080);

    // Each distinct font and character of the book, with the fonts the layout makes.
    std::set<std::pair<reflow::tagReflowFontKey, char16_t>> distinct;
    doc.WithTextLayer([&](const DocTextLayer& text) {
        for (const tagTEXT_OBJDATA* o : text.objects)
            if ((o->flags & 7) == 1 && o->code != 10) distinct.insert({layout.FontKeyOf(*o), o->code});
    });
    const reflow::ReflowFontRules rules = layout.Fonts().Rules();
    auto reference = [&] {
        int sink = 0;
        for (const auto& [key, code] : distinct)
            sink += gfx::PangoMeasurer().Measure(reflow::MakeFontSpec(key, rules), code).width;
        if (sink < 0) std::puts("");
    };

    // Warm Pango's own caches once, so both sides measure with warm fonts.
    reference();
    if (layout.CalcObjSize() != 1 || layout.CalcObjPosition() != 1) {
        bench::CannotMeasure("reflow_size_phase", "the layout failed");
        return 1;
    }
    std::vector<double> refs, sizes, positions;
    for (int round = 0; round < 7; ++round) {
        refs.push_back(Ms(reference));
        sizes.push_back(Ms([&] { layout.CalcObjSize(); }));
        positions.push_back(Ms([&] { layout.CalcObjPosition(); }));
    }
    const double ref = Median(refs), size = Median(sizes), position = Median(positions);
    std::printf("# %zu objects, %zu distinct font and character pairs, %d screen pages\n",
                layout.Objects().size(), distinct.size(), layout.GetScreenPages());
    std::printf("BENCH reflow_size_phase %.1f ms ref=%.1f ratio=%.3f\n", size, ref, size / ref);
    std::printf("BENCH reflow_position_phase %.1f ms ref=%.1f ratio=%.3f\n", position, size, position / size);
    return 0;
}
