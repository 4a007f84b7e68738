// Books opened on eight threads at once in a fresh process: DjVuLibre's one-time set-up and
// its contexts must come up safely however the opens meet (run under the sanitizers too).
// This file holds this one test so that it always runs first in its process.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "doclib/tests/test_support.h"
#include "testing/kvrfixture/djvu_page.h"

namespace kf = kvrfixture;
using doclib_test::WaitFor;

namespace {

struct Decoded {
    std::atomic<int> page{-1};
    static void Report(void* user, int page, int status) {
        if (status == 1) static_cast<Decoded*>(user)->page = page;
    }
};

}  // namespace

TEST(OpenThreads, EightBooksOpenAtOnce) {
    SetLogConsoleEcho(false);
    kf::Book book;
    for (int p = 0; p < 3; ++p) {
        kf::Page page;
        page.djvu = kf::MakeDjvuPage(64, 80, p == 1 ? kf::PageKind::kBilevel : kf::PageKind::kColour, 40 + p);
        page.thumbnail = kf::MakeDjvuPage(16, 20, kf::PageKind::kColour, 40 + p);
        page.width = 64;
        page.height = 80;
        book.pages.push_back(page);
    }
    const doclib_test::BookFile file(book);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> opened{0}, decoded{0}, drawn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto doc = std::make_shared<CLBFObject>(0);
            doc->SetOpenPause(0);
            start.arrive_and_wait();
            if (!doc->Open(file.path().c_str())) return;
            ++opened;
            auto pages = std::make_shared<CLBFPage>();
            pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
            Decoded seen;
            {
                CDecodeMgr mgr(doc, pages);
                mgr.SetDecodeCallback(&Decoded::Report, &seen);
                const int page = t % 3;
                mgr.LoadPage(std::list<int>{page}, 0);
                if (WaitFor([&] { return seen.page.load() == page; })) ++decoded;
                int dpi = 0;
                if (!mgr.GetDecodedImage((page + 1) % 3, GRect(0, 0, 32, 40), dpi).empty()) ++drawn;
                pages->Stop(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), kThreads);
    EXPECT_EQ(decoded.load(), kThreads);
    EXPECT_EQ(drawn.load(), kThreads);
}
