// Pictures read from files and the document container's stretched background, without a
// display: the background stretched ahead on a worker must be exactly what a paint would
// stretch itself, be taken only for the size and picture it was made for, and never be
// waited for.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/region.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "gfx/codec.h"
#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/ui/wx_paint.h"

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxInitialize();
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxUninitialize(); }
};
const auto* g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// A picture of four coloured quarters, so a stretch to another size is seen in its pixels.
std::shared_ptr<gfx::Image> Quarters(int width, int height) {
    auto image = std::make_shared<gfx::Image>(gfx::Image::create(width, height, gfx::PixelFormat::Rgb24).value());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->set_pixel(x, y, 0xFF000000u | (x < width / 2 ? 0xC02000u : 0x2040E0u) | (y < height / 2 ? 0 : 0x00A000u));
    return image;
}

std::shared_future<std::shared_ptr<gfx::Image>> Ready(std::shared_ptr<gfx::Image> picture) {
    std::promise<std::shared_ptr<gfx::Image>> p;
    p.set_value(std::move(picture));
    return p.get_future().share();
}

// The surface a paint stretches on its own.
std::unique_ptr<gfx::Surface> Stretched(int width, int height, const gfx::Image* picture) {
    auto surface = gfx::Surface::create(width, height);
    RenderBackground(*surface, picture);
    return surface;
}

bool SamePixels(gfx::Surface& a, gfx::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
    return true;
}

// Renders until the worker has finished (it is never waited for, so a first Render may come
// before it ends); bounded.
gfx::Surface* RenderOnceDone(CSkinBackground& background, int width, int height, const gfx::Image* picture) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (background.PreparedPending() && std::chrono::steady_clock::now() < until) usleep(1000);
    return background.Render(width, height, picture);
}

TEST(SkinBackground, TheSurfaceStretchedAheadIsTheOneAPaintWouldMake) {
    const auto picture = Quarters(80, 60);
    CSkinBackground background;
    background.Prepare(192, 108, 1.0, Ready(picture));
    gfx::Surface* surface = RenderOnceDone(background, 192, 108, picture.get());
    ASSERT_TRUE(surface);
    EXPECT_TRUE(background.TookPrepared());
    EXPECT_TRUE(SamePixels(*surface, *Stretched(192, 108, picture.get())));
    // Later paints of the same size keep it, without stretching again.
    EXPECT_EQ(background.Render(192, 108, picture.get()), surface);
    EXPECT_FALSE(background.TookPrepared());
}

