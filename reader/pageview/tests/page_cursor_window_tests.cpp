// The page view's cursors in a real window: once the view has had its first update, every
// kind of 0 to 10 is the language library's picture, and the X server shows that picture
// under the pointer with its hotspot, drawn for the screen's content scale; kinds 11 to 13
// are the desktop's own. A library that lacks pictures leaves those kinds on stock cursors.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gfx/codec.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "reader/pageview/wx/view_cursors.h"
#include "res/resource_library.h"

// Last: Xlib defines macros (Status, None) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace viewtest;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_pageview_window_tests"));

// The cursor the X server shows under the pointer.
struct ShownCursor {
    int width = 0, height = 0, hotspotX = 0, hotspotY = 0;
    std::vector<uint32_t> argb;
    uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

ShownCursor CursorOnScreen(Display* display) {
    ShownCursor shown;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return shown;
    shown.width = image->width;
    shown.height = image->height;
    shown.hotspotX = image->xhot;
    shown.hotspotY = image->yhot;
    for (int i = 0; i < image->width * image->height; ++i) shown.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
    XFree(image);
    return shown;
}

// How many pixels of the shown cursor disagree with the picture, shown `scale` times as large,
// about being drawn (alpha at least half) or clear. Only pixels inside an area of one kind
// count: the rim's anti-aliasing may round either way, and the desktop smooths the picture
// when it enlarges it.
int CoverageMismatches(const ShownCursor& shown, const gfx::Image& picture, int scale) {
    auto drawnAt = [&](int x, int y) { return (picture.pixel(x, y) >> 24) >= 128; };
    int mismatches = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const int px = x / scale, py = y / scale;
            const bool expected = drawnAt(px, py);
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = px + dx, ny = py + dy;
                    if (nx >= 0 && ny >= 0 && nx < picture.width() && ny < picture.height() && drawnAt(nx, ny) != expected)
                        uniform = false;
                }
            if (uniform) mismatches += ((shown.At(x, y) >> 24) >= 128) != expected;
        }
    return mismatches;
}

// A small book in a view window, once the view's first update has loaded the cursors.
struct OpenView {
    kvrfixture::TempDir dir;
    BookWindow window;
    C2DViewerView* view = nullptr;

    ::testing::AssertionResult Open() {
        const std::string path = doctest::WriteBook(dir, "cursor.kvr", doctest::SmallPagesBook(4, 300, 400));
        if (auto opened = window.Open(path, "cursors", wxSize(400, 300), std::make_unique<RecordingFrame>()); !opened)
            return opened;
        view = window.view;
        window.Show();
        return PumpUntil([this] { return view->Cursors().SourceOf(0) == PageViewCursors::Source::Picture; }, 15s);
    }
};

}  // namespace

