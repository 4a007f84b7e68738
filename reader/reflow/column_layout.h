#pragma once
// The layout core of the reflow column (view mode 8), without wx: every page's text objects
// poured one after another into one scrolled column of the view's width, in the fonts,
// colours, line gap, indent and alignment of the text settings, with the book's media items
// in blocks of their own.
//
// One worker per column lives as long as the column and waits on an auto-reset event. A
// layout request (a new size, new settings) stores what the next pass needs, sets the
// restart flag and signals the event: a pass in progress is abandoned at its next object and
// a new one begins with the latest request, so no request is ever dropped and the UI thread
// never waits for the worker.
//
// A pass builds a fresh set (the column's own laid-out rectangles, the line index, the
// page-start table and the media places) and publishes it at its end; the UI thread paints,
// scrolls and selects only from a published set, which stays valid while it holds it. The
// book's text objects are only read here: the column keeps its rectangles to itself, so the
// paginated reflow view's layout fields are never touched from this worker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "doclib/kvr_records.h"
#include "gfx/text.h"
#include "platform/event.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_document.h"
#include "reader/reflow/reflow_fonts.h"

namespace reflow {

// The column's geometry.
constexpr int kColumnScrollBarWidth = 15;
constexpr int kColumnLeft = 49;       // x of every line but a paragraph's first
constexpr int kColumnTop = 15;        // y of the first line
constexpr int kColumnWrapMargin = 20;     // wrap at W - 20
constexpr int kColumnPictureMargin = 69;  // inline pictures at most W - 69 wide
constexpr int kColumnMediaMargin = 89;    // media blocks narrower than W - 89 keep their size
// How long the column's end waits for its worker before leaving it to end on its own.
constexpr int kColumnStopWaitMs = 2000;

// One laid-out object of the column: the book's text object and where it stands.
struct ColumnItem {
    tagTEXT_OBJDATA* object = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    int Bottom() const { return y + height; }
};

// A line-index entry: a line's first object and the y the pass recorded for it.
struct ColumnLine {
    int first = 0;
    int y = 0;
    bool operator==(const ColumnLine&) const = default;
};

struct ColumnRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ColumnRect&) const = default;
};

// A media item's rectangle on its page and its block in the column.
struct ColumnMediaPlace {
    ColumnRect page;
    ColumnRect column;
};

// What one finished pass published; immutable once published.
struct ColumnLayoutSet {
    std::vector<ColumnItem> items;
    std::vector<ColumnLine> lines;
    std::vector<int> pageStarts;  // layout order: index of the page's first item
    std::map<const tagMediaObject*, ColumnMediaPlace> media;
    int penY = kColumnTop;        // below the last line
    int clientWidth = 0, clientHeight = 0;
    uint64_t pass = 0;            // counts published sets
    int ItemCount() const { return static_cast<int>(items.size()); }
    // The first and last item index of a page (layout order); first > last for an empty one.
    int PageFirst(int page) const;
    int PageLast(int page) const;
    // The page (layout order) holding item `index`: the last page whose start is at or
    // before it (pages without items are passed over); -1 without pages.
    int PageOfItem(int index) const;
};
using ColumnLayoutPtr = std::shared_ptr<const ColumnLayoutSet>;

// The first object index of the first line whose y is at least `y`, the last line's when
// there is none, 0 without lines.
int FirstVisibleIndex(const ColumnLayoutSet& set, int y);
// With bottom = scrollPos + clientHeight: the last item when it starts at or above bottom;
// else the first object of the line after the last line at or above bottom, or that line's
// first object - 1 when no line follows.
int LastVisibleIndex(const ColumnLayoutSet& set, int scrollPos, int clientHeight);
// Where the column scrolls for a page (layout order): the y of the first character or
// picture from the page's first item on, else the nearest one before it, else 15.
int PageScrollTarget(const ColumnLayoutSet& set, int page);

// The text settings as the column applies them.
struct ColumnSettings {
    uint32_t background = 0xFFFFFF;
    uint32_t textColour = 0;
    bool colourOverride = false;
    int style = 0;  // 0 regular, 1 bold, 2 italic, 3 bold italic
    bool styleOverride = false;
    std::string face;  // UTF-8; used with faceOverride
    bool faceOverride = false;
    int fontSize = 10;
    int minTextSize = 10;
    float scale = 1.0f;
    bool fixedSize = false;
    bool smoothText = false;
    int lineGap = 10, indent = 5, align = 0;
    std::string defaultFace;             // the reader's own face
    std::vector<std::string> faceTable;  // the book's reflow faces (at least one entry)
};

