/*
 * Turns a book's text objects and media rectangles into positioned boxes in one scrolled column,
 * and answers what the scrolling view asks of the result. CReflowColumnLayout packs the document,
 * settings, client size and media into a Request; RunPass walks pages, blocks and objects,
 * measures characters with cached fonts and hands each box to ColumnPourer, which wraps, aligns
 * and indexes the lines. State joins the two threads: the request and the restart and stop flags
 * go to the worker, the finished set and the pass counts come back. InitialUpdate has to run
 * before layout requests have an effect on the worker, because it is what starts the thread.
 */
#include "reader/reflow/column_layout.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "reader/common/reader_log.h"
#include "reader/reflow/line_breaks.h"
#include "reader/reflow/line_finish.h"

namespace reflow {

namespace {

// The book's smallest size when its text layer has no sized characters.
constexpr int kColumnFallbackMinSize = 10;
// Longest face name handed to the font system by the column, in characters.
constexpr size_t kColumnFaceChars = 32;
// The sample an empty line is as high as: a double-byte syllable at 10 points.
constexpr char16_t kWideSample = 0xAC00;

// Formats into 256 bytes: longer text is cut at 255 bytes and not reported. The attribute lets the
// compiler check the arguments against the format.
std::string ColumnFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ColumnFormat(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Counts workers of every column in the process. StartWorker raises it before the thread exists
// and the thread lowers it as its last step, so a detached worker still counts until it really
// ends.
std::atomic<int> g_columnWorkers{0};

// The kind sits in the low three bits of the flags; a pass lays out kinds 1, 2 and 5 and skips the
// rest.
int ColumnKind(const tagTEXT_OBJDATA& o) { return o.flags & 0x07; }
bool ColumnExcluded(const tagTEXT_OBJDATA& o) { return (o.flags & 0x10) != 0; }
bool ColumnHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool ColumnLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Counts code points rather than bytes, so the cut never splits a UTF-8 sequence: 40 Hangul
// syllables of 3 bytes each come back as the first 32, that is 96 bytes.
std::string CutColumnFace(const std::string& face) {
    size_t chars = 0, end = 0;
    while (end < face.size() && chars < kColumnFaceChars) {
        ++end;
        while (end < face.size() && (static_cast<unsigned char>(face[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    return face.substr(0, end);
}

// Stops at the first zero unit or at the end of the field, so a name that fills the whole field
// needs no terminator.
std::string ColumnFaceOfRecord(const tagReflowSetting& s) {
    std::u16string face;
    for (char16_t c : s.szFaceName) {
        if (!c) break;
        face += c;
    }
    return gfx::Utf16ToUtf8(face);
}

// A laid-out item of a column as a box of a line.
struct ItemAccess {
    static int X(const ColumnItem& i) { return i.x; }
    static int Width(const ColumnItem& i) { return i.width; }
    static int Height(const ColumnItem& i) { return i.height; }
    // A picture answers 0, so whatever its code field holds is not taken for a character when the
    // line is finished.
    static char16_t Code(const ColumnItem& i) { return ColumnKind(*i.object) == 2 ? char16_t{0} : i.object->code; }
    static void SetX(ColumnItem& i, int v) { i.x = v; }
    static void SetY(ColumnItem& i, int v) { i.y = v; }
    static void SetWidth(ColumnItem& i, int v) { i.width = v; }
};

}  // namespace

// --- the published set --------------------------------------------------------------------------

int ColumnLayoutSet::PageFirst(int page) const {
    // A page outside the table gives the item count here and the item count - 1 in PageLast, so a
    // loop from first to last runs zero times: with 10 items, 10 to 9.
    if (page < 0 || page >= static_cast<int>(pageStarts.size())) return ItemCount();
    return pageStarts[static_cast<size_t>(page)];
}

int ColumnLayoutSet::PageLast(int page) const {
    if (page < 0 || page >= static_cast<int>(pageStarts.size())) return ItemCount() - 1;
    // The page ends just before the next one starts. Two equal starts, 5 and 5, give 5 to 4 for
    // the first of them, which marks it as empty.
    if (page + 1 < static_cast<int>(pageStarts.size())) return pageStarts[static_cast<size_t>(page) + 1] - 1;
    return ItemCount() - 1;
}

int ColumnLayoutSet::PageOfItem(int index) const {
    if (pageStarts.empty()) return -1;
    // Finds the first start beyond the item and steps back one. With starts 0, 5, 5, 9 item 5
    // stops at the 9, so the answer is page 2 and the empty page 1 is passed over.
    auto it = std::upper_bound(pageStarts.begin(), pageStarts.end(), index);
    if (it == pageStarts.begin()) return 0;
    return static_cast<int>(it - pageStarts.begin()) - 1;
}

int FirstVisibleIndex(const ColumnLayoutSet& set, int y) {
    if (set.lines.empty()) return 0;
    // Apart from the opening entry at the column's top, an entry's y is the bottom edge of its
    // line. The search therefore finds the first line that still reaches down to y, even when its
    // top has scrolled out.
    auto it = std::lower_bound(set.lines.begin(), set.lines.end(), y,
                               [](const ColumnLine& line, int v) { return line.y < v; });
    // Line ys only grow, so the first at or below y is found by bisection.
    if (it == set.lines.end()) return set.lines.back().first;
    return it->first;
}

int LastVisibleIndex(const ColumnLayoutSet& set, int scrollPos, int clientHeight) {
    const int count = set.ItemCount();
    if (count == 0) return -1;
    const int bottom = scrollPos + clientHeight;
    // Must come before the line search: the last line may have no entry in the index, which gets
    // one only when a line is closed by a break or a wrap.
    if (set.items.back().y <= bottom) return count - 1;
    if (set.lines.empty()) return count - 1;
    auto after = std::upper_bound(set.lines.begin(), set.lines.end(), bottom,
                                  [](int v, const ColumnLine& line) { return v < line.y; });
    // `after` is the line that follows the last one at or above bottom.
    if (after != set.lines.end()) return std::min(after->first, count - 1);
    return std::max(0, set.lines.back().first - 1);
}

int PageScrollTarget(const ColumnLayoutSet& set, int page) {
    const int count = set.ItemCount();
    if (count == 0) return kColumnTop;
    int start = set.PageFirst(std::max(0, page));
    // A page past the end starts at the last item instead, and the search below then looks
    // backwards from there.
    if (start >= count) start = count - 1;
    auto positioned = [&](int i) {
        const int kind = ColumnKind(*set.items[static_cast<size_t>(i)].object);
        return kind == 1 || kind == 2;
    };
    // Forward first, so an empty page scrolls to the text that follows it. Objects of kind 5 are
    // passed over in both directions.
    for (int i = start; i < count; ++i)
        if (positioned(i)) return set.items[static_cast<size_t>(i)].y;
    for (int i = start; i >= 0; --i)
        if (positioned(i)) return set.items[static_cast<size_t>(i)].y;
    return kColumnTop;
}

// --- fonts -----------------------------------------------------------------------------------------

gfx::FontSpec ColumnFontSpec(const ColumnSettings& s, int size, const tagTEXT_OBJDATA* object, const std::string& face) {
    gfx::FontSpec spec;
    // The unit is a tenth of a point: size 12 at scale 1.5 gives 180, which is 18 points.
    const double tenths = std::trunc(static_cast<double>(size) * s.scale * 10.0);
    // Clamped while still a double, because converting a double beyond int's range is undefined. A
    // scale that is infinite or not a number ends up as 100 tenths.
    spec.size = static_cast<int>(std::clamp(std::isfinite(tenths) ? tenths : 100.0, 10.0, 10000.0));
    std::string chosen = face;
    // An overriding face beats the one passed in; the default face is used only when nothing was
    // passed and nothing overrides.
    if (chosen.empty() || s.faceOverride) chosen = s.faceOverride ? s.face : s.defaultFace;
    spec.face = CutColumnFace(chosen);
    if (object && object->fontFace != 0 && !s.styleOverride) {
        spec.italic = (object->style & 0x08) != 0;
        spec.strikeOut = (object->style & 0x02) != 0;
        spec.underline = (object->style & 0x01) != 0;
        spec.weight = object->style & 0x04 ? 700 : 400;
    } else {
        spec.weight = s.style == 1 || s.style == 3 ? 700 : 400;
        spec.italic = s.style == 2 || s.style == 3;
    }
    return spec;
}

const std::string& ColumnObjectFace(const ColumnSettings& s, const tagTEXT_OBJDATA& object) {
    // Returns a reference into the settings or their table, so the result must not outlive them or
    // a refill of the table. A fixed size ignores the book's faces altogether.
    if (s.fixedSize || object.fontFace == 0) return s.defaultFace;
    if (s.faceTable.size() == 1) return s.faceTable.front();
    // A negative index turns into a huge unsigned value here and so falls under the same bounds
    // test as one past the table.
    const size_t index = static_cast<size_t>(object.fontFace) - 1;
    // An index past the book's table takes the reader's face.
    return index < s.faceTable.size() ? s.faceTable[index] : s.defaultFace;
}

int ColumnObjectSize(const ColumnSettings& s, const tagTEXT_OBJDATA& object) {
    return s.fixedSize ? s.fontSize : object.fontSize;
}

ReflowFontPtr ColumnFontCache::Get(const gfx::FontSpec& spec) {
    Key key{spec.face, spec.size, spec.weight, spec.italic, spec.underline, spec.strikeOut};
    // Held while the font is made as well, so two threads asking for the same new font get one
    // object instead of two.
    std::lock_guard lock(m_lock);
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) return it->second;
    auto font = std::make_shared<const ReflowFont>(spec);
    m_fonts.emplace(std::move(key), font);
    return font;
}

void ColumnFontCache::Clear() {
    std::lock_guard lock(m_lock);
    // Only the cache's own references go; a pass or a paint that holds a font keeps it until it
    // lets go.
    m_fonts.clear();
}

size_t ColumnFontCache::Size() const {
    std::lock_guard lock(m_lock);
    return m_fonts.size();
}

// --- settings ----------------------------------------------------------------------------------------

ColumnSettingChange TakeTextSetting(ColumnSettings& s, tagReflowSetting& r, int bookMinSize) {
    ColumnSettingChange change;
    // The record is corrected in place as well as read: this value becomes plain white, and a size
    // of zero or less is replaced further down, so the document sees the values in use.
    if (r.crBack == 0xFFFFFFFFu) r.crBack = 0xFFFFFF;
    s.background = r.crBack & 0xFFFFFF;

    // Any colour of its own overrides the palette, black included.
    s.colourOverride = r.crText != -1;
    s.textColour = s.colourOverride ? static_cast<uint32_t>(r.crText) & 0xFFFFFF : 0;

    const std::string face = ColumnFaceOfRecord(r);
    // An empty name means no override. The fonts change only if there was one before, so repeating
    // the same setting does not empty the font cache.
    if (face.empty()) {
        if (s.faceOverride) change.fonts = true;
        s.face.clear();
        s.faceOverride = false;
    } else if (face != s.face || !s.faceOverride) {
        s.face = face;
        s.faceOverride = true;
        change.fonts = true;
    }

    s.minTextSize = bookMinSize;
    const bool fixed = r.bFixedSize != 0;
    const float oldScale = s.scale;
    // No size of its own means the book's smallest size at scale 1. This path reports a font
    // change each time it is taken.
    if (r.nFontSize <= 0) {
        r.nFontSize = s.fontSize = bookMinSize;
        s.scale = 1.0f;
        change.fonts = true;
    } else {
        if (r.nFontSize != s.fontSize) change.fonts = true;
        s.fontSize = r.nFontSize;
        // The book's smallest text is brought to the chosen size and all else grows with it: 15
        // over a smallest size of 10 is scale 1.5, so size 12 becomes 18. The divisor must not be
        // 0, which the callers ensure with their fallback size.
        s.scale = fixed ? 1.0f : static_cast<float>(static_cast<double>(s.fontSize) / bookMinSize);
    }
    // Catches what comparing sizes misses: a new smallest size in the book, or the fixed-size
    // switch turned at an unchanged size.
    if (fixed != s.fixedSize || s.scale != oldScale) change.fonts = true;
    s.fixedSize = fixed;

    // -1 leaves bold, italic and the lines to the objects' own bits; any other value, 0 included,
    // overrides them.
    if (r.nFontStyle == -1) {
        if (s.styleOverride) change.fonts = true;
        s.style = 0;
        s.styleOverride = false;
    } else if (r.nFontStyle != s.style || !s.styleOverride) {
        s.style = r.nFontStyle;
        s.styleOverride = true;
        change.fonts = true;
    }

    // These change where boxes stand but not the fonts, so they raise no font change; they take
    // effect with the next request.
    s.align = r.nAlign;
    s.lineGap = r.nLineGap;
    s.indent = r.nIndent;
    s.smoothText = r.bSmoothText != 0;
    return change;
}

// --- the worker --------------------------------------------------------------------------------------

struct CReflowColumnLayout::Request {
    // A pass reads its inputs from here and not from the column's members, which the owner may
    // change meanwhile. The settings are a copy, while document and measurer are plain pointers
    // that must stay valid as long as a pass uses them.
    IViewerDocument* document = nullptr;
    gfx::TextMeasurer* measurer = nullptr;
    std::shared_ptr<ColumnFontCache> fonts;
    ColumnSettings settings;
    int clientWidth = 0, clientHeight = 0;
    bool leftToRight = true;
    struct Media {
        const tagMediaObject* item;
        int page;
        ColumnRect rect;
    };
    std::vector<Media> media;
};

// Held through a shared pointer by the column and by the thread itself, so a worker left running
// after the column's end still has its flags, locks and request.
struct CReflowColumnLayout::State {
    platform::Event event{false, false};  // auto-reset
    std::atomic<bool> restart{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> stop{false};
    std::atomic<int> started{0}, abandoned{0};
    LogFn log;
    platform::UiHandle<CReflowColumnLayout> handle;

    std::mutex lock;  // the request and the published set
    std::shared_ptr<const Request> request;
    ColumnLayoutPtr published;
    uint64_t passes = 0;

    // Guards only the end signal, so the destructor's wait never contends with publishing or
    // storing a request.
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    // A std::thread destroyed while still joinable terminates the program, so the destructor joins
    // or detaches it before the column's reference to this state goes.
    std::thread thread;

    void Publish(ColumnLayoutSet&& set) {
        // The set is moved into shared ownership before the lock is taken, which leaves only the
        // numbering and the pointer swap under it. Readers holding the previous set keep it.
        auto ready = std::make_shared<ColumnLayoutSet>(std::move(set));
        std::lock_guard guard(lock);
        ready->pass = ++passes;
        published = std::move(ready);
    }
};

namespace {

// Done is published, Abandoned begins again at once, Stopped ends the worker, and Nothing (no
// document or no text layer) goes back to waiting.
enum class PassEnd { Done, Abandoned, Stopped, Nothing };

// The pen of a pass and the set it fills.
class ColumnPourer {
public:
    ColumnPourer(const CReflowColumnLayout::Request& request, ColumnLayoutSet& out, const LineBreaks& breaks)
        : m_r(request), m_s(request.settings), m_out(out), m_breaks(breaks) {
        // All wrapping is worked out without the scroll bar: a client 800 wide gives 785 here and
        // a wrap limit of 765.
        m_width = request.clientWidth - kColumnScrollBarWidth;
        x = kColumnLeft + m_s.indent;
        y = kColumnTop;
        // Gives the index an entry before any line is closed. Later entries pair the first item of
        // the line being closed with its bottom edge, since y has then moved down by height and
        // gap and the gap is taken off again.
        out.lines.push_back({0, kColumnTop});
    }

    int Count() const { return static_cast<int>(m_out.items.size()); }

    // The open line set on its bottom and aligned; a paragraph end is never justified.
    void FinishLine(bool paragraphEnd) {
        // The open items are one unbroken run, so a span over them is enough. The line height h is
        // left alone because callers still move y down by it afterwards.
        if (m_open.empty()) return;
        std::span<ColumnItem> line(m_out.items.data() + m_open.front(), m_open.size());
        // For a client 800 wide the limit handed on is 765 for justified lines, 800 for centred
        // ones and 780 for the others.
        const int client = m_r.clientWidth;
        // Justified lines run from their own start to the wrap limit; centred lines sit in the
        // middle of the client; right-aligned ones end 20 pixels before its right edge.
        const int limit = m_s.align == kAlignJustify  ? m_width - kColumnWrapMargin
                          : m_s.align == kAlignCentre ? client
                                                      : client - kColumnWrapMargin;
        FinishLineOf<ColumnItem, ItemAccess>(line, m_lineTop, h, limit, m_s.align, paragraphEnd);
        m_open.clear();
    }

    void Media(const CReflowColumnLayout::Request::Media& m) {
        const bool laidOutBefore = Count() > 0;
        const int openHeight = h;
        // A line cut short by a block counts as a paragraph end, so its few words are not
        // stretched across the column.
        FinishLine(true);
        // Skipped while there are no items, so a block that opens the book stands at the column's
        // top and a second one directly follows the gap below it.
        if (laidOutBefore) y += openHeight + m_s.lineGap;
        const int w = m.rect.Width(), mh = std::max(0, m.rect.Height());
        const int room = std::max(0, m_width - kColumnMediaMargin);
        int bw = w, bh = mh;
        // The division needs a width above 0, which RunPass checks before calling. With a client
        // 800 wide there is room for 696, so a block of 1392 x 600 is halved to 696 x 300.
        if (w >= room) {
            const double scale = static_cast<double>(room) / w;
            bw = static_cast<int>(w * scale);
            bh = static_cast<int>(mh * scale);
        }
        ColumnMediaPlace place;
        place.page = m.rect;
        place.column = {kColumnLeft, y, kColumnLeft + bw, y + bh};
        m_out.media[m.item] = place;
        y = place.column.bottom + m_s.lineGap;
        // Text after the block starts at the left edge without the indent, which is only given at
        // the very start and after a line break.
        x = kColumnLeft;
        h = 0;
        m_lineTop = y;
    }

    void Break(tagTEXT_OBJDATA& o, int emptyLine) {
        FinishLine(true);
        // The break is an item without size at the pen. It never joins the open line, so aligning
        // that line does not move it.
        ColumnItem item{&o, x, y, 0, 0};
        x = kColumnLeft + m_s.indent;
        // h is 0 when nothing stood on the line, and then the sample height keeps the empty line
        // visible: a sample of 16 and a gap of 10 move the pen down 26.
        y += (h ? h : emptyLine) + m_s.lineGap;
        h = 0;
        m_lineTop = y;
        m_out.items.push_back(item);
        m_out.lines.push_back({m_lineStart, y - m_s.lineGap});
        // Taken after the break was added, so the break belongs to the line it ends and the next
        // line starts with the item after it.
        m_lineStart = Count();
    }

    // A character or picture of laid-out size (cw, ch).
    void Place(tagTEXT_OBJDATA& o, int cw, int ch) {
        ColumnItem item{&o, 0, 0, cw, ch};
        const int limit = m_width - kColumnWrapMargin;
        // The order of the tests matters. CarryLastWord moves the pen when it succeeds, so the
        // last test and the branch below both read the new x; if the box does not fit after the
        // carried word either, the next branch closes that new line as well.
        if (x + cw > limit && CarryLastWord() && x + cw <= limit) {
            // The word this box ends went to a line of its own, where the box fits after it.
            h = std::max(h, ch);
            item.x = x;
            item.y = y;
            x += cw;
        } else if (x + cw > limit) {
            FinishLine(false);
            y += h + m_s.lineGap;
            m_lineTop = y;
            // A wrapped line starts without the indent. A box wider than the whole line is still
            // put here and runs past the limit, so one box is never retried endlessly.
            item.x = kColumnLeft;
            item.y = y;
            h = ch;
            x = kColumnLeft + cw;
            m_out.lines.push_back({m_lineStart, y - m_s.lineGap});
            m_lineStart = Count();
        } else {
            h = std::max(h, ch);
            item.x = x;
            item.y = y;
            x += cw;
        }
        // Records the index the item is about to get, so it has to come before the item is added.
        m_open.push_back(static_cast<size_t>(Count()));
        m_out.items.push_back(item);
    }

    // The box about to be placed does not fit on the line: where the line may not end before
    // it, the word it ends goes to the start of a new line and the line before is finished.
    // False when there is no such word (the box may start a line, or the word alone is wider
    // than the line).
    bool CarryLastWord() {
        if (m_open.empty()) return false;
        const size_t first = m_open.front(), at = static_cast<size_t>(Count());
        // Works on item indexes as positions in the text built by LaidOutText. With items 10 to 19
        // open and item 20 waiting, an answer of 17 leaves 10 to 16 on the line and moves 17 to
        // 19.
        const size_t wrap = m_breaks.WrapAt(first, at);
        // An answer at the box itself means it may start a line; one at or before the line's first
        // item means there is nothing to leave behind. Nothing has been changed yet, so Place can
        // wrap the usual way.
        if (wrap <= first || wrap >= at) return false;
        ColumnItem* const items = m_out.items.data();
        // The tallest box may be in the word that leaves, so the height is taken again from what
        // stays, before the line is set on its bottom and y moves down by it.
        h = TallestOf<ColumnItem, ItemAccess>(std::span(items + first, wrap - first));
        // Shortened before finishing, so that only the boxes that stay are aligned; the carried
        // ones are positioned below instead.
        m_open.resize(wrap - first);
        FinishLine(false);
        y += h + m_s.lineGap;
        m_lineTop = y;
        const std::span<ColumnItem> word(items + wrap, at - wrap);
        for (ColumnItem& item : word) item.y = y;
        const LineExtent moved = CarryToLineStart<ColumnItem, ItemAccess>(word, kColumnLeft);
        x = moved.width;
        h = moved.height;
        m_out.lines.push_back({m_lineStart, y - m_s.lineGap});
        m_lineStart = static_cast<int>(wrap);
        // FinishLine emptied the list. The carried items are open again on the new line and will
        // be aligned when that line is finished.
        for (size_t i = wrap; i < at; ++i) m_open.push_back(i);
        return true;
    }

    // The nearest character before that is not a space, full stop, comma or line break.
    const ColumnItem* Reference() const {
        // Walks back over earlier lines and pages too, and gives null when no such character has
        // been laid out yet.
        for (auto it = m_out.items.rbegin(); it != m_out.items.rend(); ++it) {
            const tagTEXT_OBJDATA& o = *it->object;
            if (ColumnKind(o) == 1 && o.code != u' ' && o.code != u'.' && o.code != u',' && o.code != 10) return &*it;
        }
        return nullptr;
    }

    void Picture(tagTEXT_OBJDATA& o) {
        const int pw = std::max<int>(0, o.width), ph = std::max<int>(0, o.height);
        int cw = pw, chh = ph;
        const ColumnItem* ref = Reference();
        if (ref && ref->object->height > 0) {
            // A picture grows as the text near it did: a character of height 20 laid out 30 high
            // gives 1.5, so a 40 x 20 picture becomes 60 x 30. Without a usable reference it keeps
            // its own size.
            const double ratio = static_cast<double>(ref->height) / ref->object->height;
            cw = static_cast<int>(ratio * pw);
            chh = static_cast<int>(ratio * ph);
        }
        const int cap = std::max(0, m_width - kColumnPictureMargin);
        if (cw > cap) {
            // Worked out from the original size, not the scaled one, to keep the proportions: with
            // a client 800 wide the cap is 716, and a 1432 x 400 picture becomes 716 x 200.
            chh = pw > 0 ? static_cast<int>(static_cast<double>(cap) / pw * ph) : 0;
            cw = cap;
        }
        Place(o, cw, chh);
    }

    // The pen, and the height of the tallest box on the open line so far.
    int x = 0, y = 0, h = 0;

private:
    const CReflowColumnLayout::Request& m_r;
    const ColumnSettings& m_s;
    ColumnLayoutSet& m_out;
    int m_width = 0;
    int m_lineTop = kColumnTop;
    int m_lineStart = 0;
    std::vector<size_t> m_open;  // indexes of the open line's items
    const LineBreaks& m_breaks;
};

// The text as a pass lays it out, a unit an item, for the line-breaking rules: characters as
// they are, line breaks as line feeds, pictures as object boxes.
std::u16string LaidOutText(const DocTextLayer& layer, bool leftToRight) {
    std::u16string text;
    text.reserve(layer.objects.size());
    const size_t n = layer.pages.size();
    for (size_t k = 0; k < n; ++k)
        for (const tagTEXT_BLOCK& block : layer.pages[leftToRight ? k : n - 1 - k].blocks)
            for (const tagTEXT_OBJDATA& o : block.objects) {
                const int kind = ColumnKind(o);
                // Page order and this filter must stay the same as in RunPass: unit i of the text
                // has to stand for item i, or the wrap positions point at the wrong boxes.
                if (ColumnExcluded(o) || (kind != 1 && kind != 2 && kind != 5)) continue;
                text.push_back(kind == 2 ? kFigureBox : o.code == 10 ? u'\n' : static_cast<char16_t>(o.code));
            }
    return text;
}

PassEnd RunPass(const CReflowColumnLayout::Request& r, CReflowColumnLayout::State& state, ColumnLayoutSet& out) {
    if (!r.document) return PassEnd::Nothing;
    const ColumnSettings& s = r.settings;
    PassEnd end = PassEnd::Done;
    out.clientWidth = r.clientWidth;
    out.clientHeight = r.clientHeight;
    // A return inside this function only leaves the function itself, so the reason is carried out
    // in end. False from the call means the text layer was not available.
    const bool held = r.document->WithTextLayer([&](const DocTextLayer& layer) {
        const int n = static_cast<int>(layer.pages.size());
        out.pageStarts.reserve(static_cast<size_t>(n));
        out.items.reserve(layer.objects.size() + 16);
        // Kept in a local for the whole pass because the pen holds only a reference to it.
        const std::shared_ptr<const LineBreaks> breaks =
            SharedLineBreaks(TextKeyOf(layer, r.leftToRight), [&] { return LaidOutText(layer, r.leftToRight); });
        ColumnPourer pen(r, out, *breaks);
        const int emptyLine =
            r.fonts->Get(ColumnFontSpec(s, 10, nullptr, s.faceOverride ? s.face : s.defaultFace))
                ->Measure(*r.measurer, kWideSample)
                .height;
        // The font of the previous character is kept while its size, face and style repeat.
        ReflowFontPtr font;
        std::tuple<int, int, int> fontOf{-1, -1, -1};
        // Page by page, the document's closing is checked along with both flags; inside a page
        // only the flags are read.
        for (int k = 0; k < n; ++k) {
            if (r.document->IsClosing() || state.stop.load()) {
                end = PassEnd::Stopped;
                return;
            }
            if (state.restart.load()) {
                end = PassEnd::Abandoned;
                return;
            }
            // A right-to-left book is poured from its last page: with 5 pages the first round
            // takes page 4. The page tables of the set follow this order, not the document's.
            const int p = r.leftToRight ? k : n - 1 - k;
            for (const auto& m : r.media)
                if (m.page == p && m.rect.Width() > 0) pen.Media(m);
            // Added for each page reached, even one without objects, so the position in the table
            // stays the page's layout number.
            out.pageStarts.push_back(pen.Count());
            for (tagTEXT_BLOCK& block : layer.pages[static_cast<size_t>(p)].blocks) {
                std::vector<tagTEXT_OBJDATA>& objects = block.objects;
                for (size_t i = 0; i < objects.size(); ++i) {
                    // Relaxed reads are enough, since the flags carry no data with them; the
                    // request itself is fetched under the lock. Checking at each object keeps the
                    // delay before a new pass short.
                    if (state.stop.load(std::memory_order_relaxed)) {
                        end = PassEnd::Stopped;
                        return;
                    }
                    if (state.restart.load(std::memory_order_relaxed)) {
                        end = PassEnd::Abandoned;
                        return;
                    }
                    tagTEXT_OBJDATA& o = objects[i];
                    const int kind = ColumnKind(o);
                    if (ColumnExcluded(o) || (kind != 1 && kind != 2 && kind != 5)) continue;
                    if (kind == 2) {
                        pen.Picture(o);
                        continue;
                    }
                    if (o.code == 10) {
                        pen.Break(o, emptyLine);
                        continue;
                    }
                    // A run of like characters compares this key and skips the cache with its
                    // lock.
                    const std::tuple<int, int, int> key{ColumnObjectSize(s, o), s.fixedSize ? 0 : o.fontFace, o.style};
                    if (!font || key != fontOf) {
                        font = r.fonts->Get(ColumnFontSpec(s, std::get<0>(key), &o, ColumnObjectFace(s, o)));
                        fontOf = key;
                    }
                    // Only the next object of the same block is looked at; a half without its
                    // partner is measured alone below.
                    if (ColumnHigh(o.code) && i + 1 < objects.size() && ColumnLow(objects[i + 1].code)) {
                        // A pair is one glyph on its first unit; the second takes no room.
                        const gfx::TextExtent e = font->Measure(*r.measurer, o.code, objects[i + 1].code);
                        pen.Place(o, e.width, e.height);
                        // Still gets an item, so the item indexes stay in step with the text used
                        // for line breaking.
                        pen.Place(objects[i + 1], 0, e.height);
                        ++i;
                        continue;
                    }
                    const gfx::TextExtent e = font->Measure(*r.measurer, o.code);
                    pen.Place(o, e.width, e.height);
                }
            }
        }
        pen.FinishLine(true);
        out.penY = pen.y;
    });
    return held ? end : PassEnd::Nothing;
}

}  // namespace

CReflowColumnLayout::CReflowColumnLayout(IViewerDocument* document, IReflowColumnPort* port,
                                         gfx::TextMeasurer& measurer, LogFn log)
    : m_pDocument(document), m_pPort(port), m_measurer(measurer), m_log(std::move(log)), m_handle(this),
      m_state(std::make_shared<State>()) {
    if (!m_log) m_log = [](const std::string& line) { LogPrintf("%s", line.c_str()); };
    m_state->log = m_log;
    m_state->handle = m_handle;
    // One empty entry keeps the table from being empty before InitialUpdate fills it;
    // ColumnFontSpec turns an empty face into the default or the overriding one.
    m_settings.faceTable.push_back(std::string());
}

CReflowColumnLayout::~CReflowColumnLayout() {
    // Comes first, while the worker may still be running and posting through its own copy of the
    // handle.
    m_handle.Clear();
    if (!m_bStarted) return;
    std::shared_ptr<State> state = m_state;
    // The flag is set before the event, so the worker finds it when it wakes.
    state->stop = true;
    state->event.Set();
    bool ended;
    {
        std::unique_lock lock(state->doneLock);
        // The condition is tested under the lock, so a worker that finished before the wait began
        // is noticed at once.
        ended = state->doneSignal.wait_for(lock, std::chrono::milliseconds(kColumnStopWaitMs), [&] { return state->done; });
    }
    if (ended) {
        state->thread.join();
    } else {
        m_log(ColumnFormat("reflow column worker still running %d ms after the stop request; left to end on its own",
                     kColumnStopWaitMs));
        state->thread.detach();
    }
}

int CReflowColumnLayout::RunningWorkers() { return g_columnWorkers.load(); }

std::shared_ptr<const CReflowColumnLayout::Request> CReflowColumnLayout::MakeRequest() const {
    // Built on the calling thread, so the worker has no need to read the column's own members.
    // Without a document the direction is left to right and there is no media.
    auto r = std::make_shared<Request>();
    r->document = m_pDocument;
    r->measurer = &m_measurer;
    r->fonts = m_fonts;
    r->settings = m_settings;
    r->clientWidth = m_nClientWidth;
    r->clientHeight = m_nClientHeight;
    r->leftToRight = !m_pDocument || m_pDocument->IsLeftToRight(1);
    if (m_pDocument)
        for (const auto& item : m_pDocument->GetMediaList())
            if (item) {
                // A rectangle of negative size is taken as empty.
                ColumnRect rect{item->left, item->top, std::max(item->left, item->right),
                                std::max(item->top, item->bottom)};
                r->media.push_back({item.get(), item->page, rect});
            }
    return r;
}

void CReflowColumnLayout::StoreRequest() {
    auto request = MakeRequest();
    // Only the swap is under the lock. A pass still working on the older request holds its own
    // reference to it.
    std::lock_guard lock(m_state->lock);
    m_state->request = std::move(request);
}

void CReflowColumnLayout::RequestLayout() {
    // Has to precede the flag: the worker clears the flag first and reads the request second, so a
    // flag it has seen stands for a request at least that new.
    StoreRequest();
    if (!m_bStarted) return;
    // The flag turns a running pass over; the event wakes a waiting worker.
    m_state->restart = true;
    m_state->event.Set();
}

void CReflowColumnLayout::StartWorker() {
    if (m_bStarted) return;
    m_bStarted = true;
    // Stored before the thread starts, but no flag is raised here: the worker goes to wait, and
    // its first pass comes with the next RequestLayout.
    StoreRequest();
    std::shared_ptr<State> state = m_state;
    g_columnWorkers.fetch_add(1);
    state->thread = std::thread([state] {
        for (;;) {
            state->waiting = true;
            bool stop = state->stop.load();
            // A request consumed here is never lost: one made after this point sets the flag
            // again, and the pass it interrupts is run anew.
            while (!stop && !state->restart.exchange(false)) {
                // The event may still be set from a request whose flag was already taken without
                // waiting. The wait then returns at once, the loop finds no flag and waits again.
                state->event.Wait();
                stop = state->stop.load();
            }
            state->waiting = false;
            if (stop) break;
            std::shared_ptr<const Request> request;
            {
                std::lock_guard lock(state->lock);
                request = state->request;
            }
            if (!request) continue;
            state->started.fetch_add(1);
            const auto begin = std::chrono::steady_clock::now();
            ColumnLayoutSet set;
            const PassEnd end = RunPass(*request, *state, set);
            // A closing document ends up here too. The thread then ends for good, and later
            // requests start no pass because the column still counts as started.
            if (end == PassEnd::Stopped) break;
            if (end == PassEnd::Abandoned) {
                state->abandoned.fetch_add(1);
                // RunPass only reads the restart flag, so it is still set here and the loop above
                // goes through without waiting. The half-filled set is dropped.
                continue;
            }
            if (end == PassEnd::Nothing) continue;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
            state->log(ColumnFormat("reflow view Calc end : %d ms", static_cast<int>(ms.count())));
            if (state->stop.load()) break;
            // Read before the set is moved away below. A client height of 600 and a pen at 1015
            // give positions up to 1614 and a page of 600.
            const int maxPos = request->clientHeight + set.penY - 1;
            const int page = request->clientHeight;
            state->Publish(std::move(set));
            // The window is the UI thread's: the range and the return to the page go there.
            state->handle.Post([maxPos, page](CReflowColumnLayout& self) {
                // Set after the publication, so whoever sees it true finds a set in Published. It
                // is set even when the document is closing and the port is not told.
                self.m_bLayoutDone = true;
                if (self.m_pDocument && self.m_pDocument->IsClosing()) return;
                if (self.m_pPort) self.m_pPort->OnLayoutPublished(maxPos, page);
            });
        }
        {
            // Reached by every way out of the loop. Setting the flag under the lock keeps the
            // destructor from missing the signal between its test and its wait.
            std::lock_guard lock(state->doneLock);
            state->done = true;
            state->doneSignal.notify_all();
        }
        g_columnWorkers.fetch_sub(1);
    });
}

bool CReflowColumnLayout::LayoutNow() {
    auto request = MakeRequest();
    // A state of its own, whose flags nobody sets, so the worker's requests do not interrupt this
    // pass; only a closing document does. The set is still published through the shared state and
    // numbered with the worker's, but the port is not called.
    State scratch;
    ColumnLayoutSet set;
    if (RunPass(*request, scratch, set) != PassEnd::Done) return false;
    m_state->Publish(std::move(set));
    m_bLayoutDone = true;
    return true;
}

bool CReflowColumnLayout::IsWaiting() const { return m_state->waiting.load(); }
int CReflowColumnLayout::PassesStarted() const { return m_state->started.load(); }
int CReflowColumnLayout::PassesAbandoned() const { return m_state->abandoned.load(); }

ColumnLayoutPtr CReflowColumnLayout::Published() const {
    // Copying the pointer is all that happens under the lock. It is null until a first pass has
    // been published.
    std::lock_guard lock(m_state->lock);
    return m_state->published;
}

ReflowFontPtr CReflowColumnLayout::FontOf(const tagTEXT_OBJDATA& object) const {
    // Goes through the same size, face and cache functions as a pass does, but with the current
    // settings, so it belongs on the thread that changes them.
    return m_fonts->Get(ColumnFontSpec(m_settings, ColumnObjectSize(m_settings, object), &object,
                                       ColumnObjectFace(m_settings, object)));
}

void CReflowColumnLayout::InitialUpdate(const std::string& defaultFace) {
    m_settings.defaultFace = defaultFace;
    int smallest = m_pDocument ? m_pDocument->GetDefaultTextMinSize() : 0;
    // Stands in for a missing size, which also keeps the scale's division in TakeTextSetting from
    // dividing by zero.
    if (smallest <= 0 || smallest == INT_MAX) smallest = kColumnFallbackMinSize;
    m_settings.fontSize = m_settings.minTextSize = smallest;
    if (tagReflowSetting* record = m_pDocument ? m_pDocument->GetReflowSetting() : nullptr)
        TakeTextSetting(m_settings, *record, smallest);
    // The book's faces; a book without its own gets the column's face.
    m_settings.faceTable.clear();
    if (m_pDocument) {
        int count = 0;
        const std::vector<std::u16string> names = m_pDocument->GetReflowFonts(count);
        // Bounded by the list and by the reported count, whichever is smaller; a negative count
        // takes no names.
        for (size_t i = 0; i < names.size() && i < static_cast<size_t>(std::max(count, 0)); ++i)
            m_settings.faceTable.push_back(FaceNameFromBook(names[i]));
    }
    // Comes after the record was read, because it depends on whether the settings override the
    // face. It also keeps the table at one entry or more.
    if (m_settings.faceTable.empty())
        m_settings.faceTable.push_back(m_settings.faceOverride ? m_settings.face : m_settings.defaultFace);
    StartWorker();
}

int CReflowColumnLayout::ApplyTextSetting() {
    tagReflowSetting* record = m_pDocument ? m_pDocument->GetReflowSetting() : nullptr;
    if (record) {
        int smallest = m_pDocument->GetDefaultTextMinSize();
        if (smallest <= 0 || smallest == INT_MAX) smallest = kColumnFallbackMinSize;
        // Fonts in use by a running pass stay alive while it holds them; the pass is turned
        // over below and measures again in the new ones.
        if (TakeTextSetting(m_settings, *record, smallest).fonts) m_fonts->Clear();
    }
    // Done even without a record, and after the settings were changed, because the request copies
    // them.
    RequestLayout();
    if (!m_pDocument) return 0;
    const int count = m_pDocument->GetTotalPage();
    int page = std::clamp(m_pDocument->GetCurrentPage(), 0, std::max(0, count - 1));
    if (!m_pDocument->IsLeftToRight(1)) {
        // Turns the document's page into layout order: page 2 of 10 becomes 7. With no pages this
        // gives -1, which the return raises to 0.
        page = count - 1 - page;
        m_log(ColumnFormat("reflow view 내부 페이지 처리 : %d", page));
    }
    return std::max(0, page);
}

void CReflowColumnLayout::SetClientSize(int width, int height) {
    // An empty client area keeps the last usable size, and an unchanged size does not throw away a
    // running pass. Before the worker runs the size is only remembered.
    if (width <= 0 || height <= 0) return;
    if (width == m_nClientWidth && height == m_nClientHeight) return;
    m_nClientWidth = width;
    m_nClientHeight = height;
    RequestLayout();
}

}  // namespace reflow
