#pragma once
// CPageViewCore: everything the page view knows and decides, without a window. It holds the
// view's whole state (also what input, commands, drawing, page turns, annotations and media
// hosting use), computes zoom, view-mode switches, page rectangles and both scroll bars, and
// changes pages. The wx view (C2DViewerView) only feeds it events and copies its results to
// the screen; tests drive it with a fake document, a recording frame and hand-fired timers.
//
// Geometry is in logical pixels of the view's client area (on a HiDPI screen the back buffer
// holds more device pixels, and page pictures are asked for at that size); page numbers are in
// the views' order (the document alone turns them into the book's order).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "platform/thread.h"
#include "players/loader/player_loader.h"
#include "reader/document/viewer_document.h"
#include "reader/pageview/page_turn.h"
#include "reader/pageview/scroll_bar_model.h"
#include "reader/pageview/view_ports.h"
#include "reader/pageview/motion_filter.h"
#include "reader/pageview/media_host.h"
#include "reader/records/page_geometry.h"
#include "reader/records/settings.h"

class CAnnotation;
class CPageHistory;
class NoteWindowHost;

enum _VIEW_MODE {
    VIEWMODE_SPREAD = 1,
    VIEWMODE_SINGLE = 3,
    VIEWMODE_VSCROLL = 4,
    VIEWMODE_HSCROLL = 5,
    VIEWMODE_REFLOW_PAGE = 6,
    VIEWMODE_REFLOW_SPREAD = 7,
    VIEWMODE_REFLOW_SCROLL = 8,
    VIEWMODE_GROUP = 9,
};

// Scroll-bar request codes.
enum ScrollCode {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

// Window messages and commands of the page view.
namespace pageview {
constexpr int kVScrollBarId = 100;
constexpr int kHScrollBarId = 101;
constexpr int kBarThickness = 15;
constexpr int kSideLimit = 2560;  // no page side is drawn larger
constexpr int kMinSide = 30;      // zooming out stops here
constexpr unsigned WM_GOTO_PAGE = 1126;
constexpr unsigned WM_PAGE_DECODED = 1127;
constexpr unsigned WM_SET_ZOOM = 1131;
constexpr unsigned WM_VIEW_OPTIONS_CHANGED = 1133;
constexpr unsigned WM_DELETE_ANNOTATION = 1135;
constexpr unsigned WM_FIRST_PAGE_READY = 1142;
constexpr int kStringZoomTooLarge = 61570;
constexpr int kCmdMaximise = 1143;
constexpr int kCmdFullScreen = 32791;
constexpr int kCmdDefaultView = 32792;
constexpr int kCmdCaptureMode = 32817;
constexpr int kCmdTextFitOn = 32865;
constexpr int kCmdTextFitOff = 32866;
constexpr long kMsgInformation = 0x40;
// Timers of the view's window.
constexpr int kTimerRefresh = 503;
constexpr int kTimerTurn = 999;
constexpr int kTimerJump = 1000;
constexpr int kTimerFling = 1001;
constexpr int kTimerPageScroll = 1002;
constexpr int kTimerEdgeTip = 1003;
constexpr int kTimerHoldTurn = 1004;
constexpr int kTimerLinkTip = 1005;
constexpr int kTimerFirstPage = 1007;
constexpr int kTimerMaker = 1008;
constexpr int kTimerOpenZoom = 1009;
constexpr int kTimerCloseZoom = 1010;
constexpr int kTimerFigureCopy = 1011;
}  // namespace pageview

// A page drawn by the last paint (media placement reads it).
// A book's stored display size (zoom choice 4) held to what the zoom commands reach: a
// shorter side under kMinSide grows to it, keeping the shape (a longer side past kSideLimit
// is left to the choice, which then shows the page's own size). True when it was changed.
bool HoldStoredDisplaySize(int& width, int& height);

struct DrawnPageRecord {
    int drawn = 0;
};

// A book-edge band's geometry as the last paint drew it: length along the page, the length
// reduced for the slant, thickness.
struct EdgeGeometry {
    int length = 0, reduced = 0, thickness = 0;
};

class CPageViewCore {
public:
    // The document's operations the view calls that are not pictures or sizes: closing the
    // view's own book, its reading time and its page-request timer. Served by the shell.
    struct DocumentActions {
        std::function<void()> closeDocument;              // ID_FILE_CLOSE of this book
        std::function<void(int64_t)> accumulatePageTime;  // seconds of the page left
        std::function<std::u16string(int)> readingEstimate;  // three texts, 100 apart
        std::function<void(int)> rearmRequestTimer;       // ms
        std::function<void(int)> releaseDecodedPicture;   // page
        std::function<bool()> isOpenDone;
    };

    CPageViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers);
    virtual ~CPageViewCore();
    CPageViewCore(const CPageViewCore&) = delete;
    CPageViewCore& operator=(const CPageViewCore&) = delete;

    IViewerDocument* GetDocument() const { return m_pDocument; }
    void DetachDocument();
    DocumentActions m_docActions;
    // Repaint requests and bar placement go back to the window.
    std::function<void()> m_onInvalidate;
    // A repaint of part of the window only (the rest of the screen stays as it is); without
    // it the whole window repaints.
    std::function<void(const ViewRect&)> m_onInvalidateRect;
    std::function<void()> m_onBarsChanged;
    std::function<void()> m_onFocus;

    // --- window life --------------------------------------------------------------------------
    // The steps of OnInitialUpdate that belong to the view's state (cursors, tooltips and the
    // maker threads are the window's and the page-turn work's).
    void OnInitialUpdate();
    // The client size changed (also when the change is ignored, so the view rect is current).
    void OnSize(int width, int height);
    void SetClientSize(int width, int height) { m_nClientW = width, m_nClientH = height; }
    // WM_GOTO_PAGE: any integer; the low 16 bits, signed, are the page.
    int OnGotoPageMessage(long wParam);
    // WM_PAGE_DECODED.
    int OnRefreshImg(int page, int status);
    // 32784 / 32785.
    void OnPrevPage();
    void OnNextPage();
    void OnDefaultView() { ApplyDefaultView(false); }
    // 32783 / 32787: the covers; 32788 / 32789: back and forward through the page history
    // (not in the strips).
    void OnFirstPage();
    void OnLastPage();
    void OnHistoryBack();
    void OnHistoryForward();
    // Timers this core handles (503, 1002, 1007, 1008, 1009, 1010); false for ids it does not know.
    bool OnTimer(int id);
    // What runs after a paint: the opening and closing zoom steps' timers.
    void AfterPaint();
    // The closing road: starts the closing zoom effect.
    void StartClosingEffect();
    // A zoom or view-mode choice of the user's while the opening zoom still grows: the
    // opening zoom takes its last step at once, so its remaining steps (which apply the
    // book's own view) do not undo the choice that follows.
    void FinishOpeningZoom();
    // The frame's view-mode command (the user's choice, unlike the modes the view sets itself).
    void OnViewModeCommand(int mode);

    // --- geometry ----------------------------------------------------------------------------
    ViewRect GetViewRect(bool withoutBars) const;
    ViewRect GetViewSize() const { return GetViewRect(false); }
    bool GetZoomedPageRect(int page, ViewBox& box) const;
    bool ApplyZoomChoice(int choice);
    bool ApplyDefaultView(bool ignoreFrameState);
    void SetViewMode(int mode);
    void CheckViewModeCommand(int mode);
    bool LayoutPages(bool dropPictures);
    bool IsScrollMode() const { return m_nViewMode == VIEWMODE_VSCROLL || m_nViewMode == VIEWMODE_HSCROLL; }

    // --- scroll layout -----------------------------------------------------------------------
    void RecalcScrollLayout();
    // Where the two bar controls go inside a rectangle (x, y, width, height); a hidden bar
    // gets an empty rectangle.
    void PlaceScrollBars(const ViewRect& rc, ViewRect& vbar, ViewRect& hbar) const;
    void OnVScroll(int code, int trackPos);
    void OnHScroll(int code, int trackPos);

    // --- page changes and zoom commands ---------------------------------------------------------
    void GotoPage(int page, bool recordHistory);
    bool SetZoomChoice(int choice);
    void StopPageScrollMode(bool moveBarToEnd);
    void ScrollToTextArea();

