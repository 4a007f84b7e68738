/*
 * Splits the launcher's arguments into the forms a new and a running reader take, and finds the
 * pixels of the splash picture to show. A launch goes through SplitLauncherCommandLine first;
 * ReaderArguments and NamedBook then work on its `working` part. No window or lasting state is
 * involved.
 */
#include "companions/launcher/launcher_core.h"

#include <strings.h>

#include "platform/command_text.h"
#include "platform/ini.h"
#include "platform/paths.h"

LauncherCommandLine SplitLauncherCommandLine(const std::vector<std::string>& argv, const std::string& folder) {
    LauncherCommandLine out;
    out.working.assign(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::string prefix;
    // Just five characters are compared, so "@TEST  a.pdf" in one argument gives the prefix
    // "@TEST" and leaves "a.pdf".
    if (!out.working.empty() && strncasecmp(out.working[0].c_str(), "@test", 5) == 0) {
        out.testMode = true;
        std::string& first = out.working[0];
        prefix = first.substr(0, 5);
        size_t rest = first.find_first_not_of(" \t\r\n", 5);
        if (rest == std::string::npos) out.working.erase(out.working.begin());
        else first.erase(0, rest);
    }
    // Done before the join, so `raw` and `working` name the same path.
    out.working = platform::WithAbsoluteBookPath(std::move(out.working), 0, folder);
    std::string joined = platform::JoinCommandLine(out.working, 0);
    out.raw = prefix.empty() ? joined : joined.empty() ? prefix : prefix + " " + joined;
    return out;
}

std::string NamedBook(const std::vector<std::string>& working) {
    std::string book;
    for (const std::string& a : working) {
        // A /FILE= value wins at once, even over a plain argument before it.
        if (!platform::IsCommandSwitch(a)) book = a;
        else if (strncasecmp(a.c_str(), "/FILE=", 6) == 0) return a.substr(6);
    }
    return book;
}

std::vector<std::string> ReaderArguments(const std::string& program,
                                         const std::vector<std::string>& working) {
    std::vector<std::string> args {program, "quorvanereader"};
    args.insert(args.end(), working.begin(), working.end());
    return args;
}

std::vector<SplashRun> KeyColourRuns(const uint8_t* rgb, int width, int height, int stride,
                                     uint8_t r, uint8_t g, uint8_t b) {
    std::vector<SplashRun> runs;
    if (!rgb || width <= 0 || height <= 0) return runs;
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * stride;
        int x = 0;
        // In a row 6 wide with key pixels at 0, 1 and 4, the runs start at 2 (width 2) and 5
        // (width 1). A row that ends in key colour adds no empty run.
        while (x < width) {
            auto isKey = [&](int i) {
                const uint8_t* p = row + 3 * i;
                return p[0] == r && p[1] == g && p[2] == b;
            };
            while (x < width && isKey(x)) ++x;
            int start = x;
            while (x < width && !isKey(x)) ++x;
            if (x > start) runs.push_back({start, y, x - start});
        }
    }
    return runs;
}
