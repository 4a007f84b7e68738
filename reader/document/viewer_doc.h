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
#include <map>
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
#include "reader/document/reading_time.h"
#include "reader/document/viewer_document.h"

struct AnnotationFileBook;

class CLBFObject;
class CWEBLBFObject;
class CLBFPage;
class CDecodeMgr;
class CSettingsHolder;

// The window message the document posts when a page has decoded.
constexpr unsigned WM_PAGE_DECODED = 1127;

class C2DViewerDoc : public IViewerDocument {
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
    ~C2DViewerDoc() override;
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
    // The close is asked for twice: the first request records the time on the current page,
    // offers a web book's changed annotations as a file, and lets the page view settle (its
    // timer asks again); the second reaches the document manager, which calls
    // OnCloseDocument and then removes the frame and deletes the document.
    // First pass; also asked for every document by exit and close-all. False keeps it open.
    bool PrepareClose() override;
    // Shows the page view and lets it finish; true when the close may go on now.
    bool BeginClose() override;
    // ID_FILE_CLOSE (57602).
    void OnFileClose();
    std::function<void(C2DViewerDoc*)> m_onCloseRequest;  // the document manager's close
    // The document's side of a close: no request or notice is served from here on, the
    // workers stop, a local book gets its reading time and (changed) annotations written
    // back. Annotations the book refuses are offered as a file first, never dropped silently.
    void OnCloseDocument();
    void DeleteLibraryObjects();
    // The page view has drawn the book once (a book never drawn closes without saving).
    void SetViewDrawn() override { m_bViewDrawn = true; }
    bool IsClosePrepared() const { return m_bClosePrepared; }
    // The close goes on without BeginClose (close-all and exit): the page read now is kept.
    void SetCloseBegun() {
        if (m_bCloseBegun) return;
        m_nClosePage = ReadPage();
        m_bCloseBegun = true;
    }

    // --- page requests (views' order) ----------------------------------------------------
    void RequestPage(int page) override;
    void RequestPageOnce(int page) override;
    void RequestSinglePage(int page, int kind) override;
    void RequestPages(const std::list<int>& pages, int kind) override;
    bool RearmPendingRequest();
    void StopPageRequestThread();
    static void DecodeDoneCallback(void* user, int page, int status);
    // The order a page-set request decodes in: the focus page (when listed again), then its
    // neighbours outward; repeated pages once.
    static std::list<int> PageSetOrder(const std::vector<int>& request);

    // --- views ---------------------------------------------------------------------------
    // A view registers itself when its window exists and clears the slot when it goes.
    void RegisterView(DocViewSlot slot, IPageNoticeSink* view) override;
    void UnregisterView(DocViewSlot slot, IPageNoticeSink* view) override;
    IPageNoticeSink* GetView(DocViewSlot slot) const;

    // --- history, links, anchors -----------------------------------------------------------
    CPageHistory& GetPageHistory() override { return m_PageHistory; }
    void LoadLinks();
    int FindAnchorPage(const std::string& name) const override;
    const PageLinkMap& GetLinks() const override { return m_mapLinks; }
    const PageAnchorMap& GetAnchors() const override { return m_mapAnchors; }

