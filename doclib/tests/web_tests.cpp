// The web document object against real servers on the loopback: nginx with and without
// range support and slowed down, and a server that misbehaves on purpose.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "doclib/tests/test_support.h"
#include "doclib/web_lbf_object.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/log.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/ex_package.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace web_tests {

namespace kf = kvrfixture;
namespace fs = std::filesystem;

using doclib_test::WaitFor;

namespace {

WebReadSettings ShortBounds() {
    WebReadSettings s;
    s.tries = 2;
    s.connectMs = 2000;
    s.stallMs = 700;
    s.requestFloorMs = 10000;
    s.minBytesPerSecond = 1000;
    s.stopThreadWaitMs = 3000;
    s.freeDataWaitMs = 3000;
    s.partitionSwitchWaitMs = 3000;
    s.thumbnailWaitMs = 10000;
    return s;
}

struct Seen {
    std::mutex mutex;
    std::vector<LibraryMessage> messages;
    std::vector<void*> readFailures;
    size_t Count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

std::unique_ptr<CWEBLBFObject> WebDoc(Seen& seen, const WebReadSettings& settings = ShortBounds()) {
    auto doc = std::make_unique<CWEBLBFObject>();
    doc->SetWebReadSettings(settings);
    doc->SetMessageSink([&seen](const LibraryMessage& m) {
        std::lock_guard lock(seen.mutex);
        seen.messages.push_back(m);
    });
    doc->SetWebReadFailedHandlerForObject([&seen](unsigned id, void* object, long lParam) {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(id, 1141u);
        EXPECT_EQ(lParam, 0);
        seen.readFailures.push_back(object);
    });
    return doc;
}

std::unique_ptr<CLBFObject> LocalDoc(const std::string& path) {
    auto doc = std::make_unique<CLBFObject>(0);
    doc->SetOpenPause(0);
    doc->SetMessageSink([](const LibraryMessage&) {});
    EXPECT_EQ(doc->Open(path.c_str()), 1);
    return doc;
}

size_t AccessLines(const testweb::NginxServer& server) {
    std::ifstream in(server.folder() + "/access.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        book = kf::SmallBook();
        bytes = kf::WriteKvr(book, &layout);
        doclib_test::WriteFile(root.path() + "/book.kvr", bytes);
    }
    kf::TempDir root;
    kf::Book book;
    kf::Layout layout;
    kf::Bytes bytes;
};

}  // namespace

TEST_F(WebTest, ReadsWhatTheLocalObjectReads) {
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("book.kvr").c_str()), 1);
    auto local = LocalDoc(root.path() + "/book.kvr");
    EXPECT_EQ(seen.Count(), 0u);
    EXPECT_EQ(web->IsWebObject(), 1);
    EXPECT_EQ(web->GetWebFileSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(web->GetPath(), server.Url("book.kvr"));
    ASSERT_EQ(web->GetTotalPage(), local->GetTotalPage());
    EXPECT_EQ(web->GetID(), local->GetID());
    EXPECT_EQ(web->GetMaxLowResImgSize(), local->GetMaxLowResImgSize());
    EXPECT_EQ(web->GetReflowFontname(), local->GetReflowFontname());
    EXPECT_EQ(web->GetTOCInfo().size(), local->GetTOCInfo().size());
    EXPECT_EQ(web->GetMultimediaList().size(), local->GetMultimediaList().size());
    EXPECT_EQ(web->GetAnnotationCnt(ANNOT_SCRIBBLE), local->GetAnnotationCnt(ANNOT_SCRIBBLE));
    std::u16string xmlWeb, xmlLocal;
    EXPECT_GT(web->GetXmlMetaData(xmlWeb), 0);
    local->GetXmlMetaData(xmlLocal);
    EXPECT_EQ(xmlWeb, xmlLocal);
    EXPECT_EQ(web->GetTimeInfo()->present, 0);  // the reading time is not read over the web
    for (int c = 0; c < 6; ++c) {
        const uint8_t *a, *b;
        int na, nb;
        web->GetCoverImage(c, a, na);
        local->GetCoverImage(c, b, nb);
        ASSERT_EQ(na, nb);
        if (na) {
            EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(na)));
        }
    }

    std::vector<uint8_t> w, l;
    for (unsigned k = 0; k < static_cast<unsigned>(local->GetTotalPage()); ++k) {
        ASSERT_EQ(web->GetImageFromFile(k, w, 0), 1) << k;
        local->GetImageFromFile(k, l, 0);
        EXPECT_EQ(w, l) << k;
        // Thumbnails outside any partition are fetched, not handed out as zeros.
        ASSERT_EQ(web->GetImageFromFile(k, w, 1), 1) << k;
        local->GetImageFromFile(k, l, 1);
        EXPECT_EQ(w, l) << k;
        ASSERT_EQ(web->GetLowResImg(k, w), 1);
        EXPECT_EQ(w, l);
    }
    EXPECT_EQ(web->GetImageFromFile(3, w, 0), 0);
    ASSERT_EQ(web->GetTextData(w), 1);
    local->GetTextData(l);
    EXPECT_EQ(w, l);

    // The partition download fills the block; the same range again starts nothing.
    web->SetThumbnailPartition(0, 2);
    ASSERT_TRUE(WaitFor([&] { return web->IsThumbnailDownloadDone(); }));
    for (unsigned k = 0; k < 3; ++k) EXPECT_TRUE(web->HasThumbnail(k)) << k;
    const size_t lines = AccessLines(server);
    web->SetThumbnailPartition(0, 2);
    for (unsigned k = 0; k < 3; ++k) {
        ASSERT_EQ(web->GetImageFromFile(k, w, 1), 1);
        local->GetImageFromFile(k, l, 1);
        EXPECT_EQ(w, l);
    }
    EXPECT_EQ(AccessLines(server), lines);  // served from the block, nothing fetched
    EXPECT_EQ(web->GetThumbnailPartition(), std::make_pair(0, 2));
}

