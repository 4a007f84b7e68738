#pragma once
// The page view's turn animation: what its two frame makers share with the UI thread, and
// the geometry of the frames. The makers (one for the turns of the page on screen, one for
// the frames of a long jump) run on their own threads and prepare small frames from
// thumbnails ahead of time; the UI thread only paints them, scaled, over a composed picture.
//
// Everything a maker touches lives in TurnShared, owned jointly by the view and the makers,
// so a maker that outlives the close (detached after its bound) still touches only live
// memory, and never the document again.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "platform/event.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_document.h"
#include "reader/records/page_geometry.h"

class CPageViewCore;

// Warp kinds of a turning page: which edge lies on the fold (it keeps the page's length)
// and which is free (it rises toward the reader, so it is drawn longer).
enum TurnWarp {
    kWarpFoldLeft = 0,    // fold on the left, free edge on the right
    kWarpFoldTop = 1,     // fold on top, free edge below
    kWarpFoldRight = 2,   // fold on the right, free edge on the left
    kWarpFoldBottom = 3,  // fold below, free edge on top
};

// One prepared frame: its picture (premultiplied ARGB32, painted without copying; null
// paints a white frame), place and size in the maker's layout, the warp it was made with,
// and where its raised edge is and how far it rises past the page at each end.
struct TurnFrame {
    std::shared_ptr<const gfx::Image> picture;
    int x = 0, y = 0, width = 0, height = 0;
    int kind = kWarpFoldLeft;
    int skewEdge = 0, skewDepth = 0;
};

// Frames of one direction (or of one jump) and what they were made for.
struct TurnFrameSet {
    std::map<int, TurnFrame> frames;  // key: frame number 1 .. frame count - 1
    int page = -999;      // the page on screen when made (a jump: the page it leaves)
    int toPage = -999;    // the page the frames lead to
    int viewMode = 0;
    // The maker's layout: page size and the top-left of the left page (spread) or of the page.
    int pageW = 0, pageH = 0, originX = 0, originY = 0;
};

// The UI thread's request to a maker, read whole under TurnShared::csJob.
struct TurnJob {
    int number = 0;
    int page = -999, prevPage = -999;  // prevPage: the page a jump leaves
    int viewMode = 0, frames = 0;
    int clientW = 0, clientH = 0;
    int thumbW = 0, thumbH = 0;
    int front = -1, back = 0, total = 0;
    // Pages near the ones turned whose own shape is not the laid-out page's (layoutW x
    // layoutH): their own size, so their frames picture them at it.
    int layoutW = 0, layoutH = 0;
    std::map<int, std::pair<int, int>> shapes;
    // The surface the view composes a turn's static pages into, when it has none of the
    // window's size yet (0 x 0: it has one): the turn maker makes it ready.
    int baseW = 0, baseH = 0;
    double baseScale = 1.0;
    // Where the page shows on a frame laid out w x h before narrowing (fills it for most pages).
    PageFit FitOn(int page, int w, int h) const;
};

// The geometry of frame i of a turn from `from` to `to` with pages a x b in a W x H client.
// Empty (width or height 0) at the half and outside 1 .. frames - 1. `sourcePage` is the
// page it pictures, or kWhiteBack for the blank back of a page.
constexpr int kWhiteBack = -999;
struct TurnFrameGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int kind = kWarpFoldLeft;
    int skewEdge = 0, skewDepth = 0;
    int sourcePage = kWhiteBack;
};
TurnFrameGeometry TurnGeometry(bool spread, int from, int to, int i, int frames, int a, int b, int W, int H);
// A jump's frame i: only scaled, never warped; pages w x h already fitted to the client.
TurnFrameGeometry JumpGeometry(bool spread, int from, int to, int i, int frames, int w, int h, int W, int H);
// The maker's page size for a jump: the thumbnail's, shrunk to fit the client.
void JumpPageSize(bool spread, int thumbW, int thumbH, int W, int H, int& w, int& h);

// The picture of a turn frame: `source` scaled to the frame and warped in perspective;
// null source: null (a white frame). `fit`, in the units of the page before it narrows: where
// a page of another shape shows on it (the rest of the frame stays clear).
std::shared_ptr<const gfx::Image> MakeTurnPicture(const gfx::Image* source, const TurnFrameGeometry& g,
                                                  const PageFit& fit = PageFit());

struct TurnShared {
    // Bounds: how long a close waits for each maker, how often a maker looks for the
    // thumbnail size while it is unknown.
    static constexpr int kJoinBoundMs = 2000;
    static constexpr int kSizePollMs = 50;

    // The document, for thumbnails only, under its lock; null once the view has let it go.
    std::mutex csDocument;
    IViewerDocument* document = nullptr;

    // Jobs: the newest request of each maker; a maker drops a job whose number is no longer
    // the newest at its next frame.
    std::mutex csJob;
    TurnJob turnJob, jumpJob;
    std::atomic<int> turnJobNumber{0}, jumpJobNumber{0};
    // Published by the UI thread: the view mode now and the thumbnail size once known.
    std::atomic<int> viewMode{0};
    std::atomic<int> thumbW{0}, thumbH{0};
    std::atomic<bool> stopMakers{false};

    // Wake-ups (auto-reset).
    platform::Event makeAni{false, false}, makeAni2{false, false};
    std::mutex csMakerIdle;
    bool makerIdle = false, jumpMakerIdle = false;
    // Set when a maker has returned (on every way out).
    std::atomic<bool> turnMakerEnded{false}, jumpMakerEnded{false};

    // The frames; makers insert and clear, the drawing copies records out.
    std::mutex csFrames;
    TurnFrameSet nextFrames, prevFrames, jumpFrames;
    // Thumbnails the last turn job found missing (its frames are white there).
    int turnMissing = 0;
    // A window-sized surface for the view's turn base, made and written once by the turn
    // maker: the first drawing into a fresh block of that size pays for its memory pages,
    // tens of milliseconds the first frame of a turn would otherwise wait on the UI thread.
    std::unique_ptr<gfx::Surface> spareBase;

    // The view, for the jump maker's repaint on the UI thread.
    platform::UiHandle<CPageViewCore> view;

    // A picture of a page for a maker (missing: null).
    PicturePtr Thumbnail(int page);
    bool DocumentClosing();
    void ClearFrames();
    // Makes the spare base a job asks for unless one of that size is there.
    void PrepareSpareBase(const TurnJob& job);
    // The spare base when it has this size and scale (it leaves the shared state), else null.
    std::unique_ptr<gfx::Surface> TakeSpareBase(int width, int height, double scale);
};

// The two makers' bodies (each returns when stopped or when the book closes before the
// thumbnail size is known).
void MakeAnimation(const std::shared_ptr<TurnShared>& s);
void MakeAnimation2(const std::shared_ptr<TurnShared>& s);
