// Page decode time of a real-size page (1200x1600 colour) through the library's decoder
// — document built from the bytes, page 0 decoded, the whole page rendered into a picture
// — beside DjVuLibre's own command-line renderer (ddjvu -format=ppm) on the same page.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "doclib/djvu_context.h"
#include "doclib/djvu_convert.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"

namespace {

// Each of nine rounds times the library on a page held in memory, then a ddjvu child process on
// the same bytes saved to a temporary file, and the two medians are printed with their ratio. The
// reference time therefore also covers starting a process, reading the file and writing the PPM. A
// failed open, decode, conversion or ddjvu run returns 1 before the BENCH line is printed.
double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; nine
// samples give index 4, the fifth smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool RunDdjvu(const std::string& in, const std::string& out) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execlp("ddjvu", "ddjvu", "-format=ppm", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp could not start the program. _exit leaves the parent's copied
        // stdio buffers unflushed, and 127 makes the parent's exit check return false.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    const int w = 1200, h = 1600, runs = 9;
    const auto bytes = kvrfixture::MakeDjvuPage(w, h, kvrfixture::PageKind::kColour, 12);
    kvrfixture::TempDir dir;
    const std::string in = dir.path() + "/page.djvu", out = dir.path() + "/page.ppm";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ddjvu first opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    auto context = doclib::djvu::Context::Create("bench");
    if (!context) return 1;

    std::vector<double> ours, ref;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        auto doc = context->OpenDocument(bytes.data(), bytes.size());
        if (!doc || !doc->WaitInit(30000)) return 1;
        auto image = doc->DecodePageNow(30000);
        if (!image) return 1;
        gfx::Picture picture = MakeDIBFromDjVuImage(image, nullptr, nullptr, nullptr);
        if (picture.empty()) return 1;
        // The clock stops while doc, image and picture are still alive, so releasing them is not
        // counted.
        ours.push_back(NowMs() - t0);

        const double t1 = NowMs();
        if (!RunDdjvu(in, out)) {
            std::fprintf(stderr, "ddjvu failed (is djvulibre-bin installed?)\n");
            return 1;
        }
        ref.push_back(NowMs() - t1);
    }
    const double a = Median(ours), b = Median(ref);
    std::printf("BENCH decoder_page_1200x1600_colour %.1f ms ref=%.1f ratio=%.3f\n", a, b, a / b);
    return 0;
}
