/*
 * Checks the rules behind the player with tables of inputs and expected answers, without a window
 * or a graph: how a name is read and turned into an address, how slider places map to levels and
 * times, which types play from memory, and what a failed movie shows. Levels and positions are
 * checked in both directions, since the player both sets them and shows them. The last test alone
 * loads language libraries, and it swaps the active one while it runs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "players/movie/player_rules.h"
#include "res/resource_library.h"

using namespace movie;

TEST(MovieRules, NamesSayWhereTheMediaIsAndWhetherItHasPictures) {
    struct Case {
        const char* name;
        bool local, audioOnly;
        const char* extension;
    };
    // The extension is what follows the last dot, in lower case. Without a dot the whole name
    // comes back, so a caller may get a path here.
    const Case cases[] = {
        {"/books/media/SONG.MP3", true, true, "mp3"},
        {"http://host/media/a.wav", false, true, "wav"},
        {"mms://host/live.wma", false, true, "wma"},
        {"/books/media/film.avi", true, false, "avi"},
        {"/books/media/noextension", true, false, "/books/media/noextension"},
        {"/books/a.mp3.avi", true, false, "avi"},
        {"/x/?http://y/a.mp3", false, true, "mp3"},  // the address test looks anywhere in the name
        {"/x/HTTP://y/a.mov", true, false, "mov"},   // and is case-sensitive
    };
    for (const Case& c : cases) {
        const NameKind kind = ClassifyName(c.name);
        EXPECT_EQ(kind.local, c.local) << c.name;
        EXPECT_EQ(kind.audioOnly, c.audioOnly) << c.name;
        EXPECT_EQ(kind.extension, c.extension) << c.name;
    }
}

TEST(MovieRules, OnlyNamesThatBeginWithAnAddressSchemeAreAddresses) {
    EXPECT_EQ(MediaUri("http://127.0.0.1:8080/a.ogg"), "http://127.0.0.1:8080/a.ogg");
    EXPECT_EQ(MediaUri("mms://h/live"), "mms://h/live");
    EXPECT_EQ(MediaUri("/books/a film.avi"), "file:///books/a%20film.avi");
    // Text that merely contains an address stays a file.
    EXPECT_EQ(MediaUri("rtsp://h/?http://x").rfind("file://", 0), 0u);
    EXPECT_EQ(MediaUri("udp://0.0.0.0:5000").rfind("file://", 0), 0u);
    // Long names are kept whole.
    const std::string longName = "/" + std::string(300, 'a') + ".avi";
    // The name has 305 characters, more than the 259 that IsWindowsMediaName looks at.
    EXPECT_EQ(MediaUri(longName), "file://" + longName);
}

TEST(MovieRules, VolumeSliderAndDecibelsMapBothWays) {
    // From 1 to 100 this is (slider - 100) * 50, so 99 gives -50. Slider 0 would give -5000 that
    // way but is sent to -10000.
    const std::pair<int, long> toLevel[] = {{0, -10000}, {1, -4950}, {50, -2500}, {99, -50}, {100, 0}};
    for (auto [slider, level] : toLevel) EXPECT_EQ(LevelForVolumeSlider(slider), level) << slider;
    // The way back fits 100 + level / 50 with the division cut toward zero: -4999 / 50 is -99,
    // which gives 1. Levels of -5000 and below share slider 0.
    const std::pair<long, int> toSlider[] = {{-10000, 0}, {-6000, 0}, {-5000, 0}, {-4999, 1}, {-4950, 1}, {0, 100}};
    for (auto [level, slider] : toSlider) EXPECT_EQ(VolumeSliderForLevel(level), slider) << level;
    EXPECT_EQ(RememberedLevel(-6000), -5000);
    EXPECT_EQ(RememberedLevel(-1200), -1200);
}

TEST(MovieRules, SeekScaleAndTimeText) {
    // Takes milliseconds and thousandths and gives units of 100 ns: 120000 * 500 / 1000 is 60000
    // ms, times 10000 is 600000000.
    EXPECT_EQ(SeekTarget(120000, 500), 600000000);
    EXPECT_EQ(SeekTarget(120000, 1000), 1200000000);
    EXPECT_EQ(SeekTarget(0, 700), 0);
    EXPECT_EQ(SeekSliderFor(600000000, 120000), 500);
    EXPECT_EQ(SeekSliderFor(599999999, 120000), 499);  // truncated
    // Without a duration there is no scale to place the position on, so the answer is no value and
    // not 0.
    EXPECT_EQ(SeekSliderFor(5000, 0), std::nullopt);
    // The position is in units of 100 ns and the duration in milliseconds: 3725.9 s is cut to
    // 3725, which is 1 h 2 min 5 s.
    EXPECT_EQ(TimeText(37259000000, 7200000), "01:02:05 / 02:00:00");
    EXPECT_EQ(TimeText(0, 999), "00:00:00 / 00:00:00");
}

TEST(MovieRules, MemoryTypesByExtension) {
    EXPECT_EQ(MemoryMediaType("AVI"), "video/x-msvideo");
    EXPECT_EQ(MemoryMediaType("wav"), "audio/x-wav");
    EXPECT_EQ(MemoryMediaType("mov"), "video/quicktime");
    EXPECT_TRUE(MemoryMediaType("mpeg").has_value());
    EXPECT_TRUE(MemoryMediaType("dat").has_value());
    // No value, and not an empty type, marks an extension that cannot be played from memory.
    EXPECT_EQ(MemoryMediaType("ogg"), std::nullopt);
    EXPECT_EQ(MemoryMediaType(""), std::nullopt);
}

TEST(MovieRules, WindowsMediaNames) {
    EXPECT_TRUE(IsWindowsMediaName("/m/CLIP.WMV"));
    EXPECT_TRUE(IsWindowsMediaName("/m/a.asf"));
    EXPECT_TRUE(IsWindowsMediaName("/m/a.wma"));
    EXPECT_FALSE(IsWindowsMediaName("/m/a.avi"));
    // Only the first 259 characters are examined.
    EXPECT_FALSE(IsWindowsMediaName("/" + std::string(300, 'a') + ".wmv"));
}

// A movie that does not play shows its name and one line of why in the user's language;
// neither the folder the media lies in nor an address's host or query reaches the page.
TEST(MovieRules, AFailedMovieShowsItsNameAndAReasonFromTheLanguageLibrary) {
    struct Case {
        const char* name;
        int openErrno;
        FailureKind kind;
        const char* title;
    };
    // An address is Unreachable whatever the error number, as the mms row with ENOENT shows. For
    // files ENOENT and ENOTDIR mean Missing, while EINVAL and 0 mean Unplayable. The title is the
    // last part of the path without query or fragment, and is empty when an address has no path.
    const Case cases[] = {
        {"/tmp/quorvane-work-1a2b/5e3e77/intro.mpg", ENOENT, FailureKind::Missing, "intro.mpg"},
        {"/tmp/quorvane-work-1a2b/5e3e77/gone/intro.mpg", ENOTDIR, FailureKind::Missing, "intro.mpg"},
        {"/tmp/quorvane-work-1a2b/fifo.avi", EINVAL, FailureKind::Unplayable, "fifo.avi"},
        {"/tmp/quorvane-work-1a2b/broken.avi", 0, FailureKind::Unplayable, "broken.avi"},
        {"http://media.example.org/clips/intro.mpg?session=42#t=3", 0, FailureKind::Unreachable, "intro.mpg"},
        {"mms://media.example.org/live.wmv", ENOENT, FailureKind::Unreachable, "live.wmv"},
        {"http://media.example.org", 0, FailureKind::Unreachable, ""},
        {"intro.mpg", ENOENT, FailureKind::Missing, "intro.mpg"},
    };
    // Without the variable the libraries are looked for in the current directory.
    const std::string bin = std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : ".";
    const auto before = res::Active();
    for (const char* library : {"Resource2DENG", "Resource2DKOR"}) {
        auto loaded = res::ResourceLibrary::Load(library, bin);
        ASSERT_TRUE(loaded) << library;
        // PlaceholderFor is given no library, so the loaded one must be active before its texts
        // can be compared.
        res::SetActive(loaded);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(library) + " " + c.name);
            const FailureKind kind = FailureKindFor(c.name, c.openErrno);
            EXPECT_EQ(kind, c.kind);
            const FailurePlaceholder shown = PlaceholderFor(c.name, kind);
            EXPECT_EQ(shown.title, c.title);
            // One text number for each kind; all three must exist in both libraries.
            const int id = kind == FailureKind::Missing ? 40070 : kind == FailureKind::Unreachable ? 40071 : 40072;
            ASSERT_TRUE(loaded->String(id).has_value());
            EXPECT_EQ(shown.reason, *loaded->String(id));
            EXPECT_EQ(shown.reason.find('\n'), std::string::npos);
        }
    }
    // The active library is shared state, so the earlier one is put back for the tests that
    // follow.
    res::SetActive(before);
}
