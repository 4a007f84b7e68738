#pragma once
// The annotations a reader adds to a book: bookmarks, scribbles, light-pen strokes, underlines
// and memos. Coordinates are kept in unzoomed page units: a view coordinate v on a page whose
// top-left corner lies at o, shown at zoom r, is stored as (v - o) / r, truncated.
//
// Memo notes live in note windows (a page one and a reflow one); the annotation reaches them
// through NoteWindow, so this model runs without any window system.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doclib/kvr_records.h"
#include "reader/common/reader_utils.h"

// The colour a memo is stored with, in the book's records and in annotation files.
constexpr uint32_t kMemoColour = 13478554;  // 0xCDAA9A

// A memo's note window as the model sees it. The page views' notes and the reflow views'
// notes both offer this; the in-memory form below stands in where no window exists.
class NoteWindow {
public:
    virtual ~NoteWindow() = default;
    // The page rectangle in the view the note is placed against.
    virtual void SetRect(const RECT& pageRect) = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual POINT GetPosition() const = 0;
    virtual int GetFontHeight() const = 0;
    virtual void SetFontHeight(int height) = 0;
    virtual void SetFocusToEdit() = 0;
    virtual std::u16string GetText() const = 0;
    virtual void SetText(const std::u16string& text) = 0;
    // The note's own rectangle (left, top, right, bottom).
    virtual RECT GetNoteRect() const = 0;
    virtual void SetNoteRect(const RECT& rect) = 0;
    virtual bool IsCollapsed() const = 0;
    virtual void SetCollapsed(bool collapsed) = 0;
    virtual bool IsVisible() const = 0;
    virtual void Show(bool show) = 0;
    virtual void Repaint() = 0;
    // Where a reflow note sits in its flowing text; (-1, -1) lets the view place it anew.
    virtual void SetPlacement(int x, int y, int flags) = 0;
};

// Makes note windows in one view (the page view or the reflow view).
class NoteWindowHost {
public:
    virtual ~NoteWindowHost() = default;
    // A new note window at (x, y) in the view; null when it cannot be made.
    virtual std::unique_ptr<NoteWindow> CreateNoteWindow(int x, int y) = 0;
};

// A note window kept in memory: the stand-in until the real note windows exist, and the
// form the tests drive.
class MemoryNoteWindow : public NoteWindow {
public:
    MemoryNoteWindow(int x, int y) : m_position{x, y} {}
    void SetRect(const RECT& pageRect) override { m_pageRect = pageRect; }
    void MoveTo(int x, int y) override { m_position = {x, y}; }
    POINT GetPosition() const override { return m_position; }
    int GetFontHeight() const override { return m_fontHeight; }
    void SetFontHeight(int height) override { m_fontHeight = height; }
    void SetFocusToEdit() override { m_focused = true; }
    std::u16string GetText() const override { return m_text; }
    void SetText(const std::u16string& text) override { m_text = text; }
    RECT GetNoteRect() const override { return m_noteRect; }
    void SetNoteRect(const RECT& rect) override { m_noteRect = rect; }
    bool IsCollapsed() const override { return m_collapsed; }
    void SetCollapsed(bool collapsed) override { m_collapsed = collapsed; }
    bool IsVisible() const override { return m_visible; }
    void Show(bool show) override { m_visible = show; }
    void Repaint() override { ++m_repaints; }
    void SetPlacement(int x, int y, int) override { m_placement = {x, y}; }

    const RECT& PageRect() const { return m_pageRect; }
    POINT Placement() const { return m_placement; }
    bool Focused() const { return m_focused; }
    int Repaints() const { return m_repaints; }

private:
    POINT m_position;
    RECT m_pageRect;
    RECT m_noteRect;
    POINT m_placement{-1, -1};
    std::u16string m_text;
    int m_fontHeight = 12;
    int m_repaints = 0;
    bool m_collapsed = false;
    bool m_visible = true;
    bool m_focused = false;
};