    // --- drawing into the back buffer ------------------------------------------------------------
    // Paints the back buffer (background, pages, overlays, the bars' corner and the capture
    // frame); false when there is nothing to paint. The window then shows it and calls AfterBlit.
    bool OnDraw();
    // What a paint starts once the buffer is on the screen.
    void AfterBlit();
    // One page into its rectangle: -1 no visible area, 0 no picture outside the covers, 1 drawn.
    int DrawPage(gfx::Surface& g, int page, const ViewRect& clip);
    // Where a laid-out page shows inside its slot: at its own aspect ratio, fitted and centred
    // (the covers and the filler fill their slots). Everything drawn on a page and every
    // point looked up on it goes through this.
    PageFit FitOf(int page, const ViewRect& slot) const;
    // The same for the page's slot of the current layout (an empty fit when it is not laid out).
    PageFit FitOf(int page) const;
    // A page's own pixel size (false for the covers, the filler and a page of unknown size).
    bool OwnPageSize(int page, int& width, int& height) const;
    // Asks for the neighbours' pictures at the size they will be shown, before the key.
    void PreparePagesAhead(double scale);
    // Whether a notice's page is on the screen now.
    bool PageShown(int page);
    // The grey number of a page without a picture; the box it was drawn in.
    ViewRect DrawPageNumber(gfx::Surface& g, int page, const ViewRect& r);
    void DrawSearchHits(gfx::Surface& g, int page, const PageFit& fit);
    void DrawPageShade(gfx::Surface& g, int page, const ViewRect& r, int kind);
    void DrawBookEdges(gfx::Surface& g, int page, const ViewRect& r, int kind);
    void DrawCoverTitle(gfx::Surface& g, const ViewRect& r, bool single);
    struct FrameLine {
        double x1, y1, x2, y2, width;
        uint32_t colour;
    };
    // The frame and shadow lines of a strip slot by mode and gap.
    static std::vector<FrameLine> StripFrameLines(int mode, int gap, int slot, const ViewRect& rc, int front, int back);

    // --- hooks of the page-turn, input, annotation and media work (no-ops until they land) -------
    virtual int ReadyTurnFrames(bool forward);
    virtual bool JumpAnimationAvailable();
    virtual void WakeJumpMaker();
    virtual void WakeTurnMaker();
    void LoadNeighbourThumbnails();
    // Hides every shown player of this view (a page turn outside the strips).
    virtual void HideMediaPlayers();
    virtual bool DrawTurnFrame(gfx::Surface& g);
    virtual bool DrawJumpFrame(gfx::Surface& g);
    virtual void DrawLinks(gfx::Surface& g, int page, const ViewRect& r);
    virtual void DrawSelection(gfx::Surface& g, int page);
    // One page's annotations (page_annotations.cpp); `kind` is the page's side as the page
    // drawing passes it (0 left and 1 right of a spread, 2 the page above and 3 the page of
    // the single-page mode, 0 a strip's slot).
    virtual void DrawAnnotations(gfx::Surface& g, int page, int kind);
    // Asks the players' loader to open the library of each kind of media item a drawn page
    // shows, the first time one does (on the loader's thread; the paint does not wait), then
    // has the book's media host place the players of this paint.
    virtual void ShowPageMedia();
    // The book's media host (made at the first paint that shows media; none without services).
    std::shared_ptr<CMediaHost> MediaHost() const { return m_pMediaHost; }
    // Destroys this view's players (the view is going).
    void DestroyMediaPlayers();
    virtual void CopyViewArea(const ViewRect& r);

    // ------------------------------------------------------------------------------------------
    // Lets go of an annotation the document is about to delete: the one being drawn, the
    // grabbed bookmark, and the last paint's drawn annotations and bookmark tabs.
    void ForgetAnnotation(const CAnnotation* annotation);

    // State (public: the view's other parts and its tests read and set it directly).
    IViewerDocument* m_pDocument;
    IViewFrame* m_pFrame;
    ITimers* m_pTimers;
    int m_nClientW = 0, m_nClientH = 0;

