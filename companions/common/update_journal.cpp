/*
 * Keeps a small text journal in the install folder that says which files a replacement touches, so
 * it can be undone or completed even after a crash. Begin writes the entries, Commit writes them
 * again with a commit line, and the caller then runs Finish, or RollBack if it never committed.
 * Both work from the entry and folder lists held in the object and remove the journal last.
 * Recover rebuilds those lists from the file at a later start, dropping paths outside the
 * permitted folders, and calls whichever of the two the commit line selects.
 */
#include "companions/common/update_journal.h"

#include "companions/common/install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

namespace {

constexpr const char* kJournalName = ".quorvane-update.journal";
constexpr const char* kHeader = "quorvane-update-journal 1";
// Checked against the file's size before a buffer of that size is allocated in Recover.
constexpr size_t kMaxJournalBytes = 16u << 20;

// "/opt/q/a.so" gives "/opt/q", "/a.so" gives "/", and a bare "a.so" gives ".", so the result can
// always be opened as a folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Paths are stored with "%", tab and line ends escaped, so every name fits one field.
std::string Escape(const std::string& text) {
    // A "%" must be escaped too, or Unescape would take one in a real name for an escape:
    // "5%<tab>x" is stored as "5%25%09x".
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after the "%": a line ending in "%2" is refused instead
        // of read past its end.
        if (i + 2 >= text.size()) return false;
        const std::string hex = text.substr(i + 1, 2);
        char* end = nullptr;
        long v = std::strtol(hex.c_str(), &end, 16);
        // Both characters must be hex digits; for "%4G" strtol stops after the "4" and the field
        // is refused.
        if (end != hex.c_str() + 2) return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

std::string StripSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as present.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// write may take only part of the data, so the loop goes on from what was taken and retries after
// a signal.
bool WriteText(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives at least one field, even for an empty line, so callers may read f[0] without a check.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

// For "/opt/q/a.so" this is "/opt/q/.a.so.quorvane-new". The name is derived, not stored, so the
// journal needs to hold only the destination.
std::string ReplaceEntry::Staged() const {
    return FolderOf(destination) + "/." + LeafOf(destination) + ".quorvane-new";
}

std::string ReplaceEntry::Backup() const {
    return FolderOf(destination) + "/." + LeafOf(destination) + ".quorvane-old";
}

// Best effort: a folder that cannot be opened is passed over and the caller is not told.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string UpdateJournal::PathIn(const std::string& installFolder) {
    return installFolder + "/" + kJournalName;
}

UpdateJournal::UpdateJournal(std::string installFolder, Logger logger)
    : m_install(std::move(installFolder)), m_log(std::move(logger)) {}

bool UpdateJournal::Write(bool committed) {
    std::string text = std::string(kHeader) + "\n";
    for (const std::string& folder : m_folders) text += "dir\t" + Escape(folder) + "\n";
    for (const ReplaceEntry& e : m_entries)
        text += std::string("file\t") + (e.hadOld ? "1" : "0") + "\t" + Escape(e.destination) + "\n";
    if (committed) text += "commit\n";
    text += "end\n";
    // Written whole under another name and renamed over, so a reader never sees half of it.
    const std::string path = PathIn(m_install), next = path + ".next";
    ::unlink(next.c_str());
    int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The data is synced before the rename below, so the journal's name never leads to contents
    // that have not reached the disk.
    bool ok = fd >= 0 && WriteText(fd, text) && ::fsync(fd) == 0;
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(next.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(next.c_str());
        if (m_log) m_log("update journal " + path + " cannot be written: " + std::strerror(err ? err : errno));
        return false;
    }
    SyncFolder(m_install);
    return true;
}

bool UpdateJournal::Begin(const std::vector<ReplaceEntry>& entries, const std::vector<std::string>& createdFolders) {
    m_entries = entries;
    m_folders = createdFolders;
    return Write(false);
}

// The rename inside Write is the turning point: a crash before it makes Recover roll back, one
// after it makes Recover finish. If writing fails, the uncommitted journal from Begin is still in
// place.
bool UpdateJournal::Commit() { return Write(true); }

// Works out from the disk how far each entry got, so it can run again after being interrupted
// itself. With an old file and a backup present, the backup goes back; with an old file but no
// backup, the destination was never moved and is left alone; with no old file, whatever lies at
// the destination is the new one and is deleted.
void UpdateJournal::RollBack() {
    std::set<std::string> touched;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const ReplaceEntry& e = *it;
        const std::string backup = e.Backup(), staged = e.Staged();
        if (e.hadOld && PathExists(backup)) {
            if (::rename(backup.c_str(), e.destination.c_str()) != 0) {
                if (m_log) m_log("roll-back: " + e.destination + " cannot be restored: " + std::strerror(errno));
            } else if (PathExists(backup)) {
                // The backup was a second name of the file still in place: renaming one name of
                // a file over another changes nothing, so the spare name goes.
                ::unlink(backup.c_str());
            }
        } else if (!e.hadOld && PathExists(e.destination)) {
            ::unlink(e.destination.c_str());
        }
        ::unlink(staged.c_str());
        touched.insert(FolderOf(e.destination));
    }
    // The restored names must reach the disk before the journal goes, or a crash could lose both
    // the renames and the record of them.
    for (const std::string& folder : touched) SyncFolder(folder);
    // Reverse order removes inner folders before the outer ones listed ahead of them. rmdir fails
    // on a folder that is not empty, so one holding other files stays.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) ::rmdir(it->c_str());
    ::unlink(PathIn(m_install).c_str());
    SyncFolder(m_install);
}

// The journal is removed after the backups, so an interruption here leaves a committed journal and
// the next start repeats the removal.
void UpdateJournal::Finish() {
    for (const ReplaceEntry& e : m_entries) {
        ::unlink(e.Backup().c_str());
        ::unlink(e.Staged().c_str());
    }
    ::unlink(PathIn(m_install).c_str());
    SyncFolder(m_install);
}

bool UpdateJournal::Recover(const std::string& installFolder, Logger logger) {
    if (installFolder.empty()) return false;
    const std::string path = PathIn(installFolder);
    // O_NONBLOCK keeps a named pipe under this name from hanging the program's start; O_NOFOLLOW
    // refuses a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    // Only a journal of this user's (or root's) is acted on.
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
                         static_cast<size_t>(st.st_size) <= kMaxJournalBytes;
    if (trusted) {
        text.resize(static_cast<size_t>(st.st_size));
        // A short read leaves the text without its "end" line, and the journal is then refused as
        // incomplete.
        ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    if (!trusted) {
        if (logger) logger("update journal " + path + " ignored: not a file of this user's");
        return false;
    }
    UpdateJournal journal(installFolder, logger);
    bool committed = false, complete = false;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const bool known = line == kHeader;
    // Only plain absolute paths: no "." or ".." piece leads a step anywhere else.
    auto plain = [](const std::string& path) {
        return !path.empty() && path[0] == '/' && path.find("/../") == std::string::npos &&
               path.find("/./") == std::string::npos && path.compare(path.size() - std::min<size_t>(3, path.size()), 3, "/..") != 0;
    };
    // Only what lies inside the install or the data folders: a damaged or planted journal
    // leads no step anywhere else.
    std::vector<std::string> roots {StripSlashes(installFolder)};
    if (const std::string data = StripSlashes(DataBaseFolder()); !data.empty()) roots.push_back(data);
    // The character after the root must be a slash: with root "/opt/q", "/opt/q/a" passes but
    // "/opt/q2/a" does not, and neither does the root itself.
    auto ours = [&](const std::string& kind, const std::string& value) {
        for (const std::string& root : roots)
            if (plain(value) && value.size() > root.size() + 1 && value.compare(0, root.size(), root) == 0 &&
                value[root.size()] == '/')
                return true;
        if (logger)
            logger("update journal " + path + ": " + kind + " " + value +
                   " lies outside the install and data folders; ignored");
        return false;
    };
    while (known && std::getline(in, line)) {
        std::vector<std::string> f = SplitTabs(line);
        std::string value;
        if (f[0] == "dir" && f.size() == 2 && Unescape(f[1], value)) {
            if (ours("folder", value)) journal.m_folders.push_back(value);
        } else if (f[0] == "file" && f.size() == 3 && Unescape(f[2], value)) {
            if (ours("file", value)) journal.m_entries.push_back({value, f[1] == "1"});
        } else if (f[0] == "commit") {
            committed = true;
        } else if (f[0] == "end") {
            complete = true;
        }
    }
    if (!known || !complete) {
        // Written whole or not at all, so this is no journal of ours: leave it for a person.
        if (logger) logger("update journal " + path + " unreadable; left as it is");
        return false;
    }
    if (committed) {
        if (logger) logger("an interrupted update had finished; its backups are removed (" + path + ")");
        journal.Finish();
    } else {
        if (logger) logger("an interrupted update is rolled back: the install is as before it (" + path + ")");
        journal.RollBack();
    }
    return true;
}
