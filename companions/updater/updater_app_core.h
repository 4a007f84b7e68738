#pragma once
// The updater's whole run without windows: it reads its command line, decides which product
// it serves, takes that product's update mutex, finds the install folder, fetches the update
// list from the first of up to three servers that proves genuine, and hands over to the
// update dialog when a listed file needs updating. The windows it needs (message boxes, the
// install-mode dialogs, the update dialog) and the program starts are hooks, so the program
// gives its own and tests give fakes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/update_engine.h"
#include "companions/common/update_list.h"
#include "platform/ipc.h"

inline constexpr const char* kReaderUpdateMutex = "Palimorine_ReaderUpdate";
inline constexpr const char* kPublisherUpdateMutex = "Palimorine_PublisherUpdate";

// What the update dialog is constructed with.
struct tagUpdateDialogRequest {
    std::string appName;  // the program file name given with "@app="
    std::string command;  // the command the product is started again with
    bool installMode = false;
    CUpdateList* list = nullptr;
    CUpdateEngine* engine = nullptr;
    std::string installFolder;
    // The engine's reports reach the dialog through this handle; the dialog sets itself in.
    UpdateSinkHandle sink;
    // Releases the run's update mutexes (the dialog's finish road).
    std::function<void()> releaseMutexes;
};

struct UpdaterHooks {
    // A message box of the updater's texts (QUORVANE_NO_MODAL=1: a log line).
    std::function<void(const std::string& text)> showMessage;
    // The install-mode notice and install-folder dialogs: true when each ends with OK.
    std::function<bool()> installNotice;
    std::function<bool(std::string& folder)> installFolder;
    // Asks running readers to quit, as the update dialog does before replacing files.
    std::function<void()> askReadersToQuit;
    // Runs the update dialog modally.
    std::function<void(const tagUpdateDialogRequest&)> runUpdateDialog;
    // Starts a program without a shell; true when it started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
    // The handshake of a server's list address: 0 genuine, 1 refused, 2 offline.
    std::function<int(const std::string& listUrl)> serverCheck;
    // How lists are fetched (tests give their own key).
    CUpdateList::LoadOptions listOptions;
    // The reachability probe's bounds.
    int probeConnectMs = 10000, probeTotalMs = 60000;
    // How long to wait for a restarted product's mutex, per probe (30 probes).
    int mutexProbeMs = 200;
};

// The argv as one command line (the launcher's builder), then cut into "@" tokens.
std::vector<std::string> UpdaterTokens(const std::vector<std::string>& argv);
// A command text cut into arguments: blanks separate, double quotes group (and are dropped).
std::vector<std::string> SplitProductCommand(const std::string& command);
// The update engine's and dialog's mode of a program: 0 launcher, 1 reader, 2 3D reader,
// 3 publisher, -1 none.
int EngineMode(const std::string& appName);
// The product's single-instance mutex by its program file name; empty for none.
std::string ProductMutexName(const std::string& appName);

class CUpdaterApp {
public:
    explicit CUpdaterApp(UpdaterHooks hooks);
    ~CUpdaterApp();
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // The whole run for the program's arguments (argv[0] first); false in every case.
    bool InitInstance(const std::vector<std::string>& argv);
    int ExitInstance();
    void ReleaseUpdateMutexes();
    void ReadUseAgentString();
    void RelaunchProduct(const std::string& appName, const std::string& command);
    bool WaitForProductMutex(const std::string& name);

    // What the run decided (tests).
    const std::string& ProductName() const { return m_strProductName; }
    const std::string& Command() const { return m_strCommand; }
    const std::string& InstallFolder() const { return m_strInstallFolder; }
    bool TestMode() const { return m_bTestMode; }
    bool InstallMode() const { return m_bInstallMode; }
    int ProductKind() const { return m_nProductKind; }
    int UseAgentString() const { return m_nUseAgentString; }

private:
    bool Run(const std::vector<std::string>& argv);
    void ShowString(int id, const std::string& arg = std::string());

    UpdaterHooks m_hooks;
    bool m_bFirstPortal = false, m_bSecondPortal = false;
    std::unique_ptr<CUpdateEngine> m_pEngine;
    int m_nUseAgentString = 1;
    std::unique_ptr<CUpdateList> m_pUpdateList;
    std::unique_ptr<platform::NamedMutex> m_readerUpdateMutex, m_publisherUpdateMutex;
    int m_nProductKind = 1;
    bool m_bTestMode = false, m_bInstallMode = false;
    std::string m_strInstallFolder, m_strProductName, m_strCommand, m_strAppName;
};
