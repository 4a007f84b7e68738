#include "testing/kvrfixture/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kvrfixture {

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = "no pipe";
        return;
    }
    // Made before the fork: the child of a process with threads may only make system calls.
    const std::string fd = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
        if (::getppid() != parent) ::_exit(127);
        ::close(fds[0]);
        ::fcntl(fds[1], F_SETFD, 0);  // the server's end crosses exec
        // No reset when its last client goes: a server resetting between two shots of a test
        // refuses the second, and many displays coming and going make that common.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    m_server = ChildProcess(pid);
    m_numberFd = fds[0];
    if (!m_server.Started()) {
        m_error = "cannot start Xvfb";
        return;
    }
    // The number arrives in pieces as the server pleases; it is complete at its newline.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_error = "Xvfb gave no display number";
            return;
        }
        pollfd p{m_numberFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buf[16];
        const ssize_t n = ::read(m_numberFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = "Xvfb ended before it gave a display number";
            return;
        }
        number.append(buf, static_cast<size_t>(n));
    }
    number.erase(number.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        m_error = "Xvfb gave a display number of \"" + number + "\"";
        return;
    }
    m_display = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (m_server.Signal(SIGTERM) && !m_server.WaitExit(5000)) m_server.Signal(SIGKILL);
    m_server.WaitExit(-1);
    if (m_numberFd >= 0) ::close(m_numberFd);
}

}  // namespace kvrfixture
