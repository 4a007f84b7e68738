/*
 * Computes window geometry from plain rectangles and numbers without touching a window: the frame
 * edge under a point, the monitor for a rectangle, and places for bars, panels and caption
 * buttons. Right and bottom edges count as outside when points and overlaps are tested.
 * NearestMonitor underlies the placements that depend on monitors and gives -1 without any, so its
 * callers check before indexing. The rest is a note's auto-hide timing, driven through hooks, and
 * a pool of menu ids.
 */
#include "reader/shell/frame/frame_layout.h"

#include <algorithm>
#include <climits>
#include <cstdio>

// The side columns are tested before the bottom row, and both report the bottom corners, so those
// can be caught along either edge for kFrameCornerReach pixels. The top corners answer only within
// the side columns, since the rest of the top band is caption.
FrameHit FrameHitTest(int width, int height, int x, int y, bool bordered) {
    if (!bordered || x < 0 || y < 0 || x >= width || y >= height) return FrameHit::Client;
    if (x >= width - kFrameBorder) {
        if (y < kFrameCornerReach) return FrameHit::TopRight;
        if (y >= height - kFrameCornerReach) return FrameHit::BottomRight;
        return FrameHit::Right;
    }
    if (x < kFrameBorder) {
        if (y < kFrameCornerReach) return FrameHit::TopLeft;
        if (y >= height - kFrameCornerReach) return FrameHit::BottomLeft;
        return FrameHit::Left;
    }
    if (y >= height - kFrameBorder) {
        if (x < kFrameCornerReach) return FrameHit::BottomLeft;
        if (x >= width - kFrameCornerReach) return FrameHit::BottomRight;
        return FrameHit::Bottom;
    }
    // The top band moves the window; there is no top sizing edge.
    if (y < kFrameBorder) return FrameHit::Caption;
    return FrameHit::Client;
}

