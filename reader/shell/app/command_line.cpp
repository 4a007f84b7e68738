/*
 * Turns a start's arguments, or the text one running copy hands to another, into a CommandRequest,
 * and packs and unpacks the path blocks exchanged with the 3D reader. Both text routes end in
 * ParseSwitches, which eats its input from the front until nothing is left or a piece cannot be
 * finished; whatever was gathered by then is still returned. Callers append a blank before
 * parsing, because an unquoted value counts as complete only when a blank follows it. Nothing here
 * keeps state between calls.
 */
#include "reader/shell/app/command_line.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "platform/byte_order.h"
#include "platform/encoding.h"

namespace {

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

void TrimLeft(std::string& s) {
    // Text made only of blanks becomes empty, which is how ParseSwitches notices that just the
    // appended blank is left.
    size_t i = s.find_first_not_of(" \t\r\n");
    s.erase(0, i == std::string::npos ? s.size() : i);
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The key of a switch at the front of w, or empty when w does not start with one.
std::string SwitchKey(const std::string& w) {
    if (!platform::IsCommandSwitch(w)) return std::string();
    // "/PAGE=12" gives "PAGE": the leading character is skipped and the count stops before the
    // "=".
    return w.substr(1, w.find('=') - 1);
}

// "12x" gives 12; text without leading digits gives 0, which differs from the -1 that means no
// page.
int LeadingInt(const std::string& v) { return std::atoi(v.c_str()); }

}  // namespace

bool HasLaunchToken(const std::vector<std::string>& argv) {
    return argv.size() >= 2 && argv[1].find(kLaunchToken) != std::string::npos;
}

bool IsToggleFlatleaf(const std::vector<std::string>& argv) {
    return argv.size() >= 3 && SameText(argv[2], "toggle_flatleaf");
}

// Each pass removes one switch or quoted path from the front, so a repeated key overwrites the
// earlier value. A missing closing quote ends the parse with the fields set so far.
CommandRequest ParseSwitches(std::string w, bool commandLineForm) {
    CommandRequest req;
    for (;;) {
        TrimLeft(w);
        if (w.empty()) break;
        std::string key = SwitchKey(w);
        if (!key.empty()) {
            size_t eq = w.find('=');
            std::string value;
            size_t consumed;
            // A quoted value may hold blanks. It runs from eq + 2 to the closing quote, which is
            // consumed with it.
            if (eq + 1 < w.size() && w[eq + 1] == '"') {
                size_t close = w.find('"', eq + 2);
                if (close == std::string::npos) break;
                value = w.substr(eq + 2, close - eq - 2);
                consumed = close + 1;
            } else {
                size_t blank = w.find(' ', eq + 1);
                if (blank == std::string::npos) {
                    // PAGE alone may end the text without a blank, as in "/PAGE=12"; for the other
                    // keys the parse stops and the value is dropped.
                    if (!SameText(key, "PAGE")) break;
                    blank = w.size();
                }
                value = w.substr(eq + 1, blank - eq - 1);
                consumed = blank;
            }
            if (SameText(key, "FILE")) req.path = value;
            else if (SameText(key, "PAGE")) req.page = LeadingInt(value);
            else if (SameText(key, "WORD")) req.word = value;
            else if (SameText(key, "TITLE")) req.title = value;
            else if (SameText(key, "OPENLASTKVR") && commandLineForm)
                req.openLast = SameText(value, "Y");
            // Done for ignored keys as well, so an OPENLASTKVR in a handed-over text is stepped
            // over and the loop moves on.
            w.erase(0, consumed);
            continue;
        }
        if (w[0] == '"') {
            size_t close = w.find('"', 1);
            if (close == std::string::npos) break;
            req.path = w.substr(1, close - 1);
            w.erase(0, close + 1);
            continue;
        }
        if (commandLineForm) {
            // Catches the switch written after an unquoted path, in lower case only. In
            // "/books/a.kvr /openlastkvr=Y " it starts at 13 and its blank is at 27, so 15
            // characters go and the path remains.
            size_t at = w.find("/openlastkvr", 1);
            if (at != std::string::npos) {
                size_t eq = w.find('=', at);
                size_t blank = eq == std::string::npos ? std::string::npos : w.find(' ', eq);
                if (blank == std::string::npos) break;
                req.openLast = SameText(w.substr(eq + 1, blank - eq - 1), "Y");
                w.erase(at, blank + 1 - at);
            }
            if (!w.empty() && w[0] == '"') {
                size_t close = w.find('"', 1);
                if (close == std::string::npos) break;
                req.path = w.substr(1, close - 1);
                w.erase(0, close + 1);
                continue;
            }
        }
        // An unquoted path takes all the remaining text, blanks included, so a switch after it is
        // not read as one. The trim below removes the appended blank.
        req.path = w;
        break;
    }
    req.path = Trim(req.path);
    return req;
}

CommandRequest ParseCommandLine(const std::vector<std::string>& argv) {
    // Without the added blank a final "/WORD=leaf" would be dropped as unfinished.
    return ParseSwitches(Trim(JoinCommandLine(argv, 2)) + " ", true);
}

CommandRequest ParseCopyDataCommandLine(const uint8_t* data, size_t size) {
    // A payload under one character holds nothing (and its count must not go negative).
    size_t units = size >= 2 && data ? size / 2 - 1 : 0;
    const bool overLimit = units > kCopyDataMaxChars;
    if (overLimit) units = kCopyDataMaxChars;
    std::u16string u = platform::Utf16LeBytesToString(data, units * 2);
    // The text ends at the first terminator even when the payload is longer, so stale units behind
    // it are ignored.
    size_t nul = u.find(u'\0');
    if (nul != std::u16string::npos) u.resize(nul);
    // A text that runs on past the limit was cut here: its path is no path to open.
    const bool cut = overLimit && nul == std::u16string::npos;
    std::string text = platform::Utf16EscapedToBytes(u);
    TrimLeft(text);
    // The prefixes are dropped in this fixed order, each at most once. The 14 is the length of
    // kLaunchToken and must change with it.
    if (text.compare(0, 14, kLaunchToken) == 0) {
        text.erase(0, 14);
        TrimLeft(text);
    }
    if (text.compare(0, 6, "update") == 0) {
        text.erase(0, 6);
        TrimLeft(text);
    }
    if (strncasecmp(text.c_str(), "@test", 5) == 0) {
        text.erase(0, 5);
        TrimLeft(text);
    }
    CommandRequest req = ParseSwitches(Trim(text) + " ", false);
    req.cut = cut;
    return req;
}

bool IsKvrPath(const std::string& path) {
    return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".kvr") == 0;
}

