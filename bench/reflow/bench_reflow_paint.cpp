// A full 1920 x 1080 paint of the paginated reflow view's spread (view mode 7), Latin and
// Korean text laid out by the real measurer, with smooth text off and on, beside the plain
// blit of the same surface through PaintSurface: painted again (its pages composed before)
// and turned to (its pages composed anew; smooth text then comes from the sheet worker, and
// the time until it shows is printed beside the UI thread's). Then the page turn's frames made ahead: the
// pre-render thread's build of both curl maps of a spread (its pages composed anew) beside
// one turn to a spread composed anew with plain text. Run under a display (Xvfb), like the
// reader.
// Fixed run counts bound it; the layout it waits for is bounded by 60 s.
#include <cairo.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ui_call.h"
#include "reader/document/fake/fake_document.h"
#include "reader/reflow/discrete_view_core.h"
#include "reader/ui/wx_paint.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPages = 40;

class NoTimers : public ITimers {
public:
    void Start(int id, int) override { armed.push_back(id); }
    void Kill(int) override {}
    uint64_t Now() const override { return 0; }
    std::vector<int> armed;
};

// The display options as by default, the page-turn animation off: turns show their page at
// once, so a turn measures the composition of its pages.
class NoFrame : public IViewFrame {
public:
    void ShowMessage(int, int, long) override {}
    void ShowPage(int, int, int, bool) override {}
    tagViewModeSetting GetViewModeSetting() const override {
        tagViewModeSetting setting;
        setting.nOption[1] = 0;
        return setting;
    }
};