TEST(PageViewCursors, KindsShowTheLibrarysPicturesAtTheScreensContentScale) {
    OpenView open;
    ASSERT_TRUE(open.Open()) << "the first update never loaded the cursors";
    C2DViewerView* view = open.view;
    CPageViewCore& core = *view->Core();
    auto library = res::Active();
    ASSERT_TRUE(library);
    const double scaleFactor = view->GetContentScaleFactor();
    if (const char* forced = std::getenv("GDK_SCALE")) {
        ASSERT_EQ(scaleFactor, std::atof(forced));
    }
    const int scale = static_cast<int>(scaleFactor + 0.5);

    // The core's cursor requests reach the window as the loaded cursors.
    for (int kind = 0; kind < PageViewCursors::kKinds; ++kind) {
        const bool picture = kind < PageViewCursors::kPictureKinds;
        EXPECT_EQ(view->Cursors().SourceOf(kind),
                  picture ? PageViewCursors::Source::Picture : PageViewCursors::Source::Stock) << kind;
        core.m_inputActions.setCursor(kind);
        EXPECT_TRUE(view->GetCursor().IsSameAs(view->Cursors().ForKind(kind))) << kind;
    }

    // Under the pointer the server shows the picture itself, its hotspot where the library puts
    // it, both in device pixels.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XFixesQueryExtension(display, &eventBase, &errorBase));
    const wxPoint centre = view->ClientToScreen(wxPoint(200, 150)) * scaleFactor;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, centre.x, centre.y);
    XSync(display, False);
    ASSERT_TRUE(Settle());  // the pointer's arrival is handled before the kinds are set
    for (int kind : {0, 1, 7, 8, 10}) {
        auto cursor = library->Cursor(PageViewCursors::PictureId(kind));
        ASSERT_TRUE(cursor) << kind;
        auto picture = gfx::read_file(cursor->path);
        ASSERT_TRUE(picture) << cursor->path;
        core.m_inputActions.setCursor(kind);
        ShownCursor shown;
        const bool arrived = static_cast<bool>(PumpUntil([&] {
            shown = CursorOnScreen(display);
            return shown.width == cursor->width * scale && shown.hotspotX == cursor->hotspotX * scale &&
                   shown.hotspotY == cursor->hotspotY * scale;
        }, 15s));
        EXPECT_TRUE(arrived) << "kind " << kind << " shows " << shown.width << "x" << shown.height << " hotspot "
                             << shown.hotspotX << "," << shown.hotspotY;
        if (!arrived) continue;
        EXPECT_EQ(shown.height, cursor->height * scale) << kind;
        EXPECT_EQ(CoverageMismatches(shown, picture.value(), scale), 0) << kind;
    }
    // The desktop's text beam is none of the pictures.
    core.m_inputActions.setCursor(12);
    ShownCursor beam;
    EXPECT_TRUE(PumpUntil([&] {
        beam = CursorOnScreen(display);
        return beam.width != 32 * scale || beam.hotspotX != library->Cursor(1219)->hotspotX * scale;
    }, 15s));
    XCloseDisplay(display);
}

TEST(PageViewCursors, MissingOrBrokenPicturesKeepStockCursors) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    ASSERT_TRUE(bin);
    kvrfixture::TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "Resource2DENG";
    std::filesystem::copy(std::filesystem::path(bin) / "Resource2DENG", folder,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(folder / "cursors" / "1219.png");             // kind 10
    std::ofstream(folder / "cursors" / "1092.png") << "no picture";       // kind 1
    {
        // Kind 9's hotspot lies past its picture; kind 2 has no line.
        std::ofstream table(folder / "cursors.tsv", std::ios::app);
        table << "1203\t40\t3\n";
    }
    std::string lines, line;
    {
        std::ifstream in(folder / "cursors.tsv");
        while (std::getline(in, line))
            if (line.rfind("1130\t", 0) != 0) lines += line + "\n";
    }
    std::ofstream(folder / "cursors.tsv") << lines;
    auto library = res::ResourceLibrary::Load("Resource2DENG", dir.path());
    ASSERT_TRUE(library);

    PageViewCursors cursors;
    cursors.Load(library.get());
    for (int kind = 0; kind < PageViewCursors::kKinds; ++kind) {
        const bool lacking = kind == 1 || kind == 2 || kind == 9 || kind == 10 || kind >= 11;
        EXPECT_EQ(cursors.SourceOf(kind), lacking ? PageViewCursors::Source::Stock : PageViewCursors::Source::Picture)
            << kind;
        EXPECT_TRUE(cursors.ForKind(kind).IsOk()) << kind;
    }
    // No library at all: every kind still has a cursor.
    PageViewCursors none;
    none.Load(nullptr);
    for (int kind = -1; kind <= PageViewCursors::kKinds; ++kind) {
        EXPECT_EQ(none.SourceOf(kind), PageViewCursors::Source::Stock) << kind;
        EXPECT_TRUE(none.ForKind(kind).IsOk()) << kind;
    }
}