    // --- state ---------------------------------------------------------------------------
    const std::string& GetFilePath() const override { return m_strPath; }
    const std::string& GetFileBaseName() const override { return m_strFileName; }
    std::string GetDocTitle() const override { return m_strDocTitle; }
    std::string GetTitle() const { return m_strDocTitle; }
    void SetTitle(const std::string& title) { m_strDocTitle = title; }
    void SetSearchWord(const std::string& word) override { m_strSearchWord = word; }
    const std::string& GetSearchWord() const override { return m_strSearchWord; }
    int GetViewMode() const override;
    int GetPrevViewMode() const override { return m_nPrevViewMode; }
    void SetViewMode(int mode) override;
    int GetCurrentPage() const override;
    void SetCurrentPage(int page) override;
    int GetStartPage() const override { return m_nStartPage; }
    int GetTotalPage() const override;
    int GetFrontCoverIndex() const override { return m_nFrontCoverIndex; }
    int GetBackCoverIndex() const override;
    bool HasCoverPage() const override { return m_bHasCoverPage; }
    bool IsWebDocument() const { return m_bWebDocument; }
    bool IsLoaded() const { return m_bLoaded; }
    bool IsOpenDone() const { return m_bOpenDone; }
    bool IsClosing() const override;
    bool IsPageLeftToRight() const { return m_bLeftToRight; }
    int GetMaxLowResImgSize() const override { return m_nLowResMax; }
    const std::string& GetWebServer() const override { return m_strWebServer; }
    const std::string& GetWebObjectName() const override { return m_strWebObjectName; }
    int GetWebPort() const override { return m_nWebPort; }
    long long GetWebFileSize() const override { return m_nWebFileSize; }
    int GetOpenDocMenuId() const { return m_nOpenDocMenuId; }
    // The main frame lists the book in its open-documents menus once it is open, under this id.
    void SetOpenDocMenuId(int id) { m_nOpenDocMenuId = id; }
    time_t GetFirstReadTime() const;
    int GetSecondsRead() const;
    tagReflowSetting* GetReflowSetting() override { return &m_ReflowSetting; }
    std::shared_ptr<CLBFObject> GetLBFObject() const { return m_pLBFObject; }
    std::shared_ptr<CLBFPage> GetLBFPage() const { return m_pLBFPage; }
    std::shared_ptr<CDecodeMgr> GetDecodeMgr() const;
    // Navigates the view of the current mode: modes 6/7 the discrete reflow view, 8 the
    // left reflow pane, 9 the group view, others the page view; the view's answer (0 without
    // a view).
    int NavigateActiveView(int command, int value) override;
    // Go to a page of the active view (page from 0, views' order).
    void NavigateActiveView(int pageIndex) { NavigateActiveView(kCmdGotoPage, pageIndex); }
    void RegisterNavigator(DocViewSlot slot, IViewNavigator* view) override;
    void UnregisterNavigator(DocViewSlot slot, IViewNavigator* view) override;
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
    tagDefaultViewInfo GetDefaultViewInfo() const override;
    int GetLBFVersion(int position) const override;
    int GetDefaultAngle() const override;
    // The metadata XML; its length in characters, 0 without one.
    int GetXmlMetaData(std::u16string& xml) const override;
    int GetLogicalPage(int page) const override;
    int GetPhysicalPage(int label, int flag) const override;
    std::vector<tagTOCInfo> GetTOCInfo() const override;
    std::string GetDocumentID() const override;
    bool IsReflowViewEnable() const override;
    // The smallest text size of the text layer; 1 without page state.
    int GetDefaultTextMinSize() const override;
    // The reflow font names and their count; empty without page state.
    std::vector<std::u16string> GetReflowFonts(int& count) const override;

    // --- navigation rules, metadata, media ------------------------------------------------
    // Modes 3, 4 and 8 count pages forward whatever the book; -1 for the current mode.
    bool IsLeftToRight(int mode = -1) const override;
    // The current page as the new mode numbers the book page read in the old one (a
    // right-to-left book's views lay its pages out in different orders).
    void RemapPageForViewMode(int oldMode, int newMode) override;
    // The page number shown for a page in the current mode.
    int GetDisplayPageNumber(int page) const override;
    // The book's Dublin Core title ("dc:title"); empty without one.
    std::string GetMetaTitle() const override;
    // Starts the media extraction and lists the book's media items.
    void LoadMediaList();
    const std::vector<std::unique_ptr<tagMediaObject>>& GetMediaList() const override { return m_vecMedia; }
    // True once the library has extracted the item (always for outside addresses).
    bool IsMediaReady(const tagMediaObject& item) const override;
    bool IsMediaFailed(const tagMediaObject& item) const override;
    // Deletes the extracted media files of this book (only inside its media folder).
    void DeleteMediaFiles();
    // Deletes a folder with everything in it, never following links; false when it could
    // not be listed.
    static bool DeleteFolderTree(const std::string& folder);

