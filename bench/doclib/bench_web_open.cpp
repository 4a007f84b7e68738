// A web book's first page over a slow link: nginx on the loopback behind a proxy that holds
// every chunk half a round trip each way (and a new connection one round trip more), at 0, 50
// and 100 ms round trip.
//  - web_first_page_<rtt>ms: from CWEBLBFObject::Open to page 0 drawn 1,000 px wide by
//    CDecodeMgr, on a 120-page book of real DjVu pages, against a plain client on one
//    connection through the same proxy fetching the head, the page table and page 0 in three
//    range requests, then DjVuLibre drawing that page at the same width;
//  - web_requests_first_page / web_connections_first_page: what the library used up to that
//    page (at 100 ms), against 4 requests and 1 connection;
//  - web_bytes_first_page_300: body bytes received up to page 0 of the 300-page book of
//    2,480x3,508 pages (the reader document benchmark's book), against the file's size.
// With --kvrdump PROGRAM, that program is also run as `PROGRAM URL --render 0 --width 1000`
// through the 100 ms proxy, and nginx's log of its requests is printed (lines starting "#").
#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/doclib/bench_support.h"
#include "doclib/decode_mgr.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "doclib/web_lbf_object.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"
#include "testing/testweb/delay_proxy.h"
#include "testing/testweb/nginx_server.h"

namespace kf = kvrfixture;

