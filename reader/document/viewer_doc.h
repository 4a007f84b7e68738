#pragma once
// C2DViewerDoc: one open book. It is the only road from the views, the frame, the panels and
// the dialogs to the document library: it owns the library's document object, page state
// and decode manager, serves the views' page requests on a thread of its own, routes decode
// notices to the view of the current mode, and keeps the links, anchors and page history.
//
// Page numbers cross this interface in the views' order. Only the document converts them to
// the book's own order (right-to-left books in view modes 3 and 4), so no view mirrors a
// page and nothing is mirrored twice.
//
// No wx here: the windows around the document are the small interfaces of doc_seams.h.
#include <atomic>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/ui_call.h"
#include "doclib/kvr_records.h"
#include "reader/document/annotation_list.h"
#include "reader/document/doc_seams.h"
#include "reader/document/page_history.h"
#include "reader/document/page_link.h"

class CLBFObject;
class CWEBLBFObject;
class CLBFPage;
class CDecodeMgr;

// One media item of the open book (movie, QuickTime, 3D model, or an outside address).
struct tagMediaObject {
    int page = 0;         // book order
    int logicalPage = 0;  // the number the book shows for it
    int left = 0, top = 0, right = 0, bottom = 0;  // page units
    std::string name;     // outside address, or the extracted file's path
    void* player = nullptr;  // the player window while one exists (owned by the views)
    int mediaCode = 0;       // 0 movie, 1 Flash, 2 QuickTime, 3 3D model (set by the views)
    int index = 0;           // in the library's media table
    int savedFrame = 0;
    int savedPosition = 0;
};

// Reflow text settings; the reflow settings dialog takes its defaults from here too.
struct tagReflowSetting {
    uint32_t background = 0xFFFFFF;
    int textColour = -1;  // -1: the book's own
    int textSize = -1;
    int textStyle = -1;
    int lineSpacing = 15;
    int letterSpacing = 0;
    int margin = 10;
    char16_t faceName[64] = {};
    int reserved[3] = {0, 0, 0};
};

// The window message the document posts when a page has decoded.
constexpr unsigned WM_PAGE_DECODED = 1127;

class C2DViewerDoc {
public:
    // Request state shared with the page-request thread and the decode notices, so a thread
    // that outlives the document (it is never killed) still finds what it touches.
    struct Shared;
    // The loader thread's work and results (see LoaderThread).
    struct LoadJob;

    // Bounds of the document's waits.
    struct Timing {
        int loaderGiveUpMs = 5000;     // a closed loading window's wait for the loader
        int textureDelayMs = 200;      // pause before the book-edge textures are asked for
        int webDeferredMaxMs = 10000;  // a web book's wait for the page read before the rest
        int webSettleMs = 500;         // then its wait for that page to be drawn
        int stopPollMs = 20;           // the request thread's stop: polls of 20 ms,
        int stopPolls = 20;            // 20 of them, twice
    };

    C2DViewerDoc();
    C2DViewerDoc(std::shared_ptr<IDocFrame> frame, IDocViewHost* viewHost);
    virtual ~C2DViewerDoc();
    C2DViewerDoc(const C2DViewerDoc&) = delete;
    C2DViewerDoc& operator=(const C2DViewerDoc&) = delete;

    // The loading window of each open; without one the open runs without a window.
    using LoadWindowFactory =
        std::function<std::unique_ptr<ILoadWindow>(std::shared_ptr<LoadProgressLink>)>;
    void SetLoadWindowFactory(LoadWindowFactory factory) { m_loadWindowFactory = std::move(factory); }
    void SetTiming(const Timing& timing) { m_timing = timing; }
    void SetViewHost(IDocViewHost* host) { m_pViewHost = host; }
    // Called with every library object the loader makes, before its open (tests shorten the
    // library's waits here).
    std::function<void(CLBFObject&)> m_onObjectMade;

    // --- open, load, close -------------------------------------------------------------
    // The open road: the loading window runs modally while the loader thread opens the book.
    bool OnOpenDocument(const std::string& path);
    // Asked before the reader closes; false keeps it open.
    bool PrepareClose();
    // ID_FILE_CLOSE: asks the document, then has the document manager close it.
    void OnFileClose();
    std::function<void(C2DViewerDoc*)> m_onCloseRequest;  // the document manager's close
    // The document's side of a close: no request or notice is served from here on, the
    // request thread and the library stop.
    void OnCloseDocument();
    void DeleteLibraryObjects();

    // --- page requests (views' order) ----------------------------------------------------
    void RequestPage(int page);
    void RequestPageOnce(int page);
    void RequestSinglePage(int page, int kind);
    void RequestPages(const std::list<int>& pages, int kind);
    bool RearmPendingRequest();
    void StopPageRequestThread();
    static void DecodeDoneCallback(void* user, int page, int status);
    // The order a page-set request decodes in: the focus page (when listed again), then its
    // neighbours outward; repeated pages once.
    static std::list<int> PageSetOrder(const std::vector<int>& request);