// Makes MemoryNoteWindows and keeps a pointer to each for inspection.
class MemoryNoteHost : public NoteWindowHost {
public:
    std::unique_ptr<NoteWindow> CreateNoteWindow(int x, int y) override {
        if (m_refuse) return nullptr;
        auto window = std::make_unique<MemoryNoteWindow>(x, y);
        m_made.push_back(window.get());
        return window;
    }
    void Refuse(bool refuse) { m_refuse = refuse; }
    const std::vector<MemoryNoteWindow*>& Made() const { return m_made; }

private:
    std::vector<MemoryNoteWindow*> m_made;
    bool m_refuse = false;
};

// A zoom or stored ratio fit to divide by: 0, negative or not finite ones become 1.0 (logged).
float UsableRatio(float ratio, const char* what);

class CAnnotation {
public:
    explicit CAnnotation(uint8_t type, float ratio) : m_type(type), m_fRatio(ratio) {}
    virtual ~CAnnotation() = default;
    CAnnotation(const CAnnotation&) = delete;
    CAnnotation& operator=(const CAnnotation&) = delete;

    uint8_t m_type;
    int16_t m_nPage = -1;  // -1 until placed
    uint32_t m_colour = 0;
    float m_fRatio;
};

class CBookmarkAnnotation : public CAnnotation {
public:
    CBookmarkAnnotation() : CAnnotation(ANNOT_BOOKMARK, 0.0f) {}

    // Places the tab for a click at `point` (view units) on a page shown at `pageRect`
    // (left, top, width, height). On return the point is in page units relative to the page
    // and the rectangle is (0, 0, page width, page height) in page units.
    void Place(int page, float zoom, uint32_t colour, POINT& point, RECT& pageRect);
    // The same for a point already relative to the page; with `mirror` the x is taken from
    // the other side of the page.
    void PlaceAt(POINT point, const RECT& pageRect, float zoom, bool mirror);
    void SetText(const std::u16string& text);
    bool HasText() const { return m_bHasText; }
    const std::u16string& GetText() const { return m_text; }
    // The tab's rectangle (left, top, width, height) in the view, for a page drawn at
    // (originX, originY) with width `pageWidth`.
    void GetDisplayRect(int originX, int originY, int pageWidth, float zoom, int drawnPage, bool spread,
                        RECT& out) const;

    uint8_t m_nEdge = 0;  // 0 left, 1 top, 2 right, 3 bottom
    int m_nLeft = 0, m_nTop = 0, m_nWidth = 0, m_nHeight = 0;

private:
    std::u16string m_text;
    bool m_bHasText = false;
};

class CStrokeAnnotation : public CAnnotation {
public:
    using CAnnotation::CAnnotation;
    void AddPoint(int viewX, int viewY, int originX, int originY);
    // The drawn points become the smoothed control points (a Catmull-Rom curve, 9 steps a
    // segment; fewer than four points are drawn as they are). The curve is made when it is
    // first asked for, so a book with thousands of strokes opens without computing them all.
    void BuildCurve();
    // The drawn points are the control points as they stand (while the pointer draws).
    void SetPointsUnsmoothed();
    // Control and drawn points taken as they are (an annotation file carries both).
    void SetPoints(std::vector<POINT> control, std::vector<POINT> drawn);
    // The points to draw. Not for concurrent use: the views read it on the UI thread.
    const std::vector<POINT>& DrawnPoints() const;

    std::vector<POINT> m_controlPoints;

private:
    mutable std::vector<POINT> m_drawnPoints;
    mutable bool m_curvePending = false;
};

class CScribbleAnnotation : public CStrokeAnnotation {
public:
    CScribbleAnnotation() : CStrokeAnnotation(ANNOT_SCRIBBLE, 1.0f) {}
    int m_nThickness = 1;
};

class CLightPenAnnotation : public CStrokeAnnotation {
public:
    CLightPenAnnotation() : CStrokeAnnotation(ANNOT_LIGHTPEN, 1.0f) {}
};