    ScrollBarModel m_wndHScrollBar;
    ScrollBarModel m_wndVScrollBar;
    int m_nOpenZoomStep = 0;
    // The opening zoom's pace: its steps fall due at fixed times from its first paint, however
    // long the paints between them take.
    static constexpr int kOpenZoomPeriodMs = 200;
    uint64_t m_openZoomStart = 0;  // when the first step was painted (0: not yet)
    int m_openZoomTimedStep = -1;  // the step whose timer runs (-1: none)
    // While the opening or closing zoom shows a step: the page's size without the step, the
    // size its picture is asked for at (empty otherwise).
    ViewBox m_szSteppedFrom;
    // The first page is on the screen: the turn makers may start (see WakeTurnMaker).
    bool m_bFirstPageShown = false;
    uint64_t m_dwOpenTick = 0;
    static constexpr uint64_t kFirstPageBoundMs = 5000;
    bool AllShownSharp();
    int m_nCloseZoomStep = 5;
    uint64_t m_closeZoomStart = 0;  // the timers' clock at the closing zoom's first step
    int m_closeZoomTimedStep = -1;  // the step whose timer runs (-1: none)
    bool m_bZoomStepPending = true;
    bool m_bHScrollVisible = false;
    bool m_bVScrollVisible = false;
    bool m_bPanelExpanded = false;
    std::array<std::shared_ptr<gfx::Image>, 3> m_pPanelImage;
    std::map<int, DrawnPageRecord> m_mapDrawnPages;
    // Where the players' libraries are opened (the reader's one loader; tests give their own),
    // and which kinds were asked for already.
    players::PlayerLoader* m_pPlayerLoader = &players::PlayerLoader::Instance();
    // What the book's media host is made with (the window adapter gives the players'
    // libraries, tests fakes; unset: no player is hosted), and the window players are docked in.
    std::function<CMediaHost::Services()> m_makeMediaServices;
    void* m_pMediaView = nullptr;
    // A late answer (a resolved link, a model read, a player's library) asks for a paint
    // here; it may come after the view went, so the window adapter reaches it by a handle.
    std::function<void()> m_onMediaAnswer;
    std::shared_ptr<CMediaHost> m_pMediaHost;
    unsigned m_nPlayersAsked = 0;
    int m_nPressPage = -999;
    bool m_bScrollDrag = false;
    CPageHistory* m_pHistory = nullptr;
    int m_nZoomChoice = 0;
    int m_nViewMode = -1;
    int m_nFitPlacement = 1;
    int m_nAlignPlacement = 1;
    int m_nCurPage = -1;
    int m_nTotalPage = 0;
    int m_nDocDisplayW = 0, m_nDocDisplayH = 0;
    std::unique_ptr<gfx::Surface> m_pBackBuffer;
    // Device pixels per logical pixel of the window's screen: the back buffer is made at it.
    double m_fContentScale = 1.0;
    // The part of the window the coming paint must draw (the window's update area); empty:
    // all of it. A turn's frames draw only that part of the buffer.
    ViewRect m_rcPaintArea;
    // A paint of the whole window is under way: what changes during it is drawn by it.
    bool m_bPaintingWhole = false;
    float m_fEdgeThickness = 0.0f;
    float m_fZoom = 1.0f;
    int m_nMarginY = 5, m_nMarginX = 5;
    int m_nEdgeLeftW = 0, m_nEdgeRightW = 0;
    int m_nGapV = 10, m_nGapH = 10;
    int m_nScrollX = 0, m_nScrollY = 0;
    std::mutex m_csMedia;
    std::mutex m_csRefresh;
    std::mutex m_csLayout;
    std::map<int, int> m_mapRefresh;
    // Pages of the paint under way that had nothing at all to draw (each starts the retry
    // timer); a spread or page paint that drew all it shows ends the retry.
    int m_nPagesMissing = 0;
    // Pages of that paint that drew a stand-in (their thumbnail or an older picture).
    int m_nPagesStandIn = 0;
    // The opening zoom has painted a step with every shown page's own picture (logged once).
    bool m_bOpenZoomShowedPages = false;
    // Pages whose decode went on since their picture was made: asked for anew once (m_csRefresh).
    std::set<int> m_setRedo;
    std::map<int, ViewRect> m_mapPageRect;
    std::vector<const tagTEXT_OBJDATA*> m_vecHighlight;
    ViewBox m_rcPage;
    bool m_bViewActive = false;
    ViewRect m_rcEdgeLeft, m_rcEdgeRight;
    // The selection: page (views' order) -> indexes into the text layer's object list. The
    // text records themselves are never written.
    std::map<int, std::vector<int>> m_mapSelection;
    int m_nSelectKind = 0;
    bool m_bCaptureDone = false;
    int m_ptLastX = 0, m_ptLastY = 0;
    int m_ptDownX = 0, m_ptDownY = 0;
    bool m_bDragScrolling = false;
    bool m_bLButtonDown = false;
    bool m_bFling = false;
    bool m_bFlingStopped = false;
    int m_ptCapturePrevX = 0, m_ptCapturePrevY = 0, m_ptCaptureX = 0, m_ptCaptureY = 0;
    int m_nFlingDX = 0, m_nFlingDY = 0;
    uint64_t m_dwMoveTick = 0, m_dwPrevMoveTick = 0;
    int m_nFlingInterval = 0;
    bool m_bFirstPageReady = false;
    // Saved when the page-scroll mode starts: offsets, zoom and the page rectangle.
    struct SavedScroll {
        int scrollX = 0, scrollY = 0;
        float zoom = 1.0f;
        ViewBox page;
    } m_savedScroll;
    bool m_bScrollForward = true;
    int m_nLastScrollPos = 0;
    bool m_bPageScrollMode = false;
    uint64_t m_dwLastPageTick = 0;
    bool m_bTurnAnimation = false;
    bool m_bJumpAnimation = false;
    int m_nAniFrames = 6;
    int m_nAniFrame = 0;
    int m_nPrevPage = 0;
    tagSIZE m_szThumb;
    int m_nCursorKind = 13;
    int m_nAnnotationTool = 0;
    int m_nPointerMode = 0;
    bool m_bCaptureMode = false;
    uint64_t m_tDown = 0;
    int m_nTipPage = 0;
    int m_ptTipX = 0, m_ptTipY = 0;
    std::string m_strTip;
    tagViewModeSetting m_viewSetting;
    std::vector<std::pair<CAnnotation*, ViewRect>> m_vecBookmarkAreas;
    CAnnotation* m_pMenuAnnotation = nullptr;
    ViewBox m_rcBookmarkHit;
    CAnnotation* m_pEditAnnotation = nullptr;
    std::vector<CAnnotation*> m_vecDrawnAnnotations;
    std::vector<tagMediaObject*> m_vecPlayers, m_vecFlash, m_vecQuickTime, m_vec3D;
    // The links the last paint drew, in drawing order, with where they were drawn.
    struct VisibleLink {
        const CPageLink* link = nullptr;
        ViewRect screen;
    };
    std::vector<VisibleLink> m_vecLinkAreas;
    std::shared_ptr<gfx::Image> m_pPanelImage2;
    std::u16string m_szReadingText;  // three texts of 100 characters
    int m_nHoldTurn = 0;
    bool m_bHoldTurned = false;
    bool m_bTextFit = false;
    // The skin stretched to the view, its own or the one lent by the window behind (read only).
    std::shared_ptr<gfx::Surface> m_pBgCache;
    bool m_bBgCachePlain = true;  // made without a skin picture: the plain colour only
    std::string m_strBgCache;
    ViewRect m_rcBgCache;
    EdgeGeometry m_edgeLeft, m_edgeRight;
    bool m_bClosingZoom = false;