    // --- views ---------------------------------------------------------------------------
    // A view registers itself when its window exists and clears the slot when it goes.
    void RegisterView(DocViewSlot slot, IPageNoticeSink* view);
    void UnregisterView(DocViewSlot slot, IPageNoticeSink* view);
    IPageNoticeSink* GetView(DocViewSlot slot) const;

    // --- history, links, anchors -----------------------------------------------------------
    CPageHistory& GetPageHistory() { return m_PageHistory; }
    void LoadLinks();
    int FindAnchorPage(const std::string& name) const;
    const PageLinkMap& GetLinks() const { return m_mapLinks; }
    const PageAnchorMap& GetAnchors() const { return m_mapAnchors; }

    // --- state ---------------------------------------------------------------------------
    const std::string& GetFilePath() const { return m_strPath; }
    const std::string& GetFileBaseName() const { return m_strFileName; }
    std::string GetDocTitle() const { return m_strDocTitle; }
    std::string GetTitle() const { return m_strDocTitle; }
    void SetTitle(const std::string& title) { m_strDocTitle = title; }
    void SetSearchWord(const std::string& word) { m_strSearchWord = word; }
    const std::string& GetSearchWord() const { return m_strSearchWord; }
    int GetViewMode() const;
    int GetPrevViewMode() const { return m_nPrevViewMode; }
    void SetViewMode(int mode);
    int GetCurrentPage() const;
    void SetCurrentPage(int page);
    int GetStartPage() const { return m_nStartPage; }
    int GetTotalPage() const;
    int GetFrontCoverIndex() const { return m_nFrontCoverIndex; }
    int GetBackCoverIndex() const;
    bool HasCoverPage() const { return m_bHasCoverPage; }
    bool IsWebDocument() const { return m_bWebDocument; }
    bool IsLoaded() const { return m_bLoaded; }
    bool IsOpenDone() const { return m_bOpenDone; }
    bool IsClosing() const;
    bool IsPageLeftToRight() const { return m_bLeftToRight; }
    int GetMaxLowResImgSize() const { return m_nLowResMax; }
    const std::string& GetWebServer() const { return m_strWebServer; }
    const std::string& GetWebObjectName() const { return m_strWebObjectName; }
    int GetWebPort() const { return m_nWebPort; }
    long long GetWebFileSize() const { return m_nWebFileSize; }
    int GetOpenDocMenuId() const { return m_nOpenDocMenuId; }
    time_t GetFirstReadTime() const { return m_timeFirstRead; }
    int GetSecondsRead() const { return m_nSecondsRead; }
    tagReflowSetting* GetReflowSetting() { return &m_ReflowSetting; }
    std::shared_ptr<CLBFObject> GetLBFObject() const { return m_pLBFObject; }
    std::shared_ptr<CLBFPage> GetLBFPage() const { return m_pLBFPage; }
    std::shared_ptr<CDecodeMgr> GetDecodeMgr() const;
    // Navigates the view of the current mode: modes 6/7 the discrete reflow view, 8 the
    // left reflow pane, 9 the group view, others the page view; the view's answer (0 without
    // a view).
    int NavigateActiveView(int command, int value);
    // Go to a page of the active view (page from 0, views' order).
    void NavigateActiveView(int pageIndex) { NavigateActiveView(kCmdGotoPage, pageIndex); }
    void RegisterNavigator(DocViewSlot slot, IViewNavigator* view);
    void UnregisterNavigator(DocViewSlot slot, IViewNavigator* view);
    int RequestedPage() const { return m_nNavigatedPage; }
    std::function<void()> m_onChanged;  // the views repaint

    // A page in the views' order as the book numbers it, in the current view mode.
    int ToBookOrder(int page) const;
    int FromBookOrder(int page) const;

    // Stored view modes open as the views know them: 0 and 1 as 1, 2 and 3 as 3, 4 and 5
    // as they are, anything else as 1.
    static int OpenViewMode(int stored);
    // The back cover's index for a page count in a view mode.
    static int BackCoverIndex(int total, int mode);

    // --- the library's answers (neutral values without a book) -----------------------------
    tagDefaultViewInfo GetDefaultViewInfo() const;
    int GetLBFVersion(int position) const;
    int GetDefaultAngle() const;
    // The metadata XML; its length in characters, 0 without one.
    int GetXmlMetaData(std::u16string& xml) const;
    int GetLogicalPage(int page) const;
    int GetPhysicalPage(int label, int flag) const;
    std::vector<tagTOCInfo> GetTOCInfo() const;
    std::string GetDocumentID() const;
    bool IsReflowViewEnable() const;
    // The smallest text size of the text layer; 1 without page state.
    int GetDefaultTextMinSize() const;
    // The reflow font names and their count; empty without page state.
    std::vector<std::u16string> GetReflowFonts(int& count) const;

