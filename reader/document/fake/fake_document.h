#pragma once
// FakeDocument: an open book held in memory, for the tests of views, panels and dialogs. It
// follows the real document's page-order and view-mode rules and records what the code under
// test asked of it: navigation, page requests, search hits and the other view calls.
//
// Pages are given as pictures (decoded or only a thumbnail); what is not given is absent, as
// it would be in a book still decoding.
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reader/document/annotation_list.h"
#include "reader/document/page_history.h"
#include "reader/document/reading_time.h"
#include "reader/document/viewer_document.h"

class FakeDocument : public IViewerDocument {
public:
    // A book of `pages` pages of `pageSize` pixels each.
    explicit FakeDocument(int pages, tagSIZE pageSize = tagSIZE{600, 800}, bool leftToRight = true);
    ~FakeDocument() override;

    // --- what the book holds ----------------------------------------------------------------
    void SetTitle(const std::string& title) { m_title = title; }
    void SetFilePath(const std::string& path);
    void SetLeftToRight(bool leftToRight) { m_leftToRight = leftToRight; }
    void SetPageSize(int page, tagSIZE size);  // book order
    void SetHasCoverPage(bool has) { m_hasCovers = has; }
    void SetMaxLowResImgSize(int side) { m_lowResMax = side; }
    void SetDPI(int page, int dpi) { m_dpi[page] = dpi; }
    // The decoded picture of a page (book order); an empty image forgets it.
    void SetPagePicture(int page, const gfx::Image& picture);
    // The page's picture comes as made while its decode went on (rows bottom-up all the same).
    void SetPagePictureIncomplete(int page, bool incomplete) { m_incomplete[page] = incomplete; }
    // Page pictures asked for with the library told to draw them anew.
    int ForcedPictureAsks() const { return m_forcedAsks; }
    // A page's thumbnail (book order) and the DPI it was made at.
    void SetThumbnail(int page, const gfx::Image& thumbnail, int dpi = 0);
    // Front (true) or back cover picture.
    void SetCover(bool front, const gfx::Image& cover);
    void SetFrustumTexture(int type, const gfx::Image& texture);
    // The text layer: one entry a page and every object in page order.
    void SetTextLayer(std::vector<tagTEXT_PAGEOBJECT> pages, std::vector<tagTEXT_OBJDATA> objects);
    void AddMedia(const tagMediaObject& item, bool ready = true);
    // Media item `index` becomes ready, or its extraction fails.
    void SetMediaReady(int index, bool ready) { m_mediaReady.at(static_cast<size_t>(index)) = ready; }
    void SetMediaFailed(int index) { m_mediaFailed.insert(index); }
    void SetMetaTitle(const std::string& title) { m_metaTitle = title; }
    void SetTOC(std::vector<tagTOCInfo> toc) { m_toc = std::move(toc); }
    void SetAnchors(PageAnchorMap anchors) { m_anchors = std::move(anchors); }
    void SetLinks(PageLinkMap links) { m_links = std::move(links); }
    void SetReflowViewEnable(bool on) { m_reflowEnabled = on; }
    // The text layer's smallest character size (2147483647 when it has none) and the book's
    // reflow font names.
    void SetDefaultTextMinSize(int size) { m_textMinSize = size; }
    void SetReflowFonts(std::vector<std::u16string> names) { m_reflowFonts = std::move(names); }
    void SetClosing(bool closing) { m_closing = closing; }
    void SetClipboard(IPictureClipboard* clipboard) { m_clipboard = clipboard; }

