#pragma once
// The launcher's update check, after it has started the reader: it proves an update server
// genuine, compares the server's signed list with the installed files, fetches a newer
// updater when the list names one (or none is installed), verifies what it fetched against
// the list, asks the user, and starts the updater. The launcher never replaces a file itself.
// Its windows (message boxes, the question) and the program start are hooks, so tests run it
// without a display.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/back_office.h"
#include "companions/common/update_list.h"
#include "companions/launcher/updater_download.h"

// String ids of the launcher's language library.
constexpr int kStringUpdaterNotStarted = 61452;
constexpr int kStringServerRefused = 61467;
// "The update server could not be reached…"
constexpr int kStringServerNotReached = 61471;
constexpr int kStringUpdateQuestion = 61485;
constexpr int kStringUpdateCaption = 61486;

// The address of a launcher string as vs.ini [Update] places it: ListServer1..3 replace the
// scheme and host of the server's addresses, TestServer those of the test server's (else
// ListServer1 does).
std::string LauncherAddress(int id);

// The three list addresses' string ids by system and mode.
std::vector<int> UpdateListStrings(int osMajorVersion, bool testMode);

// The updater's parameters: "@cmd=<working>" and "@app=QuorvaneReader.exe" each in quotes,
// side by side, then in test mode a space and "@test" in quotes.
std::string UpdaterParameters(const std::string& working, bool testMode);

// The working command line: the raw one without a leading "@test" (any case) and the white
// space behind it.
std::string WorkingCommandLine(const std::string& raw);

struct UpdateCheckHooks {
    // The handshake of a server's list address: 0 genuine, 1 refused, 2 offline.
    std::function<int(const std::string& listUrl)> serverCheck;
    // A message box with OK.
    std::function<void(const std::string& text)> showMessage;
    // The question, Yes/No, kept on top: true for Yes.
    std::function<bool(const std::string& text, const std::string& caption)> askYesNo;
    // Starts a program with its arguments and more environment ("NAME=value"); true when it
    // started.
    std::function<bool(const std::vector<std::string>& argv, const std::vector<std::string>& env)> startProgram;
    // Runs the caller's event loop for about the given milliseconds.
    CUpdaterDownloadDlg::Pump pump;
    // The log (the launcher's).
    std::function<void(const std::string& line)> log;
    // How lists are fetched (tests give their own key).
    CUpdateList::LoadOptions listOptions;
    // The reachability probe's bounds and the downloads'.
    int probeConnectMs = 10000, probeTotalMs = 60000;
    net::Timeouts downloadTimeouts;
    // Where the installed files are compared and the updater is looked for; the install
    // folder when empty.
    std::string installFolder;
    // Where the fetch's private folder is made; the user's cache folder of the programs when
    // empty.
    std::string tempBase;
};

class CLauncherUpdateCheck {
public:
    explicit CLauncherUpdateCheck(UpdateCheckHooks hooks);
    ~CLauncherUpdateCheck();

    // True when the check reached the user (a question or a refusal message).
    bool CheckForUpdate(bool testMode, const std::string& rawCommandLine, int osMajorVersion = 5);
    // Starts the updater with its parameters as one argument; an empty program is the
    // installed updater. The downloaded updater gets its libraries' folder named.
    void RunUpdater(const std::string& program, const std::string& parameters,
                    const std::string& resourceDir = std::string());

    // What the run found (tests).
    int ServerIndex() const { return m_serverIndex; }
    const std::string& FetchFolder() const { return m_fetchFolder; }
    CUpdateList* List() const { return m_list.get(); }

private:
    // Fetches, verifies and unpacks; the downloaded updater's path, empty on any failure.
    std::string FetchUpdater(int serverIndex, bool testMode, std::string& resourceDir);
    void Log(const std::string& line) const;

    UpdateCheckHooks m_hooks;
    std::unique_ptr<CUpdateList> m_list;
    int m_serverIndex = 0;
    std::string m_fetchFolder;
    std::string m_installFolder;
    bool m_fetchedStarted = false;
};
