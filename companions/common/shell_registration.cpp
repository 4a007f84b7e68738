/*
 * Registers the reader and the publisher with the desktop: registry values for the file types,
 * MIME packages, type icons, desktop entries, nested menus and the uninstall record. The public
 * registration functions each look up the install folder and the shell folders, then work through
 * numbered steps with the shared helpers. An empty shell folder means that the steps needing it
 * are skipped, and a failed step seldom stops the later ones. Order matters between files and
 * tools: entries, packages and icons are written first, then the desktop's database tools run over
 * them, and a group's menu is built from the links already in its folder.
 */
#include "companions/common/shell_registration.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "companions/common/install_record.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "res/resource_library.h"

// POSIX leaves this declaration to the program. The spawned tools get this process's environment,
// so they see the same HOME, PATH and XDG variables.
extern char** environ;

#ifndef QUORVANE_SUPPORT_HOST
// A build may define another host; the addresses of the manual and the quick reference are both
// made from it.
#define QUORVANE_SUPPORT_HOST "http://www.quorvane.net"
#endif

namespace {

// The longest a desktop tool may run before RunDesktopTool kills it, so a hanging tool cannot hold
// up the registration for good.
constexpr int kToolWaitMs = 10000;
// The icon sizes the install's data carries for each file type.
constexpr int kTypeIconSizes[] = {32, 48, 128};

// Callers append "/name" to the result, so "/usr/share//" becomes "/usr/share". The size test
// keeps the root: "/" stays "/".
std::string StripSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Takes the first entry of a colon-separated list: "/opt/share/:/usr/share" gives "/opt/share".
// When the list is unset, or its first entry is empty or relative, the fallback is used, even if a
// later entry is absolute.
std::string FirstEntry(const char* list, const char* fallback) {
    std::string first = list ? std::string(list).substr(0, std::string(list).find(':')) : std::string();
    return !first.empty() && first[0] == '/' ? StripSlashes(first) : std::string(fallback);
}

// Empty when HOME is unset or relative; callers take that as having no such folder.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? StripSlashes(home) : std::string();
}

// An absolute value of the variable wins. Otherwise the folder below HOME is used, and without a
// usable HOME the result is empty, never a bare "/.config" at the root.
std::string UserFolder(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return StripSlashes(value);
    const std::string home = HomeFolder();
    return home.empty() ? home : home + belowHome;
}

// What `xdg-user-dir DESKTOP` prints, else ~/Desktop.
std::string DesktopFolder() {
    int out[2];
    std::string answer;
    if (::pipe2(out, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy on descriptor 1 stays open across the exec, while the pipe's own two ends close
        // there because of O_CLOEXEC. The child therefore holds the write end as its standard
        // output alone.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char arg0[] = "xdg-user-dir", arg1[] = "DESKTOP";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, arg0, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc == 0 && pid > 0) {
            char buf[4096];
            // The loop ends when read reports the end of the pipe, which can come only because the
            // parent has closed its own write end; otherwise it would wait for itself.
            for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0 && answer.size() < 65536;)
                answer.append(buf, static_cast<size_t>(n));
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Output of a tool that failed or was killed is dropped, which leads to the ~/Desktop
            // answer below.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer.clear();
        }
        ::close(out[0]);
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // Only a single absolute line counts as a folder. An empty, relative or many-line answer falls
    // through to ~/Desktop, and without a HOME the result is empty.
    if (!answer.empty() && answer[0] == '/' && answer.find('\n') == std::string::npos) return StripSlashes(answer);
    const std::string home = HomeFolder();
    return home.empty() ? home : home + "/Desktop";
}

// Replaces a file as a whole: the text goes to a neighbour named ".new", which is then renamed
// over the path. Programs reading the path see the old content or the new, never half of it, and a
// failure leaves the old file in place. The folder must exist already.
bool WriteFileReplacing(const std::string& path, const std::string& text, mode_t mode) {
    const std::string next = path + ".new";
    ::unlink(next.c_str());
    // O_EXCL demands a file that is not there yet, which is why a ".new" left by an interrupted
    // run is unlinked first. A symbolic link under that name is not followed.
    int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // A short write counts as a failure. fchmod sets the exact mode, since the one given to open
    // is reduced by the umask, and fsync comes before the rename so that the new name does not
    // point to unwritten data.
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(next.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(next.c_str());
    return ok;
}

// Reads the whole source into memory before the target is touched.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    ::close(in);
    // n is 0 at the end of the file and -1 after a read error; in the latter case nothing is
    // written, so a partly read file never replaces a good one.
    return n == 0 && WriteFileReplacing(to, data, 0644);
}

