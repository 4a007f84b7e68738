#pragma once
// The ways the updater makes a running reader go: it asks through the reader's channel, and
// it ends reader processes that are still there. Only processes of this user whose program
// is the reader of the install folder are ever signalled.
#include <sys/types.h>

#include <string>
#include <vector>

// The message that asks the reader to quit as the updater needs it.
constexpr unsigned WM_UPDATER_QUIT_MESSAGE = 1147;

// This user's processes whose program (not their short name) is <install>/bin/QuorvaneReader.
std::vector<pid_t> FindReaderProcesses(const std::string& installFolder);
// This user's processes whose program is one of the product's programs (named as the lists
// name them, "Ambrolinth.exe") of the install folder.
std::vector<pid_t> FindProductProcesses(const std::string& installFolder, const std::vector<std::string>& programs);
// Asks every process of this user running the reader, the 3D reader or the launcher of the
// install folder to end (SIGTERM: the reader closes in order), waits up to five seconds, then
// kills those still there. True when none is left (also when there was none).
bool TerminateProductProcesses(const std::string& installFolder, int graceMs = 5000);

// Ends every such process of the install folder found by FindInstallFolder (or given); true
// when at least one was ended.
bool TerminateReaderProcesses();
bool TerminateReaderProcesses(const std::string& installFolder);
// Ends the first such process it can and returns a descriptor of it (pidfd) that polls
// readable once it is gone, for the caller to wait on and close; -1 when none was ended.
int TerminateFirstReaderProcess();
int TerminateFirstReaderProcess(const std::string& installFolder);
// Up to 40 looks, 50 ms apart, for the reader's window; when found, sends it the updater's
// quit message and returns true.
bool SendQuitToReader();
