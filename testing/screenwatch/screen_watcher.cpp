/*
 * Reads a rectangle of an X screen's root window into one image and answers questions about it:
 * whether it changed, when it came to rest, whether it shows a given picture. The constructor
 * settles whether reads go through a shared-memory segment or plain image requests. Read() then
 * refreshes the image and drops the cached digest, and Digest(), Shot() and Difference() work from
 * that image without asking the server again. The two waiting loops call Read() and use digests to
 * spot a change. A non-empty m_error marks the watcher unusable, so the methods that send requests
 * test Ok() first.
 */
#include "testing/screenwatch/screen_watcher.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace screenwatch {

struct ScreenWatcher::X {
    Display* display = nullptr;
    Window root = 0;
    XImage* image = nullptr;  // the shared-memory image, or the last plain read
    XShmSegmentInfo shm{};
    bool shared = false;
    bool attached = false;

    // The order matters: the server is told to let go of the segment while the connection is still
    // open, and this process unmaps it last. shmat reports failure as -1, not null, so both values
    // mean there is nothing to unmap.
    ~X() {
        if (image) XDestroyImage(image);  // frees the shared image's record, not the segment
        if (attached) XShmDetach(display, &shm);
        if (display) XCloseDisplay(display);  // after the detach has reached the server
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    }
};

namespace {

// An X error handler for the shared-memory attach, which fails on a remote display.
bool g_attachFailed = false;
// Xlib's default handler would end the process. This one just records the error, which the
// constructor looks at after its XSync.
int OnAttachError(Display*, XErrorEvent*) {
    g_attachFailed = true;
    return 0;
}

// FNV-1a over 64-bit words: any changed pixel changes the digest (up to collisions).
uint64_t DigestOf(const XImage* image) {
    uint64_t h = 1469598103934665603ull;
    // Only the pixels of a row are hashed, not the padding up to bytes_per_line. A row 5 pixels
    // wide is 20 bytes: two 8-byte words, then 4 single bytes.
    const size_t rowBytes = static_cast<size_t>(image->width) * 4;
    for (int y = 0; y < image->height; ++y) {
        const char* row = image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
        size_t i = 0;
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t w;
            std::memcpy(&w, row + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        for (; i < rowBytes; ++i) h = (h ^ static_cast<unsigned char>(row[i])) * 1099511628211ull;
    }
    return h;
}

// Needs a 32-bit-per-pixel image and a point inside it. The top byte carries no colour and is
// cleared, so 0xFF123456 gives 0x123456.
uint32_t PixelOf(const XImage* image, int x, int y) {
    uint32_t p;
    std::memcpy(&p, image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line) +
                        static_cast<size_t>(x) * 4,
                4);
    return p & 0x00FFFFFFu;
}

}  // namespace

