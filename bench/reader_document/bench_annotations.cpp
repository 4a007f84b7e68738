// Loading and saving a heavily annotated book through the reader's annotation list (records
// turned into annotations with their smoothed curves, then back into records and written)
// beside the document library writing the same records alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "doclib/lbf_object.h"
#include "reader/document/annotation_list.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest run: the flushes to disk make single runs noisy, and the fastest is the one
// least disturbed by other writers on the machine.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

template <typename R>
std::vector<R*> Pointers(const std::vector<R>& records) {
    std::vector<R*> out;
    for (const R& r : records) out.push_back(const_cast<R*>(&r));
    return out;
}

}  // namespace

int main() {
    constexpr int kAnnotations = 5000, kPoints = 200, kRuns = 21;
    kvrfixture::Book book = kvrfixture::SmallBook();
    book.annotations = {};
    for (int i = 0; i < kAnnotations; ++i) {
        kvrfixture::Stroke s{static_cast<uint16_t>(i % 3), {}, 1.0f, 0x00FF00FFu, i % 2 ? 10 : 3};
        for (int p = 0; p < kPoints; ++p)
            s.points.push_back({static_cast<int16_t>((p * 7 + i) % 600), static_cast<int16_t>((p * 3 + i) % 800)});
        (i % 2 ? book.annotations.light_pens : book.annotations.scribbles).push_back(s);
    }
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/book.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    CLBFObject doc(0);
    doc.SetOpenPause(0);
    doc.SetMessageSink([](const LibraryMessage&) {});
    if (doc.Open(path.c_str()) != 1) {
        std::fprintf(stderr, "cannot open the benchmark book\n");
        return 1;
    }
    const tagAnnotations& records = doc.GetAnnotations();
    auto throughTheList = [&] {
        CAnnotationList list;
        list.LoadAnnotations(doc, nullptr);
        return list.GetAnnotationCount() == kAnnotations && list.SaveAnnotations(doc, nullptr, 1);
    };
    auto libraryAlone = [&] {
        return doc.SaveAnnotation(Pointers(records.bookmarks), Pointers(records.lightPens), Pointers(records.scribbles),
                                  Pointers(records.lines), Pointers(records.memos)) == 1;
    };
    // Both write and flush the same bytes; the order alternates so neither always follows
    // the other's flush.
    std::vector<double> ours, ref;
    if (!throughTheList() || !libraryAlone()) return 1;  // warm up: first touches of memory and file
    for (int run = 0; run < kRuns; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool mine = (turn == 0) == (run % 2 == 0);
            const double t0 = NowMs();
            if (!(mine ? throughTheList() : libraryAlone())) return 1;
            (mine ? ours : ref).push_back(NowMs() - t0);
        }
    }
    const double a = Fastest(ours), b = Fastest(ref);
    std::printf("BENCH annotations_load_save_5000x200 %.1f ms ref=%.1f ratio=%.3f\n", a, b, a / b);
    return 0;
}
