#pragma once
// CDiscreteReflowViewCore: the paginated reflow view (view modes 6 and 7) without a window.
// It owns the view's layout (discrete_layout.h), decides which screen page is shown, maps
// keys, wheel and pointer onto page turns, selection, copy and the book edge, and paints a
// whole screen page or spread into a back buffer (gfx::Surface) that the wx view only blits.
//
// Pages: m_nCurDocPage and the document's current page are in layout order while this view
// shows the book (the frame remaps the page when the view mode changes); GoToDocPage takes
// a page in the book's order, GoToReflowPage one in layout order.
//
// Threads: UI thread only. The layout tables are read only while the layout is ready; the
// back buffer is handed to other readers (copies, page-turn frames) under BackBufferLock().
// The curl's frames are made ahead on the pre-render thread (curl_prerender.h), which composes
// pages through RenderPage from the layout's tables and a copy of the geometry taken when it
// is woken; smooth-text sheets may be made on the sheet worker's thread (sheet_worker.h) from
// the same tables and a key that holds everything else they show. Both are stopped and idle
// before the settings or tables change.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/common/anti_alias_draw.h"
#include "reader/document/viewer_document.h"
#include "reader/pageview/view_ports.h"
#include "reader/reflow/curl_prerender.h"
#include "reader/reflow/discrete_layout.h"
#include "reader/reflow/discrete_view_rules.h"
#include "reader/reflow/sheet_worker.h"

namespace reflow {

// Commands, timers and resources of the view.
constexpr int kCmdNextScreenPage = 42778;
constexpr int kCmdPrevScreenPage = 42779;
constexpr int kCmdCopy = 57634;
constexpr int kCmdSelectAll = 57642;
constexpr int kTimerCurl = 999;
constexpr int kTimerRoll = 1000;
// A roll frame every 50 ms in mode 6; mode 7 asks for 10 ms, which the timers serve at 16.
constexpr int kRollPeriodMs = 50;
constexpr int kRollSpreadPeriodMs = 16;
constexpr int kTimerPrerender = 1008;
constexpr int kPrerenderDelayMs = 100;
// While the pre-render thread is busy, the check is made again this much later.
constexpr int kPrerenderRetryMs = 50;
// Curl frames come as fast as the timers serve.
constexpr int kCurlPeriodMs = 16;
// A figure copy waits this long for its picture, then gives up with string 61795.
constexpr int kTimerFigureCopy = 1011;
constexpr int kFigureCopyWaitMs = 2000;
constexpr int kStringFigureNotCopied = 61795;
constexpr long kMessageWarning = 0x30;
constexpr int kStringFooterFace = 61567;
constexpr int kStringPanelFace = 61537;
constexpr int kPngInfoPanel = 1235;
// Pointer shapes the view asks for.
enum class ReflowCursor { Arrow, Hand, IBeam, Area, Cross, Bookmark, Memo };
// Keys the view handles.
enum class ReflowKey { Other, Enter, Space, PageUp, PageDown, Home, End, Left, Right, Up, Down };

// The info panel's close box (client pixels, right and bottom included).
constexpr TextRect kInfoCloseBox{361, 0, 410, 13};

class CDiscreteReflowViewCore : public IDiscreteReflowPort, private ICurlPageRenderer {
public:
    // What the window around the view does for it; a missing action does nothing.
    struct Actions {
        std::function<void()> invalidate, takeFocus, beginWaitCursor, endWaitCursor;
        std::function<void()> captureMouse, releaseMouse;
        std::function<void(ReflowCursor)> setCursor;
        std::function<void(const std::string& text, int x, int y)> showTip;
        std::function<void()> hideTip;
        // The clipboard: false when it could not be opened (nothing changed then).
        std::function<bool(const std::u16string& text)> putText;
        std::function<bool(const gfx::Image& picture)> putImage;
        // The main frame: pointer mode (0 hand, 1 text, 2 figure), annotation tool, capture
        // mode, has-selection flag, the text-selection pointer mode for select all.
        std::function<int()> mouseMode, annotationTool;
        std::function<bool()> captureMode;
        std::function<void(bool)> setHasSelection;
        std::function<void(int mode)> updatePointerModeUI;
        // The page slider in screen-page counting: count and the 1-based current one.
        std::function<void(int count, int current)> showSliderPages;
        // Bookmark (tool 1) or memo (tool 5) placed by the page view at a document page
        // (layout order) and object; the slider's markers rebuilt after a bookmark.
        std::function<void(int tool, int docPage, const tagTEXT_OBJDATA* object)> placeAnnotation;
        // A field of the display options cleared (the panel's close box: field 3).
        std::function<void(int field)> clearViewSetting;
        // A figure's picture as the render threads made it, empty while it is being made
        // (nothing is decoded on the caller's thread; a figure-picture notice follows). Used
        // for drawing and for copies.
        std::function<gfx::Image(const tagTEXT_OBJDATA& figure)> figureImage;
    };

    CDiscreteReflowViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers,
                            gfx::TextMeasurer& measurer = gfx::PangoMeasurer(),
                            CDiscreteReflowLayout::LogFn log = {});
    ~CDiscreteReflowViewCore() override;
    CDiscreteReflowViewCore(const CDiscreteReflowViewCore&) = delete;
    CDiscreteReflowViewCore& operator=(const CDiscreteReflowViewCore&) = delete;

    Actions m_actions;
    CDiscreteReflowLayout& Layout() { return *m_layout; }
    IViewerDocument* GetDocument() const { return m_pDocument; }

    // --- life ---------------------------------------------------------------------------------
    void OnInitialUpdate(int mode);
    void OnSize(int width, int height, bool activeDocument);
    void OnTimer(int id);
    // The stop requests and bounded waits of a closing view; the layout's worker is left to
    // end on its own after `waitMs`.
    void Shutdown(int waitMs = 1000);

    // --- driven by the frame and the document ---------------------------------------------------
    // `previousMode`: the document's mode before the switch (-1: the document's current one).
    void SetViewMode(int mode, int previousMode = -1);
    int GetViewMode() const { return m_nViewMode; }
    int Navigate(int code, int page);
    int PageToScreenPage(int page) const;
    void GoToScreenPage(int n, bool setDocPage) override;
    void GoToDocPage(int page);
    void GoToReflowPage(int page);
    void NextScreenPage();
    void PrevScreenPage();
    // Search hits: `count` objects from entry `first` of the document's text objects.
    void SetHighlight(int first, int count);
    void SelectAll();
    // Copy: false when nothing went to the clipboard now. A figure whose picture is still
    // being made stays pending (busy cursor) until a page notice brings it, or is given up
    // with a message after kFigureCopyWaitMs.
    bool Copy();
    bool IsCopyPending() const { return m_pendingCopy.has_value(); }
    // A page notice of the document (a page decoded, a picture or a figure's picture made).
    void OnPageNotice(int page, int status);
    void OnActivateView();
    void OnSetFocus();
    // Losing the focus stops a roll.
    void OnKillFocus();
    void UpdatePageControls();

    // --- input ------------------------------------------------------------------------------------
    void OnKeyDown(ReflowKey key);
    void OnMouseWheel(int delta);
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseMove(int x, int y);
    ReflowCursor CursorFor() const;

    // --- painting ----------------------------------------------------------------------------------
    // The whole view into the back buffer (made or remade at the client size); returns it.
    gfx::Surface* Paint(double scale = 1.0);
    gfx::Surface* BackBuffer() { return m_backBuffer.get(); }
    std::mutex& BackBufferLock() { return m_backLock; }
    // The geometry of the last paint (or of UpdateGeometry).
    void UpdateGeometry();
    const PageRects& Pages() const { return m_pages; }
    const std::vector<BookEdge>& Edges() const { return m_edges; }
    TextRect TextRectOf(bool first) const { return first ? m_textFirst : m_textSecond; }
    // The font family names of the footer and the panel (strings 61567 and 61537).
    void SetFaces(const std::string& footer, const std::string& panel) { m_footerFace = footer, m_panelFace = panel; }
    // The skin's background picture (stretched over the client area) and the info picture.
    void SetBackgroundImage(std::shared_ptr<const gfx::Image> image, const std::string& name);
    void SetInfoPicture(std::shared_ptr<const gfx::Image> picture) { m_infoPicture = std::move(picture); }
    // Smooth text drawn by the supersampling drawer (the layout's setting unless forced).
    void ForceSmoothText(int on) { m_forceSmooth = on; }
    // A spread's two pages composed anew with plain text are composed at once, one on a helper
    // thread (on by default); off, one after the other on this thread.
    void ComposeSpreadSheetsAtOnce(bool on) { m_composeAtOnce = on; }
    // Smooth text composed off the UI thread: a page whose smooth sheet is not kept shows with
    // plain text until its sheet is made (a repaint follows), and the sheets of the screen
    // pages a turn from here shows are made ahead. Off: a paint composes smooth text itself.
    void ComposeSmoothTextAhead(bool on);
    // True once every smooth sheet asked for is made (or given up) within `waitMs`.
    bool WaitSmoothSheets(int waitMs);
    // Pages composed anew on the UI thread (not blitted from a kept sheet) since the view was
    // made, and smooth sheets made off it.
    int SheetsComposed() const { return m_sheetsComposed; }
    int SheetsComposedAhead() const { return m_sheetsComposedAhead.load(); }
    // Pages the pre-render thread copied from kept sheets rather than composing them.
    int SheetsCopied() const { return m_sheetsCopied.load(); }