// One execute bit, of owner, group or others, is enough. stat follows links, so a link to a
// program counts as a program.
bool IsProgramFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file:// address of a path: every byte but the unreserved ones and "/" percent-encoded.
std::string FileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// A value of a desktop entry's key: one line, backslashes escaped.
std::string EntryValue(const std::string& text) {
    // Escaping the line breaks keeps a value on its own line; a raw one would end the value and
    // let the rest be read as another key.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

std::string LinkName(const std::string& linkPath) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole string is the
    // name. "/x/KVR Reader.desktop" gives "KVR Reader", which CreateShortcut shows as the entry's
    // name.
    std::string name = linkPath.substr(linkPath.rfind('/') + 1);
    const std::string ext = ".desktop";
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    return name;
}

// Entries on the desktop must be executable; the desktops that check a mark of trust of
// their own are given it (failures ignored).
void MarkTrusted(const std::string& entry) {
    ::chmod(entry.c_str(), 0755);
    // The variable may list several names, as in "ubuntu:GNOME", so it is searched and not
    // compared as a whole.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop && (std::strstr(desktop, "GNOME") || std::strstr(desktop, "Unity")))
        RunDesktopTool({"gio", "set", entry, "metadata::trusted", "true"});
}

// The type icons from the install's data into the hicolor theme, named "application-<type>".
void InstallTypeIcons(const ShellFolders& folders, const std::string& install, const std::string& type) {
    for (int size : kTypeIconSizes) {
        const std::string from = install + "/share/quorvane/icons/application-" + type + "-" +
                                 std::to_string(size) + ".png";
        // A size that the install does not carry is skipped, and the others are still installed.
        if (!platform::FileExists(from)) continue;
        // Size 48 of KVR goes to icons/hicolor/48x48/mimetypes/application-KVR.png. The size moves
        // from the file name into the folder, and the name left over is the one MimePackageText
        // gives as the type's icon.
        const std::string dir = folders.data + "/icons/hicolor/" + std::to_string(size) + "x" +
                                std::to_string(size) + "/mimetypes";
        if (CreateFolderChain(dir)) CopyFileReplacing(from, dir + "/application-" + type + ".png");
    }
}

// The package has no effect until update-mime-database has run over the folder; both callers run
// it later through RefreshDesktopDatabases.
void WriteMimePackage(const ShellFolders& folders, const char* package, const std::string& type) {
    const std::string dir = folders.data + "/mime/packages";
    if (CreateFolderChain(dir)) WriteFileReplacing(dir + "/" + package, MimePackageText(type), 0644);
}

// "Brenhaven/Quorvane KVR/Reader" → "Brenhaven-Quorvane KVR-Reader", the prefix of the
// desktop ids of the entries inside it.
std::string GroupIdPrefix(const std::string& group) {
    std::string id = group;
    std::replace(id.begin(), id.end(), '/', '-');
    return id + "-";
}

// "Brenhaven/Quorvane KVR" gives "brenhaven-quorvane-kvr.directory". The name is made from the
// path down to this level, so equal folder names under different parents get files of their own.
std::string DirectoryFileName(const std::string& groupPart) {
    std::string name;
    for (char c : groupPart) name += c == '/' || c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name + ".directory";
}

