// A page turn at 1920 x 1080 on a fixture book opened by the reader's document, on two
// cores: the frames of a whole turn painted and blitted through PaintSurface back to back,
// beside the plain blit of the same surface (frames per second); and the frame makers' time
// for one page's turns, beside scaling the same thumbnails to the same sizes with
// gfx::scale. Run under a display (Xvfb), like the reader.
#include <sched.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "gfx/scale.h"
#include "platform/ui_call.h"
#include "reader/dialogs/load_progress_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/ui/wx_paint.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRuns = 9;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs the UI's events until `done` holds (at most 30 s).
template <typename Pred>
bool PumpUntil(Pred done) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > until) return false;
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Two cores, as the reader gets on a small machine; the makers' threads inherit it.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(0, &cores);
    CPU_SET(1, &cores);
    sched_setaffinity(0, sizeof cores, &cores);

    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
    int status = 0;
    {
        kvrfixture::TempDir dir;
        const std::string path = doctest::WriteBook(dir, "turn.kvr", doctest::SmallPagesBook(12, 1240, 1754));
        auto docFrame = std::make_shared<doctest::RecordingFrame>();
        C2DViewerDoc doc(docFrame, nullptr);
        doc.SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
            return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
        });
        if (!doc.OnOpenDocument(path)) return 1;
        doc.SetViewMode(1);
        if (!PumpUntil([&] {
                for (int p = 0; p < 12; ++p)
                    if (!doc.GetThumbnailImage(p)) return false;
                return true;
            }))
            return 1;

        RecordingFrame frame;
        ManualTimers timers;
        CPageViewCore view(&doc, &frame, &timers);
        view.SetClientSize(kWidth, kHeight);
        view.m_nTotalPage = doc.GetTotalPage();
        view.m_nViewMode = 1;
        view.m_nCurPage = 5;
        view.m_bZoomStepPending = false;
        view.m_nOpenZoomStep = 6;
        view.m_viewSetting.nOption[1] = 1;
        view.m_pBackBuffer = gfx::Surface::create(kWidth, kHeight);
        if (!view.m_pBackBuffer || !view.SetZoomChoice(0)) return 1;
        view.LayoutPages(false);
        view.StartMakers();
        auto idle = [&] {
            std::lock_guard lock(view.m_turn->csMakerIdle);
            return view.m_turn->makerIdle;
        };
        auto made = [&] { return view.ReadyTurnFrames(true) >= 4 && view.ReadyTurnFrames(false) >= 4; };
        if (!PumpUntil(idle)) return 1;

        // The makers: one page's turns (both directions), timed from the wake-up to the frames.
        std::vector<double> making;
        for (int run = 0; run < kRuns; ++run) {
            view.ClearFrames();
            const auto start = Clock::now();
            view.OnTimer(pageview::kTimerMaker);
            while (!made()) std::this_thread::yield();
            making.push_back(Ms(start));
            if (!PumpUntil(idle)) return 1;
        }
        // The reference: the same thumbnails scaled to the same frame sizes.
        TurnFrameSet next, prev;
        {
            std::lock_guard lock(view.m_turn->csFrames);
            next = view.m_turn->nextFrames, prev = view.m_turn->prevFrames;
        }
        std::vector<std::pair<gfx::Image, std::pair<int, int>>> jobs;
        for (const TurnFrameSet* set : {&next, &prev})
            for (const auto& [i, f] : set->frames) {
                const int page = set->page + (set->toPage > set->page ? (i < 3 ? 0 : 1) : (i < 3 ? -1 : -2));
                PicturePtr thumbnail = doc.GetThumbnailImage(page);
                if (!thumbnail || !f.picture) continue;
                auto image = thumbnail->to_image(gfx::dib::RowOrder::BottomUp);
                if (!image) continue;
                jobs.emplace_back(std::move(image).value(), std::make_pair(f.picture->width(), f.picture->height()));
            }
        if (jobs.size() != 8) status = 1;
        std::vector<double> scaling;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = Clock::now();
            for (const auto& [image, size] : jobs)
                if (!gfx::scale(image, size.first, size.second, gfx::ScaleFilter::Bilinear)) status = 1;
            scaling.push_back(Ms(start));
        }
        const double make = Median(making), scale = Median(scaling);
        std::printf("BENCH pageview_turn_frames_make_ms %.2f ms ref=%.2f ratio=%.2f\n", make, scale, make / scale);
        std::printf("BENCH pageview_turn_frames_make_vs_100ms %.2f ms ref=100.00 ratio=%.3f\n", make, make / 100.0);

        // Playing: whole turns, forward and back, every frame painted and blitted.
        wxBitmap target(kWidth, kHeight, 24);
        wxMemoryDC dc(target);
        view.OnDraw();
        PaintSurface(dc, *view.m_pBackBuffer);
        std::vector<double> fps;
        for (int run = 0; run < kRuns; ++run) {
            view.ClearFrames();
            view.OnTimer(pageview::kTimerMaker);
            if (!PumpUntil(made) || !PumpUntil(idle)) return 1;
            const int to = view.m_nCurPage + (run % 2 ? -2 : 2);
            view.GotoPage(to, false);
            if (!view.m_bTurnAnimation) return 1;
            int frames = 0;
            const auto start = Clock::now();
            // The last paint of the loop is the end state, the plain paint of the new pages.
            while (view.m_bTurnAnimation) {
                view.OnDraw();
                PaintSurface(dc, *view.m_pBackBuffer);
                ++frames;
                view.OnTimer(pageview::kTimerTurn);
            }
            fps.push_back(frames * 1000.0 / Ms(start));
        }
        std::vector<double> blits;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = Clock::now();
            for (int i = 0; i < 6; ++i) PaintSurface(dc, *view.m_pBackBuffer);
            blits.push_back(6 * 1000.0 / Ms(start));
        }
        dc.SelectObject(wxNullBitmap);
        const double turn = Median(fps), blit = Median(blits);
        std::printf("BENCH pageview_turn_fps_1920x1080 %.1f fps ref=%.1f ratio=%.3f\n", turn, blit, turn / blit);
        std::printf("BENCH pageview_turn_fps_vs_60 %.1f fps ref=60.0 ratio=%.2f\n", turn, turn / 60.0);
        view.StopMakers();
        doc.OnCloseDocument();
    }
    platform::SetUiDispatcher(nullptr);
    wxEntryCleanup();
    return status;
}