    // --- page-turn animation -------------------------------------------------------------------------
    bool IsRolling() const { return m_bRoll; }
    bool IsCurling() const { return m_bCurl; }
    // The curl's frames made ahead (null before the first layout).
    CCurlPrerenderer* Prerenderer() { return m_prerender.get(); }
    int GetAniFrame() const { return m_nAniFrame; }
    // Both animations stop (their timers killed, the frame counter 0).
    void StopAnimation();

    // --- state ---------------------------------------------------------------------------------------
    int GetCurScreenPage() const { return m_nCurScreenPage; }
    int GetPrevScreenPage() const { return m_nPrevScreenPage; }
    int GetCurDocPage() const { return m_nCurDocPage; }
    int GetScreenPages() const { return m_layout->GetScreenPages(); }
    int GetSelFirst() const { return m_nSelFirst; }
    int GetSelLast() const { return m_nSelLast; }
    int GetSelKind() const { return m_nSelKind; }
    const std::array<std::u16string, 3>& InfoTexts() const { return m_infoTexts; }
    bool IsEdgeTipShown() const { return m_bEdgeTipShown; }
    // The objects of screen page n: [first, end).
    void ScreenPageObjects(int n, int& first, int& end) const;
    // The document page (layout order) of a book-edge point, -1 off the edges.
    int HitTestBookEdge(int x, int y) const;

    // IDiscreteReflowPort (the layout's calls).
    void StartTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void GoToDocPage() override;
    void GoToPlace(int screenPage, int object) override;
    void EndWaitCursor() override;
    void Invalidate() override;
    void BeforeLayoutChange() override;

private:
    // ICurlPageRenderer, on the pre-render thread and its helpers (several pages at once).
    bool RenderPage(int screenPage, bool left, gfx::Image& into, gfx::Image* half, bool& halved) override;
    bool Closing() override;
    // Timer 1008: the frames of the page shown are built once the thread is idle.
    void OnPrerenderTimer();
    // The curl's frame into the back buffer over the normal page(s); false (the curl stops)
    // when the frames were made for another page or mode, or a picture is missing.
    bool DrawCurlFrame(gfx::Surface& s);
    bool Ready() const;
    int PageCount() const;
    bool RightToLeft() const;
    // `place`: the laid-out object the reader is at, shown on screen page n, whose page is
    // then the document's page (-1: the first object shown is the place).
    void ShowScreenPage(int n, bool setDocPage, int place = -1);
    // ShowScreenPage; a failure is logged and leaves the page shown as it was.
    void TryShowScreenPage(int n, bool setDocPage, int place);
    // The document page (layout order) of a laid-out object.
    int LayoutPageOf(int object) const;
    // The first laid-out object of a document page (layout order) or, for a page without
    // text, the next one after it; -1 when there is none.
    int PlaceOfDocPage(int page) const;
    void ClearSelection();
    void SetHasSelection(bool on);
    // The object of the shown page(s) at a point (bookmark and memo placement).
    int ObjectAtForPlacement(int x, int y) const;
    // The nearest object of the page under a point (drag selection).
    int NearestObject(int x, int y) const;
    int FigureAt(int x, int y) const;
    bool OverPage(int x, int y) const;
    tagViewModeSetting ViewSetting() const;
    void FormatInfo(int layoutPage);
    // The pending figure copy: tried again, finished or dropped.
    bool TryFigureCopy();
    void EndFigureCopy();

    // A jump rolls: the page(s) left, taken from the back buffer, and the target, composed
    // off-screen, over the page area; nothing when it cannot be prepared.
    void StartRoll(int from, int to);
    void DrawRollFrame(gfx::Surface& s);
    TextRect RollArea() const;

