// The search panel's walk over a generated 2,000-page text layer, for a word found on every
// page, beside a plain scan of the same characters held in one array (upper-cased, then
// searched), in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "reader/document/fake/fake_document.h"
#include "reader/search/search_core.h"

namespace {

// Odd, so the sorted times have a true middle one, index 9 / 2 = 4.
constexpr int kPages = 2000, kRuns = 9;

// The steady clock's epoch is arbitrary, so only the difference of two readings means anything.
double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A page of 30 lines of running text; the word "gathering" stands once in line 17.
std::u16string PageText(int page) {
    static const std::u16string words[] = {u"paper ", u"sheet ", u"mould ", u"folding ", u"ink ", u"type ",
                                           u"water ", u"fibre ", u"press ", u"spine ", u"margin ", u"letter "};
    std::u16string text;
    for (int line = 0; line < 30; ++line) {
        for (int w = 0; w < 9; ++w) text += words[(page * 7 + line * 3 + w) % 12];
        if (line == 17) text += u"Gathering ";
        text += u'\n';
    }
    return text;
}

}  // namespace

int main() {
    bench::BoundRun("bench_search", 120);
    FakeDocument doc(kPages);
    std::vector<tagTEXT_PAGEOBJECT> pages;
    std::vector<tagTEXT_OBJDATA> objects;
    std::u16string all;
    for (int p = 0; p < kPages; ++p) {
        const std::u16string text = PageText(p);
        all += text;
        tagTEXT_PAGEOBJECT page;
        tagTEXT_BLOCK block;
        block.pageIndex = p;
        for (char16_t c : text) {
            tagTEXT_OBJDATA o;
            o.flags = 1;
            o.code = c;
            block.objects.push_back(o);
        }
        block.objectCount = static_cast<int>(block.objects.size());
        // The copy has to come before the block is moved into its page, which would leave no
        // objects to take.
        objects.insert(objects.end(), block.objects.begin(), block.objects.end());
        page.blocks.push_back(std::move(block));
        page.blockCount = 1;
        pages.push_back(std::move(page));
    }
    doc.SetTextLayer(std::move(pages), std::move(objects));
    const std::u16string query = search::PrepareQuery(u"gathering");

    std::vector<double> walk, scan;
    size_t walkHits = 0, scanHits = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Walk and scan take turns within a run, so a change in the machine's load falls on both.
        double t = NowMs();
        size_t hits = 0;
        search::SearchDocument(doc, query, [] { return false; },
                               [&hits](std::vector<search::SearchRow>&& rows) { hits += rows.size(); });
        walk.push_back(NowMs() - t);
        walkHits = hits;

        t = NowMs();
        // The copy is timed as part of the scan, and leaves the mixed-case text whole for the next
        // run.
        std::u16string upper = all;
        for (char16_t& c : upper) c = search::UpperChar(c);
        hits = 0;
        // Each search resumes just past the last hit, so hits never overlap.
        for (size_t at = upper.find(query); at != std::u16string::npos; at = upper.find(query, at + query.size()))
            ++hits;
        scan.push_back(NowMs() - t);
        scanHits = hits;
    }
    // The counts are those of the last run; a wrong one makes the times meaningless, so no result
    // is printed.
    if (walkHits != static_cast<size_t>(kPages) || scanHits != static_cast<size_t>(kPages)) {
        bench::CannotMeasure("search_2000_pages", "hits: walk " + std::to_string(walkHits) + ", scan " +
                                                      std::to_string(scanHits) + ", wanted " + std::to_string(kPages));
        return 1;
    }
    std::sort(walk.begin(), walk.end());
    std::sort(scan.begin(), scan.end());
    const double a = walk[kRuns / 2], b = scan[kRuns / 2];
    // A ratio above 1 means the walk is slower: 3 ms against 2 ms gives 1.500.
    std::printf("BENCH search_2000_pages %.2f ms ref=%.2f ratio=%.3f\n", a, b, a / b);
    return 0;
}
