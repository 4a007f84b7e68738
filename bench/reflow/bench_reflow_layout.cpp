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
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/discrete_layout.h"

namespace {

constexpr int kPages = 1000;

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
