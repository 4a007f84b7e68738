#pragma once
// IViewerDocument: the one face of an open book that the views, panels and dialogs use. The
// reader's document (C2DViewerDoc) implements it over the document library; FakeDocument
// (reader/document/fake) implements it in memory for the tests of views and dialogs.
//
// Page numbers cross this interface in the views' order: in view modes 3 and 4 of a
// right-to-left book the views count pages from the other end, and only the document turns
// them into the book's order. The front cover is page GetFrontCoverIndex() (-1), the back
// cover GetBackCoverIndex().
//
// Pictures are shared and immutable (PicturePtr: a block with the BITMAPINFOHEADER layout,
// rows bottom-up, 0x00RRGGBB) or images handed over by value; nothing is given back to the
// document afterwards. No wx here.
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_records.h"
#include "gfx/dib.h"
#include "gfx/image.h"
#include "reader/document/doc_seams.h"
#include "reader/document/page_link.h"

class CAnnotation;
class CPageHistory;
class NoteWindowHost;

using PicturePtr = std::shared_ptr<const gfx::Picture>;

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

// The reflow text settings of one book (kept with the open book, never stored): applied by
// both reflow views and edited by the text settings dialog. -1 or an empty face means the
// book's own value.
struct tagReflowSetting {
    uint32_t crBack = 0xFFFFFF;  // page background 0xRRGGBB; -1 is taken as white
    int32_t crText = -1;         // text colour 0xRRGGBB; -1 each object's own
    int32_t nFontSize = -1;      // points; -1 the book's own sizes
    int32_t nFontStyle = -1;     // 0 regular, 1 bold, 2 italic, 3 bold italic; -1 each object's own
    int32_t nLineGap = 15;       // pixels between lines
    int32_t nAlign = 0;          // 0 justified, 1 left, 2 centred, 3 right
    int32_t nIndent = 10;        // pixels before a paragraph's first line
    char16_t szFaceName[64] = {};
    int32_t bFixedSize = 0;      // every character in nFontSize (and the default face unless one is named)
    int32_t bSmoothText = 0;     // text through the supersampling drawer
};
static_assert(sizeof(tagReflowSetting) == 164, "the reflow settings record keeps its layout");

// What a page picture is: the page itself, or something drawn while it decodes.
// The notice status that tells the page's picture asked at a size is made (the views only
// repaint), and the page number such a notice carries for a cover.
constexpr int kPagePictureMade = 0x10;
constexpr int kCoverPictureNotice = -1000;
// The notice status that tells a figure's piece asked of GetFigureImage is made.
constexpr int kFigurePictureMade = 0x20;

struct PageImageInfo {
    bool substitute = false;  // the thumbnail or the page's previous picture
    bool incomplete = false;  // the page decoded only in part
};

// A page asked for before it shows: its picture index, the size it will be drawn at, and
// whether its decode went on since its picture was made (then made anew).
struct PageAhead {
    int page = 0;
    GRect rect;
    bool redo = false;
};

// A figure of the text layer: its box in the layer's units and the layer's size of its page.
struct DocFigure {
    int page = 0;  // views' order
    int x = 0, y = 0, width = 0, height = 0;
    int refWidth = 0, refHeight = 0;
    // The pixels the asker shows the picture at, made so off the UI thread; 0: as the page
    // gives it.
    int outWidth = 0, outHeight = 0;
};

// One hit of the search panel: the book page it is on (the text layer's page, which the
// document turns into the views' order) and its run of text objects
// (`first` indexes the document's text-object list, as the text layer gives it).
struct DocSearchHit {
    int page = 0;
    int first = 0;
    int count = 0;
};

// The text layer as the page object holds it; valid only while the call that hands it out runs.
struct DocTextLayer {
    std::vector<tagTEXT_PAGEOBJECT>& pages;  // one entry a page, book order
    std::vector<tagTEXT_OBJDATA*>& objects;  // every text object in page order
};

