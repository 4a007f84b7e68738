#include "reader/reflow/discrete_layout.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>

#include "reader/common/reader_log.h"
#include "reader/reflow/line_breaks.h"
#include "res/resource_library.h"

namespace reflow {

namespace {

constexpr int kDefaultFaceString = 61481;
// The book's smallest size when its text layer has no sized characters.
constexpr int kFallbackMinSize = 10;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

bool SameFaceIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::u16string FaceFromSetting(const tagReflowSetting& s) {
    std::u16string face;
    for (char16_t c : s.szFaceName) {
        if (!c) break;
        face += c;
    }
    return face;  // at most 64 units even without a terminator
}

// Fits w x h into the box, scaling down only and keeping the aspect ratio; `keepOne` keeps a
// side that is not 0 at least 1 pixel.
void Fit(int w, int h, int boxW, int boxH, bool keepOne, int& outW, int& outH) {
    w = std::max(0, w);
    h = std::max(0, h);
    if (w <= boxW && h <= boxH) {
        outW = w;
        outH = h;
        return;
    }
    double s = 1.0;
    if (w > 0) s = std::min(s, std::max(0, boxW) / static_cast<double>(w));
    if (h > 0) s = std::min(s, std::max(0, boxH) / static_cast<double>(h));
    outW = static_cast<int>(w * s);
    outH = static_cast<int>(h * s);
    if (keepOne) {
        if (w > 0) outW = std::max(outW, 1);
        if (h > 0) outH = std::max(outH, 1);
    }
}

std::atomic<int> g_runningWorkers{0};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
int Kind(const tagTEXT_OBJDATA& o) { return o.flags & 0x07; }
bool Excluded(const tagTEXT_OBJDATA& o) { return (o.flags & 0x10) != 0; }

}  // namespace

struct CDiscreteReflowLayout::Run {
    int phase = 0;
    uint64_t generation = 0;
    IViewerDocument* document = nullptr;
    gfx::TextMeasurer* measurer = nullptr;
    std::shared_ptr<ReflowFontCache> fonts;
    LogFn log;
    std::atomic<bool> stop{false};
    std::atomic<bool> sizing{false};

    // The settings and geometry when the run started.
    bool fixedSize = false;
    int fontSize = 0;
    float scale = 1.0f;
    int lineGap = 15, indent = 10, align = 0;
    bool leftToRight = true;
    int columnWidth[2] = {0, 0}, columnHeight[2] = {0, 0};
    struct Media {
        const tagMediaObject* item;
        int page, width, height;
    };
    std::vector<Media> media;

    Tables tables;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;

