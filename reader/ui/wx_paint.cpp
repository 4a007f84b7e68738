/*
 * Turns picture files into premultiplied 32-bit images and brings finished surfaces to the screen
 * through the cairo context behind a wx DC. Back buffers and the stretched background are kept
 * between paints and made anew when size or scale changes; the background is also drawn again for
 * another picture. Two classes move slow work to a worker: Prepare starts it, the worker sets an
 * atomic flag as its last act, and a later Take or Render picks the result up without waiting for
 * a running worker, or does without it. A second Prepare and the destructors do wait, since they
 * join the thread.
 */
#include "reader/ui/wx_paint.h"

#include <cairo-xlib.h>
#include <cairo.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/region.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <cctype>
#include <cstring>

#include "reader/ui/pictures_ahead.h"

uint32_t RgbOf(const wxColour& colour) {
    // Red 0x12, green 0x34 and blue 0x56 give 0x123456; the colour's alpha is dropped.
    return (uint32_t{colour.Red()} << 16) | (uint32_t{colour.Green()} << 8) | colour.Blue();
}

namespace {

// The format a picture file's name ending gives; any when the name gives none.
wxBitmapType PictureTypeOf(const std::string& path) {
    // Whichever of dot and slash comes last decides: in "skins.old/back" it is the slash, so the
    // dot in the folder's name is not taken for an ending.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return wxBITMAP_TYPE_ANY;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for a negative char, which a UTF-8 byte may be, hence the cast through
    // unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return wxBITMAP_TYPE_PNG;
    if (ext == "jpg" || ext == "jpeg") return wxBITMAP_TYPE_JPEG;
    if (ext == "bmp") return wxBITMAP_TYPE_BMP;
    if (ext == "gif") return wxBITMAP_TYPE_GIF;
    return wxBITMAP_TYPE_ANY;
}

}  // namespace

// A result that was read ahead is returned as it is, even when it holds a null picture; the file
// is then not tried a second time.
std::shared_ptr<gfx::Image> LoadPictureFile(const std::string& path) {
    // The start's small pictures come read ahead when the worker has them.
    if (auto ready = StartPictures().Take(path)) return *ready;
    return ReadPictureFile(path);
}

std::shared_ptr<gfx::Image> ReadPictureFile(const std::string& path) {
    wxLogNull quiet;  // an unreadable skin is no error box
    wxImage image;
    // The name's ending says which reader to try first, so a start's many pictures are not
    // each offered to every format in turn; a file whose ending lies is still read.
    const wxString name = wxString::FromUTF8(path);
    const wxBitmapType type = PictureTypeOf(path);
    // A known ending gets to the second LoadFile only after its own reader has failed; an unknown
    // one goes there directly.
    if (type == wxBITMAP_TYPE_ANY || !image.LoadFile(name, type) || !image.IsOk())
        if (!image.LoadFile(name) || !image.IsOk()) return nullptr;
    // wxImage keeps colour and alpha in two separate arrays, three bytes and one byte a pixel,
    // without padding between rows, so one running index serves both.
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    auto made = gfx::Image::create(image.GetWidth(), image.GetHeight(),
                                   alpha ? gfx::PixelFormat::Argb32 : gfx::PixelFormat::Rgb24);
    if (!made) return nullptr;
    auto picture = std::make_shared<gfx::Image>(std::move(made).value());
    for (int y = 0; y < picture->height(); ++y) {
        uint32_t* row = picture->row(y);
        for (int x = 0; x < picture->width(); ++x) {
            // In a picture 100 wide, x = 5 of row 2 is pixel 205: its colour starts at byte 615
            // and its alpha is byte 205.
            const size_t i = static_cast<size_t>(y) * picture->width() + x;
            const uint32_t a = alpha ? alpha[i] : 0xFF;
            // Cairo's ARGB32 is premultiplied.
            const auto pre = [a](unsigned char c) { return (uint32_t {c} * a + 127) / 255; };
            // The 127 in `pre` rounds to the nearest value: a channel of 200 at alpha 128 gives
            // 25727 / 255 = 100. Alpha 255 leaves a channel unchanged and alpha 0 makes it 0.
            row[x] = (a << 24) | (pre(rgb[3 * i]) << 16) | (pre(rgb[3 * i + 1]) << 8) | pre(rgb[3 * i + 2]);
        }
    }
    return picture;
}

