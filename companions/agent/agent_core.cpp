/*
 * Turns one link argument into a started program. HandleLink reduces the argument to a plain web
 * address, StartReader stops while the updater's mutex exists, and InstallAndStartReader either
 * hands the address to the installed launcher or runs the setup dialog into a freshly cleared
 * private folder. What the dialog fetched is checked against the signed list, unpacked and made
 * executable, in that order, before it is started. Windows, program starts and addresses go
 * through m_hooks, so the constructor must have filled the empty entries first.
 */
#include "companions/agent/agent_core.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "companions/common/companion_utils.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/uninstaller.h"
#include "net/url.h"
#include "platform/ipc.h"
#include "platform/registry.h"
#include "res/resource_library.h"


namespace agent {

namespace {

// The -1 for a character that is no hex digit must be tested before two digits are combined.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One round of percent-decoding; false on a broken escape.
bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: for a text ending in "%4", i + 2 equals the size and the
        // whole text is refused.
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "%2F" gives 2 * 16 + 15 = 47, the slash. The output is not scanned again, so "%2541"
        // ends as "%41".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool HasForbiddenCharacter(const std::string& text) {
    // The loop variable is unsigned because bytes of UTF-8 text above 0x7F would be negative in a
    // signed char and count as control characters.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '\\') return true;
    return false;
}

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace

bool AcceptBookAddress(const std::string& argument, std::string& address) {
    address.clear();
    if (argument.empty() || argument.size() > kMaxLinkBytes) return false;
    std::string text = argument;
    constexpr const char* kScheme = "quorvane:";
    // Only a text with the scheme is decoded. A bare address keeps its escapes as they are.
    if (strncasecmp(text.c_str(), kScheme, std::strlen(kScheme)) == 0) {
        std::string decoded;
        if (!PercentDecode(text.substr(std::strlen(kScheme)), decoded)) return false;
        text = decoded;
    }
    // This runs after decoding, so a quote written as "%22" or a blank written as "%20" behind the
    // scheme is caught as well.
    if (text.empty() || text.size() > kMaxLinkBytes || HasForbiddenCharacter(text)) return false;
    if (strncasecmp(text.c_str(), "http://", 7) != 0 && strncasecmp(text.c_str(), "https://", 8) != 0) return false;
    net::UrlParts parts;
    if (!net::SplitUrl(text, parts)) return false;
    if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) return false;
    // The scheme's own port is left out, as the page wrote it.
    if (parts.port == (parts.scheme == "http" ? 80 : 443)) parts.port = 0;
    std::string written = net::JoinUrl(parts);
    // The rewritten text is what travels on, so it has to pass the length and character checks
    // itself; the earlier check saw only the text before parsing.
    if (written.empty() || written.size() > kMaxLinkBytes || HasForbiddenCharacter(written)) return false;
    address = std::move(written);
    return true;
}

std::string QuoteArgument(const std::string& text) { return "\"" + text + "\""; }

// Relies on the address holding no double quote, which AcceptBookAddress has ruled out. For an
// address X the result is "@cmd=X""@install""@app=Ambrolinth.exe", with nothing between the
// tokens.
std::string InstallParameters(const std::string& url) {
    return QuoteArgument("@cmd=" + url) + QuoteArgument("@install") + QuoteArgument("@app=Ambrolinth.exe");
}

int StartErrorString(int error) {
    switch (error) {
        case ENOENT:
            return kStringFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kStringPathNotFound;
        case EACCES:
        case EPERM:
            return kStringAccessDenied;
        case ENOMEM:
        case E2BIG:
            return kStringOutOfMemory;
        case ENOEXEC:
            return kStringNoAssociation;
        default:
            // A start that succeeded (error 0) lands here too, so the caller shows no message for
            // it.
            return 0;
    }
}

// Compares the whole value, not single bits: MB_OK (0x0) becomes 0x30 and a plain MB_YESNO becomes
// 0x124, while MB_YESNO combined with another bit takes the last line.
unsigned AgentMessageStyle(unsigned type) {
    if (type == MB_YESNO) return MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    if (type == MB_ICONINFORMATION) return type;
    return type | MB_ICONWARNING;
}

std::string FindAgentInstallFolder() {
    platform::Registry registry;
    if (auto recorded = registry.GetString(kReaderRecordKey, "InstallFolder")) {
        std::string folder = *recorded;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        struct stat st {};
        // stat follows links, so a recorded link to a folder is accepted and the owner tested is
        // that of its target. A record that is relative, gone or owned by another user falls
        // through to the general search.
        if (!folder.empty() && folder[0] == '/' && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            OwnedByUserOrRoot(st))
            return folder;
    }
    return FindInstallFolder();
}

CQuorvaneAgent::CQuorvaneAgent(AgentHooks hooks) : m_hooks(std::move(hooks)) {
    // Defaults are given to the hooks that the class calls without a test. messageBox,
    // runSetupDialog and log may stay empty, and each use of them checks first.
    if (!m_hooks.mutexExists) m_hooks.mutexExists = [](const std::string& name) { return platform::NamedMutex::Exists(name); };
    if (!m_hooks.findInstallFolder) m_hooks.findInstallFolder = FindAgentInstallFolder;
    if (!m_hooks.startProgram) m_hooks.startProgram = SpawnInOwnSession;
    if (!m_hooks.pump) m_hooks.pump = [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); };
    if (!m_hooks.address) m_hooks.address = AgentAddress;
}