TEST_F(WebTest, RequestsCarryTheirHeaders) {
    EXPECT_EQ(CWEBLBFObject::MakeExtHeader(1234),
              "Range: bytes=1234-\nAccept: */*\nContent-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(CWEBLBFObject::MakeExtHeader(1234, 10),
              "Range: bytes=1234-1243\nAccept: */*\nContent-Type: application/x-www-form-urlencoded");
    for (int agent : {1, 0}) {
        testweb::FaultServer server(bytes, testweb::Fault::kRangeIgnored);
        Seen seen;
        auto web = WebDoc(seen);
        web->SetIncAgentStr(agent);
        EXPECT_EQ(web->Open(server.Url().c_str()), 0);
        const auto requests = server.Requests();
        // The head's range read (answered whole), the size asked on its own, then the areas.
        ASSERT_GE(requests.size(), 3u);
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string& r = requests[i];
            EXPECT_EQ(r.rfind(i == 1 ? "HEAD /book.kvr HTTP/1.1" : "GET /book.kvr HTTP/1.1", 0), 0u) << r;
            EXPECT_EQ(r.find("User-Agent: Mozilla/4.0+(compatible;+MSIE+6.0)") != std::string::npos,
                      agent == 1)
                << r;
            if (agent == 0) {
                EXPECT_EQ(r.find("User-Agent"), std::string::npos) << r;
            }
            if (i == 1) continue;
            EXPECT_NE(r.find("Accept: */*"), std::string::npos) << r;
            EXPECT_NE(r.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos)
                << r;
        }
        EXPECT_NE(requests[0].find("Range: bytes=0-255"), std::string::npos);
        // The areas' lengths are known: every range is closed.
        const std::regex closed("Range: bytes=[0-9]+-[0-9]+(,[0-9]+-[0-9]+)*\r?\n");
        for (size_t i = 2; i < requests.size(); ++i) {
            EXPECT_TRUE(std::regex_search(requests[i] + "\n", closed)) << requests[i];
            EXPECT_NE(requests[i].find("Cache-Control: no-cache"), std::string::npos);
        }
    }
}

TEST_F(WebTest, AddressesReachTheRightResource) {
    fs::create_directories(root.path() + "/dir");
    doclib_test::WriteFile(root.path() + "/dir/a:b.kvr", bytes);
    doclib_test::WriteFile(root.path() + "/a b 책.kvr", bytes);
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::string userBase =
        "http://reader:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        std::string address;
        std::string objectName;
    } cases[] = {
        {base + "book.kvr", "book.kvr"},
        {base + "dir/a:b.kvr", "dir/a:b.kvr"},
        {base + "book.kvr?id=3&x=%41", "book.kvr?id=3&x=%41"},
        {base + "a b 책.kvr", "a%20b%20%ec%b1%85.kvr"},
        {base + "a%20b%20%EC%B1%85.kvr", "a%20b%20%EC%B1%85.kvr"},
        {userBase + "dir/a:b.kvr", "dir/a:b.kvr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Seen seen;
        auto web = WebDoc(seen);
        ASSERT_EQ(web->Open(c.address.c_str()), 1);
        EXPECT_EQ(web->GetServerName(), "127.0.0.1");
        EXPECT_EQ(web->GetPort(), server.port());
        EXPECT_EQ(web->GetObjectName(), c.objectName);
        EXPECT_EQ(web->GetTotalPage(), 3);
    }
    // Without a port the scheme's one is used.
    Seen seen;
    auto web = WebDoc(seen);
    web->Open("http://127.0.0.1/never/there.kvr");
    EXPECT_EQ(web->GetPort(), 80);
    EXPECT_EQ(web->GetObjectName(), "never/there.kvr");
}