    // --- what was asked ------------------------------------------------------------------------
    struct Navigation {
        int command;
        int value;
        int mode;
    };
    enum class RequestKind { Page, PageOnce, SinglePage, Pages, Thumbnail };
    struct Request {
        RequestKind what;
        std::list<int> pages;  // book order
        int kind;
    };
    const std::vector<Navigation>& Navigations() const { return m_navigations; }
    const std::vector<Request>& Requests() const { return m_requests; }
    const std::vector<DocSearchHit>& SearchHitsVisited() const { return m_hitsVisited; }
    // (first object, count) of every hit shown.
    const std::vector<std::pair<int, int>>& SearchHitsShown() const { return m_hitsShown; }
    // Pages copied to the clipboard (book order).
    const std::vector<int>& PagesCopied() const { return m_copied; }
    int RefreshCount() const { return m_refreshes; }
    int TextSettingCount() const { return m_textSettings; }
    int ClearSelectionCount() const { return m_clears; }
    int ActivateCount() const { return m_activations; }
    void ClearRecords();

    // --- IViewerDocument ------------------------------------------------------------------------
    int GetTotalPage() const override { return m_total; }
    int GetFrontCoverIndex() const override { return -1; }
    int GetBackCoverIndex() const override;
    bool HasCoverPage() const override { return m_hasCovers; }
    bool IsClosing() const override { return m_closing; }
    std::string GetDocTitle() const override { return m_title; }
    const std::string& GetFilePath() const override { return m_path; }
    const std::string& GetFileBaseName() const override { return m_baseName; }
    tagDefaultViewInfo GetDefaultViewInfo() const override { return tagDefaultViewInfo(); }
    int GetLBFVersion(int) const override { return 1; }
    int GetDefaultAngle() const override { return 0; }
    int GetXmlMetaData(std::u16string& xml) const override;
    int GetLogicalPage(int page) const override { return page; }
    int GetPhysicalPage(int label, int) const override;
    std::vector<tagTOCInfo> GetTOCInfo() const override { return m_toc; }
    std::string GetDocumentID() const override { return "fake-document"; }
    std::string GetMetaTitle() const override { return m_metaTitle; }

    int GetViewMode() const override { return m_mode; }
    int GetPrevViewMode() const override { return m_prevMode; }
    void SetViewMode(int mode) override;
    bool IsLeftToRight(int mode = -1) const override;
    void RemapPageForViewMode(int oldMode, int newMode) override;
    int GetDisplayPageNumber(int page) const override;
    int GetCurrentPage() const override { return m_current < -1 ? -1 : m_current; }
    void SetCurrentPage(int page) override { m_current = page; }
    int GetStartPage() const override { return 0; }

    using IViewerDocument::NavigateActiveView;
    int NavigateActiveView(int command, int value) override;
    void GotoSearchHit(const DocSearchHit& hit) override;
    void ShowSearchHit(int first, int count) override;
    bool ShowSearchHitAt(int ordinal, int count) override;
    void SetSearchWord(const std::string& word) override { m_searchWord = word; }
    const std::string& GetSearchWord() const override { return m_searchWord; }
    void RefreshAllViews() override;
    void ApplyTextSetting() override;
    void ClearSelection() override;
    void OnFrameMoved() override {}
    void PostActivateCommand() override { ++m_activations; }
    void RegisterView(DocViewSlot slot, IPageNoticeSink* view) override;
    void UnregisterView(DocViewSlot slot, IPageNoticeSink* view) override;
    void RegisterNavigator(DocViewSlot slot, IViewNavigator* view) override;
    void UnregisterNavigator(DocViewSlot slot, IViewNavigator* view) override;
    CPageHistory& GetPageHistory() override { return m_history; }
    int FindAnchorPage(const std::string& name) const override;
    const PageLinkMap& GetLinks() const override { return m_links; }
    const PageAnchorMap& GetAnchors() const override { return m_anchors; }

    void RequestPage(int page) override;
    void RequestPageOnce(int page) override;
    void RequestSinglePage(int page, int kind) override;
    void RequestPages(const std::list<int>& pages, int kind) override;
    // Tells the registered page-notice sink of the current mode that a page (view order)
    // decoded, as the decode manager would.
    void NotifyPageDecoded(int page, int status = 1);

