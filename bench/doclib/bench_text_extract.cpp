// The reflow text build: text_extract_1000_pages builds the text tables of a 1000-page layer
// from inflated bytes, against inflating the layer (zlib) once.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "doclib/services.h"
#include "doclib/text_extract.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;

namespace {

// Compresses a generated text layer once, then in seven rounds times inflating it and building the
// text tables from the inflated bytes. Inflating is both the reference and the source of the
// build's input, so it comes first in each round. The result is the median build time over the
// median inflate time.
double NowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Needs at least one sample; the seven rounds give index 3, the fourth smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void TextBuild() {
    kf::TextLayer layer;
    for (int n = 1; n <= 1000; ++n) {
        kf::TextPage page;
        page.page_number = static_cast<uint16_t>(n);
        // The offset grows by 60 per block, giving 20, 80, 140 and 200, so the four blocks of a
        // page differ though their text is the same.
        for (int b = 0; b < 4; ++b)
            page.blocks.push_back(kf::MakeTextBlock(
                u"The quick brown fox jumps over the lazy dog.\nAnd again, the quick fox.", 20,
                static_cast<int16_t>(20 + 60 * b), 8, 14, 10));
        layer.pages.push_back(page);
    }
    const kf::Bytes inflated = kf::InflatedTextLayer(layer);
    // compressBound gives the worst-case size, so the buffer cannot be too small; compress then
    // overwrites packedSize with the real length, to which the buffer is cut.
    uLongf packedSize = compressBound(static_cast<uLong>(inflated.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, inflated.data(), static_cast<uLong>(inflated.size()));
    packed.resize(packedSize);
    const std::vector<tagSIZE> sizes(1000, tagSIZE{600, 800});

    std::vector<double> build, inflate;
    for (int round = 0; round < 7; ++round) {
        std::vector<uint8_t> out;
        double t0 = NowMs();
        doclib::InflateTextLayer(packed, static_cast<uint32_t>(inflated.size()), out);
        inflate.push_back(NowMs() - t0);
        std::vector<tagTEXT_PAGEOBJECT> pages;
        std::vector<tagTEXT_OBJDATA*> objects;
        doclib::TextExtractInput in;
        // Borrows the buffer of out, which must stay alive and unresized until ExtractReflowText
        // returns.
        in.data = out.data();
        in.size = out.size();
        in.pageCount = 1000;
        // The page index goes straight into sizes, so it must lie in 0 to 999, although the
        // layer's page numbers start at 1.
        in.pageSize = [&sizes](int p) { return sizes[static_cast<size_t>(p)]; };
        t0 = NowMs();
        doclib::ExtractReflowText(in, pages, objects);
        build.push_back(NowMs() - t0);
    }
    const double a = Median(build), b = Median(inflate);
    std::printf("BENCH text_extract_1000_pages %.2f ms ref=%.2f ratio=%.3f\n", a, b, a / b);
}

}  // namespace

int main() {
    SetLogConsoleEcho(false);
    TextBuild();
    return 0;
}