TEST_F(WebTest, BrokenContainersFailAsLocallyAndNothingIsLeftOpen) {
    for (const kf::Variant& v : kf::Variants()) {
        SCOPED_TRACE(v.name);
        const kf::Bytes file = v.make();
        doclib_test::WriteFile(root.path() + "/v.kvr", file);
        // One server per variant keeps the file and what the server read apart.
        testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
        Seen seen;
        auto web = WebDoc(seen);
        const int result = web->Open(server.Url("v.kvr").c_str());
        // Areas the web open skips (the reading time) cannot fail it; containers shorter than
        // the 256-byte first read cannot be opened over the web at all.
        const bool opens = (v.opens || v.name == "reading_time_flag_only") && file.size() >= 256;
        EXPECT_EQ(result, opens ? 1 : 0);
        EXPECT_EQ(web->IsStopped(), opens ? 0 : 1);
        // A bad cover size or page table ends the web open without a message; every other
        // failure shows exactly one.
        const bool silent = v.name == "cover_size_negative" || v.name == "page_entries_decreasing" ||
                            v.name == "page_entry_past_end";
        EXPECT_EQ(seen.Count(), opens || silent ? 0u : 1u);
        if (!opens) {
            EXPECT_EQ(web->GetTotalPage(), 0);
        }
        if (v.name == "size_50_bytes") {
            ASSERT_EQ(seen.Count(), 1u);
            EXPECT_EQ(seen.messages[0].stringId, 61489u);
            EXPECT_EQ(seen.messages[0].text, "The document could not be read from the server.");
            EXPECT_EQ(seen.messages[0].icon, LibraryMessage::Error);
        }
        if (v.name == "page_entries_missing" || v.name == "thumbnail_offsets_decreasing") {
            ASSERT_EQ(seen.Count(), 1u);
            EXPECT_EQ(seen.messages[0].stringId, 61450u);
        }
        if (v.name == "version_bad") {
            ASSERT_EQ(seen.Count(), 1u);
            EXPECT_EQ(seen.messages[0].stringId, 61573u);
        }
    }
    // A file that is not a container.
    doclib_test::WriteFile(root.path() + "/text.kvr", kf::Bytes(1000, 'x'));
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    Seen seen;
    auto web = WebDoc(seen);
    EXPECT_EQ(web->Open(server.Url("text.kvr").c_str()), 0);
    ASSERT_EQ(seen.Count(), 1u);
    EXPECT_EQ(seen.messages[0].stringId, 61614u);
    Seen missing;
    auto none = WebDoc(missing);
    EXPECT_EQ(none->Open(server.Url("missing.kvr").c_str()), 0);
    ASSERT_EQ(missing.Count(), 1u);
    EXPECT_EQ(missing.messages[0].stringId, 61574u);  // not found, not "no size"
}

TEST_F(WebTest, ServersWithoutRangesReportTheFailedRead) {
    testweb::NginxServer plain(testweb::NginxOptions{root.path(), /*ranges=*/false, ""});
    testweb::FaultServer ignoring(bytes, testweb::Fault::kRangeIgnored);
    for (const std::string& url : {plain.Url("book.kvr"), ignoring.Url()}) {
        SCOPED_TRACE(url);
        Seen seen;
        auto web = WebDoc(seen);
        EXPECT_EQ(web->Open(url.c_str()), 0);
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, 61450u);
        ASSERT_EQ(seen.readFailures.size(), 1u);  // reported once, with the object
        EXPECT_EQ(seen.readFailures[0], static_cast<void*>(web.get()));
    }
}

TEST_F(WebTest, ServerFaultsEndWithAMessage) {
    struct Case {
        testweb::Fault fault;
        size_t bodySize;
        unsigned id;
    } cases[] = {
        {testweb::Fault::kReset, 5000, 61488},
        {testweb::Fault::kStall, 5000, 61488},
        {testweb::Fault::kWrongStatus, 5000, 61574},
        {testweb::Fault::kTruncatedBody, 300, 61489},   // fewer than 256 bytes arrive
        {testweb::Fault::kTruncatedBody, 5000, 61450},  // no range answers
        {testweb::Fault::kStallMidBody, 5000, 61489},   // the first 256 bytes never all arrive
        // The first 256 bytes come in a body that is not their range's as it stands, or
        // slower than the lowest rate: they are not taken.
        {testweb::Fault::kLongRangeFrom, 5000, 61489},
        {testweb::Fault::kLongRangeLengthFrom, 5000, 61489},
        {testweb::Fault::kEncodedRangeFrom, 5000, 61489},
        {testweb::Fault::kTrickleFrom, 5000, 61489},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testweb::FaultName(c.fault));
        kf::Bytes body(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(c.bodySize, bytes.size())));
        testweb::FaultServer server(body, c.fault, 404);
        server.SetTrickle(2, 100);  // often enough not to stall
        Seen seen;
        auto web = WebDoc(seen);
        EXPECT_EQ(web->Open(server.Url().c_str()), 0);
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, c.id);
        EXPECT_EQ(web->IsStopped(), 1);
    }
}

