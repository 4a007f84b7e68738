// A page on screen against DjVuLibre drawing the same page, at 1,000, 2,000 and 2,560 px wide,
// for real-size pages made by DjVuLibre's encoders (colour 2,480x3,508, bilevel 3,320x4,515, a
// 6,000 px colour scan):
//  - render_<page>_<width>: the library's synchronous whole-page road through CDecodeMgr (page
//    decoded, drawn into its picture) beside DjVuLibre's C API doing the same work in this
//    process, each from the page's built document;
//  - kvrdump_<page>_<width>: `kvrdump BOOK --render P --width W` beside `ddjvu -page=P
//    -size=Wx99999` of the same page, whole processes.
// The runs of both sides interleave, taking turns at going first; each figure is a median.
#include <sys/wait.h>

#include <memory>
#include <string>

#include "bench/doclib/bench_support.h"
#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace kf = kvrfixture;

namespace {

struct PageSpec {
    const char* name;
    int width, height;
    kf::PageKind kind;
};

bool Run(const std::vector<std::string>& argv) {
    std::fflush(nullptr);  // nothing buffered is written twice by the child
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    SetLogConsoleEcho(false);
    bench::PrintCpus();
    const PageSpec specs[] = {
        {"colour_2480", 2480, 3508, kf::PageKind::kColour},
        {"bilevel_3320", 3320, 4515, kf::PageKind::kBilevel},
        {"colour_6000", 6000, 4500, kf::PageKind::kColour},
    };
    const int widths[] = {1000, 2000, 2560};
    kf::TempDir dir;
    kf::Book book;
    for (const auto& spec : specs) {
        kf::Page page;
        page.djvu = kf::MakeDjvuPage(spec.width, spec.height, spec.kind, 11);
        page.thumbnail = kf::MakeDjvuPage(spec.width / 16, spec.height / 16, spec.kind, 11);
        page.width = static_cast<uint16_t>(spec.width);
        page.height = static_cast<uint16_t>(spec.height);
        book.pages.push_back(page);
    }
    const std::string bookPath = dir.path() + "/book.kvr";
    bench::WriteBytes(bookPath, kf::WriteKvr(book));
    const std::string kvrdump = bench::ProgramDir() + "/kvrdump";
    const std::string png = dir.path() + "/page.png", ppm = dir.path() + "/page.ppm";

    auto doc = std::make_shared<CLBFObject>(0);
    doc->SetOpenPause(0);
    if (!doc->Open(bookPath.c_str())) return 1;
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    bench::Reference reference;
    {
        CDecodeMgr mgr(doc, pages);
        for (size_t p = 0; p < std::size(specs); ++p) {
            const PageSpec& spec = specs[p];
            const std::string single = dir.path() + "/" + spec.name + ".djvu";
            bench::WriteBytes(single, book.pages[p].djvu);
            const int runs = spec.width > 4000 ? 4 : 6;
            for (int width : widths) {
                const int height = static_cast<int>(static_cast<int64_t>(width) * spec.height / spec.width);
                std::vector<double> ours, ref, ourTool, refTool;
                std::vector<uint32_t> pixels;
                auto library = [&] {
                    const double t0 = bench::NowMs();
                    int dpi = 0;
                    const bool ok = !mgr.GetDecodedImage(static_cast<int>(p), GRect(0, 0, width, height), dpi).empty();
                    ours.push_back(bench::NowMs() - t0);
                    return ok;
                };
                auto djvulibre = [&] {
                    const double t0 = bench::NowMs();
                    const bool ok = reference.Render(book.pages[p].djvu, width, pixels);
                    ref.push_back(bench::NowMs() - t0);
                    return ok;
                };
                auto tool = [&] {
                    const double t0 = bench::NowMs();
                    const bool ok = Run({kvrdump, bookPath, "--render", std::to_string(p), "--width",
                                         std::to_string(width), "--out", png});
                    ourTool.push_back(bench::NowMs() - t0);
                    return ok;
                };
                auto ddjvu = [&] {
                    const double t0 = bench::NowMs();
                    const bool ok = Run({"ddjvu", "-format=ppm", "-page=1", "-size=" + std::to_string(width) + "x99999",
                                         single, ppm});
                    refTool.push_back(bench::NowMs() - t0);
                    return ok;
                };
                // In-process pairs first, then the processes, each pair in turn order so that
                // neither side always runs after the other.
                for (int i = 0; i < runs; ++i)
                    if (!(i % 2 ? djvulibre() && library() : library() && djvulibre())) return 1;
                for (int i = 0; i < runs; ++i)
                    if (!(i % 2 ? ddjvu() && tool() : tool() && ddjvu())) return 1;
                const std::string suffix = std::string(spec.name) + "_" + std::to_string(width);
                bench::Bench("render_" + suffix, bench::Median(ours), "ms", bench::Median(ref));
                bench::Bench("kvrdump_" + suffix, bench::Median(ourTool), "ms", bench::Median(refTool));
            }
        }
        pages->Stop(1);
    }
    return 0;
}
