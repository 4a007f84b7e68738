/*
 * Works out where a product is installed and where its data belongs, from the environment, the
 * registry and the running program's own location. The install search goes from an environment
 * variable to the stored record to the running prefix, and the first acceptable folder wins.
 * Folders from the first two sources must pass an ownership check and hold a launcher or an update
 * journal. An empty string means nothing was found, so callers must test for it before building
 * paths.
 */
#include "companions/common/install_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "companions/common/companion_utils.h"
#include "companions/common/fetched_files.h"
#include "companions/common/update_journal.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

const char* RecordKey(Product product) {
    return product == Product::Reader ? kReaderRecordKey : kPublisherRecordKey;
}

const char* LauncherName(Product product) {
    return product == Product::Reader ? "Ambrolinth.exe" : "Scrivenbay.exe";
}

// Uses the effective user, so a process running as root accepts root's files only.
bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// An update cut off midway may have left the install without its launcher for a moment; its
// journal, a file of the user's (or root's), still marks the folder as the install.
bool HoldsUpdateJournal(const std::string& folder) {
    struct stat journal {};
    const std::string path = UpdateJournal::PathIn(folder);
    // lstat does not follow links, so a symbolic link under the journal's name does not count as a
    // journal.
    return ::lstat(path.c_str(), &journal) == 0 && S_ISREG(journal.st_mode) && OwnedByUserOrRoot(journal);
}

// A recorded folder is taken only when it is a folder of the user's (or root's) holding the
// product's launcher, so a planted record cannot point the updater at a stranger's tree.
bool AcceptRecordedFolder(const std::string& folder, Product product) {
    struct stat dir {}, launcher {};
    // A relative path would depend on the current directory, so it is refused before the file
    // system is asked.
    if (folder.empty() || folder[0] != '/') return false;
    // stat follows links: for a linked folder, the type and owner tested are those of its target.
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !OwnedByUserOrRoot(dir)) return false;
    const std::string program = ProductProgramPath(folder, LauncherName(product));
    if (!program.empty() && ::stat(program.c_str(), &launcher) == 0 && S_ISREG(launcher.st_mode) &&
        OwnedByUserOrRoot(launcher))
        return true;
    return HoldsUpdateJournal(folder);
}

// Turns "/opt/app//" into "/opt/app" but keeps a lone "/", which would otherwise become empty and
// read as no folder.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string RunningInstallPrefix() {
    const std::string bin = platform::GetModuleFolder();
    const size_t slash = bin.rfind('/');
    // The last path component must be exactly "bin": "/opt/app/bin" gives "/opt/app" and "/bin"
    // gives "/", while "/opt/app/sbin" gives nothing.
    if (slash == std::string::npos || bin.substr(slash) != "/bin") return std::string();
    const std::string prefix = slash == 0 ? "/" : bin.substr(0, slash);
    return platform::FileExists(platform::JoinPath(prefix, kInstalledFilesList)) ? prefix : std::string();
}

std::string FindProductInstallFolder(Product product) {
    // A fetched updater: the install it was fetched for, on the same terms as a recorded one.
    if (const char* fetchedFor = std::getenv(kFetchedForInstallVariable); fetchedFor && *fetchedFor) {
        const std::string folder = StripTrailingSlashes(fetchedFor);
        // A rejected folder does not end the search; the stored record and then the running prefix
        // still get their turn.
        if (AcceptRecordedFolder(folder, product)) return folder;
    }
    platform::Registry registry;
    if (auto recorded = registry.GetString(RecordKey(product), "InstallFolder")) {
        std::string folder = StripTrailingSlashes(*recorded);
        if (AcceptRecordedFolder(folder, product)) return folder;
    }
    const std::string prefix = RunningInstallPrefix();
    // The prefix says only that some install is here; the launcher or the journal is needed before
    // it is returned for this product.
    if (!prefix.empty() &&
        (platform::FileExists(ProductProgramPath(prefix, LauncherName(product))) || HoldsUpdateJournal(prefix)))
        return prefix;
    return std::string();
}

std::string FindInstallFolder() { return FindProductInstallFolder(Product::Reader); }
std::string FindPublisherInstallFolder() { return FindProductInstallFolder(Product::Publisher); }

std::string ProductProgramPath(const std::string& install, const std::string& listedName) {
    const std::string file = ProgramFileName(listedName);
    // Without this test an unknown name would yield the bin folder itself, and an empty install a
    // path outside any install.
    if (file.empty() || install.empty()) return std::string();
    return platform::JoinPath(platform::JoinPath(install, "bin"), file);
}

std::string DataBaseFolder() {
    std::string base;
    if (::geteuid() == 0) {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        // Takes the text before the first colon: "/opt/share:/usr/share" gives "/opt/share". An
        // empty or relative first entry selects the default; later entries are not tried.
        std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
        base = !first.empty() && first[0] == '/' ? first : "/usr/local/share";
    } else {
        const char* home = std::getenv("XDG_DATA_HOME");
        if (home && home[0] == '/') base = home;
        else if (const char* h = std::getenv("HOME"); h && h[0] == '/') base = std::string(h) + "/.local/share";
        else return std::string();
    }
    return StripTrailingSlashes(base) + "/Brenhaven/Quorvane KVR";
}

std::string ProductDataFolder(Product product) {
    const std::string base = DataBaseFolder();
    if (base.empty()) return base;
    return base + (product == Product::Reader ? "/Reader" : "/Publisher");
}

bool WriteInstallRecord(Product product, const std::string& installFolder, const std::string& dataFolder) {
    platform::Registry registry;
    // The install folder goes first; if storing it fails, the data folder is not attempted.
    return registry.SetString(RecordKey(product), "InstallFolder", installFolder) &&
           registry.SetString(RecordKey(product), "DataFolder", dataFolder);
}
