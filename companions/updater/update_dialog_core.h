#pragma once
// The update dialog without its window: its texts for a normal and an install run, what its
// progress display shows for an engine report, the way it makes a running reader go before
// any file is replaced, the stall text, and the finish road (shell entries, shortcuts, the
// product started again or the note that it must be started by hand). Every effect on the
// system is a hook, so the window gives the real ones and tests give fakes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The dialog's texts, loaded from the updater's language library.
struct UpdateDialogTexts {
    std::string caption;   // 125, install 124
    std::string heading;   // control 1016: 127, install 126
    std::string message;   // control 1015: 109, install 121
    std::string total;     // control 1011: 110
    std::string current;   // control 1012: 111
    std::string timeLeft;  // control 1013: 116
    std::string units[4];  // 112-115: after days, hours, minutes, seconds
    std::string waiting;   // 117: the current-file bar while the file's size is not known
};
UpdateDialogTexts LoadUpdateDialogTexts(bool installMode);
// The About box's line: the updater's name and its version (172, "%s" the version).
std::string AboutLine(const std::string& version);

// The engine's figures at a progress report.
struct ProgressSnapshot {
    std::string name;           // the current file
    int64_t startTime = 0;      // seconds
    int64_t now = 0;            // seconds
    uint64_t finishedBefore = 0;
    uint64_t total = 0;
    uint64_t received = 0;      // of the current file
    uint64_t size = 0;          // of the current file
};

// What the display shows for a report.
struct ProgressView {
    int currentPos = 0;     // current-file bar, 0..1000
    int totalPos = 0;       // total bar, 0..1000
    bool showName = false;  // control 1009 gets `name` (at the start of a file)
    std::string name;
    std::string currentText;  // current-file bar
    std::string timeText;     // control 1008: "<remaining> / <estimate>"
    bool setTotalText = false;
    std::string totalText;    // total bar: "<done> / <total>" in short byte sizes
};
ProgressView ProgressViewOf(const ProgressSnapshot& snapshot, const UpdateDialogTexts& texts);

// "<name> : 다운로드 응답 없음 (<received>/<size>) / ", what a stalled download adds to the
// dialog's error text.
std::string StallText(const std::string& name, int64_t received, int64_t size);

// The string the dialog shows when a reader could not be made to close.
constexpr int kStringReaderStays = 132;
// The string an elevated run shows after success, since it starts nothing itself.
constexpr int kStringStartAgain = 131;
// What a failed run tells the user: the server stopped answering; the disk had no room; any
// other failure.
constexpr int kStringStalled = 133;
constexpr int kStringNoSpace = 134;
constexpr int kStringUpdateFailed = 135;

struct UpdateDialogHooks {
    // The quit road. Whether a reader of the install runs; the quit request (true when a
    // reader's window took it); whether the reader still answers its channel; a wait of up to
    // `ms` for every reader to end (true when none is left); ending the first reader and
    // waiting up to `ms` for it; ending the rest.
    std::function<bool()> readerRunning;
    std::function<bool()> sendQuit;
    std::function<bool()> readerAnswers;
    std::function<bool(int ms)> waitReadersGone;
    std::function<bool(int ms)> terminateFirstReader;
    std::function<void()> terminateOtherReaders;
    std::function<int64_t()> nowMs;  // a steady clock

    // The finish road.
    std::function<bool()> registerShellEntries;
    std::function<void()> createReaderShortcuts;
    std::function<void()> registerPublisherShell;
    std::function<void(const std::string& path)> openDocument;
    std::function<void()> writeInstallRecord;
    std::function<void()> releaseMutexes;
    std::function<bool()> elevated;
    // Starts a program without a shell; true when it started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
    std::function<bool(const std::string& mutexName)> waitForMutex;
    std::function<void(int stringId)> showString;

    // A failed run: the failure report with the engine's errors and the dialog's stall text.
    std::function<void(const std::string& errors, const std::string& stallText)> sendFailureReport;
};

// The page the setup prompt offers for a product: vs.ini [Setup] ReaderPage or PublisherPage,
// else the download page the updater's language library names (57356, 57357).
std::string SetupPageAddress(bool publisher);

class UpdateDialogCore {
public:
    UpdateDialogCore(std::string appName, std::string command, bool installMode, std::string installFolder,
                     UpdateDialogHooks hooks);

    // 0 launcher, 1 reader, 2 3D reader, 3 publisher, -1 none.
    int Mode() const { return m_mode; }
    bool InstallMode() const { return m_installMode; }

    // Makes a running reader of the install go before files are replaced (reader mode only):
    // asks it to quit, then waits while it still answers (it may be saving, or asking the
    // user about a document) up to `answerBoundMs`. A reader that stops answering is given
    // `graceMs` more and then ended. False when a reader still runs and answers after the
    // bound: the update must not go on.
    bool QuitReader(int answerBoundMs = 60000, int graceMs = 4000, int sliceMs = 250);
    // The road a reader that stays takes: string 132, the mutexes released, nothing replaced.
    void ReaderStays();

    // A stalled download: the stall text is added and the run counts as failed.
    void OnStall(const std::string& name, int64_t received, int64_t size);
    // The worker's end of a run: a failed one sends the failure report, offers the manual
    // setup (the prompt the engine fetched, or the install's own) unless the disk was full,
    // where a setup cannot help, and tells the user what happened.
    void OnRunEnded(bool success, const std::string& engineErrors, const std::string& fetchedPrompt,
                    bool noSpace = false);
    // The window was closed by the user while the run went on: the run counts as failed
    // unless it had already gone through, and the reader it made go comes back. A reader of
    // the install that still runs is given `graceMs` to finish going; one that stays is the
    // user's still, and nothing is started.
    void OnClosed(bool runSucceeded, int graceMs);
    // Only a run that was neither failed nor stalled counts as a success.
    bool Succeeded() const { return m_success; }
    const std::string& StallErrors() const { return m_stallText; }
    // What the window shows in its message line after a stall, in the user's language.
    std::string StallMessage() const;

    // The finish road: shell entries in install mode, shortcuts or the publisher's entries
    // after success, the mutexes released, then the product started again (a user's run) or
    // string 131 after success (an elevated run).
    void Finish();

    // The setup-download prompt with the mode's parameters; `fetchedPrompt` is the engine's.
    // The address it offers is the product's setup page (SetupPageAddress).
    void StartManualSetup(const std::string& fetchedPrompt, bool noSpace = false);
    // The program the finish road starts and its arguments; false when there is none.
    bool RestartCommand(std::string& program, std::vector<std::string>& args) const;

private:
    std::string m_appName, m_command, m_installFolder;
    bool m_installMode;
    int m_mode;
    bool m_success = true;
    std::string m_stallText;
    UpdateDialogHooks m_hooks;
};