    // The worker's last act: nothing of the run or the book is touched after it.
    void Finish() {
        {
            std::lock_guard lock(doneLock);
            done = true;
            doneSignal.notify_all();
        }
        g_runningWorkers.fetch_sub(1);
    }
    tagReflowFontKey KeyOf(const tagTEXT_OBJDATA& o) const {
        if (fixedSize) return {fontSize, 0, static_cast<int16_t>(o.style)};
        return {o.fontSize, static_cast<int16_t>(std::min<int>(o.fontFace, INT16_MAX)), static_cast<int16_t>(o.style)};
    }
};

struct CDiscreteReflowLayout::Worker {
    std::thread thread;
    std::shared_ptr<Run> run;
};

CDiscreteReflowLayout::CDiscreteReflowLayout(IViewerDocument* document, IDiscreteReflowPort* port,
                                             gfx::TextMeasurer& measurer, LogFn log)
    : m_pDocument(document), m_pPort(port), m_measurer(measurer), m_log(std::move(log)), m_handle(this) {
    if (!m_log) m_log = [](const std::string& line) { LogPrintf("%s", line.c_str()); };
}

CDiscreteReflowLayout::~CDiscreteReflowLayout() {
    m_handle.Clear();
    StopWorker();
}

void CDiscreteReflowLayout::Log(const std::string& line) const { m_log(line); }

int CDiscreteReflowLayout::ReadMinTextSize() const {
    const int size = m_pDocument ? m_pDocument->GetDefaultTextMinSize() : 0;
    return size <= 0 || size == INT_MAX ? kFallbackMinSize : size;
}

ReflowFontRules CDiscreteReflowLayout::CurrentRules() const {
    ReflowFontRules rules;
    rules.scale = m_fFontScale;
    rules.faceOverride = m_bFaceOverride;
    rules.faceName = gfx::Utf16ToUtf8(m_strFaceName);
    rules.faceNames = m_arFaceNames;
    rules.styleOverride = m_bStyleOverride;
    rules.fontStyle = m_nFontStyle;
    return rules;
}

void CDiscreteReflowLayout::InitialUpdate() {
    if (m_pPort) m_pPort->BeforeLayoutChange();
    m_nFirstShownObject = m_nPlaceObject = -1;
    m_bGoToDocPage = true;
    tagReflowSetting* s = m_pDocument ? m_pDocument->GetReflowSetting() : nullptr;
    if (s) {
        if (s->crBack == 0xFFFFFFFFu) s->crBack = 0xFFFFFF;
        m_crBackground = s->crBack;
        m_bColorOverride = s->crText != -1;
        m_crText = m_bColorOverride ? static_cast<uint32_t>(s->crText) : 0;
        m_bStyleOverride = s->nFontStyle != -1;
        m_nFontStyle = s->nFontStyle;
        m_strFaceName = FaceFromSetting(*s);
        m_bFaceOverride = !m_strFaceName.empty();
        m_bFixedSize = s->bFixedSize != 0;
        m_nLineGap = s->nLineGap;
        m_nIndent = s->nIndent;
        m_nAlign = s->nAlign;
        m_bSmoothText = s->bSmoothText != 0;
    }
    m_nMinTextSize = ReadMinTextSize();
    m_nFontSize = m_nMinTextSize;
    if (s) s->nFontSize = m_nMinTextSize;
    m_fFontScale = 1.0f;
    m_arFaceNames.clear();
    m_arFaceNames.push_back(res::LoadString(kDefaultFaceString));
    if (m_pDocument) {
        int count = 0;
        const std::vector<std::u16string> names = m_pDocument->GetReflowFonts(count);
        for (size_t i = 0; i < names.size() && i < static_cast<size_t>(std::max(count, 0)); ++i)
            m_arFaceNames.push_back(FaceNameFromBook(names[i]));
    }
    m_fonts->Reset(CurrentRules());
}

void CDiscreteReflowLayout::SetClientSize(int width, int height) {
    m_nClientWidth = width;
    m_nClientHeight = height;
}

TextRect CDiscreteReflowLayout::GetTextRect(bool first) {
    TextRectInput in;
    in.mode = m_nViewMode;
    in.clientWidth = m_nClientWidth;
    in.clientHeight = m_nClientHeight;
    if (m_pDocument) {
        tagSIZE size{};
        if (m_pDocument->GetLayoutPageSize(0, size)) {
            in.pageWidth = size.cx;
            in.pageHeight = size.cy;
        }
        in.dpi = m_pDocument->GetDPI(0);
        in.pageCount = m_pDocument->GetTotalPage();
    }
    const TextRectResult r = reflow::GetTextRect(in, first);
    m_fBookEdge = r.bookEdge;
    m_fAreaRatio = r.areaRatio;
    return r.rect;
}

tagReflowFontKey CDiscreteReflowLayout::FontKeyOf(const tagTEXT_OBJDATA& o) const {
    if (m_bFixedSize) return {m_nFontSize, 0, static_cast<int16_t>(o.style)};
    return {o.fontSize, static_cast<int16_t>(std::min<int>(o.fontFace, INT16_MAX)), static_cast<int16_t>(o.style)};
}

// --- applying the settings ---------------------------------------------------------------------------

void CDiscreteReflowLayout::ApplyTextSetting(bool force) {
    if (m_pPort) m_pPort->BeforeLayoutChange();
    tagReflowSetting* s = m_pDocument ? m_pDocument->GetReflowSetting() : nullptr;
    if (!s) return;
    bool change = false;

    if (s->crBack == 0xFFFFFFFFu) s->crBack = 0xFFFFFF;
    m_crBackground = s->crBack;

    if (s->crText == -1) {
        m_bColorOverride = false;
        m_crText = 0;
    } else if (static_cast<uint32_t>(s->crText) != m_crText) {
        m_crText = static_cast<uint32_t>(s->crText);
        m_bColorOverride = true;
    }

    const std::u16string face = FaceFromSetting(*s);
    if (face.empty()) {
        if (m_bFaceOverride) change = true;
        m_bFaceOverride = false;
        m_strFaceName.clear();
    } else if (!SameFaceIgnoringCase(face, m_strFaceName) || !m_bFaceOverride) {
        m_strFaceName = face;
        m_bFaceOverride = true;
        change = true;
    }

    const bool fixed = s->bFixedSize != 0;
    if (s->nFontSize != -1 && s->nFontSize != m_nFontSize) {
        m_nFontSize = s->nFontSize;
        m_nMinTextSize = ReadMinTextSize();
        m_fFontScale = fixed ? 1.0f : static_cast<float>(static_cast<double>(m_nFontSize) / m_nMinTextSize);
        change = true;
    } else if (s->nFontSize != -1 && fixed && m_fFontScale != 1.0f) {
        m_fFontScale = 1.0f;
        change = true;
    } else if (s->nFontSize == -1) {
        const int smallest = ReadMinTextSize();
        if (m_nFontSize != smallest || m_fFontScale != 1.0f) change = true;
        s->nFontSize = m_nFontSize = m_nMinTextSize = smallest;
        m_fFontScale = 1.0f;
    }
    // Any change of the fixed-size switch changes every font.
    if (fixed != m_bFixedSize) {
        m_bFixedSize = fixed;
        m_fFontScale = fixed ? 1.0f : static_cast<float>(static_cast<double>(m_nFontSize) / m_nMinTextSize);
        change = true;
    }

    if (s->nFontStyle == -1) {
        if (m_bStyleOverride) change = true;
        m_bStyleOverride = false;
    } else if (s->nFontStyle != m_nFontStyle || !m_bStyleOverride) {
        m_nFontStyle = s->nFontStyle;
        m_bStyleOverride = true;
        change = true;
    }

    m_nLineGap = s->nLineGap;
    m_nIndent = s->nIndent;
    m_nAlign = s->nAlign;
    m_bSmoothText = s->bSmoothText != 0;

    if (change)
        StartCalcThread(0);
    else if (force)
        StartCalcThread(1);
}

// --- the worker --------------------------------------------------------------------------------------

std::shared_ptr<CDiscreteReflowLayout::Run> CDiscreteReflowLayout::MakeRun(int phase) {
    auto run = std::make_shared<Run>();
    run->phase = phase;
    run->generation = m_generation;
    run->document = m_pDocument;
    run->measurer = &m_measurer;
    run->fonts = m_fonts;
    run->log = m_log;
    run->fixedSize = m_bFixedSize;
    run->fontSize = m_nFontSize;
    run->scale = m_fFontScale;
    run->lineGap = m_nLineGap;
    run->indent = m_nIndent;
    run->align = m_nAlign;
    run->leftToRight = !m_pDocument || m_pDocument->IsLeftToRight(m_nViewMode);
    if (phase == 1) run->tables = std::move(m_spare);
    for (int i = 0; i < 2; ++i) {
        const TextRect r = GetTextRect(i == 0);
        run->columnWidth[i] = r.Width();
        run->columnHeight[i] = r.Height();
    }
    if (m_pDocument)
        for (const auto& item : m_pDocument->GetMediaList())
            if (item)
                run->media.push_back({item.get(), item->page, std::max(0, item->right - item->left),
                                      std::max(0, item->bottom - item->top)});
    return run;
}

bool CDiscreteReflowLayout::StopWorker(int waitMs) {
    if (!m_worker) return true;
    std::shared_ptr<Run> run = m_worker->run;
    run->stop = true;
    bool ended;
    {
        std::unique_lock lock(run->doneLock);
        ended = run->doneSignal.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                                         [&] { return run->done; });
    }
    if (ended) {
        m_worker->thread.join();
    } else {
        Log(Format("layout worker still running %d ms after the stop request; left to end on its own", waitMs));
        m_worker->thread.detach();
    }
    m_worker.reset();
    return ended;
}

