#pragma once
// CGroupViewCore: the group view (view mode 9) without a window. A book is read unit by unit
// (front cover, each page and then its text regions, back cover); the current unit is fitted
// into the content area, the pages before and after it are drawn beside it at the same zoom,
// everything but the current page or region dimmed. The core keeps the units, the fit, the
// counters' states, the picture of the current page and the lists of the last paint, maps
// keys, wheel and pointer onto unit steps, and paints into a back buffer (gfx::Surface) of the
// content size that the wx view only blits.
//
// Pages are the views' pages of mode 9 (the book's order; -1 and the page count are the
// covers). Threads: UI thread only; the picture cache is released under its lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/document/viewer_document.h"
#include "reader/groupview/group_units.h"
#include "reader/pageview/view_ports.h"

class CAnnotation;
class CBookmarkAnnotation;

namespace groupview {

constexpr int kViewMode = 9;
// Retries the unit list while the text layer is not ready.
constexpr int kTimerBuild = 2;
constexpr int kBuildRetryMs = 1000;
// Counters along the right (regions) and the bottom (units), this many pixels thick.
constexpr int kCounterThickness = 10;
constexpr int kRegionCounterId = 100;
constexpr int kUnitCounterId = 101;
// A release this soon after the last move with the button held, this far from the press, is
// a flick.
constexpr uint64_t kFlickMs = 300;
constexpr int kFlickDistance = 5;
// Whole pages up to this long side, and no larger than their thumbnails, are drawn from them.
constexpr int kThumbnailSide = 800;
// Pictures of the current page asked for again after its decode ended, while they come
// incomplete.
constexpr int kRedosAfterDecodeEnd = 3;
constexpr uint32_t kBackground = 0xFF5A5A5A;
constexpr uint32_t kMissingPicture = 0x96FFFFFF;
constexpr uint32_t kPlaceholderText = 0x80808080;
constexpr uint32_t kBlueFrame = 0xFF0000FF;
constexpr uint32_t kSearchRun = 0x800000FF;
constexpr double kDimAlpha = 150.0 / 255.0;
constexpr int kStringAreaCopied = 61569;
constexpr int kStringBookmarkFace = 61481;

// Whether the eraser's 20 x 20 box around (x, y) touches a drawn stroke or underline of a
// page drawn at `page` with `zoom`.
bool EraserHits(const CAnnotation& annotation, float zoom, const GroupRect& page, int x, int y);

enum class GroupKey { Other, Enter, Space, PageUp, PageDown, Home, End, Left, Right, Up, Down };

class CGroupViewCore {
public:
    // What the window around the view does for it; a missing action does nothing.
    struct Actions {
        std::function<void()> invalidate, takeFocus;
        // The main frame's capture mode (area copy).
        std::function<bool()> captureMode;
        // The copied area onto the clipboard; false when it could not take it.
        std::function<bool(const gfx::Image& area)> putImage;
        // Memo note windows of drawn pages placed, or hidden.
        std::function<void(CAnnotation* memo, float zoom, const GroupRect* page)> placeMemo;
        // Media items of the drawn pages placed over them (page -> rectangle).
        std::function<void(const std::vector<DrawnPage>& pages)> showPageMedia;
        // A message box of the language library (the frame's, when not given); the window
        // shows it after the paint that asked for it.
        std::function<void(int stringId)> showMessage;
        // The pointer of the current tool (0 none: the arrow), or the area cross.
        std::function<void(int tool)> setCursor;
        // A memo's note window made at a point over this view for a page drawn at `page`;
        // false when it could not be made.
        std::function<bool(CAnnotation* memo, int x, int y, const GroupRect& page)> createNote;
        // The diagnostic log.
        std::function<void(const std::string& line)> log;
    };

    CGroupViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers);
    ~CGroupViewCore();
    CGroupViewCore(const CGroupViewCore&) = delete;
    CGroupViewCore& operator=(const CGroupViewCore&) = delete;

    Actions m_actions;
    IViewerDocument* GetDocument() const { return m_pDocument; }
    // The document goes: nothing of it is touched afterwards.
    void Detach();

