// A right-to-left book is read in its own order: front cover, its page 1 (on the right of a
// spread), 2, 3, ..., back cover. Every page key, in every page mode, on books of 3 and 4
// pages, from both covers, checked by the pictures on the screen: each book page and cover
// has a colour of its own, and the paint is read back along the line the pages lie on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/document/fake/fake_document.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

using namespace pageview;

namespace {

using Key = CPageViewCore::ViewKey;

constexpr uint32_t kFront = 0x1EC8C8, kBack = 0x643214, kFiller = 0xFFFFE6;
constexpr uint32_t kPageColours[] = {0xC81E1E, 0x1EC81E, 0x1E1EC8, 0xC8C81E, 0xC81EC8};

gfx::Image Plain(uint32_t colour) {
    gfx::Image image = gfx::Image::create(600, 800).value();
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) image.set_pixel(x, y, 0xFF000000u | colour);
    return image;
}

// What a colour on the screen is: "F", "B", "filler", the book's page number ("1" for its first
// page), or "" for anything else (background, outlines, shades).
std::string Name(uint32_t colour, int total) {
    if (colour == kFront) return "F";
    if (colour == kBack) return "B";
    if (colour == kFiller) return "filler";
    for (int k = 0; k < total; ++k)
        if (colour == kPageColours[k]) return std::to_string(k + 1);
    return "";
}

std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

struct Reader {
    FakeDocument book;
    RecordingFrame frame;
    ManualTimers timers;
    CPageViewCore view;
    int total;

    Reader(int pages, int mode) : book(pages, tagSIZE{600, 800}, false), view(&book, &frame, &timers), total(pages) {
        for (int k = 0; k < pages; ++k) book.SetPagePicture(k, Plain(kPageColours[k]));
        book.SetCover(true, Plain(kFront));
        book.SetCover(false, Plain(kBack));
        book.SetHasCoverPage(true);
        book.SetViewMode(mode);
        view.SetClientSize(1000, 800);
        view.m_nTotalPage = pages;
        view.m_nViewMode = mode;
        view.m_nCurPage = -1;
        view.m_bZoomStepPending = false;
        view.m_nOpenZoomStep = 6;
        view.m_pBackBuffer = gfx::Surface::create(1000, 800);
        // Small pages: a spread and its covers fit, a strip shows two or three pages. (A book
        // without pages has no size to zoom.)
        EXPECT_EQ(view.OnSetZoom(5, 0.4f), pages > 0);
    }

    // The pictures on the screen in the order they are read: along the middle row right to left
    // in the spread and the horizontal strip (the book reads right to left), down the middle
    // column in the vertical strip, the middle row in the single page.
    std::vector<std::string> Shown() {
        if (!view.IsScrollMode()) {
            view.m_mapPageRect.clear();
            view.LayoutPages(false);
        }
        EXPECT_TRUE(view.OnDraw());
        gfx::Surface& g = *view.m_pBackBuffer;
        g.flush();
        std::vector<std::string> seen;
        auto take = [&](int x, int y) {
            const std::string n = Name(g.pixel(x, y) & 0xFFFFFF, total);
            if (!n.empty() && (seen.empty() || seen.back() != n)) seen.push_back(n);
        };
        const int mode = view.m_nViewMode;
        if (mode == 4) {
            for (int y = 0; y < g.height(); ++y) take(g.width() / 2 - 8, y);
        } else if (mode == 3) {
            for (int x = 0; x < g.width(); ++x) take(x, g.height() / 2);
        } else {
            for (int x = g.width() - 1; x >= 0; --x) take(x, g.height() / 2);
        }
        return seen;
    }
    void Press(Key key) { view.OnKeyDown(key, 0); }
};

// The screens of a page mode from the front cover to the back, in reading order.
std::vector<std::string> Screens(int mode, int total) {
    std::vector<std::string> screens{"F"};
    if (mode == 1) {
        // Pairs of book pages, the first read on the right; the filler completes an odd count.
        for (int k = 1; k <= total; k += 2) screens.push_back(std::to_string(k) + " " + (k + 1 <= total ? std::to_string(k + 1) : "filler"));
        screens.push_back("B");
    } else {
        // The single page stops at the last page: its back cover is never shown alone.
        for (int k = 1; k <= total; ++k) screens.push_back(std::to_string(k));
    }
    return screens;
}

// The whole book in reading order.
std::vector<std::string> ReadingOrder(int total) {
    std::vector<std::string> all{"F"};
    for (int k = 1; k <= total; ++k) all.push_back(std::to_string(k));
    all.push_back("B");
    return all;
}

// Where a run of names sits in the reading order; -1 when it is not a stretch of it.
int RunStart(const std::vector<std::string>& run, const std::vector<std::string>& all) {
    if (run.empty()) return -1;
    const auto at = std::find(all.begin(), all.end(), run.front());
    if (at == all.end() || static_cast<size_t>(all.end() - at) < run.size()) return -1;
    return std::equal(run.begin(), run.end(), at) ? static_cast<int>(at - all.begin()) : -1;
}

}  // namespace