void CDiscreteReflowLayout::StartCalcThread(int phase) {
    if (m_pPort) m_pPort->BeforeLayoutChange();
    if (!m_pDocument || m_pDocument->IsClosing() || !m_pDocument->IsReflowViewEnable()) return;
    if (phase == 1 && !m_bSized) phase = 0;
    StopWorker();
    if (m_pPort) m_pPort->KillTimer(kTimerEndCalc);
    m_finished.reset();
    ++m_generation;
    {
        std::lock_guard lock(m_readyLock);
        if (phase == 1) Log("CALC_POSITION : not ready");
        m_bLayoutReady = false;
    }
    if (phase == 0) {
        m_bSized = false;
        m_fonts->Reset(CurrentRules());
    }
    std::shared_ptr<Run> run = MakeRun(phase);
    m_worker = std::make_unique<Worker>();
    m_worker->run = run;
    if (phase == 0) run->sizing = true;
    auto handle = m_handle;
    g_runningWorkers.fetch_add(1);
    if (phase == 0) {
        m_worker->thread = std::thread([run, handle] {
            run->log("CalcObjSize");
            const int result = SizePhase(*run);
            run->sizing = false;
            if (result && !run->stop) {
                handle.Post([](CDiscreteReflowLayout& self) {
                    if (self.m_pPort) self.m_pPort->Invalidate();
                });
                run->log("send calc end msg");
                const uint64_t generation = run->generation;
                handle.Post([generation](CDiscreteReflowLayout& self) {
                    if (self.m_generation != generation || !self.m_worker) return;
                    self.StopWorker();  // the worker has ended or is ending: join it
                    self.OnEndCalcSize();
                });
            }
            run->Finish();
        });
    } else {
        m_worker->thread = std::thread([run, handle] {
            run->log("CalcObjPosition");
            const int result = PositionPhase(*run, run->tables);
            if (!result || run->stop) {
                run->log(Format("calcobjposition result = %d", run->stop ? 0 : result));
            } else {
                run->log("send calc end msg");
                handle.Post([run](CDiscreteReflowLayout& self) {
                    if (self.m_generation != run->generation || !self.m_worker) return;
                    self.StopWorker();
                    self.m_finished = run;
                    self.OnPositionDone(run->generation);
                });
            }
            run->Finish();
        });
    }
}

