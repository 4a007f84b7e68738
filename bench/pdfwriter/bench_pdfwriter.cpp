// Writes a 300-page PDF from generated JPEG pages and compares the time with copying the same
// JPEG bytes into one file (the floor: the writer copies the pages as they are), with the same
// copy flushed to the disk once at its end (the floor of a file that survives a crash, as the
// writer's does) and with img2pdf on the same pages.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdfwriter/pdf_converter.h"
#include "pdfwriter/tests/test_pages.h"

namespace {

constexpr int kPages = 300;
constexpr int kDistinct = 12;
constexpr int kRuns = 9;

// The output of the previous run is removed before the clock starts: freeing its blocks is
// the file system's work, not the writer's or the copy's.
double BestMs(const std::string& out, const std::function<bool()>& run) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        ::unlink(out.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        if (!run()) return -1;
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

bool CopyAll(const std::vector<std::string>& pages, const std::string& out, bool durable) {
    const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (dst < 0) return false;
    std::vector<char> buffer(0x500000);
    bool ok = true;
    for (const std::string& page : pages) {
        const int src = ::open(page.c_str(), O_RDONLY);
        if (src < 0) return false;
        ssize_t n;
        while ((n = ::read(src, buffer.data(), buffer.size())) > 0)
            ok = ok && ::write(dst, buffer.data(), static_cast<size_t>(n)) == n;
        ::close(src);
    }
    if (durable) ok = ok && ::fsync(dst) == 0;
    return ::close(dst) == 0 && ok;
}

bool WritePdf(const std::vector<std::string>& pages, const std::string& out) {
    if (!PDFInitializeA(out.c_str(), 5, 0)) return false;
    for (const std::string& page : pages) PDFAddImageA(page.c_str(), 1240, 1754, 150, 150, 8);
    PDFSetMetadataA("Benchmark book", 0);
    PDFSetCreatorA("Quorvane Reader(TM)");
    const int ok = PDFMakeFile();
    PDFClose();
    if (!ok) std::fprintf(stderr, "writer: %s\n", PDFGetLastError());
    return ok == 1;
}

void Report(const char* name, double value, double ref) {
    std::printf("BENCH %s %.1f ms ref=%.1f ratio=%.3f\n", name, value, ref, value / ref);
}

}  // namespace

int main() {
    const std::string folder = pdfwriter_test::MakeTempFolder("bench-pdfwriter");
    if (folder.empty()) return 1;
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinct; ++i) {
        const std::string path = folder + "/src" + std::to_string(i) + ".jpg";
        pdfwriter_test::JpegOptions options;
        options.quality = 85;
        options.progressive = i % 4 == 3;
        options.xDensity = options.yDensity = 150;
        if (!pdfwriter_test::WriteJpeg(path, pdfwriter_test::MakePattern(1240, 1754, 3, i),
                                       options))
            return 1;
        distinct.push_back(path);
    }
    std::vector<std::string> pages;
    uintmax_t total = 0;
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/page%04d.jpg", i);
        std::filesystem::copy_file(distinct[i % kDistinct], folder + name);
        pages.push_back(folder + name);
        total += std::filesystem::file_size(pages.back());
    }
    std::printf("# %d pages of 1240x1754, %.1f MB of JPEG\n", kPages, total / 1e6);

    const std::string copyOut = folder + "/copy.bin";
    const std::string pdfOut = folder + "/book.pdf";
    const std::string imgOut = folder + "/img2pdf.pdf";
    CopyAll(pages, copyOut, false);  // warms the page cache for everyone
    const double copyMs = BestMs(copyOut, [&] { return CopyAll(pages, copyOut, false); });
    const double durableMs = BestMs(copyOut, [&] { return CopyAll(pages, copyOut, true); });
    const double writerMs = BestMs(pdfOut, [&] { return WritePdf(pages, pdfOut); });
    std::string command = "/usr/bin/python3 -m img2pdf -o '" + imgOut + "'";
    for (const std::string& page : pages) command += " '" + page + "'";
    const double img2pdfMs = BestMs(imgOut, [&] {
        return std::system(command.c_str()) == 0;
    });

    if (copyMs > 0 && writerMs > 0) Report("pdfwriter_300_pages_vs_copy", writerMs, copyMs);
    if (durableMs > 0 && writerMs > 0)
        Report("pdfwriter_300_pages_vs_durable_copy", writerMs, durableMs);
    if (img2pdfMs > 0 && writerMs > 0)
        Report("pdfwriter_300_pages_vs_img2pdf", writerMs, img2pdfMs);
    else
        std::printf("# img2pdf did not run (python3-img2pdf missing?)\n");
    pdfwriter_test::RemoveTree(folder);
    return writerMs > 0 ? 0 : 1;
}
