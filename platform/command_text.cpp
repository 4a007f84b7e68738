#include "platform/command_text.h"

#include <strings.h>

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

}  // namespace platform
