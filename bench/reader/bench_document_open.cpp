// The reader document's open road to the page where reading resumes.
//  - document_open_to_page: a 300-page book of 2480x3508 pages that resumes at page 150 in
//    view mode 3, from OnOpenDocument to that page's decoded picture at 1240x1754 (its
//    decode notice, then CDecodeMgr::GetImage), against a synchronous decode of the same
//    page at that size (CDecodeMgr::GetDecodedImage) plus the open's own pauses between the
//    book's areas (measured as an open with them against one without).
//  - document_web_bytes_client / _server: the same book over nginx. A web book keeps no
//    reading position, so it opens at its cover and the reader goes to page 150 at once;
//    body bytes the client had received when that page's picture was there, and bytes nginx
//    logged as sent for the requests begun before it, against the file's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "net/stream_get.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"
#include "testing/testweb/nginx_server.h"

namespace kf = kvrfixture;

namespace {

constexpr int kPages = 300, kWidth = 2480, kHeight = 3508, kResume = 150;
constexpr int kShowW = 1240, kShowH = 1754;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Frame : IDocFrame {
    void ShowMessage(const std::string& text, long) override { std::fprintf(stderr, "message: %s\n", text.c_str()); }
};

struct Notice : IPageNoticeSink {
    int page = -999;
    void OnPageDecoded(int p, int status) override {
        if (p == kResume && status == 1) page = p;
    }
};

struct OpenResult {
    double ms = -1;               // from the open to the picture
    double pictureWallSec = 0;    // when the picture was there (seconds since the epoch)
    int64_t bytesAtPicture = 0;   // net::StreamBytesReceived() then
};

double WallSec() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Opens the book and waits for page kResume's picture. `gotoPage`: the reader goes to the
// page right after the open (a book that does not resume there).
OpenResult OpenToPage(const std::string& path, platform::UiQueue& queue, bool gotoPage = false) {
    OpenResult result;
    auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<Frame>(), nullptr);
    Notice notice;
    doc->RegisterView(DocViewSlot::Page, &notice);
    const double start = NowMs();
    if (!doc->OnOpenDocument(path)) {
        std::fprintf(stderr, "%s did not open\n", path.c_str());
        return result;
    }
    const double opened = NowMs() - start;
    if (gotoPage) {
        doc->SetCurrentPage(kResume);
        doc->RequestSinglePage(kResume, 0);
    }
    // As the page view does while it shows a page that is not decoded yet, ask again.
    for (int tries = 0; tries < 60 && notice.page != kResume; ++tries)
        if (!queue.DrainUntil([&] { return notice.page == kResume; }, 1000)) doc->RequestSinglePage(kResume, 0);
    if (notice.page != kResume) {
        std::fprintf(stderr, "no decode notice for page %d\n", kResume);
        return result;
    }
    int substitute = 0, incomplete = 0;
    CLBFPage::PictureLock picture =
        doc->GetDecodeMgr()->GetImage(kResume, GRect(0, 0, kShowW, kShowH), 0, 3, substitute, &incomplete);
    const double took = NowMs() - start;
    result.pictureWallSec = WallSec();
    result.bytesAtPicture = net::StreamBytesReceived();
    std::fprintf(stderr, "open returned after %.0f ms, picture after %.0f ms\n", opened, took);
    if (!picture || substitute) {
        std::fprintf(stderr, "page %d: no decoded picture (substitute %d)\n", kResume, substitute);
        return result;
    }
    doc->UnregisterView(DocViewSlot::Page, &notice);
    doc->OnCloseDocument();
    queue.Drain();
    result.ms = took;
    return result;
}

double OpenOnly(const std::string& path, int pauseMs) {
    CLBFObject object;
    object.SetOpenPause(pauseMs);
    const double start = NowMs();
    object.Open(path.c_str());
    return NowMs() - start;
}

double DecodeAlone(const std::string& path) {
    auto object = std::make_shared<CLBFObject>();
    object->Open(path.c_str());
    auto pages = std::make_shared<CLBFPage>();
    pages->Init(static_cast<unsigned>(object->GetTotalPage()));
    CDecodeMgr manager(object, pages);
    const double start = NowMs();
    gfx::Image image = manager.GetDecodedImage(kResume, GRect(0, 0, kShowW, kShowH));
    const double took = NowMs() - start;
    return image.empty() ? -1 : took;
}

// Sum of the body sizes nginx logged for requests begun before `beforeSec` (the log's lines
// end with the range asked for, the request's end and its duration in seconds).
long long LoggedBytes(const std::string& log, double beforeSec) {
    std::istringstream in(log);
    std::string line;
    long long total = 0;
    while (std::getline(in, line)) {
        size_t q = line.find("\" ");
        if (q == std::string::npos) continue;
        int status = 0;
        long long bytes = 0;
        if (std::sscanf(line.c_str() + q + 2, "%d %lld", &status, &bytes) != 2) continue;
        double ended = 0, took = 0;
        const size_t range = line.rfind('"');
        if (range == std::string::npos || std::sscanf(line.c_str() + range + 1, "%lf %lf", &ended, &took) != 2)
            continue;
        if (ended - took < beforeSec) total += bytes;
    }
    return total;
}

void Print(const char* name, double value, const char* unit, double ref) {
    std::printf("BENCH %s %.3f %s ref=%.3f ratio=%.3f\n", name, value, unit, ref, ref > 0 ? value / ref : 0.0);
}

}  // namespace

int main() {
    SetLogConsoleEcho(false);
    kf::TempDir dir;
    kf::Book book;
    kf::Page page;
    page.djvu = kf::MakeDjvuPage(kWidth, kHeight, kf::PageKind::kColour, 11);
    page.thumbnail = kf::MakeDjvuPage(kWidth / 16, kHeight / 16, kf::PageKind::kColour, 11);
    page.width = kWidth;
    page.height = kHeight;
    book.pages.assign(kPages, page);
    book.default_view.present = 1;
    book.default_view.flags = 3;
    book.reading_time = {18, 1000000, 600, kResume};
    const std::string path = dir.path() + "/big.kvr";
    const kf::Bytes bytes = kf::WriteKvr(book);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    platform::UiQueue queue;
    queue.Install();

    std::vector<double> opens, decodes;
    for (int i = 0; i < 3; ++i) {
        opens.push_back(OpenToPage(path, queue).ms);
        decodes.push_back(DecodeAlone(path));
    }
    std::sort(opens.begin(), opens.end());
    std::sort(decodes.begin(), decodes.end());
    const double pauses = std::max(0.0, OpenOnly(path, 10) - OpenOnly(path, 0));
    Print("document_open_to_page150", opens[1], "ms", decodes[1] + pauses);
    Print("document_decode_page150", decodes[1], "ms", decodes[1]);
    Print("document_open_pauses", pauses, "ms", pauses);

    testweb::NginxServer server({dir.path()});
    const int64_t before = net::StreamBytesReceived();
    const OpenResult web = OpenToPage(server.Url("big.kvr"), queue, true);
    const int64_t received = web.bytesAtPicture - before;
    server.Stop();  // the log holds every request, cut ones included
    std::ifstream logFile(server.folder() + "/access.log");
    std::stringstream log;
    log << logFile.rdbuf();
    const double size = static_cast<double>(bytes.size());
    Print("document_web_open_to_page150", web.ms, "ms", decodes[1] + pauses);
    Print("document_web_bytes_client", static_cast<double>(received), "bytes", size);
    Print("document_web_bytes_server", static_cast<double>(LoggedBytes(log.str(), web.pictureWallSec)), "bytes",
          size);
    queue.Uninstall();
    return 0;
}