TEST_F(WebTest, AContainerShrunkAfterTheOpenFailsItsReadsCleanly) {
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("book.kvr").c_str()), 1);
    // The server now has only the first part: range answers come short or not at all.
    const kf::Bytes cut(bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(layout.image_base +
                                                                    layout.page_entries[2] + 10));
    doclib_test::WriteFile(root.path() + "/book.kvr", cut);
    std::vector<uint8_t> out;
    EXPECT_EQ(web->GetImageFromFile(2, out, 0), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(seen.readFailures.size(), 1u);  // a read cut short says so, as a refused one does
    EXPECT_EQ(web->GetTextData(out), 0);
    web->SetThumbnailPartition(1, 2);
    ASSERT_TRUE(WaitFor([&] { return web->IsThumbnailDownloadDone(); }));
    EXPECT_EQ(web->GetThumbnailPartition(), std::make_pair(-1, -1));  // ended short
    EXPECT_FALSE(web->HasThumbnail(1));
    EXPECT_EQ(web->GetImageFromFile(1, out, 1), 0);  // not handed out as zeros
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(web->GetImageFromFile(0, out, 1), 1);  // thumbnail 0 came with the open
}

TEST_F(WebTest, SlowDownloadsCanBeWaitedForAndStopped) {
    kf::Book big = kf::SampleBook(12);
    kf::Layout bigLayout;
    const kf::Bytes bigBytes = kf::WriteKvr(big, &bigLayout);
    doclib_test::WriteFile(root.path() + "/big.kvr", bigBytes);
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, "48k"});
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("big.kvr").c_str()), 1);
    auto local = LocalDoc(root.path() + "/big.kvr");
    const int last = web->GetTotalPage() - 1;
    web->SetThumbnailPartition(1, last);
    std::vector<uint8_t> w, l;
    ASSERT_EQ(web->GetImageFromFile(static_cast<unsigned>(last), w, 1), 1);  // waits for its bytes
    local->GetImageFromFile(static_cast<unsigned>(last), l, 1);
    EXPECT_EQ(w, l);

    // A new partition stops the running download; Stop ends every read.
    web->SetThumbnailPartition(0, 0);
    web->SetThumbnailPartition(2, last);
    web->Stop();
    web->StopThread();
    EXPECT_TRUE(web->IsThumbnailDownloadDone());
    EXPECT_EQ(web->GetImageFromFile(0, w, 0), 0);
}

TEST_F(WebTest, MediaIsExtractedOverTheWeb) {
    kf::Book b = kf::SmallBook();
    kf::MediaItem clip;
    clip.name = u"Clip.BIN";
    clip.bytes = kf::Bytes(70000, 0x3C);
    kf::MediaItem bad;
    bad.name = u"../out.bin";
    bad.bytes = kf::Bytes(10, 1);
    kf::MediaItem pack;
    pack.name = u"model.ex";
    pack.bytes = kf::MakeExPackage({{"model.x", kf::Bytes(5000, 9)}});
    kf::MediaItem slow;
    slow.name = u"slow.bin";
    slow.bytes = kf::Bytes(3 << 20, 0x11);
    b.media = {clip, bad, pack, slow};
    doclib_test::WriteFile(root.path() + "/media.kvr", kf::WriteKvr(b));
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, "512k"});
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("media.kvr").c_str()), 1);
    const std::string folder = web->GetMMPath();
    web->ExtractMM();
    ASSERT_TRUE(WaitFor([&] { return web->GetMultimediaResult(2) == 1; }));
    EXPECT_EQ(doclib_test::ReadFile(folder + "/clip.bin"), clip.bytes);
    EXPECT_EQ(doclib_test::ReadFile(folder + "/model.x"), kf::Bytes(5000, 9));
    EXPECT_EQ(web->GetMultimediaResult(0), 1);
    EXPECT_EQ(web->GetMultimediaResult(1), 0);
    EXPECT_EQ(platform::Utf16ToUtf8(web->GetMultimediaName(2)), "model.x");
    // The slow item is stopped part-way.
    web->StopThread();
    EXPECT_FALSE(web->IsExtractingMedia());
    EXPECT_EQ(web->GetMultimediaResult(3), 0);
    web.reset();
    EXPECT_FALSE(fs::exists(folder));  // the copied files and their folder go with the document
}