    // The skin behind the pages and its file name (the cache key), the panel texts' face.
    const gfx::Image* m_pBackgroundPicture = nullptr;
    std::string m_strBackgroundFile;
    // That picture already stretched by the window behind the view, as an opaque picture
    // stretched to a size is drawn (null: none); set for one paint, read only.
    std::shared_ptr<gfx::Surface> m_pBackgroundStretched;
    std::string m_strPanelFont = "Sans";
    std::string m_strDrawnTitle;  // the cover title as last drawn
    std::vector<int> m_lastRequest;  // what the last paint asked the document for

    // The candidate page whose page-scroll switch waits for its thumbnail size.
    bool m_bPageScrollSwitchPending = false;
    // A free zoom before the opening or closing steps scaled it.
    float m_fUnsteppedZoom = 0.0f;

    // === input, selection, links and view commands ========================================
    // (page_input.cpp, page_links.cpp, page_selection.cpp)

    // Buttons and modifiers of an input record. Either hand's Shift, Ctrl and Alt count.
    enum : unsigned { kButtonLeft = 1, kButtonRight = 2, kButtonMiddle = 4 };
    enum : unsigned { kModShift = 1, kModCtrl = 2, kModAlt = 4 };
    // A pointer event as the window saw it: client point, screen point, buttons held,
    // modifiers held, time (ms of the monotonic clock).
    struct PointerEvent {
        int x = 0, y = 0;
        unsigned buttons = 0, modifiers = 0;
        uint64_t time = 0;
        int screenX = 0, screenY = 0;
    };
    // The keys the view acts on.
    enum class ViewKey {
        Other, Enter, Space, PageUp, PageDown, Home, End, Left, Right, Up, Down,
        NumPlus, NumMinus, EqualsPlus, Minus, Escape,
    };
    // The context menu to show: a sub-menu of menu 1147, with its first two items swapped
    // (right-to-left books, the second then enabled) and a Copy item on top.
    struct ContextMenu {
        int subMenu = 0;
        bool swapFirstTwo = false;
        bool withCopy = false;
    };
    // What a link target asks for.
    enum class LinkTarget { Empty, Document, Desktop, Refused };
    static LinkTarget ClassifyLinkTarget(const std::string& target);