class CUnderlineAnnotation : public CAnnotation {
public:
    CUnderlineAnnotation() : CAnnotation(ANNOT_LINE, 1.0f) {}
    void SetStart(int viewX, int viewY, int originX, int originY);
    void SetEnd(int viewX, int viewY, int originX, int originY);
    bool IsComplete() const { return !(m_ptEnd.x == -1 && m_ptEnd.y == -1); }

    POINT m_ptStart;
    POINT m_ptEnd{-1, -1};
};

// The font heights a memo note offers (its font-size dialog's range) and the one a new note
// takes.
constexpr int kMinMemoFontHeight = 6;
constexpr int kMaxMemoFontHeight = 72;
constexpr int kDefaultMemoFontHeight = 12;

class CMemoAnnotation : public CAnnotation {
public:
    CMemoAnnotation() : CAnnotation(ANNOT_MEMO, 1.0f) {}

    // Creates the page note at (x, y) in `parent` for a page shown at (left, top, width,
    // height); false when the window cannot be made.
    bool CreateNoteWindow(int x, int y, int left, int top, int width, int height, NoteWindowHost* parent);
    // Creates the page note at the stored corner and gives it the stored font height.
    bool RecreateNoteWindow(NoteWindowHost* parent);
    // Creates the reflow note (placed by its view) unless it exists.
    bool CreateReflowNoteWindow(NoteWindowHost* reflowView);
    // Replaces the reflow note by a new one of `reflowView`; false (and no reflow note) when
    // that cannot be made.
    bool RecreateReflowNoteWindow(NoteWindowHost* reflowView);
    void SetViewRect(const RECT& pageRect);
    void SetRatio(float zoom);
    // The note's size in page units as the zoom last resized it; false when the note was
    // sized otherwise since (or never by the zoom).
    bool NoteSizeOnPage(double& width, double& height) const;
    // The note's size in page units as the book and annotation files keep it: the size the
    // zoom keeps (rounded), else the note's rectangle unzoomed (truncated).
    void NoteSizeInPageUnits(bool reflowMode, int& width, int& height) const;
    void SetTopLeft(int viewX, int viewY, const RECT& pageRect);
    void ShowNoteWindow(bool show);
    void SetNoteRect(const RECT& rect);
    void SetNoteText(const std::u16string& text);
    void GetNoteText(std::u16string& text, int& length) const;

    NoteWindow* GetNoteWindow() const { return m_pNoteWnd.get(); }
    NoteWindow* GetReflowNoteWindow() const { return m_pReflowNoteWnd.get(); }
    void DestroyNoteWindows();

    // What the note shows: from the window in use (the reflow note in reflow modes), else
    // from the other window, else as last loaded, so a note without windows keeps its text.
    std::u16string NoteText(bool reflowMode) const;
    RECT NoteRect(bool reflowMode) const;
    int NoteFontHeight(bool reflowMode) const;
    bool NoteCollapsed(bool reflowMode) const;

    int m_nFontHeight = kDefaultMemoFontHeight;
    POINT m_ptTopLeft;
    RECT m_rcPage;  // page rectangle in the view the note was last placed against
    // The note's state as loaded, for a memo whose windows are missing.
    std::u16string m_strText;
    RECT m_rcNote;
    bool m_bCollapsed = false;
    // The record the memo was loaded from, when it came from the book: a memo that still
    // shows what it holds is saved as that record, byte for byte.
    std::optional<tagMemo> m_storedRecord;

private:
    void MoveNote();
    const NoteWindow* WindowInUse(bool reflowMode) const;

    std::unique_ptr<NoteWindow> m_pNoteWnd;
    std::unique_ptr<NoteWindow> m_pReflowNoteWnd;
    bool m_bNoteSized = false;
    double m_fNoteWidth = 0.0, m_fNoteHeight = 0.0;
    RECT m_rcNoteGiven{};
};

// A new annotation of `type` (_ANNOTATION_TYPE); null for any other type.
std::unique_ptr<CAnnotation> CreateAnnotation(int type);

// Modes 6, 7 and 8 show the reflow views; every other mode is a page mode.
inline bool IsReflowMode(int viewMode) { return viewMode >= 6 && viewMode <= 8; }