// Where a copied page goes (the wx adapter puts it on the system clipboard).
class IPictureClipboard {
public:
    virtual ~IPictureClipboard() = default;
    // False when the clipboard could not take it; nothing is left half-done then.
    virtual bool PutImage(const gfx::Image& image) = 0;
};

// The players of a book's media items: one registry per book, made by the first view that
// hosts an item. The book's close empties it before its media files are deleted.
class IMediaPlayerRegistry {
public:
    virtual ~IMediaPlayerRegistry() = default;
    // Destroys every player still alive, popped up and full screen included.
    virtual void DestroyAllPlayers() = 0;
    // The view showing the players is leaving the screen (another view takes its place):
    // movies pause and every docked player hides; popped-up and full-screen ones stay.
    virtual void PauseDockedPlayers() {}
};

class IViewerDocument {
public:
    virtual ~IViewerDocument() = default;

    // --- the book --------------------------------------------------------------------------
    virtual int GetTotalPage() const = 0;
    virtual int GetFrontCoverIndex() const = 0;
    virtual int GetBackCoverIndex() const = 0;
    virtual bool HasCoverPage() const = 0;
    virtual bool IsClosing() const = 0;
    virtual std::string GetDocTitle() const = 0;
    virtual const std::string& GetFilePath() const = 0;
    virtual const std::string& GetFileBaseName() const = 0;
    virtual tagDefaultViewInfo GetDefaultViewInfo() const = 0;
    virtual int GetLBFVersion(int position) const = 0;
    virtual int GetDefaultAngle() const = 0;
    virtual int GetXmlMetaData(std::u16string& xml) const = 0;
    virtual int GetLogicalPage(int page) const = 0;
    virtual int GetPhysicalPage(int label, int flag) const = 0;
    virtual std::vector<tagTOCInfo> GetTOCInfo() const = 0;
    virtual std::string GetDocumentID() const = 0;
    virtual std::string GetMetaTitle() const = 0;
    // Where a book read from a web server comes from: the server, the book's object name on
    // it, the port and the container's size. Empty and 0 for a book on disk.
    virtual const std::string& GetWebServer() const { return NoWebText(); }
    virtual const std::string& GetWebObjectName() const { return NoWebText(); }
    virtual int GetWebPort() const { return 0; }
    virtual long long GetWebFileSize() const { return 0; }

    // --- view mode, direction, current page --------------------------------------------------
    virtual int GetViewMode() const = 0;
    virtual int GetPrevViewMode() const = 0;
    virtual void SetViewMode(int mode) = 0;
    // Modes 3, 4 and 8 count pages forward whatever the book; -1 for the current mode.
    virtual bool IsLeftToRight(int mode) const = 0;
    virtual void RemapPageForViewMode(int oldMode, int newMode) = 0;
    virtual int GetDisplayPageNumber(int page) const = 0;
    // Never below -1 (the front cover).
    virtual int GetCurrentPage() const = 0;
    virtual void SetCurrentPage(int page) = 0;
    virtual int GetStartPage() const = 0;

    // --- navigation and the views ------------------------------------------------------------
    virtual int NavigateActiveView(int command, int value) = 0;
    void NavigateActiveView(int pageIndex) { NavigateActiveView(kCmdGotoPage, pageIndex); }
    virtual void GotoSearchHit(const DocSearchHit& hit) = 0;
    // Highlights `count` text objects from entry `first` of the text-object list in the
    // active view.
    virtual void ShowSearchHit(int first, int count) = 0;
    // The same from a 1-based ordinal; false (nothing shown) for 0 or past the list.
    virtual bool ShowSearchHitAt(int ordinal, int count) = 0;
    virtual void SetSearchWord(const std::string& word) = 0;
    virtual const std::string& GetSearchWord() const = 0;
    virtual void RefreshAllViews() = 0;
    virtual void ApplyTextSetting() = 0;
    virtual void ClearSelection() = 0;
    virtual void OnFrameMoved() = 0;
    // Has the main frame bring this book's window to the front.
    virtual void PostActivateCommand() = 0;
    virtual void RegisterView(DocViewSlot slot, IPageNoticeSink* view) = 0;
    virtual void UnregisterView(DocViewSlot slot, IPageNoticeSink* view) = 0;
    virtual void RegisterNavigator(DocViewSlot slot, IViewNavigator* view) = 0;
    virtual void UnregisterNavigator(DocViewSlot slot, IViewNavigator* view) = 0;
    virtual CPageHistory& GetPageHistory() = 0;
    virtual int FindAnchorPage(const std::string& name) const = 0;
    virtual const PageLinkMap& GetLinks() const = 0;
    virtual const PageAnchorMap& GetAnchors() const = 0;

