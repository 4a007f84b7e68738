// A 256 MB listed file fetched from nginx on loopback through the update engine (download,
// digest, staging and the all-or-nothing replacement) against `curl -o` of the same file
// from the same server. Best of three each, alternating. A second line sets the engine beside
// the digest of the same bytes in memory, the part of the work no download can overlap away.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "companions/common/md5.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_list.h"
#include "companions/tests/update_test_support.h"
#include "testing/testweb/nginx_server.h"

namespace {

constexpr const char* kName = "update_download_256mb";
constexpr size_t kSize = size_t {256} << 20;

}  // namespace

int main() {
    bench::BoundRun(kName, 240);
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure(kName, "no work folder");
        return 0;
    }
    // The engine's temporary folder and the install on the same file system, as a user's are.
    setenv("XDG_CACHE_HOME", (work.Path() + "/cache").c_str(), 1);
    // The final 1 replaces a value already in the environment, so state goes to the work folder
    // and not to the user's own.
    setenv("QUORVANE_STATE_DIR", (work.Path() + "/state").c_str(), 1);
    const std::string served = work.Path() + "/served", install = work.Path() + "/install";
    // The order matters: mkdir makes one level at a time, so served has to exist before
    // served/files.
    for (const std::string& dir : {served, served + "/files", install, work.Path() + "/cache", work.Path() + "/state"})
        if (::mkdir(dir.c_str(), 0755) != 0) {
            bench::CannotMeasure(kName, "cannot make " + dir);
            return 0;
        }
    if (!bench::WriteLargeFile(served + "/files/big.bin", kSize)) {
        bench::CannotMeasure(kName, "cannot write the served file");
        return 0;
    }
    // Taken once from the served file. It goes into the list as the checksum, and curl's copy is
    // held against it in each round.
    std::string digest;
    GetFileMD5(served + "/files/big.bin", digest);
    testweb::NginxOptions options;
    options.root = served;
    std::unique_ptr<testweb::NginxServer> server;
    try {
        server = std::make_unique<testweb::NginxServer>(options);
    } catch (const std::exception& e) {
        bench::CannotMeasure(kName, std::string("nginx: ") + e.what());
        return 0;
    }
    // One key pair serves the whole run: it signs the list here, and its public half is handed to
    // each load below.
    updtest::KeyPair signer;
    // Base URL and file name together have to lead to served/files/big.bin, and size and checksum
    // have to describe that same file. The size attribute comes out as 268435456.
    const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + server->Url("files") +
                            "\"/><updatetree><file name=\"big.bin\" size=\"" + std::to_string(kSize) + "\" checksum=\"" +
                            digest + "\" version=\"1\"/></updatetree></update>";
    std::ofstream(served + "/list.xml", std::ios::binary) << xml;
    // The signature is made over the same string that was written to list.xml, so any change to
    // the XML has to happen before both writes.
    std::ofstream(served + "/list.xml.sig", std::ios::binary) << signer.SignatureFile(xml);

    double engineBest = 1e18, curlBest = 1e18, digestBest = 1e18;
    for (int round = 0; round < 3; ++round) {
        ::unlink((install + "/big.bin").c_str());
        // The installed copy was just removed and the list object is new, so each round starts
        // with big.bin absent from the install folder.
        CUpdateList list(install, work.Path() + "/data", CUpdateList::Policy::Updater, [](const std::string&) {});
        CUpdateList::LoadOptions load;
        load.publicKeyPem = signer.PublicPem();
        load.serialFile = work.Path() + "/serial";
        load.allowHttp = true;
        // Loading and parsing happen before the clock starts, so the list's own cost is not in the
        // engine's figure. Parse runs only when Load succeeded.
        if (!list.Load(server->Url("list.xml"), load) || !list.Parse()) {
            bench::CannotMeasure(kName, "the list did not load");
            return 0;
        }
        CUpdateEngine engine(UpdateSinkHandle(), 3, &list);
        auto start = std::chrono::steady_clock::now();
        const int result = engine.Run();
        const double ms = bench::MsSince(start);
        // 1 is the only result taken as success; anything else ends the benchmark with the
        // engine's own error text.
        if (result != 1) {
            bench::CannotMeasure(kName, "the engine failed: " + engine.GetErrors());
            return 0;
        }
        engineBest = std::min(engineBest, ms);

        const std::string copy = work.Path() + "/curl.bin";
        ::unlink(copy.c_str());
        // The reference includes starting the curl process and up to about 5 ms of polling in
        // WaitExit, which is small beside a transfer of this size.
        start = std::chrono::steady_clock::now();
        bench::Program curl({"curl", "-s", "-o", copy, server->Url("files/big.bin")});
        if (!curl.Started() || !curl.WaitExit(120000)) {
            bench::CannotMeasure(kName, "curl did not run");
            return 0;
        }
        curlBest = std::min(curlBest, bench::MsSince(start));

        // The buffer is allocated and filled before the digest clock starts, so that timing
        // contains no file reading. A copy shorter than kSize makes the read fail.
        std::vector<uint8_t> bytes(kSize);
        std::ifstream in(copy, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(kSize))) {
            bench::CannotMeasure(kName, "curl's copy is short");
            return 0;
        }
        start = std::chrono::steady_clock::now();
        const std::string inMemory = MD5OfBuffer(bytes.data(), bytes.size());
        digestBest = std::min(digestBest, bench::MsSince(start));
        // Besides checking the digest, this shows that curl fetched the complete, correct file, so
        // its time is a fair reference.
        if (inMemory != digest) {
            bench::CannotMeasure(kName, "curl's copy differs");
            return 0;
        }
    }
    std::printf("BENCH %s %.0f ms ref=%.0f ratio=%.2f\n", kName, engineBest, curlBest, engineBest / curlBest);
    // With the engine at 900 ms, curl at 300 and the digest at 600, the two lines print ratios of
    // 3.00 and 1.50. The nearer this one is to 1, the less the engine adds to the bare digest.
    std::printf("BENCH %s_vs_digest %.0f ms ref=%.0f ratio=%.2f\n", kName, engineBest, digestBest, engineBest / digestBest);
    return 0;
}
