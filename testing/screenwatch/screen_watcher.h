#pragma once
// The screen as a user sees it, for window tests and benchmarks: a region of an X display's
// root window read through shared memory every few milliseconds (what the server shows, not
// what a program drew into memory), keys typed through the XTest extension, and what the
// screen did after a start mark: the first change, the last change before it stayed still,
// and how many distinct states it showed in between. A probe tells when a rectangle of the
// screen shows a given picture within a tolerance.
//
// Every wait is bounded by the cap its caller gives. Not thread-safe: one watcher per thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"

namespace screenwatch {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A rectangle of the screen; a width or height of 0 stands for the whole screen.
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the screen did after a start mark, in milliseconds from that mark.
struct Watch {
    double firstChangeMs = -1;  // the first read that differed from the screen at the mark; -1: none
    double lastChangeMs = -1;   // the last change before the screen stayed still; -1: none
    int states = 0;             // distinct screen states from the first change to the last
    int changes = 0;            // reads that differed from the read before
    bool settled = false;       // false: the cap passed while the screen was still changing
    double endMs = 0;           // when the watch ended
    int reads = 0;              // screen reads made
};

class ScreenWatcher {
public:
    // Opens `display` (empty: $DISPLAY) and watches `region` of its screen (clipped to it).
    explicit ScreenWatcher(const std::string& display = {}, Region region = {});
    ~ScreenWatcher();
    ScreenWatcher(const ScreenWatcher&) = delete;
    ScreenWatcher& operator=(const ScreenWatcher&) = delete;

    // False when the display, its pixel layout or the shared memory could not be had; Error()
    // then says which.
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // The region watched, in screen coordinates.
    Region Watched() const { return m_region; }
    // Whether reads go through shared memory (else through plain image requests, slower).
    bool SharedMemory() const;

    // Reads the region now; false when the read failed.
    bool Read();
    // A digest of the last read's pixels (equal pixels give equal digests), worked out when
    // first asked for.
    uint64_t Digest() const;
    // A copy of the last read (0x00RRGGBB pixels); empty before the first read.
    gfx::Image Shot() const;

    // The viewable windows whose WM_NAME is `title` exactly, or (with pid > 0) whose
    // _NET_WM_PID is `pid`, in the order xdotool's search lists them: the windows of each
    // level before those below them. Windows that go while they are looked at are left out.
    std::vector<unsigned long> ViewableWindows(const std::string& title, long pid = 0);
    // Lets go of a display whose server has ended without a word to it (a request would end
    // this process through Xlib's fatal error): the connection is closed and the shared memory
    // detached on this side only.
    void Abandon();
    // Presses and releases a key: an X key name ("Next", "Page_Down", "space", "a"), with
    // modifiers joined by '+' ("ctrl+w"). False when a name is unknown or XTest is missing.
    bool Key(const std::string& keys);
    // Asks the window manager to close `window` as its own close command would (Alt+F4, the
    // close box): the request a pager sends. False when the display is not open.
    bool AskWindowManagerToClose(unsigned long window);

    // Reads every `every` from now until the screen, once it changed, has not changed for
    // `still`, or `cap` passed since `start` (a screen that never changes is watched for the
    // whole cap, and counts as settled). The screen at the mark is the one read just before the call
    // (or read now when nothing was read yet), so read before the action being timed.
    Watch WatchUntilStill(Clock::time_point start, milliseconds still, milliseconds cap,
                          milliseconds every = milliseconds(2));
    // Reads the screen, types `keys` and watches what follows, timed from the key.
    Watch KeyAndWatch(const std::string& keys, milliseconds still, milliseconds cap);

    // Root mean square of the channels' differences (0 to 1) between `rect` of the last read
    // (region coordinates) and `picture` placed at its top left, over the rectangle less
    // `margin` at each side, every second pixel; 1 when nothing could be compared.
    double Difference(Region rect, const gfx::Image& picture, int margin = 0) const;
    // Milliseconds from `start` until `rect` shows `picture` within `tolerance` (as
    // Difference); -1 when `cap` passed first.
    double WaitForPicture(Clock::time_point start, Region rect, const gfx::Image& picture, double tolerance,
                          milliseconds cap, int margin = 0, milliseconds every = milliseconds(2));

private:
    struct X;
    std::unique_ptr<X> m_x;
    Region m_region;
    mutable uint64_t m_digest = 0;
    mutable bool m_digestKnown = false;
    bool m_read = false;
    std::string m_error;
};

// Milliseconds between two points of the watch clock.
inline double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace screenwatch