    // --- life --------------------------------------------------------------------------------------
    // The reference page size is read (page 0's layout size).
    void OnInitialUpdate();
    // The client size; the back buffer follows it unless it is unchanged. `activeDocument`
    // false: the size is only noted and taken at the next activation.
    void OnSize(int clientWidth, int clientHeight, bool activeDocument);
    // The view became the active one: a client size that changed meanwhile is taken now.
    void OnActivateView();
    void OnTimer(int id);
    // Builds the unit list, provisionally (covers and pages) while the text layer is not there.
    void BuildUnits();
    // A page notice of the document: repaints for pages -1 .. page count + 1 (and covers).
    void OnPageDecoded(int page, int status);
    // Memo windows hidden, the lists of the last paint forgotten for a removed annotation.
    void OnAnnotationRemoved(const CAnnotation* annotation);

    // --- navigation --------------------------------------------------------------------------------
    int Navigate(int command, int page);
    void NextUnit();
    void PrevUnit();
    void GoToUnit(const DocSearchHit& hit);
    // `count` text objects from entry `first` of the document's text-object list.
    void SetHighlight(int first, int count);
    void FitUnit();
    void FitPage(int page);

    // --- input ---------------------------------------------------------------------------------------
    void OnKeyDown(GroupKey key);
    void OnMouseWheel(int delta);
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y, bool buttonDown);
    void OnLButtonUp(int x, int y);

    // --- annotation tools (0 none, 1 bookmark, 2 scribble, 3 light pen, 4 underline, 5 memo,
    // 6 eraser) ---------------------------------------------------------------------------------
    // A tool command of the frame: capture mode ends, the tool stays chosen only while its
    // main-toolbar button is down (the pen button goes down first for the scribble), and the
    // frame hands the result to every open book's views.
    void ToggleAnnotationTool(int tool);
    // The frame's tool handed to this view; 0 clears it (and forgets a stroke being drawn).
    void SetAnnotationTool(int tool);
    void ClearAnnotationTool();
    int GetAnnotationTool() const { return m_nTool; }
    // The annotation a tool starts or places on `page` at a point of the view; null when none.
    CAnnotation* CreateAnnotationAt(int page, int x, int y);
    // A move with the button held and a tool chosen.
    void TrackTool(int x, int y);
    // The commands on the selected bookmark mark: go to its page (32829), edit it (32821),
    // delete it (32822). False when there is no mark to act on.
    bool OnMarkCommand(int command);
    bool HasSelectedMark() const { return m_pSelectedMark != nullptr; }
    // The right button: the bookmark mark under the pointer becomes the one the context menu's
    // commands act on.
    void OnRButtonUp(int x, int y);
    CAnnotation* CurrentAnnotation() const { return m_pCurrent; }
    // The book is closing or another book comes in front: a stroke being drawn is finished.
    void FinishStroke();

    // --- painting ------------------------------------------------------------------------------------
    // The whole view into the back buffer; null before units exist, while the book closes or
    // without a back buffer.
    gfx::Surface* Paint();
    gfx::Surface* BackBuffer() { return m_backBuffer.get(); }
    void SetBackgroundImage(std::shared_ptr<const gfx::Image> image, const std::string& name);
    // Font families of the placeholders, the cover title and the bookmark marks.
    void SetFaces(const std::string& placeholder, const std::string& title, const std::string& bookmark);
    void SetViewSetting(const tagViewModeSetting& setting) { m_setting = setting; }
    // Capture mode: the drag rectangle while dragging, the area copied at the next paint.
    void SetCaptureDrag(bool dragging, int x0, int y0, int x1, int y1);
    void RequestAreaCopy() { m_bAreaCopyPending = true; }

    // --- state ---------------------------------------------------------------------------------------
    const std::vector<GroupUnit>& Units() const { return m_units.units; }
    const std::vector<int>& UnitStarts() const { return m_units.pageStart; }
    int CurrentUnit() const { return m_nCurUnit; }
    int HighlightUnit() const { return m_nHighlightUnit; }
    int CurrentPage() const;
    bool IsBuilt() const { return m_bBuilt; }
    bool IsProvisional() const { return m_bProvisional; }
    const UnitFit& Fit() const { return m_fit; }
    const CounterState& UnitCounter() const { return m_unitCounter; }
    const CounterState& RegionCounter() const { return m_regionCounter; }
    int ContentWidth() const { return std::max(m_nClientW - kCounterThickness, 0); }
    int ContentHeight() const { return std::max(m_nClientH - kCounterThickness, 0); }
    const std::vector<int>& Highlight() const { return m_highlight; }
    // The last paint's row, its page rectangles and what it drew of the annotations.
    const PageRow& LastRow() const { return m_row; }
    const std::map<int, GroupRect>& PageRects() const { return m_pageRects; }
    const std::vector<std::pair<CBookmarkAnnotation*, GroupRect>>& BookmarkMarks() const { return m_bookmarkMarks; }
    const std::vector<CAnnotation*>& DrawnStrokes() const { return m_drawnStrokes; }
    // Pages whose high-resolution picture is cached, and whether it is complete.
    std::map<int, bool> CachedPictures() const;
    int PaintCount() const { return m_nPaints; }
    // The page whose rectangle holds a point in the last paint; -999 off every page.
    int HitPage(int x, int y) const;

