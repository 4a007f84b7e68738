/*
 * Implements the view's document, frame and timer interfaces with plain objects whose public
 * fields a test sets beforehand and reads afterwards. TestBook answers size, mode and text
 * questions from its fields and logs requests for pages and pictures. A request delivers nothing
 * by itself: a picture comes back only if the test has put it in the map first. RecordingFrame
 * logs commands without carrying them out, and ManualTimers notes what is running while the test
 * itself moves the clock and calls whatever a timer would have called. Nothing here takes a lock,
 * so use it from one thread.
 */
#pragma once
// A book in memory for the page view's core, a frame that records what it was told, and
// timers fired by hand on a clock the test moves.
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reader/document/annotation.h"
#include "reader/document/page_history.h"
#include "reader/document/viewer_document.h"
#include "reader/pageview/view_ports.h"

// Most of the interface is stubbed with a fixed or empty answer; what matters to a page view test
// goes through the public fields. The request lists grow for the life of the object, so a test
// that checks one step clears them before it or compares sizes.
class TestBook : public IViewerDocument {
public:
    int total = 10;
    // Not the last word on direction: IsLeftToRight overrides it for some view modes.
    bool leftToRight = true;
    int pageW = 600, pageH = 800;  // 0: no layout size
    int dpi = 0;
    bool thumbKnown = true;
    int thumbW = 60, thumbH = 80;
    int lowResMax = 500;
    bool closing = false;
    tagDefaultViewInfo defaultView;
    std::vector<tagTEXT_PAGEOBJECT> textPages;  // book order; may be shorter than the book
    // Handed out as it stands by GetSearchWord; SetSearchWord leaves it alone.
    std::string searchWord;                      // given on the command line
    int viewMode = 1, prevViewMode = 1;
    int currentPage = -1;
    std::vector<std::pair<int, int>> singleRequests;
    // RequestPage and RequestPageOnce both land in fullRequests, in call order.
    std::vector<int> fullRequests, thumbRequests;
    std::vector<std::pair<std::vector<int>, int>> pageSetRequests;
    std::map<int, std::pair<PicturePtr, PageImageInfo>> pictures;  // by picture index
    std::vector<std::pair<int, int>> askedPictures;                 // index, width
    // Grows in step with askedPictures, so entry i of both belongs to the same call.
    std::vector<int> askedForces;                                   // the force of each ask
    // Keeps the height too, which askedPictures leaves out, but a later ask for the same index
    // replaces the earlier one.
    std::map<int, std::pair<int, int>> askedSizes;                  // the last ask's size by index
    std::vector<std::pair<int, int>> aheadPictures;                 // the last asks ahead: index, width
    std::vector<int> aheadRedo;                                      // those of them asked anew
    std::vector<int> shownPictures;                                 // and the pages shown then
    bool ownCover = false;
    std::map<int, std::shared_ptr<const gfx::Image>> textures;  // book-edge pictures by index
    std::string title = "book";