void CQuorvaneAgent::Log(const std::string& line) const {
    if (m_hooks.log) m_hooks.log(line);
}

// With no message box the text goes to standard error and the default button answers: No for a
// Yes/No question, otherwise 1.
int CQuorvaneAgent::ShowAgentMessage(const std::string& text, unsigned type) {
    const unsigned style = AgentMessageStyle(type);
    if (m_hooks.messageBox) return m_hooks.messageBox(text, style);
    std::fprintf(stderr, "%s: %s\n", kAgentCaption, text.c_str());
    return (style & MB_YESNO) ? IDNO : 1;
}

void CQuorvaneAgent::HandleLink(const std::string& argument) {
    std::string url;
    if (!AcceptBookAddress(argument, url)) {
        Log("refused link: " + ShortDisplayText(argument));
        ShowAgentMessage(FormatText(res::LoadString(kStringNotBookAddress), ShortDisplayText(argument)), MB_OK);
        return;
    }
    StartReader(url);
}

void CQuorvaneAgent::StartReader(const std::string& url) {
    if (m_hooks.mutexExists(kUpdaterMutex)) {
        Log("the updater runs; nothing is started");
        ShowAgentMessage(res::LoadString(kStringUpdaterRunning), MB_OK);
        return;
    }
    InstallAndStartReader(url, true);
}

// False means that no download folder could be prepared or the dialog was cancelled. A failed
// start or a refused verification still gives true, so true does not prove that a program is
// running.
bool CQuorvaneAgent::InstallAndStartReader(const std::string& url, bool runUpdater) {
    const std::string install = m_hooks.findInstallFolder();
    if (!install.empty()) {
        std::string name = res::LoadString(kStringLauncherName);
        if (name.empty()) name = "Ambrolinth.exe";
        const std::string launcher = ProductProgramPath(install, name);
        // The address is an argument of its own here and needs no quotes, unlike in the updater's
        // parameters further down.
        const int error = m_hooks.startProgram({launcher, url}, {});
        Log("start " + launcher + " " + url + (error ? ": " + GetSystemErrorText(error) : std::string()));
        if (const int id = StartErrorString(error); id != 0)
            ShowAgentMessage(launcher + " " + res::LoadString(id), MB_OK);
        return true;
    }

    // First installation.
    const std::string folder = DownloadFolder();
    if (folder.empty()) {
        ShowAgentMessage(FormatTwo("%s \n %s", res::LoadString(kStringCannotDownload), GetSystemErrorText(ENOENT)), MB_OK);
        return false;
    }
    if (const int error = PrepareDownloadFolder(folder); error != 0) {
        ShowAgentMessage(FormatTwo("%s \n%s", res::LoadString(kStringCannotDownload), folder + ": " + GetSystemErrorText(error)),
                         MB_OK);
        return false;
    }
    // The dialog must store its files in the folder that VerifyFetched works out again with
    // DownloadFolder(), so tempFolder is overridden whatever the hook's options hold.
    CSetupDownloadDlg::Options options = m_hooks.setupOptions;
    options.tempFolder = folder;
    CSetupDownloadDlg dialog(m_hooks.address, options, m_hooks.setupView);
    const int result = m_hooks.runSetupDialog ? m_hooks.runSetupDialog(dialog) : dialog.DoModal(m_hooks.pump);
    if (result == IDCANCEL) {
        Log("the setup download was cancelled");
        return false;
    }
    const std::string parameters = InstallParameters(url);
    // The dialog also ends with IDOK when no server answered. The updater path is then empty and
    // there is nothing to verify or start.
    if (dialog.GetUpdaterPath().empty() || !runUpdater) return true;
    // The list's fetch and the digests run beside the event loop, which keeps turning.
    std::string why;
    bool verified = false;
    // Only this flag is atomic. The worker writes verified and why before setting it, and they are
    // read here only after the join, so they need no lock. The lambda holds references to these
    // locals, which is why the join must come before any return.
    std::atomic<bool> done {false};
    std::thread worker([&] {
        verified = VerifyFetched(dialog, why);
        done = true;
    });
    while (!done.load()) m_hooks.pump(10);
    worker.join();
    if (!verified) {
        Log("fetched files refused: " + why);
        ShowAgentMessage(FormatTwo("%s \n%s", res::LoadString(kStringCannotDownload), why), MB_OK);
        return true;
    }
    // It runs from its own folder, finding its libraries there only.
    const int error = m_hooks.startProgram({dialog.GetUpdaterPath(), parameters},
                                           FetchedProgramEnvironment(ProgramFolder(folder), std::string()));
    Log("start updater " + dialog.GetUpdaterPath() + " " + parameters +
        (error ? ": " + GetSystemErrorText(error) : std::string()));
    return true;
}