TEST(RightToLeftReading, SpreadAndSinglePageKeysShowTheBookInItsOwnOrder) {
    for (int total : {3, 4}) {
        for (int mode : {1, 3}) {
            const std::vector<std::string> screens = Screens(mode, total);
            for (Key forward : {Key::PageDown, Key::Space, Key::Enter}) {
                SCOPED_TRACE(testing::Message() << total << " pages, mode " << mode << ", key " << static_cast<int>(forward));
                Reader r(total, mode);
                r.Press(Key::End);
                r.Press(Key::Home);  // from the back cover to the front
                EXPECT_EQ(Join(r.Shown()), screens.front());
                for (size_t i = 1; i < screens.size(); ++i) {
                    r.Press(forward);
                    EXPECT_EQ(Join(r.Shown()), screens[i]) << "screen " << i;
                }
                r.Press(forward);  // the end stays the end
                EXPECT_EQ(Join(r.Shown()), screens.back());
            }
            SCOPED_TRACE(testing::Message() << total << " pages, mode " << mode << ", PageUp");
            Reader r(total, mode);
            r.Press(Key::End);  // from the front cover to the back
            EXPECT_EQ(Join(r.Shown()), screens.back());
            for (size_t i = screens.size() - 1; i-- > 0;) {
                r.Press(Key::PageUp);
                EXPECT_EQ(Join(r.Shown()), screens[i]) << "screen " << i;
                // Home and End from every screen reach the covers and come back.
                if (i > 0 && i + 1 < screens.size()) {
                    r.Press(Key::Home);
                    EXPECT_EQ(Join(r.Shown()), screens.front());
                    r.Press(Key::End);
                    EXPECT_EQ(Join(r.Shown()), screens.back());
                    for (size_t back = screens.size() - 1; back > i; --back) r.Press(Key::PageUp);
                    EXPECT_EQ(Join(r.Shown()), screens[i]) << "back at screen " << i;
                }
            }
            r.Press(Key::PageUp);
            EXPECT_EQ(Join(r.Shown()), screens.front());
        }
    }
}

// The strips scroll rather than turn: Home shows the front cover first, End the back cover
// last, PageDown moves on in the book and PageUp back; what shows is always a stretch of the
// book in its order, read the way the book reads.
TEST(RightToLeftReading, StripKeysScrollThroughTheBookInItsOwnOrder) {
    for (int total : {3, 4}) {
        const std::vector<std::string> all = ReadingOrder(total);
        for (int mode : {4, 5}) {
            SCOPED_TRACE(testing::Message() << total << " pages, mode " << mode);
            Reader r(total, mode);
            r.Press(Key::End);
            std::vector<std::string> shown = r.Shown();
            ASSERT_GE(RunStart(shown, all), 0) << Join(shown);
            EXPECT_EQ(shown.back(), "B") << Join(shown);
            r.Press(Key::Home);
            shown = r.Shown();
            ASSERT_EQ(RunStart(shown, all), 0) << Join(shown);
            for (Key forward : {Key::PageDown, Key::Space, Key::Enter}) {
                r.Press(Key::Home);
                int start = RunStart(r.Shown(), all);
                bool moved = false;
                for (int step = 0; step < 12; ++step) {
                    r.Press(forward);
                    shown = r.Shown();
                    const int now = RunStart(shown, all);
                    ASSERT_GE(now, start) << "key " << static_cast<int>(forward) << ": " << Join(shown);
                    moved |= now > start;
                    start = now;
                }
                EXPECT_TRUE(moved) << "key " << static_cast<int>(forward);
                EXPECT_EQ(shown.back(), "B") << Join(shown);
            }
            r.Press(Key::End);
            int start = RunStart(r.Shown(), all);
            for (int step = 0; step < 12; ++step) {
                r.Press(Key::PageUp);
                shown = r.Shown();
                const int now = RunStart(shown, all);
                ASSERT_GE(now, 0) << Join(shown);
                ASSERT_LE(now, start) << Join(shown);
                start = now;
            }
            EXPECT_EQ(start, 0);
        }
    }
}

// Books of no, one and two pages: every key in every page mode paints without a fault, and a
// page shown is one the book has.
TEST(RightToLeftReading, TinyBooksTakeEveryKey) {
    for (int total : {0, 1, 2}) {
        for (int mode : {1, 3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << total << " pages, mode " << mode);
            Reader r(total, mode);
            for (Key key : {Key::Home, Key::PageDown, Key::Space, Key::Enter, Key::PageDown, Key::End, Key::PageUp,
                            Key::PageUp, Key::Left, Key::Right, Key::Up, Key::Down, Key::End, Key::Home}) {
                r.Press(key);
                for (const std::string& n : r.Shown())
                    EXPECT_TRUE(n == "F" || n == "B" || n == "filler" || (std::stoi(n) >= 1 && std::stoi(n) <= total)) << n;
            }
        }
    }
    // A two-page spread: the front cover, then [2|1], then the back cover.
    Reader two(2, 1);
    two.Press(Key::Home);
    EXPECT_EQ(Join(two.Shown()), "F");
    two.Press(Key::PageDown);
    EXPECT_EQ(Join(two.Shown()), "1 2");
    two.Press(Key::PageDown);
    EXPECT_EQ(Join(two.Shown()), "B");
}

// Switching from the single page to the spread keeps the book's page on the screen; back from
// the spread the single page shows the spread's later page, as it does for any book.
TEST(RightToLeftReading, SwitchingModesKeepsTheBooksPage) {
    for (int total : {3, 4}) {
        for (int page = 1; page <= total; ++page) {
            SCOPED_TRACE(testing::Message() << total << " pages, book page " << page);
            Reader r(total, 3);
            r.Press(Key::Home);
            for (int k = 0; k < page; ++k) r.Press(Key::PageDown);
            ASSERT_EQ(Join(r.Shown()), std::to_string(page));
            r.view.SetViewMode(1);
            const std::vector<std::string> spread = r.Shown();
            EXPECT_NE(std::find(spread.begin(), spread.end(), std::to_string(page)), spread.end()) << Join(spread);
            r.view.SetViewMode(3);
            const int later = page % 2 == 1 && page < total ? page + 1 : page;
            EXPECT_EQ(Join(r.Shown()), std::to_string(later));
        }
    }
}
