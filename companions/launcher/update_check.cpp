#include "companions/launcher/update_check.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "companions/common/companion_utils.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "res/resource_library.h"


namespace {

// The string ids of the test server's addresses; the other addresses belong to the server
// of their column.
bool IsTestString(int id) { return id == 61464 || id == 61465 || id == 61490 || id == 61466; }
int ServerOfString(int id) {
    switch (id) {
        case 61460: case 61461: case 61488: case 61462: case 61463:
            return 2;
        case 61483: case 61484: case 61489: case 61481: case 61482:
            return 3;
        default:
            return 1;
    }
}

bool DefaultStart(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    if (argv.empty()) return false;
    if (env.empty()) return platform::StartProcess(argv) > 0;
    return SpawnInOwnSession(argv, env) == 0;
}

}  // namespace

std::string LauncherAddress(int id) {
    const std::string url = res::LoadString(id);
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    const std::string server = "ListServer" + std::to_string(ServerOfString(id));
    std::string host = ini.GetString("Update", server, "");
    if (IsTestString(id)) host = ini.GetString("Update", "TestServer", host);
    return ReplaceHost(url, host);
}

std::vector<int> UpdateListStrings(int osMajorVersion, bool testMode) {
    if (osMajorVersion < 4) return {61455, 61462, 61481};
    if (testMode) return {61466, 61463, 61482};
    return {61456, 61463, 61482};
}

std::string UpdaterParameters(const std::string& working, bool testMode) {
    std::string params = "\"@cmd=" + working + "\"\"@app=QuorvaneReader.exe\"";
    if (testMode) params += " \"@test\"";
    return params;
}

std::string WorkingCommandLine(const std::string& raw) {
    if (strncasecmp(raw.c_str(), "@test", 5) != 0) return raw;
    const size_t rest = raw.find_first_not_of(" \t\r\n", 5);
    return rest == std::string::npos ? std::string() : raw.substr(rest);
}

CLauncherUpdateCheck::CLauncherUpdateCheck(UpdateCheckHooks hooks) : m_hooks(std::move(hooks)) {
    if (!m_hooks.serverCheck)
        m_hooks.serverCheck = [this](const std::string& url) {
            CServerCheck check;
            const int result = check.Check(url);
            if (result == 1) Log("handshake refused: " + check.RefusalReason());
            return result;
        };
    if (!m_hooks.startProgram) m_hooks.startProgram = DefaultStart;
    if (!m_hooks.pump) m_hooks.pump = [](int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); };
}

CLauncherUpdateCheck::~CLauncherUpdateCheck() = default;

void CLauncherUpdateCheck::Log(const std::string& line) const {
    if (m_hooks.log) m_hooks.log(line);
}

bool CLauncherUpdateCheck::CheckForUpdate(bool testMode, const std::string& rawCommandLine, int osMajorVersion) {
    // 1.-2.
    Log("check update...");
    std::string install = m_hooks.installFolder.empty() ? FindInstallFolder() : m_hooks.installFolder;
    m_installFolder = install;
    std::string updaterPath = install.empty() ? platform::JoinPath(platform::GetModuleFolder(), ProgramFileName("Updater.exe"))
                                              : ProductProgramPath(install, "Updater.exe");
    const std::string base = install.empty() ? platform::GetModuleFolder() : install;
    Log("6");
    m_list = std::make_unique<CUpdateList>(base, base, CUpdateList::Policy::Launcher,
                                           [this](const std::string& line) { Log(line); });
    // 3.
    if (osMajorVersion < 4) Log("windows 98");
    std::vector<std::string> servers;
    for (int id : UpdateListStrings(osMajorVersion, testMode)) servers.push_back(LauncherAddress(id));

    bool loaded = false;
    if (testMode) {
        // 5. The test server's list, still signed, without a handshake.
        loaded = !servers[0].empty() && m_list->Load(servers[0], m_hooks.listOptions);
        if (!loaded) return false;
        m_serverIndex = 0;
    } else {
        // 6. A list that arrived and was refused (its signature or serial) is a matter of trust;
        // a server that could not be reached is not.
        bool listRefused = false;
        for (int i = 0; i < 3 && !loaded; ++i) {
            const int check = servers[i].empty() ? 2 : m_hooks.serverCheck(servers[i]);
            if (check == 1) {
                Log(i == 0 ? std::string("check server - false") : "check server - false : " + servers[i]);
                if (m_hooks.showMessage) m_hooks.showMessage(res::LoadString(kStringServerRefused));
                return true;
            }
            if (check == 0 && m_list->Load(servers[i], m_hooks.listOptions)) {
                loaded = true;
                m_serverIndex = i;
                break;
            }
            if (check == 0 && !m_list->NotReached()) listRefused = true;
            if (i < 2) Log("get server xml error ");
        }
        if (!loaded) {
            if (listRefused) {
                if (m_hooks.showMessage) m_hooks.showMessage(res::LoadString(kStringServerRefused));
                return true;
            }
            // 4. Only now, with every server failed, the probe tells an offline machine (said
            // nothing of) from servers that are down; it is bounded.
            auto probe = std::make_shared<ProbeResults>();
            ProbeInternetThread(probe, backoffice::Hosts::FromSettings(),
                                net::Timeouts {m_hooks.probeConnectMs, m_hooks.probeConnectMs}, m_hooks.probeTotalMs);
            if (probe->first == 0 && probe->second == 0) return false;
            Log("all server xml error && success CP");
            if (m_hooks.showMessage) m_hooks.showMessage(res::LoadString(kStringServerNotReached));
            return true;
        }
    }

    // 7.
    Log("success getting server xml");
    if (!m_list->Parse()) return false;
    // 8.
    const std::string working = WorkingCommandLine(rawCommandLine);
    std::string parameters;
    std::string resourceDir;
    // 9.-10.
    if (!m_list->ListHoldsUpdater() && platform::FileExists(updaterPath)) {
        parameters = UpdaterParameters(working, testMode);
    } else {
        const std::string fetched = FetchUpdater(m_serverIndex, testMode, resourceDir);
        if (fetched.empty()) {
            // Without an updater to start, a Yes would do nothing: nobody is asked.
            Log("the updater could not be fetched; no update is offered");
            return false;
        }
        updaterPath = fetched;
        parameters = UpdaterParameters(working, testMode);
    }
    // 11.
    const bool yes =
        m_hooks.askYesNo && m_hooks.askYesNo(res::LoadString(kStringUpdateQuestion), res::LoadString(kStringUpdateCaption));
    if (yes) RunUpdater(updaterPath, parameters, resourceDir);
    // A fetched updater nobody starts leaves nothing behind (one that runs removes its folder
    // at its end).
    if (!resourceDir.empty() && !m_fetchedStarted) {
        std::error_code ec;
        std::filesystem::remove_all(m_fetchFolder, ec);
    }
    return true;
}

