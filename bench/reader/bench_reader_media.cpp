// The reader's UI thread while pages with media items come into view: a book of 6 colour
// pages (DjVuLibre's encoders) in single-page view at fit page, whose pages 2 to 5 carry a
// movie, a sound, a QuickTime movie and a 3D model (the first item of each player, so its
// library is opened and its player made on the way), paged through once on 2 cores with the
// reader's heartbeat on, each key waiting for a still screen. Figure:
//   reader_media_longest_stall  the UI thread's longest pause while paging, against paging the
//                               same pages without the items (the medians of three runs each,
//                               in turn).
// A figure that cannot be measured says why in one line; the run is bounded.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "media_fixtures.h"
#include "platform/clock.h"
#include "players/model3d/tests/model_fixtures.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenbench::Stage;
using screenwatch::Clock;

constexpr int kPages = 6, kW = 1250, kH = 1750;

kvrfixture::Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return kvrfixture::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The book, with or without its items. Empty on success, else why not; throws what the
// encoders throw.
std::string MakeBook(const std::string& work, const std::string& path, bool media) {
    kvrfixture::Book b;
    b.document_id = media ? "1B0C4E2A-5D6F-4A7B-8C9D-0E1F2A3B4C5D" : "2C1D5F3B-6E7A-4B8C-9DAE-1F2A3B4C5D6E";
    for (int i = 0; i < kPages; ++i) {
        const uint32_t seed = 1 + static_cast<uint32_t>(i % 4);
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(kW, kH, kvrfixture::PageKind::kColour, seed);
        page.thumbnail = kvrfixture::MakeDjvuPage(kW / 8, kH / 8, kvrfixture::PageKind::kColour, seed);
        page.width = kW;
        page.height = kH;
        b.pages.push_back(std::move(page));
    }
    b.default_view = {1, kW, kH, 3, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};  // single page, fit page
    b.metadata_xml = kvrfixture::MetadataXml("Media stall book", "bench_reader_media");
    b.start_pages = {{1, 1}};
    if (media) {
        const auto item = [](const char16_t* name, int page, kvrfixture::Bytes bytes) {
            kvrfixture::MediaItem m;
            m.name = name;
            m.page = static_cast<int16_t>(page);
            m.x = 200;
            m.y = 400;
            m.width = 800;
            m.height = 600;
            m.bytes = std::move(bytes);
            return m;
        };
        const std::string cube = model3d_test::GreyCube(30.0f);
        b.media = {item(u"green.avi", 1, ReadAll(movie_test::MakeMedia(work, movie_test::Media::SolidGreenAvi))),
                   item(u"tone.wav", 2, ReadAll(movie_test::MakeMedia(work, movie_test::Media::Wav))),
                   item(u"clip.mov", 3, ReadAll(movie_test::MakeMedia(work, movie_test::Media::MjpegQuickTime))),
                   item(u"cube.x", 4, kvrfixture::Bytes(cube.begin(), cube.end()))};
        for (const auto& m : b.media)
            if (m.bytes.empty()) return "a media item could not be made";
    }
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(b);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? std::string() : "the book could not be written to " + path;
}

// The UI thread's longest pause while paging once through the book; -1 when the reader did
// not come to a still screen after its start.
double PagingStall(Stage& stage, const std::string& book) {
    static int run = 0;
    screenwatch::ScreenWatcher& watcher = stage.Watcher();
    // Every run meets the GL driver's shader cache empty, as a reader's first 3D page does.
    const std::string shaders = stage.Work() + "/shader-cache-" + std::to_string(++run);
    setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
    screenbench::WriteReaderSettings(stage.Work(), false);
    const std::string beats = stage.Work() + "/heartbeat.txt";
    std::remove(beats.c_str());
    setenv("QUORVANE_HEARTBEAT_FILE", beats.c_str(), 1);
    watcher.Read();
    const Clock::time_point start = Clock::now();
    bench::Program program(screenbench::ReaderArgs(book), stage.ProgramLog());
    unsetenv("QUORVANE_HEARTBEAT_FILE");
    unsetenv("MESA_SHADER_CACHE_DIR");
    if (!program.Started()) return -1;
    screenbench::PinToTwoCores(program.Pid());
    if (!watcher.WatchUntilStill(start, screenbench::kSettled, 60s).settled) return -1;
    const uint64_t from = platform::NowMs();
    for (int i = 1; i < kPages; ++i) watcher.KeyAndWatch("Next", screenbench::kSettled, 15s);
    const double longest = screenbench::LongestPause(beats, from, platform::NowMs());
    program.Stop();
    std::this_thread::sleep_for(500ms);
    return longest;
}

}  // namespace

int main() {
    const char* name = "bench_reader_media";
    bench::BoundRun(name, 295);
    Stage stage(name);
    if (!stage.Ok()) return 1;
    const std::string withItems = stage.Work() + "/media.kvr", without = stage.Work() + "/plain.kvr";
    std::string why;
    try {
        why = MakeBook(stage.Work(), withItems, true);
        if (why.empty()) why = MakeBook(stage.Work(), without, false);
    } catch (const std::exception& e) {
        why = std::string("the pages or clips could not be encoded: ") + e.what();
    }
    std::vector<double> media, plain;
    for (int round = 0; round < 3 && why.empty(); ++round) {
        const double m = PagingStall(stage, withItems), p = m < 0 ? -1 : PagingStall(stage, without);
        if (m < 0 || p < 0) why = "the reader did not come to a still screen after its start";
        media.push_back(m);
        plain.push_back(p);
        std::fprintf(stderr, "%s: round %d: %.0f ms with the items, %.0f ms without\n", name, round + 1, m, p);
    }
    if (!why.empty()) {
        bench::CannotMeasure(std::string(name) + " reader_media_longest_stall", why);
        return 1;
    }
    screenbench::Line("reader_media_longest_stall", screenbench::Median(media), "ms", screenbench::Median(plain));
    return 0;
}
