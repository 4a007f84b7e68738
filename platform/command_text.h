#pragma once
// The command line of the reader as one text, and the copy-data payload that carries such a
// text to a running reader. The reader's second start and its launcher both hand over with
// these, so the reader reads one form only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// dwData of a copy-data request that carries a command line.
constexpr uint64_t kCopyDataCommandLine = 47993;
// Longest hand-over text in UTF-16 units, terminator not counted.
constexpr size_t kCopyDataMaxChars = 999;

// "/KEY=value" with KEY one of FILE, PAGE, WORD, TITLE, OPENLASTKVR (any case).
QUORVANE_PLATFORM_API bool IsCommandSwitch(const std::string& arg);

// argv[first...] as one text that the reader's switch grammar reads back: arguments joined
// by blanks, those with blanks quoted (a switch's value inside its quotes). A path holding
// both a blank and a double quote cannot be quoted; it is written bare at the end, where a
// bare path takes the rest of the line.
QUORVANE_PLATFORM_API std::string JoinCommandLine(const std::vector<std::string>& argv,
                                                  size_t first = 1);

// The copy-data payload: the text as UTF-16LE, then a terminator. The text's bytes go as they
// are (see BytesToUtf16Escaped), so a legacy file name reaches the reader whole. Nothing when
// the text takes more than 999 characters: the reader would cut it and open the wrong path,
// so the sender refuses the hand-over and says so.
QUORVANE_PLATFORM_API std::optional<std::vector<uint8_t>> MakeCopyDataCommandLine(const std::string& text);

// The working folder of this process, or empty when it cannot be read.
QUORVANE_PLATFORM_API std::string WorkingFolder();

// A book's path made absolute against `folder`, with "." and ".." taken out by name alone:
// an empty path, an absolute one, a web address ("scheme://") and an empty folder give the
// path back as it is.
QUORVANE_PLATFORM_API std::string AbsoluteBookPath(const std::string& path, const std::string& folder);

// argv[first...] with the path that the reader's switch grammar takes from their joined text
// (see JoinCommandLine) made absolute against `folder`. A running reader resolves a relative
// path against its own working folder, not the caller's, so a sender rewrites it before the
// hand-over. Only a path that ends in ".kvr" or names a file in `folder` is rewritten; a
// leading "update" stays in front; nothing else changes.
QUORVANE_PLATFORM_API std::vector<std::string> WithAbsoluteBookPath(std::vector<std::string> argv, size_t first,
                                                                    const std::string& folder);

// A web address without the password of its "user:password@" part; anything else as it is.
QUORVANE_PLATFORM_API std::string WithoutPassword(const std::string& text);

}  // namespace platform
