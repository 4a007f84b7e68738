#pragma once
// Pieces the document library's benchmarks share: a clock, medians, the CPU count, and
// DjVuLibre's own C API used directly as the reference a page render cannot beat.
#include <libdjvu/ddjvuapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void PrintCpus() {
    std::printf("# cpus %u\n", std::thread::hardware_concurrency());
    std::fflush(stdout);
}

inline void Bench(const std::string& name, double value, const char* unit, double ref) {
    std::printf("BENCH %s %.2f %s ref=%.2f ratio=%.3f\n", name.c_str(), value, unit, ref, ref > 0 ? value / ref : 0.0);
    std::fflush(stdout);
}

// Peak and current resident memory of this process in MB (VmHWM, VmRSS).
inline double StatusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::atof(line.c_str() + k.size()) / 1024.0;
    return 0;
}

// Starts a new peak for VmHWM.
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// DjVuLibre's own road from a single-page DjVu file to 0x00RRGGBB pixels at a size, through
// its C API alone: the work the library wraps.
class Reference {
public:
    Reference() {
        m_ctx = ddjvu_context_create("bench");
        unsigned masks[4] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0u};
        m_format = ddjvu_format_create(DDJVU_FORMAT_RGBMASK32, 4, masks);
        ddjvu_format_set_row_order(m_format, 0);
        ddjvu_format_set_y_direction(m_format, 1);
    }
    ~Reference() {
        ddjvu_format_release(m_format);
        ddjvu_context_release(m_ctx);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Decodes the page and renders it at `width` (its own aspect); false on failure.
    bool Render(const std::vector<uint8_t>& bytes, int width, std::vector<uint32_t>& out) {
        ddjvu_document_t* doc = ddjvu_document_create(m_ctx, nullptr, 0);
        ddjvu_stream_write(doc, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
        ddjvu_stream_close(doc, 0, 0);
        while (!ddjvu_document_decoding_done(doc)) Wait();
        bool ok = false;
        if (ddjvu_page_t* page = ddjvu_page_create_by_pageno(doc, 0)) {
            while (!ddjvu_page_decoding_done(page)) Wait();
            const int w = ddjvu_page_get_width(page), h = ddjvu_page_get_height(page);
            if (w > 0 && h > 0) {
                const int height = static_cast<int>(static_cast<int64_t>(width) * h / w);
                ddjvu_rect_t rect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
                out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
                ok = ddjvu_page_render(page, DDJVU_RENDER_COLOR, &rect, &rect, m_format,
                                       static_cast<unsigned long>(width) * 4, reinterpret_cast<char*>(out.data()));
            }
            ddjvu_page_release(page);
        }
        ddjvu_document_release(doc);
        return ok;
    }

private:
    void Wait() {
        ddjvu_message_wait(m_ctx);
        while (ddjvu_message_peek(m_ctx)) ddjvu_message_pop(m_ctx);
    }
    ddjvu_context_t* m_ctx = nullptr;
    ddjvu_format_t* m_format = nullptr;
};

// The folder of the running program (the other programs of the build lie beside it).
inline std::string ProgramDir() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    std::string exe(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bench
