/*
 * Carries one updater run from the command line to the update dialog. Run reads the tokens, takes
 * the product's update mutex, settles the install folder, loads the list from the first server
 * that gives one, and hands list and engine to the dialog hook. Each stage relies on the one
 * before it and ends the run when it fails, with a log line, a message or both where the user
 * should know. The app owns the mutexes, the list and the engine; the dialog gets only pointers
 * and a callback to release the mutexes. ExitInstance must follow, because the early returns leave
 * the mutexes held.
 */
#include "companions/updater/updater_app_core.h"

#include <strings.h>
#include <cstring>
#include <unistd.h>

#include <thread>

#include "companions/common/back_office.h"
#include "companions/common/companion_utils.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/reader_processes.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "platform/command_text.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "res/resource_library.h"

namespace {

// Ids in the updater's language library. 128 is shown with the product's name as its argument; 153
// serves both a server that fails the check and a list that was refused.
constexpr int kStringNoInstall = 128;
constexpr int kStringNoXml = 129;
constexpr int kStringServerRefused = 153;
constexpr int kStringServerNotReached = 171;

// Compares only the length of the prefix, so "@APP=x" matches "@app=" and the caller cuts the
// value off after it.
bool StartsNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

bool EqualsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

struct ProductRow {
    const char* apps[4];
    const char* mutex;
    const char* name;
    Product product;
    const char* prefix;
    int kind;
};

const ProductRow kProducts[] = {
    {{"QuorvaneReader.exe", "Flatleaf.exe", "Solidleaf.exe", "Ambrolinth.exe"}, kReaderUpdateMutex,
     "Quorvane Reader", Product::Reader, "quorvanereader ", 1},
    {{"Publisher.exe", nullptr, nullptr, nullptr}, kPublisherUpdateMutex, "Quorvane KVR Publisher", Product::Publisher,
     "quorvanepublisher ", 2},
};

// Returns null for a name in no row. Such a run holds no update mutex and has no server addresses.
const ProductRow* RowOf(const std::string& app) {
    for (const ProductRow& row : kProducts)
        for (const char* name : row.apps)
            if (name && EqualsNoCase(app, name)) return &row;
    return nullptr;
}

// The three list addresses of a product and mode. vs.ini [Update] ListServer1..3 put the
// servers on other hosts: the scheme and host of the string give way to the setting's.
std::vector<std::string> ServerStrings(const ProductRow* row, bool test) {
    // An id of 0 stands for no address and gives an empty string, which Run passes over outside
    // test mode.
    int ids[3] = {0, 0, 0};
    if (row && row->kind == 1) {
        if (updater::IsNT4OrLater()) {
            ids[0] = test ? 142 : 105, ids[1] = 137, ids[2] = 61482;
        } else {
            ids[0] = 104, ids[1] = 136, ids[2] = 61481;
        }
    } else if (row) {
        ids[0] = test ? 152 : 106, ids[1] = test ? 152 : 138, ids[2] = test ? 144 : 61488;
    }
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    std::vector<std::string> out;
    // Three entries are pushed whatever is configured, empty ones included, so Run may read the
    // first without checking the size.
    for (int i = 0; i < 3; ++i) {
        std::string url = ids[i] ? res::LoadString(ids[i]) : std::string();
        const std::string host = ini.GetString("Update", "ListServer" + std::to_string(i + 1), "");
        const size_t scheme = url.find("://");
        // The setting replaces scheme and host together, so it has to bring its own scheme. It has
        // no effect on an empty string, which has no scheme to replace.
        if (!host.empty() && scheme != std::string::npos) {
            // Searching starts after the three characters of "://", so the slash found is the one
            // that begins the path.
            const size_t path = url.find('/', scheme + 3);
            std::string base = host;
            while (!base.empty() && base.back() == '/') base.pop_back();
            // Trailing slashes were taken off the setting because the path brings its own: a
            // setting ending in "/" and a path "/a/b" join with a single slash. An address without
            // a path gets "/".
            url = base + (path == std::string::npos ? "/" : url.substr(path));
        }
        out.push_back(url);
    }
    return out;
}

}  // namespace

// Gives the arguments without the program name, split anew from one joined line. Run and the
// install notice both read their tokens through here, so they see the same options.
std::vector<std::string> UpdaterTokens(const std::vector<std::string>& argv) {
    if (argv.size() < 2) return {};
    return SplitCommandLine(platform::JoinCommandLine(argv, 1));
}

