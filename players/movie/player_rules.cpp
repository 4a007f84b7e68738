/*
 * Works out values from media names, slider positions, media times and levels with functions that
 * keep no state, so they can be called in any order. The name rules compare text folded by Lower,
 * the volume slider reads levels through RememberedLevel, and the kind that FailureKindFor derives
 * with ClassifyName is what PlaceholderFor turns into text.
 */
#include "players/movie/player_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "res/text_format.h"

namespace movie {
namespace {

std::string Lower(std::string text) {
    // Only A to Z are folded, whatever the locale, so the bytes of UTF-8 names pass through
    // unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The placeholder's reasons in the language library.
constexpr int kStrMediaMissing = 40070;
constexpr int kStrMediaUnreachable = 40071;
constexpr int kStrMediaUnplayable = 40072;

}  // namespace

NameKind ClassifyName(const std::string& name) {
    NameKind kind;
    kind.local = name.find("http://") == std::string::npos && name.find("mms://") == std::string::npos;
    const size_t dot = name.rfind('.');
    kind.extension = Lower(dot == std::string::npos ? name : name.substr(dot + 1));
    kind.audioOnly = kind.extension == "mp3" || kind.extension == "wma" || kind.extension == "wav";
    return kind;
}

// The line alone would give -5000 at 0, so silence is a case of its own. Slider 50 gives 50 * 50 -
// 5000 = -2500.
long LevelForVolumeSlider(int slider) { return slider == 0 ? -10000 : slider * 50L - 5000; }

long RememberedLevel(long level) { return std::max(level, -5000L); }

// Raising the level first keeps the result from going below 0: -10000 becomes -5000 and shows as
// 0. The division truncates towards zero, so -4951 still shows as 1.
int VolumeSliderForLevel(long level) { return static_cast<int>(100 + RememberedLevel(level) / 50); }

int64_t SeekTarget(int64_t durationMs, int slider) {
    // One millisecond is 10000 units and one slider step a thousandth, which leaves a factor of
    // 10: 10000 ms at 750 gives 75000000, or 7.5 s.
    return static_cast<int64_t>(static_cast<double>(durationMs) * slider * 10.0);
}

std::optional<int> SeekSliderFor(int64_t position100ns, int64_t durationMs) {
    // Also keeps the division below from meeting a zero duration.
    if (durationMs <= 0) return std::nullopt;
    // The inverse of SeekTarget, cut to a whole step. It is not clamped: a position past the
    // duration gives more than 1000.
    return static_cast<int>(static_cast<double>(position100ns) * 0.0001 / static_cast<double>(durationMs) * 1000.0);
}

std::string TimeText(int64_t position100ns, int64_t durationMs) {
    // The two arguments come in different units, 100 ns and milliseconds; both are cut to whole
    // seconds, so 19999999 units show as 1 second.
    const int64_t pos = position100ns / 10000000;
    const int64_t dur = durationMs / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d / %02d:%02d:%02d", static_cast<int>(pos / 3600),
                  static_cast<int>(pos / 60 % 60), static_cast<int>(pos % 60), static_cast<int>(dur / 3600),
                  static_cast<int>(dur / 60 % 60), static_cast<int>(dur % 60));
    return buf;
}

std::optional<std::string> MemoryMediaType(const std::string& extension) {
    struct Entry {
        const char* extension;
        const char* type;
    };
    static const Entry kTable[] = {
        {"mpg", "video/mpeg, mpegversion=(int)1, systemstream=(boolean)true"},
        {"mpeg", "video/mpeg, mpegversion=(int)1, systemstream=(boolean)true"},
        {"mpa", "audio/mpeg, mpegversion=(int)1"},
        {"mp3", "audio/mpeg, mpegversion=(int)1"},
        {"mpv", "video/mpeg, mpegversion=(int)1, systemstream=(boolean)false"},
        // VideoCD files hold MPEG-1 system streams in RIFF sectors; the data tells them apart.
        {"dat", ""},
        {"avi", "video/x-msvideo"},
        {"mov", "video/quicktime"},
        {"wav", "audio/x-wav"},
    };
    // The table's keys are lower-case and carry no dot, so "MPG" is found but ".mpg" is not.
    const std::string ext = Lower(extension);
    for (const Entry& e : kTable)
        if (ext == e.extension) return std::string(e.type);
    return std::nullopt;
}

bool IsWindowsMediaName(const std::string& name) {
    // Only the first 259 bytes count, and a match may stand anywhere in them, so "clip.WMV?x=1" is
    // Windows Media too.
    const std::string lower = Lower(name.substr(0, 259));
    return lower.find(".asf") != std::string::npos || lower.find(".wma") != std::string::npos ||
           lower.find(".wmv") != std::string::npos;
}

FailureKind FailureKindFor(const std::string& name, int openErrno) {
    if (!ClassifyName(name).local) return FailureKind::Unreachable;
    if (openErrno == ENOENT || openErrno == ENOTDIR) return FailureKind::Missing;
    return FailureKind::Unplayable;
}

FailurePlaceholder PlaceholderFor(const std::string& name, FailureKind kind) {
    FailurePlaceholder shown;
    std::string path = name;
    // Only an address is cut, since "?" and "#" may belong to a local file name. Cutting before
    // the slash search keeps a slash inside the query from being taken for the last one.
    if (path.find("://") != std::string::npos) path = path.substr(0, path.find_first_of("?#"));
    const size_t slash = path.find_last_of("/\\");
    const size_t scheme = path.find("://");
    // An address without a path names no media of its own.
    if (slash != std::string::npos && (scheme == std::string::npos || slash > scheme + 2)) shown.title = path.substr(slash + 1);
    else if (scheme == std::string::npos) shown.title = path;
    switch (kind) {
        case FailureKind::Missing:
            shown.reason = res::TextOr(kStrMediaMissing, "The media file is missing.");
            break;
        case FailureKind::Unreachable:
            shown.reason = res::TextOr(kStrMediaUnreachable, "The media could not be fetched from its address.");
            break;
        case FailureKind::Unplayable:
            shown.reason = res::TextOr(kStrMediaUnplayable, "The media cannot be played.");
            break;
    }
    return shown;
}

}  // namespace movie