void RenderBackground(gfx::Surface& surface, const gfx::Image* picture) {
    // The grey goes down before the picture is looked at, so a null or empty one still leaves the
    // whole surface filled.
    surface.clear(0xFF969696);
    if (!picture || picture->empty()) return;
    surface.draw_pixels(picture->row(0), picture->width(), picture->height(),
                       static_cast<int>(picture->stride()), 0, 0, surface.width(), surface.height());
}

void PaintSurface(wxDC& dc, gfx::Surface& surface, bool opaque, const wxRegion* clip) {
    // A null clip means no limit, an empty one means nothing is to be painted.
    if (clip && clip->IsEmpty()) return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
    if (!cr) return;
    // Drawing still pending on the surface has to reach its pixels before another context reads
    // them as a source.
    surface.flush();
    // The save and restore keep the clip, source and operator set here from reaching whatever else
    // draws with this context.
    cairo_save(cr);
    if (clip) {
        // The rectangles are gathered into one path and clipped once. A clip for each would
        // intersect them, and two rectangles lying apart would leave nothing to paint.
        for (wxRegionIterator it(*clip); it; ++it) cairo_rectangle(cr, it.GetX(), it.GetY(), it.GetW(), it.GetH());
        cairo_clip(cr);
    }
    cairo_set_source_surface(cr, surface.native(), 0, 0);
    // Blending a window-sized picture over the old one costs several times a copy.
    if (opaque) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Makes a second surface for the DC's own cairo target, copies the pixels over and swaps it in
// last, so each early return leaves the caller's buffer as it was.
void ShareWithDisplay(wxDC& dc, std::unique_ptr<gfx::Surface>& buffer) {
    if (!buffer || buffer->shared_with_target()) return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    auto* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    if (!cr) return;
    std::unique_ptr<gfx::Surface> shared =
        gfx::Surface::for_target(cairo_get_target(cr), buffer->width(), buffer->height(), buffer->scale());
    if (!shared || shared->pixel_width() != buffer->pixel_width() || shared->pixel_height() != buffer->pixel_height())
        return;
    // Cairo wants a flush before a surface's memory is touched directly and a mark_dirty after it
    // was written; otherwise it may go on with stale pixels.
    buffer->flush();
    shared->flush();
    // Four bytes a pixel, counted in device pixels: a row of 800 is 3200 bytes. Rows are copied
    // singly, so the two surfaces need not have the same stride.
    const size_t bytes = static_cast<size_t>(buffer->pixel_width()) * 4;
    for (int y = 0; y < buffer->pixel_height(); ++y) std::memcpy(shared->row(y), buffer->row(y), bytes);
    shared->mark_dirty();
    buffer = std::move(shared);
}

std::unique_ptr<gfx::Surface> DisplaySharedSurface(int width, int height, double scale) {
    const wxDisplayInfo info = wxGetDisplayInfo();
    // `dpy` is an Xlib Display only under X11; on another display type the cast below would be
    // wrong.
    if (info.type != wxDisplayX11 || !info.dpy) return nullptr;
    auto* display = static_cast<Display*>(info.dpy);
    const int screen = DefaultScreen(display);
    cairo_surface_t* root =
        cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen), 1, 1);
    std::unique_ptr<gfx::Surface> shared = gfx::Surface::for_target(root, width, height, scale);
    cairo_surface_destroy(root);
    return shared;
}

