// GetFileMD5 on a 512 MB file against md5sum on the same file (page cache warm for both),
// and the memory the digest takes beyond what the process held before, per byte of file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "companions/common/md5.h"
#include "platform/clock.h"

namespace {

// Peak resident memory of this process so far, in bytes.
long long PeakResident() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long long kb = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> kb;
            return kb * 1024;
        }
        std::getline(in, key);
    }
    return 0;
}

double TimeMd5sum(const std::string& path, std::string& digest) {
    std::string out = path + ".md5";
    uint64_t start = platform::NowMs();
    if (std::system(("md5sum '" + path + "' > '" + out + "'").c_str()) != 0) return -1;
    double ms = static_cast<double>(platform::NowMs() - start);
    std::ifstream(out) >> digest;
    unlink(out.c_str());
    return ms;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // On disk rather than in a memory-backed runtime folder: the file is large.
    std::string path = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/bench_file_md5-" + std::to_string(getpid());
    const size_t size = size_t {512} << 20;
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t done = 0; done < size; done += block.size()) {
            for (size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(done / block.size() + i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!out) {
            std::fprintf(stderr, "bench_file_md5: cannot write %s\n", path.c_str());
            unlink(path.c_str());
            return 1;
        }
    }
    std::string reference, ours;
    TimeMd5sum(path, reference);  // warms the page cache
    double refMs = TimeMd5sum(path, reference);
    const long long before = PeakResident();
    uint64_t start = platform::NowMs();
    bool ok = GetFileMD5(path, ours);
    double ms = static_cast<double>(platform::NowMs() - start);
    const long long growth = PeakResident() - before;
    unlink(path.c_str());
    if (!ok || ours != reference || refMs <= 0) {
        std::fprintf(stderr, "bench_file_md5: digests differ (%s, %s)\n", ours.c_str(), reference.c_str());
        return 1;
    }
    std::printf("BENCH file_md5_512mb %.0f ms ref=%.0f ratio=%.2f\n", ms, refMs, ms / refMs);
    std::printf("BENCH file_md5_peak_memory_growth %lld bytes ref=%zu ratio=%.4f\n", growth, size,
                static_cast<double>(growth) / static_cast<double>(size));
    return 0;
}
