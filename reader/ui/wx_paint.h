#pragma once
// The thin wx side of drawing: pictures from files, and painting a finished surface into a
// window's paint DC through the cairo context behind it.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gfx/surface.h"
#include "gfx/image.h"

class wxColour;
class wxDC;
class wxRegion;
class wxWindow;

// A wx colour as 0xRRGGBB.
uint32_t RgbOf(const wxColour& colour);

// A picture file (JPEG, PNG, BMP, GIF) as a 32-bit picture (premultiplied alpha when the file
// has alpha); null when unreadable.
std::shared_ptr<gfx::Image> LoadPictureFile(const std::string& path);
// The same, always read from the file here (safe on a worker once the image handlers are set).
std::shared_ptr<gfx::Image> ReadPictureFile(const std::string& path);
// Renders the background skin stretched over a surface, or grey 150 without a picture.
void RenderBackground(gfx::Surface& surface, const gfx::Image* picture);
// Device pixels per logical pixel of the window's screen (1 on a normal screen, 2 at a
// desktop scale of 2).
double ContentScale(const wxWindow& window);
// The window's back buffer: its client size in logical pixels, at the window's content scale
// so that what is drawn into it is sharp on a HiDPI screen; made anew when the size or the
// scale changed. Null for an empty size or when no surface can be had.
gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, const wxWindow& window);
// The same for a given logical size and scale (off-screen work, benchmarks).
gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height, double scale = 1.0);
// Paints the surface at the DC's origin, one device pixel of the surface to one of the
// screen when the surface was made at the window's scale. An opaque surface is copied, not
// blended over what the window had; `clip` (window coordinates) limits the paint.
void PaintSurface(wxDC& dc, gfx::Surface& surface, bool opaque = false, const wxRegion* clip = nullptr);
// Moves a window's back buffer, pixels and all, into memory the window's display reads
// without a copy (see gfx::Surface::for_target), so that painting it sends the server no
// converted copy; once: a buffer already there, a display without such memory or a DC that is
// no window's leave it as it is. For the window's paint handler, on the UI thread, which alone
// may use the buffer from then on.
void ShareWithDisplay(wxDC& dc, std::unique_ptr<gfx::Surface>& buffer);
// A surface of a logical size and scale in memory the display reads without a copy (see
// gfx::Surface::for_target), made on the display's root window, so before any window of the
// program is shown; null on a display without such memory. Until it is first painted it is
// memory like any other, which one worker may draw into; from then on, as for_target's.
std::unique_ptr<gfx::Surface> DisplaySharedSurface(int width, int height, double scale = 1.0);
// Whether a paint's update region (window coordinates) reaches the ring `edge` pixels wide
// along the inside of a window of `size`. A frame that draws only its edge lines skips a
// paint that lies wholly inside: a page turn repaints the frame's client area under the view,
// and making the paint DC alone asks the theme for the frame's colours and font.
bool PaintReachesEdge(const wxRegion& update, int width, int height, int edge);

// A window-sized surface made on a worker ahead of a window's first paint: a new buffer's
// memory is slow to touch for the first time, and the paint would pay for it. Take hands the
// surface over once the worker is done and only for the size and scale it was made for; it
// never waits (null while the worker runs).
class CSurfaceAhead {
public:
    CSurfaceAhead() = default;
    CSurfaceAhead(const CSurfaceAhead&) = delete;
    CSurfaceAhead& operator=(const CSurfaceAhead&) = delete;
    ~CSurfaceAhead();
    void Prepare(int width, int height, double scale);
    std::unique_ptr<gfx::Surface> Take(int width, int height, double scale);
    bool Pending() const { return m_ahead && !m_ahead->done.load(std::memory_order_acquire); }

private:
    struct Ahead {
        std::thread thread;
        std::atomic<bool> done{false};
        std::unique_ptr<gfx::Surface> surface;
    };
    std::unique_ptr<Ahead> m_ahead;
    int m_width = 0, m_height = 0;
    double m_scale = 1.0;
};

// The skin stretched to a size, kept until the size or the picture changes, so a repaint
// of the document container is one blit.
class CSkinBackground {
public:
    CSkinBackground() = default;
    CSkinBackground(const CSkinBackground&) = delete;
    CSkinBackground& operator=(const CSkinBackground&) = delete;
    ~CSkinBackground();
    gfx::Surface* Render(int width, int height, const gfx::Image* picture, double scale = 1.0);
    // At the window's client size and content scale.
    gfx::Surface* Render(const wxWindow& window, const gfx::Image* picture);
    // Stretches a picture that is being read for a size on a worker, so the first paint at
    // that size finds it made. A Render of the same picture at the same size takes the
    // worker's surface once it is done; while the worker runs, Render stretches on its own
    // as before (it never waits for the worker).
    // `into`, when given, is the surface of that size and scale the worker stretches into (one
    // the display reads without a copy: the first paint then sends it as it lies); it is let go
    // on the calling thread.
    void Prepare(int width, int height, double scale, std::shared_future<std::shared_ptr<gfx::Image>> picture,
                 std::unique_ptr<gfx::Surface> into = nullptr);
    // The surface the last Render made or took, when it is `picture`'s (null otherwise), to be
    // shown by another window of the same size without stretching it again. Read only: while
    // it is held elsewhere, a Render that has to stretch anew does so into a new surface.
    std::shared_ptr<gfx::Surface> Stretched(const gfx::Image* picture) const;
    // Whether the last Render took the worker's surface.
    bool TookPrepared() const { return m_tookPrepared; }
    // Whether a worker started by Prepare is still stretching.
    bool PreparedPending() const { return m_ahead && !m_ahead->done.load(std::memory_order_acquire); }

private:
    struct Ahead {
        std::thread thread;
        std::atomic<bool> done{false};
        int width = 0, height = 0;
        double scale = 1.0;
        std::shared_ptr<gfx::Image> picture;
        std::unique_ptr<gfx::Surface> into;  // the surface to stretch into, when one was given
        std::unique_ptr<gfx::Surface> surface;
    };
    void TakePrepared(int width, int height, const gfx::Image* picture, double scale);
    std::unique_ptr<Ahead> m_ahead;
    // The picture the worker stretched, kept as long as its surface is shown.
    std::shared_ptr<gfx::Image> m_preparedPicture;
    bool m_tookPrepared = false;
    std::shared_ptr<gfx::Surface> m_surface;
    const gfx::Image* m_picture = nullptr;
    const uint8_t* m_pixels = nullptr;
    bool m_valid = false;
};
