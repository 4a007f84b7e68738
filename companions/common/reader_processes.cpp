#include "companions/common/reader_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "companions/common/companion_utils.h"
#include "companions/common/install_record.h"
#include "platform/clock.h"
#include "platform/ipc.h"

namespace {

constexpr int kFindAttempts = 40;
constexpr int kFindIntervalMs = 50;
constexpr int kQuitAnswerMs = 5000;

// The program of a process as the kernel names it; a program file replaced since it started
// (an update renames the new one over it) is named with " (deleted)" after it.
std::string ProgramOf(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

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
    if (ProgramOf(pid) != reader || !PidfdKill(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<pid_t> FindReaderProcesses(const std::string& installFolder) {
    std::vector<pid_t> found;
    const std::string program = ProductProgramPath(installFolder, "QuorvaneReader.exe");
    if (program.empty()) return found;
    const std::string reader = RealPath(program);
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        struct stat st {};
        if (::stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != me) continue;
        if (ProgramOf(static_cast<pid_t>(pid)) == reader) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

bool TerminateReaderProcesses(const std::string& installFolder) {
    const std::string reader = RealPath(ProductProgramPath(installFolder, "QuorvaneReader.exe"));
    bool any = false;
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
        platform::MessageChannel::Send(kReaderWindowClass, {WM_UPDATER_QUIT_MESSAGE, 0, {}}, kQuitAnswerMs);
        return true;
    }
    return false;
}