    bool GetPageImageSize(int page, tagSIZE& size) const override;
    bool GetLayoutPageSize(int page, tagSIZE& size) const override;
    bool GetThumbnailSize(int page, tagSIZE& size) const override;
    int GetMaxLowResImgSize() const override { return m_lowResMax; }
    int GetDPI(int page) const override;

    PicturePtr GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) override;
    PicturePtr GetCoverImage(int page, const GRect* rect, int option) override;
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

    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override;
    bool HasTextLayer() const override { return !m_textPages.empty(); }
    int GetDefaultTextMinSize() const override { return m_textMinSize; }
    std::vector<std::u16string> GetReflowFonts(int& count) const override;
    bool IsReflowViewEnable() const override { return m_reflowEnabled; }
    tagReflowSetting* GetReflowSetting() override { return &m_reflowSetting; }

    const std::vector<std::unique_ptr<tagMediaObject>>& GetMediaList() const override { return m_media; }
    bool IsMediaReady(const tagMediaObject& item) const override;
    bool IsMediaFailed(const tagMediaObject& item) const override { return m_mediaFailed.count(item.index) > 0; }

    CAnnotation* AddAnnotation(int type) override { return m_annotations.AddAnnotation(type); }
    // As the real document: every registered view lets go of it before it is freed.
    void RemoveAnnotation(CAnnotation* annotation) override;
    const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const override {
        return m_annotations.GetAnnotations();
    }
    int GetAnnotationCount() const override { return m_annotations.GetAnnotationCount(); }
    void DeleteAllAnnotations() override { m_annotations.DeleteAllAnnotations(); }
    bool AreAnnotationsChanged() const override { return m_annotations.IsChanged(); }
    // Keeps the records a save would write (see SavedRecords); SetSaveFails makes it refuse.
    bool SaveAnnotations(const char* path) override;
    void SwitchMemoWindows(int oldMode, int newMode) override {
        m_annotations.SwitchMemoWindows(oldMode, newMode, m_pPageNotes, m_pReflowNotes);
    }
    // As the reader's document: null gives the notes back to the ones kept in memory.
    void SetNoteWindowHosts(NoteWindowHost* pageView, NoteWindowHost* reflowView) override {
        m_pPageNotes = pageView ? pageView : &m_pageNotes;
        m_pReflowNotes = reflowView ? reflowView : &m_reflowNotes;
    }
    NoteWindowHost* PageNoteHost() const override { return m_pPageNotes; }
    NoteWindowHost* ReflowNoteHost() const override { return m_pReflowNotes; }
    void SetSaveFails(bool fails) { m_saveFails = fails; }
    const std::vector<CAnnotationList::Records>& SavedRecords() const { return m_savedRecords; }
    MemoryNoteHost& PageNotes() { return m_pageNotes; }
    MemoryNoteHost& ReflowNotes() { return m_reflowNotes; }

    // Reading time on a clock the test sets (SetReadingClock, before anything is read).
    void SetReadingClock(ReadingClock clock) { m_readingTime = CReadingTime(std::move(clock)); }
    CReadingTime& ReadingTime() { return m_readingTime; }
    int64_t ReadingNow() const override { return m_readingTime.Now(); }
    void AccumulatePageTime(int64_t now) override { m_readingTime.AccumulatePageTime(now, ReadPage(), m_total); }
    // The book page being read, as the real document counts it.
    int ReadPage() const;
    void AddPageTime(int page, int seconds) override { m_readingTime.AddPageTime(page, seconds); }
    std::string GetPageTimeXml() const override { return m_readingTime.GetPageTimeXml(); }
    void GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const override {
        m_readingTime.GetReadingTime(firstRead, secondsRead, opened);
    }
    void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) override;
    // Counted; the last page it would store is kept.
    bool SaveReadingTime() override;
    bool ResetTimeInfo(const std::string&) override { return true; }
    bool GetReadingEstimate(int page, int kind, int64_t& seconds) const override {
        return m_readingTime.GetReadingEstimate(page, kind, seconds, m_total, IsLeftToRight(-1));
    }
    std::array<std::u16string, 3> FormatReadingEstimate(int page) const override {
        return m_readingTime.FormatReadingEstimate(page, m_total, IsLeftToRight(-1));
    }
    int ReadingTimeSaves() const { return m_readingTimeSaves; }
    int SavedLastPage() const { return m_savedLastPage; }

    bool PrepareClose() override {
        AccumulatePageTime(ReadingNow());
        ++m_closeRequests;
        return true;
    }
    bool BeginClose() override { return true; }
    void SetViewDrawn() override { m_viewDrawn = true; }
    int CloseRequests() const { return m_closeRequests; }
    bool ViewDrawn() const { return m_viewDrawn; }