bool PaintReachesEdge(const wxRegion& update, int width, int height, int edge) {
    if (update.IsEmpty() || edge <= 0) return false;
    wxRegion outside(update);
    // Takes the inside away from the update region; what is left touches the ring. A window of 100
    // by 80 with edge 4 has an inside of 92 by 72 at (4, 4). When either side is no longer than
    // two edges there is no inside, and a non-empty update counts as reaching the edge.
    if (width > 2 * edge && height > 2 * edge) outside.Subtract(wxRect(edge, edge, width - 2 * edge, height - 2 * edge));
    return !outside.IsEmpty();
}

double ContentScale(const wxWindow& window) {
    const double scale = window.GetContentScaleFactor();
    // A scale outside 1 to 8, or one that is not a number, counts as 1.
    return scale >= 1.0 && scale <= 8.0 ? scale : 1.0;
}

gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height, double scale) {
    // An empty size gives null but keeps the buffer, so a return to the former size finds it
    // again.
    if (width <= 0 || height <= 0) return nullptr;
    if (!buffer || buffer->width() != width || buffer->height() != height || buffer->scale() != scale)
        buffer = gfx::Surface::create(width, height, scale);
    return buffer.get();
}

gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, const wxWindow& window) {
    const wxSize size = window.GetClientSize();
    return BackBufferFor(buffer, size.x, size.y, ContentScale(window));
}

// The worker writes through a plain pointer to the Ahead, so it must end before that is freed;
// destroying a joinable std::thread would also terminate the program.
CSurfaceAhead::~CSurfaceAhead() {
    if (m_ahead && m_ahead->thread.joinable()) m_ahead->thread.join();
}

void CSurfaceAhead::Prepare(int width, int height, double scale) {
    if (m_ahead && m_ahead->thread.joinable()) m_ahead->thread.join();
    // A surface that was made but never taken is dropped here.
    m_ahead.reset();
    if (width <= 0 || height <= 0) return;
    m_width = width, m_height = height, m_scale = scale;
    m_ahead = std::make_unique<Ahead>();
    Ahead* ahead = m_ahead.get();
    ahead->thread = std::thread([ahead, width, height, scale] {
        ahead->surface = gfx::Surface::create(width, height, scale);
        // Every page of its memory written once here rather than in the paint.
        if (ahead->surface) ahead->surface->clear(0xFF000000);
        // The release pairs with the acquire in Take: whoever sees the flag set also sees the
        // surface written before it.
        ahead->done.store(true, std::memory_order_release);
    });
}

std::unique_ptr<gfx::Surface> CSurfaceAhead::Take(int width, int height, double scale) {
    if (!m_ahead || !m_ahead->done.load(std::memory_order_acquire)) return nullptr;
    // The flag is the worker's last act, so this join has next to nothing to wait for.
    m_ahead->thread.join();
    std::unique_ptr<Ahead> ahead = std::move(m_ahead);
    // The Ahead has already left the member, so a surface that does not match is freed here and
    // later calls get null until the next Prepare.
    if (width != m_width || height != m_height || scale != m_scale) return nullptr;
    return std::move(ahead->surface);
}

gfx::Surface* CSkinBackground::Render(const wxWindow& window, const gfx::Image* picture) {
    const wxSize size = window.GetClientSize();
    return Render(size.x, size.y, picture, ContentScale(window));
}

CSkinBackground::~CSkinBackground() {
    if (m_ahead && m_ahead->thread.joinable()) m_ahead->thread.join();
}

