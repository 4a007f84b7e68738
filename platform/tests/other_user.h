#pragma once
// Permission cases for tests run as root (as CI does): root reads and writes every file, so
// such a case runs in a child process that has dropped to an unprivileged user.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace platform_test {

// The unprivileged user the child becomes when this process is root ("nobody").
inline uid_t UnprivilegedUid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}
inline gid_t UnprivilegedGid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

// Gives up root's rights for good and becomes `uid`/`gid` (nothing to do unless root): 0, or
// 120 to 123 naming the step that failed. System calls only.
inline int DropRootTo(uid_t uid, gid_t gid) {
    if (geteuid() != 0) return 0;
    if (setgroups(0, nullptr) != 0) return 120;
    if (setgid(gid) != 0) return 121;
    if (setuid(uid) != 0) return 122;
    if (setuid(0) == 0) return 123;  // the rights must be gone for good
    return 0;
}

// Runs `body` in a child process, as UnprivilegedUid() when this process is root, else as
// this user; returns the body's result (its exit code), or 120 and up when the child could
// not give up its rights. Paths the body uses must belong to that user.
// The child is a forked copy of this process: a process with threads may use it only with a
// body that makes system calls alone (no allocation, no lock, no log line), since a lock
// another thread held at the fork stays held in the copy. Other work goes into a new run of
// the test program (kvrfixture::RunTestAnew) that calls DropRootTo itself.
inline int RunUnprivileged(const std::function<int()>& body) {
    const uid_t uid = UnprivilegedUid();
    const gid_t gid = UnprivilegedGid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (const int failed = DropRootTo(uid, gid)) _exit(failed);
        _exit(body());
    }
    if (pid < 0) return 124;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

// Gives a path to the user RunUnprivileged runs as (nothing to do unless root).
inline bool GiveToUnprivileged(const std::string& path) {
    return geteuid() != 0 || chown(path.c_str(), UnprivilegedUid(), UnprivilegedGid()) == 0;
}

}  // namespace platform_test
