#include "reader/document/viewer_doc.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "doclib/decode_mgr.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "doclib/web_lbf_object.h"
#include "platform/clock.h"
#include "reader/common/reader_log.h"
#include "reader/document/library_release.h"
#include "reader/document/view_rules.h"
#include "res/resource_library.h"

namespace {

constexpr int kStringCannotCreate = 61575;
constexpr int kViewSlots = static_cast<int>(DocViewSlot::Count);

// A URL for the log: the user name and password of "scheme://user:pass@host" stay out.
std::string LoggableUrl(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t hostStart = scheme + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    if (at == std::string::npos || at < hostStart) return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------

struct C2DViewerDoc::Shared : std::enable_shared_from_this<Shared> {
    std::atomic<bool> closing{false};
    std::atomic<int> viewMode{1};
    std::atomic<int> requestedPage{-1};  // book order
    std::atomic<int> curPage{-1};        // views' order
    std::atomic<int> requestKind{0};     // of the single-page requests
    std::atomic<int> frontCover{-1};
    std::atomic<int> backCover{0};
    std::atomic<int> total{0};
    std::atomic<bool> leftToRight{true};
    std::atomic<bool> requestPending{false};

    std::mutex csStop;
    bool stopRequestThread = false;  // under csStop
    std::mutex csRequest;
    std::list<int> listRequestPages;  // under csRequest, book order
    int listKind = 0;                 // under csRequest

    // What the armed request timer will serve: a request equal to it leaves the timer alone,
    // so a caller that repeats itself (every repaint) cannot put the decode off for ever.
    struct Armed {
        int mode = 0, delayMs = 0;
        int page = -1, kind = 0, curPage = -1;  // the single-page request
        std::list<int> pages;                   // the page-set request
        int listKind = 0;
        bool operator==(const Armed&) const = default;
    };
    std::mutex armLock;
    std::optional<Armed> armed;  // under armLock; empty once the timer fired
    // Under armLock: the armed request went out at once (no delay to gather in); one that
    // comes before the thread has taken it takes its place and goes out at once too.
    bool armedAtOnce = false;
    // When the thread last handed a request on (request clock; none yet: never), and the
    // page it asked for first (book order; -1: none).
    std::atomic<uint64_t> servedAtMs{0};
    std::atomic<bool> served{false};
    std::atomic<int> servedPage{-1};

    platform::MsClock requestClock;  // under objectLock; the request timer's; empty: the monotonic one

    mutable std::mutex objectLock;  // guards the three pointers below
    std::shared_ptr<platform::WaitableTimer> timer;
    std::shared_ptr<CDecodeMgr> decodeMgr;
    std::shared_ptr<CLBFObject> object;
    std::shared_ptr<CLBFPage> pages;
    // The skin's stand-in covers as the UI thread last built them, by kind and picture.
    std::map<std::pair<int, int>, PicturePtr> skinCovers;
    platform::Thread requestThread;  // UI thread and loader only

    platform::UiHandle<IPageNoticeSink> views[kViewSlots];
    // Set when the page the reader is on has decoded (any page in the page-set modes).
    platform::Event readingPageDecoded{true, false};
    platform::Event stopDeferred{true, false};

    std::shared_ptr<IPageRequestSink> sink;

    // A served request goes to the decode manager (or the sink that stands in for it).
    void LoadPage(int page, int mode, int kind) {
        std::shared_ptr<IPageRequestSink> to;
        std::shared_ptr<CDecodeMgr> manager;
        {
            std::lock_guard lock(objectLock);
            to = sink;
            manager = decodeMgr;
        }
        if (to) to->LoadPage(page, static_cast<unsigned>(mode), kind);
        else if (manager) manager->LoadPage(page, static_cast<unsigned>(mode), kind);
    }
    void LoadPages(const std::list<int>& pages, int kind) {
        std::shared_ptr<IPageRequestSink> to;
        std::shared_ptr<CDecodeMgr> manager;
        {
            std::lock_guard lock(objectLock);
            to = sink;
            manager = decodeMgr;
        }
        if (to) to->LoadPages(pages, kind);
        else if (manager) manager->LoadPage(pages, kind);
    }
    bool HasThread() const {
        std::lock_guard lock(objectLock);
        return requestThread.Valid();
    }

    std::shared_ptr<CDecodeMgr> DecodeMgr() const {
        std::lock_guard lock(objectLock);
        return decodeMgr;
    }
    std::shared_ptr<CLBFPage> Pages() const {
        std::lock_guard lock(objectLock);
        return pages;
    }
    std::shared_ptr<platform::WaitableTimer> Timer() const {
        std::lock_guard lock(objectLock);
        return timer;
    }
    uint64_t NowMs() const {
        platform::MsClock clock;
        {
            std::lock_guard lock(objectLock);
            clock = requestClock;
        }
        return clock ? clock() : platform::NowMs();
    }
    // The request last handed on may still be decoding: it went out less than windowMs ago
    // and its page (the first of a page set) has not decoded yet.
    bool LastRequestMayBeDecoding(int windowMs) const {
        const int page = servedPage.load();
        if (!served.load() || page < 0) return false;
        if (NowMs() >= servedAtMs.load() + static_cast<uint64_t>(windowMs)) return false;
        std::shared_ptr<CLBFPage> table = Pages();
        if (!table || static_cast<unsigned>(page) >= table->GetTotalPage()) return false;
        return !(table->GetDecodeStatus(static_cast<unsigned>(page)) & 2);
    }
    // The request as the thread would serve it now, for a timer of delayMs.
    Armed Request(int delayMs) {
        Armed a;
        a.mode = viewMode.load();
        a.delayMs = delayMs;
        a.page = requestedPage.load();
        a.kind = requestKind.load();
        a.curPage = curPage.load();
        std::lock_guard lock(csRequest);
        a.pages = listRequestPages;
        a.listKind = listKind;
        return a;
    }
    int ToBook(int page, int mode) const {
        return view_rules::ToBookOrder(page, total.load(), mode, leftToRight.load());
    }
    int FromBook(int record, int mode) const {
        return view_rules::FromBookOrder(record, total.load(), mode, leftToRight.load());
    }

    ~Shared() {
        // The decode manager silences its notices as it goes; they carry this object.
        decodeMgr.reset();
    }
};

struct C2DViewerDoc::LoadJob {
    std::string path;
    int useAgent = 1;
    std::shared_ptr<LoadProgressLink> link;
    std::shared_ptr<IDocFrame> frame;
    std::shared_ptr<Shared> shared;
    std::function<void(CLBFObject&)> onObjectMade;

    std::mutex mutex;        // guards abandoned, finished and object
    bool abandoned = false;  // the document gave up waiting: the loader cleans up alone
    bool finished = false;   // the loader's results may be taken
    std::shared_ptr<CLBFObject> object;

    bool result = false;
    bool web = false;
    std::shared_ptr<CLBFPage> pages;
    std::string webServer, webObject;
    int webPort = 0;
    long long webSize = 0;
    bool leftToRight = true;
    bool hasCover = false;
    int viewMode = 1;
    int startPage = -1;
    CReadingTime readingTime;
    PageLinkMap links;
    PageAnchorMap anchors;

    void SetPercent(int percent) {
        int old = link->percent.load();
        while (percent > old) {
            if (!link->percent.compare_exchange_weak(old, percent)) continue;
            platform::UiPost([l = link] {
                if (l->onPercent) l->onPercent();
            });
            return;
        }
    }
    void Message(int id) {
        std::string text = res::LoadString(id);
        LogPrintf("MessageBox %d: %s", id, text.c_str());
        std::shared_ptr<IDocFrame> target = frame;
        if (target) platform::UiPost([target, text] { target->ShowMessage(text, kDocMsgStop); });
    }
};

// ---------------------------------------------------------------------------------------

namespace {

// The page-request thread: serves the newest stored request each time the timer fires.
void PageRequestThread(std::shared_ptr<C2DViewerDoc::Shared> s);

}  // namespace

C2DViewerDoc::C2DViewerDoc() : C2DViewerDoc(nullptr, nullptr) {}

C2DViewerDoc::C2DViewerDoc(std::shared_ptr<IDocFrame> frame, IDocViewHost* viewHost)
    : m_pFrame(std::move(frame)), m_pViewHost(viewHost), m_shared(std::make_shared<Shared>()) {
    LogPrintf("C2DViewerDoc constructor");
}

C2DViewerDoc::~C2DViewerDoc() {
    m_shared->closing = true;
    DeleteLibraryObjects();
}

// --- open ------------------------------------------------------------------------------

int C2DViewerDoc::OpenViewMode(int stored) {
    switch (stored) {
        case 0:
        case 1: return 1;
        case 2:
        case 3: return 3;
        case 4:
        case 5: return stored;
        default: return 1;
    }
}

int C2DViewerDoc::BackCoverIndex(int total, int mode) { return total + (mode == 1 && total % 2 ? 1 : 0); }

bool C2DViewerDoc::OnOpenDocument(const std::string& path) {
    if (m_pFrame) m_pFrame->RestoreForOpen();
    LogPrintf("OnOpen");
    m_strPath = path;
    m_strFileName = path;

    auto link = std::make_shared<LoadProgressLink>();
    std::unique_ptr<ILoadWindow> window = m_loadWindowFactory ? m_loadWindowFactory(link) : nullptr;

    auto job = std::make_shared<LoadJob>();
    job->path = path;
    job->useAgent = m_pFrame ? m_pFrame->UseAgentString() : 1;
    job->link = link;
    job->frame = m_pFrame;
    job->shared = m_shared;
    job->onObjectMade = m_onObjectMade;
    job->readingTime = CReadingTime(m_readingTime.Clock());
    platform::Thread loader = StartThread([job] { LoaderThreadProc(job.get()); });

    size_t slash = m_strFileName.find_last_of('/');
    if (slash != std::string::npos) m_strFileName = m_strFileName.substr(slash + 1);
    std::string title = m_pFrame ? m_pFrame->GetOpenTitle(path) : path;
    m_strDocTitle = title == path ? m_strFileName : title;
    if (window) window->SetFileName(m_strDocTitle);
    size_t dot = m_strFileName.find_last_of('.');
    if (dot != std::string::npos) m_strFileName.resize(dot);

    if (window) {
        int result = window->RunModal();
        LogPrintf("dr:%d", result);
        window.reset();
    } else {
        loader.Wait(-1);
    }

    bool finished;
    {
        std::lock_guard lock(job->mutex);
        finished = job->finished;
        if (!finished) job->abandoned = true;
        if (!finished && job->object) {
            // The window went before the loader was done: the open ends within a bound.
            job->object->SetFail();
            job->object->Stop();
        }
    }
    if (finished) {
        loader.Wait(-1);
        AdoptLoadResults(*job);
    } else if (!loader.Wait(m_timing.loaderGiveUpMs)) {
        LogPrintf("the loader did not end in %d ms; it ends alone", m_timing.loaderGiveUpMs);
        loader.Detach();
    }

    if (!m_bLoadResult) {
        FailureRoad();
        return false;
    }
    m_nLowResMax = m_pLBFObject->GetMaxLowResImgSize();
    LoadPageImages();
    if (m_pViewHost && !m_pViewHost->CreateExtraViews(this)) return false;
    if (m_pFrame) {
        m_pFrame->UpdateCaptionButtons();
        m_pFrame->SetNonPageView(false);
        m_pFrame->EnableZoomBox(true);
    }
    LogPrintf("OD S");
    m_bOpenDone = true;
    LogPrintf("Open document %s", LoggableUrl(path).c_str());
    if (m_pFrame) {
        m_pFrame->UpdatePointerModeUI(0, this);
        m_nOpenDocMenuId = m_pFrame->AddOpenDocMenuItem(m_strDocTitle);
        m_pFrame->UpdateMenusForViewMode(GetViewMode(), true);
        m_pFrame->UpdateDocumentBars(true);
    }
    if (m_bLoadResult) {
        char real[PATH_MAX];
        m_strRealPath = !m_bWebDocument && ::realpath(m_strPath.c_str(), real) ? std::string(real) : m_strPath;
        OfferRecoveryFiles();
    }
    return m_bLoadResult;
}

void C2DViewerDoc::AdoptLoadResults(LoadJob& job) {
    m_bLoadResult = job.result;
    m_pLBFObject = job.object;
    m_pLBFPage = job.pages;
    m_bWebDocument = job.web;
    m_strWebServer = job.webServer;
    m_strWebObjectName = job.webObject;
    m_nWebPort = job.webPort;
    m_nWebFileSize = job.webSize;
    m_bLeftToRight = job.leftToRight;
    m_bHasCoverPage = job.hasCover;
    m_nPrevViewMode = job.viewMode;
    m_nStartPage = job.startPage;
    m_readingTime = std::move(job.readingTime);
    // A book whose frame went behind another while it opened starts paused.
    if (m_bReadingPaused) m_readingTime.SetPaused(true, ReadingNow(), -1, GetTotalPage());
    m_mapLinks = std::move(job.links);
    m_mapAnchors = std::move(job.anchors);
}

void C2DViewerDoc::FailureRoad() {
    m_shared->closing = true;
    int others = m_pFrame ? m_pFrame->OtherOpenDocuments(this) : 0;
    if (m_pFrame) {
        m_pFrame->UpdateCaptionButtons();
        if (others == 0) {
            m_pFrame->SetNonPageView(false);
            m_pFrame->EnableZoomBox(false);
            m_pFrame->UpdateDocumentBars(false);
        }
    }
    DeleteLibraryObjects();
    LogPrintf("LoadResult =  FALSE");
}

unsigned C2DViewerDoc::LoaderThreadProc(void* arg) {
    LoadJob& job = *static_cast<LoadJob*>(arg);
    LogPrintf("before openfile m_bOpenFile:%d", 0);
    bool ok = false;
    try {
        ok = LoaderThread(job);
    } catch (const std::exception& e) {
        LogPrintf("loader: %s", e.what());
        job.Message(kStringCannotCreate);
    }
    bool abandoned;
    {
        std::lock_guard lock(job.mutex);
        abandoned = job.abandoned;
        job.result = ok && !abandoned;
        if (!abandoned) job.finished = true;
    }
    if (abandoned) {
        // Nobody takes the results: stop what the loader started, here.
        std::shared_ptr<Shared> s = job.shared;
        {
            std::lock_guard lock(s->csStop);
            s->stopRequestThread = true;
        }
        if (auto timer = s->Timer()) timer->Set(0);
        if (job.pages) job.pages->Stop(1);
        if (job.object) job.object->StopThread();
        LogPrintf("loader: the open was given up");
    } else {
        job.SetPercent(ok ? 100 : job.link->percent.load());
    }
    if (!ok) job.link->closeRequested = true;
    LogPrintf("openfile end");
    return 0;
}

bool C2DViewerDoc::LoaderThread(LoadJob& job) {
    auto fail = [&job] {
        job.link->closeRequested = true;
        LogPrintf("error loadresult false");
        return false;
    };
    auto gone = [&job] {
        std::lock_guard lock(job.mutex);
        return job.abandoned || job.link->windowClosed.load();
    };

    std::shared_ptr<CLBFObject> object;
    if (job.path.find("http://") != std::string::npos) {
        LogPrintf("web %s", LoggableUrl(job.path).c_str());
        job.web = true;
        object = std::make_shared<CWEBLBFObject>();
    } else {
        LogPrintf("not web");
        object = std::make_shared<CLBFObject>(0);
    }
    {
        std::lock_guard lock(job.mutex);
        job.object = object;
        if (job.abandoned) return fail();
    }
    if (job.onObjectMade) job.onObjectMade(*object);
    object->SetIncAgentStr(job.useAgent);
    job.link->SetObject(object);
    object->SetLoadingWnd(job.link.get());
    if (!object->Open(job.path.c_str()) || gone()) return fail();

    if (job.web) {
        auto* web = static_cast<CWEBLBFObject*>(object.get());
        job.webServer = web->GetServerName();
        job.webObject = web->GetObjectName();
        job.webPort = web->GetPort();
        job.webSize = web->GetWebFileSize();
    }
    job.SetPercent(93);
    WriteLog(LoggableUrl(job.path), false);

    std::shared_ptr<Shared> s = job.shared;
    {
        std::lock_guard lock(job.mutex);
        if (job.abandoned) return fail();
        std::lock_guard objects(s->objectLock);
        s->timer = std::make_shared<platform::WaitableTimer>(s->requestClock);  // under objectLock
        s->object = object;
        s->requestThread = StartThread([s] { PageRequestThread(s); });
    }

    job.leftToRight = !object->IsPageReversed();
    s->leftToRight = job.leftToRight;
    LogPrintf("PageLeftToRight = %d", job.leftToRight ? 1 : 0);

    const int total = object->GetTotalPage();
    job.pages = std::make_shared<CLBFPage>();
    job.pages->Init(static_cast<unsigned>(std::max(total, 0)));
    s->total = total;
    auto manager = std::make_shared<CDecodeMgr>(object, job.pages);
    manager->SetDecodeCallback(&C2DViewerDoc::DecodeDoneCallback, s.get());
    {
        std::lock_guard objects(s->objectLock);
        s->decodeMgr = manager;
        s->pages = job.pages;
    }

    job.hasCover = object->ExistCoverPage() != 0;
    s->curPage = -1;
    job.viewMode = OpenViewMode(object->GetDefaultViewInfo().viewMode);
    s->viewMode = job.viewMode;
    s->backCover = BackCoverIndex(total, job.viewMode);

    // The opening starts now; the record gives the first reading time, the seconds read and
    // the page to resume at (the front cover for a record without a first time).
    // The record keeps the book's page; the views stand at it in their own order.
    job.startPage = s->FromBook(job.readingTime.ReadRecord(object->GetTimeInfo(), total, -1), job.viewMode);
    s->curPage = job.startPage;
    // The page the reader resumes at, before anything else is fetched or decoded.
    s->requestedPage = s->ToBook(job.startPage, job.viewMode);
    s->LoadPage(s->requestedPage.load(), job.viewMode, 0);

    job.SetPercent(95);
    // Page 0's decode below runs on this thread; the page the reader resumes at decodes
    // beside it (the first request only started fetching its document).
    s->LoadPage(s->requestedPage.load(), job.viewMode, 0);
    try {
        manager->LoadZeroPage();
    } catch (...) {
    }
    job.SetPercent(97);
    BuildLinkTables(object->GetLinkInfo(), object->GetAnchorInfo(), total, job.links, job.anchors);
    LogPrintf("lrt");
    job.SetPercent(99);
    return true;
}

void C2DViewerDoc::LoadPageImages() {
    std::shared_ptr<CDecodeMgr> manager = m_shared->DecodeMgr();
    const int mode = GetViewMode();
    const int start = m_shared->ToBook(m_nStartPage, mode);
    if (manager) {
        manager->LoadCover();
        if (!m_bWebDocument) manager->LoadDjvuDoc();
        if (start >= 0 && start < GetTotalPage()) manager->LoadThumbnail(static_cast<unsigned>(start));
        if (!m_bWebDocument) manager->LoadText();
        // The loader already asked for this page, which started fetching its document; in
        // the page modes this second request is the one that decodes it.
        m_shared->LoadPage(start, mode, 0);
        StartDeferredLoads();
    }
    LoadAnnotations();
    LoadMediaList();

    std::string remembered = m_strDocTitle;
    m_strDocTitle = GetMetaTitle();
    if (m_strDocTitle.empty()) {
        std::string t = remembered.empty() ? GetFileBaseName() : remembered;
        if (t.size() >= 7 && strncasecmp(t.c_str(), "http://", 7) == 0) t = t.substr(t.find_last_of('/') + 1);
        if (t.size() >= 4 && strcasecmp(t.c_str() + t.size() - 4, ".kvr") == 0) t.resize(t.find_last_of('.'));
        m_strDocTitle = t;
    }
    m_bLoaded = true;
}

void C2DViewerDoc::StartDeferredLoads() {
    std::shared_ptr<Shared> s = m_shared;
    const bool web = m_bWebDocument;
    const Timing timing = m_timing;
    m_deferredThread = platform::Thread([s, web, timing] {
        uint64_t start = platform::NowMs();
        if (web) {
            // A web book fetches every page's document and its text once the page the reader
            // is on has decoded, so those downloads do not hold that page up. A reader who
            // stays on a cover gets them after the bound.
            s->readingPageDecoded.Wait(timing.webDeferredMaxMs);
            // Then the pages around it decode first (the decoder works on them).
            for (;;) {
                if (s->stopDeferred.IsSet()) return;
                std::shared_ptr<CDecodeMgr> manager = s->DecodeMgr();
                if (!manager || !manager->IsBusy() ||
                    platform::NowMs() - start >= static_cast<uint64_t>(timing.webDeferredMaxMs))
                    break;
                s->stopDeferred.Wait(50);
            }
            // And the view has drawn the page before the downloads take the line.
            if (s->stopDeferred.Wait(timing.webSettleMs)) return;
            if (auto manager = s->DecodeMgr()) {
                manager->LoadDjvuDoc();
                manager->LoadText();
            }
        }
        uint64_t waited = platform::NowMs() - start;
        int rest = timing.textureDelayMs - static_cast<int>(std::min<uint64_t>(waited, timing.textureDelayMs));
        if (s->stopDeferred.Wait(rest)) return;
        if (auto manager = s->DecodeMgr()) manager->LoadFrustumTexture();
    });
}

platform::Thread C2DViewerDoc::AskDeferredLoadsToStop() {
    m_shared->stopDeferred.Set();
    m_shared->readingPageDecoded.Set();
    return std::move(m_deferredThread);
}

void C2DViewerDoc::AwaitDeferredLoads(platform::Thread thread) {
    if (thread.Valid() && !thread.Wait(3000)) thread.Detach();
}

// --- close -----------------------------------------------------------------------------

void C2DViewerDoc::MarkClosing() { m_shared->closing = true; }

bool C2DViewerDoc::IsClosing() const { return m_shared->closing.load(); }

namespace {

// Work that runs where its holder is released (after what was released before it).
struct AtRelease {
    std::function<void()> run;
    ~AtRelease() {
        if (run) run();
    }
};

std::shared_ptr<void> RunAtRelease(std::function<void()> run) {
    auto holder = std::make_shared<AtRelease>();
    holder->run = std::move(run);
    return holder;
}

}  // namespace

void C2DViewerDoc::DeleteLibraryObjects() {
    if (m_bDeleted) return;
    m_bDeleted = true;
    LogPrintf("C2dviewerDoc Destructor");
    // Every worker is asked to stop now and nothing more is served; their ends are awaited
    // where the objects end, before any object they use goes.
    if (m_pLBFPage) m_pLBFPage->Stop(0);
    AskPageRequestThreadToStop();
    auto requestThread = std::make_shared<platform::Thread>(TakePageRequestThread());
    auto deferredThread = std::make_shared<platform::Thread>(AskDeferredLoadsToStop());
    m_mapAnchors.clear();
    m_mapLinks.clear();
    // The players belong to the views, which are gone or going by now.
    m_vecMedia.clear();
    std::shared_ptr<CDecodeMgr> manager;
    {
        std::lock_guard lock(m_shared->objectLock);
        manager = std::move(m_shared->decodeMgr);
        m_shared->object.reset();
        m_shared->pages.reset();
        m_shared->skinCovers.clear();
    }
    // From here the library calls nothing of this document.
    if (manager) manager->SetDecodeCallback(nullptr, nullptr);
    LogPrintf("delete LBFOBJ");
    std::string mediaFolder;
    if (m_pLBFObject) {
        const std::string name = m_pLBFObject->GetMMDir();
        const std::string folder = m_pLBFObject->GetMMPath();
        // Only the book's own media folder, named as the library names it, goes.
        if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
            !folder.empty() && std::filesystem::path(folder).filename() == name)
            mediaFolder = folder;
    }
    if (!requestThread->Valid() && !deferredThread->Valid() && !manager && !m_pLBFPage && !m_pLBFObject) return;
    // The rest happens on the release thread, in this order: the workers' ends, the manager
    // (whose threads use the other objects), the pages, the book, and last the book's media
    // folder (named for this object alone), once nothing can write into it. Everything the
    // close must finish is finished by now.
    // Moved in one by one (a braced list would leave copies with this thread, which could end
    // up holding the last reference).
    std::vector<std::shared_ptr<void>> batch;
    batch.push_back(RunAtRelease([s = m_shared, requestThread, timing = m_timing] {
        AwaitPageRequestThread(*s, std::move(*requestThread), timing);
    }));
    batch.push_back(RunAtRelease([deferredThread] { AwaitDeferredLoads(std::move(*deferredThread)); }));
    batch.push_back(std::move(manager));
    batch.push_back(std::move(m_pLBFPage));
    batch.push_back(std::move(m_pLBFObject));
    batch.push_back(RunAtRelease([mediaFolder] {
        if (!mediaFolder.empty()) DeleteFolderTree(mediaFolder);
    }));
    library_release::ReleaseLater(std::move(batch));
    m_pLBFPage.reset();
    m_pLBFObject.reset();
    LogPrintf("end delete LBFOBJ");
}

// --- requests --------------------------------------------------------------------------

namespace {

constexpr int kDelayMs = 1000;
constexpr int kDrawDelayMs = 500;

void PageRequestThread(std::shared_ptr<C2DViewerDoc::Shared> s) {
    std::shared_ptr<platform::WaitableTimer> timer = s->Timer();
    if (!timer) return;
    for (;;) {
        // Sleeps until a request's delay is over or the stop arms the timer at once: an idle
        // book costs no wake-ups.
        timer->Wait(platform::Event::kInfinite);
        {
            std::lock_guard lock(s->armLock);
            timer->Cancel();
            s->armed.reset();  // a request from now on is a new one
        }
        {
            std::lock_guard lock(s->csStop);
            if (s->stopRequestThread) {
                s->stopRequestThread = false;
                return;
            }
        }
        try {
            const int mode = s->viewMode.load();
            std::vector<int> taken;
            bool tookList = false;
            int kind = 0;
            if (mode == 4 || mode == 5 || mode == 9 || (mode >= 6 && mode != 9)) {
                std::lock_guard lock(s->csRequest);
                if (!s->listRequestPages.empty() || mode == 4 || mode == 5 || mode == 9) {
                    taken.assign(s->listRequestPages.begin(), s->listRequestPages.end());
                    kind = s->listKind;
                    s->listRequestPages.clear();
                    tookList = !taken.empty();
                }
            }
            // Recorded before the request is handed on (the decode manager may take a while
            // to take it): one that comes meanwhile is gathered only while this page has still
            // to decode.
            auto handingOn = [&s](int first) {
                s->servedAtMs = s->NowMs();
                s->servedPage = first;
                s->served = true;
            };
            handingOn(-1);
            if (!s->closing.load()) {
                if (mode == 1 || mode == 3) {
                    // The single-page views serve the kind their last request stored.
                    const int page = s->requestedPage.load();
                    if (page != s->frontCover.load() && page != s->backCover.load()) {
                        handingOn(page);
                        s->LoadPage(page, mode, s->requestKind.load());
                    }
                } else if (mode == 4 || mode == 5 || mode == 9) {
                    std::list<int> order = C2DViewerDoc::PageSetOrder(taken);
                    if (!order.empty()) {
                        handingOn(order.front());
                        s->LoadPages(order, kind);
                    }
                } else if (mode >= 6 && mode <= 8) {
                    handingOn(tookList ? taken.front() : s->curPage.load());
                    if (tookList) s->LoadPages(std::list<int>(taken.begin(), taken.end()), kind);
                    else s->LoadPage(s->curPage.load(), mode, kind);
                }
            }
        } catch (...) {
            LogPrintf("error loadpage_Thread");
        }
        s->requestPending = false;
    }
}

}  // namespace

std::list<int> C2DViewerDoc::PageSetOrder(const std::vector<int>& request) {
    std::list<int> order;
    if (request.empty()) return order;
    const int focus = request.front();
    std::set<int> rest(request.begin() + 1, request.end());
    if (rest.empty()) return order;
    if (rest.count(focus)) order.push_back(focus);
    const long long reach = std::max<long long>(std::llabs(static_cast<long long>(focus) - *rest.begin()),
                                                std::llabs(static_cast<long long>(*rest.rbegin()) - focus));
    for (long long h = 1; h <= reach && order.size() < rest.size(); ++h) {
        if (rest.count(static_cast<int>(focus - h))) order.push_back(static_cast<int>(focus - h));
        if (rest.count(static_cast<int>(focus + h))) order.push_back(static_cast<int>(focus + h));
    }
    return order;
}

bool C2DViewerDoc::ArmTimer(int ms, bool again) {
    std::shared_ptr<platform::WaitableTimer> timer = m_shared->Timer();
    if (!timer || !m_shared->HasThread()) return false;
    Shared::Armed request = m_shared->Request(ms);
    std::lock_guard lock(m_shared->armLock);
    const bool decoding = m_shared->LastRequestMayBeDecoding(kDelayMs);
    // A new request starts its delay afresh, so pages passed through are never decoded; the
    // waiting request asked for again keeps its time.
    if (!again && m_shared->armed == request) return true;
    // The delay only gathers requests that come while another waits or is being decoded: a
    // lone request (a jump, a page not read ahead) goes out at once.
    const bool waiting = m_shared->armed.has_value() && !m_shared->armedAtOnce;
    const bool gather = again || waiting || decoding;
    m_shared->armed = std::move(request);
    m_shared->armedAtOnce = !gather;
    timer->Set(gather ? ms : 0);
    return true;
}

void C2DViewerDoc::DirectLoadPage(int page, int kind) { m_shared->LoadPage(page, GetViewMode(), kind); }

int C2DViewerDoc::ToBookOrder(int page) const { return m_shared->ToBook(page, GetViewMode()); }
int C2DViewerDoc::FromBookOrder(int page) const { return m_shared->FromBook(page, GetViewMode()); }

void C2DViewerDoc::RequestPage(int page) {
    if (IsClosing()) return;
    m_shared->curPage = page;
    // What a view goes to is what the thread serves.
    m_shared->requestedPage = ToBookOrder(page);
    if (!ArmTimer(kDelayMs)) DirectLoadPage(ToBookOrder(page), 0);
}

void C2DViewerDoc::RequestPageOnce(int page) {
    if (IsClosing() || m_shared->requestPending.load()) return;
    m_shared->requestKind = 0;
    m_shared->curPage = page;
    m_shared->requestedPage = ToBookOrder(page);
    if (!ArmTimer(kDelayMs)) DirectLoadPage(ToBookOrder(page), 0);
    m_shared->requestPending = true;
}

void C2DViewerDoc::RequestSinglePage(int page, int kind) {
    if (IsClosing()) return;
    const int book = ToBookOrder(page);
    if (book != -1) m_shared->requestedPage = book;
    m_shared->requestKind = kind;
    if (kind == 1) {
        ArmTimer(kDrawDelayMs);
        return;
    }
    if (!ArmTimer(kDelayMs)) DirectLoadPage(book, 0);
}

void C2DViewerDoc::RequestPages(const std::list<int>& pages, int kind) {
    if (IsClosing()) return;
    std::list<int> stored;
    {
        std::lock_guard lock(m_shared->csRequest);
        m_shared->listRequestPages.clear();
        for (int p : pages) m_shared->listRequestPages.push_back(ToBookOrder(p));
        m_shared->listKind = kind;
        stored = m_shared->listRequestPages;
    }
    if (kind == 1) {
        ArmTimer(kDrawDelayMs);
        return;
    }
    if (!ArmTimer(kDelayMs)) {
        LogPrintf("page request timer not armed; the pages are asked for at once");
        m_shared->LoadPages(stored, 0);
    }
}

bool C2DViewerDoc::RearmPendingRequest() {
    if (IsClosing() || !m_shared->requestPending.load()) return false;
    return ArmTimer(kDelayMs, true);
}

bool C2DViewerDoc::HasPageRequestThread() const { return m_shared->HasThread(); }

void C2DViewerDoc::SetPageRequestSink(std::shared_ptr<IPageRequestSink> sink) {
    std::lock_guard lock(m_shared->objectLock);
    m_shared->sink = std::move(sink);
}

void C2DViewerDoc::SetRequestClock(platform::MsClock clock) {
    std::lock_guard lock(m_shared->objectLock);
    m_shared->requestClock = std::move(clock);
}

void C2DViewerDoc::RequestClockMoved() {
    if (auto timer = m_shared->Timer()) timer->ClockMoved();
}

void C2DViewerDoc::StopPageRequestThread() {
    AskPageRequestThreadToStop();
    AwaitPageRequestThread(*m_shared, TakePageRequestThread(), m_timing);
}

void C2DViewerDoc::AskPageRequestThreadToStop() {
    Shared& s = *m_shared;
    std::shared_ptr<platform::WaitableTimer> timer = s.Timer();
    if (s.HasThread() && timer) {
        {
            std::lock_guard lock(s.csStop);
            s.stopRequestThread = true;
        }
        timer->Set(0);  // wakes it at once
    }
    // The library's own threads stop whatever becomes of the request thread.
    std::shared_ptr<CLBFObject> object = m_pLBFObject;
    if (!object) {
        std::lock_guard lock(s.objectLock);
        object = s.object;
    }
    if (object) object->StopThread();
}

platform::Thread C2DViewerDoc::TakePageRequestThread() {
    std::lock_guard lock(m_shared->objectLock);
    return std::move(m_shared->requestThread);
}

void C2DViewerDoc::AwaitPageRequestThread(Shared& s, platform::Thread thread, const Timing& timing) {
    if (!thread.Valid()) return;
    // The thread ends as soon as it sees the request; wait for that rather than polling,
    // within the same bound per round, waking it again for the second.
    bool stopped = false;
    for (int round = 0; round < 2 && !stopped; ++round) {
        if (round > 0)
            if (auto timer = s.Timer()) timer->Set(0);
        stopped = thread.Wait(timing.stopPolls * timing.stopPollMs);
    }
    if (stopped) {
        std::lock_guard lock(s.objectLock);
        s.timer.reset();
    } else {
        // It is inside a library call; it holds what it uses and ends alone.
        LogPrintf("fcddth=%d", 0);
        thread.Detach();
    }
}

static_assert(kPagePictureMade == CDecodeMgr::kPictureMade, "the views and the library name one notice");
static_assert(kFigurePictureMade == CDecodeMgr::kPartMade, "the views and the library name one notice");

void C2DViewerDoc::DecodeDoneCallback(void* user, int page, int status) {
    auto* raw = static_cast<Shared*>(user);
    if (!raw || raw->closing.load()) return;
    std::shared_ptr<Shared> s = raw->weak_from_this().lock();
    if (!s) return;
    const int mode = s->viewMode.load();
    if (status == 1 && (page == s->requestedPage.load() || (mode != 1 && mode != 3)))
        s->readingPageDecoded.Set();
    // A cover's picture (its notice names the cover, not a page).
    const int viewPage = status == kPagePictureMade && page < 0 ? kCoverPictureNotice
                                                                : s->FromBook(page, mode);
    auto post = [&s](DocViewSlot slot, int p, int st) {
        s->views[static_cast<int>(slot)].Post([s, p, st](IPageNoticeSink& view) {
            if (!s->closing.load()) view.OnPageDecoded(p, st);
        });
    };
    const int low = status & 0xFFFF;
    if (status == kFigurePictureMade) {
        post(DocViewSlot::Page, viewPage, status);  // its figure copy asks again
        // The paginated reflow views draw figures: their next paint takes the picture.
        if (mode == 6 || mode == 7) post(DocViewSlot::DiscreteReflow, viewPage, status);
    } else if (mode == 8) {
        post(DocViewSlot::Reflow, viewPage, status);
        post(DocViewSlot::ReflowLeft, viewPage, 0);
    } else if (mode == 6 || mode == 7) {
        post(DocViewSlot::DiscreteReflow, viewPage, status);
    } else if (mode == 9) {
        post(DocViewSlot::Group, viewPage, low);
    } else {
        post(DocViewSlot::Page, viewPage, low);
    }
}

// --- views and state -------------------------------------------------------------------

void C2DViewerDoc::RegisterView(DocViewSlot slot, IPageNoticeSink* view) {
    int i = static_cast<int>(slot);
    if (i >= 0 && i < kViewSlots) m_shared->views[i].Set(view);
}

void C2DViewerDoc::UnregisterView(DocViewSlot slot, IPageNoticeSink* view) {
    int i = static_cast<int>(slot);
    if (i < 0 || i >= kViewSlots) return;
    if (GetView(slot) == view) m_shared->views[i].Clear();
}

IPageNoticeSink* C2DViewerDoc::GetView(DocViewSlot slot) const {
    int i = static_cast<int>(slot);
    IPageNoticeSink* found = nullptr;
    if (i >= 0 && i < kViewSlots) m_shared->views[i].With([&found](IPageNoticeSink& v) { found = &v; });
    return found;
}

void C2DViewerDoc::LoadLinks() {
    if (!m_pLBFObject) return;
    BuildLinkTables(m_pLBFObject->GetLinkInfo(), m_pLBFObject->GetAnchorInfo(), GetTotalPage(), m_mapLinks,
                    m_mapAnchors);
}

int C2DViewerDoc::FindAnchorPage(const std::string& name) const { return ::FindAnchorPage(m_mapAnchors, name); }

int C2DViewerDoc::GetViewMode() const { return m_shared->viewMode.load(); }

void C2DViewerDoc::SetViewMode(int mode) {
    m_nPrevViewMode = GetViewMode();
    if (mode == GetViewMode()) return;
    m_shared->viewMode = mode;
    if (m_pFrame) m_pFrame->UpdateDirectionTooltips(mode);
    m_shared->backCover = BackCoverIndex(GetTotalPage(), mode);
}

int C2DViewerDoc::GetCurrentPage() const { return std::max(m_shared->curPage.load(), -1); }
void C2DViewerDoc::SetCurrentPage(int page) { m_shared->curPage = page; }
int C2DViewerDoc::GetTotalPage() const { return m_pLBFObject ? m_pLBFObject->GetTotalPage() : 0; }
int C2DViewerDoc::GetBackCoverIndex() const { return m_shared->backCover.load(); }

std::shared_ptr<CDecodeMgr> C2DViewerDoc::GetDecodeMgr() const { return m_shared->DecodeMgr(); }

void C2DViewerDoc::ShareSkinCover(int kind, int resourceId, const PicturePtr& picture) {
    std::lock_guard lock(m_shared->objectLock);
    m_shared->skinCovers[{kind, resourceId}] = picture;
}

// GetThumbnailImage for a worker thread: only the shared state's atomics and the page object's
// own locks; a stand-in cover is the one the UI thread built last.
PicturePtr C2DViewerDoc::GetThumbnailShared(int page) {
    const std::shared_ptr<CLBFPage> pages = m_shared->Pages();
    if (!pages || IsClosing()) return nullptr;
    const int mode = m_shared->viewMode.load(), total = m_shared->total.load();
    const int front = m_shared->frontCover.load(), back = m_shared->backCover.load();
    const bool ltr = m_shared->leftToRight.load();
    const int p = m_shared->ToBook(page, mode);
    try {
        if ((mode == 1 || mode == 3) && (page == front || page == back)) {
            const bool isFront = page == front;
            const int kind = isFront ? (mode == 1 && !ltr ? 5 : 3) : (!ltr ? 3 : 5);
            int w = 0, h = 0;
            if (total <= 0 || !pages->GetThumbnailSize(static_cast<unsigned>(std::clamp(p, 0, total - 1)), w, h))
                return nullptr;
            const GRect rect(0, 0, w, h);
            if (PicturePtr cover = pages->GetCoverImage(kind, &rect, 0)) return cover;
            const CoverChoice choice = ChooseCover(isFront, mode, view_rules::IsLeftToRight(mode, ltr));
            std::lock_guard lock(m_shared->objectLock);
            auto found = m_shared->skinCovers.find({choice.kind, choice.resourceId});
            return found != m_shared->skinCovers.end() ? found->second : nullptr;
        }
        if (p < 0 || p >= total) return nullptr;
        return pages->GetThumbnailImg(static_cast<unsigned>(p)).Picture();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The loader sets it before the document takes the loader's results (after the loader has
// ended) and only the UI thread clears it, so once the results are taken the UI thread reads
// it without the lock.
CDecodeMgr* C2DViewerDoc::UiDecodeMgr() const { return m_pLBFObject ? m_shared->decodeMgr.get() : nullptr; }

int C2DViewerDoc::NavigateActiveView(int command, int value) {
    // The page being left keeps the time spent on it.
    AccumulatePageTime(ReadingNow());
    const DocViewSlot slot = view_rules::NavigationSlot(GetViewMode());
    if (slot == DocViewSlot::Page && command == kCmdGotoPage) {
        m_nNavigatedPage = value;
        LogPrintf("Go to page %d", value + 1);
    }
    int result = 0;
    if (IViewNavigator* view = m_navigators[static_cast<int>(slot)]) result = view->Navigate(command, value);
    if (m_onChanged) m_onChanged();
    return result;
}

void C2DViewerDoc::RegisterNavigator(DocViewSlot slot, IViewNavigator* view) {
    int i = static_cast<int>(slot);
    if (i >= 0 && i < kViewSlots) m_navigators[i] = view;
}

void C2DViewerDoc::UnregisterNavigator(DocViewSlot slot, IViewNavigator* view) {
    int i = static_cast<int>(slot);
    if (i >= 0 && i < kViewSlots && m_navigators[i] == view) m_navigators[i] = nullptr;
}

// --- annotations ---------------------------------------------------------------------------

void C2DViewerDoc::LoadAnnotations() {
    if (!m_pLBFObject) return;
    m_annotations.LoadAnnotations(*m_pLBFObject, m_pPageNotes);
    m_bookRecords = m_annotations.MakeRecords(GetViewMode());
}

bool C2DViewerDoc::SaveAnnotations(const char* path) {
    return m_pLBFObject && SaveAnnotationRecords(m_annotations.MakeRecords(GetViewMode()), path);
}

bool C2DViewerDoc::SaveAnnotationRecords(CAnnotationList::Records records, const char* path) {
    m_saveRefusal = SaveRefusal::None;
    if (!m_pLBFObject) return false;
    if (path) return CAnnotationList::SaveRecords(*m_pLBFObject, records, path);
    // Into the book itself: another writer's records saved since the open are merged in,
    // never written over. A few rounds, in case it saves again meanwhile.
    CAnnotationList::Records base = m_bookRecords;
    bool merged = false;
    for (int round = 0; round < 4; ++round) {
        if (CAnnotationList::SaveRecords(*m_pLBFObject, records, nullptr)) {
            m_bookRecords = records;
            DropTakenRecoveryFiles();
            if (merged) {
                LogPrintf("annotations of %s merged with another writer's", m_strPath.c_str());
                // A book that stays open shows what it now holds.
                if (!IsClosing()) AdoptBookRecords();
            }
            return true;
        }
        switch (m_pLBFObject->GetLastSaveOutcome()) {
            case CLBFObject::SaveOutcome::AreaChanged: break;
            case CLBFObject::SaveOutcome::BookReplaced: m_saveRefusal = SaveRefusal::BookReplaced; return false;
            case CLBFObject::SaveOutcome::AreaUnreadable: m_saveRefusal = SaveRefusal::OtherWriter; return false;
            default:
                switch (m_pLBFObject->GetLastSaveError()) {
                    case EACCES:
                    case EPERM:
                    case EROFS: m_saveRefusal = SaveRefusal::ReadOnly; break;
                    case ENOSPC:
                    case EDQUOT:
                    case EFBIG: m_saveRefusal = SaveRefusal::NoRoom; break;
                    default: break;
                }
                return false;
        }
        const CAnnotationList::Records theirs =
            CAnnotationList::RecordsOf(m_pLBFObject->GetChangedAreaRecords(), GetTotalPage());
        records = CAnnotationList::Merge(base, records, theirs);
        base = theirs;
        m_pLBFObject->AcceptChangedArea();
        merged = true;
    }
    m_saveRefusal = SaveRefusal::OtherWriter;
    LogPrintf("annotations of %s not saved: another writer keeps changing them", m_strPath.c_str());
    return false;
}

void C2DViewerDoc::AdoptBookRecords() {
    m_annotations.Adopt(m_bookRecords, GetTotalPage(), GetViewMode(), m_pPageNotes,
                        [this](CAnnotation* gone) { ForgetAnnotationInViews(gone); });
    // What the list makes now is what the book holds.
    m_bookRecords = m_annotations.MakeRecords(GetViewMode());
    if (m_onChanged) m_onChanged();
}

void C2DViewerDoc::ForgetAnnotationInViews(const CAnnotation* annotation) {
    for (int i = 0; i < kViewSlots; ++i)
        if (IPageNoticeSink* view = GetView(static_cast<DocViewSlot>(i))) view->OnAnnotationRemoved(annotation);
}

void C2DViewerDoc::SetAnnotationTool(int tool) {
    for (int i = 0; i < kViewSlots; ++i)
        if (IViewNavigator* view = Navigator(static_cast<DocViewSlot>(i))) view->SetAnnotationTool(tool);
}

void C2DViewerDoc::RemoveAnnotation(CAnnotation* annotation) {
    ForgetAnnotationInViews(annotation);
    m_annotations.RemoveAnnotation(annotation);
}

bool C2DViewerDoc::AnnotationsDifferFromBook() const {
    return !CAnnotationList::SameRecords(m_annotations.MakeRecords(GetViewMode()), m_bookRecords);
}

void C2DViewerDoc::SwitchMemoWindows(int oldMode, int newMode) {
    m_annotations.SwitchMemoWindows(oldMode, newMode, m_pPageNotes, m_pReflowNotes);
}

void C2DViewerDoc::SetNoteWindowHosts(NoteWindowHost* pageView, NoteWindowHost* reflowView) {
    m_pPageNotes = pageView ? pageView : &m_memoryPageNotes;
    m_pReflowNotes = reflowView ? reflowView : &m_memoryReflowNotes;
}

// --- reading time --------------------------------------------------------------------------

time_t C2DViewerDoc::GetFirstReadTime() const {
    int64_t first = 0, seconds = 0, opened = 0;
    m_readingTime.GetReadingTime(first, seconds, opened);
    return static_cast<time_t>(first);
}

int C2DViewerDoc::GetSecondsRead() const {
    int64_t first = 0, seconds = 0, opened = 0;
    m_readingTime.GetReadingTime(first, seconds, opened);
    return static_cast<int>(std::clamp<int64_t>(seconds, 0, INT32_MAX));
}

int C2DViewerDoc::ChargedPage() const { return ReadPage(); }

int C2DViewerDoc::ReadPage() const {
    if (m_bCloseBegun) return m_nClosePage;
    return view_rules::ReadBookPage(GetCurrentPage(), GetTotalPage(), GetViewMode(), m_bLeftToRight);
}

void C2DViewerDoc::AccumulatePageTime(int64_t now) {
    m_readingTime.AccumulatePageTime(now, ChargedPage(), GetTotalPage());
}

void C2DViewerDoc::SetReadingPaused(bool paused) {
    if (paused == m_bReadingPaused) return;
    m_bReadingPaused = paused;
    m_readingTime.SetPaused(paused, ReadingNow(), ChargedPage(), GetTotalPage());
}

void C2DViewerDoc::SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) {
    m_readingTime.SetReadingTime(firstRead, secondsRead);
    // Only to a page of the book, once; the file names it in the book's order.
    if (page >= 0 && page < GetTotalPage()) NavigateActiveView(kCmdGotoPage, FromBookOrder(page));
}

bool C2DViewerDoc::SaveReadingTime() {
    return m_pLBFObject && m_readingTime.SaveReadingTime(*m_pLBFObject, ReadPage());
}

bool C2DViewerDoc::ResetTimeInfo(const std::string& path) {
    return m_pLBFObject && CReadingTime::ResetTimeInfo(*m_pLBFObject, path);
}

bool C2DViewerDoc::GetReadingEstimate(int page, int kind, int64_t& seconds) const {
    return m_readingTime.GetReadingEstimate(page, kind, seconds, GetTotalPage(), IsLeftToRight());
}

std::array<std::u16string, 3> C2DViewerDoc::FormatReadingEstimate(int page) const {
    return m_readingTime.FormatReadingEstimate(page, GetTotalPage(), IsLeftToRight());
}

void C2DViewerDoc::FormatReadingEstimate(int page, char16_t* buffer, size_t sizeBytes) const {
    m_readingTime.FormatReadingEstimate(page, GetTotalPage(), IsLeftToRight(), buffer, sizeBytes);
}