// The nested menu of a group (".directory" files and a merged menu naming the entries that
// are there now), so the desktop's menu shows the group as written.
void WriteGroupMenu(const ShellFolders& folders, const std::string& group, const char* menuFile) {
    const std::string groupFolder = folders.data + "/applications/" + group;
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir(groupFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // A file named just ".desktop" is left out, as are "." and "..".
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
                ids.push_back(GroupIdPrefix(group) + name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the same set of entries give the same menu text.
    std::sort(ids.begin(), ids.end());
    const std::string directories = folders.data + "/desktop-directories";
    CreateFolderChain(directories);
    std::string menu =
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n<Menu>\n  <Name>Applications</Name>\n";
    // Collects the closing tags while the loop opens the levels. Each deeper level's tag is put in
    // front, so the innermost menu is closed first.
    std::string close;
    std::string path;
    int depth = 1;
    // Each pass opens one level. "A/B" gives part "A" at depth 1 with path "A", then part "B" at
    // depth 2 with path "A/B". The last part sets end to the group's length, so start becomes one
    // more than that and the loop stops.
    for (size_t start = 0; start <= group.size(); ++depth) {
        size_t end = group.find('/', start);
        if (end == std::string::npos) end = group.size();
        const std::string part = group.substr(start, end - start);
        path += (path.empty() ? "" : "/") + part;
        const std::string file = DirectoryFileName(path);
        WriteFileReplacing(directories + "/" + file,
                           "[Desktop Entry]\nType=Directory\nName=" + EntryValue(part) + "\n", 0644);
        const std::string indent(static_cast<size_t>(depth) * 2, ' ');
        menu += indent + "<Menu>\n" + indent + "  <Name>" + part + "</Name>\n" + indent + "  <Directory>" + file +
                "</Directory>\n";
        close = indent + "</Menu>\n" + close;
        start = end + 1;
        // The entries are included in the innermost menu alone; the levels above it carry just a
        // name and a directory file.
        if (end == group.size()) {
            menu += indent + "  <Include>\n";
            for (const std::string& id : ids) menu += indent + "    <Filename>" + id + "</Filename>\n";
            menu += indent + "  </Include>\n";
        }
    }
    menu += close + "</Menu>\n";
    // Menu files in this folder are merged into the desktop's own applications menu, so that
    // menu's file need not be changed.
    const std::string merged = folders.config + "/menus/applications-merged";
    if (CreateFolderChain(merged)) WriteFileReplacing(merged + "/" + menuFile, menu, 0644);
}

}  // namespace

// ClassesRoot is kept as a branch of the software key: ".KVR" becomes "SOFTWARE\Classes\.KVR". For
// another root the subkey is used unchanged, and the root leaves no trace in the section's name.
std::string RegSection(RegRoot root, const std::string& subkey) {
    return root == RegRoot::ClassesRoot ? "SOFTWARE\\Classes\\" + subkey : subkey;
}

// Failures are logged and not reported to the caller, so a registration goes on with its next
// value. A value of exactly kMaxRegValueBytes is still written; an empty name stands for the key's
// default value.
void SetRegValue(RegRoot root, const std::string& subkey, const std::string& name, const std::string& value) {
    if (value.size() > kMaxRegValueBytes) {
        UpdateLogPrintf("registry value %s of %s not written: %zu bytes, at most %zu", name.c_str(), subkey.c_str(),
                        value.size(), kMaxRegValueBytes);
        return;
    }
    platform::Registry registry;
    if (!registry.SetString(RegSection(root, subkey), name.empty() ? kRegDefaultValue : name, value))
        UpdateLogPrintf("registry value %s of %s not written", name.c_str(), subkey.c_str());
}

// Root registers for all users in the first system folder of each list, others in their own
// folders. The desktop is the calling user's in both cases. Root's data and config always have a
// fallback, while an ordinary user without HOME can get empty ones, which callers must test.
ShellFolders CurrentShellFolders() {
    ShellFolders folders;
    if (::geteuid() == 0) {
        folders.data = FirstEntry(std::getenv("XDG_DATA_DIRS"), "/usr/local/share");
        folders.config = FirstEntry(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg");
    } else {
        folders.data = UserFolder("XDG_DATA_HOME", "/.local/share");
        folders.config = UserFolder("XDG_CONFIG_HOME", "/.config");
    }
    folders.desktop = DesktopFolder();
    return folders;
}

// Two layers of escaping apply to an Exec value, the quoting of the argument and the string escape
// of the key. A backslash therefore becomes four; a quote, backtick or dollar sign gets two
// backslashes before it. On false, out holds an unfinished text and must not be used.
bool QuoteExecArgument(const std::string& argument, std::string& out) {
    out = "\"";
    for (char c : argument) {
        if (c == '\n' || c == '\r' || c == '\0') return false;
        // Reserved inside quotes: a backslash before it, which the key's own string escape
        // doubles once more.
        if (c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        // A single percent sign would start a field code such as %f; doubled, it stands for
        // itself.
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return true;
}

// Runs a tool found through PATH, without a shell, so arguments need no quoting. Returns its exit
// status, or -1 when it did not start, was ended by a signal or ran too long. argv must hold at
// least the tool's name.
int RunDesktopTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; posix_spawnp does
    // not change them in spite of the non-const type.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0) return -1;
    // The steady clock keeps the limit right when the system's time is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kToolWaitMs);
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the tool runs, so the loop can look at the deadline every 20 ms.
        // A tool that overstays is killed after the loop and then waited for, which keeps it from
        // staying behind as a zombie.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool CreateShortcut(const std::string& target, const std::string& linkPath, const std::string& description,
                    const std::vector<std::string>& arguments, const std::string& icon) {
    (void)description;  // always empty: the entry's name is the link's name
    // An entry needs an absolute target; this also turns away the empty path of a program that was
    // not found.
    if (target.empty() || target[0] != '/') return false;
    std::string text = "[Desktop Entry]\n";
    // A program, or any target with arguments, becomes an Application entry that runs it. Another
    // file, such as a release note with mode 0644, becomes a Link entry with a file address, which
    // the desktop opens with the program set for its type.
    if (IsProgramFile(target) || !arguments.empty()) {
        std::string exec;
        if (!QuoteExecArgument(target, exec)) return false;
        for (const std::string& argument : arguments) {
            std::string quoted;
            if (!QuoteExecArgument(argument, quoted)) return false;
            exec += " " + quoted;
        }
        text += "Type=Application\nName=" + EntryValue(LinkName(linkPath)) + "\nExec=" + exec + "\nTerminal=false\n";
    } else {
        text += "Type=Link\nName=" + EntryValue(LinkName(linkPath)) + "\nURL=" + FileUrl(target) + "\n";
    }
    if (!icon.empty()) text += "Icon=" + EntryValue(icon) + "\n";
    // Written without execute bits; entries meant for the desktop folder get them afterwards from
    // MarkTrusted.
    const bool ok = WriteFileReplacing(linkPath, text, 0644);
    if (!ok) UpdateLogPrintf("entry %s not written", linkPath.c_str());
    return ok;
}

// For "KVR" the package declares application/KVR with the patterns "*.kvr" and "*.KVR" and the
// alias application/kvr. The type is put into the XML as it stands, so it must hold no markup
// characters.
std::string MimePackageText(const std::string& type) {
    std::string lower = type;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* comment = type == "KVR" ? "KVR book" : type == "KVA" ? "KVR annotations" : "KVN publication";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/" + type + "\">\n"
           "    <comment>" + comment + "</comment>\n"
           "    <icon name=\"application-" + type + "\"/>\n"
           "    <glob pattern=\"*." + lower + "\"/>\n"
           "    <glob pattern=\"*." + type + "\"/>\n"
           "    <alias type=\"application/" + lower + "\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// The address contains spaces; the quoting in CreateShortcut keeps it one argument of the
// launcher.
std::string ReaderManualUrl() { return std::string(QUORVANE_SUPPORT_HOST) + "/support/Quorvane Reader Manual.kvr"; }
std::string ReaderQuickReferenceUrl() {
    return std::string(QUORVANE_SUPPORT_HOST) + "/support/Quorvane Reader Quick Reference.kvr";
}

// Needs a data folder that is not empty. Results are ignored, so a desktop without one of these
// tools still gets the others' updates.
void RefreshDesktopDatabases(const ShellFolders& folders) {
    RunDesktopTool({"update-mime-database", folders.data + "/mime"});
    RunDesktopTool({"update-desktop-database", folders.data + "/applications"});
    // The cache is only made for a theme folder that has its index.
    if (platform::FileExists(folders.data + "/icons/hicolor/index.theme"))
        RunDesktopTool({"gtk-update-icon-cache", "-f", "-t", "-q", folders.data + "/icons/hicolor"});
}

// False means that no installed launcher was found and nothing was changed. Once past that test
// the result is true, whatever a later step did; failures there show at most in the log.
bool RegisterShellEntries() {
    const std::string install = FindInstallFolder();
    const ShellFolders folders = CurrentShellFolders();
    const std::string launcher = ProductProgramPath(install, "Ambrolinth.exe");
    const std::string quotedLauncher = "\"" + launcher + "\"";
    UpdateLogPrintf("register the file types for %s", install.c_str());
    // Without an install there is no program to open books with: nothing is registered.
    if (install.empty() || !platform::FileExists(launcher)) {
        UpdateLogPrintf("no installed launcher; the file types are not registered");
        return false;
    }

    // 1.-5. The file types and their MIME types.
    SetRegValue(RegRoot::ClassesRoot, kKvrContentTypeKey, "Extension", ".KVR");
    // The extension names a class, and the class carries the rest: KVRfile gets an open command
    // and an icon below, KVAfile an icon alone.
    SetRegValue(RegRoot::ClassesRoot, ".KVR", "", "KVRfile");
    SetRegValue(RegRoot::ClassesRoot, ".KVR", "Content Type", "application/KVR");
    SetRegValue(RegRoot::ClassesRoot, ".KVA", "", "KVAfile");
    SetRegValue(RegRoot::ClassesRoot, ".KVA", "Content Type", "application/KVA");
    if (!folders.data.empty()) {
        WriteMimePackage(folders, kKvrMimePackage, "KVR");
        WriteMimePackage(folders, kKvaMimePackage, "KVA");
    }
    // 6. The open command: the launcher with the book as its one argument, the default.
    SetRegValue(RegRoot::ClassesRoot, "KVRfile\\shell\\open\\command", "", quotedLauncher + " %1");
    std::string exec;
    const std::string applications = folders.data + "/applications";
    // The test for an empty data folder must come first: applications would then be
    // "/applications", and CreateFolderChain would be asked to make it at the root.
    if (!folders.data.empty() && !install.empty() && QuoteExecArgument(launcher, exec) &&
        CreateFolderChain(applications)) {
        // %f is added after the quoted launcher because QuoteExecArgument would double its percent
        // sign. The desktop puts the path of the opened book in its place.
        const std::string entry = "[Desktop Entry]\nType=Application\nName=Quorvane Reader\nGenericName=Book Reader\n"
                                  "Comment=Read KVR books\nExec=" + exec + " %f\nIcon=quorvanereader\n"
                                  "StartupNotify=true\nStartupWMClass=QuorvaneReader\nTerminal=false\n"
                                  "MimeType=application/KVR;\nCategories=Office;Viewer;\n";
        WriteFileReplacing(applications + "/" + kReaderDesktopEntry, entry, 0644);
        // The user's choice list: for root too the one of its own configuration folder.
        if (const std::string config = UserFolder("XDG_CONFIG_HOME", "/.config"); !config.empty())
            CreateFolderChain(config);
        // The default is given by the entry's file name, so the entry is written before this call.
        if (RunDesktopTool({"xdg-mime", "default", kReaderDesktopEntry, "application/KVR"}) != 0)
            UpdateLogPrintf("xdg-mime could not make %s the default for application/KVR", kReaderDesktopEntry);
    }
    // 7.-8. The icons.
    SetRegValue(RegRoot::ClassesRoot, "KVRfile\\DefaultIcon", "", quotedLauncher + ",1");
    SetRegValue(RegRoot::ClassesRoot, "KVAfile\\DefaultIcon", "", quotedLauncher + ",2");
    if (!folders.data.empty() && !install.empty()) {
        InstallTypeIcons(folders, install, "KVR");
        InstallTypeIcons(folders, install, "KVA");
    }
    // 9. The desktop learns of the changes.
    if (!folders.data.empty()) RefreshDesktopDatabases(folders);
    // 10.-12. The uninstall record and its menu entry.
    const std::string uninstall = ProductProgramPath(install, "uninstall.exe");
    SetRegValue(RegRoot::LocalMachine, kUninstallKey, "DisplayIcon", uninstall);
    SetRegValue(RegRoot::LocalMachine, kUninstallKey, "DisplayName", "Quorvane Reader");
    SetRegValue(RegRoot::LocalMachine, kUninstallKey, "UninstallString", uninstall);
    // exec still holds the launcher at this point; QuoteExecArgument starts its output anew, so
    // nothing of it is carried over.
    if (!folders.data.empty() && !install.empty() && QuoteExecArgument(uninstall, exec) &&
        CreateFolderChain(applications)) {
        const std::string entry = "[Desktop Entry]\nType=Application\nName=Uninstall Quorvane Reader\nExec=" + exec +
                                  "\nIcon=quorvanereader\nTerminal=false\nCategories=Settings;PackageManager;\n";
        WriteFileReplacing(applications + "/" + kUninstallDesktopEntry, entry, 0644);
        // This entry came after the refresh above, so the entries' database is brought up to date
        // once more.
        RunDesktopTool({"update-desktop-database", applications});
    }
    return true;
}

// Makes the reader's desktop entry and its menu group. The two parts are independent: a missing
// desktop folder does not stop the group, and a missing data folder ends the function with the
// desktop entry already made. Running it again rewrites the links under the same names.
void CreateReaderShortcuts() {
    const std::string install = FindInstallFolder();
    const std::string data = ProductDataFolder(Product::Reader);
    const ShellFolders folders = CurrentShellFolders();
    const std::string launcher = ProductProgramPath(install, "Ambrolinth.exe");
    // launcher can be a path whose file is missing; haveLauncher says that the file is there too.
    const bool haveLauncher = !launcher.empty() && platform::FileExists(launcher);

    // 1. The desktop: the old name goes, the entry of today's name comes.
    if (haveLauncher && !folders.desktop.empty() && CreateFolderChain(folders.desktop)) {
        Remove(folders.desktop + "/Quorvane Reader.desktop");
        const std::string entry = folders.desktop + "/KVR Reader.desktop";
        // Each rewrite puts a new file with mode 0644 in place, so the execute bits have to be set
        // again every time, and only when there is a new entry.
        if (CreateShortcut(launcher, entry, "", {}, "quorvanereader")) MarkTrusted(entry);
    }
    // 2. The group, with the folders above it.
    if (folders.data.empty()) return;
    const std::string group = folders.data + "/applications/" + kReaderGroup;
    if (!CreateFolderChain(group) || !IsFolder(group)) return;
    // 3. The links that apply, in order.
    const std::string quickReference = data + "/Quorvane Reader Quick Reference.kvr";
    const std::string quickReference2D = data + "/Quorvane Reader 2D Quick Reference.kvr";
    const std::string releaseNote = install + "/Quorvane Reader Release Note.txt";
    const std::string releaseNote2D = install + "/Quorvane Reader 2D Release Note.txt";
    const std::string uninstall = ProductProgramPath(install, "uninstall.exe");
    const std::string tutorial = install + "/Quorvane Reader Tutorial.url";
    auto link = [&](const char* name) { return group + "/" + name + ".desktop"; };
    if (haveLauncher) CreateShortcut(launcher, link("Quorvane Reader"), "", {}, "quorvanereader");
    if (haveLauncher) {
        // The link's earlier name is removed, so the group does not show the manual twice.
        Remove(link("Quorvane Reader 2D Manual"));
        CreateShortcut(launcher, link("Quorvane Reader Manual"), "", {ReaderManualUrl()}, "application-KVR");
    }
    // (No launcher found means no install found: the link would start nothing.)
    if (!launcher.empty() &&
        (platform::FileExists(quickReference) || platform::FileExists(quickReference2D) || haveLauncher)) {
        // The local quick reference files only help decide whether this link is made. The link
        // itself hands the launcher the address from ReaderQuickReferenceUrl.
        Remove(link("Quorvane Reader 2D Quick Reference"));
        // The quick reference is a book: its link shows the book's icon.
        CreateShortcut(launcher, link("Quorvane Reader Quick Reference"), "", {ReaderQuickReferenceUrl()},
                       "application-KVR");
    }
    if (!install.empty() && (platform::FileExists(releaseNote) || platform::FileExists(releaseNote2D))) {
        Remove(link("Quorvane Reader 2D Release Note"));
        CreateShortcut(releaseNote, link("Quorvane Reader Release Note"), "", {}, "");
    }
    if (!uninstall.empty() && platform::FileExists(uninstall))
        CreateShortcut(uninstall, link("Uninstall Quorvane Reader"), "", {}, "");
    if (!install.empty() && platform::FileExists(tutorial))
        CreateShortcut(tutorial, link("Quorvane Reader Tutorial"), "", {}, "");
    // Must follow the last link made or removed: the menu lists the entries found in the group's
    // folder at this moment.
    WriteGroupMenu(folders, kReaderGroup, kReaderMenuFile);
    RunDesktopTool({"update-desktop-database", folders.data + "/applications"});
}

// Does for the publisher what the reader's two functions do for the reader, with its own install
// folder, data folder and group. It registers the KVN type as well, and writes no uninstall
// record.
void RegisterPublisherShell() {
    const std::string install = FindPublisherInstallFolder();
    const std::string data = ProductDataFolder(Product::Publisher);
    const ShellFolders folders = CurrentShellFolders();
    const std::string launcher = ProductProgramPath(install, "Scrivenbay.exe");
    const bool haveLauncher = !launcher.empty() && platform::FileExists(launcher);

    // 1. The desktop.
    if (haveLauncher && !folders.desktop.empty() && CreateFolderChain(folders.desktop)) {
        const std::string entry = folders.desktop + "/Quorvane KVR Publisher.desktop";
        if (CreateShortcut(launcher, entry, "", {}, "")) MarkTrusted(entry);
    }
    // 2. The group.
    if (folders.data.empty()) return;
    const std::string group = folders.data + "/applications/" + kPublisherGroup;
    // Leaving here, or for an empty data folder above, also skips the registry values, the MIME
    // package and the icons of KVN, not just the links.
    if (!CreateFolderChain(group) || !IsFolder(group)) return;
    auto link = [&](const std::string& name) { return group + "/" + name + ".desktop"; };
    // 3. The publisher.
    if (haveLauncher) CreateShortcut(launcher, link("Quorvane KVR Publisher"), "", {}, "");
    // 4. The KVN type: its icon only, no open command.
    const std::string quotedLauncher = "\"" + launcher + "\"";
    SetRegValue(RegRoot::ClassesRoot, ".KVN", "", "KVNfile");
    SetRegValue(RegRoot::ClassesRoot, "KVNfile\\DefaultIcon", "", quotedLauncher + ",1");
    // The package and the icons are put in place before RefreshDesktopDatabases, which indexes
    // what it finds on disk.
    WriteMimePackage(folders, kKvnMimePackage, "KVN");
    if (!install.empty()) InstallTypeIcons(folders, install, "KVN");
    RefreshDesktopDatabases(folders);
    // 5.-6. The manual and the quick reference.
    for (const char* name : {"Quorvane KVR Publisher Manual", "Quorvane KVR Publisher Quick Reference"}) {
        // The same name serves for the document and its link. The document is the target, without
        // arguments, so unless it has an execute bit the entry is a Link that the desktop opens by
        // type.
        const std::string document = data + "/" + name + ".kvr";
        if (platform::FileExists(document)) CreateShortcut(document, link(name), "", {}, "");
    }
    // 7. What the old quick reference left.
    Remove(link("Quorvane KVR Publisher QuickReference"));
    // Without the test an empty install folder would turn this into a file directly under the
    // root.
    if (!install.empty()) Remove(install + "/Quorvane KVR Publisher QuickReference.doc");
    // 8.-9. The release note and the tutorial.
    if (const std::string note = install + "/Quorvane KVR Publisher Release Note.txt";
        !install.empty() && platform::FileExists(note))
        CreateShortcut(note, link("Quorvane KVR Publisher Release Note"), "", {}, "");
    if (const std::string tutorial = install + "/QuorvaneKVRPublisher.swf";
        !install.empty() && platform::FileExists(tutorial))
        CreateShortcut(tutorial, link("Quorvane KVR Publisher Tutorial"), "", {}, "");
    // 10. The language library's own document.
    const std::string file = res::LoadString(61489), name = res::LoadString(61490);
    if (!file.empty() && !name.empty() && file.find('/') == std::string::npos &&
        name.find('/') == std::string::npos && platform::FileExists(data + "/" + file))
        CreateShortcut(data + "/" + file, link(name), "", {}, "");
    // Last of the steps on the group, so that the links made above, the language library's
    // included, appear in the menu.
    WriteGroupMenu(folders, kPublisherGroup, kPublisherMenuFile);
    RunDesktopTool({"update-desktop-database", folders.data + "/applications"});
}