void CSkinBackground::Prepare(int width, int height, double scale,
                              std::shared_future<std::shared_ptr<gfx::Image>> picture,
                              std::unique_ptr<gfx::Surface> into) {
    if (m_ahead && m_ahead->thread.joinable()) m_ahead->thread.join();
    m_ahead.reset();
    if (width <= 0 || height <= 0 || !picture.valid()) return;
    m_ahead = std::make_unique<Ahead>();
    Ahead* ahead = m_ahead.get();
    ahead->width = width;
    ahead->height = height;
    ahead->scale = scale;
    // A surface of another size or scale is not taken over; it is let go on the calling side, and
    // the worker makes its own.
    if (into && into->width() == width && into->height() == height && into->scale() == scale)
        ahead->into = std::move(into);
    ahead->thread = std::thread([ahead, picture = std::move(picture)] {
        // Waits here, on the worker, for the picture's read.
        std::shared_ptr<gfx::Image> read = picture.get();
        // An unreadable picture leaves the surface null, yet the flag is still set, so
        // PreparedPending ends and TakePrepared drops the Ahead.
        if (read && !read->empty()) {
            // A surface given to stretch into is only drawn here; whatever becomes of it, it
            // is let go on the thread that gave it (with the Ahead).
            std::unique_ptr<gfx::Surface> surface =
                ahead->into ? std::move(ahead->into) : gfx::Surface::create(ahead->width, ahead->height, ahead->scale);
            if (surface) RenderBackground(*surface, read.get());
            ahead->surface = std::move(surface);
            ahead->picture = std::move(read);
        }
        ahead->done.store(true, std::memory_order_release);
    });
}

std::shared_ptr<gfx::Surface> CSkinBackground::Stretched(const gfx::Image* picture) const {
    // A new picture may reuse the old one's address; its pixel block tells them apart.
    if (!m_valid || !picture || picture != m_picture || picture->data() != m_pixels) return nullptr;
    // The shared pointer raises the use count that Render checks before it draws over the surface
    // in place.
    return m_surface;
}

void CSkinBackground::TakePrepared(int width, int height, const gfx::Image* picture, double scale) {
    if (!m_ahead || !m_ahead->done.load(std::memory_order_acquire)) return;
    m_ahead->thread.join();
    // The finished Ahead is used up whatever the test below says; one that does not match is not
    // kept for a later Render.
    std::unique_ptr<Ahead> ahead = std::move(m_ahead);
    // Only while nothing is stretched yet, for the very picture and size asked for.
    if (m_valid || !ahead->surface || !picture || ahead->picture.get() != picture || ahead->width != width ||
        ahead->height != height || ahead->scale != scale)
        return;
    m_surface = std::move(ahead->surface);
    // While this is held, no other picture can get the same address, so Render's pointer
    // comparison stays meaningful.
    m_preparedPicture = std::move(ahead->picture);
    m_picture = picture;
    m_pixels = picture->data();
    m_valid = true;
    m_tookPrepared = true;
}

// Tries three ways in turn: the worker's finished surface, the surface kept from an earlier call,
// and last a stretch made here and now.
gfx::Surface* CSkinBackground::Render(int width, int height, const gfx::Image* picture, double scale) {
    m_tookPrepared = false;
    TakePrepared(width, height, picture, scale);
    if (m_tookPrepared) return m_surface.get();
    if (width <= 0 || height <= 0) return nullptr;
    const bool fits = m_surface && m_surface->width() == width && m_surface->height() == height &&
                      m_surface->scale() == scale;
    // No picture gives a null block, so the plain grey surface is kept and found again like a
    // stretched one.
    const uint8_t* pixels = picture ? picture->data() : nullptr;
    // A new picture may reuse the old one's address; its pixel block tells them apart.
    if (fits && m_valid && picture == m_picture && pixels == m_pixels) return m_surface.get();
    // Another window may still show the surface it was lent: a new stretch goes elsewhere.
    if (!fits || m_surface.use_count() > 1) {
        m_surface = gfx::Surface::create(width, height, scale);
        if (!m_surface) return nullptr;
    }
    // At an unchanged size and with no borrower this draws over the old surface; the members set
    // next record whose pixels it now holds.
    RenderBackground(*m_surface, picture);
    m_picture = picture;
    m_pixels = pixels;
    m_valid = true;
    return m_surface.get();
}