    int GetTotalPage() const override { return total; }
    int GetFrontCoverIndex() const override { return -1; }
    // In mode 1 an odd page count pushes the back cover one index on: 9 pages give 10 and index 9
    // belongs to no page, while 10 pages also give 10. In the other modes it directly follows the
    // last page, so 9 pages give 9.
    int GetBackCoverIndex() const override { return total + (viewMode == 1 && total % 2 ? 1 : 0); }
    bool HasCoverPage() const override { return ownCover; }
    bool IsClosing() const override { return closing; }
    std::string GetDocTitle() const override { return title; }
    const std::string& GetFilePath() const override { return path; }
    const std::string& GetFileBaseName() const override { return path; }
    tagDefaultViewInfo GetDefaultViewInfo() const override { return defaultView; }
    int GetLBFVersion(int) const override { return 0; }
    int GetDefaultAngle() const override { return 0; }
    int GetXmlMetaData(std::u16string&) const override { return 0; }
    int GetLogicalPage(int page) const override { return page; }
    int GetPhysicalPage(int, int) const override { return -999; }
    std::vector<tagTOCInfo> GetTOCInfo() const override { return {}; }
    std::string GetDocumentID() const override { return {}; }
    std::string GetMetaTitle() const override { return {}; }
    int GetViewMode() const override { return viewMode; }
    int GetPrevViewMode() const override { return prevViewMode; }
    // The old mode must be saved before it is overwritten. Setting the same mode twice loses the
    // earlier one: from 1, setting 3 leaves 1 as previous, and setting 3 again leaves 3.
    void SetViewMode(int mode) override {
        prevViewMode = viewMode;
        viewMode = mode;
    }
    // A mode of -1 asks about the current one. Modes 3, 4 and 8 read left to right even when
    // leftToRight is false, so a right-to-left test has to use another mode.
    bool IsLeftToRight(int mode) const override {
        if (mode == -1) mode = viewMode;
        return mode == 3 || mode == 4 || mode == 8 || leftToRight;
    }
    // Changes nothing, so currentPage keeps its value over a mode change unless SetCurrentPage is
    // called.
    void RemapPageForViewMode(int, int) override {}
    int GetDisplayPageNumber(int page) const override { return page + 1; }
    int GetCurrentPage() const override { return currentPage; }
    void SetCurrentPage(int page) override { currentPage = page; }
    int GetStartPage() const override { return -1; }
    int NavigateActiveView(int, int) override { return 0; }
    void GotoSearchHit(const DocSearchHit&) override {}
    void ShowSearchHit(int, int) override {}
    bool ShowSearchHitAt(int, int) override { return false; }
    void SetSearchWord(const std::string&) override {}
    const std::string& GetSearchWord() const override { return searchWord; }
    void RefreshAllViews() override {}
    void ApplyTextSetting() override {}
    void ClearSelection() override {}
    void OnFrameMoved() override {}
    void PostActivateCommand() override {}
    void RegisterView(DocViewSlot, IPageNoticeSink*) override {}
    void UnregisterView(DocViewSlot, IPageNoticeSink*) override {}
    void RegisterNavigator(DocViewSlot, IViewNavigator*) override {}
    void UnregisterNavigator(DocViewSlot, IViewNavigator*) override {}
    CPageHistory& GetPageHistory() override { return history; }
    int FindAnchorPage(const std::string&) const override { return -999; }
    const PageLinkMap& GetLinks() const override { return links; }
    const PageAnchorMap& GetAnchors() const override { return anchors; }
    void RequestPage(int page) override { fullRequests.push_back(page); }
    // Does not drop repeats: asking twice for page 4 logs 4 twice, which lets a test count the
    // calls.
    void RequestPageOnce(int page) override { fullRequests.push_back(page); }
    void RequestSinglePage(int page, int kind) override { singleRequests.emplace_back(page, kind); }
    // One entry per call, with the pages in the order given, so a test can tell one request for
    // two pages from two requests for one.
    void RequestPages(const std::list<int>& pages, int kind) override {
        pageSetRequests.emplace_back(std::vector<int>(pages.begin(), pages.end()), kind);
    }
    // Pages of their own size (by picture index), unlike the layout size every slot takes.
    std::map<int, tagSIZE> ownSizes;
    // An entry in ownSizes wins over the layout size. An entry with a zero side makes the size
    // unknown for that page alone: the call returns false, though size has already been
    // overwritten.
    bool GetPageImageSize(int page, tagSIZE& size) const override {
        auto own = ownSizes.find(page);
        if (own == ownSizes.end()) return GetLayoutPageSize(page, size);
        size = own->second;
        return size.cx > 0 && size.cy > 0;
    }
    // The same size for every page. On failure size is left as the caller had it.
    bool GetLayoutPageSize(int, tagSIZE& size) const override {
        if (pageW <= 0 || pageH <= 0) return false;
        size.cx = pageW;
        size.cy = pageH;
        return true;
    }
    bool GetThumbnailSize(int, tagSIZE& size) const override {
        if (!thumbKnown) return false;
        size.cx = thumbW;
        size.cy = thumbH;
        return true;
    }
    int GetMaxLowResImgSize() const override { return lowResMax; }
    int GetDPI(int) const override { return dpi; }
    // Looks the picture up by index only. The rectangle and force are logged but do not affect the
    // result, so the picture comes back in whatever size the test stored it.
    PicturePtr GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) override {
        // Logged before the lookup, so that asks for a picture that is not there are seen as well.
        askedPictures.emplace_back(page, rect.width());
        askedSizes[page] = {rect.width(), rect.height()};
        askedForces.push_back(force);
        auto it = pictures.find(page);
        // On a miss info stays untouched; on a hit the caller may pass null for it.
        if (it == pictures.end()) return nullptr;
        if (info) *info = it->second.second;
        return it->second.first;
    }
    PicturePtr GetCoverImage(int, const GRect*, int) override { return nullptr; }
    // Keeps the latest call only, unlike the growing request lists. Pages 4 and 5 ahead at width
    // 600, with redo set on 4, leave (4, 600) and (5, 600) in aheadPictures and just 4 in
    // aheadRedo.
    void PreparePageImages(const std::vector<PageAhead>& ahead, const std::vector<int>& shown) override {
        aheadPictures.clear();
        aheadRedo.clear();
        for (const PageAhead& a : ahead) {
            aheadPictures.emplace_back(a.page, a.rect.width());
            if (a.redo) aheadRedo.push_back(a.page);
        }
        shownPictures = shown;
    }
    PicturePtr GetThumbnailImage(int) override { return nullptr; }
    void LoadThumbnail(int page) override { thumbRequests.push_back(page); }
    gfx::Image GetFigureImage(const DocFigure&, bool, bool*) override { return {}; }
    gfx::Image GetFigureThumbnail(const DocFigure&) override { return {}; }
    gfx::Image GetImageForPrint(int, const GRect&, int*) override { return {}; }
    gfx::Image GetDecodedImage(int, const GRect&, bool*) override { return {}; }
    gfx::Image GetCoverPicture(int, const GRect&, int*) override { return {}; }
    bool CopyPageToClipboard(int, int, int) override { return false; }
    std::shared_ptr<const gfx::Image> GetFrustumTexture(int type) override {
        auto it = textures.find(type);
        return it == textures.end() ? nullptr : it->second;
    }
    // With no text pages it returns false and never calls use. Otherwise the layer is built on a
    // fresh copy at each call, so nothing done to that copy reaches textPages. The objects list is
    // empty, as nothing here fills it.
    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override {
        if (textPages.empty()) return false;
        textCopy = textPages;
        DocTextLayer layer{textCopy, objects};
        use(layer);
        return true;
    }
    bool HasTextLayer() const override { return !textPages.empty(); }
    int GetDefaultTextMinSize() const override { return 1; }
    std::vector<std::u16string> GetReflowFonts(int& count) const override {
        count = 0;
        return {};
    }
    bool IsReflowViewEnable() const override { return true; }
    tagReflowSetting* GetReflowSetting() override { return &reflow; }
    const std::vector<std::unique_ptr<tagMediaObject>>& GetMediaList() const override { return media; }
    bool IsMediaReady(const tagMediaObject&) const override { return mediaReady; }
    // Creates nothing, so the annotation list stays empty and its count 0.
    CAnnotation* AddAnnotation(int) override { return nullptr; }
    void RemoveAnnotation(CAnnotation*) override {}
    const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const override { return annotations; }
    int GetAnnotationCount() const override { return static_cast<int>(annotations.size()); }
    void DeleteAllAnnotations() override { annotations.clear(); }
    bool AreAnnotationsChanged() const override { return false; }
    bool SaveAnnotations(const char*) override { return true; }
    void SwitchMemoWindows(int, int) override {}
    int64_t ReadingNow() const override { return 0; }
    void AccumulatePageTime(int64_t) override {}
    void AddPageTime(int, int) override {}
    std::string GetPageTimeXml() const override { return {}; }
    void GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const override {
        firstRead = secondsRead = opened = 0;
    }
    void SetReadingTime(int64_t, int64_t, int) override {}
    bool SaveReadingTime() override { return true; }
    bool ResetTimeInfo(const std::string&) override { return true; }
    bool GetReadingEstimate(int, int, int64_t&) const override { return false; }
    std::array<std::u16string, 3> FormatReadingEstimate(int) const override { return {}; }
    bool PrepareClose() override { return true; }
    bool BeginClose() override { return true; }
    void SetViewDrawn() override {}

    // A text box for a page (book order), in layout units.
    void SetTextBox(int page, int left, int top, int right, int bottom) {
        // Grows the list just far enough: page 3 in an empty book makes four entries, the first
        // three left at their defaults. From then on the book has a text layer. The page must not
        // be negative, since it is used as an index unchecked.
        if (static_cast<int>(textPages.size()) <= page) textPages.resize(page + 1);
        tagTEXT_PAGEOBJECT& r = textPages[page];
        // The fields are 16 bits wide, so coordinates have to lie between -32768 and 32767 to
        // survive the cast.
        r.scaledLeft = static_cast<int16_t>(left);
        r.scaledTop = static_cast<int16_t>(top);
        r.scaledRight = static_cast<int16_t>(right);
        r.scaledBottom = static_cast<int16_t>(bottom);
    }

    CPageHistory history;
    std::vector<std::unique_ptr<tagMediaObject>> media;
    bool mediaReady = false;  // the library's extraction result of every item