// The container hands the worker memory the display reads without a copy: the picture is
// stretched straight into it, and the first paint takes that very surface. A surface of
// another size is not drawn into.
TEST(SkinBackground, TheWorkerStretchesIntoTheSurfaceItIsGiven) {
    const auto picture = Quarters(80, 60);
    struct Case {
        const char* what;
        int width, height;
        bool taken;
    } cases[] = {
        {"the prepared size", 192, 108, true},
        {"another size", 100, 108, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<gfx::Surface> into = gfx::Surface::create(c.width, c.height);
        ASSERT_TRUE(into);
        into->clear(0xFF0000FF);
        const gfx::Surface* given = into.get();
        CSkinBackground background;
        background.Prepare(192, 108, 1.0, Ready(picture), std::move(into));
        gfx::Surface* surface = RenderOnceDone(background, 192, 108, picture.get());
        ASSERT_TRUE(surface);
        EXPECT_TRUE(background.TookPrepared());
        EXPECT_EQ(surface == given, c.taken);
        EXPECT_TRUE(SamePixels(*surface, *Stretched(192, 108, picture.get())));
    }
}

TEST(SkinBackground, AnotherSizeOrPictureIsStretchedInThePaint) {
    const auto picture = Quarters(80, 60);
    const auto other = Quarters(80, 60);
    struct Case {
        const char* what;
        int width, height;
        const gfx::Image* painted;
    } cases[] = {
        {"a wider container", 200, 108, picture.get()},
        {"a taller container", 192, 120, picture.get()},
        {"another picture of the same size", 192, 108, other.get()},
        {"no picture", 192, 108, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSkinBackground background;
        background.Prepare(192, 108, 1.0, Ready(picture));
        gfx::Surface* surface = RenderOnceDone(background, c.width, c.height, c.painted);
        ASSERT_TRUE(surface);
        EXPECT_FALSE(background.TookPrepared());
        EXPECT_TRUE(SamePixels(*surface, *Stretched(c.width, c.height, c.painted)));
    }
}

TEST(SkinBackground, APaintBeforeTheWorkerEndsStretchesItselfAndNeverWaits) {
    const auto picture = Quarters(80, 60);
    std::promise<std::shared_ptr<gfx::Image>> read;
    std::promise<void> painted;
    // The worker waits for a picture that is read only once the paint is over; a paint that
    // waited for the worker would be let go after a bound, and be seen to have waited.
    auto reader = std::async(std::launch::async, [&read, &picture, done = painted.get_future()] {
        done.wait_for(std::chrono::seconds(30));
        read.set_value(picture);
    });
    CSkinBackground background;
    background.Prepare(192, 108, 1.0, read.get_future().share());
    gfx::Surface* surface = background.Render(192, 108, picture.get());
    const bool workerWasPending = background.PreparedPending();
    painted.set_value();
    reader.wait();
    ASSERT_TRUE(surface);
    EXPECT_FALSE(background.TookPrepared());
    EXPECT_TRUE(workerWasPending) << "the paint waited for the worker";
    EXPECT_TRUE(SamePixels(*surface, *Stretched(192, 108, picture.get())));
    // The worker's late surface does not replace the one painted.
    EXPECT_EQ(RenderOnceDone(background, 192, 108, picture.get()), surface);
    EXPECT_FALSE(background.TookPrepared());
}

// The stretched surface is lent to a window of the same size (the book's view over the
// container) only for the picture it shows; while it is lent, a stretch of another picture or
// size goes into a new surface and the lent one keeps its pixels.
TEST(SkinBackground, ALentSurfaceIsNeverStretchedInto) {
    const auto picture = Quarters(80, 60);
    const auto other = Quarters(60, 80);
    CSkinBackground background;
    gfx::Surface* surface = background.Render(192, 108, picture.get());
    ASSERT_TRUE(surface);
    EXPECT_FALSE(background.Stretched(other.get()));
    EXPECT_FALSE(background.Stretched(nullptr));
    std::shared_ptr<gfx::Surface> lent = background.Stretched(picture.get());
    ASSERT_EQ(lent.get(), surface);
    struct Case {
        const char* what;
        int width, height;
        const gfx::Image* painted;
    } cases[] = {
        {"another picture", 192, 108, other.get()},
        {"another size", 200, 108, picture.get()},
        {"the picture again", 192, 108, picture.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gfx::Surface* now = background.Render(c.width, c.height, c.painted);
        ASSERT_TRUE(now);
        EXPECT_NE(now, lent.get());
        EXPECT_TRUE(SamePixels(*now, *Stretched(c.width, c.height, c.painted)));
        EXPECT_TRUE(SamePixels(*lent, *Stretched(192, 108, picture.get())));
    }
    // Given back, the surface is stretched into again when the size stays.
    lent.reset();
    gfx::Surface* last = background.Render(192, 108, picture.get());
    EXPECT_EQ(background.Render(192, 108, other.get()), last);
}

// A window's buffer made ahead on a worker is handed over once, for the size and scale it was
// made for; any other size gets none and makes its own.
TEST(SurfaceAhead, HandedOverOnceForItsOwnSize) {
    struct Case {
        const char* what;
        int width, height;
        double scale;
        bool taken;
    } cases[] = {
        {"the size it was made for", 192, 108, 2.0, true},
        {"wider", 193, 108, 2.0, false},
        {"taller", 192, 109, 2.0, false},
        {"another scale", 192, 108, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSurfaceAhead ahead;
        ahead.Prepare(192, 108, 2.0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ahead.Pending() && std::chrono::steady_clock::now() < until) usleep(1000);
        ASSERT_FALSE(ahead.Pending());
        std::unique_ptr<gfx::Surface> surface = ahead.Take(c.width, c.height, c.scale);
        ASSERT_EQ(surface != nullptr, c.taken);
        if (surface) {
            EXPECT_EQ(surface->width(), 192);
            EXPECT_EQ(surface->height(), 108);
            EXPECT_EQ(surface->pixel_width(), 384);
        }
        EXPECT_FALSE(ahead.Take(192, 108, 2.0));
    }
    CSurfaceAhead none;
    EXPECT_FALSE(none.Take(192, 108, 1.0));
    none.Prepare(0, 108, 1.0);
    EXPECT_FALSE(none.Take(0, 108, 1.0));
}

class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-paint-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// The name's ending picks the reader first; an ending that lies, or none, still reads the
// file by its content, and the pixels are the file's.
TEST_F(PictureFileTest, ReadByItsEndingOrByItsContent) {
    const auto picture = Quarters(8, 6);
    const std::string png = dir + "/a.png", lying = dir + "/b.jpg", bare = dir + "/c", upper = dir + "/d.PNG";
    for (const std::string& path : {png, lying, bare, upper})
        ASSERT_TRUE(gfx::write_file(*picture, path, gfx::ImageFormat::Png).ok()) << path;
    for (const std::string& path : {png, lying, bare, upper}) {
        SCOPED_TRACE(path);
        const auto read = LoadPictureFile(path);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->width(), 8);
        ASSERT_EQ(read->height(), 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(read->pixel(x, y) & 0xFFFFFF, picture->pixel(x, y) & 0xFFFFFF);
    }
    EXPECT_FALSE(LoadPictureFile(dir + "/missing.png"));
}

// A frame that draws only its edge lines paints when the update reaches them: the whole
// window, a strip along any side, a corner; not an area wholly inside, nor an empty one.
TEST(PaintReachesEdge, OnlyUpdatesTouchingTheRingPaint) {
    struct Case {
        wxRect update;
        bool reaches;
    };
    const Case cases[] = {
        {{0, 0, 200, 100}, true},   {{0, 40, 10, 10}, true},    {{196, 40, 4, 10}, true},
        {{50, 0, 10, 1}, true},     {{50, 99, 10, 1}, true},    {{195, 95, 10, 10}, true},
        {{3, 3, 10, 10}, true},     {{4, 4, 192, 92}, false},   {{100, 50, 20, 20}, false},
        {{4, 4, 1, 1}, false},      {{0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.update.x << "," << c.update.y << " " << c.update.width << "x" << c.update.height);
        wxRegion update;
        if (!c.update.IsEmpty()) update.Union(c.update);
        EXPECT_EQ(PaintReachesEdge(update, 200, 100, 4), c.reaches);
    }
    // Two areas inside with one reaching out.
    wxRegion split(wxRect(10, 10, 20, 20));
    split.Union(wxRect(150, 60, 50, 10));
    EXPECT_TRUE(PaintReachesEdge(split, 200, 100, 4));
    EXPECT_FALSE(PaintReachesEdge(wxRegion(wxRect(10, 10, 20, 20)), 200, 100, 4));
}

}  // namespace
