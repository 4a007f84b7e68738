#include "platform/command_text.h"

#include <strings.h>
#include <unistd.h>

#include <filesystem>

#include "platform/encoding.h"

namespace platform {
namespace {

const char* const kSwitchKeys[] = {"FILE", "PAGE", "WORD", "TITLE", "OPENLASTKVR"};

}  // namespace

bool IsCommandSwitch(const std::string& arg) {
    if (arg.empty() || arg[0] != '/') return false;
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    std::string key = arg.substr(1, eq - 1);
    for (const char* k : kSwitchKeys)
        if (strcasecmp(key.c_str(), k) == 0) return true;
    return false;
}

std::string JoinCommandLine(const std::vector<std::string>& argv, size_t first) {
    std::string out, barePath;
    auto append = [&out](const std::string& piece) {
        if (!out.empty()) out += ' ';
        out += piece;
    };
    for (size_t i = first; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        const bool blank = a.find_first_of(" \t") != std::string::npos;
        const bool quote = a.find('"') != std::string::npos;
        if (!blank) {
            append(a);
            continue;
        }
        if (!IsCommandSwitch(a)) {
            if (quote) barePath = a;
            else append("\"" + a + "\"");
            continue;
        }
        size_t eq = a.find('=');
        std::string key = a.substr(0, eq + 1), value = a.substr(eq + 1);
        if (quote && strcasecmp(key.c_str(), "/FILE=") == 0) {
            barePath = value;
            continue;
        }
        // A search word or title cannot carry a double quote inside quotes: it becomes a
        // single one rather than breaking the rest of the line.
        for (char& c : value)
            if (c == '"') c = '\'';
        append(key + "\"" + value + "\"");
    }
    if (!barePath.empty()) append(barePath);
    return out;
}

std::optional<std::vector<uint8_t>> MakeCopyDataCommandLine(const std::string& text) {
    const std::u16string u = BytesToUtf16Escaped(text);
    if (u.size() > kCopyDataMaxChars) return std::nullopt;
    std::string bytes = Utf16ToLeBytes(u);
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string WorkingFolder() {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string() : here.string();
}

std::string AbsoluteBookPath(const std::string& path, const std::string& folder) {
    if (path.empty() || path[0] == '/' || folder.empty() || path.find("://") != std::string::npos) return path;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
}

namespace {

const char* const kBlanks = " \t\r\n";

// Whether a relative path names a book or a file in `folder`: a word that is no path (the
// launcher's "toggle_solidleaf") goes over as it came.
bool NamesFile(const std::string& path, const std::string& folder) {
    const std::string absolute = AbsoluteBookPath(path, folder);
    if (absolute == path) return false;
    const bool book = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".kvr") == 0;
    return book || access(absolute.c_str(), F_OK) == 0;
}

std::string AbsoluteArgument(const std::string& path, const std::string& folder) {
    return NamesFile(path, folder) ? AbsoluteBookPath(path, folder) : path;
}

// The value's text made absolute, the quotes and blanks around it kept as they were: the
// grammar drops both.
std::string AbsoluteInside(const std::string& text, const std::string& folder) {
    size_t b = text.find_first_not_of(kBlanks);
    if (b == std::string::npos) return text;
    if (text[b] == '"') b = text.find_first_not_of(kBlanks, b + 1);
    if (b == std::string::npos) return text;
    size_t e = text.find_last_not_of(kBlanks);
    if (text[e] == '"' && e > b) e = text.find_last_not_of(kBlanks, e - 1);
    return text.substr(0, b) + AbsoluteArgument(text.substr(b, e - b + 1), folder) + text.substr(e + 1);
}

}  // namespace

std::vector<std::string> WithAbsoluteBookPath(std::vector<std::string> argv, size_t first,
                                              const std::string& folder) {
    if (folder.empty()) return argv;
    // The grammar reads the joined text from the front: a FILE switch or a quoted path names
    // the path (a later one replaces it); a bare word starts a path that takes the rest of the
    // line and ends the reading. An argument with both a blank and a double quote is written
    // bare at the end of the line (the last such one only).
    if (first < argv.size() && argv[first] == "update") ++first;
    size_t owner = argv.size(), lastBare = argv.size();
    bool ownerIsSwitch = false, lastBareIsSwitch = false;
    for (size_t i = first; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        const bool blank = a.find_first_of(" \t") != std::string::npos;
        const bool quote = a.find('"') != std::string::npos;
        if (IsCommandSwitch(a)) {
            if (strncasecmp(a.c_str(), "/FILE=", 6) != 0) continue;
            if (blank && quote) {
                lastBare = i;
                lastBareIsSwitch = true;
            } else {
                owner = i;
                ownerIsSwitch = true;
            }
            continue;
        }
        if (blank) {
            if (quote) {
                lastBare = i;
                lastBareIsSwitch = false;
            } else {
                owner = i;
                ownerIsSwitch = false;
            }
            continue;
        }
        // A bare word: the path runs from here to the end of the line.
        owner = i;
        ownerIsSwitch = false;
        lastBare = argv.size();
        break;
    }
    if (lastBare < argv.size()) {
        owner = lastBare;
        ownerIsSwitch = lastBareIsSwitch;
    }
    if (owner >= argv.size()) return argv;
    std::string& a = argv[owner];
    if (ownerIsSwitch) a = a.substr(0, 6) + AbsoluteInside(a.substr(6), folder);
    else if (a.find_first_of(" \t") != std::string::npos && a.find('"') == std::string::npos)
        a = AbsoluteInside(a, folder);  // quoted on the line: the grammar trims it
    else if (owner != lastBare) {
        // The path is this word and all that follows it on the line.
        std::string whole = JoinCommandLine(argv, owner);
        whole.erase(whole.find_last_not_of(kBlanks) + 1);
        if (NamesFile(whole, folder)) a = AbsoluteBookPath(a, folder);
    } else
        a = AbsoluteArgument(a, folder);
    return argv;
}

std::string WithoutPassword(const std::string& text) {
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = text.find_first_of("/?#", hostStart);
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? text.size() : hostEnd);
    if (at == std::string::npos || at < hostStart) return text;
    const size_t colon = text.find(':', hostStart);
    if (colon == std::string::npos || colon > at) return text;
    return text.substr(0, colon) + text.substr(at);
}

}  // namespace platform
