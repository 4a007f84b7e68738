#pragma once
// The installed product as the desktop sees it: its file types with their icons, the entry
// that opens books, the uninstall entry, and the desktop and menu entries of the products.
// Registry values are sections of platform::Registry; the desktop side is freedesktop files:
// shared-mime-info packages, desktop entries, icons of the hicolor theme and a merged menu.
//
// A user's files go to the user's folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME); root's to the
// folders of all users: the first entries of $XDG_DATA_DIRS and $XDG_CONFIG_DIRS
// (/usr/local/share and /etc/xdg when unset).
#include <string>
#include <vector>

// The registry's roots. The classes root is the "SOFTWARE\Classes" key; the machine's and the
// user's keys share the registry of the user running the program.
enum class RegRoot { ClassesRoot, LocalMachine, CurrentUser };

// The section of a key under a root ("SOFTWARE\Classes\.KVR" for ClassesRoot ".KVR").
std::string RegSection(RegRoot root, const std::string& subkey);
// Name under which a key's default value (the empty value name) is kept.
constexpr const char* kRegDefaultValue = "@";
// Longest value text written, in bytes.
constexpr size_t kMaxRegValueBytes = 1023;

// Sets a text value; an empty name sets the key's default value. A value longer than
// kMaxRegValueBytes is refused with a log line; failures are otherwise ignored.
void SetRegValue(RegRoot root, const std::string& subkey, const std::string& name, const std::string& value);

// The folders registration writes to.
struct ShellFolders {
    std::string data;     // applications, icons, mime, desktop-directories below it
    std::string config;   // menus/applications-merged below it; the user's mimeapps.list
    std::string desktop;  // the desktop folder
};
// The folders of the running user, or of all users when run as root. The desktop folder is
// what `xdg-user-dir DESKTOP` answers, else ~/Desktop.
ShellFolders CurrentShellFolders();

// One argument of a desktop entry's Exec key: in double quotes, with the characters the
// desktop-entry rules reserve escaped. False for a text no entry can carry (line breaks).
bool QuoteExecArgument(const std::string& argument, std::string& out);

// Runs a tool without a shell, its output discarded, waiting at most ten seconds. Its exit
// status; -1 when it is missing or did not end (it is then killed).
int RunDesktopTool(const std::vector<std::string>& argv);

// A desktop entry written to `linkPath` (temp file and rename, replacing one there): for an
// executable target Type=Application starting it with the arguments (each quoted, or none);
// for any other target (a document, a .txt or .url file) Type=Link with its file:// address.
// `icon` is a theme icon name or an image path; empty for none. The description is always
// empty, so the entry's name is the link file's name. True when written.
bool CreateShortcut(const std::string& target, const std::string& linkPath, const std::string& description,
                    const std::vector<std::string>& arguments, const std::string& icon);

// The reader's file types (KVR opened by the launcher, KVA with its icon only), their icons
// and the uninstall entry. False, with nothing registered, when no install with its launcher is
// found.
bool RegisterShellEntries();
// The desktop entry of the reader and its menu group with the links that apply.
void CreateReaderShortcuts();
// The publisher's desktop entry, its menu group, and the KVN file type's icon.
void RegisterPublisherShell();

// Names of what the functions above write.
constexpr const char* kReaderDesktopEntry = "quorvane-reader.desktop";
constexpr const char* kUninstallDesktopEntry = "quorvane-reader-uninstall.desktop";
constexpr const char* kKvrMimePackage = "quorvane-kvr.xml";
constexpr const char* kKvaMimePackage = "quorvane-kva.xml";
constexpr const char* kKvnMimePackage = "quorvane-kvn.xml";
constexpr const char* kReaderMenuFile = "brenhaven-quorvane-kvr-reader.menu";
constexpr const char* kPublisherMenuFile = "brenhaven-quorvane-kvr-publisher.menu";
// The menu groups below the applications folder.
constexpr const char* kReaderGroup = "Brenhaven/Quorvane KVR/Reader";
constexpr const char* kPublisherGroup = "Brenhaven/Quorvane KVR/Publisher";
// The registry keys written.
constexpr const char* kKvrContentTypeKey = "MIME\\Database\\Content Type\\application/KVR";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane Reader";

// The text of the shared-mime-info package of a type ("KVR", "KVA", "KVN").
std::string MimePackageText(const std::string& type);
// The manual's and the quick reference's addresses on the support host.
std::string ReaderManualUrl();
std::string ReaderQuickReferenceUrl();

// The files' refresh after a change: the MIME database, the application cache and the icon
// cache of the data folder, each when its tool is present (failures ignored).
void RefreshDesktopDatabases(const ShellFolders& folders);
