#pragma once
// CReflowColumnCore: the reflow column of view mode 8 without a window. It owns the column's
// layout (column_layout.h), keeps the scroll position and the current page in step with the
// published layout, maps the scroll bar, wheel and keys onto scrolling, and paints the
// visible part of the column into a back buffer (gfx::Surface) that the wx view only blits.
//
// Pages are in layout order (a right-to-left book's last page first). Everything here runs
// on the UI thread and reads only published layout sets.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/document/viewer_document.h"
#include "reader/pageview/view_ports.h"
#include "reader/reflow/column_ahead.h"
#include "reader/reflow/column_layout.h"
#include "reader/reflow/column_select.h"

namespace reflow {

constexpr int kColumnViewMode = 8;
constexpr int kColumnRunColour = 0x800000FF;  // highlight and selection runs (ARGB)
constexpr int kStringDefaultFace = 61481;
constexpr int kStringColumnPanelFace = 61537;
// The reading-estimate panel's close box (client pixels, right and bottom included).
constexpr ColumnRect kColumnPanelCloseBox{361, 0, 410, 13};
// The column is composed in bands of this height, kept for the next paints.
constexpr int kColumnTileHeight = 256;
constexpr int kColumnTileSlack = 8;  // smooth text reaches a few pixels past its box
constexpr size_t kColumnTilesKept = 10;

// Pointer shapes the column asks for: the browse, picture, bookmark and memo cursors of the
// resource library, the system I-beam and cross.
enum class ColumnCursor { Browse, IBeam, Picture, Cross, Bookmark, Memo };

// Scroll-bar requests as the scroll bar, the wheel and the keys send them.
enum class ColumnScroll { LineUp, LineDown, PageUp, PageDown, Track, Top, Bottom, ThumbPosition, EndScroll };
enum class ColumnKey { Other, Enter, Space, PageUp, PageDown, Home, End, Up, Down };

// The column's scroll bar: range 0 .. max with a page; positions run to max - page + 1.
struct ColumnScrollState {
    int max = 0, page = 0, pos = 0;
    bool shown = false;
    int Clamp(int p) const { return std::clamp(p, 0, std::max(0, max - page + 1)); }
};

// The players of a book's media items over the column: they belong to the view's media host.
class IColumnMediaHost {
public:
    virtual ~IColumnMediaHost() = default;
    // Places the players of the media items whose column block meets the window (the column
    // shown from `offset` down, `width` x `height`); returns the items shown.
    virtual std::vector<const tagMediaObject*> ShowPageMedia(const ColumnLayoutSet& set, int offset, int width,
                                                             int height) = 0;
    // The player of an item not shown: a movie paused and hidden, a 3D player hidden.
    virtual void HidePlayer(const tagMediaObject& item) = 0;
};

class CReflowColumnCore : public IReflowColumnPort {
public:
    // What the window around the column does for it; a missing action does nothing.
    struct Actions {
        std::function<void()> invalidate;
        // The scroll bar takes the state (range, page, position, shown).
        std::function<void(const ColumnScrollState&)> applyScrollBar;
        // The focus is on the column or on the page strip.
        std::function<bool()> focusOnReflowPanes;
        // The page strip frames a page (layout order).
        std::function<void(int page)> stripSetCurrentPage;
        // The page slider shows a 1-based page.
        std::function<void(int page)> sliderSetCurrentPage;
        // The memo windows over the column follow the drawing offset.
        std::function<void(int offset)> placeMemoWindows;
        // A figure's picture at its page size, empty while it is being made (a page notice
        // follows).
        std::function<gfx::Image(const tagTEXT_OBJDATA& figure)> figureImage;
        std::function<tagViewModeSetting()> viewSetting;