    // What the window around the view does for its input (the shell fills these; a missing
    // one does nothing).
    struct InputActions {
        std::function<void(int kind)> setCursor;
        std::function<void()> captureMouse, releaseMouse;
        std::function<void(const std::string& text, int screenX, int screenY, int ms)> showTip;
        std::function<void()> hideTip;
        std::function<void(const ContextMenu& menu, int x, int y)> trackMenu;
        std::function<bool(const std::u16string& text)> putText;
        std::function<bool(const gfx::Image& picture)> putImage;
        std::function<void(const std::string& path)> openDocument;  // a ".kvr" target
        std::function<bool(const std::string& target)> openWithDesktop;  // http, https, mailto
        // Resolves an "urn://" target through the web service away from the UI thread, then
        // calls `done` on the UI thread with the address, or with false. Without it such a
        // target is refused.
        std::function<void(const std::string& target,
                            std::function<void(bool resolved, const std::string& address)> done)>
            resolveLink;
        std::function<void(const std::string& text)> showWarning;  // a text message box
        std::function<void(bool on)> setCopyEnabled;
        std::function<void(int mode)> restorePointerMode;
        std::function<void(int fit, int align)> checkPlacementMenu;
        std::function<void()> closeMemo;  // Esc
        std::function<void(bool enable)> enableReflowCommands;
        // The book was opened with a search word: the frame's search panel looks for it.
        std::function<void(const std::string& word)> searchText;
        // A panel's close box: clears that field (2 or 3) of the application's settings too.
        std::function<void(int field)> clearViewSetting;
        // The main frame's current pointer mode (0 hand, 1 text, 2 figure), tool and capture.
        std::function<int()> frameMouseMode;
        // The frame's current annotation tool (the reflow views place with it).
        std::function<int()> frameTool;
    };
    InputActions m_inputActions;

    // Pointer and keys (the window maps its events onto these).
    void OnLButtonDown(const PointerEvent& e);
    void OnMouseMove(const PointerEvent& e);
    void OnLButtonUp(const PointerEvent& e);
    void OnRButtonDown(const PointerEvent& e);
    void OnRButtonUp(const PointerEvent& e);
    void OnLButtonDblClk(const PointerEvent& e);
    // The capture was taken away mid-drag: ends the press as a release where it last was.
    void OnCaptureLost();
    void OnMouseWheel(int delta, unsigned modifiers);
    void OnKeyDown(ViewKey key, unsigned modifiers);
    void OnSetFocus();
    void OnKillFocus();
    // The page under a client point (-999 none); sets m_nHoldTurn.
    int PageAtPoint(int x, int y);
    // The page a book edge offers at a point (edge 0 read, 1 unread), or a turn to it.
    void PickEdgePage(int x, int y, int screenX, int screenY, int edge, bool turn);
    // The page the edge offers at a point, without the tooltip (-999: none).
    int EdgePageAt(int x, int y, int edge) const;
    // Timers 1001, 1003, 1004 and 1005; false for other ids.
    bool OnInputTimer(int id);

    // Zoom and placement commands.
    void ZoomStep(int direction);
    // WM_SET_ZOOM: a choice 0-5, with a factor for choice 5; false when refused.
    bool OnSetZoom(int choice, float factor);
    void OnViewOptionsChanged();
    // 32793-32799, 32855-32860, 32865/32866, 57634 (copy), 57642 (select all), the bookmark
    // menu's 32829/32822/32821; false for others.
    bool OnViewCommand(int id);
    // What the print command takes from the view when it starts: the zoom, and the print
    // options of the view settings (field 5 the annotations, field 6 the covers), and the book
    // page read (index from 0; -1 while only a cover shows) for the dialog's "Current page".
    struct PrintRequest {
        float zoom = 1.0f;
        bool annotations = false;
        bool covers = false;
        int bookPage = -1;
    };
    PrintRequest PrintRequestNow() const;
    void SetPagePlacement(int fit, int align);
    void SetTextFit(bool on);
    bool OnFirstPageReady();
    // What the view tells the frame when it becomes the active one.
    void OnActivateView(bool active);

    // Links.
    const CPageLink* HitTestLink(int x, int y) const;
    bool OpenLinkAt(int x, int y);
    // Follows a target outside the book: a document, the desktop's opener or a refusal.
    void FollowExternalTarget(const std::string& target);
    // An "urn://" link's resolution has come back (false: it failed).
    void OnLinkResolved(bool resolved, const std::string& address);
    bool m_bResolvingLink = false;  // a click waits for its resolution; further ones are ignored

