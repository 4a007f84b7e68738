#include "platform/process.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/paths.h"

namespace platform {

std::string GetModuleFolder(size_t capacity) {
    std::string dir = ProgramDir();
    return dir.size() + 1 > capacity ? std::string() : dir;
}

bool FileExists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

pid_t StartProcess(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Everything the children touch is made before fork: only async-signal-safe calls follow.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const bool search = argv[0].find('/') == std::string::npos;
    int report[2], exec[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    if (::pipe2(exec, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    pid_t middle = ::fork();
    if (middle == 0) {
        // The middle process ends as soon as it knows whether the program started; the
        // program is adopted by init, never our zombie.
        ::close(report[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child == 0) {
            if (search) ::execvp(args[0], args.data());
            else ::execv(args[0], args.data());
            int err = errno;
            (void)!::write(exec[1], &err, sizeof err);
            ::_exit(127);
        }
        ::close(exec[1]);  // the child's copy alone stays open until its exec
        int err = 0;
        ssize_t n;
        do n = ::read(exec[0], &err, sizeof err);
        while (n < 0 && errno == EINTR);
        // End of file without a value: the exec closed the pipe, the program runs.
        int id = child > 0 && n == 0 ? child : -1;
        (void)!::write(report[1], &id, sizeof id);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(exec[0]);
    ::close(exec[1]);
    int id = -1;
    if (middle > 0) {
        ssize_t n;
        do n = ::read(report[0], &id, sizeof id);
        while (n < 0 && errno == EINTR);
        if (n != sizeof id) id = -1;
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(report[0]);
    return id > 0 ? id : -1;
}

bool OpenWithDesktop(const std::string& url) {
    auto starts = [&](const char* scheme) {
        return ::strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0;
    };
    if (!starts("http://") && !starts("https://") && !starts("mailto:")) return false;
    return StartProcess({"xdg-open", url}) > 0;
}

bool WaitForProductMutex(const std::string& name, int probes, int intervalMs,
                         const std::function<void(int)>& sleep) {
    for (int i = 0; i < probes; ++i) {
        if (sleep) sleep(intervalMs);
        else SleepMs(intervalMs);
        if (!name.empty() && NamedMutex::Exists(name)) return true;
    }
    return false;
}

}  // namespace platform