    // --- page requests (decoding runs later; the view hears of it through its notice sink) --
    virtual void RequestPage(int page) = 0;
    virtual void RequestPageOnce(int page) = 0;
    virtual void RequestSinglePage(int page, int kind) = 0;
    virtual void RequestPages(const std::list<int>& pages, int kind) = 0;

    // --- sizes ---------------------------------------------------------------------------------
    // The page's own pixel size; false without a book.
    virtual bool GetPageImageSize(int page, tagSIZE& size) const = 0;
    // The size pages are laid out at (page 0's); false without a book.
    virtual bool GetLayoutPageSize(int page, tagSIZE& size) const = 0;
    // The thumbnail's size, or the layout size scaled to the thumbnail size limit; false when
    // neither is known.
    virtual bool GetThumbnailSize(int page, tagSIZE& size) const = 0;
    virtual int GetMaxLowResImgSize() const = 0;
    virtual int GetDPI(int page) const = 0;

    // --- pictures --------------------------------------------------------------------------------
    // The picture to draw a page (or cover) at rect's size: decoded, in part, or a substitute
    // while it decodes (then the full page is asked for once). Null when there is nothing yet.
    virtual PicturePtr GetPageImage(int page, const GRect& rect, int force, PageImageInfo* info) = 0;
    virtual PicturePtr GetCoverImage(int page, const GRect* rect, int option) = 0;
    // Pages about to be shown (the neighbours of the ones on screen) asked for at the size they
    // will be drawn, so a turn finds them made; queued asks of pages neither shown nor listed
    // are dropped. Pages and rectangles as GetPageImage takes them; `redo` as its force.
    virtual void PreparePageImages(const std::vector<PageAhead>& ahead, const std::vector<int>& shown) {
        (void)ahead;
        (void)shown;
    }
    virtual PicturePtr GetThumbnailImage(int page) = 0;
    // The same picture for a worker thread: taken under the thumbnail lock, loading nothing and
    // touching nothing of the UI thread's; null when there is none yet or the book is closing.
    // The default suits documents whose thumbnails are all there before any worker runs.
    virtual PicturePtr GetThumbnailShared(int page) { return GetThumbnailImage(page); }
    virtual void LoadThumbnail(int page) = 0;
    // The figure cut from its page rendered at the page's own size; empty when not available.
    // `fromThumbnail` tells whether it came from the thumbnail (then it is only a preview).
    // Without `decoded` nothing is made on the caller's thread: the piece is handed over once
    // it is made, else it is asked for and empty comes back; the page notice
    // kFigurePictureMade tells when to ask again.
    virtual gfx::Image GetFigureImage(const DocFigure& figure, bool decoded, bool* fromThumbnail) = 0;
    virtual gfx::Image GetFigureThumbnail(const DocFigure& figure) = 0;
    // A page decoded now at rect's size, for printing (with its DPI) or export; empty for the
    // covers when printing.
    virtual gfx::Image GetImageForPrint(int page, const GRect& rect, int* dpi) = 0;
    virtual gfx::Image GetDecodedImage(int page, const GRect& rect, bool* incomplete) = 0;
    // Kind 0 front, 1 spine (none), 2 back; sized from rect's width.
    virtual gfx::Image GetCoverPicture(int kind, const GRect& rect, int* dpi) = 0;
    virtual bool CopyPageToClipboard(int page, int width, int height) = 0;
    // One of the twelve book-edge pictures, built once; null when the book has none.
    virtual std::shared_ptr<const gfx::Image> GetFrustumTexture(int type) = 0;

