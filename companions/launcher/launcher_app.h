#pragma once
// CLauncherApp: the launcher Ambrolinth. It has no main window: its start-up either hands
// its command line to the running reader or starts the reader with the launch token while a
// splash window shows, and then ends.
#include <wx/app.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "companions/launcher/launcher_core.h"

class CSplashScreenEx;
namespace res {
class ResourceLibrary;
}

// Set by the "@test" prefix; read by the update check.
extern std::atomic<int> g_bTestMode;

class CLauncherApp : public wxApp {
public:
    bool OnInit() override;

    // Runs the whole launcher; always false, so the process ends after ExitInstance.
    bool InitInstance();
    int ExitInstance();

    bool IsUpdaterRunning();
    bool IsReaderRunning();
    bool SendCommandLineToReader(bool noArguments);
    // kind 2 is the reader; kind 1 (the 3D reader) is never asked for.
    void LaunchReader(int kind, const std::vector<std::string>& arguments);
    void ShowLauncherMessage(const std::string& text);
    // After the reader has started: asks the update servers, fetches a newer updater when
    // needed, asks the user and starts the updater. True when the user was told or asked.
    bool CheckForUpdate();
    // A command line too long for the hand-over: logged and said in a box naming the book.
    void RefuseLongHandOver();

    // Fields of the application object.
    std::atomic<int> m_nFirstPortal {0};
    std::atomic<int> m_nSecondPortal {0};
    std::shared_ptr<res::ResourceLibrary> m_hResource;
    CSplashScreenEx* m_pSplash = nullptr;
    int m_nUseAgentString = 1;
    int m_nOSMajorVersion = 0;

private:
    // Handles window events for `ms` milliseconds (the splash keeps painting meanwhile).
    void Pump(int ms);
    // Creates the splash with its picture and the starting text and shows it.
    void ShowSplash();
    // Waits for a started reader's `mutex` (none: nothing to wait for) while the splash paints.
    void WaitForReader(const std::string& program, const std::string& mutex);
    // Once the reader is up: hides the splash, lets a moment pass and runs the update check.
    void FinishStart();

    LauncherCommandLine m_commandLine;
    bool m_agentStringRead = false;
};

wxDECLARE_APP(CLauncherApp);