TEST_F(WebTest, RedirectsAreFollowedToTheBook) {
    testweb::NginxOptions options{root.path(), true, ""};
    options.locations = R"(
        location = /moved.kvr { return 302 /book.kvr; }
        location = /twice.kvr { return 301 /moved.kvr; }
        location = /loop.kvr { return 302 /loop.kvr; }
        location = /gone.kvr { return 302 /missing.kvr; }
        location = /elsewhere.kvr { return 302 ftp://127.0.0.1/book.kvr; }
        location = /nohead.kvr {
            if ($request_method = HEAD) { return 405; }
            try_files /book.kvr =404;
        }
)";
    testweb::NginxServer server(options);
    auto local = LocalDoc(root.path() + "/book.kvr");
    // Behind redirects, and behind a server that refuses HEAD: the book opens whole.
    for (const char* name : {"moved.kvr", "twice.kvr", "nohead.kvr"}) {
        SCOPED_TRACE(name);
        Seen seen;
        auto web = WebDoc(seen);
        ASSERT_EQ(web->Open(server.Url(name).c_str()), 1);
        EXPECT_EQ(seen.Count(), 0u);
        EXPECT_EQ(web->GetWebFileSize(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(web->GetPath(), server.Url(name));
        std::vector<uint8_t> w, l;
        ASSERT_EQ(web->GetImageFromFile(2, w, 0), 1);
        local->GetImageFromFile(2, l, 0);
        EXPECT_EQ(w, l);
    }
    // Only the head's read went through the redirects (it tells the size as well); every
    // later request went straight to where they ended, and no size was asked on its own.
    std::ifstream in(server.folder() + "/access.log");
    std::map<std::string, int> asked;
    for (std::string line; std::getline(in, line);) {
        const std::regex request("\"(GET|HEAD) /([a-z]+\\.kvr) HTTP");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, request)) << line;
        ++asked[std::string(m[1]) + " " + std::string(m[2])];
    }
    EXPECT_EQ(asked["GET moved.kvr"], 2);  // its own open, and the hop of twice.kvr's
    EXPECT_EQ(asked["GET twice.kvr"], 1);
    EXPECT_GT(asked["GET nohead.kvr"], 3);  // served there by the server itself: no redirect
    EXPECT_GT(asked["GET book.kvr"], 3);
    EXPECT_EQ(asked.size(), 4u);  // no HEAD was needed

    // Endless, lost and non-web redirects end as "not found"; addresses that make no
    // request at all as "no size".
    struct Case {
        std::string address;
        unsigned id;
    } cases[] = {
        {server.Url("loop.kvr"), 61574},
        {server.Url("gone.kvr"), 61574},
        {server.Url("elsewhere.kvr"), 61574},
        {server.Url("missing.kvr"), 61574},
        {"http://", 61488},
        {"http://:99/x.kvr", 61488},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Seen seen;
        auto web = WebDoc(seen);
        EXPECT_EQ(web->Open(c.address.c_str()), 0);
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, c.id);
        EXPECT_EQ(web->IsStopped(), 1);
    }
}

namespace {

// The counts LogIOData reports, by label.
std::map<std::string, int> ReportedCounts() {
    AppendLogFile("io", 1);
    LogIOData();
    std::ifstream in(platform::log::LogPath(kLibraryLogName));
    std::map<std::string, int> counts;
    const std::regex line(".* (IDX_[A-Za-z]+) - cnt:([0-9]+)/[^]*");  // lines end in CR LF
    std::smatch m;
    for (std::string text; std::getline(in, text);)
        if (std::regex_match(text, m, line)) counts[m[1]] = std::stoi(m[2]);
    return counts;
}

const char* const kFileCalls[] = {"IDX_CreateFile", "IDX_ReadFile", "IDX_CloseHandle", "IDX_SetFilePointer"};
const char* const kWebCalls[] = {"IDX_InternetConnect", "IDX_InternetOpen", "IDX_HttpOpenRequest",
                                 "IDX_InternetOpenUrl", "IDX_HttpSendRequest", "IDX_InternetReadFile",
                                 "IDX_InternetCloseHandle"};

}  // namespace

TEST_F(WebTest, IOStatisticsCountTheCallsMadeAndNoOthers) {
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    ResetIOData();
    LocalDoc(root.path() + "/book.kvr");
    std::map<std::string, int> local = ReportedCounts();
    ASSERT_EQ(local.size(), 11u);
    EXPECT_GT(local["IDX_CreateFile"], 0);
    EXPECT_GT(local["IDX_ReadFile"], 0);
    EXPECT_EQ(local["IDX_CloseHandle"], local["IDX_CreateFile"]);  // every file opened was closed
    EXPECT_EQ(local["IDX_SetFilePointer"], 0);  // reads name their place: no seek is made
    for (const char* label : kWebCalls) EXPECT_EQ(local[label], 0) << label;

    ResetIOData();
    {
        Seen seen;
        auto web = WebDoc(seen);
        ASSERT_EQ(web->Open(server.Url("book.kvr").c_str()), 1);
    }
    std::map<std::string, int> web = ReportedCounts();
    for (const char* label : kFileCalls) EXPECT_EQ(web[label], 0) << label;
    EXPECT_EQ(web["IDX_InternetOpen"], 1);  // the book's session
    EXPECT_EQ(web["IDX_InternetOpenUrl"], 0);  // the size came with the head: none asked alone
    EXPECT_GT(web["IDX_HttpOpenRequest"], 2);  // the head, the first page's areas, the rest
    EXPECT_GT(web["IDX_InternetConnect"], 0);
    EXPECT_EQ(web["IDX_HttpSendRequest"], web["IDX_HttpOpenRequest"]);  // each was answered
    EXPECT_GT(web["IDX_InternetReadFile"], 0);
    EXPECT_EQ(web["IDX_InternetCloseHandle"], web["IDX_InternetOpen"] + web["IDX_HttpOpenRequest"]);
}

namespace {

// A book whose areas lie far apart: a large last page between the page and thumbnail tables
// and a large media item before the last tables, so the open asks for several ranges at once.
kf::Book SpreadBook() {
    kf::Book b = kf::SmallBook();
    uint32_t x = 12345;
    b.pages[2].djvu.resize(300000);
    for (uint8_t& c : b.pages[2].djvu) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 24);
    }
    kf::MediaItem clip;
    clip.name = u"clip.bin";
    clip.bytes = kf::Bytes(200000, 0x5A);
    b.media = {clip};
    return b;
}