// A failure is left in m_error instead of being thrown, so callers must look at Ok() after
// constructing.
ScreenWatcher::ScreenWatcher(const std::string& display, Region region) : m_x(std::make_unique<X>()) {
    m_x->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!m_x->display) {
        m_error = "cannot open display " + (display.empty() ? std::string("$DISPLAY") : display);
        return;
    }
    Display* d = m_x->display;
    const int screen = DefaultScreen(d);
    m_x->root = RootWindow(d, screen);
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    // One missing dimension is enough to select the whole screen, and the given x and y are then
    // dropped too.
    if (region.width <= 0 || region.height <= 0) region = {0, 0, sw, sh};
    // Both edges are clamped, then the size is taken from them. On a screen 1920 wide, x = -50
    // with width 200 becomes x = 0 with width 150; x = 2000 puts both edges at 1920, leaving width
    // 0 and the error below.
    const int x0 = std::clamp(region.x, 0, sw), y0 = std::clamp(region.y, 0, sh);
    const int x1 = std::clamp(region.x + region.width, 0, sw), y1 = std::clamp(region.y + region.height, 0, sh);
    m_region = {x0, y0, x1 - x0, y1 - y0};
    if (m_region.width <= 0 || m_region.height <= 0) {
        m_error = "the region lies outside the screen";
        return;
    }
    Visual* visual = DefaultVisual(d, screen);
    const int depth = DefaultDepth(d, screen);
    // PixelOf and Difference take red, green and blue from fixed bit positions, so another channel
    // layout has to be refused here.
    if (depth < 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
        m_error = "the screen is not a 24-bit RGB screen";
        return;
    }
    if (XShmQueryExtension(d)) {
        XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &m_x->shm,
                                        static_cast<unsigned>(m_region.width), static_cast<unsigned>(m_region.height));
        // Pixels are read as 4 bytes each, so an image packed any other way takes the plain path.
        if (image && image->bits_per_pixel == 32) {
            m_x->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height),
                                    IPC_CREAT | 0600);
            if (m_x->shm.shmid >= 0) {
                // The server finds the segment through shm, while this process reads it through
                // image->data, so both must hold the same mapping.
                m_x->shm.shmaddr = image->data = static_cast<char*>(shmat(m_x->shm.shmid, nullptr, 0));
                // Marked for removal now: the segment goes with the last detach, even after a crash.
                shmctl(m_x->shm.shmid, IPC_RMID, nullptr);
                if (m_x->shm.shmaddr != reinterpret_cast<char*>(-1)) {
                    m_x->shm.readOnly = False;
                    // Flushes out errors of earlier requests while the previous handler is still
                    // in place, so they aren't taken for a failed attach.
                    XSync(d, False);
                    g_attachFailed = false;
                    auto* previous = XSetErrorHandler(OnAttachError);
                    // The segment is already marked for removal here; Linux still lets the server
                    // attach it by its id while this process keeps it mapped.
                    const bool attached = XShmAttach(d, &m_x->shm);
                    // The attach is only queued until now. Waiting for the server brings its error
                    // in before the previous handler returns.
                    XSync(d, False);
                    XSetErrorHandler(previous);
                    if (attached && !g_attachFailed) {
                        m_x->attached = m_x->shared = true;
                        m_x->image = image;
                        return;
                    }
                }
            }
            image->data = nullptr;  // the segment is not the image's to free
        }
        if (image) XDestroyImage(image);
        if (m_x->shm.shmaddr && m_x->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_x->shm.shmaddr);
        // Cleared so that the destructor doesn't unmap the same address a second time.
        m_x->shm = {};
    }
    // No shared memory (a remote display): plain reads, one image each.
}

ScreenWatcher::~ScreenWatcher() = default;

bool ScreenWatcher::SharedMemory() const { return m_x && m_x->shared; }

// After a failed read the earlier digest state stays as it was. A shared read overwrites the one
// image in place; a plain read replaces the old image only once the new one has arrived and has
// the right pixel size.
bool ScreenWatcher::Read() {
    if (!Ok()) return false;
    Display* d = m_x->display;
    if (m_x->shared) {
        if (!XShmGetImage(d, m_x->root, m_x->image, m_region.x, m_region.y, AllPlanes)) return false;
    } else {
        XImage* image = XGetImage(d, m_x->root, m_region.x, m_region.y, static_cast<unsigned>(m_region.width),
                                  static_cast<unsigned>(m_region.height), AllPlanes, ZPixmap);
        if (!image) return false;
        if (image->bits_per_pixel != 32) {
            XDestroyImage(image);
            return false;
        }
        if (m_x->image) XDestroyImage(m_x->image);
        m_x->image = image;
    }
    m_digestKnown = false;
    m_read = true;
    return true;
}

// Computed at most once per read, which lets the waiting loops call it freely. Before the first
// read it returns 0, so 0 alone doesn't prove that a screen was read.
uint64_t ScreenWatcher::Digest() const {
    if (!m_digestKnown && m_read && m_x && m_x->image) {
        m_digest = DigestOf(m_x->image);
        m_digestKnown = true;
    }
    return m_digest;
}