        // --- selection, copy and annotation placement ---
        std::function<void()> captureMouse, releaseMouse, beginWaitCursor, endWaitCursor;
        std::function<void(ColumnCursor)> setCursor;
        // The clipboard: false when nothing was placed (what it held stays then).
        std::function<bool(const std::u16string& text)> putText;
        std::function<bool(const gfx::Image& picture)> putImage;
        // The main frame: pointer mode (0 browse, 1 text, 2 picture), annotation tool
        // (1 bookmark, 5 memo), capture mode, its selection-present flag, and the switch to
        // the text-selection pointer mode that select all makes.
        std::function<int()> mouseMode, annotationTool;
        std::function<bool()> captureMode;
        std::function<void(bool)> setHasSelection;
        std::function<void(int mode)> updatePointerModeUI;
        // A field of the display options cleared (the panel's close box: field 3).
        std::function<void(int field)> clearViewSetting;
        // The page view places a bookmark (tool 1) or memo (tool 5) on `object`, which the
        // column shows at `item`, the scroll bar at `scrollPos`.
        std::function<void(int tool, const tagTEXT_OBJDATA& object, const ColumnItem& item, int scrollPos)>
            placeAnnotation;
        // The context menu at a client point, its copy command enabled or greyed.
        std::function<void(int x, int y, bool copyEnabled)> showContextMenu;
    };

    CReflowColumnCore(IViewerDocument* doc, IViewFrame* frame, gfx::TextMeasurer& measurer = gfx::PangoMeasurer(),
                      CReflowColumnLayout::LogFn log = {});
    ~CReflowColumnCore() override;
    CReflowColumnCore(const CReflowColumnCore&) = delete;
    CReflowColumnCore& operator=(const CReflowColumnCore&) = delete;

    Actions m_actions;
    CReflowColumnLayout& Layout() { return *m_layout; }
    IViewerDocument* GetDocument() const { return m_pDocument; }
    void SetMediaHost(IColumnMediaHost* host) { m_pMediaHost = host; }

    // --- life ---------------------------------------------------------------------------------
    // The first update: settings, default face, the worker; then the current page.
    void OnInitialUpdate(const std::string& defaultFace, const std::string& panelFace);
    // The client size with the scroll bar; a new size lays the column out again.
    void OnSize(int width, int height);
    // The document's text settings changed (the reflow slot's ApplyTextSetting); returns the
    // page (layout order) the strip should frame.
    int ApplyTextSetting();
    void OnActivateView();
    void OnSetFocus();
    // A page notice (decoded page or figure picture): only repaints.
    void OnPageDecoded();

    // --- navigation and scrolling ----------------------------------------------------------------
    void GoToPage(int page);
    void OnVScroll(ColumnScroll code, int trackPos = 0);
    void OnMouseWheel(int delta);
    // The wheel's leftover below 120 units.
    int WheelRest() const { return m_wheelRest; }
    void OnKeyDown(ColumnKey key);

    // --- painting ----------------------------------------------------------------------------------
    // The column into the back buffer (made or remade at the client size less the scroll bar).
    gfx::Surface* Paint(double scale = 1.0);
    gfx::Surface* BackBuffer() { return m_backBuffer.get(); }
    void SetInfoPicture(std::shared_ptr<const gfx::Image> picture) { m_infoPicture = std::move(picture); }
    // Search hits drawn as runs: `count` objects from entry `first` of the document's text
    // objects (walked with bounds; objects outside the column are passed over).
    void SetHighlight(int first, int count);
    const std::vector<const tagTEXT_OBJDATA*>& Highlight() const { return m_highlight; }
    // Runs of the objects of `objects` (item indexes): consecutive items with one bottom make
    // one rectangle from the first's x to the last's right edge, in column coordinates.
    static std::vector<ColumnRect> Runs(const ColumnLayoutSet& set, const std::vector<int>& items);