private:
    int ToBook(int page) const;
    bool InBook(int page) const { return page >= 0 && page < m_total; }
    IViewNavigator* Navigator(DocViewSlot slot) const;
    // The decoded picture of a book page scaled to rect's size; empty without one.
    gfx::Image DecodedAt(int bookPage, const GRect& rect) const;

    int m_total;
    tagSIZE m_defaultSize;
    std::map<int, tagSIZE> m_sizes;
    bool m_leftToRight;
    bool m_hasCovers = false;
    std::atomic<bool> m_closing{false};  // read by layout workers
    bool m_reflowEnabled = true;
    int m_textMinSize = 1;
    std::vector<std::u16string> m_reflowFonts;
    int m_lowResMax = 256;
    int m_mode = 1;
    int m_prevMode = 1;
    int m_current = -1;
    std::string m_title = "Fake book", m_path = "/books/fake.kvr", m_baseName = "fake", m_metaTitle;
    std::string m_searchWord;
    std::map<int, int> m_dpi;
    std::map<int, PicturePtr> m_pictures;
    std::map<int, bool> m_incomplete;
    int m_forcedAsks = 0;
    std::map<int, PicturePtr> m_thumbnails;
    std::map<int, int> m_thumbnailDpi;
    PicturePtr m_covers[2];
    std::shared_ptr<const gfx::Image> m_textures[12];
    mutable std::vector<tagTEXT_PAGEOBJECT> m_textPages;
    mutable std::vector<tagTEXT_OBJDATA> m_textObjects;
    mutable std::vector<tagTEXT_OBJDATA*> m_textPointers;
    std::vector<std::unique_ptr<tagMediaObject>> m_media;
    std::vector<bool> m_mediaReady;
    std::set<int> m_mediaFailed;
    std::vector<tagTOCInfo> m_toc;
    PageLinkMap m_links;
    PageAnchorMap m_anchors;
    CPageHistory m_history;
    CAnnotationList m_annotations;
    MemoryNoteHost m_pageNotes, m_reflowNotes;
    NoteWindowHost* m_pPageNotes = &m_pageNotes;
    NoteWindowHost* m_pReflowNotes = &m_reflowNotes;
    bool m_saveFails = false;
    std::vector<CAnnotationList::Records> m_savedRecords;
    CReadingTime m_readingTime;
    int m_readingTimeSaves = 0, m_savedLastPage = -1, m_closeRequests = 0;
    bool m_viewDrawn = false;
    tagReflowSetting m_reflowSetting;
    IPictureClipboard* m_clipboard = nullptr;
    IViewNavigator* m_navigators[static_cast<int>(DocViewSlot::Count)] = {};
    IPageNoticeSink* m_sinks[static_cast<int>(DocViewSlot::Count)] = {};
    bool m_requestPending = false;

    std::vector<Navigation> m_navigations;
    std::vector<Request> m_requests;
    std::vector<DocSearchHit> m_hitsVisited;
    std::vector<std::pair<int, int>> m_hitsShown;
    std::vector<int> m_copied;
    int m_refreshes = 0, m_textSettings = 0, m_clears = 0, m_activations = 0;
};
