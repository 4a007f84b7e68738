#pragma once
// The launcher's decisions that need no window: its command line with the test prefix, the
// reader's arguments, the UseAgentString setting and the splash picture's shape.
#include <cstdint>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"

// The launcher's command line. `raw` is handed to a running reader as it stands (test prefix
// included); `working` are the arguments without the prefix, given to a new reader.
struct LauncherCommandLine {
    bool testMode = false;
    std::string raw;
    std::vector<std::string> working;
};

// "@test" (any case) at the front of the first argument sets test mode and is dropped with
// the white space after it; an argument left empty goes. With `folder` (the caller's working
// folder), a relative book path is made absolute against it: a running reader would read it
// against its own.
LauncherCommandLine SplitLauncherCommandLine(const std::vector<std::string>& argv,
                                             const std::string& folder = std::string());

// The book a working command line names, for a message about it: a /FILE= switch's value,
// else the last argument that is no switch; empty when there is none.
std::string NamedBook(const std::vector<std::string>& working);

// The reader's command line: the launch token, then the working arguments.
std::vector<std::string> ReaderArguments(const std::string& program,
                                         const std::vector<std::string>& working);

// The UseAgentString setting, shared with the updater.
using companions::ReadUseAgentString;
using companions::WriteUseAgentString;

// One horizontal run of pixels of a shaped window, one pixel high.
struct SplashRun {
    int x = 0, y = 0, width = 0;
    bool operator==(const SplashRun&) const = default;
};
// The shape of a picture without its key colour: every run of pixels whose colour differs
// from (r, g, b), rows from the bottom up. `rgb` holds 3 bytes per pixel, rows `stride` apart.
std::vector<SplashRun> KeyColourRuns(const uint8_t* rgb, int width, int height, int stride,
                                     uint8_t r, uint8_t g, uint8_t b);