// With the base "/tmp" and user id 1000 the result is "/tmp/quorvane-agent-1000/bin". An empty
// base gives an empty result, which the caller reports as a failed download.
std::string CQuorvaneAgent::DownloadFolder() const {
    std::string base = m_hooks.tempBase.empty() ? FetchedProgramBase() : m_hooks.tempBase;
    if (base.empty()) return base;
    if (base.back() != '/') base += '/';
    return base + "quorvane-agent-" + std::to_string(::geteuid()) + "/bin";
}

// Cuts at the last slash, so the argument must not end in one: ".../quorvane-agent-1000/bin" gives
// ".../quorvane-agent-1000".
std::string CQuorvaneAgent::ProgramFolder(const std::string& downloadFolder) {
    return downloadFolder.substr(0, downloadFolder.rfind('/'));
}

int CQuorvaneAgent::PrepareDownloadFolder(const std::string& folder) {
    // The program's own folder, then its "bin" folder, each the user's alone.
    for (const std::string& f : {ProgramFolder(folder), folder}) {
        // mkdir makes one level only, so the parent has to come first in the list. A folder that
        // exists already is no error yet; the checks below decide whether it is usable.
        if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        struct stat st {};
        // lstat looks at the entry itself. With stat, a link to one of the user's own folders
        // would pass the folder and owner test.
        if (::lstat(f.c_str(), &st) != 0) return errno;
        // Somebody else's folder, or a link, is never used.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return EPERM;
        // 077 masks the rights of the group and of others: 0755 & 077 is 055, so that folder is
        // narrowed to 0700.
        if ((st.st_mode & 077) != 0 && ::chmod(f.c_str(), 0700) != 0) return errno;
    }
    // The libraries an earlier run put beside its program.
    {
        std::error_code ec;
        std::filesystem::remove_all(ProgramFolder(folder) + "/lib", ec);
    }
    // What an earlier run left: the old updater first (a failure to delete it is the user's
    // to see), then the rest.
    const std::string updater = folder + "/" + ProgramFileName("updater.exe");
    // ENOENT is the normal case on a first run. Any other error stops the installation before
    // something is fetched.
    if (::unlink(updater.c_str()) != 0 && errno != ENOENT) return errno;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code removeError;
        std::filesystem::remove_all(entry.path(), removeError);
        if (removeError) return removeError.value();
    }
    // If the folder cannot be opened, the loop above has no entries and the error comes out here.
    return ec ? ec.value() : 0;
}

bool CQuorvaneAgent::VerifyFetched(const CSetupDownloadDlg& dialog, std::string& why) {
    const int server = dialog.ServerIndex();
    const std::string folder = DownloadFolder();
    // Run on each failure below, at whatever stage. Removing something that was never made is no
    // error for remove_all, so it need not know how far the work got.
    auto discard = [&] {
        std::error_code ec;
        for (const auto& f : dialog.FetchedFiles()) std::filesystem::remove_all(f.localPath, ec);
        for (const char* library : {"ResUpdaterKOR", "ResUpdaterENG"}) std::filesystem::remove_all(folder + "/" + library, ec);
        std::filesystem::remove_all(ProgramFolder(folder) + "/lib", ec);
    };
    // The index selects from tables with one entry for each of the three servers, so it must be 0
    // to 2.
    if (server < 0 || server > 2) {
        why = "no server";
        discard();
        return false;
    }
    const std::string listUrl = m_hooks.address(kUpdateListStrings[server]);
    // This function runs on the worker thread of InstallAndStartReader, so the log hook is called
    // from there and not from the thread that pumps events.
    CUpdateList list(folder, folder, CUpdateList::Policy::Launcher, [this](const std::string& line) { Log(line); });
    if (listUrl.empty() || !list.Load(listUrl, m_hooks.listOptions)) {
        why = "the signed update list " + listUrl + " could not be loaded";
        discard();
        return false;
    }
    // The walk reads the list's base address, where the product's libraries are fetched from.
    list.Parse();
    for (const auto& fetched : dialog.FetchedFiles()) {
        const std::string& path = fetched.localPath;
        // The list is asked for the file by its local name, the part after the last slash.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!VerifyFetchedFile(list, name, path, why)) {
            discard();
            return false;
        }
        // Unpacking waits until the archive itself has matched the list. "ResUpdaterKOR.tar" would
        // go to the folder "ResUpdaterKOR", one of those that discard removes.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tar") == 0) {
            const std::string target = folder + "/" + name.substr(0, name.size() - 4);
            if (!UnpackLibraryTar(path, target, why)) {
                discard();
                return false;
            }
        }
    }
    // Every library of the product it loads, from the same list, into its own folder.
    if (!PrepareFetchedProgram(list, ProgramFolder(folder), dialog.GetUpdaterPath(), std::string(),
                               DownloadFromList(list, m_hooks.setupOptions.downloadTimeouts), why)) {
        discard();
        return false;
    }
    // Executable only once it matched.
    if (::chmod(dialog.GetUpdaterPath().c_str(), 0700) != 0) {
        why = dialog.GetUpdaterPath() + ": " + GetSystemErrorText(errno);
        discard();
        return false;
    }
    return true;
}

}  // namespace agent