    // --- text layer ------------------------------------------------------------------------------
    // Runs `use` with the text layer held; false (nothing run) while there is none.
    virtual bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const = 0;
    virtual bool HasTextLayer() const = 0;
    virtual int GetDefaultTextMinSize() const = 0;
    virtual std::vector<std::u16string> GetReflowFonts(int& count) const = 0;
    virtual bool IsReflowViewEnable() const = 0;
    virtual tagReflowSetting* GetReflowSetting() = 0;

    // --- media -----------------------------------------------------------------------------------
    virtual const std::vector<std::unique_ptr<tagMediaObject>>& GetMediaList() const = 0;
    virtual bool IsMediaReady(const tagMediaObject& item) const = 0;
    // The library has given up on an item's file (its extraction ended without it).
    virtual bool IsMediaFailed(const tagMediaObject& /*item*/) const { return false; }
    // The book's player registry; none until a view hosts an item.
    std::shared_ptr<IMediaPlayerRegistry> GetMediaPlayers() const { return m_mediaPlayers; }
    void SetMediaPlayers(std::shared_ptr<IMediaPlayerRegistry> players) { m_mediaPlayers = std::move(players); }

    // --- annotations -------------------------------------------------------------------------------
    virtual CAnnotation* AddAnnotation(int type) = 0;
    virtual void RemoveAnnotation(CAnnotation* annotation) = 0;
    virtual const std::vector<std::unique_ptr<CAnnotation>>& GetAnnotations() const = 0;
    virtual int GetAnnotationCount() const = 0;
    virtual void DeleteAllAnnotations() = 0;
    virtual bool AreAnnotationsChanged() const = 0;
    // Into the book (into `path`, a copy of it, when given); false when it could not be written.
    virtual bool SaveAnnotations(const char* path) = 0;
    // Memo notes move between the page and the reflow note windows on a view switch.
    virtual void SwitchMemoWindows(int oldMode, int newMode) = 0;
    // Where memo notes are made: the page view's and the reflow view's note windows; null
    // gives the notes back to the document, which keeps them in memory. A book that is never
    // shown in windows has no hosts.
    virtual void SetNoteWindowHosts(NoteWindowHost* /*pageView*/, NoteWindowHost* /*reflowView*/) {}
    virtual NoteWindowHost* PageNoteHost() const { return nullptr; }
    virtual NoteWindowHost* ReflowNoteHost() const { return nullptr; }

    // --- reading time ------------------------------------------------------------------------------
    // Seconds since 1970 on the document's clock.
    virtual int64_t ReadingNow() const = 0;
    // Charges the time on the current page before the page changes.
    virtual void AccumulatePageTime(int64_t now) = 0;
    virtual void AddPageTime(int page, int seconds) = 0;
    virtual std::string GetPageTimeXml() const = 0;
    virtual void GetReadingTime(int64_t& firstRead, int64_t& secondsRead, int64_t& opened) const = 0;
    virtual void SetReadingTime(int64_t firstRead, int64_t secondsRead, int page) = 0;
    virtual bool SaveReadingTime() = 0;
    virtual bool ResetTimeInfo(const std::string& path) = 0;
    // Kind 0 seconds read, 1 seconds still needed, 2 seconds to the expected finish.
    virtual bool GetReadingEstimate(int page, int kind, int64_t& seconds) const = 0;
    // Time read, time still needed, expected finish date (each at most 99 characters).
    virtual std::array<std::u16string, 3> FormatReadingEstimate(int page) const = 0;

    // --- closing -------------------------------------------------------------------------------------
    // The first close request; false keeps the book open.
    virtual bool PrepareClose() = 0;
    // Shows the page view before the close; true when the close may go on now.
    virtual bool BeginClose() = 0;
    // The page view has drawn the book.
    virtual void SetViewDrawn() = 0;

private:
    static const std::string& NoWebText() {
        static const std::string none;
        return none;
    }
    std::shared_ptr<IMediaPlayerRegistry> m_mediaPlayers;
};