    // --- state -------------------------------------------------------------------------------------
    int GetCurrentPage() const { return m_nCurPage; }
    int GetPageCount() const { return m_nPageCount; }
    const ColumnScrollState& Scroll() const { return m_scroll; }
    int DrawingOffset() const { return m_scroll.pos - kColumnTop; }
    const std::array<std::u16string, 3>& InfoTexts() const { return m_infoTexts; }
    // The column's own rectangle of an object, false when the column does not hold it.
    bool ItemOf(const tagTEXT_OBJDATA* object, ColumnItem& out);
    // Default place of the n-th memo without one (layout page): x 49 + 10n, under the page's
    // first object + 10n.
    static void PlaceMemoDefault(const ColumnLayoutSet& set, int page, int n, int& x, int& y);
    // Bands composed since the column was made (a repaint at the same place composes none).
    int TilesComposed() const { return m_tilesComposed; }
    // Band surfaces the paint had to make itself (the helper makes them ahead).
    int BandSurfacesMadeByPaint() const { return m_bandSurfacesMade; }
    // The bands kept for the next paints (band indexes, column y / band height), in no order.
    std::vector<int> BandsKept() const;
    // The helper that draws coming glyphs and makes band surfaces ahead of the paint.
    CColumnAhead& Ahead() { return *m_ahead; }
    // Pages (views' order) the last paint asked for.
    const std::vector<int>& PagesRequested() const { return m_requested; }

    // --- selection, copy and annotation placement --------------------------------------------
    // The one-shot timers of the auto-scroll and of a waiting picture copy.
    void SetTimers(ITimers* timers) { m_pTimers = timers; }
    void OnTimer(int id);
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnRButtonUp(int x, int y);
    // The mouse capture was taken away: a drag in progress ends where it is.
    void OnCaptureLost();
    ColumnCursor CursorFor() const;
    // Copy: the text as Unicode text, the picture at its laid-out size, or nothing; false when
    // nothing went to the clipboard now (a picture still being made is asked for again every
    // 10 ms, at most 200 times, under the busy cursor).
    bool Copy();
    bool IsFigureCopyPending() const { return m_copyFigure != nullptr; }
    void SelectAll();
    void ClearSelection();
    // The area copy a capture drag left for the next paint is dropped.
    void CancelAreaCopy() { m_bAreaCopyPending = false; }
    bool IsAreaCopyPending() const { return m_bAreaCopyPending; }
    bool IsDragging() const { return m_bDragging; }
    bool IsAutoScrolling() const { return m_bAutoScroll; }
    const std::vector<const tagTEXT_OBJDATA*>& Selection() const { return m_selection; }
    int SelectionKind() const { return m_nSelKind; }

    // IReflowColumnPort
    void OnLayoutPublished(int maxPos, int pageSize) override;

private:
    bool RightToLeft() const;
    void SetScrollPos(int pos);
    // Tells the helper where the column is shown now (`direction`: the way it moved).
    void ShowAhead(int direction);
    void TrackPage();
    void ShowPageControls(int page);
    void RefreshInfoTexts();
    int ViewPageOf(int bookPage) const;
    tagViewModeSetting ViewSetting() const;
    void DrawColumn(gfx::Surface& s, const ColumnLayoutSet& set, int width, int height, double scale);
    // The band `index` of the column, kept or composed now. A band composed now is written
    // into `shown` at `shownTop` as well, where it falls inside it (`written` set). Without
    // `keep`, a band of plain text lying wholly inside `shown` is composed into it alone and
    // not kept.
    gfx::Surface* Tile(const ColumnLayoutSet& set, int index, int width, double scale, gfx::Surface& shown,
                       int shownTop, bool keep, bool& written);
    // What drawing a band's objects came to: all drawn, a figure without its picture yet, or
    // (when gathering) something that is not plain text, so the band is to be drawn instead.
    enum class ItemsDrawn { Complete, FigureMissing, NotGathered };
    // The objects from `firstIndex` down to `bottom` (surface pixels), the column shown from
    // `offset`; with `gather`, their text runs are gathered into it for composing, not drawn.
    ItemsDrawn DrawItems(gfx::Surface& s, const ColumnLayoutSet& set, int firstIndex, int offset, int bottom,
                         gfx::GatheredText* gather = nullptr);
    void DrawRuns(gfx::Surface& s, const ColumnLayoutSet& set, const std::vector<int>& items);
    void DrawInfoPanel(gfx::Surface& s);
    // The selection's runs, the capture drag's rectangle, and a pending area copy cut from
    // the finished back buffer.
    void DrawSelection(gfx::Surface& s, const ColumnLayoutSet& set);
    void DrawDragArea(gfx::Surface& s);
    void CopyPendingArea(gfx::Surface& s);
    int MouseMode() const { return m_actions.mouseMode ? m_actions.mouseMode() : 0; }
    int AnnotationTool() const { return m_actions.annotationTool ? m_actions.annotationTool() : 0; }
    bool CaptureMode() const { return m_actions.captureMode && m_actions.captureMode(); }
    void SetModeCursor();
    void SetHasSelection(bool on);
    void SelectByDrag();
    void StopAutoScroll();
    void PlaceAnnotation(int tool, int x, int y);
    bool TryFigureCopy();
    void EndFigureCopy();
    // A figure's picture for this paint: kept from the last paint, or asked of the document
    // (one ask a paint: the document makes one at a time and its notice brings the next).
    const gfx::Image* FigurePicture(const tagTEXT_OBJDATA& figure);

