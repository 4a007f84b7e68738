// A 64 MB file fetched from nginx on loopback through the launcher's download thread (the
// body sliced into 512-byte blocks, each written on its own) against `curl -o` of the same
// file from the same server. Best of three each, alternating.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_bound.h"
#include "companions/common/http_file_down_thread.h"
#include "platform/ui_call.h"
#include "testing/testweb/nginx_server.h"

namespace {

constexpr const char* kName = "file_down_thread_64mb";
constexpr size_t kSize = size_t {64} << 20;

// Keeps only the latest message, which the drain condition in main compares with the finished and
// failed codes.
struct Owner : IDownloadOwner {
    unsigned last = 0;
    void OnDownloadReport(CHttpFileDownThread&, unsigned message, int) override { last = message; }
};

}  // namespace

int main() {
    // The 120 seconds cover the whole run. The single waits below could add up to 360 (three
    // rounds of 60 for the thread and 60 for curl), so the alarm is the real limit.
    bench::BoundRun(kName, 120);
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure(kName, "no work folder");
        return 0;
    }
    const std::string served = work.Path() + "/served", fetched = work.Path() + "/fetched";
    for (const std::string& dir : {served, fetched})
        if (::mkdir(dir.c_str(), 0755) != 0) {
            bench::CannotMeasure(kName, "cannot make " + dir);
            return 0;
        }
    if (!bench::WriteLargeFile(served + "/big.bin", kSize)) {
        bench::CannotMeasure(kName, "cannot write the served file");
        return 0;
    }
    testweb::NginxOptions options;
    options.root = served;
    std::unique_ptr<testweb::NginxServer> server;
    // A server that cannot start throws from its constructor; that becomes the one-line reason and
    // not a crash.
    try {
        server = std::make_unique<testweb::NginxServer>(options);
    } catch (const std::exception& e) {
        bench::CannotMeasure(kName, std::string("nginx: ") + e.what());
        return 0;
    }
    platform::UiQueue queue;
    queue.Install();
    double threadBest = 1e18, curlBest = 1e18;
    for (int round = 0; round < 3; ++round) {
        // Declared before the handle and the thread, so it is destroyed after both and the pointer
        // in the handle stays valid for them.
        Owner owner;
        DownloadOwnerHandle handle(&owner);
        auto thread = CHttpFileDownThread::Create();
        thread->SetTempFolder(fetched);
        thread->SetURL(server->Url("big.bin"), server->Url("big.bin"), 0);
        thread->SetOwner(handle);
        // The clock starts after the thread is created and configured, so only the time from
        // Resume to the final report counts.
        auto start = std::chrono::steady_clock::now();
        thread->Resume();
        // A failure report also ends the wait, so a broken download is noticed at once and not
        // after the full 60 seconds.
        const bool ended = queue.DrainUntil(
            [&] { return owner.last == WM_DOWNLOAD_FINISHED || owner.last == WM_DOWNLOAD_FAILED; }, 60000);
        const double ms = bench::MsSince(start);
        // The received count is checked as well as the message, so a short transfer cannot pass as
        // a fast one.
        if (!ended || owner.last != WM_DOWNLOAD_FINISHED || thread->Received() != kSize) {
            bench::CannotMeasure(kName, "the download thread did not finish the file");
            return 0;
        }
        threadBest = std::min(threadBest, ms);

        const std::string copy = work.Path() + "/curl.bin";
        ::unlink(copy.c_str());
        // Starting the curl process is part of its time. WaitExit polls in 5 ms steps, so the
        // reference can also come out a few milliseconds long.
        start = std::chrono::steady_clock::now();
        bench::Program curl({"curl", "-s", "-o", copy, server->Url("big.bin")});
        if (!curl.Started() || !curl.WaitExit(60000)) {
            bench::CannotMeasure(kName, "curl did not run");
            return 0;
        }
        curlBest = std::min(curlBest, bench::MsSince(start));
    }
    queue.Uninstall();
    // Below 1 the download thread was faster; 150 ms against 100 ms prints 1.50.
    std::printf("BENCH %s %.0f ms ref=%.0f ratio=%.2f\n", kName, threadBest, curlBest, threadBest / curlBest);
    return 0;
}
