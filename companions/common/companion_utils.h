#pragma once
// What the launcher and the updater share: the product's program names as data and command
// lines spell them, finding the running reader, and the operating-system answers their
// decisions read. Folder, file and mutex helpers are the platform's (platform/process.h).
#include <string>
#include <vector>

// The file name of a product program named as the data and command lines name it
// ("QuorvaneReader.exe", "@app=Flatleaf.exe" gives "Flatleaf.exe", "Ambrolinth.exe"), any
// case; empty when the name is none of the product's.
std::string ProgramFileName(const std::string& listedName);

// Window class of the reader's main window; its hand-over channel is named after it.
constexpr const char* kReaderWindowClass = "QuorvaneReader__";
// True when a running reader's main window listens for hand-overs.
bool FindReaderWindow();
// Asks a running reader to come to the front (a start without arguments).
constexpr unsigned kShowReaderMessage = 1300;
// Follows a hand-over: the desktop's launch id of the start that handed over (UTF-8), so the
// running reader comes forward for that launch and its feedback ends.
constexpr unsigned kStartupIdMessage = 1301;
// Window class and name of the reader's and the launcher's windows on the desktop.
constexpr const char* kDesktopInstanceName = "quorvanereader";
constexpr const char* kDesktopClassName = "QuorvaneReader";
constexpr const char* kDesktopDisplayName = "Quorvane Reader";

// The major system version the companions' decisions read. This system always answers 5:
// the modern line (NT-class), yet never the one that keeps a per-user virtual store.
int GetOSMajorVersion();

// A file name's bytes as text for a window or a menu: a byte that is no part of UTF-8 (a
// legacy name) shows as U+FFFD; the name itself stays as it is for every file call.
std::string DisplayText(const std::string& bytes);
// DisplayText of a name that may be very long, for a message box: at most maxChars
// characters, the middle of a longer one given as "…" so its start and its file name show.
std::string ShortDisplayText(const std::string& bytes, size_t maxChars = 120);
// A format text with one "%s" filled in, as long as the result needs.
std::string FormatText(const std::string& format, const std::string& arg);
// The arguments that read as UTF-8, argv[0] first, then a null: what the toolkit is given.
// It would only warn about the others and drop them; the programs take every argument from
// main's argv as bytes.
std::vector<char*> TextArguments(int argc, char** argv);

// The address with its scheme and host replaced by `host` (a setting such as
// "http://127.0.0.1:8080"), its path kept; the address itself when `host` is empty.
std::string ReplaceHost(const std::string& url, std::string host);

// Starts a program in a session of its own (it outlives its starter and is nobody's child for
// long), with this process's environment where `env` ("NAME=value") replaces or adds entries
// ("NAME" alone removes one); 0, or the error number of the start.
int SpawnInOwnSession(const std::vector<std::string>& argv, const std::vector<std::string>& env);

namespace companions {
// [Connect] UseAgentString of vs.ini, 1 when missing.
int ReadUseAgentString();
// Writes it back; every other section and key of the file stays.
bool WriteUseAgentString(int value);
}  // namespace companions