    // --- pictures (UI thread; page numbers in the views' order) -----------------------------
    // Where the cover skin's name comes from (none: the built-in covers).
    void SetSettings(const CSettingsHolder* settings) { m_pSettings = settings; }
    // Where CopyPageToClipboard puts the page (none: the copy fails).
    void SetClipboard(IPictureClipboard* clipboard) { m_pClipboard = clipboard; }
    bool GetPageImageSize(int page, tagSIZE& size) const override;
    bool GetLayoutPageSize(int page, tagSIZE& size) const override;
    bool GetThumbnailSize(int page, tagSIZE& size) const override;
    int GetDPI(int page) const override;
    PicturePtr GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) override;
    PicturePtr GetCoverImage(int page, const GRect* rect, int option) override;
    void PreparePageImages(const std::vector<PageAhead>& ahead, const std::vector<int>& shown) override;
    PicturePtr GetThumbnailImage(int page) override;
    PicturePtr GetThumbnailShared(int page) override;
    void LoadThumbnail(int page) override;
    gfx::Image GetFigureImage(const DocFigure& figure, bool decoded, bool* fromThumbnail) override;
    gfx::Image GetFigureThumbnail(const DocFigure& figure) override;
    gfx::Image GetImageForPrint(int page, const GRect& rect, int* dpi) override;
    gfx::Image GetDecodedImage(int page, const GRect& rect, bool* incomplete) override;
    gfx::Image GetCoverPicture(int kind, const GRect& rect, int* dpi) override;
    bool CopyPageToClipboard(int page, int width, int height) override;
    std::shared_ptr<const gfx::Image> GetFrustumTexture(int type) override;
    PicturePtr GetFrustumTextureImage(int index) const;
    void RemovePageImage(int page);
    // The picture a cover falls back to: the skin's file of `kind`, else built-in picture
    // `resourceId`; empty when neither loads.
    gfx::Image LoadSkinCover(int kind, int resourceId) const;
    // Which skin kind and built-in picture a front or back cover uses in a view mode.
    struct CoverChoice {
        int kind;
        int resourceId;
    };
    static CoverChoice ChooseCover(bool front, int mode, bool leftToRight);
    // The page and rectangle a figure is cut from: the page rendered at its own size W x H,
    // and the figure's box scaled from layer units to it; false for empty sizes.
    static bool FigureRects(const DocFigure& figure, const tagSIZE& pageSize, GRect& part, GRect& all);

    // --- text layer and search --------------------------------------------------------------
    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override;
    bool HasTextLayer() const override;
    void GotoSearchHit(const DocSearchHit& hit) override;
    void ShowSearchHit(int first, int count) override;
    bool ShowSearchHitAt(int ordinal, int count) override;
    void RefreshAllViews() override;
    void ApplyTextSetting() override;
    void ClearSelection() override;
    void OnFrameMoved() override {}
    void PostActivateCommand() override;

    // --- annotations ------------------------------------------------------------------------
    CAnnotation* AddAnnotation(int type) override { return m_annotations.AddAnnotation(type); }
    // Deletes an annotation after every view let go of it.
    void RemoveAnnotation(CAnnotation* annotation) override;
    // The main frame's annotation tool handed to every view of this book.
    void SetAnnotationTool(int tool);
    int GetAnnotationCount() const override { return m_annotations.GetAnnotationCount(); }
    const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const override { return m_annotations.GetAnnotations(); }
    void DeleteAllAnnotations() override { m_annotations.DeleteAllAnnotations(); }
    bool AreAnnotationsChanged() const override { return m_annotations.IsChanged(); }
    // Writes the annotations into the book (into `path`, a copy of it, when given); false
    // when the library could not. Memo notes are read from the windows of the current mode.
    bool SaveAnnotations(const char* path = nullptr) override;
    // The save-annotations command: into the book; a refused save keeps a recovery file and
    // offers the export, saying why. False when the book did not take them.
    bool SaveAnnotationsIntoBook();
    // Why the last save into the book was refused, beyond a plain failure.
    enum class SaveRefusal { None, BookReplaced, OtherWriter, ReadOnly, NoRoom };
    SaveRefusal GetSaveRefusal() const { return m_saveRefusal; }
    void SwitchMemoWindows(int oldMode, int newMode) override;
    // Where memo notes are made; notes kept in memory until the views give their own.
    void SetNoteWindowHosts(NoteWindowHost* pageView, NoteWindowHost* reflowView) override;
    NoteWindowHost* PageNoteHost() const override { return m_pPageNotes; }
    NoteWindowHost* ReflowNoteHost() const override { return m_pReflowNotes; }
    CAnnotationList& AnnotationList() { return m_annotations; }
    // True when the annotations as they would be saved differ from the book's (as opened or
    // last saved into it).
    bool AnnotationsDifferFromBook() const;
    // The export command: the annotations of chosen pages into a .kva file (false when the
    // user left the file dialog).
    bool ExportAnnotations();
    // The import command's work: 0 or the file's negative result.
    int ImportAnnotations(const std::string& path);
    // Annotation files kept for this book by an earlier close that could not save: those that
    // name this book (its document id and real path), newer than the book; offered once after
    // the open (No leaves them in place). One that was taken in goes once the book holds its
    // marks: at the next save into the book, or the close that finds nothing left to save.
    std::vector<std::string> FindRecoveryFiles() const;
    void OfferRecoveryFiles();
    // The book as a recovery file names it.
    AnnotationFileBook RecoveryBook() const;

    // --- reading time -------------------------------------------------------------------------
    // The clock the reading time is taken from (seconds since 1970); set before the open.
    void SetReadingClock(ReadingClock clock) { m_readingTime = CReadingTime(std::move(clock)); }
    int64_t ReadingNow() const override { return m_readingTime.Now(); }
    // Charges the time since the current page was entered to it, before the page changes.
    void AccumulatePageTime(int64_t now) override;
    // The page the time on the screen goes to (a cover: none).
    int ChargedPage() const;
    // The book page being read (the book's order; -1 when only covers show): the page the
    // time goes to, the book keeps as its last page and an annotation file names. Once the
    // close has begun it stays the page read then, whatever the close's return to the book's
    // default view shows on its way.
    int ReadPage() const;
    void AddPageTime(int page, int seconds) override { m_readingTime.AddPageTime(page, seconds); }
    std::string GetPageTimeXml() const override { return m_readingTime.GetPageTimeXml(); }
    void GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const override {
        m_readingTime.GetReadingTime(firstRead, secondsRead, opened);
    }
    int64_t SecondsReadNow() const { return m_readingTime.SecondsReadNow(); }
    // The book's frame stopped (or started again) being the frame's active one: only the
    // book in front gains reading time, in all and on its page.
    void SetReadingPaused(bool paused);
    bool IsReadingPaused() const { return m_bReadingPaused; }
    // An annotation file's reading time; the active view then goes to `page`.
    void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) override;
    // The record written into the book with the current page; false when the library could not.
    bool SaveReadingTime() override;
    // A zero record written into the book at `path` (this book when empty).
    bool ResetTimeInfo(const std::string& path) override;
    bool GetReadingEstimate(int page, int kind, int64_t& seconds) const override;
    std::array<std::u16string, 3> FormatReadingEstimate(int page) const override;
    void FormatReadingEstimate(int page, char16_t* buffer, size_t sizeBytes) const;

    // Where served page requests go: the decode manager, or what a test records.
    class IPageRequestSink {
    public:
        virtual ~IPageRequestSink() = default;
        virtual void LoadPage(int page, unsigned mode, int kind) = 0;
        virtual void LoadPages(const std::list<int>& pages, int kind) = 0;
    };
    void SetPageRequestSink(std::shared_ptr<IPageRequestSink> sink);
    // The request timer's clock, for tests that drive time by hand (set before the open);
    // whoever moves it tells the timer. The book's threads may outlive the document, and the
    // clock with them.
    void SetRequestClock(platform::MsClock clock);
    void RequestClockMoved();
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
    // Arms the request timer for ms, unless it already waits to serve this very request;
    // `again` arms it in any case.
    bool ArmTimer(int ms, bool again = false);
    void DirectLoadPage(int page, int kind);
    void StartDeferredLoads();
    // The deferred loads asked to stop; the returned thread is theirs, to be awaited.
    platform::Thread AskDeferredLoadsToStop();
    static void AwaitDeferredLoads(platform::Thread thread);
    // The request thread is asked to stop and woken (it serves nothing more), and the
    // library's own threads of the book stop. Its end is awaited on the taken handle
    // (bounded: a thread stuck in a library call is left to end alone).
    void AskPageRequestThreadToStop();
    platform::Thread TakePageRequestThread();
    static void AwaitPageRequestThread(Shared& s, platform::Thread thread, const Timing& timing);
    // The export: 0 when written, 1 when the user left a dialog, else the negative result
    // (shown to the user).
    int RunAnnotationExport();
    // From here on no request, notice or picture is served.
    void MarkClosing();
    // Writes the reading time and changed annotations into a local book at its close, both on
    // the disk when it returns; annotations the book refuses are offered as a file.
    void SaveIntoBookAtClose();
    // After a failed save into the book: asks until the export is written (true) or the user
    // declines it (false).
    bool OfferExportOfUnsavedAnnotations();
    // The annotations as an annotation file in the state folder (else the cache), written
    // whole; its path, empty when none could be kept.
    std::string WriteRecoveryFile();
    bool SaveAnnotationRecords(CAnnotationList::Records records, const char* path);
    // After a save merged another writer's records in: the list takes the book's set, the
    // annotations that went away leaving through ForgetAnnotationInViews.
    void AdoptBookRecords();
    void ForgetAnnotationInViews(const CAnnotation* annotation);
    // The annotations as the book holds them (as made from the list after its load or save).
    CAnnotationList::Records m_bookRecords;
    SaveRefusal m_saveRefusal = SaveRefusal::None;
    std::string m_strRecoveryFile;  // this document's recovery file, once one was written
    std::string m_strRealPath;      // the book's real path as the open found it
    // Recovery files taken in, to go once the book holds their marks.
    std::vector<std::string> m_takenRecoveryFiles;
    void DropTakenRecoveryFiles();
    void LoadBookThumbnail(int page);  // book order
    PicturePtr SkinCoverPicture(int kind, int resourceId);
    // The paint's cover: the book's own as far as it is made (its picture at rect's size
    // asked of the render threads), else the skin's.
    PicturePtr ReadyCoverImage(int page, const GRect& rect, int force, PageImageInfo* info);
    // Leaves the stand-in cover where GetThumbnailShared finds it.
    void ShareSkinCover(int kind, int resourceId, const PicturePtr& picture);
    void DrawCoverName(gfx::Image& cover, const GRect& rect) const;
    IViewNavigator* Navigator(DocViewSlot slot) const;
    CDecodeMgr* UiDecodeMgr() const;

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
    bool m_bReadingPaused = false;
    CPageHistory m_PageHistory;
    tagReflowSetting m_ReflowSetting;
    int m_nFrontCoverIndex = -1;
    PageLinkMap m_mapLinks;
    PageAnchorMap m_mapAnchors;
    std::vector<std::unique_ptr<tagMediaObject>> m_vecMedia;
    CReadingTime m_readingTime;
    int m_nStartPage = -1;
    bool m_bLoadResult = false;
    int m_nOpenDocMenuId = 0;
    int m_nLowResMax = 0;
    bool m_bClosePrepared = false;
    int m_nClosePage = -1;  // ReadPage when the close began (kept from BeginClose on)
    int m_nNavigatedPage = -1;
    IViewNavigator* m_navigators[static_cast<int>(DocViewSlot::Count)] = {};
    bool m_bDeleted = false;

    // Pictures.
    std::mutex m_csImage;  // one GetPageImage at a time
    const CSettingsHolder* m_pSettings = nullptr;
    IPictureClipboard* m_pClipboard = nullptr;
    std::shared_ptr<const gfx::Image> m_apEdgePictures[12];
    std::map<std::string, PicturePtr> m_skinCovers;  // by skin, kind and built-in picture

    // The worker that asks for the book-edge textures after their pause and, for a web book,
    // for the page documents and the text once the first page is in.
    platform::Thread m_deferredThread;
};
