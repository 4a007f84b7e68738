#include "companions/common/companion_utils.h"

#include <strings.h>

#include "platform/encoding.h"
#include "platform/ini.h"
#include "platform/ipc.h"
#include "platform/paths.h"

namespace {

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
    const std::u32string text = [&] {
        std::u32string out;
        const std::string shown = DisplayText(bytes);
        for (size_t pos = 0; pos < shown.size();) out += platform::NextCodePoint(shown, pos);
        return out;
    }();
    if (text.size() <= maxChars || maxChars < 3) return DisplayText(bytes);
    const size_t head = (maxChars - 1) / 2, tail = maxChars - 1 - head;
    std::string out;
    for (size_t i = 0; i < head; ++i) platform::AppendUtf8(out, text[i]);
    out += "\xE2\x80\xA6";
    for (size_t i = text.size() - tail; i < text.size(); ++i) platform::AppendUtf8(out, text[i]);
    return out;
}

std::string FormatText(const std::string& format, const std::string& arg) {
    const size_t at = format.find("%s");
    return at == std::string::npos ? format : format.substr(0, at) + arg + format.substr(at + 2);
}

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
