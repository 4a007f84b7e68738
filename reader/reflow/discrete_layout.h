#pragma once
// The layout core of the paginated reflow view (view modes 6 and 7), without wx: the book's
// text layer is measured in the fonts of the text settings (the size phase) and poured into
// lines, columns and screen pages that fit the view's window (the position phase), on one
// worker thread at a time. The view (its wx adapter) gives the client size and mode, the
// timers and what a finished layout does to the window (IDiscreteReflowPort); it reads the
// tables below only while IsLayoutReady().
//
// The layout writes each placed object's layout fields (x and y relative to its screen
// page's text rectangle, width, height) into the book's text objects, as the continuous
// reflow view does; the tables hold pointers to them and indices.
//
// Threads: everything here is called on the UI thread, except the two phases, which the
// worker runs. The worker reads only a copy of the settings made when it starts, the book
// through WithTextLayer and the shared font cache; it builds its tables apart and hands them
// over on the UI thread. Completion comes back as posted calls through a handle that
// outlives this object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doclib/kvr_records.h"
#include "gfx/text.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_document.h"
#include "reader/reflow/line_finish.h"
#include "reader/reflow/reflow_fonts.h"
#include "reader/reflow/text_rect.h"

namespace reflow {

// Private messages and the timer of the view.
constexpr int wmEndCalcSize = 6024;
constexpr int wmEndCalcPosition = 6025;
constexpr int kTimerEndCalc = 1002;
constexpr int kEndCalcDelayMs = 300;
// How long a stop request waits for the worker before it is left to end on its own.
constexpr int kStopWaitMs = 10000;

// Where a media item was placed: text-rectangle pixels of its screen page.
struct tagMediaPlace {
    int left = 0, top = 0, right = 0, bottom = 0;
    int screenPage = 0;
    bool operator==(const tagMediaPlace&) const = default;
};

// What the layout needs of its window; implemented by the paginated reflow view.
class IDiscreteReflowPort {
public:
    virtual ~IDiscreteReflowPort() = default;
    // One-shot timers of the view's window; the view calls OnTimer(id) when one fires.
    virtual void StartTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    // Shows the document's current page (the first layout of the view).
    virtual void GoToDocPage() = 0;
    // Shows a screen page; setDocPage makes its first page the document's current page.
    virtual void GoToScreenPage(int screenPage, bool setDocPage) = 0;
    // After a new layout: shows the screen page holding `object`, the reader's place, whose
    // page becomes the document's current page.
    virtual void GoToPlace(int screenPage, int object) {
        (void)object;
        GoToScreenPage(screenPage, true);
    }
    virtual void EndWaitCursor() = 0;
    virtual void Invalidate() = 0;
    // Before the settings or the tables change (a layout run, new settings, a mode switch):
    // whoever reads them on another thread stops first.
    virtual void BeforeLayoutChange() {}
};

class CDiscreteReflowLayout {
public:
    using LogFn = std::function<void(const std::string&)>;
    // `document` and `port` outlive this object. Log lines go to the reader's log unless
    // `log` is given.
    CDiscreteReflowLayout(IViewerDocument* document, IDiscreteReflowPort* port,
                          gfx::TextMeasurer& measurer = gfx::PangoMeasurer(), LogFn log = {});
    // Stops a running worker first (see StopWorker).
    ~CDiscreteReflowLayout();
    CDiscreteReflowLayout(const CDiscreteReflowLayout&) = delete;
    CDiscreteReflowLayout& operator=(const CDiscreteReflowLayout&) = delete;

    // --- from the view ------------------------------------------------------------------------
    // The settings the view starts with (its first update): the book's smallest size becomes
    // the settings' size, the face list is built.
    void InitialUpdate();
    void SetViewMode(int mode) { m_nViewMode = mode == 7 ? 7 : 6; }
    int GetViewMode() const { return m_nViewMode; }
    void SetClientSize(int width, int height);
    // The first object shown, which is also the reader's place from now on.
    void SetFirstShownObject(int index) { m_nFirstShownObject = m_nPlaceObject = index; }
    // The reader's place: the object a new layout shows again (GoToPlace). It stays through
    // any number of layouts until the reader goes elsewhere; it is not always the first
    // object shown (a spread starts at its left page, a new layout's page earlier).
    void SetPlaceObject(int index) { m_nPlaceObject = index; }
    int GetPlaceObject() const { return m_nPlaceObject; }
    void SetGoToDocPage(bool on) { m_bGoToDocPage = on; }
    void OnTimer(int id);

    // --- the Part's operations ----------------------------------------------------------------
    // The text rectangle of mode 6, or of the left (first) or right page of a spread; also
    // refreshes the book edge and the area ratio.
    TextRect GetTextRect(bool first);
    ReflowFontPtr GetReflowFont(const tagReflowFontKey& key) { return m_fonts->Get(key); }
    tagReflowFontKey FontKeyOf(const tagTEXT_OBJDATA& object) const;
    // Takes the document's settings over and starts what the change needs: a size and
    // position run after a change of face, size, style or fixed size; a position run when
    // `force` and nothing of the fonts changed.
    void ApplyTextSetting(bool force);
    // 0: size then position; 1: position only (a size run while no size run has completed).
    void StartCalcThread(int phase);
    // The phases on the calling thread, with the current settings (tests and tools); 1 on
    // success, 0 on failure or a stop.
    int CalcObjSize();
    int CalcObjPosition();
    void OnEndCalcSize();
    void OnEndCalcPosition();
    // Asks a running worker to stop and waits up to `waitMs` for it; a worker still running
    // then is logged and left to end on its own (it touches nothing of this object).
    // True when no worker runs any more.
    bool StopWorker(int waitMs = kStopWaitMs);
    bool IsWorkerRunning() const { return m_worker != nullptr; }
    // Layout workers of every view still running, also those left to end on their own.
    static int RunningWorkers();
    // The phase of the running worker's run (0 size, 1 position), -1 without one.
    int GetRunningPhase() const;

