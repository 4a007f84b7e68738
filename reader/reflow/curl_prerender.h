#pragma once
// The curl's frames, made ahead while the reader reads so that a step to the next or the
// previous screen page animates at once. A thread of its own keeps pictures of the current
// and neighbouring screen pages (six slots, reused when the reader steps back and forth) and
// warps from them the leaf of every frame of a step forward and of a step back.
//
// Threads: Start, Wake, Cancel, WaitIdle, SetAnimating, Stop and the readers run on the UI
// thread; the builds run on the pre-render thread and a few helper threads it keeps, which
// draw pages side by side, each only into pictures of the build's own, through the renderer.
// The frame lock guards the maps and the slots, the state lock the idle and cancel flags and
// the job. The thread's state is shared: a thread that does not end in time is left to end on
// its own (its helpers with it), and the renderer is taken from it first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "gfx/image.h"
#include "reader/reflow/text_rect.h"

namespace reflow {

// One frame's leaf: the warped picture (at a lower resolution than its box) and the box it
// stands for before scaling, with the shortening of its binding side at each end.
struct CurlFrame {
    std::shared_ptr<const gfx::Image> picture;
    int width = 0, height = 0;
    int insetAcross = 0, insetAlong = 0;
};
using CurlMap = std::map<int, CurlFrame>;

// A map with more than three frames can be played.
constexpr size_t kCurlCompleteFrames = 4;

// What the thread asks of the view, on the pre-render thread and its helpers: several pages
// may be composed at once, each into its own picture, while the layout the view keeps stays
// as it is (a new layout waits until the thread is idle).
class ICurlPageRenderer {
public:
    virtual ~ICurlPageRenderer() = default;
    // Screen page `screenPage` composed on its sheet as a paint composes it (no selection, no
    // panel, no book edges) into `into`, a picture of the page's size (a page picture made
    // before, reused); `left`: the left page of a spread. A screen page past the last one is
    // an empty page. False when it cannot be made.
    // `half`, when given, is a picture of half the page's width and height: a renderer that
    // has the page's rows at hand as it makes them may fill it as HalveRowPair does and says
    // so in `halved` (left false otherwise).
    virtual bool RenderPage(int screenPage, bool left, gfx::Image& into, gfx::Image* half, bool& halved) = 0;
    // True once the book closes: the thread stops building.
    virtual bool Closing() = 0;
};

// A row of a picture at half its width and height, from which the leaves are made: pixel x of
// `out` (w pixels) is the mean of the 2 x 2 at 2x of rows `a` and `b`, each channel rounded to
// the nearest (an odd last column is dropped).
void HalveRowPair(const uint32_t* a, const uint32_t* b, uint32_t* out, int w);

// What to build: the screen page shown, its mode, and where its page(s) lie.
struct CurlJob {
    int mode = 6;
    int screenPage = -1;  // mode 7: the spread's right page
    int screenPages = 0;
    TextRect page;         // mode 6
    TextRect left, right;  // mode 7
};

class CCurlPrerenderer {
public:
    explicit CCurlPrerenderer(ICurlPageRenderer* renderer);
    ~CCurlPrerenderer();
    CCurlPrerenderer(const CCurlPrerenderer&) = delete;
    CCurlPrerenderer& operator=(const CCurlPrerenderer&) = delete;

    void Start();
    // Ends the thread; false when it did not end within `waitMs` (it is then left to end on
    // its own, without the renderer, and logged).
    bool Stop(int waitMs);
    bool IsIdle() const;
    // The build going on (if any) gives up at its next step.
    void Cancel();
    // Waits until the thread is idle; false when it was not within `waitMs`.
    bool WaitIdle(int waitMs);
    // Cancel and WaitIdle, then everything made is dropped (the pages' contents or sizes
    // change); false when the thread was not idle in time (nothing is dropped then).
    bool Reset(int waitMs);
    // Starts a build for `job` when the thread is idle; false (nothing done) when it is not.
    bool Wake(const CurlJob& job);
    // While an animation plays, a wake builds nothing.
    void SetAnimating(bool on);

    // The screen page and mode the maps were last built for (-1 before).
    int PrerenderedPage() const;
    int PrerenderedMode() const;
    // Whether the map of a step in that direction was built for that screen page and mode and
    // is complete.
    bool Complete(bool forward, int screenPage, int mode) const;
    std::optional<CurlFrame> Frame(bool forward, int frame) const;
    // The kept picture of a screen page of that mode at that size; null when none is kept.
    std::shared_ptr<const gfx::Image> Page(int mode, int screenPage, bool left, int width, int height) const;
    // Pages rendered since the start (tests).
    int Renders() const;

private:
    struct State;
    class Crew;
    struct Build;
    static void Loop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    bool m_started = false;
};

}  // namespace reflow