// Quotes group and are dropped, and there is no escape for a quote. The line quorvanereader "a
// b.kvr" /x gives three arguments, the second being a b.kvr with its space.
std::vector<std::string> SplitProductCommand(const std::string& command) {
    std::vector<std::string> args;
    std::string current;
    // The second flag records that an argument has begun, even when it has no characters yet: a
    // pair of quotes with nothing between them gives an empty argument, while a run of blanks
    // gives none.
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

// The number handed to the engine and used by the dialog to pick its steps. The whole name must
// match apart from case, so a name with a folder in front gives -1.
int EngineMode(const std::string& appName) {
    if (EqualsNoCase(appName, "Ambrolinth.exe")) return 0;
    if (EqualsNoCase(appName, "QuorvaneReader.exe") || EqualsNoCase(appName, "Flatleaf.exe")) return 1;
    if (EqualsNoCase(appName, "Solidleaf.exe")) return 2;
    if (EqualsNoCase(appName, "Publisher.exe")) return 3;
    return -1;
}

// The mutex the product itself holds while it runs, not the updater's. QuorvaneReader.exe and
// Flatleaf.exe share one. An unknown name gives an empty string, which WaitForProductMutex never
// finds.
std::string ProductMutexName(const std::string& appName) {
    if (EqualsNoCase(appName, "QuorvaneReader.exe") || EqualsNoCase(appName, "Flatleaf.exe")) return "Palimorine_Flatleaf";
    if (EqualsNoCase(appName, "Solidleaf.exe")) return "Palimorine_Solidleaf";
    if (EqualsNoCase(appName, "Ambrolinth.exe")) return "Palimorine_Ambrolinth";
    if (EqualsNoCase(appName, "Publisher.exe")) return "QuorvanePublisher";
    return {};
}

// Only hooks that were left empty get the real implementation here, so a caller can replace any of
// these three. The dialog and message hooks have no default and are tested where they are used.
CUpdaterApp::CUpdaterApp(UpdaterHooks hooks) : m_hooks(std::move(hooks)) {
    if (!m_hooks.serverCheck)
        m_hooks.serverCheck = [](const std::string& url) {
            CServerCheck check;
            return check.Check(url);
        };
    if (!m_hooks.askReadersToQuit) m_hooks.askReadersToQuit = [] { SendQuitToReader(); };
    if (!m_hooks.startProgram)
        m_hooks.startProgram = [](const std::string& program, const std::vector<std::string>& args) {
            // The program's path goes first as its argument zero; the given arguments follow it.
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            return SpawnInOwnSession(argv, StartedProgramEnvironment()) == 0;
        };
}

CUpdaterApp::~CUpdaterApp() {
    // The engine refers to the list.
    m_pEngine.reset();
    m_pUpdateList.reset();
}

void CUpdaterApp::ShowString(int id, const std::string& arg) {
    // The text is logged before it is shown, so the message is on record even when no message hook
    // is set. The argument is used only by strings that contain %s.
    std::string text = res::LoadString(id);
    if (text.find("%s") != std::string::npos) text = FormatText(text, arg);
    UpdateLogPrintf("message %d: %s", id, text.c_str());
    if (m_hooks.showMessage) m_hooks.showMessage(text);
}

// False is returned whatever Run did: the work is over by then and no main loop is to follow.
bool CUpdaterApp::InitInstance(const std::vector<std::string>& argv) {
    Run(argv);
    return false;
}

bool CUpdaterApp::Run(const std::vector<std::string>& argv) {
    // 1. The log starts anew before anything else can fail.
    WriteUpdateLog("Updater start", true);
    auto library = res::ResourceLibrary::Load(res::UserPrefersKorean() ? "ResUpdaterKOR" : "ResUpdaterENG");
    // Without the library there are no texts to show, so the run ends with nothing but the log's
    // first line.
    if (!library) return false;
    res::SetActive(library);

    // 2.-4. The command line.
    if (argv.size() < 2) {
        UpdateLogPrintf("cmd empty");
        return false;
    }
    bool haveApp = false;
    // Tokens may come in any order, and a repeated one overrides the earlier. Unknown tokens are
    // ignored.
    for (const std::string& token : UpdaterTokens(argv)) {
        if (EqualsNoCase(token, "@install")) {
            m_bInstallMode = true;
        } else if (StartsNoCase(token, "@cmd=")) {
            m_strCommand = token.substr(5);
        } else if (StartsNoCase(token, "@app=")) {
            m_strAppName = token.substr(5);
            haveApp = true;
            UpdateLogPrintf("appname=%s", m_strAppName.c_str());
        } else if (EqualsNoCase(token, "@test")) {
            m_bTestMode = true;
            UpdateLogPrintf("Use Test Server.");
        }
    }
    // An "@app=" with nothing after it counts as given and goes on as an unknown product.
    if (!haveApp) {
        UpdateLogPrintf("app name empty()");
        return false;
    }

    // 6. The product: its update mutex is held for the whole run. A second updater of either
    // product ends here: two updaters replacing the same files would corrupt the install.
    const ProductRow* row = RowOf(m_strAppName);
    if (row) {
        auto mutex = std::make_unique<platform::NamedMutex>();
        bool existed = false;
        if (!mutex->Create(row->mutex, &existed)) {
            UpdateLogPrintf("%s: another updater runs", row->mutex);
            return false;
        }
        (row->kind == 1 ? m_readerUpdateMutex : m_publisherUpdateMutex) = std::move(mutex);
        m_strProductName = row->name;
        // The launch word is added after all tokens are read, so the order of @install and @cmd
        // does not matter. "@cmd=a.kvr" for a reader becomes "quorvanereader a.kvr"; an install
        // run of a reader keeps the command as given.
        if (row->kind == 2 || !m_bInstallMode) m_strCommand = row->prefix + m_strCommand;
        m_nProductKind = row->kind;
    }

    // 8. Install mode: the two dialogs, then the readers are asked to quit (after consent, and
    // the way the update dialog asks, so no reader loses unsaved work).
    if (m_bInstallMode) {
        // A missing hook counts as a refusal, so nothing is installed without an answer from the
        // user.
        if (!m_hooks.installNotice || !m_hooks.installNotice()) return false;
        std::string folder;
        if (!m_hooks.installFolder || !m_hooks.installFolder(folder)) return false;
        m_strInstallFolder = folder;
        m_hooks.askReadersToQuit();
    }
    // 9.-10. The install folder.
    if (m_strInstallFolder.empty() && row)
        m_strInstallFolder = row->kind == 1 ? FindInstallFolder() : FindPublisherInstallFolder();
    UpdateLogPrintf("Install Path = %s", m_strInstallFolder.c_str());
    if (m_strInstallFolder.empty()) {
        ShowString(kStringNoInstall, m_strProductName);
        return false;
    }
    ReadUseAgentString();

    // 12.-13. The list and the engine; the XML layer is always there.
    const Product product = row ? row->product : Product::Reader;
    m_pUpdateList = std::make_unique<CUpdateList>(m_strInstallFolder, ProductDataFolder(product));
    if (!m_pUpdateList->HasDocument()) {
        ShowString(kStringNoXml);
        m_pUpdateList.reset();
        return false;
    }
    tagUpdateDialogRequest dialog;
    dialog.appName = m_strAppName;
    dialog.command = m_strCommand;
    dialog.installMode = m_bInstallMode;
    // The request borrows the list, and further down the engine. Both belong to this object, so
    // the dialog must be done with them before it goes.
    dialog.list = m_pUpdateList.get();

    // 14.-16. The servers. A list that arrived and was refused (its signature or serial) is a
    // matter of trust; a server that could not be reached is not.
    const std::vector<std::string> servers = ServerStrings(row, m_bTestMode);
    if (m_bTestMode) UpdateLogPrintf("use update unicode test");
    bool loaded = false;
    bool listRefused = false;
    if (m_bTestMode) {
        // The test servers still need a signed list; only the handshake is skipped.
        loaded = m_pUpdateList->Load(servers[0], m_hooks.listOptions);
    } else {
        // Stops at the first server whose list loads. A list refused on one server is only
        // remembered, because a later server may still give a good one; the refusal is reported
        // when none did.
        for (size_t i = 0; i < servers.size() && !loaded; ++i) {
            // Of the check's results, 1 ends the run without trying the remaining servers and 0
            // lets the list be loaded. Any other value, such as the 2 used for an empty address,
            // moves on to the next server.
            const int check = servers[i].empty() ? 2 : m_hooks.serverCheck(servers[i]);
            if (check == 1) {
                ShowString(kStringServerRefused);
                return false;
            }
            if (check == 0) {
                loaded = m_pUpdateList->Load(servers[i], m_hooks.listOptions);
                if (!loaded && !m_pUpdateList->NotReached()) listRefused = true;
            }
        }
    }
    if (!loaded && !m_bTestMode) {
        if (listRefused) {
            ShowString(kStringServerRefused);
            return false;
        }
        // Only now, with every server failed, the probe tells an offline machine (said nothing
        // of) from servers that are down; it is bounded.
        auto probe = std::make_shared<ProbeResults>();
        ProbeInternetThread(probe, backoffice::Hosts::FromSettings(),
                            net::Timeouts{m_hooks.probeConnectMs, m_hooks.probeConnectMs}, m_hooks.probeTotalMs);
        m_bFirstPortal = probe->first != 0;
        m_bSecondPortal = probe->second != 0;
        // One portal that answers is enough to call the machine online. With neither, control
        // falls through to the quiet end below.
        if (m_bFirstPortal || m_bSecondPortal) {
            ShowString(kStringServerNotReached);
            return false;
        }
    }
    if (!loaded) {
        // 17. A publisher that was stopped for the update is started again.
        if (m_nProductKind == 2) RelaunchProduct(m_strAppName, m_strCommand);
        return false;
    }

    // 18.
    UpdateLogPrintf("xml open ok");
    UpdateLogPrintf("Begin update list ");
    m_pUpdateList->Parse();
    UpdateLogPrintf("End update list ");
    // An empty list of records means the install is up to date, which is logged and not shown.
    if (m_pUpdateList->Records().empty()) {
        UpdateLogPrintf("nothing to update");
        if (m_nProductKind == 2) RelaunchProduct(m_strAppName, m_strCommand);
        return false;
    }
    UpdateLogPrintf("Found update file");
    // This is the mode from 0 to 3, not the product kind kept above.
    const int productIndex = EngineMode(m_strAppName);
    m_pEngine = std::make_unique<CUpdateEngine>(dialog.sink, productIndex, m_pUpdateList.get());
    // The uninstaller removes what the install's list names.
    m_pEngine->SetWritesInstalledList(m_bInstallMode);
    dialog.engine = m_pEngine.get();
    dialog.installFolder = m_strInstallFolder;
    // The dialog can let the mutexes go before ExitInstance does, which it needs in order to start
    // the product while this process is still running.
    dialog.releaseMutexes = [this] { ReleaseUpdateMutexes(); };
    // The hook has to return only when the dialog is finished, since the request is a local of
    // this method.
    if (m_hooks.runUpdateDialog) m_hooks.runUpdateDialog(dialog);
    return false;
}

int CUpdaterApp::ExitInstance() {
    ReleaseUpdateMutexes();
    return 0;
}

// May be called more than once: the dialog's callback and ExitInstance both come here, and
// resetting an empty pointer does nothing.
void CUpdaterApp::ReleaseUpdateMutexes() {
    m_readerUpdateMutex.reset();
    m_publisherUpdateMutex.reset();
}

void CUpdaterApp::ReadUseAgentString() {
    m_nUseAgentString = companions::ReadUseAgentString();
    UpdateLogPrintf("Use Agent String : %d", m_nUseAgentString);
}

void CUpdaterApp::RelaunchProduct(const std::string& appName, const std::string& command) {
    const std::string program = ProductProgramPath(m_strInstallFolder, appName);
    UpdateLogPrintf("relaunch %s %s", program.c_str(), command.c_str());
    // When there is no program or it does not start, the wait is skipped.
    if (program.empty() || !m_hooks.startProgram(program, SplitProductCommand(command))) return;
    WaitForProductMutex(ProductMutexName(appName));
}

bool CUpdaterApp::WaitForProductMutex(const std::string& name) {
    // Sleeps before each look, at most 30 times, so a probe interval of 100 ms would bound the
    // wait at about 3 seconds. An empty name can never be found and uses up all the rounds.
    // Callers in this class ignore the result.
    for (int probe = 0; probe < 30; ++probe) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_hooks.mutexProbeMs));
        if (!name.empty() && platform::NamedMutex::Exists(name)) {
            UpdateLogPrintf("%s is there", name.c_str());
            return true;
        }
    }
    UpdateLogPrintf("%s did not come", name.empty() ? "(no mutex)" : name.c_str());
    return false;
}