StartShow ShowStateFromWndStatus(int status) {
    // The whole value is compared, so 0x21000000, with both bits set, is Normal.
    if (status == 0x01000000) return StartShow::Maximised;
    if (status == 0x20000000) return StartShow::Minimised;
    return StartShow::Normal;
}

std::vector<std::string> ReadToggleBlock(const uint8_t* block, size_t size) {
    std::vector<std::string> paths;
    if (!block || size < 2) return paths;
    size_t n = platform::LoadLe16(block);
    n = std::min(n, (size - 2) / 2);  // never past the block
    std::string text = platform::Utf16ToUtf8(platform::Utf16LeBytesToString(block + 2, 2 * n));
    size_t pos = 0;
    // "/a.kvr///b.kvr//" splits at 6 and 14 into "/a.kvr" and "/b.kvr"; the search resumes behind
    // each separator, so the second path keeps its own slash.
    for (size_t sep = text.find("//"); sep != std::string::npos; sep = text.find("//", pos)) {
        paths.push_back(text.substr(pos, sep - pos));
        pos = sep + 2;
    }
    return paths;
}

std::vector<uint8_t> MakeToggleBlock(uint32_t window, const std::vector<std::string>& paths,
                                     size_t capacity) {
    std::u16string units;
    // The count must fit 16 bits and the 6 header bytes come off the capacity: 65536 bytes leave
    // room for 32765 units.
    const size_t maxUnits = std::min<size_t>(0xFFFF, capacity < 6 ? 0 : (capacity - 6) / 2);
    for (const std::string& p : paths) {
        std::u16string entry = platform::Utf8ToUtf16(p) + u"//";
        // Stops at the first path that does not fit; a shorter one later in the list is not tried.
        if (units.size() + entry.size() > maxUnits) break;
        units += entry;
    }
    std::string bytes = platform::Utf16ToLeBytes(units);
    std::vector<uint8_t> out(6);
    platform::StoreLe32(out.data(), window);
    // Counts UTF-16 units, not bytes. It sits at offset 4, while ReadToggleBlock expects its count
    // at offset 0, so that function cannot read this block.
    platform::StoreLe16(out.data() + 4, static_cast<uint16_t>(units.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