namespace {

bool Contains(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

// An empty monitor list gives false, which makes BarsAtOwnPlace treat each bar as having no usable
// stored place.
bool OnAnyMonitor(POINT pt, const std::vector<RECT>& monitors) {
    return std::any_of(monitors.begin(), monitors.end(), [pt](const RECT& m) { return Contains(m, pt); });
}

// Rectangles that only touch share no area and give 0, as do separate ones; the sign test keeps
// two negative extents from multiplying into a positive area.
long long Overlap(const RECT& a, const RECT& b) {
    long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the nearest edges, enough for comparing. An axis on which the spans
// meet adds 0; gaps of 30 across and 40 down give 900 + 1600 = 2500.
long long Gap(const RECT& a, const RECT& b) {
    long long dx = std::max({0, b.left - a.right, a.left - b.right});
    long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
    return dx * dx + dy * dy;
}

}  // namespace

// The largest overlap wins, and the strict comparison leaves a tie with the earlier monitor.
// Distance matters only when the rectangle overlaps no monitor at all.
int NearestMonitor(const RECT& rc, const std::vector<RECT>& monitors) {
    int best = -1;
    long long bestOverlap = 0, bestGap = LLONG_MAX;
    for (size_t i = 0; i < monitors.size(); ++i) {
        long long o = Overlap(rc, monitors[i]);
        if (o > bestOverlap) {
            bestOverlap = o;
            best = static_cast<int>(i);
        }
    }
    if (best >= 0) return best;
    for (size_t i = 0; i < monitors.size(); ++i) {
        long long g = Gap(rc, monitors[i]);
        if (g < bestGap) {
            bestGap = g;
            best = static_cast<int>(i);
        }
    }
    return best;
}

RECT DefaultSliderRect(const RECT& frame) {
    return {frame.right - kSliderWidth, frame.bottom - kSliderHeight, frame.right, frame.bottom};
}

// Entries 0 to 2 of the stored points are the bars and entry 3 is the slider. A bar point that
// lies on a monitor is kept untouched; only the default places are pulled into the nearest
// monitor's area.
BarPlaces PlaceBars(const std::array<POINT, 4>& stored, const RECT& frame,
                    const std::vector<RECT>& monitors) {
    int nearest = NearestMonitor(frame, monitors);
    RECT work = nearest >= 0 ? monitors[nearest] : frame;
    // Keeps default bars off the lowest 40 pixels. On a monitor 1080 high the limit is 1040, so a
    // frame ending at 1080 has its default y of 1050 moved to 1040 - 30 = 1010.
    work.bottom -= 40;
    const std::array<POINT, 3> defaults = OwnBarPlaces(frame);
    const std::array<bool, 3> atOwn = BarsAtOwnPlace(stored, monitors);
    std::array<POINT, 3> bars;
    for (int i = 0; i < 3; ++i) {
        POINT p = stored[i];
        if (atOwn[i]) {
            p = defaults[i];
            if (nearest >= 0) {
                if (p.x > work.right) p.x = work.right - 20;
                else if (p.x < work.left) p.x = work.left;
                if (p.y > work.bottom) p.y = work.bottom - 30;
                else if (p.y < work.top) p.y = work.top;
            }
        }
        bars[i] = p;
    }
    RECT slider = DefaultSliderRect(frame);
    POINT s = stored[3];
    // The point (0, 0) means nothing was stored. That, or a point on no monitor, sends the slider
    // to the frame's bottom right corner.
    POINT sliderAt = (s.x != 0 || s.y != 0) && OnAnyMonitor(s, monitors) ? s : POINT {slider.left, slider.top};
    return {bars[0], bars[1], bars[2], sliderAt};
}

std::array<POINT, 3> OwnBarPlaces(const RECT& frame) {
    return {POINT {frame.left + 30, frame.top - 30}, POINT {frame.left + 30, frame.bottom - 30},
            POINT {frame.left + 440, frame.bottom - 30}};
}

std::array<bool, 3> BarsAtOwnPlace(const std::array<POINT, 4>& stored, const std::vector<RECT>& monitors) {
    std::array<bool, 3> out {};
    for (int i = 0; i < 3; ++i) out[i] = (stored[i].x == 0 && stored[i].y == 0) || !OnAnyMonitor(stored[i], monitors);
    return out;
}

// Comparing the sums of the edges compares the centres without halving; a centred bar stays with
// the left or top edge. In a frame from 0 to 1000, a bar from 700 to 900 has 1600 > 1000, so it
// hangs on the right with dx = 700 - 1000 = -300.
BarAnchor AnchorBar(const RECT& bar, const RECT& frame) {
    BarAnchor a;
    a.fromRight = bar.left + bar.right > frame.left + frame.right;
    a.fromBottom = bar.top + bar.bottom > frame.top + frame.bottom;
    a.dx = bar.left - (a.fromRight ? frame.right : frame.left);
    a.dy = bar.top - (a.fromBottom ? frame.bottom : frame.top);
    // Each axis is remembered apart, so a bar that sticks out sideways is still held on the frame
    // vertically.
    a.onFrameX = bar.left >= frame.left && bar.right <= frame.right;
    a.onFrameY = bar.top >= frame.top && bar.bottom <= frame.bottom;
    return a;
}

POINT PlaceAnchoredBar(const BarAnchor& a, int width, int height, const RECT& frame, const RECT& screen) {
    // One axis: the anchored start, held on the frame when it lay on it, then on the screen.
    const auto place = [](int at, int size, bool onFrame, int lo, int hi, int slo, int shi) {
        // The lower bound is applied last, so a bar larger than the frame keeps its start visible.
        // With dx -300 and a frame shrunk to 0..250, a bar 200 wide goes from -50 to 0.
        if (onFrame) at = std::max(lo, std::min(at, hi - size));
        // The screen has the last word, even if that takes the bar off the frame.
        return std::max(slo, std::min(at, shi - size));
    };
    return {place((a.fromRight ? frame.right : frame.left) + a.dx, width, a.onFrameX, frame.left, frame.right,
                  screen.left, screen.right),
            place((a.fromBottom ? frame.bottom : frame.top) + a.dy, height, a.onFrameY, frame.top, frame.bottom,
                  screen.top, screen.bottom)};
}

// Gives one position for each bar in the order received. Earlier bars have precedence: the first
// never moves, and each later one gives way to those already placed.
std::vector<POINT> SeparateBars(const std::vector<RECT>& bars, const RECT& frame) {
    const auto overlap = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    const auto inside = [&frame](const RECT& r) {
        return r.left >= frame.left && r.right <= frame.right && r.top >= frame.top && r.bottom <= frame.bottom;
    };
    std::vector<RECT> placed;
    std::vector<POINT> out;
    for (RECT r : bars) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        // Each move clears one bar; as many tries as there are bars before this one.
        for (size_t tries = 0; tries <= placed.size(); ++tries) {
            const RECT* hit = nullptr;
            for (const RECT& p : placed)
                if (overlap(r, p)) hit = &p;
            if (!hit) break;
            // The places beside the bar that was hit, in order of preference: right of it, above
            // it, below it. Two bars at 0..100 on the same row put the second at 100 if the frame
            // has room.
            const RECT options[] = {{hit->right, r.top, hit->right + w, r.top + h},
                                    {r.left, hit->top - h, r.left + w, hit->top},
                                    {r.left, hit->bottom, r.left + w, hit->bottom + h}};
            bool moved = false;
            for (const RECT& o : options) {
                // A place must lie wholly on the frame and clear every bar placed so far, not just
                // the one that was hit.
                if (!inside(o) || std::any_of(placed.begin(), placed.end(), [&](const RECT& p) { return overlap(o, p); }))
                    continue;
                r = o;
                moved = true;
                break;
            }
            // With no free place the bar stays where it is and may overlap; it is still recorded,
            // so later bars avoid it too.
            if (!moved) break;
        }
        placed.push_back(r);
        out.push_back({r.left, r.top});
    }
    return out;
}

PanelLayout SearchBarLayout(int width, int height, int barWidth) {
    PanelLayout out;
    // A width of zero or less asks for the default split. The factor lies just above two thirds,
    // so a width of 900 gives 600.00003, which truncates to 600.
    out.clientWidth = barWidth <= 0 ? static_cast<int>(0.6666667 * width) : width - barWidth;
    // A bar wider than the window leaves the client 0 rather than a negative width.
    out.clientWidth = std::clamp(out.clientWidth, 0, std::max(width, 0));
    out.panel = {out.clientWidth, 0, width + 1, height};
    return out;
}

PanelLayout FolderListLayout(int width, int height, int listWidth) {
    PanelLayout out;
    // Four pixels stay free between client and list: a width of 1000 with a list of 200 gives a
    // client of 796 and a panel starting at 800.
    out.clientWidth = std::max(0, width - (listWidth + 4));
    out.panel = {width - listWidth, 0, width, height};
    return out;
}

int ClientWidthBeside(int width, int panelWidth) { return std::max(0, width - std::max(panelWidth, 0)); }

std::vector<POINT> StackCaptionButtons(int left, int top, const std::vector<int>& heights) {
    std::vector<POINT> out;
    int y = top;
    for (int h : heights) {
        out.push_back({left, y});
        y += h;
    }
    return out;
}

// The button shifts left by its own width unless the parent is maximised or the caller keeps x:
// 100 with width 30 becomes 70.
int CaptionButtonX(int x, int width, bool parentMaximised, bool keepX) {
    return !parentMaximised && !keepX ? x - width : x;
}

namespace {

// Monitor i's work area, or the whole monitor when it has none.
RECT WorkAreaOf(size_t i, const std::vector<RECT>& monitors, const std::vector<RECT>& work) {
    // The two lists are matched by index, and the work list may be shorter than the monitor list.
    if (i < work.size() && work[i].right > work[i].left && work[i].bottom > work[i].top) return work[i];
    return monitors[i];
}

}  // namespace

RECT MaximisedRect(const RECT& frame, const std::vector<RECT>& monitors, const std::vector<RECT>& work) {
    const int i = NearestMonitor(frame, monitors);
    return i < 0 ? frame : WorkAreaOf(static_cast<size_t>(i), monitors, work);
}

// A rectangle wholly inside one work area comes back unchanged, without regard to the strip. One
// that spans two monitors fits neither and is moved to the nearest, keeping stripWidth free at the
// left.
RECT FitStartRect(const RECT& start, const std::vector<RECT>& monitors, const std::vector<RECT>& work,
                  int stripWidth) {
    for (size_t i = 0; i < monitors.size(); ++i) {
        const RECT a = WorkAreaOf(i, monitors, work);
        if (start.left >= a.left && start.top >= a.top && start.right <= a.right && start.bottom <= a.bottom)
            return start;
    }
    const int i = NearestMonitor(start, monitors);
    if (i < 0) return start;
    const RECT a = WorkAreaOf(static_cast<size_t>(i), monitors, work);
    // The stored edges are any ints the settings file held: sizes are taken wide.
    const int strip = std::clamp(stripWidth, 0, (a.right - a.left) / 2);
    // The lower limit of 1 turns reversed edges into a thin window. In an area of 1920 with a
    // strip of 100, a stored width of 3000 becomes 1820.
    const int width = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(start.right) - start.left, 1, a.right - a.left - strip));
    const int height = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(start.bottom) - start.top, 1, a.bottom - a.top));
    // The size must be limited first: that keeps the lower bound of each clamp from passing the
    // upper one, which std::clamp requires.
    const int left = std::clamp(start.left, a.left + strip, a.right - width);
    const int top = std::clamp(start.top, a.top, a.bottom - height);
    return {left, top, left + width, top + height};
}

