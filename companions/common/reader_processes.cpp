/*
 * Finds the product's running programs by walking /proc and comparing each process's executable
 * link with the resolved program paths of an install folder, then ends them with signals. A scan's
 * result is a list of candidates: before a signal goes out, the pid is opened as a pidfd and its
 * program is read once more. The pidfd then serves for signalling and for waiting on the end.
 * Asking the reader to quit takes another route, over its message channel, and needs no process
 * list.
 */
#include "companions/common/reader_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "companions/common/companion_utils.h"
#include "companions/common/install_record.h"
#include "platform/clock.h"
#include "platform/ipc.h"

namespace {

// With the interval below, the search for the window lasts about two seconds at most: 40 looks
// with 39 sleeps of 50 ms, 1950 ms, plus the looks themselves.
constexpr int kFindAttempts = 40;
constexpr int kFindIntervalMs = 50;
constexpr int kQuitAnswerMs = 5000;

// The program of a process as the kernel names it; a program file replaced since it started
// (an update renames the new one over it) is named with " (deleted)" after it.
std::string ProgramOf(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // process that has gone gives an empty name.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The kernel's link names the file with symbolic links resolved, so the expected path must be
// resolved too before the two are compared. A path that cannot be resolved is returned as given.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out(real);
    std::free(real);
    return out;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdKill(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

// Opens the process, checks (through the open descriptor, so a reused pid cannot slip in) that
// it is still the reader, and ends it. The descriptor, or -1.
int EndReader(pid_t pid, const std::string& reader) {
    int fd = PidfdOpen(pid);
    if (fd < 0) return -1;
    // The program is read by pid after the descriptor is open. If the pid passes to another
    // process after the open, the kill still goes to the descriptor's own process and fails,
    // because that one is gone.
    if (ProgramOf(pid) != reader || !PidfdKill(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<pid_t> FindReaderProcesses(const std::string& installFolder) {
    return FindProductProcesses(installFolder, {"QuorvaneReader.exe"});
}

std::vector<pid_t> FindProductProcesses(const std::string& installFolder, const std::vector<std::string>& programs) {
    std::vector<pid_t> found;
    std::vector<std::string> paths;
    for (const std::string& name : programs)
        if (const std::string program = ProductProgramPath(installFolder, name); !program.empty())
            paths.push_back(RealPath(program));
    if (paths.empty()) return found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        // Entries such as "meminfo" parse as 0 and are dropped; a name must be digits to its end
        // to count as a pid.
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        struct stat st {};
        if (::stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != me) continue;
        const std::string program = ProgramOf(static_cast<pid_t>(pid));
        for (const std::string& path : paths)
            if (program == path) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

bool TerminateProductProcesses(const std::string& installFolder, int graceMs) {
    const std::vector<std::string> names = {"QuorvaneReader.exe", "Solidleaf.exe", "Ambrolinth.exe"};
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(RealPath(ProductProgramPath(installFolder, name)));
    // Each process is held by a descriptor, checked to still run one of the programs, so a pid
    // taken over by another process is never signalled.
    std::vector<int> held;
    bool ok = true;
    for (pid_t pid : FindProductProcesses(installFolder, names)) {
        int fd = PidfdOpen(pid);
        if (fd < 0) continue;  // gone already
        const std::string program = ProgramOf(pid);
        if (std::find(paths.begin(), paths.end(), program) == paths.end()) {
            ::close(fd);
            continue;
        }
        if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0) {
            ok = false;
            ::close(fd);
            continue;
        }
        held.push_back(fd);
    }
    // Waits until each held process has ended or the time is up. A descriptor that polls ready is
    // closed and leaves the list, so what stays in held is still running. A poll cut short by a
    // signal leaves revents at 0, and the loop tries again.
    auto waitAll = [&](int ms) {
        const int64_t deadline = static_cast<int64_t>(platform::NowMs()) + ms;
        for (;;) {
            std::vector<pollfd> fds;
            for (int fd : held) fds.push_back({fd, POLLIN, 0});
            if (fds.empty()) return;
            const int64_t left = deadline - static_cast<int64_t>(platform::NowMs());
            if (left <= 0) return;
            ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left, 100)));
            std::vector<int> still;
            for (const pollfd& p : fds) {
                if (p.revents) ::close(p.fd);
                else still.push_back(p.fd);
            }
            held.swap(still);
        }
    };
    waitAll(graceMs);
    // SIGKILL cannot be caught, but the end still takes a moment, hence the second wait before the
    // result is decided.
    for (int fd : held) PidfdKill(fd);
    waitAll(2000);
    if (!held.empty()) ok = false;
    for (int fd : held) ::close(fd);
    return ok;
}

bool TerminateReaderProcesses(const std::string& installFolder) {
    const std::string reader = RealPath(ProductProgramPath(installFolder, "QuorvaneReader.exe"));
    bool any = false;
    // True means that a kill was delivered; the end of the process is not waited for here.
    for (pid_t pid : FindReaderProcesses(installFolder)) {
        int fd = EndReader(pid, reader);
        if (fd < 0) continue;
        any = true;
        ::close(fd);
    }
    return any;
}

bool TerminateReaderProcesses() { return TerminateReaderProcesses(FindInstallFolder()); }

int TerminateFirstReaderProcess(const std::string& installFolder) {
    const std::string reader = RealPath(ProductProgramPath(installFolder, "QuorvaneReader.exe"));
    for (pid_t pid : FindReaderProcesses(installFolder))
        if (int fd = EndReader(pid, reader); fd >= 0) return fd;
    return -1;
}

int TerminateFirstReaderProcess() { return TerminateFirstReaderProcess(FindInstallFolder()); }

bool SendQuitToReader() {
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        if (attempt > 0) platform::SleepMs(kFindIntervalMs);
        if (!FindReaderWindow()) continue;
        // The result of Send is not looked at: true says that a window was found, not that the
        // reader has quit.
        platform::MessageChannel::Send(kReaderWindowClass, {WM_UPDATER_QUIT_MESSAGE, 0, {}}, kQuitAnswerMs);
        return true;
    }
    return false;
}
