#pragma once
// The uninstaller's work without its window: what it removes of the install folder, the
// product's data folder, the registry and the desktop, each step reported as a status line.
//
// Only what was installed is removed: the paths named by the install's list of installed
// files (the install target and an install from a web page write it, every update adds to
// it), then the folders among them that are left empty; outside the install, what
// registration and the agent's update put into the user's folders. A link is removed, never followed; an install folder without the list
// is refused and nothing in it is deleted.
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

// Ids of the uninstaller's texts in its language library.
enum UninstallText {
    kUninstallAboutItem = 101,
    kUninstallQuestion = 102,
    kUninstallCannotStart = 103,
    kUninstallDeletedPrefix = 105,
    kUninstallFolderRemovedPrefix = 107,
    kUninstallDone = 108,
    kUninstallProgramsRunning = 109,
    kUninstallCannotClose = 110,
    kUninstallWorking = 111,
    kUninstallCannotRemove = 112,
    kUninstallDoneWithLeftovers = 113,
};

// The system's text for an error number (the thread's last error by default), on one line.
std::string GetSystemErrorText(int error = errno);

// Removes a folder and everything below it, following no link. 0, or the error number.
int DeleteFolderSilently(const std::string& folder);

struct CollectedEntry {
    std::string path;
    bool folder = false;
};

// The entries of the install folder that the list of installed files names, and the folders
// on the way to them, each folder after its contents. False (nothing collected) when the
// list is missing or unreadable; `error` then holds the error number.
bool CollectFolderTree(const std::string& installFolder, std::vector<CollectedEntry>& entries, int& error);

struct UninstallReport {
    // A line for the status list.
    std::function<void(const std::string&)> addStatusLine;
    // A text of the language library.
    std::function<std::string(int)> text;
};

// "%s %s" formats with two texts in turn (the folder and the error text of string 112).
std::string FormatTwo(const std::string& format, const std::string& first, const std::string& second);

// The removal: the install folder's installed entries, the product's data folder, the
// install folder itself, then the registry entries and the desktop's entries. An empty
// install folder (none found) removes only the registry entries and the desktop's entries.
void UninstallThreadProc(const std::string& installFolder, const UninstallReport& report);

// The registry sections the product wrote, and what each stands for on the desktop: the KVR
// file type and its package, the open command's entry and the default that names it, the
// uninstall record and its menu entry, the install record; the KVA type's desktop files (its
// registry section stays).
void RemoveRegistryEntries();
// The desktop's entries and the reader's menu group, with the menu folders left empty.
void RemoveShortcuts(const UninstallReport& report);
// The agent: its handler entry, the scheme's default naming it, its registered copy with the
// links beside it, and the folders left empty. What cannot be removed is reported.
void RemoveAgent(const UninstallReport& report);
// The caches the desktop's tools made of a data folder ("<prefix>/share", the user's data
// folder): rebuilt from what is left, or removed with the folders they alone fill when
// nothing they describe is left.
void RefreshOrRemoveCaches(const std::string& data, const UninstallReport& report);