    // --- results (read only while IsLayoutReady) -------------------------------------------------
    bool IsLayoutReady() const;
    const std::vector<tagTEXT_OBJDATA*>& Objects() const { return m_vecObjects; }
    const std::vector<int>& ScreenPageStarts() const { return m_vecScreenPageStart; }
    const std::vector<int>& PageFirstObject() const { return m_vecPageFirstObject; }
    const std::vector<int>& PageScreenPage() const { return m_vecPageScreenPage; }
    const std::map<const tagMediaObject*, tagMediaPlace>& MediaPlaces() const { return m_mapMediaPlace; }
    int GetScreenPages() const { return m_nScreenPages; }
    // Counts the tables taken over: a change tells that what was drawn from them is stale.
    uint64_t TablesVersion() const { return m_tablesVersion; }
    int GetFirstShownObject() const { return m_nFirstShownObject; }
    float GetBookEdge() const { return m_fBookEdge; }
    float GetAreaRatio() const { return m_fAreaRatio; }

    // --- settings as applied ----------------------------------------------------------------------
    uint32_t GetBackground() const { return m_crBackground; }
    uint32_t GetTextColor() const { return m_crText; }
    bool IsColorOverride() const { return m_bColorOverride; }
    bool IsFaceOverride() const { return m_bFaceOverride; }
    bool IsStyleOverride() const { return m_bStyleOverride; }
    float GetFontScale() const { return m_fFontScale; }
    int GetFontSize() const { return m_nFontSize; }
    int GetMinTextSize() const { return m_nMinTextSize; }
    bool IsSmoothText() const { return m_bSmoothText; }
    bool IsSized() const { return m_bSized; }
    bool IsSizing() const;
    ReflowFontCache& Fonts() { return *m_fonts; }

    // One run of a phase on the worker, with everything it reads copied when it started.
    struct Run;

private:
    struct Tables {
        std::vector<tagTEXT_OBJDATA*> objects;
        std::vector<int> screenPageStart;
        std::vector<int> pageFirstObject, pageScreenPage;
        std::map<const tagMediaObject*, tagMediaPlace> mediaPlace;
    };
    struct Worker;

    std::shared_ptr<Run> MakeRun(int phase);
    static int SizePhase(Run& run);
    static int PositionPhase(Run& run, Tables& out);
    void TakeTables(Tables&& tables);
    void RunSizeThread(const std::shared_ptr<Run>& run);
    void RunPositionThread(const std::shared_ptr<Run>& run);
    void OnPositionDone(uint64_t generation);
    void Log(const std::string& line) const;
    ReflowFontRules CurrentRules() const;
    int ReadMinTextSize() const;

    IViewerDocument* m_pDocument;
    IDiscreteReflowPort* m_pPort;
    gfx::TextMeasurer& m_measurer;
    LogFn m_log;
    platform::UiHandle<CDiscreteReflowLayout> m_handle;
    std::shared_ptr<ReflowFontCache> m_fonts = std::make_shared<ReflowFontCache>();

    int m_nViewMode = 6;
    int m_nClientWidth = 0, m_nClientHeight = 0;
    float m_fBookEdge = 0, m_fAreaRatio = 0;

    // Settings taken from the document's tagReflowSetting.
    uint32_t m_crBackground = 0xFFFFFF;
    uint32_t m_crText = 0;
    bool m_bColorOverride = false;
    std::u16string m_strFaceName;
    bool m_bFaceOverride = false;
    int m_nFontStyle = -1;
    bool m_bStyleOverride = false;
    int m_nFontSize = -1;
    int m_nMinTextSize = 10;
    float m_fFontScale = 1.0f;
    bool m_bFixedSize = false;
    int m_nLineGap = 15, m_nIndent = 10, m_nAlign = 0;
    bool m_bSmoothText = false;
    std::vector<std::string> m_arFaceNames;

    // Tables of the last finished position run.
    std::vector<tagTEXT_OBJDATA*> m_vecObjects;
    std::vector<int> m_vecScreenPageStart{0};
    std::vector<int> m_vecPageFirstObject, m_vecPageScreenPage;
    std::map<const tagMediaObject*, tagMediaPlace> m_mapMediaPlace;
    int m_nScreenPages = 0;
    int m_nFirstShownObject = -1;
    int m_nPlaceObject = -1;

    // Worker state (UI thread) and the run whose tables wait for OnEndCalcPosition.
    std::unique_ptr<Worker> m_worker;
    std::shared_ptr<Run> m_finished;
    Tables m_spare;
    uint64_t m_generation = 0;
    uint64_t m_tablesVersion = 0;
    bool m_bSized = false;
    bool m_bGoToDocPage = true;
    mutable std::mutex m_readyLock;
    bool m_bLayoutReady = false;
};

// For the text settings dialog (command 32801): copies `setting` into the document's record
// and has the document apply it to its active reflow view.
void ApplyReflowSettingTo(IViewerDocument& document, const tagReflowSetting& setting);

}  // namespace reflow
