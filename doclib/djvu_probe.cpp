#include "doclib/djvu_probe.h"

#include <libdjvu/ddjvuapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace doclib::djvu {
namespace {

// DjVuLibre calls this from its own threads whenever a message is queued.
struct Waker {
    std::mutex mutex;
    std::condition_variable cond;
    unsigned long long posted = 0;
};

void OnMessage(ddjvu_context_t*, void* closure) {
    auto* waker = static_cast<Waker*>(closure);
    {
        std::lock_guard lock(waker->mutex);
        ++waker->posted;
    }
    waker->cond.notify_all();
}

// Drops every queued message; true when one of them reported an error.
bool Drain(ddjvu_context_t* ctx) {
    bool error = false;
    while (const ddjvu_message_t* msg = ddjvu_message_peek(ctx)) {
        if (msg->m_any.tag == DDJVU_ERROR) error = true;
        ddjvu_message_pop(ctx);
    }
    return error;
}

}  // namespace

bool ProbePage(const uint8_t* bytes, size_t length, PageInfo& info, int timeoutMs) {
    info = PageInfo();
    if (!bytes || length < 8) return false;
    Waker waker;
    ddjvu_context_t* ctx = ddjvu_context_create("quorvane-probe");
    if (!ctx) return false;
    ddjvu_message_set_callback(ctx, OnMessage, &waker);
    ddjvu_document_t* doc = ddjvu_document_create(ctx, nullptr, 0);
    bool ok = false;
    if (doc) {
        ddjvu_stream_write(doc, 0, reinterpret_cast<const char*>(bytes), static_cast<unsigned long>(length));
        ddjvu_stream_close(doc, 0, 0);
        const unsigned long long deadline = platform::NowMs() + static_cast<unsigned long long>(timeoutMs);
        for (;;) {
            unsigned long long seen;
            {
                std::lock_guard lock(waker.mutex);
                seen = waker.posted;
            }
            Drain(ctx);
            ddjvu_pageinfo_t pi {};
            ddjvu_status_t r = ddjvu_document_get_pageinfo(doc, 0, &pi);
            if (r == DDJVU_JOB_OK) {
                info.width = pi.width;
                info.height = pi.height;
                info.dpi = pi.dpi;
                ok = pi.width > 0 && pi.height > 0;
                break;
            }
            if (r >= DDJVU_JOB_FAILED) break;
            const unsigned long long now = platform::NowMs();
            if (now >= deadline) break;
            std::unique_lock lock(waker.mutex);
            waker.cond.wait_for(lock, std::chrono::milliseconds(std::min<unsigned long long>(deadline - now, 50)),
                                [&] { return waker.posted != seen; });
        }
        ddjvu_document_release(doc);
    }
    ddjvu_message_set_callback(ctx, nullptr, nullptr);
    Drain(ctx);
    ddjvu_context_release(ctx);
    return ok;
}

}  // namespace doclib::djvu

tagSIZE GetDjVuImageSize(const unsigned char* bytes, int length) {
    doclib::djvu::PageInfo info;
    if (length > 0 && doclib::djvu::ProbePage(bytes, static_cast<size_t>(length), info))
        return tagSIZE{info.width, info.height};
    return tagSIZE{512, 512};
}