    void DrawBackground(gfx::Surface& s);
    // A page's paper, gutter shade, the characters of `screenPage` (none below 0) and the footer
    // numbering `footerPage` (`footer`: -1 none, 0 on the right, 1 on the left), blitted from
    // the sheet composed for them when one is kept.
    void DrawSheet(gfx::Surface& s, const TextRect& page, int shade, int screenPage, const TextRect& text, int footer,
                   int footerPage);
    // One page of a paint, as DrawSheets draws it.
    struct SheetAsk {
        TextRect page;
        int shade = 0, screenPage = -1;
        TextRect text;
        int footer = -1, footerPage = -1;
    };
    // The pages of a paint (one, or a spread's two) as DrawSheet draws each. Two sheets to be
    // composed with plain text are composed at once, one on the compose helper's thread.
    void DrawSheets(gfx::Surface& s, const SheetAsk* asks, size_t count);
    void ComposeSheet(gfx::Surface& s, const TextRect& page, int shade, int screenPage, const TextRect& text, int footer,
                      int footerPage);
    // The same with the text's smoothness, the footer's title and the smooth-text drawer given
    // (on the sheet worker's thread too).
    void ComposeSheetWith(gfx::Surface& s, const TextRect& page, int shade, int screenPage, const TextRect& text,
                          int footer, int footerPage, const std::string& title, bool smooth, CAntiAliasDraw& drawer);
    // The characters (not figures) of a screen page, or its figures.
    // `plain`: never the supersampling drawer (the pre-render thread's pages).
    void DrawCharacters(gfx::Surface& s, int screenPage, const TextRect& text, bool plain = false);
    void DrawCharactersWith(gfx::Surface& s, int screenPage, const TextRect& text, bool smooth, CAntiAliasDraw& drawer);
    void DrawFigures(gfx::Surface& s, int screenPage, const TextRect& text, std::vector<int>& figurePages);
    // A figure's picture for this paint: kept from an earlier paint, or asked of the document.
    const gfx::Image* FigurePicture(const tagTEXT_OBJDATA& figure);
    void DrawFooter(gfx::Surface& s, int screenPage, const TextRect& text, bool left, const std::string& title,
                    const std::string& face);
    void DrawSelection(gfx::Surface& s);
    void DrawBookEdge(gfx::Surface& s, const BookEdge& edge);
    void DrawInfoPanel(gfx::Surface& s);
    void DrawPageShadow(gfx::Surface& s, const TextRect& page);

    IViewerDocument* m_pDocument;
    IViewFrame* m_pFrame;
    ITimers* m_pTimers;
    std::unique_ptr<CDiscreteReflowLayout> m_layout;

    int m_nViewMode = 6;
    int m_nClientW = 0, m_nClientH = 0;
    int m_nLayoutW = 0, m_nLayoutH = 0;  // client size of the last layout run
    int m_nCurScreenPage = -1, m_nPrevScreenPage = -1, m_nCurDocPage = 0;
    int m_nSelFirst = -1, m_nSelLast = -1, m_nSelKind = 0;
    bool m_bPressed = false, m_bOverPage = false, m_bEdgeTipShown = false;
    int m_ptPressedX = 0, m_ptPressedY = 0, m_tipX = -1, m_tipY = -1;
    std::array<std::u16string, 3> m_infoTexts;
    bool m_bShutDown = false;

    // The roll: its pictures over m_rollArea, its frame, and the document page whose book edges
    // show until the last frame. The mode and tables of the page last shown: a change of
    // either (a mode switch, a new layout) plays nothing.
    bool m_bRoll = false, m_bRollForward = true;
    int m_nAniFrame = 0;
    std::unique_ptr<gfx::Surface> m_rollOld, m_rollNew;
    TextRect m_rollArea;
    int m_nRollEdgePage = -1;
    int m_nShownMode = -1;
    uint64_t m_shownTables = 0;
    // The curl: its direction; frames and page pictures come from the pre-render thread.
    bool m_bCurl = false, m_bCurlForward = true;
    // Geometry recorded by the last paint.
    PageRects m_pages;
    TextRect m_textFirst, m_textSecond;
    std::vector<BookEdge> m_edges;