    // Selection and copy.
    struct CharHit {
        int line = -1, index = -1, object = -1;  // object: index in the layer's object list
    };
    bool CharAtPoint(int page, int x, int y, CharHit& hit) const;
    void SelectTextRange(int startPage, int endPage, int x1, int y1, int x2, int y2, int kind);
    void SelectTextInRect(int page, int x1, int y1, int x2, int y2, int kind, bool all);
    void SelectAllText();
    void ClearSelection();
    // The selected text, page after page (empty for a figure or nothing).
    std::u16string SelectedText() const;
    bool CopySelection();
    // The search panel's hit: `count` records from entry `first` of the object list.
    void ShowSearchHits(int first, int count);
    // The context menu a right release at a point would open (none: false).
    bool ContextMenuAt(int x, int y, ContextMenu& menu);

    // === annotation editing (page_annotations.cpp) ===========================================
    // The first press of a tool on a view page at a client point (tools 2-4 at the press,
    // 1 and 5 at a click, and a stroke crossing onto another page): the new annotation, or
    // null when the page is not one of the book's, the page has its bookmark already, the
    // dialog was left or the document made none.
    virtual CAnnotation* StartAnnotation(int page, int x, int y);
    // A move with the button held and a tool: strokes, underline end, eraser.
    virtual void ContinueToolDrag(int x, int y);
    // A move while a bookmark is grabbed: true when one was moved.
    virtual bool DragBookmark(int x, int y);
    // The release of a stroke tool: the stroke drawn becomes its smoothed curve.
    virtual void FinishToolStroke();
    // A bookmark or memo at a record of the text layer (the reflow views, which have no page
    // rectangles): the frame's current tool, 1 or 5.
    CAnnotation* PlaceAnnotationAt(const tagTEXT_OBJDATA& record);
    // The tool commands of the frame (32820, 32825, 32823, 32830, 32824, 32831).
    void OnToolBookmark() { OnToolCommand(1); }
    void OnToolScribble() { OnToolCommand(2); }
    void OnToolLightPen() { OnToolCommand(3); }
    void OnToolUnderline() { OnToolCommand(4); }
    void OnToolMemo() { OnToolCommand(5); }
    void OnToolEraser() { OnToolCommand(6); }
    void OnToolCommand(int tool);
    // The frame's tool for this view (0: none). Only the active view takes a tool.
    void SetAnnotationTool(int tool);
    void ClearAnnotationTool();
    // The bookmark menu's commands: 32829 go to its page, 32822 delete it, 32821 edit it.
    void OnGotoAnnotation();
    void OnDeleteAnnotation();
    void OnEditBookmark();
    // WM_DELETE_ANNOTATION: a memo's delete button.
    void OnDeleteAnnotationMessage(CAnnotation* annotation);
    // The main toolbar slot of tools 1-6.
    static int ToolSlot(int tool);
    // Whether a view page is one of the book's pages (annotations go only there).
    bool IsAnnotationPage(int page) const;
    // Where memos' note windows are made (the page notes; null: no memo can be made).
    NoteWindowHost* m_pNoteHost = nullptr;
    // The font face of the bookmark tabs.
    std::string m_strBookmarkFont = "Sans";
    // The cursor kind of the current tool, pointer mode or capture.
    int ToolCursor() const;
    void SetCursorKind(int kind);

    CMotionFilter m_motionFilter;
    bool m_bPressOnPage = false;  // the last left press was on a page
    std::string m_strCoverLabel = "Cover";  // the edge tooltip's label for the covers
    // A figure copy whose picture is not there yet waits for it without holding the UI
    // thread: asked again at each page notice, given up after this bound (ms).
    int m_nFigureWaitMs = 2000;
    struct PendingFigure {
        DocFigure figure;
        int width = 0, height = 0;  // its shown size
    };
    std::optional<PendingFigure> m_pendingFigure;
    // One try of the pending figure copy; true once it is on the clipboard.
    bool TryFigureCopy();
    // The book page whose picture, text records and links a view page shows (outside the
    // book for a cover or the filler), and the view page of a book page.
    int RecordPage(int page) const;
    int ViewPageOfRecord(int record) const;

