#include "companions/common/companion_utils.h"

#include <strings.h>

#include "platform/encoding.h"
#include "platform/ipc.h"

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

std::vector<char*> TextArguments(int argc, char** argv) {
    std::vector<char*> out;
    for (int i = 0; i < argc; ++i)
        if (argv[i] && (i == 0 || DisplayText(argv[i]) == argv[i])) out.push_back(argv[i]);
    out.push_back(nullptr);
    return out;
}