    IViewerDocument* m_pDocument;
    IViewFrame* m_pFrame;
    IColumnMediaHost* m_pMediaHost = nullptr;
    std::unique_ptr<CReflowColumnLayout> m_layout;
    std::unique_ptr<CColumnAhead> m_ahead = std::make_unique<CColumnAhead>();
    int m_nClientW = 0, m_nClientH = 0;
    int m_nCurPage = 0, m_nPageCount = 0;
    int m_wheelRest = 0;
    bool m_bInitialised = false;
    ColumnScrollState m_scroll;
    std::array<std::u16string, 3> m_infoTexts;
    std::vector<const tagTEXT_OBJDATA*> m_highlight;
    std::vector<int> m_requested;
    // Object to item index of the published set it was built for.
    std::unordered_map<const tagTEXT_OBJDATA*, int> m_itemIndex;
    uint64_t m_itemIndexPass = 0;
    std::map<const tagTEXT_OBJDATA*, gfx::Image> m_figures, m_figuresShown;
    bool m_figureAsked = false;
    struct TileKey {
        uint64_t pass = 0;
        int settings = -1, width = 0;
        double scale = 0;
        bool operator==(const TileKey&) const = default;
    };
    struct ColumnTile {
        int index = 0;
        uint64_t used = 0;
        std::unique_ptr<gfx::Surface> surface;
    };
    TileKey m_tileKey;
    std::vector<ColumnTile> m_tiles;
    std::unique_ptr<gfx::Surface> m_scratchTile;
    // The surface bands composed into the screen alone are gathered on (never written).
    std::unique_ptr<gfx::Surface> m_gatherTile;
    // The drawing offset of the last paint of the column's bands; none before the first.
    static constexpr int kNoPaint = INT_MIN;
    int m_paintedTop = kNoPaint;
    gfx::GatheredText m_gathered;
    int m_bandSurfacesMade = 0;
    // What the helper was last told: the set's pass, drawing offset, height and settings.
    struct AheadShown {
        uint64_t pass = 0;
        int top = 0, height = 0, settings = -1;
        bool operator==(const AheadShown&) const = default;
    };
    AheadShown m_aheadShown;
    int m_aheadDirection = 1;
    uint64_t m_tileClock = 0;
    int m_tilesComposed = 0;
    int m_settingsVersion = 0;
    std::unique_ptr<gfx::Surface> m_backBuffer;
    std::shared_ptr<const gfx::Image> m_infoPicture;
    std::string m_panelFace = "Sans";

    // Selection and dragging (client points).
    ITimers* m_pTimers = nullptr;
    ColumnPoint m_dragStart, m_dragPrev, m_dragCur;
    bool m_bDragging = false, m_bAutoScroll = false, m_bAreaCopyPending = false;
    // The drawing offset when a text drag first selected; kNoAnchor before.
    static constexpr int kNoAnchor = INT_MIN;
    int m_nAnchorOffset = kNoAnchor;
    std::vector<const tagTEXT_OBJDATA*> m_selection;
    int m_nSelKind = 0;  // 0 none, 1 text, 2 picture
    // A picture copy waiting for the figure's picture, and the tries made.
    const tagTEXT_OBJDATA* m_copyFigure = nullptr;
    int m_nCopyTries = 0;
    bool m_bCopyBusy = false;
};

}  // namespace reflow