void CDiscreteReflowLayout::OnEndCalcSize() {
    Log("End CalcSize\n");
    m_bSized = true;
    StartCalcThread(1);
}

void CDiscreteReflowLayout::OnPositionDone(uint64_t) {
    if (m_pPort) m_pPort->StartTimer(kTimerEndCalc, kEndCalcDelayMs);
}

void CDiscreteReflowLayout::OnTimer(int id) {
    if (id != kTimerEndCalc) return;
    if (m_pPort) m_pPort->KillTimer(kTimerEndCalc);
    if (!m_finished) return;
    const uint64_t generation = m_generation;
    m_handle.Post([generation](CDiscreteReflowLayout& self) {
        if (self.m_generation == generation) self.OnEndCalcPosition();
    });
}

void CDiscreteReflowLayout::TakeTables(Tables&& tables) {
    std::swap(m_vecObjects, tables.objects);
    std::swap(m_vecScreenPageStart, tables.screenPageStart);
    std::swap(m_vecPageFirstObject, tables.pageFirstObject);
    std::swap(m_vecPageScreenPage, tables.pageScreenPage);
    std::swap(m_mapMediaPlace, tables.mediaPlace);
    ++m_tablesVersion;
    // The old tables' room serves the next run (a book's tables are large).
    m_spare = std::move(tables);
}

void CDiscreteReflowLayout::OnEndCalcPosition() {
    Log("wmEndCalcPosition \n");
    if (m_finished) {
        TakeTables(std::move(m_finished->tables));
        m_finished.reset();
    }
    m_nScreenPages = static_cast<int>(m_vecScreenPageStart.size());
    if (m_bGoToDocPage) {
        m_bGoToDocPage = false;
        if (m_pPort) m_pPort->GoToDocPage();
    } else if (m_nPlaceObject != -1) {
        // The reader's place, not the first object of the page it was on: a page of the new
        // layout may start earlier, and taking its start as the place would move the reader
        // back a little with every layout.
        const int place = m_nPlaceObject;
        int screenPage = m_nScreenPages - 1;
        if (m_nScreenPages >= 2) {
            auto it = std::upper_bound(m_vecScreenPageStart.begin(), m_vecScreenPageStart.end(), place);
            screenPage = std::max(0, static_cast<int>(it - m_vecScreenPageStart.begin()) - 1);
        }
        if (m_pPort) m_pPort->GoToPlace(screenPage, place);
        m_nPlaceObject = place;
    }
    if (m_pPort) {
        m_pPort->EndWaitCursor();
        m_pPort->Invalidate();
    }
    std::lock_guard lock(m_readyLock);
    Log("Ready!");
    m_bLayoutReady = true;
}

int CDiscreteReflowLayout::RunningWorkers() { return g_runningWorkers.load(); }

int CDiscreteReflowLayout::GetRunningPhase() const { return m_worker ? m_worker->run->phase : -1; }

bool CDiscreteReflowLayout::IsSizing() const { return m_worker && m_worker->run->sizing.load(); }

bool CDiscreteReflowLayout::IsLayoutReady() const {
    std::lock_guard lock(m_readyLock);
    return m_bLayoutReady;
}

int CDiscreteReflowLayout::CalcObjSize() {
    m_fonts->Reset(CurrentRules());
    std::shared_ptr<Run> run = MakeRun(0);
    const int result = SizePhase(*run);
    m_bSized = result == 1;
    return result;
}

int CDiscreteReflowLayout::CalcObjPosition() {
    std::shared_ptr<Run> run = MakeRun(1);
    const int result = PositionPhase(*run, run->tables);
    if (result) {
        TakeTables(std::move(run->tables));
        m_nScreenPages = static_cast<int>(m_vecScreenPageStart.size());
    }
    return result;
}

// --- the size phase ----------------------------------------------------------------------------------

