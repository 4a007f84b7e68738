#include "companions/common/uninstaller.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "companions/common/agent_registration.h"
#include "companions/common/install_record.h"
#include "companions/common/shell_registration.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

// A path of the list when it stays inside the install folder: relative, no "." or ".."
// parts, no empty parts. Its normal form ("a/b"), or empty.
std::string ListedPath(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '/')) line.pop_back();
    if (line.empty() || line[0] == '/') return std::string();
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find('/', start);
        if (end == std::string::npos) end = line.size();
        const std::string part = line.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::string();
        start = end + 1;
    }
    return line;
}

struct Walk {
    std::set<std::string> listed;   // entries the list names
    std::set<std::string> onTheWay; // folders holding a listed entry
    std::vector<CollectedEntry>* out;
};

void CollectBelow(const std::string& folder, const std::string& relative, Walk& walk) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // A link is an entry of its own, whatever it points at.
        if (S_ISDIR(st.st_mode)) {
            const bool way = walk.onTheWay.count(rel) > 0;
            if (way) CollectBelow(path, rel, walk);
            if (way || walk.listed.count(rel)) walk.out->push_back({path, true});
        } else if (walk.listed.count(rel)) {
            walk.out->push_back({path, false});
        }
    }
    ::closedir(dir);
}

// Deletes the files directly in a folder (no folders, no links followed), each reported.
void DeleteFilesIn(const std::string& folder, const UninstallReport& report) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> files;
    while (dirent* e = ::readdir(dir)) {
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) files.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : files) {
        if (::unlink(path.c_str()) == 0)
            report.addStatusLine(report.text(kUninstallDeletedPrefix) + path);
        else
            report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), path, GetSystemErrorText()));
    }
}

void ReportFolderRemoval(const std::string& folder, int error, const UninstallReport& report) {
    if (error == 0)
        report.addStatusLine(report.text(kUninstallFolderRemovedPrefix) + folder);
    else
        report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), folder, GetSystemErrorText(error)));
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a folder (links not followed) holds a file whose name ends with `suffix`.
bool HoldsFileEnding(const std::string& folder, const std::string& suffix) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_directory(ec) && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// Removes `folder` and the folders above it up to (not including) `stop` while each is empty.
void RemoveEmptyFolders(std::string folder, const std::string& stop) {
    while (folder.size() > stop.size() && folder.compare(0, stop.size() + 1, stop + "/") == 0) {
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return;
        folder = folder.substr(0, folder.rfind('/'));
    }
}

// Takes `key` out of a section of a list of defaults when it names `entry`, every other byte
// of the file kept; a list with no key left in it goes.
void RemoveDefault(const std::string& mimeapps, const std::string& section, const std::string& key,
                   const std::string& entry) {
    std::ifstream in(mimeapps, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string kept, current;
    bool removed = false, keysLeft = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r' || bare.back() == ' ')) bare.pop_back();
        if (!bare.empty() && bare[0] == '[') {
            current = bare;
        } else if (current == "[" + section + "]" && bare.rfind(key + "=", 0) == 0) {
            std::string named = bare.substr(key.size() + 1);
            while (!named.empty() && named.back() == ';') named.pop_back();
            if (named == entry) {
                removed = true;
                continue;
            }
        }
        if (!bare.empty() && bare[0] != '[' && bare[0] != '#') keysLeft = true;
        kept += line;
    }
    if (!removed) return;
    if (!keysLeft) {
        ::unlink(mimeapps.c_str());
        return;
    }
    const std::string next = mimeapps + ".new";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out << kept;
        if (!out) {
            ::unlink(next.c_str());
            return;
        }
    }
    if (::rename(next.c_str(), mimeapps.c_str()) != 0) ::unlink(next.c_str());
}

void ReportCannotRemove(const std::string& path, int error, const UninstallReport& report) {
    report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), path, GetSystemErrorText(error)));
}

}  // namespace

std::string GetSystemErrorText(int error) {
    std::string text = std::strerror(error);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

int DeleteFolderSilently(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) return ec.value() ? ec.value() : EIO;
    return 0;
}

