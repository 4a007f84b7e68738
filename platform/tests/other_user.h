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

// Runs `body` in a child process, as UnprivilegedUid() when this process is root, else as
// this user; returns the body's result (its exit code), or 120 and up when the child could
// not give up its rights. Paths the body uses must belong to that user.
// The child makes only system calls before the body, so a process with threads may use it.
inline int RunUnprivileged(const std::function<int()>& body) {
    const uid_t uid = UnprivilegedUid();
    const gid_t gid = UnprivilegedGid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            if (setgroups(0, nullptr) != 0) _exit(120);
            if (setgid(gid) != 0) _exit(121);
            if (setuid(uid) != 0) _exit(122);
            if (setuid(0) == 0) _exit(123);  // the rights must be gone for good
        }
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