std::string CLauncherUpdateCheck::FetchUpdater(int serverIndex, bool testMode, std::string& resourceDir) {
    // A folder only this user can enter, under the user's own cache, laid out as an install
    // is, so nothing can change a file between its check and its start and the updater finds
    // no library outside it.
    const std::string base = m_hooks.tempBase.empty() ? FetchedProgramBase() : m_hooks.tempBase;
    std::string why;
    m_fetchFolder = MakeFetchedProgramFolder(base, "quorvane-updater-", why);
    if (m_fetchFolder.empty()) {
        Log(why);
        return std::string();
    }
    const std::string bin = m_fetchFolder + "/bin";
    CUpdaterDownloadDlg dialog(0, serverIndex, testMode, LauncherAddress);
    dialog.SetTempFolder(bin);
    dialog.SetTimeouts(m_hooks.downloadTimeouts);
    const int result = dialog.DoModal(m_hooks.pump);
    std::error_code ec;
    if (result != IDOK || dialog.GetUpdaterPath().empty()) {
        Log(result == IDOK ? "no updater among the fetched files" : "the updater's download failed");
        std::filesystem::remove_all(m_fetchFolder, ec);
        return std::string();
    }
    // Each file must be the one the signed list names; a library is unpacked only then.
    bool ok = true;
    for (const std::string& path : dialog.FetchedPaths()) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (!VerifyFetchedFile(*m_list, name, path, why)) {
            Log("fetched file refused: " + why);
            ok = false;
            continue;
        }
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tar") == 0) {
            const std::string folder = bin + "/" + name.substr(0, name.size() - 4);
            if (!UnpackLibraryTar(path, folder, why)) {
                Log("fetched library refused: " + why);
                ::unlink(path.c_str());
                ok = false;
            }
        }
    }
    const std::string updater = dialog.GetUpdaterPath();
    // The product's libraries it loads: the installed ones where they are the listed ones,
    // the server's otherwise, each checked against the list.
    if (ok && !PrepareFetchedProgram(*m_list, m_fetchFolder, updater, m_installFolder,
                                     DownloadFromList(*m_list, m_hooks.downloadTimeouts), why)) {
        Log("the fetched updater cannot run from its folder: " + why);
        ok = false;
    }
    if (ok && ::chmod(updater.c_str(), 0700) != 0) {
        Log("the fetched updater cannot be made executable: " + std::string(std::strerror(errno)));
        ok = false;
    }
    if (!ok) {
        // Nothing of a refused fetch is started; the rest goes with it.
        std::filesystem::remove_all(m_fetchFolder, ec);
        return std::string();
    }
    resourceDir = bin;
    return updater;
}

void CLauncherUpdateCheck::RunUpdater(const std::string& program, const std::string& parameters,
                                      const std::string& resourceDir) {
    std::string path = program;
    if (path.empty()) {
        const std::string install = m_hooks.installFolder.empty() ? FindInstallFolder() : m_hooks.installFolder;
        path = install.empty() ? platform::JoinPath(platform::GetModuleFolder(), ProgramFileName("Updater.exe"))
                               : ProductProgramPath(install, "Updater.exe");
    }
    std::vector<std::string> env;
    // A fetched updater: its language libraries beside it, the install it was fetched for,
    // and no library search path of the launcher's.
    if (!resourceDir.empty()) {
        env = FetchedProgramEnvironment(resourceDir.substr(0, resourceDir.rfind('/')), m_installFolder);
        env.front() = "QUORVANE_RESOURCE_DIR=" + resourceDir;
    }
    Log("start updater " + path + " " + parameters);
    m_fetchedStarted = false;
    if (m_hooks.startProgram({path, parameters}, env)) {
        m_fetchedStarted = !resourceDir.empty();
    } else {
        Log(path + " could not be started");
        if (m_hooks.showMessage) m_hooks.showMessage(res::LoadString(kStringUpdaterNotStarted));
    }
}