int CDiscreteReflowLayout::SizePhase(Run& run) {
    if (!run.document) return 0;
    int result = 1;
    const bool held = run.document->WithTextLayer([&](const DocTextLayer& layer) {
        ReflowFontPtr font;
        tagReflowFontKey fontKey{-1, -1, -1};
        for (tagTEXT_PAGEOBJECT& page : layer.pages) {
            for (tagTEXT_BLOCK& block : page.blocks) {
                std::vector<tagTEXT_OBJDATA>& objects = block.objects;
                for (size_t i = 0; i < objects.size(); ++i) {
                    if (run.stop.load(std::memory_order_relaxed)) {
                        result = 0;
                        return;
                    }
                    tagTEXT_OBJDATA& o = objects[i];
                    const int kind = Kind(o);
                    if (Excluded(o) || (kind != 1 && kind != 4)) continue;
                    if (o.code == 10) {
                        o.layoutX = o.layoutY = 0;
                        continue;
                    }
                    const tagReflowFontKey key = run.KeyOf(o);
                    if (!font || key != fontKey) {
                        font = run.fonts->Get(key);
                        fontKey = key;
                    }
                    if (IsHighSurrogate(o.code) && i + 1 < objects.size() && IsLowSurrogate(objects[i + 1].code)) {
                        // One glyph on the first unit; the second takes no room.
                        const gfx::TextExtent e = font->Measure(*run.measurer, o.code, objects[i + 1].code);
                        o.layoutWidth = e.width;
                        o.layoutHeight = e.height;
                        objects[i + 1].layoutWidth = 0;
                        objects[i + 1].layoutHeight = e.height;
                        ++i;
                        continue;
                    }
                    const gfx::TextExtent e = font->Measure(*run.measurer, o.code);
                    o.layoutWidth = e.width;
                    o.layoutHeight = e.height;
                }
            }
        }
    });
    return held ? result : 0;
}

// --- the position phase ------------------------------------------------------------------------------

namespace {

// The position phase asks whether to stop at the start of each block and then after every
// this many of its objects.
constexpr size_t kObjectsPerStopCheck = 256;

// The phase is bound by fetching the packed records from memory; it asks for the bytes this
// far ahead while it works on the current record (past a block's end the hint fetches
// nothing of use, and a prefetch never faults).
constexpr uintptr_t kPrefetchBytes = 96 * sizeof(tagTEXT_OBJDATA);

// The font bytes of a record (size, face and style, side by side), as one number.
uint32_t FontBytes(const tagTEXT_OBJDATA& o) {
    static_assert(offsetof(tagTEXT_OBJDATA, style) == offsetof(tagTEXT_OBJDATA, fontSize) + 3);
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(&o) + offsetof(tagTEXT_OBJDATA, fontSize), sizeof bytes);
    return bytes;
}

// The font bytes that make a record's font key: the style alone when every character takes
// the one fixed size.
uint32_t FontBytesMask(bool fixedSize) {
    tagTEXT_OBJDATA mask;
    mask.style = 0xFF;
    if (!fixedSize) {
        mask.fontSize = 0xFF;
        mask.fontFace = 0xFFFF;
    }
    return FontBytes(mask);
}

// A placed text object as a box of a line.
struct ObjectAccess {
    static int X(const tagTEXT_OBJDATA* o) { return o->layoutX; }
    static int Width(const tagTEXT_OBJDATA* o) { return o->layoutWidth; }
    static int Height(const tagTEXT_OBJDATA* o) { return o->layoutHeight; }
    static char16_t Code(const tagTEXT_OBJDATA* o) { return o->code; }
    static void SetX(tagTEXT_OBJDATA* o, int v) { o->layoutX = v; }
    static void SetY(tagTEXT_OBJDATA* o, int v) { o->layoutY = v; }
    static void SetWidth(tagTEXT_OBJDATA* o, int v) { o->layoutWidth = v; }
};

// The space of the last font a space was met in: spaces are measured per font, and a book's
// spaces come in a few fonts.
struct SpaceMeasure {
    uint32_t mask = 0;  // the font bytes that make the font (FontBytesMask)
    uint32_t font = 0;  // the font bytes of the measured space
    bool measured = false;
    gfx::TextExtent extent;
};

// The pen of the position phase and the tables it fills.
class Pourer {
public:
    Pourer(const CDiscreteReflowLayout::Run& run, tagTEXT_OBJDATA** objects,
           std::vector<int>& starts, int gap, int indent, int align, float scale, const int* widths,
           const int* heights, const LineBreaks& breaks)
        : m_objects(objects), m_starts(starts), m_gap(gap), m_indent(indent), m_align(align),
          m_emptyLine(static_cast<int>(scale * 10)), m_widths(widths), m_heights(heights), m_run(run),
          m_breaks(breaks) {}

    int ColW() const { return m_widths[m_col]; }
    int ColH() const { return m_heights[m_col]; }
    int ScreenPage() const { return static_cast<int>(m_starts.size()) - 1; }
    size_t Count() const { return m_count; }

    void NewScreenPage(size_t at) {
        m_starts.push_back(static_cast<int>(at));
        m_col ^= 1;
    }

    void FinishPending(bool last) {
        FinishLineOf<tagTEXT_OBJDATA*, ObjectAccess>(std::span(m_objects + m_lineStart, m_count - m_lineStart), y, h,
                                                     ColW(), m_align, last);
        m_lineStart = m_count;
    }

    // An object's y comes when its line is finished, on the line's bottom.
    void Place(tagTEXT_OBJDATA& o, int px) { o.layoutX = px; }

    // The objects of the line being built are the last ones placed; a break is no part of it.
    void Append(tagTEXT_OBJDATA& o, bool pending) {
        m_objects[m_count++] = &o;
        if (!pending) m_lineStart = m_count;
    }

