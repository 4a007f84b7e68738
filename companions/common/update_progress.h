#pragma once
// The update dialog's figures without its window: the per-mille progress of the current file
// and of the whole update with the time estimate, the texts of the progress display, and the
// parameters of the setup-download prompt a failed update offers.
#include <cstdint>
#include <string>

// "1d 1h 1min 1s" and its shorter forms: days, hours, minutes and seconds each followed by its
// unit text (units[0] days ... units[3] seconds), days and hours only when there are any, a
// time under a minute in seconds alone. Cut to 255 bytes, never inside a character.
std::string FormatDuration(int64_t seconds, const std::string units[4]);

// A whole number with "," between groups of three digits, whatever the locale.
std::string FormatGrouped(int64_t value);

// A byte count in the shell's short form with three significant digits: "0 bytes",
// "999 bytes", "1.00 KB", "12.3 MB", "100 GB". Figures are cut, never rounded up.
std::string FormatByteSize(uint64_t bytes);

struct ProgressFigures {
    int currentPerMille = 0;
    int totalPerMille = 0;
    int64_t estimateSeconds = 0;
    int64_t remainingSeconds = 0;
};
// The figures of a progress report: `received` of the current file's `size`, `finishedBefore`
// bytes of the earlier files of `total`, `elapsed` seconds since the update started.
ProgressFigures ComputeProgress(uint64_t received, uint64_t size, uint64_t finishedBefore, uint64_t total,
                                int64_t elapsedSeconds);

// "%s KB / %s KB" of whole kilobytes, grouped.
std::string CurrentFileText(uint64_t received, uint64_t size);

// The prompt's parameters: "filename:<url>|appname:reader|mode:install|" (or "mode:update|")
// for the reader modes 0-2, "filename:<url>|appname:publisher|mode:update|" for mode 3, empty
// for any other mode. `readerUrl` and `publisherUrl` are the setup pages (SetupPageAddress).
// A run that found no room on the disk adds "reason:nospace|", so the prompt says so.
std::string ManualSetupParameters(int mode, bool installMode, const std::string& readerUrl,
                                  const std::string& publisherUrl, bool noSpace = false);
