#pragma once
// The movie player's pure rules: what a name means, and the scales between the bar's sliders,
// media time and decibels. No window and no media library, so they are tested as tables.
#include <cstdint>
#include <optional>
#include <string>

#include "players/media/media_uri.h"

namespace movie {

struct NameKind {
    bool local = true;       // neither "http://" nor "mms://" in the name
    bool audioOnly = false;  // extension mp3, wma or wav, any case
    std::string extension;   // after the last ".", lower-cased; the whole name without one
};
NameKind ClassifyName(const std::string& name);

// Volume slider 0..100 to hundredths of a decibel: 0 is silent (-10000), then 50 per step
// from -4950 to 0.
long LevelForVolumeSlider(int slider);
// Level as the bar shows it; levels below -5000 show as 0.
int VolumeSliderForLevel(long level);
// The level a freshly opened file remembers: its own, raised to -5000.
long RememberedLevel(long level);

// Seek slider 0..1000 (thousandths of the duration) to media time in 100-ns units.
int64_t SeekTarget(int64_t durationMs, int slider);
// Media time to the seek slider; nullopt when the duration is 0 (the slider stays).
std::optional<int> SeekSliderFor(int64_t position100ns, int64_t durationMs);
// "HH:MM:SS / HH:MM:SS" of the position and the duration, whole seconds.
std::string TimeText(int64_t position100ns, int64_t durationMs);

// Memory route: the container type of an extension (mpg, mpeg, mpa, mp3, mpv, dat, avi, mov,
// wav); nullopt for any other.
std::optional<std::string> MemoryMediaType(const std::string& extension);

// "asf", "wma" or "wmv" media, judged by the lower-cased name.
bool IsWindowsMediaName(const std::string& name);

// Why a movie does not play, as its place on the page tells it.
enum class FailureKind { Missing, Unreachable, Unplayable };
// A failed open's kind: a web name that failed could not be reached; a local file the open
// found absent (errno ENOENT or ENOTDIR) is missing; anything else cannot be played.
FailureKind FailureKindFor(const std::string& name, int openErrno);
// What a movie that does not play shows in its place: the media's own name (the last segment
// of its path or address, without an address's query and fragment) and one line of why, from
// the language library. Never a folder, and never the media layer's own words: those go to
// the log.
struct FailurePlaceholder {
    std::string title;
    std::string reason;
};
FailurePlaceholder PlaceholderFor(const std::string& name, FailureKind kind);

}  // namespace movie
