#pragma once
// CReflowStripCore: the page strip beside the reflow column (view mode 8) without a window.
// It shows every page as a picture with its number, frames the current page, scrolls, and
// is the view mode's navigation entry: the document's page commands move the strip and the
// column together. Strip indexes are in layout order (a right-to-left book's last page is
// index 0). UI thread only.
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/surface.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_document.h"
#include "reader/pageview/view_ports.h"

namespace reflow {

constexpr int kStripHeader = 34;
constexpr int kStripScrollBarWidth = 14;
constexpr int kStripNumberPoints = 9;
constexpr uint32_t kStripFrameColour = 0xFF0064FF;
constexpr int kCmdReflowTextSettings = 32801;

struct StripRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const StripRect&) const = default;
};

// The strip's sizes for a client size and page shape.
struct StripGeometry {
    int boxWidth = 1, boxHeight = 1;
    int pitch = 31;
    int scrollMax = 0, scrollPage = 0;
    bool barShown = false;
    int XInset() const { return barShown ? 13 : 20; }
};

// Box width = client width - 41, box height from the page's shape (kept when the shape is
// not known), pitch = box height + 30 (all at least 1); range pitch x count + 100 with a page
// of the strip's height; the bar hidden when the range is below that height.
StripGeometry ComputeStripGeometry(int clientWidth, int clientHeight, int pageWidth, int pageHeight, int pageCount,
                                   const StripGeometry& previous);
// Item j of the drawing from scroll position `pos`: index pos / pitch + j, top
// 66 - pos mod pitch + j x pitch, at the x inset.
StripRect StripItemRect(const StripGeometry& g, int pos, int j);
int StripFirstIndex(const StripGeometry& g, int pos);
// The number tag under an item's box for a text `textWidth` wide: 15 high, 5 below the box;
// text width + 10 wide when the text is wider than 20, else 28, around the box's centre.
StripRect StripTagRect(const StripGeometry& g, const StripRect& box, int textWidth);
// The item framed after a scroll: the first drawn item that overlaps the strip (from the
// header down to `clientHeight`) by more than half the box height; -1 without one.
int StripFramedAfterScroll(const StripGeometry& g, int pos, int clientHeight, int pageCount);

// The strokes and finished underlines of a book page over its picture, in the list's order,
// each in its colour at alpha 0x80: page units times `scale` from (x, y). A scribble's pen is
// its thickness x scale / its ratio, a light pen's 10 x scale / its ratio (round joins), an
// underline 2 pixels. Bookmarks and memos are not drawn.
void DrawStripAnnotationMarks(gfx::Surface& s, const std::vector<std::unique_ptr<CAnnotation>>& annotations,
                              int bookPage, double x, double y, double scale);

class CReflowStripCore {
public:
    struct Actions {
        std::function<void()> invalidate;
        // The scroll bar takes range, page and position, or is hidden.
        std::function<void(const StripGeometry&, int pos)> applyScrollBar;
        // The column goes to a strip index; the focus goes to the column or back to the strip.
        std::function<void(int index)> columnGoToPage;
        std::function<void()> focusColumn, focusStrip;
        std::function<void(int page)> sliderSetCurrentPage;
    };

    CReflowStripCore(IViewerDocument* doc, IViewFrame* frame);
    ~CReflowStripCore();
    CReflowStripCore(const CReflowStripCore&) = delete;
    CReflowStripCore& operator=(const CReflowStripCore&) = delete;
    Actions m_actions;

    void OnInitialUpdate(const std::string& numberFace);
    void OnSize(int width, int height);
    // The document's page commands: 1126 (a page of the book), 32783 first, 32784 previous,
    // 32785 next, 32787 last; 1 when a page was framed.
    int Navigate(int command, int page);
    void SetCurrentPage(int index);
    void SetDocumentPage(int index);
    void OnVScroll(int code, int trackPos = 0);  // codes as ColumnScroll
    void OnMouseWheel(int delta);
    // Keys: Page Up/Down, Home, End navigate; Up and Down scroll a line.
    enum class Key { Other, PageUp, PageDown, Home, End, Up, Down };
    void OnKeyDown(Key key);
    void OnLButtonDown(int x, int y);
    void OnActivateView();
    gfx::Surface* Paint(double scale = 1.0);
    gfx::Surface* BackBuffer() { return m_backBuffer.get(); }

    int GetFramedPage() const { return m_nFramed; }
    int GetDocumentPage() const { return m_nDocPage; }
    int GetPageCount() const { return m_nPageCount; }
    int ScrollPos() const { return m_nPos; }
    const StripGeometry& Geometry() const { return m_geometry; }
    const std::map<int, StripRect>& HitMap() const { return m_hitMap; }
    // Pictures made ready for drawing (converted and scaled to their box, on a worker) since
    // the strip was made: a repaint with the same pictures makes none. Pictures still being
    // made, when none is.
    int PicturesPrepared() const { return m_nPicturesPrepared; }
    bool PicturesPending() const { return !m_preparing.empty(); }

private:
    bool RightToLeft() const;
    int BookPageOf(int index) const;
    void SetPos(int pos);
    void ApplyBar();
    void AfterScroll(int oldPos);

    IViewerDocument* m_pDocument;
    IViewFrame* m_pFrame;
    int m_nClientW = 0, m_nClientH = 0;
    int m_nDocPage = 0, m_nPageCount = 0, m_nFramed = -1, m_nPos = 0;
    StripGeometry m_geometry;
    std::map<int, StripRect> m_hitMap;
    std::unique_ptr<gfx::Surface> m_backBuffer;
    std::string m_numberFace = "Sans";
    // Each shown page's picture as last drawn, scaled to its box, with the picture it was
    // made of: the strip repaints for every decoded page and scroll of the column, and only
    // a picture that changed is made ready again, on a worker (the UI thread converts and
    // scales none); the page shows what it showed until then.
    struct PreparedPicture {
        PicturePtr source;
        int width = 0, height = 0;
        bool whole = false;  // made of a picture with at least the box's pixels
        gfx::Image image;
    };
    std::map<int, PreparedPicture> m_prepared;  // by book page
    std::map<int, PreparedPicture> m_preparing;  // by book page: asked of a worker (no image yet)
    // The picture converted and scaled to width x height as the strip draws it (empty when
    // it could not be); any thread.
    static PreparedPicture PreparePicture(const PicturePtr& picture, int width, int height);
    void StartPreparing(int page, const PicturePtr& picture, int width, int height);
    void OnPrepared(int page, PreparedPicture ready);
    int m_nPicturesPrepared = 0;
    platform::UiHandle<CReflowStripCore> m_self{this};
};

}  // namespace reflow
