// The decode manager over a web book served by nginx: pages decode with their thumbnails
// fetched on the page-loading thread first, thumbnail-only requests decode nothing, and the
// thumbnail partitions come through the web object's block download.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "doclib/decode_mgr.h"
#include "doclib/djvu_convert.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_page.h"
#include "doclib/tests/test_support.h"
#include "doclib/thumbnail_loader.h"
#include "doclib/web_lbf_object.h"
#include "platform/clock.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/testweb/nginx_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace decode_mgr_web_tests {

namespace kf = kvrfixture;

using doclib_test::WaitFor;

namespace {

struct Reports {
    std::mutex mutex;
    std::vector<int> decoded;
    static void Record(void* user, int page, int status) {
        auto* r = static_cast<Reports*>(user);
        std::lock_guard lock(r->mutex);
        if (status == 1) r->decoded.push_back(page);
    }
    std::vector<int> Decoded() {
        std::lock_guard lock(mutex);
        return decoded;
    }
};

kf::Book WebBook(int count) {
    kf::Book b;
    for (int i = 0; i < count; ++i) {
        kf::Page page;
        page.djvu = kf::MakeDjvuPage(40, 50, kf::PageKind::kColour, 70 + static_cast<uint32_t>(i));
        page.thumbnail =
            kf::MakeDjvuPage(10, 12, kf::PageKind::kColour, 70 + static_cast<uint32_t>(i));
        page.width = 40;
        page.height = 50;
        b.pages.push_back(page);
    }
    return b;
}

bool HasThumbnail(CLBFPage& pages, int page) {
    int w, h;
    return pages.GetThumbnailSize(static_cast<unsigned>(page), w, h) != 0;
}

}  // namespace

TEST(DecodeMgrWeb, PagesAndThumbnails) {
    kf::TempDir root;
    const std::vector<uint8_t> bytes = kf::WriteKvr(WebBook(8));
    doclib_test::WriteFile(root.path() + "/book.kvr", bytes);
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});

    auto doc = std::make_shared<CWEBLBFObject>();
    doc->SetOpenPause(0);
    ASSERT_EQ(doc->Open(server.Url("book.kvr").c_str()), 1);
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    Reports reports;
    CDecodeMgr::Settings settings;
    settings.decodeTimeoutMs = 20000;
    auto mgr = std::make_unique<CDecodeMgr>(doc, pages, settings);
    mgr->SetDecodeCallback(&Reports::Record, &reports);

    // Thumbnails only (kind 1): fetched one by one on the page-loading thread, nothing decoded.
    mgr->LoadPage(std::list<int>{5, 6}, 1);
    ASSERT_TRUE(WaitFor([&] { return HasThumbnail(*pages, 5) && HasThumbnail(*pages, 6); }));
    ASSERT_TRUE(WaitFor([&] { return !mgr->IsBusy(); }));
    EXPECT_TRUE(reports.Decoded().empty());
    EXPECT_EQ(pages->GetDocStatus(5), DOC_NONE);

    // Page mode: page 2 and its neighbours decode, each with its thumbnail first.
    mgr->LoadDjvuDoc();
    ASSERT_TRUE(WaitFor([&] { return mgr->GetDocLoader().IsFinished(); }));
    mgr->LoadPage(2, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return reports.Decoded().size() >= 5; }));
    EXPECT_EQ(reports.Decoded(), (std::vector<int>{2, 1, 3, 4, 0}));
    for (int p : {0, 1, 2, 3, 4}) EXPECT_TRUE(HasThumbnail(*pages, p)) << p;
    int sub = -1;
    CLBFPage::PictureLock picture = mgr->GetImage(2, GRect(0, 0, 800, 1000), 0, 1, sub, nullptr);
    ASSERT_TRUE(picture);
    EXPECT_EQ(sub, 0);
    int w = 0, h = 0;
    ASSERT_TRUE(GetPictureSize(*picture.Picture(), w, h));
    EXPECT_EQ(w, 800);

    // A partition of thumbnails through the web object's block download.
    mgr->LoadThumbnail(7);
    ASSERT_TRUE(WaitFor([&] { return mgr->GetThumbnailLoader().RunningThreads() == 0; }));
    EXPECT_TRUE(HasThumbnail(*pages, 7));

    // The synchronous decode reads the page over HTTP too.
    int dpi = 0;
    EXPECT_EQ(mgr->GetDecodedImage(6, GRect(0, 0, 20, 25), dpi).size(), 40u + 4u * 20u * 25u);

    pages->Stop(1);
    doc->Stop();
    mgr.reset();
}

TEST(DecodeMgrWeb, WhatTheOpenBroughtIsNotAskedForAgain) {
    kf::TempDir root;
    kf::Layout layout;
    doclib_test::WriteFile(root.path() + "/book.kvr", kf::WriteKvr(WebBook(4), &layout));
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    auto doc = std::make_shared<CWEBLBFObject>();
    doc->SetOpenPause(0);
    ASSERT_EQ(doc->Open(server.Url("book.kvr").c_str()), 1);
    const auto opened = static_cast<size_t>(doc->WebRequestStats().requests);
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    Reports reports;
    CDecodeMgr::Settings settings;
    settings.decodeTimeoutMs = 20000;
    auto mgr = std::make_unique<CDecodeMgr>(doc, pages, settings);
    mgr->SetDecodeCallback(&Reports::Record, &reports);

    // The page-loading thread takes each page's thumbnail, then starts loading the page (the
    // next request decodes it), the first page first; the open brought the first page and its
    // thumbnail.
    auto loaded = [&](unsigned p) { return pages->GetDocStatus(p) == DOC_LOADED && HasThumbnail(*pages, static_cast<int>(p)); };
    mgr->LoadPage(0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return loaded(0) && loaded(1) && !mgr->IsBusy(); }));
    mgr->LoadPage(0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !reports.Decoded().empty() && !mgr->IsBusy(); }));
    EXPECT_EQ(reports.Decoded().front(), 0);

    ASSERT_GT(static_cast<size_t>(doc->WebRequestStats().requests), opened);  // the next page and its thumbnail
    // nginx logs a request once its answer has gone out, and the loaders may still be asking
    // for later pages: the log is read until it holds every request made so far.
    std::vector<std::string> lines;
    size_t requests = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        requests = static_cast<size_t>(doc->WebRequestStats().requests);
        lines.clear();
        std::ifstream in(server.folder() + "/access.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() != requests) platform::SleepMs(20);
    } while (lines.size() != requests && std::chrono::steady_clock::now() < until);
    ASSERT_EQ(lines.size(), requests);
    const std::string page0 = "bytes=" + std::to_string(layout.image_base + layout.page_entries[0]) + "-";
    const std::string thumbnail0 = "bytes=" + std::to_string(layout.thumbnail_base + layout.thumbnail_offsets[0]) + "-";
    for (size_t i = opened; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("\"" + page0), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("\"" + thumbnail0), std::string::npos) << lines[i];
    }

    pages->Stop(1);
    doc->Stop();
    mgr.reset();
}

}  // namespace decode_mgr_web_tests