std::string SizeNoteText(int windowWidth, int windowHeight) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d", windowWidth - 8, windowHeight - 8);
    return text;
}

// Each paint restarts the countdown, so the delay runs from the latest paint. Hooks left unset are
// skipped.
void CNoteAutoHide::OnPainted() {
    if (!m_autoHide) return;
    if (m_hooks.stopTimer) m_hooks.stopTimer();
    if (m_hooks.startTimer) m_hooks.startTimer(kDelayMs);
}

void CNoteAutoHide::OnTimer() {
    if (m_hooks.stopTimer) m_hooks.stopTimer();
    // While the left button is held the note stays up and another full delay begins.
    if (m_hooks.leftButtonDown && m_hooks.leftButtonDown()) {
        if (m_hooks.startTimer) m_hooks.startTimer(kDelayMs);
        return;
    }
    // The flag is read again here, so switching auto-hide off during a countdown leaves the note
    // showing.
    if (m_autoHide && m_hooks.hide) m_hooks.hide();
}

// Hands out the lowest free id, so a released one is soon used again; 0 means that all are taken.
int CDocMenuIds::Take() {
    for (size_t i = 0; i < m_taken.size(); ++i) {
        if (!m_taken[i]) {
            m_taken[i] = true;
            return kFirst + static_cast<int>(i);
        }
    }
    return 0;
}

void CDocMenuIds::Release(int id) {
    // Ids outside the range, such as the 0 of a failed Take, are ignored, and releasing a free id
    // changes nothing.
    if (InRange(id)) m_taken[id - kFirst] = false;
}

bool CDocMenuIds::Holds(int id) const { return InRange(id) && m_taken[id - kFirst]; }