// The font of an object in the column (the rules of the column's settings): height
// size x scale x 10 tenths of a point (held to 1-1000 points); face the given one, or the
// settings' face when none is given or the face is overridden. A book font (index not 0)
// without a style override takes the object's underline, strike-out, bold and italic bits;
// anything else the settings' style, without underline or strike-out.
gfx::FontSpec ColumnFontSpec(const ColumnSettings& s, int size, const tagTEXT_OBJDATA* object, const std::string& face);
// The face of an object: the default face for index 0 or an index past the table, else
// the table's entry index - 1 (a table of one entry gives that entry).
const std::string& ColumnObjectFace(const ColumnSettings& s, const tagTEXT_OBJDATA& object);
// The size (points) and face an object is set in: the settings' size and the default face
// when the size is fixed.
int ColumnObjectSize(const ColumnSettings& s, const tagTEXT_OBJDATA& object);

// Fonts keyed by the font actually made, so every lookup of the same font hits and the cache
// holds one entry per distinct font. Shared by the worker and the painting UI thread; a font
// stays alive while anyone holds it, also after the cache was cleared.
class ColumnFontCache {
public:
    ReflowFontPtr Get(const gfx::FontSpec& spec);
    void Clear();
    size_t Size() const;

private:
    using Key = std::tuple<std::string, int, int, bool, bool, bool>;
    mutable std::mutex m_lock;
    std::map<Key, ReflowFontPtr> m_fonts;
};

// The column's text settings taken from the document's record (ApplyTextSetting): what
// changed decides whether the fonts are made anew.
struct ColumnSettingChange {
    bool fonts = false;
};
ColumnSettingChange TakeTextSetting(ColumnSettings& s, tagReflowSetting& record, int bookMinSize);

// What the worker's finished passes do to the column's window; called on the UI thread.
class IReflowColumnPort {
public:
    virtual ~IReflowColumnPort() = default;
    // A new set is published: the scroll range is 0 .. maxPos with a page of pageSize; the
    // column goes back to its current page and repaints.
    virtual void OnLayoutPublished(int maxPos, int pageSize) = 0;
};

class CReflowColumnLayout {
public:
    using LogFn = std::function<void(const std::string&)>;
    // `document` and `port` outlive this object (the port may be null). Log lines go to the
    // reader's log unless `log` is given.
    CReflowColumnLayout(IViewerDocument* document, IReflowColumnPort* port,
                        gfx::TextMeasurer& measurer = gfx::PangoMeasurer(), LogFn log = {});
    // Stops the worker: it is waited for kColumnStopWaitMs, then left to end on its own.
    ~CReflowColumnLayout();
    CReflowColumnLayout(const CReflowColumnLayout&) = delete;
    CReflowColumnLayout& operator=(const CReflowColumnLayout&) = delete;

    // The settings the column starts with (its first update): the default face, the book's
    // smallest size, the face table. Starts the worker once.
    void InitialUpdate(const std::string& defaultFace);
    // Takes the document's text settings over and lays the text out again; returns the page
    // (layout order) the column and the strip go to.
    int ApplyTextSetting();
    // The window's client size (scroll bar included); a change asks for a layout.
    void SetClientSize(int width, int height);
    // Asks for a pass with the latest size and settings (never waits).
    void RequestLayout();
    // Runs one pass on the calling thread and publishes it (tests and tools); false when
    // there is nothing to lay out.
    bool LayoutNow();

    ColumnLayoutPtr Published() const;
    bool IsLayoutDone() const { return m_bLayoutDone.load(); }
    const ColumnSettings& Settings() const { return m_settings; }
    ColumnFontCache& Fonts() { return *m_fonts; }
    // The font an object is drawn in (the UI thread's paint).
    ReflowFontPtr FontOf(const tagTEXT_OBJDATA& object) const;
    int ClientWidth() const { return m_nClientWidth; }
    int ClientHeight() const { return m_nClientHeight; }
    bool IsWaiting() const;
    // Passes begun and abandoned so far (tests).
    int PassesStarted() const;
    int PassesAbandoned() const;
    static int RunningWorkers();

    struct Request;
    struct State;

private:
    void StartWorker();
    std::shared_ptr<const Request> MakeRequest() const;
    void StoreRequest();

    IViewerDocument* m_pDocument;
    IReflowColumnPort* m_pPort;
    gfx::TextMeasurer& m_measurer;
    LogFn m_log;
    platform::UiHandle<CReflowColumnLayout> m_handle;
    std::shared_ptr<ColumnFontCache> m_fonts = std::make_shared<ColumnFontCache>();
    std::shared_ptr<State> m_state;
    ColumnSettings m_settings;
    int m_nClientWidth = 0, m_nClientHeight = 0;
    bool m_bStarted = false;
    std::atomic<bool> m_bLayoutDone{false};
};

}  // namespace reflow