private:
    std::string path = "book.kvr";
    PageLinkMap links;
    PageAnchorMap anchors;
    // Mutable because WithTextLayer is const but refills it on each call.
    mutable std::vector<tagTEXT_PAGEOBJECT> textCopy;
    mutable std::vector<tagTEXT_OBJDATA*> objects;
    tagReflowSetting reflow;
    std::vector<std::unique_ptr<CAnnotation>> annotations;
};

// Commands are only noted and never change fullScreen or maximised; a test that wants the view to
// see the effect of a command sets the flag itself.
class RecordingFrame : public IViewFrame {
public:
    struct Message {
        int id;
        int argument;
    };
    std::vector<Message> messages;
    std::vector<int> shownPages;
    // Sent and posted commands go to separate lists, so the order between the two kinds is not
    // kept.
    std::vector<int> sentCommands, postedCommands, switchedModes;
    std::string zoomText;
    bool fullScreen = false, maximised = true;
    tagViewModeSetting settings;

    void ShowMessage(int stringId, int argument, long) override { messages.push_back({stringId, argument}); }
    void ShowPage(int page, int, int, bool) override { shownPages.push_back(page); }
    // Only the latest text is kept, while messages, pages and commands pile up.
    void SetZoomText(const std::string& text) override { zoomText = text; }
    bool IsFrameMaximised() const override { return maximised; }
    bool IsFullScreen() const override { return fullScreen; }
    void SendFrameCommand(int id) override { sentCommands.push_back(id); }
    void PostFrameCommand(int id) override { postedCommands.push_back(id); }
    void SwitchViewMode(int mode) override { switchedModes.push_back(mode); }
    tagViewModeSetting GetViewModeSetting() const override { return settings; }
};

// Timers that fire only when the test says so, on a clock the test moves.
class ManualTimers : public ITimers {
public:
    // An id is present exactly while its timer runs.
    std::map<int, int> running;  // id -> period
    // Kill does not reset the count, so it shows restarts that running alone would hide.
    std::map<int, int> starts;   // id -> times started
    uint64_t now = 100000;

    // Starting a running timer replaces its period and counts as another start: id 1 at 50 and
    // then at 20 leaves a period of 20 and a count of 2.
    void Start(int id, int ms) override {
        running[id] = ms;
        ++starts[id];
    }
    void Kill(int id) override { running.erase(id); }
    uint64_t Now() const override { return now; }
    bool IsRunning(int id) const { return running.count(id) != 0; }
};
