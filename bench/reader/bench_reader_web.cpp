// The reader opening a book from a web address, as a user sees it: the benchmark book of 104
// real DjVu pages served by nginx on the loopback behind a proxy that holds every chunk 50 ms
// each way (a 100 ms round trip, and a new connection one round trip more), read back from the
// 1920x1080 virtual display by the screen watcher.
//   reader_web_first_page_100ms  start to the first page on the screen as it ends up, for the
//                                book's web address, against the same book opened from the
//                                disk in the same run (the same picture: a web book opens at
//                                its front cover, as a book never read does);
// The requests nginx logged from the last web start until its page showed are printed as
// nginx logged them, with the connections they came on (lines starting "#"). A figure that
// cannot be measured says why in one line; the run is bounded.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "testing/testweb/delay_proxy.h"
#include "testing/testweb/nginx_server.h"

namespace {

using namespace std::chrono_literals;
using screenbench::Stage;
using screenwatch::Clock;

// The access log's lines (see testing/testweb/nginx.conf.in: the connection's serial number
// and its request count end each line).
std::vector<std::string> LogLines(const testweb::NginxServer& server) {
    std::istringstream in(bench::ReadText(server.folder() + "/access.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ConnectionOf(const std::string& line) {
    std::istringstream fields(line.substr(line.rfind('"') + 1));
    std::string msec, took, connection;
    fields >> msec >> took >> connection;
    return connection;
}

struct WebStart {
    double ms = -1;
    std::vector<std::string> requests;  // logged from the start until the page showed
};

// A start on the web address, timed until the probe shows `settled`; the requests nginx
// logged until then are kept.
WebStart StartOnWeb(Stage& stage, const testweb::NginxServer& server, const std::string& url,
                    const gfx::Image& settled) {
    WebStart run;
    const size_t before = LogLines(server).size();
    stage.Watcher().Read();
    const Clock::time_point start = Clock::now();
    bench::Program program(screenbench::ReaderArgs(url), stage.ProgramLog());
    if (!program.Started()) return run;
    run.ms = stage.Watcher().WaitForPicture(start, screenbench::kProbe, settled, screenbench::kSame, 60s);
    const std::vector<std::string> lines = LogLines(server);
    if (lines.size() > before) run.requests.assign(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    program.Stop();
    std::this_thread::sleep_for(500ms);  // the window gone before the next start
    return run;
}

}  // namespace

int main() {
    const char* name = "bench_reader_web";
    bench::BoundRun(name, 290);
    Stage stage(name);
    if (!stage.Ok()) return 1;
    // The book twice: the reader writes its reading time into a book on the disk when it
    // closes, and the copy nginx serves must stay as it was.
    const std::string local = stage.Work() + "/local", served = stage.Work() + "/web";
    std::filesystem::create_directories(local);
    std::filesystem::create_directories(served);
    const std::string book = local + "/book.kvr";
    try {
        if (!screenbench::MakeBook(stage.Work(), book, "")) {
            bench::CannotMeasure(name, "the book could not be written");
            return 1;
        }
    } catch (const std::exception& e) {
        bench::CannotMeasure(name, std::string("the pages could not be encoded: ") + e.what());
        return 1;
    }
    std::error_code copied;
    std::filesystem::copy_file(book, served + "/book.kvr", copied);
    const std::string pristine = stage.Work() + "/book.kvr";
    std::filesystem::copy_file(book, pristine, copied);
    if (copied) {
        bench::CannotMeasure(name, "the book could not be copied: " + copied.message());
        return 1;
    }
    std::unique_ptr<testweb::NginxServer> server;
    try {
        server = std::make_unique<testweb::NginxServer>(testweb::NginxOptions{served, true, ""});
    } catch (const std::exception& e) {
        bench::CannotMeasure(name, std::string("nginx did not start: ") + e.what());
        return 1;
    }
    testweb::DelayProxy proxy(server->port(), testweb::DelayOptions{50, 50, 100});
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/book.kvr";
    // Each local start reads the book as it was made.
    auto localArgs = [&] {
        std::filesystem::copy_file(pristine, book, std::filesystem::copy_options::overwrite_existing, copied);
        return screenbench::ReaderArgs(book);
    };

    screenbench::WriteReaderSettings(stage.Work(), true);
    std::string why;
    const gfx::Image settled = screenbench::SettledPicture(stage, localArgs(), why);
    if (settled.empty()) {
        bench::CannotMeasure(name, why);
        return 1;
    }
    // One start from the web to a still screen before the timed ones, as the disk had its own
    // (the server's file read once, the reader's files in the cache alike); the timed web
    // starts wait for the disk's picture, so a web book showing another page is not timed.
    if (screenbench::SettledPicture(stage, screenbench::ReaderArgs(url), why).empty()) {
        bench::CannotMeasure(name, "from the web: " + why);
        return 1;
    }

    std::vector<double> onDisk, onWeb;
    WebStart shown;
    for (int i = 0; i < 3; ++i) {
        const double ms = screenbench::StartToPicture(stage, localArgs(), settled);
        if (ms >= 0) onDisk.push_back(ms);
        WebStart web = StartOnWeb(stage, *server, url, settled);
        if (web.ms >= 0) {
            onWeb.push_back(web.ms);
            shown = std::move(web);
        }
    }
    if (onDisk.empty() || onWeb.empty()) {
        bench::CannotMeasure(name, onDisk.empty() ? "the reader never showed the book's settled page again"
                                                  : "the reader never showed the web book's page as on the disk");
        return 1;
    }
    screenbench::Line("reader_web_first_page_100ms", screenbench::Median(onWeb), "ms", screenbench::Median(onDisk));
    std::set<std::string> connections;
    for (const std::string& line : shown.requests) connections.insert(ConnectionOf(line));
    std::printf("# the reader at 100 ms: the page after %.0f ms, %zu requests on %zu connections\n", shown.ms,
                shown.requests.size(), connections.size());
    for (const std::string& line : shown.requests) std::printf("#   %s\n", line.substr(line.find('"')).c_str());
    std::fflush(stdout);
    return 0;
}
