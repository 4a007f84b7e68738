#pragma once
// The agent that web pages reach through "quorvane:" links: it opens a web book in the
// installed reader through the launcher, or, where the reader is not installed, fetches the
// updater and its libraries with the setup-download dialog and starts it in install mode.
//
// The page's text is never a command line: only an http or https address is taken, read and
// written again by the transfer library's parser, with no quotes, blanks or control
// characters, and it travels as one argument. A fetched updater is started only once it and
// its libraries match the digest and size of the signed update list of the server they came
// from.
//
// Windows, the program start and the dialog are hooks, so tests run the core without a display.
#include <functional>
#include <string>
#include <vector>

#include "companions/agent/setup_download.h"
#include "companions/common/update_list.h"

namespace agent {

// String ids of the agent's language library.
constexpr int kStringNoAssociation = 202;
constexpr int kStringAccessDenied = 203;
constexpr int kStringFileNotFound = 204;
constexpr int kStringPathNotFound = 205;
constexpr int kStringOutOfMemory = 206;
constexpr int kStringLauncherName = 212;
constexpr int kStringCannotDownload = 214;
constexpr int kStringUpdaterRunning = 215;
constexpr int kStringNotBookAddress = 216;

// The mutex the updater holds while it runs.
constexpr const char* kUpdaterMutex = "Palimorine_ReaderUpdate";
// The longest link taken, scheme included.
constexpr size_t kMaxLinkBytes = 8192;

// Message box types and answers, as the message box knows them.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The message box caption of every agent message.
constexpr const char* kAgentCaption = "Palimorine";

// The book address of the agent's argument: "quorvane:" (any case) and the percent-escaped
// address, or the address itself. True with the address as the transfer library writes it;
// false when it is empty, longer than kMaxLinkBytes, holds a quote, a blank or a control
// character, or is no http or https address.
bool AcceptBookAddress(const std::string& argument, std::string& address);

// The text between two double quotes, as it stands.
std::string QuoteArgument(const std::string& text);

// The updater's parameters for a first installation: the three quoted tokens, side by side.
std::string InstallParameters(const std::string& url);

// The string of the table of launcher start failures for a start error (errno); 0 for the
// errors the table has no line for.
int StartErrorString(int error);

// What ShowAgentMessage makes of a type: Yes/No gets the question icon with No as default,
// the information icon stays, everything else gets the warning icon added.
unsigned AgentMessageStyle(unsigned type);

// The install folder the agent opens books with: the install record's folder when it is a
// folder of the user's (or root's), with or without its launcher; else FindInstallFolder's.
std::string FindAgentInstallFolder();

struct AgentHooks {
    // Whether a program's mutex exists; NamedMutex::Exists when unset.
    std::function<bool(const std::string& name)> mutexExists;
    // The install folder; FindAgentInstallFolder when unset.
    std::function<std::string()> findInstallFolder;
    // Starts a program with its arguments and more environment ("NAME=value") in a session of
    // its own: 0, or the error number of a start that failed.
    std::function<int(const std::vector<std::string>& argv, const std::vector<std::string>& env)> startProgram;
    // The message box (text, style as AgentMessageStyle gives it): the button pressed.
    std::function<int(const std::string& text, unsigned style)> messageBox;
    // Shows the setup-download dialog and runs it; its DoModal result. Unset: DoModal with
    // `pump` and no window.
    std::function<int(CSetupDownloadDlg& dialog)> runSetupDialog;
    CSetupDownloadDlg::Pump pump;
    CSetupDownloadDlg::View setupView;
    CSetupDownloadDlg::Options setupOptions;
    // Addresses by string id; AgentAddress when unset.
    CSetupDownloadDlg::AddressFn address;
    // How the signed list is fetched (tests give their own key).
    CUpdateList::LoadOptions listOptions;
    // Where the private download folder is made; the user's cache folder of the programs when
    // empty.
    std::string tempBase;
    std::function<void(const std::string& line)> log;
};

class CQuorvaneAgent {
public:
    explicit CQuorvaneAgent(AgentHooks hooks);

    // Handles the program's argument: a refused link gets message 216 and starts nothing.
    void HandleLink(const std::string& argument);
    // Refused while the updater runs (message 215); else InstallAndStartReader(url, true).
    void StartReader(const std::string& url);
    bool InstallAndStartReader(const std::string& url, bool runUpdater);
    int ShowAgentMessage(const std::string& text, unsigned type);

    // Where the updater and its language libraries are fetched to: the "bin" folder of the
    // agent's private program folder, <user's cache>/quorvane-agent-<uid>/bin; the libraries
    // of the product it loads go into that folder's "lib".
    std::string DownloadFolder() const;
    // The program folder of a download folder (its parent).
    static std::string ProgramFolder(const std::string& downloadFolder);

private:
    // Loads the server's signed list, checks the fetched files against it and unpacks the
    // libraries; false with the reason in `why`, and nothing fetched is kept.
    bool VerifyFetched(const CSetupDownloadDlg& dialog, std::string& why);
    // Makes the private download folder (mode 0700, the user's, no link) and clears what an
    // earlier run left there; 0 or the error number.
    int PrepareDownloadFolder(const std::string& folder);
    void Log(const std::string& line) const;

    AgentHooks m_hooks;
};

}  // namespace agent
