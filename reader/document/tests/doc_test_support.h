#pragma once
// Books and stand-ins for the document tests: small books written by the fixture builder,
// a frame that records what the document asked of it, and a loading window that runs the
// test's UI queue until the loader is done.
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace doctest {

// A book of `count` small pages (all one picture, so the encoder runs once).
inline kvrfixture::Book SmallPagesBook(int count, int width = 60, int height = 80) {
    kvrfixture::Book b;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(width, height, kvrfixture::PageKind::kColour, 7);
    page.thumbnail = kvrfixture::MakeDjvuPage(std::max(width / 4, 8), std::max(height / 4, 8),
                                              kvrfixture::PageKind::kColour, 7);
    page.width = static_cast<uint16_t>(width);
    page.height = static_cast<uint16_t>(height);
    b.pages.assign(static_cast<size_t>(count), page);
    b.default_view.present = 1;
    b.default_view.flags = 1;
    return b;
}

inline std::string WriteBook(const kvrfixture::TempDir& dir, const std::string& name, const kvrfixture::Book& b) {
    std::string path = dir.path() + "/" + name;
    kvrfixture::Bytes bytes = kvrfixture::WriteKvr(b);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct RecordingFrame : IDocFrame {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> calls;
    int others = 0;
    void ShowMessage(const std::string& text, long) override {
        std::lock_guard lock(mutex);
        messages.push_back(text);
    }
    void EnableZoomBox(bool on) override { calls.push_back(on ? "zoom on" : "zoom off"); }
    void UpdateDocumentBars(bool on) override { calls.push_back(on ? "bars on" : "bars off"); }
    int OtherOpenDocuments(const C2DViewerDoc*) override { return others; }
    int AddOpenDocMenuItem(const std::string& title) override {
        calls.push_back("menu " + title);
        return 4242;
    }
};

// Runs the UI queue until the loader closes the window or reaches 100 %, or until the
// "user" closes it after closeAfterMs.
struct QueueLoadWindow : ILoadWindow {
    platform::UiQueue* queue;
    std::shared_ptr<LoadProgressLink> link;
    int closeAfterMs;
    std::string name;
    int highestSeen = -1;
    QueueLoadWindow(platform::UiQueue* q, std::shared_ptr<LoadProgressLink> l, int closeAfter)
        : queue(q), link(std::move(l)), closeAfterMs(closeAfter) {}
    void SetFileName(const std::string& path) override { name = path; }
    int RunModal() override {
        const uint64_t start = platform::NowMs();
        queue->DrainUntil(
            [&] {
                highestSeen = std::max(highestSeen, link->percent.load());
                if (link->closeRequested || link->percent.load() >= 100) return true;
                return closeAfterMs >= 0 && platform::NowMs() - start >= static_cast<uint64_t>(closeAfterMs);
            },
            60000);
        link->windowClosed = true;
        return 1;
    }
};

}  // namespace doctest