struct LogLine {
    std::string request;  // "GET /spread.kvr"
    int status = 0;
    long long sent = 0;
    std::vector<std::pair<long long, long long>> ranges;  // as asked, in their order
    long long connection = 0;
    int connectionRequests = 0;
};

std::vector<LogLine> ReadAccessLog(const testweb::NginxServer& server) {
    std::ifstream in(server.folder() + "/access.log");
    std::vector<LogLine> lines;
    const std::regex format(
        "[^\"]*\"([A-Z]+ [^ ]+) [^\"]*\" ([0-9]+) ([0-9]+) \"[^\"]*\" \"[^\"]*\" \"([^\"]*)\" "
        "[0-9.]+ [0-9.]+ ([0-9]+) ([0-9]+)");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, format)) {
            ADD_FAILURE() << text;
            continue;
        }
        LogLine l;
        l.request = m[1];
        l.status = std::stoi(m[2]);
        l.sent = std::stoll(m[3]);
        const std::string range = m[4];
        const std::regex one("([0-9]+)-([0-9]+)");
        for (auto it = std::sregex_iterator(range.begin(), range.end(), one); it != std::sregex_iterator(); ++it)
            l.ranges.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
        l.connection = std::stoll(m[5]);
        l.connectionRequests = std::stoi(m[6]);
        lines.push_back(l);
    }
    return lines;
}

// nginx writes a request's line once its answer has gone out, so the client can have the answer
// before the line is there: wait (within a bound) for the lines of the requests it has made.
std::vector<LogLine> AccessLog(const testweb::NginxServer& server, size_t atLeast = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::vector<LogLine> lines = ReadAccessLog(server);
        if (lines.size() >= atLeast || std::chrono::steady_clock::now() > until) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Where in the log a byte was first asked for: the request's index and the range's place in it.
std::pair<size_t, size_t> FirstAsked(const std::vector<LogLine>& log, long long offset) {
    for (size_t i = 0; i < log.size(); ++i)
        for (size_t j = 0; j < log[i].ranges.size(); ++j)
            if (log[i].ranges[j].first <= offset && offset <= log[i].ranges[j].second) return {i, j};
    return {SIZE_MAX, SIZE_MAX};
}

// What the web object read is what the local object reads, page by page.
void ExpectSameBook(CWEBLBFObject& web, CLBFObject& local) {
    ASSERT_EQ(web.GetTotalPage(), local.GetTotalPage());
    EXPECT_EQ(web.GetID(), local.GetID());
    EXPECT_EQ(web.GetMaxLowResImgSize(), local.GetMaxLowResImgSize());
    EXPECT_EQ(web.GetTOCInfo().size(), local.GetTOCInfo().size());
    EXPECT_EQ(web.GetMultimediaList().size(), local.GetMultimediaList().size());
    std::u16string xmlWeb, xmlLocal;
    web.GetXmlMetaData(xmlWeb);
    local.GetXmlMetaData(xmlLocal);
    EXPECT_EQ(xmlWeb, xmlLocal);
    for (int c = 0; c < 6; ++c) {
        const uint8_t *a, *b;
        int na, nb;
        web.GetCoverImage(c, a, na);
        local.GetCoverImage(c, b, nb);
        ASSERT_EQ(na, nb);
        if (na) {
            EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(na)));
        }
    }
    std::vector<uint8_t> w, l;
    for (unsigned k = 0; k < static_cast<unsigned>(local.GetTotalPage()); ++k) {
        for (int thumbnail : {0, 1}) {
            ASSERT_EQ(web.GetImageFromFile(k, w, thumbnail), 1) << k;
            local.GetImageFromFile(k, l, thumbnail);
            EXPECT_EQ(w, l) << k;
        }
    }
    ASSERT_EQ(web.GetTextData(w), 1);
    local.GetTextData(l);
    EXPECT_EQ(w, l);
}

}  // namespace

TEST_F(WebTest, TheOpenAndTheFirstPageTakeOneConnectionAndFewRequests) {
    kf::Layout spread;
    const kf::Bytes file = kf::WriteKvr(SpreadBook(), &spread);
    doclib_test::WriteFile(root.path() + "/spread.kvr", file);
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    auto local = LocalDoc(root.path() + "/spread.kvr");
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("spread.kvr").c_str()), 1);
    std::vector<uint8_t> w, l;
    ASSERT_EQ(web->GetImageFromFile(0, w, 0), 1);
    local->GetImageFromFile(0, l, 0);
    EXPECT_EQ(w, l);
    ASSERT_EQ(web->GetImageFromFile(1, w, 0), 1);  // the first read after the open

    const std::vector<LogLine> log = AccessLog(server, static_cast<size_t>(web->WebRequestStats().requests));
    // The head (with the size), the first page's areas, the first page with the rest; the
    // page came with the open, so the next request is already page 1.
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].request, "GET /spread.kvr");
        EXPECT_EQ(log[i].status, 206);
        EXPECT_EQ(log[i].connection, log[0].connection);  // one connection carried them all
        EXPECT_EQ(log[i].connectionRequests, static_cast<int>(i) + 1);
    }
    EXPECT_GT(log[1].ranges.size(), 1u);  // several ranges in one request
    EXPECT_GT(log[2].ranges.size(), 1u);
    // The first page's bytes are asked for before the contents, links and metadata.
    const auto page = FirstAsked(log, spread.image_base + static_cast<long long>(spread.page_entries[0]));
    for (uint8_t later : {0xB3, 0xB5, 0xB8}) {
        SCOPED_TRACE(later);
        EXPECT_LT(page, FirstAsked(log, spread.At(later)));
    }
    // Bytes between merged ranges were read, never the large page and media item.
    long long sent = 0;
    for (const LogLine& line : log) sent += line.sent;
    EXPECT_LT(sent, static_cast<long long>(file.size()) / 4);
    EXPECT_EQ(web->WebRequestStats().requests, 4);
    EXPECT_EQ(web->WebRequestStats().connections, 1);

    ExpectSameBook(*web, *local);
    EXPECT_EQ(seen.Count(), 0u);
    EXPECT_TRUE(seen.readFailures.empty());
}