template <typename F>
double MedianMs(F&& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Pages of paragraphs mixing Latin and Korean words, one block a page.
void FillBook(FakeDocument& doc) {
    std::vector<tagTEXT_PAGEOBJECT> pages(kPages);
    std::vector<tagTEXT_OBJDATA> all;
    const std::u16string text =
        u"The reader turns the page and the words flow on. 책을 읽는 사람은 페이지를 넘기고 글은 계속 흐른다. "
        u"Lines are justified to the column, and every screen page keeps its own number.\n";
    for (int p = 0; p < kPages; ++p) {
        tagTEXT_BLOCK block;
        block.pageIndex = p;
        for (int r = 0; r < 6; ++r)
            for (char16_t c : text) {
                tagTEXT_OBJDATA o;
                o.flags = c == u'\n' ? 5 : 1;
                o.code = c;
                o.width = 10, o.height = 16;
                o.fontSize = 11;
                o.colour = static_cast<uint8_t>((p * 7 + r) % 216);
                o.pageIndex = p;
                block.objects.push_back(o);
            }
        block.objectCount = static_cast<int32_t>(block.objects.size());
        all.insert(all.end(), block.objects.begin(), block.objects.end());
        pages[static_cast<size_t>(p)].blocks.push_back(std::move(block));
        pages[static_cast<size_t>(p)].blockCount = 1;
    }
    doc.SetTextLayer(pages, all);
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    int status = 0;
    {
        platform::UiQueue queue;
        queue.Install();
        wxBitmap target(kWidth, kHeight, 24);
        wxMemoryDC dc(target);
        FakeDocument doc(kPages, tagSIZE{1240, 1754});
        doc.SetDPI(0, 300);
        FillBook(doc);
        doc.SetViewMode(7);
        NoFrame frame;
        NoTimers timers;
        reflow::CDiscreteReflowViewCore view(&doc, &frame, &timers);
        view.OnSize(kWidth, kHeight, false);
        view.OnInitialUpdate(7);
        const bool ready = queue.DrainUntil(
            [&] {
                if (std::find(timers.armed.begin(), timers.armed.end(), reflow::kTimerEndCalc) != timers.armed.end()) {
                    timers.armed.clear();
                    view.OnTimer(reflow::kTimerEndCalc);
                }
                return view.Layout().IsLayoutReady();
            },
            60000);
        if (!ready || view.GetScreenPages() < 4) {
            std::printf("BENCH reflow_paint_spread_1920x1080 unmeasured: the layout did not finish\n");
            status = 1;
        } else {
            view.GoToScreenPage(3, true);
            auto qt0 = std::chrono::steady_clock::now();
            gfx::Surface* surface = view.Paint();  // the background cache is made once
            std::printf("first paint %.2f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - qt0).count());
            if (!surface) return 1;
            PaintSurface(dc, *surface, true);
            const double blit = MedianMs([&] { PaintSurface(dc, *surface, true); }, 60);
            for (int smooth : {0, 1}) {
                view.ForceSmoothText(smooth);
                const double paint = MedianMs([&] {
                    gfx::Surface* s = view.Paint();
                    std::lock_guard lock(view.BackBufferLock());
                    PaintSurface(dc, *s, true);
                }, smooth ? 10 : 30);
                std::printf("BENCH reflow_paint_spread_%s_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n",
                            smooth ? "smooth" : "plain", paint, blit, paint / blit);
            }
            // A turn to a spread not composed before: its two pages are composed anew (five
            // spreads in turn, more than the view keeps). With smooth text the window's turn
            // shows plain text composed on the UI thread and the smooth sheets follow from the
            // sheet worker: the turn is the UI thread's time, and the smooth text shown is the
            // time until the repaint with the worker's sheets is on the surface.
            const int spreads = std::min(5, view.GetScreenPages() / 2);
            double plainTurn = 0;
            for (int smooth : {0, 1}) {
                view.ForceSmoothText(smooth);
                view.ComposeSmoothTextAhead(smooth != 0);
                int turn = 0;
                std::vector<double> turns, shown;
                for (int i = 0; i < (smooth ? 9 : 15); ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    view.GoToScreenPage(1 + 2 * (turn++ % spreads), true);
                    {
                        gfx::Surface* s = view.Paint();
                        std::lock_guard lock(view.BackBufferLock());
                        PaintSurface(dc, *s, true);
                    }
                    const auto painted = std::chrono::steady_clock::now();
                    turns.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
                    if (!smooth) continue;
                    view.WaitSmoothSheets(30000);
                    {
                        gfx::Surface* s = view.Paint();
                        std::lock_guard lock(view.BackBufferLock());
                        PaintSurface(dc, *s, true);
                    }
                    shown.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                }
                std::sort(turns.begin(), turns.end());
                const double paint = turns[turns.size() / 2];
                std::printf("BENCH reflow_turn_spread_%s_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n",
                            smooth ? "smooth" : "plain", paint, blit, paint / blit);
                if (smooth) {
                    std::sort(shown.begin(), shown.end());
                    const double sharp = shown[shown.size() / 2];
                    std::printf("BENCH reflow_turn_spread_smooth_shown_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", sharp,
                                blit, sharp / blit);
                }
                if (!smooth) plainTurn = paint;
            }
            // The floor of a turn to a spread composed anew on one thread, as the view keeps its
            // pages: both pages' paper written into sheets of their own, the sheets copied into
            // the spread, and the spread shown; no text. The plain turn beside it (which
            // composes its two pages at once, one on a helper thread) adds the text and the
            // shading.
            {
                const reflow::PageRects& rects = view.Pages();
                std::unique_ptr<gfx::Surface> spread = gfx::Surface::create(kWidth, kHeight);
                std::unique_ptr<gfx::Surface> sheets[2] = {
                    gfx::Surface::create(rects.left.Width(), rects.left.Height()),
                    gfx::Surface::create(rects.right.Width(), rects.right.Height())};
                if (spread && sheets[0] && sheets[1]) {
                    const double floor = MedianMs([&] {
                        const reflow::TextRect* places[2] = {&rects.left, &rects.right};
                        for (int i = 0; i < 2; ++i) {
                            sheets[i]->fill_rect(0, 0, places[i]->Width(), places[i]->Height(), 0xFFFFFFFF);
                            sheets[i]->flush();
                            cairo_t* cr = spread->context();
                            cairo_save(cr);
                            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                            cairo_set_source_surface(cr, sheets[i]->native(), places[i]->left, places[i]->top);
                            cairo_rectangle(cr, places[i]->left, places[i]->top, places[i]->Width(), places[i]->Height());
                            cairo_fill(cr);
                            cairo_restore(cr);
                        }
                        PaintSurface(dc, *spread, true);
                    }, 30);
                    std::printf("BENCH reflow_turn_spread_floor_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", floor, blit,
                                floor / blit);
                    std::printf("BENCH reflow_turn_spread_plain_vs_floor_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n",
                                plainTurn, floor, plainTurn / floor);
                }
            }
            view.ComposeSmoothTextAhead(false);
            // Both curl maps of the spread shown, from nothing kept: the thread is woken by the
            // check after a paint, as in the reader, and timed until it is idle again.
            view.ForceSmoothText(0);
            view.GoToScreenPage(3, true);
            reflow::CCurlPrerenderer* pre = view.Prerenderer();
            bool built = pre != nullptr;
            const double build = MedianMs([&] {
                if (!built || !pre->Reset(5000)) {
                    built = false;
                    return;
                }
                view.Paint();
                view.OnTimer(reflow::kTimerPrerender);
                built = built && pre->WaitIdle(30000) && pre->Complete(true, 3, 7) && pre->Complete(false, 3, 7);
            }, 7);
            if (built)
                std::printf("BENCH reflow_curl_frames_spread_1920x1080 %.2f ms ref=%.2f ratio=%.2f\n", build, plainTurn,
                            build / plainTurn);
            else
                std::printf("BENCH reflow_curl_frames_spread_1920x1080 unmeasured: the frames were not made\n");
        }
        view.Shutdown();
        dc.SelectObject(wxNullBitmap);
        queue.Uninstall();
    }
    wxEntryCleanup();
    return status;
}