std::string FormatTwo(const std::string& format, const std::string& first, const std::string& second) {
    std::string out;
    const std::string* args[] = {&first, &second};
    size_t used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && used < 2) {
            out += *args[used++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool CollectFolderTree(const std::string& installFolder, std::vector<CollectedEntry>& entries, int& error) {
    entries.clear();
    std::ifstream list(installFolder + "/" + kInstalledFilesList);
    if (!list) {
        error = errno ? errno : ENOENT;
        return false;
    }
    Walk walk;
    walk.out = &entries;
    for (std::string line; std::getline(list, line);) {
        const std::string rel = ListedPath(line);
        if (rel.empty()) continue;
        walk.listed.insert(rel);
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            walk.onTheWay.insert(rel.substr(0, slash));
    }
    CollectBelow(installFolder, std::string(), walk);
    return true;
}

void UninstallThreadProc(const std::string& installFolder, const UninstallReport& report) {
    if (!installFolder.empty()) {
        // 1. What was installed.
        std::vector<CollectedEntry> entries;
        int error = 0;
        if (!CollectFolderTree(installFolder, entries, error)) {
            report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), installFolder,
                                           "no list of installed files (" + GetSystemErrorText(error) + ")"));
        } else if (!entries.empty()) {
            // 2. Each entry, folders after their contents; a folder still holding something
            // of the user's stays.
            // A folder that still holds the caches the desktop's tools made of the removed
            // files is tried again once they are rebuilt or gone.
            std::vector<std::string> notEmpty;
            for (const CollectedEntry& entry : entries) {
                const int rc = entry.folder ? ::rmdir(entry.path.c_str()) : ::unlink(entry.path.c_str());
                if (rc == 0 || errno == ENOENT)
                    report.addStatusLine(report.text(kUninstallDeletedPrefix) + entry.path);
                else if (entry.folder && (errno == ENOTEMPTY || errno == EEXIST))
                    notEmpty.push_back(entry.path);
                else
                    report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), entry.path, GetSystemErrorText()));
            }
            RefreshOrRemoveCaches(installFolder + "/share", report);
            for (const std::string& folder : notEmpty) {
                if (::rmdir(folder.c_str()) == 0 || errno == ENOENT)
                    report.addStatusLine(report.text(kUninstallDeletedPrefix) + folder);
                else
                    report.addStatusLine(FormatTwo(report.text(kUninstallCannotRemove), folder, GetSystemErrorText()));
            }
            // 3. The product's data folder.
            const std::string data = ProductDataFolder(Product::Reader);
            struct stat st {};
            if (!data.empty() && ::lstat(data.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                DeleteFilesIn(data, report);
                ReportFolderRemoval(data, DeleteFolderSilently(data), report);
            }
            // 4. The install folder itself, when nothing else is left in it.
            ReportFolderRemoval(installFolder, ::rmdir(installFolder.c_str()) == 0 ? 0 : errno, report);
        }
    }
    RemoveRegistryEntries();
    RemoveShortcuts(report);
    RemoveAgent(report);
    const ShellFolders folders = CurrentShellFolders();
    if (!folders.data.empty()) RefreshOrRemoveCaches(folders.data, report);
}

void RemoveAgent(const UninstallReport& report) {
    // The handler's entry and the default naming it: no page can start it any more.
    const std::string applications = AgentApplicationsFolder();
    if (!applications.empty()) {
        const std::string entry = applications + "/" + kAgentDesktopEntry;
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) ReportCannotRemove(entry, errno, report);
    }
    if (const std::string config = UserConfigFolder(); !config.empty())
        RemoveDefault(config + "/mimeapps.list", "Default Applications", kAgentScheme, kAgentDesktopEntry);
    // The registered copy, the links to the install's libraries beside it, and the folders
    // that held them.
    const std::string base = DataBaseFolder();
    if (base.empty()) return;
    for (const std::string& path : {RegisteredAgentPath(), base + "/QuorvaneAgent", base + "/lib/quorvane"}) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0)
            report.addStatusLine(report.text(kUninstallDeletedPrefix) + path);
        else
            ReportCannotRemove(path, errno, report);
    }
    const std::string above = base.substr(0, base.rfind('/'));      // ".../Brenhaven"
    const std::string top = above.substr(0, above.rfind('/'));      // the data folder
    for (const char* folder : {"/bin", "/lib"}) RemoveEmptyFolders(base + folder, top);
    RemoveEmptyFolders(base, top);
}

void RefreshOrRemoveCaches(const std::string& data, const UninstallReport& report) {
    // The file types' database is made of its packages alone: with none left it goes whole.
    const std::string mime = data + "/mime";
    if (IsDir(mime)) {
        const std::string packages = mime + "/packages";
        if (!HoldsFileEnding(packages, ".xml")) {
            if (const int error = DeleteFolderSilently(mime); error != 0) ReportCannotRemove(mime, error, report);
        } else {
            RunDesktopTool({"update-mime-database", mime});
        }
    }
    // The application cache, made of the entries left.
    const std::string applications = data + "/applications";
    if (IsDir(applications)) {
        if (!HoldsFileEnding(applications, ".desktop")) {
            ::unlink((applications + "/mimeinfo.cache").c_str());
            RemoveEmptyFolders(applications + "/" + kReaderGroup, data);
            RemoveEmptyFolders(applications + "/" + kPublisherGroup, data);
            RemoveEmptyFolders(applications, data);
        } else {
            RunDesktopTool({"update-desktop-database", applications});
        }
    }
    // The icon theme's folders the type icons went into, and its cache when no icon is left.
    const std::string hicolor = data + "/icons/hicolor";
    if (IsDir(hicolor)) {
        std::error_code ec;
        std::vector<std::string> sizes;
        for (const auto& e : std::filesystem::directory_iterator(hicolor, ec)) sizes.push_back(e.path().string());
        for (const std::string& size : sizes) RemoveEmptyFolders(size + "/mimetypes", hicolor);
        if (!HoldsFileEnding(hicolor, ".png") && !HoldsFileEnding(hicolor, ".svg") &&
            !platform::FileExists(hicolor + "/index.theme"))
            ::unlink((hicolor + "/icon-theme.cache").c_str());
        else if (platform::FileExists(hicolor + "/index.theme"))
            RunDesktopTool({"gtk-update-icon-cache", "-f", "-t", "-q", hicolor});
        RemoveEmptyFolders(hicolor, data);
    }
}