namespace {

// Windows may go while a search looks at them: their errors are not fatal.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// With pid > 0 the title is not looked at. The root window itself is not tested, only what lies
// below it.
std::vector<unsigned long> ScreenWatcher::ViewableWindows(const std::string& title, long pid) {
    std::vector<unsigned long> found;
    if (!Ok()) return found;
    Display* d = m_x->display;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    auto matches = [&](Window w) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return false;
        if (pid > 0) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool got = XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                                &data) == Success &&
                             data && format == 32 && items == 1;
            // Xlib hands back 32-bit property items as unsigned long, even where a long has 64
            // bits, so the value must be read at that width.
            const long value = got ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : 0;
            if (data) XFree(data);
            return got && value == pid;
        }
        XTextProperty text{};
        if (!XGetWMName(d, w, &text) || !text.value) return title.empty();
        bool same = false;
        char** list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted and still comes with a
        // list; only negative results are failures.
        if (text.nitems > 0 && Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
            for (int i = 0; i < count && !same; ++i) same = title == list[i];
            XFreeStringList(list);
        } else if (text.nitems == 0) {
            same = title.empty();
        }
        XFree(text.value);
        return same;
    };
    XSync(d, False);
    auto* previous = XSetErrorHandler(IgnoreError);
    // A window's children are all looked at before any of their own children.
    std::function<void(Window)> search = [&](Window parent) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, parent, &root, &up, &children, &count)) return;
        // Copied so that the server's list can be freed before the recursion. For A (child A1,
        // which has child A11) and B (child B1), the order is A, B, A1, A11, B1.
        const std::vector<Window> kids(children, children + count);
        if (children) XFree(children);
        for (Window w : kids)
            if (matches(w)) found.push_back(w);
        for (Window w : kids) search(w);
    };
    search(m_x->root);
    // Errors still on their way must arrive while IgnoreError is installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    return found;
}