TEST_F(WebTest, MediaIsReadOverTheBooksConnection) {
    kf::Book b = kf::SmallBook();
    kf::MediaItem clip;
    clip.name = u"clip.bin";
    clip.bytes = kf::Bytes(20000, 0x5A);
    b.media = {clip};
    doclib_test::WriteFile(root.path() + "/media.kvr", kf::WriteKvr(b));
    testweb::NginxServer server(testweb::NginxOptions{root.path(), true, ""});
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("media.kvr").c_str()), 1);
    const int64_t opened = web->WebRequestStats().requests;
    web->ExtractMM();
    ASSERT_TRUE(WaitFor([&] { return web->GetMultimediaResult(0) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !web->IsExtractingMedia(); }));
    EXPECT_EQ(doclib_test::ReadFile(web->GetMMPath() + "/clip.bin"), clip.bytes);

    // No request of its own before the items: the item came on the open's connection, next.
    const std::vector<LogLine> log = AccessLog(server, static_cast<size_t>(opened) + 1);
    ASSERT_EQ(log.size(), static_cast<size_t>(opened) + 1);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].request, "GET /media.kvr");
        EXPECT_EQ(log[i].connection, log[0].connection);
        EXPECT_EQ(log[i].connectionRequests, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(web->WebRequestStats().connections, 1);
    EXPECT_EQ(seen.Count(), 0u);
}

TEST_F(WebTest, ServersRefusingSeveralRangesAreAskedOneRangeAtATime) {
    doclib_test::WriteFile(root.path() + "/spread.kvr", kf::WriteKvr(SpreadBook()));
    testweb::NginxOptions options{root.path(), true, ""};
    options.max_ranges = 1;  // several ranges are answered with the whole file
    testweb::NginxServer server(options);
    auto local = LocalDoc(root.path() + "/spread.kvr");
    Seen seen;
    auto web = WebDoc(seen);
    ASSERT_EQ(web->Open(server.Url("spread.kvr").c_str()), 1);
    // Its whole-file answer was cut off at once: nothing of it was taken.
    EXPECT_LT(web->WebRequestStats().bytes,
              static_cast<int64_t>(std::filesystem::file_size(root.path() + "/spread.kvr")) / 4);
    ExpectSameBook(*web, *local);
    EXPECT_EQ(seen.Count(), 0u);
    server.Stop();  // the log holds the cut answer too
    const std::vector<LogLine> log = AccessLog(server);
    size_t several = 0;
    std::set<long long> connections;
    for (const LogLine& line : log) {
        connections.insert(line.connection);
        if (line.ranges.size() < 2) {
            EXPECT_EQ(line.status, 206);
            continue;
        }
        // Tried once, never again.
        ++several;
        EXPECT_EQ(line.status, 200);
    }
    EXPECT_EQ(several, 1u);
    EXPECT_EQ(connections.size(), 2u) << "only the cut answer's connection was given up";
}

TEST_F(WebTest, BadMultiRangeAnswersFailTheOpenWithinTheirBounds) {
    const kf::Bytes file = kf::WriteKvr(SpreadBook());
    auto local = [&] {
        doclib_test::WriteFile(root.path() + "/spread.kvr", file);
        return LocalDoc(root.path() + "/spread.kvr");
    }();
    struct Case {
        testweb::Fault fault;
        bool opens;
    } cases[] = {
        {testweb::Fault::kRangesCloseEach, true},
        {testweb::Fault::kMultiBadBoundary, false},
        {testweb::Fault::kMultiPartOutside, false},
        {testweb::Fault::kMultiStall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testweb::FaultName(c.fault));
        testweb::FaultServer server(file, c.fault);
        Seen seen;
        auto web = WebDoc(seen);
        const auto start = platform::NowMs();
        ASSERT_EQ(web->Open(server.Url().c_str()), c.opens ? 1 : 0);
        EXPECT_LT(static_cast<int64_t>(platform::NowMs() - start), 3 * ShortBounds().stallMs + 1000);
        if (c.opens) {
            ExpectSameBook(*web, *local);
            EXPECT_EQ(seen.Count(), 0u);
            continue;
        }
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, 61450u);
        EXPECT_EQ(seen.readFailures.size(), 1u);
        EXPECT_EQ(web->GetTotalPage(), 0);
    }
}

