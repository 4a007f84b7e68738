// "Save a copy" of a 200 MB book from nginx on loopback through the download window's worker
// (the transfer, the temporary file, the flush and the move onto the target) against
// `curl -o` of the same file from the same server, and against `curl -o` with its file then
// flushed to the disk as the copy is (the floor curl alone does not pay). Best of three each,
// alternating.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "platform/ui_call.h"
#include "reader/web/file_download.h"
#include "testing/testweb/nginx_server.h"

namespace {

constexpr const char* kName = "web_copy_200mb";
constexpr size_t kSize = size_t {200} << 20;

struct Ends : IDownloadReport {
    void OnDownloadProgress(int64_t, int64_t) override { ++progress; }
    void OnDownloadDone() override { done = true; }
    void OnDownloadFailed() override { failed = true; }
    int progress = 0;
    bool done = false, failed = false;
};

}  // namespace

int main() {
    bench::BoundRun(kName, 240);
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure(kName, "no work folder");
        return 0;
    }
    setenv("QUORVANE_STATE_DIR", (work.Path()).c_str(), 1);
    const std::string served = work.Path() + "/served";
    if (::mkdir(served.c_str(), 0755) != 0) {
        bench::CannotMeasure(kName, "cannot make " + served);
        return 0;
    }
    if (!bench::WriteLargeFile(served + "/big.kvr", kSize)) {
        bench::CannotMeasure(kName, "cannot write the served file");
        return 0;
    }
    testweb::NginxOptions options;
    options.root = served;
    std::unique_ptr<testweb::NginxServer> server;
    try {
        server = std::make_unique<testweb::NginxServer>(options);
    } catch (const std::exception& e) {
        bench::CannotMeasure(kName, std::string("nginx: ") + e.what());
        return 0;
    }
    platform::UiQueue queue;
    queue.Install();
    double copyBest = 1e18, curlBest = 1e18, durableBest = 1e18;
    int reports = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string target = work.Path() + "/copy.kvr";
        ::unlink(target.c_str());
        Ends ends;
        platform::UiHandle<IDownloadReport> handle(&ends);
        auto start = std::chrono::steady_clock::now();
        {
            CFileDownload download(server->Url("big.kvr"), static_cast<int64_t>(kSize), target, true);
            download.Start(handle);
            queue.DrainUntil([&] { return ends.done || ends.failed; }, 120000);
            download.Join();
        }
        const double ms = bench::MsSince(start);
        handle.Clear();
        struct stat st {};
        if (!ends.done || ::stat(target.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != kSize) {
            bench::CannotMeasure(kName, "the copy did not complete");
            return 0;
        }
        copyBest = std::min(copyBest, ms);
        reports = ends.progress;

        const std::string copy = work.Path() + "/curl.kvr";
        ::unlink(copy.c_str());
        start = std::chrono::steady_clock::now();
        bench::Program curl({"curl", "-s", "-o", copy, server->Url("big.kvr")});
        if (!curl.Started() || !curl.WaitExit(120000)) {
            bench::CannotMeasure(kName, "curl did not run");
            return 0;
        }
        curlBest = std::min(curlBest, bench::MsSince(start));
        // The same file made durable as the copy is before it takes the target's name.
        const int fd = ::open(copy.c_str(), O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            bench::CannotMeasure(kName, "cannot flush curl's file");
            return 0;
        }
        ::close(fd);
        durableBest = std::min(durableBest, bench::MsSince(start));
    }
    queue.Uninstall();
    std::printf("BENCH %s %.0f ms ref=%.0f ratio=%.2f\n", kName, copyBest, curlBest, copyBest / curlBest);
    // The floor curl does not pay: the copy is flushed to the disk before it replaces the target.
    std::printf("BENCH %s_durable %.0f ms ref=%.0f ratio=%.2f\n", kName, copyBest, durableBest, copyBest / durableBest);
    std::printf("# ref of the _durable line: curl -o followed by an fsync of its file (the copy's own floor)\n");
    std::printf("# progress reports that reached the UI queue in the last copy: %d\n", reports);
    return 0;
}