    // --- page turns (page_turn.cpp) ------------------------------------------------------------
    // The makers' threads (started once the view has its book) and what they share with the
    // view: the frame maps, the idle flag and the wake-ups of the turn and jump makers.
    void StartMakers();
    // Stops both makers: each is woken and awaited on its own within a bound, then (logged)
    // left to end alone; afterwards no maker reaches the document. Safe to call twice.
    void StopMakers();
    void ClearFrames();
    // Timers 999 and 1000: one 16 ms period for the length of an animation.
    void OnAnimationTimer(int id);
    // The jump maker's frames are there (posted to the UI thread).
    void OnJumpFramesMade();
    // The view mode changed: a maker working for the old one stops at its next frame.
    void NoteViewModeForTurns(int mode);
    std::shared_ptr<TurnShared> m_turn = std::make_shared<TurnShared>();
    platform::Thread m_turnMaker, m_jumpMaker;
    int m_nDetachedMakers = 0;      // makers left running at the close (bound passed)
    int m_nAniPainted = -1;         // the frame the last paint showed
    bool m_bAniPeriodic = false;    // the animation's 16 ms timer runs
    int m_nJumpWaits = 0;           // 100 ms waits for the jump frames so far
    bool m_bJumpWaiting = false;
    bool m_bBarsBeforeH = false, m_bBarsBeforeV = false;  // the bars an animation hid
    int m_nTurnRemakes = 0;         // jobs remade for thumbnails that were missing
    // The composed picture under the frames (background, static pages, shades, edges).
    struct AniBaseKey {
        int kind = -1, from = 0, to = 0, mode = 0, x = 0, y = 0, w = 0, h = 0, cw = 0, ch = 0;
        double scale = 1.0;  // a window moved to another screen keeps its size but not its scale
        bool operator==(const AniBaseKey&) const = default;
    } m_aniBaseKey;
    std::unique_ptr<gfx::Surface> m_pAniBase;

protected:
    // --- the document, with the guards every caller needs ---------------------------------------
    int Total() const;
    bool LeftToRight(int mode = -1) const;
    int Dpi0() const;
    // The layout size of a page; false (and 0 x 0) when unknown or not positive.
    bool LayoutSize(int page, int& width, int& height) const;
    // The text box of a page (views' order) in the layout size's units: the page itself when
    // its text record is missing, empty or inverted.
    ViewBox TextBox(int page) const;
    bool TextFitApplies() const;
    void Invalidate();
    void InvalidateRect(const ViewRect& r);
    // Where frame `frame` of the playing turn is drawn (empty at the half or when unknown).
    ViewRect TurnFrameRect(int frame);
    // The part of the window the last turn frame painted over the base.
    ViewRect m_rcAniFrameDrawn;
    void BarsChanged();
    uint64_t Now() const;
    void UpdateReadingText(int page);
    void ShowPageInToolbar(int page);

    // Steps of the zoom choice.
    bool TextFitZoom(int choice, int pw, int ph, float& zoom) const;
    void RefuseZoom(int maxSide) const;
    // Book thickness at a zoom (mode 3 counts both sides).
    float BookThickness(float zoom) const;
    void LayoutStrip(const ViewRect& view);
    void RecalcPageModes(const ViewRect& view);
    void RecalcStripModes(const ViewRect& view);
    // Sets one bar of the page modes centred with the axis offset limited to the half;
    // false when the bar stays hidden.
    bool SetCentredBar(ScrollBarModel& bar, int content, int page, int& offset);
    void MoveByScroll(bool vertical, int code, int trackPos);
    void DrawStrip(gfx::Surface& g, const ViewRect& client);
    void DrawOverlays(gfx::Surface& g);
    void DrawTextFrames(gfx::Surface& g, int page, const PageFit& fit);
    // A page picture wrapped (never copied) and drawn over the visible part of r.
    bool PaintPicture(gfx::Surface& g, const gfx::Picture& picture, bool topDown, const ViewRect& r,
                      const ViewRect& visible, bool exact);

    // Page turns: the layout frames are drawn in (page size of the zoomed page, fitted to the
    // client; the left page's or the single page's top-left).
    ViewRect AnimationLayout() const;
    // Composes (once per animation) the static pages from→to under the frames into the cache
    // and copies it into g; `kind` 0 turn, 1 jump, 2 the pages a jump leaves.
    bool PaintAnimationBase(gfx::Surface& g, int kind, int from, int to, const ViewRect& layout);
    void DrawStaticPage(gfx::Surface& g, int page, const ViewRect& r, int kind);
    void DrawFrameRecord(gfx::Surface& g, const TurnFrame& frame, const TurnFrameSet& set, const ViewRect& layout,
                         bool beforeHalf);
    void StartAnimationTimer(int id, int ms, bool periodic);
    // Ends a turn or jump however it ends (played out, not playable, page change, focus loss,
    // mode switch, close): timers stopped, frames dropped, and unless the view is going, the
    // bars and pages laid out again from the view's current state.
    void EndAnimation(bool relayout = true);
    bool PublishThumbSize();
    TurnJob MakeJob() const;
};