// Afterwards m_x is null. Setting m_error makes Ok() false, and clearing m_read stops Shot() and
// Difference(), so neither route reaches the null pointer.
void ScreenWatcher::Abandon() {
    if (!m_x) return;
    // Its display and image records stay allocated (freeing them talks to the server), and
    // stay reachable, for they are kept on purpose.
    static std::mutex& keptLock = *new std::mutex;
    static std::vector<X*>& kept = *new std::vector<X*>;
    // Released, not reset: running ~X would call XCloseDisplay, which talks to the server.
    X* x = m_x.release();
    {
        std::lock_guard lock(keptLock);
        kept.push_back(x);
    }
    if (x->display) ::close(ConnectionNumber(x->display));
    if (x->shm.shmaddr && x->shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(x->shm.shmaddr);
    m_error = "abandoned";
    m_read = false;
}

gfx::Image ScreenWatcher::Shot() const {
    if (!m_read || !m_x->image) return {};
    auto made = gfx::Image::create_unfilled(m_region.width, m_region.height);
    if (!made) return {};
    gfx::Image shot = std::move(made).value();
    for (int y = 0; y < shot.height(); ++y) {
        uint32_t* row = shot.row(y);
        // PixelOf clears the top byte and the OR fills it, so 0x123456 is stored as 0xFF123456.
        for (int x = 0; x < shot.width(); ++x) row[x] = 0xFF000000u | PixelOf(m_x->image, x, y);
    }
    return shot;
}

// "ctrl+w" splits into "ctrl" and "w". An empty name, as in "" or "ctrl+", has no keysym and
// fails. A capital letter gives the same key code as the small one and adds no Shift, so write
// "shift+a" for it.
bool ScreenWatcher::Key(const std::string& keys) {
    if (!Ok()) return false;
    Display* d = m_x->display;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) return false;
    std::vector<KeyCode> codes;
    size_t from = 0;
    while (from <= keys.size()) {
        const size_t plus = keys.find('+', from + 1);  // "+" alone is the plus key
        std::string name = keys.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (name == "ctrl") name = "Control_L";
        else if (name == "shift") name = "Shift_L";
        else if (name == "alt") name = "Alt_L";
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        // All names are resolved before the first event is sent, so a failure here leaves no key
        // held down.
        if (!code) return false;
        codes.push_back(code);
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    // Released in reverse, so modifiers stay down around the final key.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool ScreenWatcher::AskWindowManagerToClose(unsigned long window) {
    if (!Ok()) return false;
    Display* d = m_x->display;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager: the user asked
    // The event goes to the root with the masks a window manager listens on there. The true
    // returned below says the request was sent, not that the window closed.
    XSendEvent(d, m_x->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    return true;
}

// With the screen at A and reads giving B, C, B, B, the result has changes = 3 and states = 2. If
// the last change came 40 ms after the mark and still is 100 ms, the watch ends on the first pass
// at or after 140 ms.
Watch ScreenWatcher::WatchUntilStill(Clock::time_point start, milliseconds still, milliseconds cap, milliseconds every) {
    Watch w;
    if (!Ok()) return w;
    if (!m_read && !Read()) return w;
    const uint64_t atMark = Digest();
    uint64_t previous = Digest();
    Clock::time_point lastChange = Clock::now();
    std::unordered_set<uint64_t> seen;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Counted from start, not from the call, so time already spent since the mark uses up part
        // of the cap.
        if (now - start >= cap) break;
        if (w.firstChangeMs >= 0 && now - lastChange >= still) {
            w.settled = true;
            break;
        }
        if (!Read()) break;
        ++w.reads;
        const Clock::time_point readAt = Clock::now();
        if (Digest() != previous) {
            ++w.changes;
            if (w.firstChangeMs < 0 && Digest() != atMark) w.firstChangeMs = MsBetween(start, readAt);
            if (w.firstChangeMs >= 0) {
                seen.insert(Digest());
                w.lastChangeMs = MsBetween(start, readAt);
                lastChange = readAt;
            }
            previous = Digest();
        }
        std::this_thread::sleep_for(every);
    }
    // A screen that never moved was still all along.
    if (w.firstChangeMs < 0 && w.reads > 0) w.settled = true;
    w.states = static_cast<int>(seen.size());
    // Includes the quiet time waited at the end; lastChangeMs is the figure for when the screen
    // came to rest.
    w.endMs = MsBetween(start, Clock::now());
    return w;
}

Watch ScreenWatcher::KeyAndWatch(const std::string& keys, milliseconds still, milliseconds cap) {
    if (!Read()) return {};
    // Taken after the mark is read and before the key goes out, so the times include sending the
    // key but not that first read.
    const Clock::time_point start = Clock::now();
    if (!Key(keys)) return {};
    return WatchUntilStill(start, still, cap);
}

double ScreenWatcher::Difference(Region rect, const gfx::Image& picture, int margin) const {
    if (!m_read || picture.empty()) return 1;
    const int x0 = std::max(rect.x + margin, 0), y0 = std::max(rect.y + margin, 0);
    // Limited by the rectangle, the picture and the region together. With rect.x = 10, width 100,
    // a picture 80 wide and margin 5, x runs from 15 up to 85 in a wide enough region, which is
    // picture columns 5 to 74.
    const int x1 = std::min({rect.x + rect.width - margin, rect.x + picture.width() - margin, m_region.width});
    const int y1 = std::min({rect.y + rect.height - margin, rect.y + picture.height() - margin, m_region.height});
    double sum = 0;
    long samples = 0;
    for (int y = y0; y < y1; y += 2)
        for (int x = x0; x < x1; x += 2) {
            const uint32_t a = PixelOf(m_x->image, x, y), b = gfx::rgb_of(picture.pixel(x - rect.x, y - rect.y));
            for (int shift : {16, 8, 0}) {
                const double d = (static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) / 255.0;
                sum += d * d;
                ++samples;
            }
        }
    // With one channel fully off in each sample and the other two equal, the result is sqrt(1/3),
    // about 0.58. No samples gives 1, so an empty overlap isn't mistaken for a match.
    return samples ? std::sqrt(sum / static_cast<double>(samples)) : 1.0;
}

// A failed read also returns -1, so that value doesn't always mean the cap passed. The time
// returned is that of the matching read, before the comparison.
double ScreenWatcher::WaitForPicture(Clock::time_point start, Region rect, const gfx::Image& picture, double tolerance,
                                     milliseconds cap, int margin, milliseconds every) {
    uint64_t compared = 0;
    // Makes the first pass compare whatever the digest is, since compared holds no real digest
    // yet.
    bool any = false;
    while (Clock::now() - start < cap) {
        if (!Read()) return -1;
        const Clock::time_point readAt = Clock::now();
        // An unchanged screen gives the same answer as before.
        if ((!any || Digest() != compared) && Difference(rect, picture, margin) <= tolerance)
            return MsBetween(start, readAt);
        compared = Digest();
        any = true;
        std::this_thread::sleep_for(every);
    }
    return -1;
}

}  // namespace screenwatch