    void Break(tagTEXT_OBJDATA& o) {
        FinishPending(true);
        o.layoutX = o.layoutY = 0;
        o.layoutWidth = o.layoutHeight = 0;
        y += (h ? h : m_emptyLine) + m_gap;
        h = 0;
        x = m_indent;
        Append(o, false);
        if (y > ColH()) {
            y = 0;
            NewScreenPage(m_count);
            m_hasContent = false;
        }
    }

    // Places objects[i], objects[i + 1] ... up to `end` while each is a character (no line
    // feed) that fits on the line being built, a space only in the font of `spaces`; returns
    // the index of the first object it left, which the caller places one at a time. Most of
    // a book's objects go this way, so its state stays in registers here (the records'
    // fields could otherwise alias the pen's own).
    size_t PlainCharacters(tagTEXT_OBJDATA* objects, size_t i, size_t end, const SpaceMeasure& spaces) {
        int px = x, ph = h;
        const int colW = ColW(), limit = ColH() - y;
        int ink = 0;
        size_t n = m_count;
        tagTEXT_OBJDATA** const placed = m_objects;
        const uint32_t spaceFont = spaces.font, fontMask = spaces.mask;
        const bool unmeasured = !spaces.measured;
        const int spaceW = spaces.extent.width, spaceH = spaces.extent.height;
        for (; i < end; ++i) {
            tagTEXT_OBJDATA& o = objects[i];
            __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&o) + kPrefetchBytes), 1);
            if ((o.flags & 0x17) != 1 || o.code == 10) break;
            const bool space = o.code == u' ';
            if (space & (((FontBytes(o) & fontMask) != spaceFont) | unmeasured)) break;
            const int pick = -static_cast<int>(space);  // all ones for a space
            const int w = (spaceW & pick) | (o.layoutWidth & ~pick);
            const int ht = (spaceH & pick) | (o.layoutHeight & ~pick);
            if ((ht > limit) | (px + w > colW)) break;
            o.layoutWidth = w;
            o.layoutHeight = ht;
            o.layoutX = px;
            ph = std::max(ph, ht);
            px += w;
            ink |= ~pick;
            placed[n++] = &o;
        }
        x = px;
        h = ph;
        m_hasContent = m_hasContent | (ink != 0);
        m_count = n;
        return i;
    }

    // A character other than a line feed; a space takes `spaceExtent`, the space of its font.
    // Whether it is a space is used without branching on it wherever it can be (spaces stand
    // at unpredictable places in running text).
    void Character(tagTEXT_OBJDATA& o, bool space, gfx::TextExtent spaceExtent) {
        const int pick = -static_cast<int>(space);  // all ones for a space
        const int w = (spaceExtent.width & pick) | (o.layoutWidth & ~pick);
        const int ht = (spaceExtent.height & pick) | (o.layoutHeight & ~pick);
        o.layoutWidth = w;
        o.layoutHeight = ht;
        if (y + ht > ColH()) {
            FinishPending(false);
            NewScreenPage(m_count);
            y = 0;
            h = ht;
            x = w;
            m_hasContent = !space;
            Place(o, 0);
        } else if (x + w > ColW() && CarryLastWord() && x + w <= ColW()) {
            // The word this box ends went to a line of its own, where the box fits after it.
            Place(o, x);
            h = std::max(h, ht);
            x += w;
            m_hasContent = m_hasContent | !space;
        } else if (x + w > ColW()) {
            FinishPending(false);
            y += h + m_gap;
            if (y + ht > ColH()) {
                y = 0;
                NewScreenPage(m_count);
                m_hasContent = !space;
            }
            Place(o, 0);
            h = ht;
            x = w;
        } else {
            Place(o, x);
            h = std::max(h, ht);
            x += w;
            m_hasContent = m_hasContent | !space;
        }
        Append(o, true);
    }

    // The box about to be placed does not fit on the line: where the line may not end before
    // it, the word it ends goes to the start of a new line (a new screen page when the column
    // is full), and the line before is finished. False when there is no such word (the box
    // may start a line, or the word alone is wider than the line).
    bool CarryLastWord() {
        const size_t wrap = m_breaks.WrapAt(m_lineStart, m_count);
        if (wrap <= m_lineStart || wrap >= m_count) return false;
        const std::span<tagTEXT_OBJDATA*> line(m_objects + m_lineStart, wrap - m_lineStart);
        h = TallestOf<tagTEXT_OBJDATA*, ObjectAccess>(line);
        FinishLineOf<tagTEXT_OBJDATA*, ObjectAccess>(line, y, h, ColW(), m_align, false);
        m_lineStart = wrap;
        y += h + m_gap;
        const LineExtent word =
            CarryToLineStart<tagTEXT_OBJDATA*, ObjectAccess>(std::span(m_objects + wrap, m_count - wrap), 0);
        x = word.width;
        h = word.height;
        if (y + h > ColH()) {
            y = 0;
            NewScreenPage(wrap);
            m_hasContent = true;
        }
        return true;
    }

    // Figures take their scale from the last character placed that is not a space, full stop
    // or comma, the text's first object excepted. It is looked for only when a figure comes,
    // among the objects placed since the last look.
    const tagTEXT_OBJDATA* Reference() {
        for (size_t j = m_count; j > std::max<size_t>(m_referenceSearched, 1);) {
            const tagTEXT_OBJDATA& o = *m_objects[--j];
            const int c = o.code;
            if (Kind(o) == 1 && c != 10 && c != ' ' && c != '.' && c != ',') {
                m_reference = &o;
                break;
            }
        }
        m_referenceSearched = m_count;
        return m_reference;
    }

    void Figure(tagTEXT_OBJDATA& o) {
        int baseW = std::max<int>(0, o.width), baseH = std::max<int>(0, o.height);
        const tagTEXT_OBJDATA* reference = Reference();
        if (reference && reference->height > 0) {
            const double s = static_cast<double>(reference->layoutHeight) / reference->height;
            const int sw = static_cast<int>(baseW * s), sh = static_cast<int>(baseH * s);
            baseW = baseW > 0 ? std::max(sw, 1) : 0;
            baseH = baseH > 0 ? std::max(sh, 1) : 0;
        }
        int fw = 0, fh = 0;
        auto sizeFor = [&](int boxW, int boxH) { Fit(baseW, baseH, boxW, boxH, true, fw, fh); };
        auto toNewPage = [&] {
            NewScreenPage(m_count);
            sizeFor(ColW(), ColH());
            Place(o, 0);
            y = 0;
            x = fw;
            h = fh;
        };
        sizeFor(ColW(), ColH());
        if (x == m_indent && h == 0) x = 0;
        if (y + std::max(h, fh) <= ColH()) {
            if (x + fw > ColW()) {
                FinishPending(false);
                y += h + m_gap;
                Place(o, 0);
                x = fw;
                h = fh;
                if (y + fh > ColH()) toNewPage();
            } else {
                Place(o, x);
                h = std::max(h, fh);
                x += fw;
            }
        } else if (m_hasContent) {
            FinishPending(false);
            toNewPage();
        } else if (x + 10 <= ColW()) {
            sizeFor(ColW() - x, ColH() - y);
            Place(o, x);
            h = fh;
            x += fw;
        } else {
            FinishPending(false);
            y += h + m_gap;
            if (y + 10 <= ColH()) {
                sizeFor(ColW(), ColH() - y);
                Place(o, 0);
                x = fw;
                h = fh;
            } else {
                toNewPage();
            }
        }
        o.layoutWidth = fw;
        o.layoutHeight = fh;
        m_hasContent = true;
        Append(o, true);
    }

    void Media(const tagMediaObject* item, int width, int height, tagMediaPlace& place) {
        FinishPending(true);
        y += (h ? h : m_emptyLine) + m_gap;
        h = 0;
        if (y > ColH()) {
            y = 0;
            NewScreenPage(m_count);
        }
        (void)item;
        int mw = 0, mh = 0;
        Fit(width, height, ColW(), ColH(), false, mw, mh);
        if (y + mh > ColH()) {
            NewScreenPage(m_count);
            Fit(width, height, ColW(), ColH(), false, mw, mh);
            y = 0;
            m_hasContent = true;
        }
        place = {0, y, mw, y + mh, ScreenPage()};
        y = place.bottom + m_gap;
        x = m_indent;
    }

    int x = 0, y = 0, h = 0;