    // --- navigation rules, metadata, media ------------------------------------------------
    // Modes 3, 4 and 8 count pages forward whatever the book; -1 for the current mode.
    bool IsLeftToRight(int mode = -1) const;
    // A right-to-left book's current page when the two modes number pages the other way.
    void RemapPageForViewMode(int oldMode, int newMode);
    // The page number shown for a page in the current mode.
    int GetDisplayPageNumber(int page) const;
    // The book's Dublin Core title ("dc:title"); empty without one.
    std::string GetMetaTitle() const;
    // Starts the media extraction and lists the book's media items.
    void LoadMediaList();
    const std::vector<std::unique_ptr<tagMediaObject>>& GetMediaList() const { return m_vecMedia; }
    // True once the library has extracted the item (always for outside addresses).
    bool IsMediaReady(const tagMediaObject& item) const;
    // Deletes the extracted media files of this book (only inside its media folder).
    void DeleteMediaFiles();
    // Deletes a folder with everything in it, never following links; false when it could
    // not be listed.
    static bool DeleteFolderTree(const std::string& folder);

    // --- annotations ------------------------------------------------------------------------
    CAnnotation* AddAnnotation(int type) { return m_annotations.AddAnnotation(type); }
    void RemoveAnnotation(CAnnotation* annotation) { m_annotations.RemoveAnnotation(annotation); }
    int GetAnnotationCount() const { return m_annotations.GetAnnotationCount(); }
    const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const { return m_annotations.GetAnnotations(); }
    void DeleteAllAnnotations() { m_annotations.DeleteAllAnnotations(); }
    bool AreAnnotationsChanged() const { return m_annotations.IsChanged(); }
    // Writes the annotations into the book (into `path`, a copy of it, when given); false
    // when the library could not. Memo notes are read from the windows of the current mode.
    bool SaveAnnotations(const char* path = nullptr);
    void SwitchMemoWindows(int oldMode, int newMode);
    // Where memo notes are made; notes kept in memory until the views give their own.
    void SetNoteWindowHosts(NoteWindowHost* pageView, NoteWindowHost* reflowView);

    // Where served page requests go: the decode manager, or what a test records.
    class IPageRequestSink {
    public:
        virtual ~IPageRequestSink() = default;
        virtual void LoadPage(int page, unsigned mode, int kind) = 0;
        virtual void LoadPages(const std::list<int>& pages, int kind) = 0;
    };
    void SetPageRequestSink(std::shared_ptr<IPageRequestSink> sink);
    // The page-request thread is running.
    bool HasPageRequestThread() const;

protected:
    // The loader's procedure and work (loader thread).
    static unsigned LoaderThreadProc(void* job);
    static bool LoaderThread(LoadJob& job);
    // Post-open loading on the UI thread.
    void LoadPageImages();
    // The book's annotations into the list, memo notes made in the page view and hidden.
    virtual void LoadAnnotations();

private:
    void AdoptLoadResults(LoadJob& job);
    void FailureRoad();
    bool ArmTimer(int ms);
    void DirectLoadPage(int page, int kind);
    void StartDeferredLoads();
    void StopDeferredLoads();

    std::shared_ptr<IDocFrame> m_pFrame;
    IDocViewHost* m_pViewHost = nullptr;
    LoadWindowFactory m_loadWindowFactory;
    Timing m_timing;

    // Members in the order of the document's table, as far as they live here.
    bool m_bLoaded = false;
    std::string m_strSearchWord;
    bool m_bWebDocument = false;
    CAnnotationList m_annotations;
    MemoryNoteHost m_memoryPageNotes, m_memoryReflowNotes;
    NoteWindowHost* m_pPageNotes = &m_memoryPageNotes;
    NoteWindowHost* m_pReflowNotes = &m_memoryReflowNotes;
    bool m_bCloseBegun = false;
    std::string m_strDocTitle;
    bool m_bViewDrawn = false;
    std::shared_ptr<CLBFObject> m_pLBFObject;
    std::shared_ptr<CLBFPage> m_pLBFPage;
    std::shared_ptr<Shared> m_shared;  // request state, timer, thread, decode manager, views
    int m_nPrevViewMode = 1;
    bool m_bHasCoverPage = false;
    std::string m_strFileName;
    std::string m_strPath;
    std::string m_strWebObjectName, m_strWebServer;
    int m_nWebPort = 0;
    long long m_nWebFileSize = 0;
    bool m_bOpenDone = false;
    bool m_bLeftToRight = true;
    CPageHistory m_PageHistory;
    tagReflowSetting m_ReflowSetting;
    int m_nFrontCoverIndex = -1;
    PageLinkMap m_mapLinks;
    PageAnchorMap m_mapAnchors;
    std::vector<std::unique_ptr<tagMediaObject>> m_vecMedia;
    time_t m_timeFirstRead;
    int m_nSecondsRead = 0;
    time_t m_timeOpened = 0;
    time_t m_timePageEntered;
    int m_nStartPage = -1;
    bool m_bLoadResult = false;
    int m_nOpenDocMenuId = 0;
    int m_nLowResMax = 0;
    bool m_bClosePrepared = false;
    int m_nNavigatedPage = -1;
    IViewNavigator* m_navigators[static_cast<int>(DocViewSlot::Count)] = {};
    bool m_bDeleted = false;

    // The worker that asks for the book-edge textures after their pause and, for a web book,
    // for the page documents and the text once the first page is in.
    platform::Thread m_deferredThread;
};