void RemoveRegistryEntries() {
    const ShellFolders folders = CurrentShellFolders();
    platform::Registry registry;
    // 1.-2. The KVR type: its package (globs and icon name).
    registry.DeleteKeyTree(RegSection(RegRoot::ClassesRoot, kKvrContentTypeKey));
    registry.DeleteKeyTree(RegSection(RegRoot::ClassesRoot, ".KVR"));
    if (!folders.data.empty()) {
        ::unlink((folders.data + "/mime/packages/" + kKvrMimePackage).c_str());
        // The KVA type's desktop files are registration's too (its registry section stays).
        ::unlink((folders.data + "/mime/packages/" + kKvaMimePackage).c_str());
    }
    // 3. The open command and the icon: the entry, the default naming it, the type's icons.
    registry.DeleteKeyTree(RegSection(RegRoot::ClassesRoot, "KVRfile"));
    if (!folders.data.empty()) {
        ::unlink((folders.data + "/applications/" + kReaderDesktopEntry).c_str());
        if (DIR* dir = ::opendir((folders.data + "/icons/hicolor").c_str())) {
            while (dirent* e = ::readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                for (const char* icon : {"/mimetypes/application-KVR.png", "/mimetypes/application-KVA.png"})
                    ::unlink((folders.data + "/icons/hicolor/" + e->d_name + icon).c_str());
            }
            ::closedir(dir);
        }
    }
    if (const std::string config = UserConfigFolder(); !config.empty())
        RemoveDefault(config + "/mimeapps.list", "Default Applications", "application/KVR", kReaderDesktopEntry);
    // 4.-5. The install record (the machine's and the user's keys are one registry here).
    registry.DeleteKeyTree(RegSection(RegRoot::LocalMachine, "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader"));
    registry.DeleteKeyTree(RegSection(RegRoot::CurrentUser, "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader"));
    // 6. The uninstall record and its menu entry.
    registry.DeleteKeyTree(RegSection(RegRoot::LocalMachine, kUninstallKey));
    if (!folders.data.empty()) ::unlink((folders.data + "/applications/" + kUninstallDesktopEntry).c_str());
}

void RemoveShortcuts(const UninstallReport& report) {
    const ShellFolders folders = CurrentShellFolders();
    // 1. The desktop.
    if (!folders.desktop.empty())
        for (const char* name : {"Quorvane Reader.desktop", "KVR Reader.desktop"})
            ::unlink((folders.desktop + "/" + name).c_str());
    if (folders.data.empty()) return;
    // 2. The group's entries (names compared without case, as the desktop's menu shows them),
    // then the group.
    const std::string group = folders.data + "/applications/" + kReaderGroup;
    struct stat st {};
    if (::lstat(group.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        static const char* const kNames[] = {
            "Quorvane Reader", "Uninstall Quorvane Reader", "Quorvane Reader 2D manual", "Quorvane Reader manual",
            "Quorvane Reader 2D Quick Reference", "Quorvane Reader Quick Reference", "Quorvane Reader Tutorial",
            "Quorvane Reader 2D Release Note", "Quorvane Reader Release Note"};
        std::vector<std::string> present;
        if (DIR* dir = ::opendir(group.c_str())) {
            while (dirent* e = ::readdir(dir)) present.push_back(e->d_name);
            ::closedir(dir);
        }
        for (const char* name : kNames) {
            const std::string file = std::string(name) + ".desktop";
            for (const std::string& entry : present)
                if (strcasecmp(entry.c_str(), file.c_str()) == 0) ::unlink((group + "/" + entry).c_str());
        }
        ReportFolderRemoval(group, ::rmdir(group.c_str()) == 0 ? 0 : errno, report);
    }
    ::unlink((folders.config + "/menus/applications-merged/" + kReaderMenuFile).c_str());
    ::unlink((folders.data + "/desktop-directories/brenhaven-quorvane-kvr-reader.directory").c_str());
    // The folders above the group are the publisher's too while its menu is there.
    if (!platform::FileExists(folders.config + "/menus/applications-merged/" + kPublisherMenuFile))
        for (const char* file : {"brenhaven.directory", "brenhaven-quorvane-kvr.directory"})
            ::unlink((folders.data + "/desktop-directories/" + file).c_str());
    RemoveEmptyFolders(folders.data + "/applications/" + kReaderGroup, folders.data + "/applications");
    RemoveEmptyFolders(folders.config + "/menus/applications-merged", folders.config);
    RemoveEmptyFolders(folders.data + "/desktop-directories", folders.data);
}
