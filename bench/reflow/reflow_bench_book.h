/*
 * Builds a repeatable pseudo-random book and loads it into a FakeDocument as its text layer.
 * MakeBook starts its own Random from a fixed seed, so every call yields the same text and timings
 * stay comparable. Each character goes into its page's block and also into one flat list for the
 * whole book, and the document receives both. NoWindow supplies the reflow port with empty
 * callbacks.
 */
#pragma once
// The 1,000-page book the reflow benchmarks lay out (about 600 characters a page: Hangul and
// Latin words, body text, bold words and a heading a page), and a layout port that does nothing.
#include <cstdint>
#include <vector>

#include "reader/document/fake/fake_document.h"
#include "reader/reflow/discrete_layout.h"

namespace reflow_bench {

constexpr int kPages = 1000;

class Random {
public:
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Dropping the low 8
        // bits, the least random ones, leaves a 24-bit result.
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    // Gives 0 to n - 1; n must be positive, since zero would divide by zero.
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
        // The size is tested between words only, so a page can overshoot: 599 objects plus a
        // 7-letter word and its separator make 607.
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
        // The copy must come before the block is moved into its page, which takes its objects
        // away.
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

}  // namespace reflow_bench
