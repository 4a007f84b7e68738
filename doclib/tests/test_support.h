#pragma once
// Shared pieces of the document library's tests: books written to private folders.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/writer.h"

namespace doclib_test {

// Polls `done` until it holds or `timeoutMs` passes; its last answer.
template <typename Done>
bool WaitFor(Done done, int timeoutMs = 20000) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
    while (!done()) {
        if (platform::NowMs() >= end) return done();
        platform::SleepMs(5);
    }
    return true;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body` in a child process and waits at most `timeoutMs` for it: the child's exit
// status (its exit code when it exited), or -1 when it had to be ended because it hung.
// Only that child is ever signalled, by its checked pid.
inline int RunInChild(const std::function<int()>& body, int timeoutMs = 20000) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (pid < 0) return -1;
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        if (platform::NowMs() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        platform::SleepMs(5);
    }
}

// The unprivileged user permission cases run as when the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

// Gives a path to the unprivileged user (when running as root; otherwise the running user
// already is one).
inline bool GiveToUnprivileged(const std::string& path) {
    return geteuid() != 0 || chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// In a child: drops root for the unprivileged user for good, so permissions apply.
inline bool DropToUnprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedId) == 0 && setuid(kUnprivilegedId) == 0 &&
           geteuid() == kUnprivilegedId;
}

// A container written into a private folder that goes away with the object.
class BookFile {
public:
    explicit BookFile(const std::vector<uint8_t>& bytes, const std::string& name = "book.kvr")
        : m_path(m_dir.path() + "/" + name), m_bytes(bytes) {
        WriteFile(m_path, bytes);
    }
    explicit BookFile(const kvrfixture::Book& book, const std::string& name = "book.kvr")
        : m_path(m_dir.path() + "/" + name) {
        m_bytes = kvrfixture::WriteKvr(book, &m_layoutStore);
        WriteFile(m_path, m_bytes);
    }
    const std::string& path() const { return m_path; }
    const std::string& folder() const { return m_dir.path(); }
    const std::vector<uint8_t>& original() const { return m_bytes; }
    std::vector<uint8_t> current() const { return ReadFile(m_path); }
    const kvrfixture::Layout& layout() const { return m_layoutStore; }

private:
    kvrfixture::TempDir m_dir;
    kvrfixture::Layout m_layoutStore;
    std::string m_path;
    std::vector<uint8_t> m_bytes;
};

}  // namespace doclib_test