    std::mutex m_backLock;
    std::unique_ptr<gfx::Surface> m_backBuffer;
    // The document hands each figure's picture over once, and makes one at a time: pictures
    // are kept while their screen pages are shown, and a paint asks only for the first
    // missing one (its notice brings the next paint).
    std::map<const tagTEXT_OBJDATA*, gfx::Image> m_figures, m_figuresShown;
    bool m_figureAsked = false;  // this paint asked for one that is being made
    // A figure copy waiting for its picture: the object and its index at the time of the copy.
    struct PendingCopy {
        const tagTEXT_OBJDATA* object;
        int index;
    };
    std::optional<PendingCopy> m_pendingCopy;
    bool m_bCopyBusy = false;  // the busy cursor of a waiting copy is shown
    // Composed pages: a page painted again, or turned back to, is blitted whole. The key holds
    // everything its pixels come from; the most recently used sheet is last.
    struct SheetKey {
        int screenPage = -1, shade = 0, footer = -1, footerPage = -1, width = 0, height = 0;
        TextRect text;  // relative to the page rectangle
        double scale = 1;
        uint64_t tables = 0;
        bool smooth = false, colourOverride = false;
        uint32_t textColour = 0, paper = 0;
        std::string footerFace, title;
        bool operator==(const SheetKey&) const = default;
    };
    struct Sheet {
        SheetKey key;
        std::unique_ptr<gfx::Surface> surface;
        // Its pixels (rows `stride` bytes apart), never drawn over while it is kept.
        const uint32_t* pixels = nullptr;
        int stride = 0;
    };
    // A spread, the one turned from and, with smooth text made ahead, those a turn shows.
    static constexpr size_t kSheets = 8;
    // The key of a sheet as DrawSheet draws it into a surface of `scale`.
    SheetKey KeyOf(const TextRect& page, int shade, int screenPage, const TextRect& text, int footer, int footerPage,
                   double scale, bool smooth) const;
    // Asks the sheet worker for a smooth sheet not kept nor asked for; under the sheet lock.
    void AskSmoothSheetLocked(const SheetKey& key, int shade);
    // The smooth sheets of the screen pages a turn from the one shown shows.
    void AskSmoothSheetsAhead();
    // Which sheets are kept changes under the sheet lock only: the pre-render thread copies a
    // kept sheet under it.
    std::mutex m_sheetLock;
    std::vector<Sheet> m_sheets;
    int m_sheetsComposed = 0;
    std::atomic<int> m_sheetsCopied{0};
    std::atomic<int> m_sheetsComposedAhead{0};
    // Smooth sheets asked of the worker and not yet made (under the sheet lock).
    std::vector<SheetKey> m_sheetsAsked;
    bool m_smoothAhead = false;
    // Gone when the view shuts down: a repaint posted by the worker then does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // What the pre-render thread composes pages with, copied when it is woken; `sheet`: the
    // key of a page it composes, less what differs from page to page.
    struct CurlStyle {
        int mode = 6, screenPages = 0;
        TextRect textFirst, textSecond;  // relative to their pages
        std::string title, footerFace;
        SheetKey sheet;
        // The pages of the figures on the screen pages the thread may render (by the figures'
        // page field): the page whose thumbnail shows them and that page's size, for cutting
        // each figure out of the thumbnail.
        struct FigurePage {
            int thumbnailPage = 0;
            tagSIZE size{};
        };
        std::map<int, FigurePage> figurePages;
    };
    // A figure's picture cut from its page's thumbnail for an off-screen render (on the
    // pre-render thread); empty when the thumbnail is not there.
    gfx::Image FigureFromThumbnail(const tagTEXT_OBJDATA& figure, const CurlStyle& style);
    std::mutex m_curlStyleLock;
    CurlStyle m_curlStyle;
    // Book-edge textures as narrowed for drawing, by texture kind.
    struct WarpedEdge {
        std::shared_ptr<const gfx::Image> texture;
        gfx::Image warped;
    };
    std::map<int, WarpedEdge> m_warpedEdges;
    std::unique_ptr<gfx::Surface> m_background;  // cached per client size and skin name
    std::shared_ptr<const gfx::Image> m_backgroundImage;
    std::string m_backgroundName, m_cachedBackgroundName;
    std::shared_ptr<const gfx::Image> m_infoPicture;
    std::string m_footerFace = "Sans", m_panelFace = "Sans";
    int m_forceSmooth = -1;
    bool m_composeAtOnce = true;
    // The supersampling drawer of smooth text, keeping the characters it drew (UI thread only:
    // the pre-render thread's pages have plain text).
    CAntiAliasDraw m_smoothText;
    CAntiAliasDraw m_workerSmoothText;  // the sheet worker's thread only
    // Last: stopped and gone before anything it reads.
    std::unique_ptr<CCurlPrerenderer> m_prerender;
    std::unique_ptr<CSheetWorker> m_sheetWorker;
    // Composes the first of a spread's two new sheets while the UI thread composes the other
    // (made at the first such paint).
    std::unique_ptr<CSheetWorker> m_composeHelper;
};

}  // namespace reflow
