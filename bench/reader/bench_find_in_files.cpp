// Find in files over 200 books (about 100 MB of inflated text data): the whole search on its
// worker, from Start to its end on the UI thread, against reading the same books' text layers
// alone (CLBFObject::GetTextDataFromFile in a loop). The best of three runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "doclib/lbf_object.h"
#include "platform/encoding.h"
#include "platform/ui_call.h"
#include "reader/search/folder_search.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;
using namespace foldersearch;

namespace {

constexpr int kBooks = 200, kPages = 2, kItemsPerPage = 15000;
constexpr int kRuns = 3;
constexpr int kBoundMs = 120000;  // a run that takes longer than this ends the benchmark

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lines of words, some starting like the word searched for, and the word itself now and then.
std::u16string PageText(uint32_t seed) {
    static const char* kWords[] = {"reading", "quiet",  "quorum", "of",    "the",    "books", "quorvan", "page",
                                   "light",   "and",    "river",  "stone", "quick",  "word",  "open",    "line"};
    std::string text;
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < kItemsPerPage) {
        state = state * 1664525u + 1013904223u;
        text += (state >> 24) % 97 == 0 ? "Quorvane" : kWords[(state >> 20) % 16];
        text += (state >> 16) % 9 == 0 ? "\n" : " ";
    }
    text.resize(kItemsPerPage);
    return kf::Utf8ToUtf16(text);
}

struct Sink : ISearchSink<FindRow> {
    size_t rows = 0;
    bool ended = false, completed = false;
    void CurrentFile(const std::string&) override {}
    void RowsFound(std::vector<FindRow>&& r) override { rows += r.size(); }
    void SearchEnded(bool c) override {
        ended = true;
        completed = c;
    }
};

}  // namespace

int main() {
    kf::TempDir dir;
    size_t textBytes = 0;
    for (int b = 0; b < kBooks; ++b) {
        kf::Book book = kf::SampleBook(kPages);
        for (int p = 0; p < kPages; ++p)
            book.text->pages[p].blocks = {kf::MakeTextBlock(PageText(static_cast<uint32_t>(b * kPages + p)), 10, 10, 8, 14, 10)};
        textBytes += kf::InflatedTextLayer(*book.text).size();
        const kf::Bytes bytes = kf::WriteKvr(book);
        std::ofstream(dir.path() + "/book" + std::to_string(b) + ".kvr", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::fprintf(stderr, "%d books, %.1f MB of text data\n", kBooks, textBytes / 1048576.0);

    // The reference: the text layers read alone.
    double reference = 1e18;
    for (int run = 0; run < kRuns; ++run) {
        const double start = NowMs();
        size_t read = 0;
        for (int b = 0; b < kBooks; ++b) {
            std::vector<uint8_t> text;
            int pages = 0;
            if (CLBFObject::GetTextDataFromFile(platform::Utf8ToUtf16(dir.path() + "/book" + std::to_string(b) + ".kvr"),
                                                text, pages) == 1)
                read += text.size();
        }
        reference = std::min(reference, NowMs() - start);
        if (read != textBytes) {
            std::fprintf(stderr, "read %zu bytes of text, wrote %zu\n", read, textBytes);
            return 1;
        }
    }

    platform::UiQueue queue;
    queue.Install();
    double search = 1e18;
    size_t rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        Sink sink;
        CFindInFilesSearch finder(sink);
        const double start = NowMs();
        if (!finder.Start({u"quorvane", dir.path(), false})) return 1;
        if (!queue.DrainUntil([&] { return sink.ended; }, kBoundMs) || !sink.completed) {
            std::fprintf(stderr, "the search did not end within %d ms\n", kBoundMs);
            return 1;
        }
        search = std::min(search, NowMs() - start);
        rows = sink.rows;
    }
    queue.Uninstall();
    std::fprintf(stderr, "%zu rows; search %.0f ms, text read alone %.0f ms\n", rows, search, reference);
    std::printf("BENCH find_in_files_200_books %.1f ms ref=%.1f ratio=%.3f\n", search, reference, search / reference);
    return rows > 0 ? 0 : 1;
}