private:
    tagTEXT_OBJDATA** m_objects;  // room for every object of the book
    size_t m_count = 0;
    size_t m_lineStart = 0;  // the first object of the line being built
    std::vector<int>& m_starts;
    int m_gap, m_indent, m_align, m_emptyLine;
    const int* m_widths;
    const int* m_heights;
    const CDiscreteReflowLayout::Run& m_run;
    const LineBreaks& m_breaks;
    int m_col = 0;
    bool m_hasContent = false;
    // The figures' reference (see Reference) and how many placed objects were searched for it.
    const tagTEXT_OBJDATA* m_reference = nullptr;
    size_t m_referenceSearched = 0;
};

// The text as the position phase lays it out, a unit a placed object, for the line-breaking
// rules: characters as they are, line breaks as line feeds, figures as object boxes.
std::u16string LaidOutText(const DocTextLayer& layer, bool leftToRight, size_t room) {
    std::u16string text;
    text.reserve(room);
    const size_t n = layer.pages.size();
    for (size_t k = 0; k < n; ++k) {
        const tagTEXT_PAGEOBJECT& page = layer.pages[leftToRight ? k : n - 1 - k];
        for (const tagTEXT_BLOCK& block : page.blocks)
            for (const tagTEXT_OBJDATA& o : block.objects) {
                if (Excluded(o)) continue;
                const int kind = Kind(o);
                if (kind == 1) text.push_back(static_cast<char16_t>(o.code));
                else if (kind == 5) text.push_back(u'\n');
                else if (kind == 2) text.push_back(kFigureBox);
            }
    }
    return text;
}

}  // namespace

