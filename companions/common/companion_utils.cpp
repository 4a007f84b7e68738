/*
 * Maps product program names through a fixed table, makes file-name bytes displayable, reads and
 * writes one setting, swaps the host of an address and starts detached programs. No helper keeps
 * state between calls: settings are looked up on disk again at each call and a start builds its
 * argument and environment arrays afresh. ShortDisplayText and TextArguments both rest on
 * DisplayText, whose round trip through UTF-16 decides what counts as readable text.
 */
#include "companions/common/companion_utils.h"

#include <spawn.h>
#include <strings.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/encoding.h"
#include "platform/ini.h"
#include "platform/ipc.h"
#include "platform/paths.h"

extern char** environ;

namespace {

// Two listed names may share one file, so the table maps one way: "QuorvaneReader" cannot be
// turned back into a single listed name.
struct ProgramName {
    const char* listed;
    const char* file;
};

// Names in lists, command lines and messages, and the files they are here.
const ProgramName kPrograms[] = {
    {"QuorvaneReader.exe", "QuorvaneReader"},
    {"Flatleaf.exe", "QuorvaneReader"},  // the updater's name for the reader
    {"Ambrolinth.exe", "Ambrolinth"},
    {"Scrivenbay.exe", "Scrivenbay"},  // the publisher product's launcher
    {"Publisher.exe", "Publisher"},    // the publisher product itself
    {"Solidleaf.exe", "Solidleaf"},
    {"Updater.exe", "Updater"},
    {"Castelbrook.exe", "Castelbrook"},
    {"uninstall.exe", "uninstall"},
    {"ResUpdaterKOR.dll", "ResUpdaterKOR"},
    {"ResUpdaterEng.dll", "ResUpdaterENG"},
    {"QuorvaneAgent.ocx", "QuorvaneAgent"},
};

}  // namespace

// Compares the whole name, so callers strip a folder or an "@app=" prefix first. "flatleaf.EXE"
// gives "QuorvaneReader"; "Flatleaf" without its extension gives an empty string.
std::string ProgramFileName(const std::string& listedName) {
    for (const ProgramName& p : kPrograms)
        if (strcasecmp(listedName.c_str(), p.listed) == 0) return p.file;
    return std::string();
}

bool FindReaderWindow() { return platform::MessageChannel::Exists(kReaderWindowClass); }

int GetOSMajorVersion() { return 5; }

std::string DisplayText(const std::string& bytes) {
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
}

std::string ShortDisplayText(const std::string& bytes, size_t maxChars) {
    // Decoded to code points so that the cut below cannot fall inside a multi-byte character.
    const std::u32string text = [&] {
        std::u32string out;
        const std::string shown = DisplayText(bytes);
        for (size_t pos = 0; pos < shown.size();) out += platform::NextCodePoint(shown, pos);
        return out;
    }();
    // A limit below 3 is not applied and the text comes back whole; this also keeps maxChars - 1
    // from wrapping at 0.
    if (text.size() <= maxChars || maxChars < 3) return DisplayText(bytes);
    // One character is set aside for the ellipsis. With 120, head is 119 / 2 = 59 and tail 60, so
    // 59 + 1 + 60 = 120.
    const size_t head = (maxChars - 1) / 2, tail = maxChars - 1 - head;
    std::string out;
    for (size_t i = 0; i < head; ++i) platform::AppendUtf8(out, text[i]);
    out += "\xE2\x80\xA6";
    for (size_t i = text.size() - tail; i < text.size(); ++i) platform::AppendUtf8(out, text[i]);
    return out;
}

std::string FormatText(const std::string& format, const std::string& arg) {
    // Fills the first "%s" and treats the rest literally, so a "%" inside `arg` is harmless: "Open
    // %s" with "50%s" gives "Open 50%s".
    const size_t at = format.find("%s");
    return at == std::string::npos ? format : format.substr(0, at) + arg + format.substr(at + 2);
}

// The pointers are argv's own, so they stay valid as long as argv does; the argument count is
// size() - 1 because of the closing null.
std::vector<char*> TextArguments(int argc, char** argv) {
    std::vector<char*> out;
    for (int i = 0; i < argc; ++i)
        if (argv[i] && (i == 0 || DisplayText(argv[i]) == argv[i])) out.push_back(argv[i]);
    out.push_back(nullptr);
    return out;
}

namespace companions {

namespace {
std::string SettingsIni() { return platform::JoinPath(platform::ConfigDir(), "vs.ini"); }
}  // namespace

int ReadUseAgentString() {
    platform::IniFile ini(SettingsIni());
    ini.Load();
    return ini.GetInt("Connect", "UseAgentString", 1);
}

bool WriteUseAgentString(int value) {
    return platform::IniFile::Update(SettingsIni(), [value](platform::IniFile& ini) {
        ini.SetInt("Connect", "UseAgentString", value);
    });
}

}  // namespace companions

std::string ReplaceHost(const std::string& url, std::string host) {
    const size_t scheme = url.find("://");
    if (host.empty() || scheme == std::string::npos) return url;
    const size_t path = url.find('/', scheme + 3);
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + (path == std::string::npos ? "/" : url.substr(path));
}

int SpawnInOwnSession(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    std::vector<std::string> environment;
    // "NAME=value" replaces or adds NAME; "NAME" alone removes it.
    auto sameName = [](const std::string& entry, const std::string& more) {
        // The "=" is added back so that only whole names match: "PATH" removes "PATH=/bin" but
        // leaves "PATHEXT=x".
        const size_t eq = more.find('=');
        const std::string name = more.substr(0, eq) + "=";
        return entry.compare(0, name.size(), name) == 0;
    };
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& more : env) replaced = replaced || sameName(entry, more);
        if (!replaced) environment.push_back(entry);
    }
    for (const std::string& more : env)
        if (more.find('=') != std::string::npos) environment.push_back(more);
    std::vector<char*> args, envp;
    // These pointers reach into the strings of `argv` and `environment`, so neither vector may
    // change from here until the spawn returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The start's own error comes back from the child's exec.
    const int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    // A start that reports success without a process id counts as a failure, so 0 means a child
    // was created.
    return rc == 0 && pid <= 0 ? ECHILD : rc;
}