TEST_F(WebTest, FailedPageReadsEndSoonAndAreReported) {
    const int64_t page1 = layout.image_base + static_cast<int64_t>(layout.page_entries[1]);
    const int64_t page3 = layout.image_base + static_cast<int64_t>(layout.page_entries[3]);
    auto local = LocalDoc(root.path() + "/book.kvr");
    WebReadSettings settings = ShortBounds();
    settings.tries = 5;
    struct Case {
        testweb::Fault fault;
        bool reads;
    } cases[] = {
        {testweb::Fault::kWrongRangeFrom, false},  // another range's bytes are never a page
        {testweb::Fault::kStallFrom, false},       // one stall bound, not five, page after page
        {testweb::Fault::kRedirectFrom, true},     // followed to the same bytes
        // A body other than the range's bytes as they stand is never a page.
        {testweb::Fault::kLongRangeFrom, false},
        {testweb::Fault::kLongRangeLengthFrom, false},
        {testweb::Fault::kEncodedRangeFrom, false},
        {testweb::Fault::kTrickleFrom, false},  // below the lowest rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testweb::FaultName(c.fault));
        testweb::FaultServer server(bytes, c.fault);
        server.SetFaultRange(static_cast<size_t>(page1), static_cast<size_t>(page3));
        server.SetTrickle(2, 100);  // often enough not to stall
        Seen seen;
        auto web = WebDoc(seen, settings);
        ASSERT_EQ(web->Open(server.Url().c_str()), 1);
        std::vector<uint8_t> w, l;
        for (unsigned page : {1u, 2u}) {
            const auto start = platform::NowMs();
            EXPECT_EQ(web->GetImageFromFile(page, w, 0), c.reads ? 1 : 0) << page;
            // One stall bound and the load's slack, well short of one bound per try.
            EXPECT_LT(static_cast<int64_t>(platform::NowMs() - start), 3 * settings.stallMs) << page;
            local->GetImageFromFile(page, l, 0);
            if (c.reads) {
                EXPECT_EQ(w, l);
            } else {
                EXPECT_TRUE(w.empty());
            }
        }
        EXPECT_EQ(seen.readFailures.size(), c.reads ? 0u : 2u);  // each failed read says so
        ASSERT_EQ(web->GetImageFromFile(0, w, 0), 1);
        local->GetImageFromFile(0, l, 0);
        EXPECT_EQ(w, l);
        EXPECT_EQ(seen.Count(), 0u);  // page reads show no box of their own
    }
}

// A server whose certificate the machine does not trust is refused, and the message says it
// is the certificate, naming the server.
TEST_F(WebTest, AnUntrustedCertificateIsNamedAsTheReason) {
    testweb::NginxOptions options{root.path()};
    options.untrusted_tls = true;
    testweb::NginxServer server(options);
    for (const auto& [library, word] : {std::pair<std::string, std::string>{"Resource2DENG", "certificate"},
                                        {"Resource2DKOR", "인증서"}}) {
        SCOPED_TRACE(library);
        res::SetActive(res::ResourceLibrary::Load(library));
        Seen seen;
        WebReadSettings settings = ShortBounds();
        // The handshake (the machine's trusted certificates loaded first) can be slow, and
        // moves no byte of the answer.
        settings.connectMs = 20000;
        settings.stallMs = 20000;
        settings.requestFloorMs = 60000;
        auto web = WebDoc(seen, settings);
        EXPECT_EQ(web->Open(server.Url("book.kvr").c_str()), 0);
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, 61600u);
        EXPECT_NE(seen.messages[0].text.find(word), std::string::npos) << seen.messages[0].text;
        EXPECT_NE(seen.messages[0].text.find("127.0.0.1"), std::string::npos) << seen.messages[0].text;
        EXPECT_EQ(web->IsStopped(), 1);
    }
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
}

TEST_F(WebTest, TheHeadReadFailureSpeaksTheReadersLanguage) {
    const kf::Bytes cut(bytes.begin(), bytes.begin() + 300);  // half of it comes: 150 bytes
    for (const auto& [library, text] : {std::pair<std::string, std::string>{"Resource2DENG",
                                                                           "The document could not be read from the server."},
                                        {"Resource2DKOR", "읽기오류발생"}}) {
        SCOPED_TRACE(library);
        res::SetActive(res::ResourceLibrary::Load(library));
        testweb::FaultServer server(cut, testweb::Fault::kTruncatedBody);
        Seen seen;
        auto web = WebDoc(seen);
        EXPECT_EQ(web->Open(server.Url().c_str()), 0);
        ASSERT_EQ(seen.Count(), 1u);
        EXPECT_EQ(seen.messages[0].stringId, 61489u);
        EXPECT_EQ(seen.messages[0].text, text);
        EXPECT_EQ(seen.messages[0].icon, LibraryMessage::Error);
    }
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
}

}  // namespace web_tests