private:
    bool Ready() const;
    int PageCount() const;
    bool LeftToRight() const;
    void GoTo(int unit);
    void ApplyFit(const UnitFit& fit, int page);
    void Invalidate();
    void TakeFocus();
    void Log(const std::string& line) const;
    void RebuildBackground();
    // One page of the row; `unit` the current unit when it is this page's, else null.
    void DrawUnit(gfx::Surface& s, int page, const GroupRect& r, const GroupUnit* unit, bool wholePage);
    void DrawPlaceholder(gfx::Surface& s, int number, const GroupRect& r);
    // A page's picture at its drawn size (null when it cannot be read or made).
    gfx::Surface* ScaledPicture(int page, const PicturePtr& picture, bool partial, int width, int height);
    void DrawCoverTitle(gfx::Surface& s, int page, const GroupRect& r);
    void DrawRegionFrames(gfx::Surface& s, int page, const GroupRect& r);
    void DrawHighlight(gfx::Surface& s, const GroupRect& r);
    void DrawAnnotations(gfx::Surface& s);
    void CopyArea(gfx::Surface& s);

    IViewerDocument* m_pDocument;
    IViewFrame* m_pFrame;
    ITimers* m_pTimers;

    UnitList m_units;
    int m_nCurUnit = 0, m_nHighlightUnit = -1;
    bool m_bBuilt = false, m_bProvisional = false;
    UnitFit m_fit;
    CounterState m_unitCounter, m_regionCounter;
    std::vector<int> m_highlight;  // indexes into the document's text-object list
    int m_nRefW = 0, m_nRefH = 0;
    int m_nThumbW = 0, m_nThumbH = 0;  // page 0's thumbnail

    int m_nClientW = 0, m_nClientH = 0;
    bool m_bSizePending = false;
    std::unique_ptr<gfx::Surface> m_backBuffer;
    std::unique_ptr<gfx::Surface> m_background;
    std::string m_backgroundFor = "\x01";
    std::shared_ptr<const gfx::Image> m_skin;
    std::string m_skinName;
    std::string m_placeholderFace = "Sans", m_titleFace = "Sans", m_bookmarkFace = "Sans";
    tagViewModeSetting m_setting;

    // The high-resolution picture of the current unit's page, by page.
    struct Cached {
        PicturePtr picture;
        bool complete = false;
    };
    mutable std::mutex m_csCache;
    std::map<int, Cached> m_cache;
    std::map<int, bool> m_redo;  // pages decoded further since their picture was taken
    // Pages whose decode ended: a picture of them still made as incomplete (drawn while the end
    // was being noted) is asked for again, a bounded number of times.
    std::map<int, int> m_redoAfterEnd;
    struct Scaled {
        PicturePtr source;
        bool partial = false;
        std::unique_ptr<gfx::Surface> surface;
    };
    std::map<int, Scaled> m_scaled;  // by page: the picture drawn last, at its drawn size

    PageRow m_row;
    std::map<int, GroupRect> m_pageRects;
    std::vector<std::pair<CBookmarkAnnotation*, GroupRect>> m_bookmarkMarks;
    std::vector<CAnnotation*> m_drawnStrokes;
    int m_nPaints = 0;

    // Pointer and tools.
    void EndStroke();
    void Erase(int x, int y);
    int m_nTool = 0;
    CAnnotation* m_pCurrent = nullptr;
    bool m_bPressed = false;
    int m_pressX = 0, m_pressY = 0;
    uint64_t m_lastMove = 0;
    CBookmarkAnnotation* m_pSelectedMark = nullptr;
    // Capture mode.
    bool m_bDragging = false, m_bAreaCopyPending = false;
    int m_drag[4] = {0, 0, 0, 0};
};

}  // namespace groupview
