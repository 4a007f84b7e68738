/*
 * Keeps bookmarks, strokes, underlines and memos in unzoomed page units and converts between these
 * and view coordinates. Input goes through Unzoom, with UsableRatio making the divisor fit;
 * display multiplies by the zoom again. Bookmarks pick a page edge when placed and work out their
 * tab's view rectangle on request, strokes put off smoothing until their points are asked for, and
 * memos push position and size into the note windows they own. For strokes, underlines and memos
 * m_fRatio has to be right before a view point is stored, since the point is divided by it at that
 * moment.
 */
#include "reader/document/annotation.h"

#include <algorithm>
#include <cmath>

#include "reader/common/reader_log.h"

float UsableRatio(float ratio, const char* what) {
    // Infinity would pass the test against zero and turn finite quotients into 0, so isfinite is
    // needed as well.
    if (std::isfinite(ratio) && ratio > 0.0f) return ratio;
    LogPrintf("%s ratio %g cannot be used; 1.0 taken", what, static_cast<double>(ratio));
    return 1.0f;
}

namespace {

int Unzoom(int value, float ratio) { return ClampToInt(value / double(ratio)); }

// The note windows move a note by moving its rectangle: only its size tells a resize.
bool SameSize(const RECT& a, const RECT& b) {
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

}  // namespace

// --- bookmark ------------------------------------------------------------------------------

void CBookmarkAnnotation::Place(int page, float zoom, uint32_t colour, POINT& point, RECT& pageRect) {
    m_nPage = static_cast<int16_t>(page);
    m_colour = colour;
    POINT relative{point.x - pageRect.left, point.y - pageRect.top};
    // PlaceAt needs the point and the rectangle in view units, so it runs before both are
    // overwritten with page units below.
    PlaceAt(relative, pageRect, zoom, false);
    const float z = UsableRatio(zoom, "bookmark zoom");
    // A click outside the page is pulled onto it. The inner max keeps the upper bound at 0 or more
    // for an empty page, since std::clamp is undefined when the bounds are reversed.
    point = {Unzoom(std::clamp(relative.x, 0, std::max(0, pageRect.right - 1)), z),
             Unzoom(std::clamp(relative.y, 0, std::max(0, pageRect.bottom - 1)), z)};
    pageRect = {0, 0, Unzoom(pageRect.right, z), Unzoom(pageRect.bottom, z)};
}

// The page rectangle is (left, top, width, height) in view units: `right` holds the width and
// `bottom` the height.
void CBookmarkAnnotation::PlaceAt(POINT point, const RECT& pageRect, float zoom, bool mirror) {
    m_fRatio = 1.0f;
    const float z = UsableRatio(zoom, "bookmark zoom");
    const int w = pageRect.right, h = pageRect.bottom;
    int x = std::clamp(point.x, 0, std::max(0, w - 1));
    const int y = std::clamp(point.y, 0, std::max(0, h - 1));
    if (mirror) x = w - x;
    const int pw = Unzoom(w, z), ph = Unzoom(h, z);
    const int px = Unzoom(x, z), py = Unzoom(y, z);

    // The tab scales with the page height: unit is 1 for a page 800 units high, which gives tabs
    // of 75 x 40 on every edge. At 1600 units they are 150 x 80.
    const double unit = (h / z) * 0.00125;
    const int k15 = ClampToInt(15 * unit), k40 = ClampToInt(40 * unit);
    const int k55 = ClampToInt(55 * unit), k75 = ClampToInt(75 * unit);
    const int k90 = ClampToInt(90 * unit);
    const int sideW = k90 - k15, sideH = k40;
    const int endW = k75, endH = k55 - k15;

    // The halves of the page leave one vertical and one horizontal edge to compare, and the nearer
    // one wins. On a 600 x 800 page a point at (550, 700) is 50 from the right and 100 from the
    // bottom, so it gets edge 2. The comparisons are strict, so a tie goes to the left or right
    // edge.
    if (px > pw / 2) {
        if (py > ph / 2)
            m_nEdge = (pw - px > ph - py) ? 3 : 2;
        else
            m_nEdge = (pw - px > py) ? 1 : 2;
    } else {
        if (py > ph / 2)
            m_nEdge = (px > ph - py) ? 3 : 0;
        else
            m_nEdge = (px > py) ? 1 : 0;
    }
    // The tab is stored wholly outside the page, touching its edge: on the left it starts at
    // -sideW, on the right at pw. GetDisplayRect adds the part that reaches into the page.
    switch (m_nEdge) {
        case 0: m_nLeft = -sideW, m_nTop = py, m_nWidth = sideW, m_nHeight = sideH; break;
        case 1: m_nLeft = px, m_nTop = -endH, m_nWidth = endW, m_nHeight = endH; break;
        case 2: m_nLeft = pw, m_nTop = py, m_nWidth = sideW, m_nHeight = sideH; break;
        default: m_nLeft = px, m_nTop = ph, m_nWidth = endW, m_nHeight = endH; break;
    }
}

void CBookmarkAnnotation::SetText(const std::u16string& text) {
    m_text = text;
    // Set for an empty text too: HasText tells that a text was given, not that it has characters.
    m_bHasText = true;
}

void CBookmarkAnnotation::GetDisplayRect(int originX, int originY, int pageWidth, float zoom, int drawnPage,
                                         bool spread, RECT& out) const {
    int l = ClampToInt(m_nLeft * double(zoom)), t = ClampToInt(m_nTop * double(zoom));
    int w = ClampToInt(m_nWidth * double(zoom)), h = ClampToInt(m_nHeight * double(zoom));
    // An odd page distance means the other side of the spread, so the tab is mirrored. With
    // pageWidth 600 and w 75, a right tab at 600 moves to -75, a left tab at -75 moves to 600, and
    // a top tab at 100 moves to 425. The test is against 0 because an earlier page can give a
    // remainder of -1.
    if (spread && (drawnPage - m_nPage) % 2 != 0) {
        if (m_nEdge == 2)
            l = l - pageWidth - w;
        else if (m_nEdge == 0)
            l = pageWidth + w + l;
        else
            l = pageWidth - w - l;
    }
    l += originX;
    t += originY;
    // On its own page the tab reaches 15 page units inwards while its outer edge stays put: at
    // zoom 1 a right tab at 600, 75 wide, becomes 585 and 90 wide. This page never takes the
    // mirror branch above, so m_nEdge still names the side the tab is on.
    if (drawnPage == m_nPage) {
        const int d = ClampToInt(15 * double(zoom));
        switch (m_nEdge) {
            case 0: w += d; break;
            case 1: h += d; break;
            case 2: l -= d, w += d; break;
            default: t -= d, h += d; break;
        }
    }
    out = {l, t, w, h};
}

// --- strokes and underlines ----------------------------------------------------------------

void CStrokeAnnotation::AddPoint(int viewX, int viewY, int originX, int originY) {
    const float r = UsableRatio(m_fRatio, "stroke");
    // The drawn points are not touched here. Once a curve has been made, a new point shows only
    // after BuildCurve or SetPointsUnsmoothed is called again.
    m_controlPoints.push_back({Unzoom(viewX - originX, r), Unzoom(viewY - originY, r)});
}

void CStrokeAnnotation::BuildCurve() {
    m_drawnPoints.clear();
    m_curvePending = true;
}

void CStrokeAnnotation::SetPointsUnsmoothed() {
    m_drawnPoints = m_controlPoints;
    // A mark left by an earlier BuildCurve would make DrawnPoints replace these points with a
    // curve.
    m_curvePending = false;
}

void CStrokeAnnotation::SetPoints(std::vector<POINT> control, std::vector<POINT> drawn) {
    m_controlPoints = std::move(control);
    m_drawnPoints = std::move(drawn);
    m_curvePending = false;
}

const std::vector<POINT>& CStrokeAnnotation::DrawnPoints() const {
    if (!m_curvePending) return m_drawnPoints;
    // The pending curve is made once, inside a const method, which is why the points and the mark
    // are mutable. The reference returned is to the member itself, so later changes to the stroke
    // show through it.
    m_curvePending = false;
    const size_t n = m_controlPoints.size();
    // A Catmull-Rom segment needs a control point on either side of its two ends, so four points
    // are the least that give a curve.
    if (n < 4) {
        m_drawnPoints = m_controlPoints;
        return m_drawnPoints;
    }
    // The buffers keep their capacity between calls, which spares allocations when many strokes
    // are computed in a row.
    thread_local std::vector<double> xs, ys, sx, sy;
    xs.resize(n);
    ys.resize(n);
    for (size_t i = 0; i < n; ++i) {
        xs[i] = m_controlPoints[i].x;
        ys[i] = m_controlPoints[i].y;
    }
    SampleCatmullRom(xs.data(), n, 9, sx);
    SampleCatmullRom(ys.data(), n, 9, sy);
    // The inner segments give (n - 3) * 9 + 1 samples; the last one repeats the next to last
    // control point, which the step to the end point passes anyway.
    const size_t inner = (n - 3) * 9;
    m_drawnPoints.clear();
    // Five control points give (5 - 3) * 9 = 18 samples; with the first and last control points
    // added, 20 points are drawn.
    m_drawnPoints.reserve(inner + 2);
    m_drawnPoints.push_back(m_controlPoints.front());
    for (size_t i = 0; i < inner; ++i) m_drawnPoints.push_back({ClampToInt(sx[i]), ClampToInt(sy[i])});
    m_drawnPoints.push_back(m_controlPoints.back());
    return m_drawnPoints;
}

void CUnderlineAnnotation::SetStart(int viewX, int viewY, int originX, int originY) {
    const float r = UsableRatio(m_fRatio, "underline");
    m_ptStart = {Unzoom(viewX - originX, r), Unzoom(viewY - originY, r)};
}

void CUnderlineAnnotation::SetEnd(int viewX, int viewY, int originX, int originY) {
    const float r = UsableRatio(m_fRatio, "underline");
    // Replaces the (-1, -1) that IsComplete takes to mean no end yet.
    m_ptEnd = {Unzoom(viewX - originX, r), Unzoom(viewY - originY, r)};
}

// --- memo ----------------------------------------------------------------------------------

bool CMemoAnnotation::CreateNoteWindow(int x, int y, int left, int top, int width, int height,
                                       NoteWindowHost* parent) {
    // Memos keep true edges here, unlike the bookmark's width and height form: left 10 and width
    // 600 give right 610. Rectangle and corner are stored before the window is tried, so they
    // remain when it cannot be made.
    m_rcPage = {left, top, left + width, top + height};
    SetTopLeft(x, y, m_rcPage);
    if (!parent) return false;
    m_pNoteWnd = parent->CreateNoteWindow(x, y);
    if (!m_pNoteWnd) return false;
    m_pNoteWnd->SetRect(m_rcPage);
    // A new note takes over the window's font height; RecreateNoteWindow goes the other way and
    // hands the stored height to the window.
    m_nFontHeight = m_pNoteWnd->GetFontHeight();
    m_pNoteWnd->SetFocusToEdit();
    return true;
}

bool CMemoAnnotation::RecreateNoteWindow(NoteWindowHost* parent) {
    if (!parent) return false;
    // The stored corner is in page units, so the note reaches its zoomed position only when
    // MoveNote next runs. A failed creation also drops the window held before.
    m_pNoteWnd = parent->CreateNoteWindow(m_ptTopLeft.x, m_ptTopLeft.y);
    if (!m_pNoteWnd) return false;
    m_pNoteWnd->SetFontHeight(m_nFontHeight);
    return true;
}

bool CMemoAnnotation::CreateReflowNoteWindow(NoteWindowHost* reflowView) {
    if (m_pReflowNoteWnd) return true;
    if (!reflowView) return false;
    m_pReflowNoteWnd = reflowView->CreateNoteWindow(-1, -1);
    if (m_pReflowNoteWnd) m_pReflowNoteWnd->SetCollapsed(m_bCollapsed);
    return m_pReflowNoteWnd != nullptr;
}

bool CMemoAnnotation::RecreateReflowNoteWindow(NoteWindowHost* reflowView) {
    // The old note has to go first, because CreateReflowNoteWindow returns at once while one
    // exists.
    m_pReflowNoteWnd.reset();
    return CreateReflowNoteWindow(reflowView);
}

void CMemoAnnotation::MoveNote() {
    if (!m_pNoteWnd) return;
    m_pNoteWnd->SetRect(m_rcPage);
    // Reverses SetTopLeft, though truncation can cost a pixel: at ratio 1.5 with the page at 10, a
    // corner at 110 is stored as 66 and comes back as 109.
    m_pNoteWnd->MoveTo(ClampToInt(m_rcPage.left + m_ptTopLeft.x * double(m_fRatio)),
                       ClampToInt(m_rcPage.top + m_ptTopLeft.y * double(m_fRatio)));
}

void CMemoAnnotation::SetViewRect(const RECT& pageRect) {
    if (pageRect == m_rcPage) {
        if (m_pNoteWnd && m_pNoteWnd->IsVisible()) m_pNoteWnd->Repaint();
        return;
    }
    m_rcPage = pageRect;
    MoveNote();
}

void CMemoAnnotation::SetRatio(float zoom) {
    if (zoom == m_fRatio) return;
    // The note keeps its size on the page: its rectangle follows the zoom, so the size stored
    // does not change by looking at the page at another zoom. The size in page units is taken
    // from the note when it was sized otherwise than here (made, loaded or resized by hand).
    const float old = UsableRatio(m_fRatio, "memo");
    m_fRatio = zoom;
    if (m_pNoteWnd && std::isfinite(zoom) && zoom > 0.0f) {
        const RECT note = m_pNoteWnd->GetNoteRect();
        if (!m_bNoteSized || !SameSize(note, m_rcNoteGiven)) {
            // The window still has its size from the former zoom, so it is divided by the old
            // ratio, not the new one.
            m_fNoteWidth = (double(note.right) - note.left) / old;
            m_fNoteHeight = (double(note.bottom) - note.top) / old;
            m_bNoteSized = true;
        }
        // Sizes are computed from the kept page size, so rounding does not add up: a note 101 wide
        // goes to 51 at zoom 0.5 and back to 101 at 1.0, where unzooming the 51 would give 102.
        // The rectangle is remembered so that the next call can tell a resize by other means.
        m_rcNoteGiven = {note.left, note.top, ClampToInt(note.left + std::lround(m_fNoteWidth * zoom)),
                         ClampToInt(note.top + std::lround(m_fNoteHeight * zoom))};
        m_pNoteWnd->SetNoteRect(m_rcNoteGiven);
    }
    MoveNote();
}

bool CMemoAnnotation::NoteSizeOnPage(double& width, double& height) const {
    if (!m_bNoteSized || !m_pNoteWnd || !SameSize(m_pNoteWnd->GetNoteRect(), m_rcNoteGiven)) return false;
    width = m_fNoteWidth, height = m_fNoteHeight;
    return true;
}

void CMemoAnnotation::NoteSizeInPageUnits(bool reflowMode, int& width, int& height) const {
    double w = 0, h = 0;
    if (NoteSizeOnPage(w, h)) {
        w = std::round(w), h = std::round(h);
    } else {
        const RECT note = NoteRect(reflowMode);
        const float ratio = UsableRatio(m_fRatio, "memo");
        // The note's rectangle is in view pixels: 150 pixels at ratio 1.5 are 100 page units.
        w = (double(note.right) - note.left) / ratio, h = (double(note.bottom) - note.top) / ratio;
    }
    width = ClampToInt(w), height = ClampToInt(h);
}

void CMemoAnnotation::SetTopLeft(int viewX, int viewY, const RECT& pageRect) {
    const float r = UsableRatio(m_fRatio, "memo");
    // Only the stored corner changes; the window follows when MoveNote next runs.
    m_ptTopLeft = {Unzoom(viewX - pageRect.left, r), Unzoom(viewY - pageRect.top, r)};
}

void CMemoAnnotation::ShowNoteWindow(bool show) {
    if (m_pNoteWnd && m_pNoteWnd->IsVisible() != show) m_pNoteWnd->Show(show);
}

void CMemoAnnotation::SetNoteRect(const RECT& rect) {
    // Kept for NoteRect to fall back on; while a page note exists, its own rectangle is the one
    // reported.
    m_rcNote = rect;
    if (m_pNoteWnd) m_pNoteWnd->SetNoteRect(rect);
}

void CMemoAnnotation::SetNoteText(const std::u16string& text) {
    if (m_pNoteWnd) m_pNoteWnd->SetText(text);
}

void CMemoAnnotation::GetNoteText(std::u16string& text, int& length) const {
    // Only the page note is asked, whereas NoteText also turns to the reflow note.
    text = m_pNoteWnd ? m_pNoteWnd->GetText() : m_strText;
    length = static_cast<int>(text.size());
}

void CMemoAnnotation::DestroyNoteWindows() {
    // Nothing is copied back from the windows, so the text, rectangle, font height and collapsed
    // state reported afterwards are those in the members.
    m_pNoteWnd.reset();
    m_pReflowNoteWnd.reset();
}

const NoteWindow* CMemoAnnotation::WindowInUse(bool reflowMode) const {
    const NoteWindow* first = reflowMode ? m_pReflowNoteWnd.get() : m_pNoteWnd.get();
    // Null only when both windows are missing; the callers then answer from the members.
    return first ? first : (reflowMode ? m_pNoteWnd.get() : m_pReflowNoteWnd.get());
}

std::u16string CMemoAnnotation::NoteText(bool reflowMode) const {
    const NoteWindow* w = WindowInUse(reflowMode);
    return w ? w->GetText() : m_strText;
}

RECT CMemoAnnotation::NoteRect(bool reflowMode) const {
    // Only the page note has a size on the page; the reflow note is laid out by its view.
    (void)reflowMode;
    return m_pNoteWnd ? m_pNoteWnd->GetNoteRect() : m_rcNote;
}

int CMemoAnnotation::NoteFontHeight(bool reflowMode) const {
    const NoteWindow* w = WindowInUse(reflowMode);
    return w ? w->GetFontHeight() : m_nFontHeight;
}

bool CMemoAnnotation::NoteCollapsed(bool reflowMode) const {
    const NoteWindow* w = WindowInUse(reflowMode);
    return w ? w->IsCollapsed() : m_bCollapsed;
}

// --- factory -------------------------------------------------------------------------------

std::unique_ptr<CAnnotation> CreateAnnotation(int type) {
    // Each class hands its own constant to the base, so m_type matches the type asked for. Callers
    // have to check for null.
    switch (type) {
        case ANNOT_BOOKMARK: return std::make_unique<CBookmarkAnnotation>();
        case ANNOT_SCRIBBLE: return std::make_unique<CScribbleAnnotation>();
        case ANNOT_LIGHTPEN: return std::make_unique<CLightPenAnnotation>();
        case ANNOT_LINE: return std::make_unique<CUnderlineAnnotation>();
        case ANNOT_MEMO: return std::make_unique<CMemoAnnotation>();
        default: return nullptr;
    }
}