int CDiscreteReflowLayout::PositionPhase(Run& run, Tables& out) {
    run.log("CalcObjPosition begin");
    if (!run.document) {
        run.log("no document");
        return 0;
    }
    if (run.document->IsClosing()) {
        run.log("doc is closing");
        return 0;
    }
    out.screenPageStart.clear();
    out.pageFirstObject.clear();
    out.pageScreenPage.clear();
    out.mediaPlace.clear();
    int result = 0;
    const bool held = run.document->WithTextLayer([&](const DocTextLayer& layer) {
        const int n = static_cast<int>(layer.pages.size());
        out.pageScreenPage.reserve(static_cast<size_t>(n));
        out.pageFirstObject.reserve(static_cast<size_t>(n));
        size_t room = 0;
        for (const tagTEXT_PAGEOBJECT& page : layer.pages)
            for (const tagTEXT_BLOCK& block : page.blocks) room += block.objects.size();
        // Filled by position, then cut to what was placed however the walk ends. A table
        // kept from the last run of the same book already has this size.
        out.objects.resize(room);
        out.screenPageStart.push_back(0);
        const std::shared_ptr<const LineBreaks> breaks = SharedLineBreaks(
            TextKeyOf(layer, run.leftToRight), [&] { return LaidOutText(layer, run.leftToRight, room); });
        Pourer pen(run, out.objects.data(), out.screenPageStart, run.lineGap, run.indent, run.align, run.scale,
                   run.columnWidth, run.columnHeight, *breaks);
        struct Cut {
            std::vector<tagTEXT_OBJDATA*>& objects;
            const Pourer& pen;
            ~Cut() { objects.resize(pen.Count()); }
        } cut{out.objects, pen};
        SpaceMeasure spaces;
        spaces.mask = FontBytesMask(run.fixedSize);
        for (int k = 0; k < n; ++k) {
            const int p = run.leftToRight ? k : n - 1 - k;
            out.pageScreenPage.push_back(pen.ScreenPage());
            out.pageFirstObject.push_back(static_cast<int>(pen.Count()));
            if (run.stop.load(std::memory_order_relaxed)) return;
            for (const Run::Media& m : run.media)
                if (m.page == p && m.width > 0) pen.Media(m.item, m.width, m.height, out.mediaPlace[m.item]);
            tagTEXT_PAGEOBJECT& page = layer.pages[static_cast<size_t>(p)];
            size_t b = 0, i = 0;
            try {
                for (b = 0; b < page.blocks.size(); ++b) {
                    tagTEXT_OBJDATA* const objects = page.blocks[b].objects.data();
                    const size_t count = page.blocks[b].objects.size();
                    for (size_t chunk = 0; chunk < count; chunk += kObjectsPerStopCheck) {
                        if (run.stop.load(std::memory_order_relaxed)) return;
                        const size_t end = std::min(count, chunk + kObjectsPerStopCheck);
                        for (i = chunk; i < end; ++i) {
                            i = pen.PlainCharacters(objects, i, end, spaces);
                            if (i == end) break;
                            // What the run above left: anything but a character that fits.
                            tagTEXT_OBJDATA& o = objects[i];
                            if (Excluded(o)) continue;
                            const int kind = Kind(o);
                            if (kind == 5 || (kind == 1 && o.code == 10)) {
                                pen.Break(o);
                            } else if (kind == 1) {
                                // A space is measured in its own font; the width is kept per font.
                                const bool space = o.code == u' ';
                                const uint32_t font = FontBytes(o) & spaces.mask;
                                if (space & ((font != spaces.font) | !spaces.measured)) {
                                    spaces.font = font;
                                    spaces.measured = true;
                                    spaces.extent = run.fonts->Get(run.KeyOf(o))->Measure(*run.measurer, u' ');
                                }
                                pen.Character(o, space, spaces.extent);
                            } else if (kind == 2) {
                                pen.Figure(o);
                            }
                        }
                    }
                }
            } catch (const std::exception&) {
                run.log(Format("ercp:%d,%d,%d", p, static_cast<int>(b), static_cast<int>(i)));
                return;
            }
        }
        pen.FinishPending(true);
        result = 1;
    });
    if (!held) out.objects.clear();
    return held ? result : 0;
}

void ApplyReflowSettingTo(IViewerDocument& document, const tagReflowSetting& setting) {
    if (tagReflowSetting* own = document.GetReflowSetting()) *own = setting;
    document.ApplyTextSetting();
}

}  // namespace reflow