namespace {

constexpr int kWidth = 1000;

struct BookFile {
    std::string name;
    kf::Bytes bytes;
    kf::Layout layout;
};

BookFile MakeBook(const std::string& name, int pages, int width, int height, const std::string& folder) {
    kf::Book book;
    kf::Page page;
    page.djvu = kf::MakeDjvuPage(width, height, kf::PageKind::kColour, 11);
    page.thumbnail = kf::MakeDjvuPage(width / 16, height / 16, kf::PageKind::kColour, 11);
    page.width = static_cast<uint16_t>(width);
    page.height = static_cast<uint16_t>(height);
    book.pages.assign(static_cast<size_t>(pages), page);
    book.metadata_xml = "<meta/>";
    book.contents = {{1, u"Start", u"page-1"}};
    BookFile f{name, {}, {}};
    f.bytes = kf::WriteKvr(book, &f.layout);
    bench::WriteBytes(folder + "/" + name, f.bytes);
    return f;
}

struct LibraryRun {
    double ms = -1;
    WebRequestCounts counts;
};

// The library's road: open, then page 0 decoded and drawn.
LibraryRun Library(const std::string& url) {
    LibraryRun run;
    const double t0 = bench::NowMs();
    auto doc = std::make_shared<CWEBLBFObject>();
    doc->SetMessageSink([](const LibraryMessage& m) { std::fprintf(stderr, "message: %s\n", m.text.c_str()); });
    if (!doc->Open(url.c_str())) return run;
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    {
        CDecodeMgr mgr(doc, pages);
        const tagSIZE size = doc->GetImageSize(0, 1);
        const int height = static_cast<int>(static_cast<int64_t>(kWidth) * size.cy / std::max(1, size.cx));
        int dpi = 0;
        if (mgr.GetDecodedImage(0, GRect(0, 0, kWidth, height), dpi).empty()) return run;
        run.ms = bench::NowMs() - t0;
        run.counts = doc->WebRequestStats();
    }
    return run;
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The plain client: three range requests on one connection, then DjVuLibre draws the page.
double Plain(const std::string& url, const BookFile& book, bench::Reference& reference) {
    const double t0 = bench::NowMs();
    CURL* curl = curl_easy_init();
    const int64_t table = book.layout.At(0xB1);
    const int64_t page0 = book.layout.image_base + static_cast<int64_t>(book.layout.page_entries[0]);
    const int64_t page1 = book.layout.image_base + static_cast<int64_t>(book.layout.page_entries[1]);
    const std::string ranges[] = {
        "0-255",
        std::to_string(table) + "-" + std::to_string(table + 8 * static_cast<int64_t>(book.layout.page_entries.size()) + 8),
        std::to_string(page0) + "-" + std::to_string(page1 - 1),
    };
    std::string body;
    for (const std::string& r : ranges) {
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_RANGE, r.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);  // a round is bounded, as the library's are
        if (curl_easy_perform(curl) != CURLE_OK) {
            curl_easy_cleanup(curl);
            return -1;
        }
    }
    curl_easy_cleanup(curl);
    std::vector<uint32_t> pixels;
    if (!reference.Render(std::vector<uint8_t>(body.begin(), body.end()), kWidth, pixels)) return -1;
    return bench::NowMs() - t0;
}

size_t LogLines(const testweb::NginxServer& server) {
    std::ifstream in(server.folder() + "/access.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

void PrintLogFrom(const testweb::NginxServer& server, size_t from) {
    std::ifstream in(server.folder() + "/access.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (n >= from) std::printf("#   %s\n", line.substr(line.find('"')).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    alarm(900);  // the whole run is bounded, whatever the servers do
    SetLogConsoleEcho(false);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string kvrdump;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--kvrdump") kvrdump = argv[i + 1];
    kf::TempDir dir;
    const BookFile book = MakeBook("book.kvr", 120, 1240, 1754, dir.path());
    testweb::NginxServer server(testweb::NginxOptions{dir.path(), true, ""});
    bench::Reference reference;

    WebRequestCounts at100;
    for (int rtt : {0, 50, 100}) {
        testweb::DelayProxy proxy(server.port(), testweb::DelayOptions{rtt / 2, rtt / 2, rtt});
        const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/book.kvr";
        std::vector<double> ours, plain;
        // Round 0 is not counted: the process's first page pays DjVuLibre's one-time set-up
        // (its message catalogues), which is no part of an open. Without delay a round is
        // short (about 50 ms, most of it the page's decode and drawing, which both roads do
        // alike) and a busy machine's scheduling weighs more in it: more rounds are taken.
        const int rounds = rtt == 0 ? 32 : 8;
        for (int i = 0; i < rounds; ++i) {
            auto library = [&] {
                const LibraryRun run = Library(url);
                if (run.ms < 0) return false;
                if (i > 0) ours.push_back(run.ms);
                if (rtt == 100) at100 = run.counts;
                return true;
            };
            auto client = [&] {
                const double ms = Plain(url, book, reference);
                if (ms < 0) return false;
                if (i > 0) plain.push_back(ms);
                return true;
            };
            if (!(i % 2 ? client() && library() : library() && client())) return 1;
        }
        bench::Bench("web_first_page_" + std::to_string(rtt) + "ms", bench::Median(ours), "ms",
                     bench::Median(plain));
    }
    bench::Bench("web_requests_first_page", static_cast<double>(at100.requests), "requests", 4);
    bench::Bench("web_connections_first_page", static_cast<double>(at100.connections), "connections", 1);

    const BookFile big = MakeBook("big.kvr", 300, 2480, 3508, dir.path());
    {
        testweb::DelayProxy proxy(server.port(), testweb::DelayOptions{0, 0, 0});
        const LibraryRun run = Library("http://127.0.0.1:" + std::to_string(proxy.port()) + "/big.kvr");
        if (run.ms < 0) return 1;
        bench::Bench("web_bytes_first_page_300", static_cast<double>(run.counts.bytes), "bytes",
                     static_cast<double>(big.bytes.size()));
    }

    // One open at 100 ms, request by request.
    testweb::DelayProxy proxy(server.port(), testweb::DelayOptions{50, 50, 100});
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/book.kvr";
    size_t from = LogLines(server);
    const LibraryRun run = Library(url);
    std::printf("# library at 100 ms: %.0f ms, %lld requests on %lld connections\n", run.ms,
                static_cast<long long>(run.counts.requests), static_cast<long long>(run.counts.connections));
    PrintLogFrom(server, from);
    if (!kvrdump.empty()) {
        from = LogLines(server);
        const double t0 = bench::NowMs();
        const kf::ProgramResult r = kf::RunProgram({kvrdump, url, "--render", "0", "--width", std::to_string(kWidth),
                                                "--out", dir.path() + "/page.png"});
        std::printf("# %s at 100 ms: %.0f ms (exit %d)\n", kvrdump.c_str(), bench::NowMs() - t0, r.exit_code);
        PrintLogFrom(server, from);
    }
    std::fflush(stdout);
    return 0;
}
