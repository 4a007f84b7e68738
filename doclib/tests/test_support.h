#pragma once
// Shared pieces of the document library's tests: books written to private folders.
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

// Sanitized builds run several times slower, and in CI beside the other sanitized trees (the
// thumbnail loader's first partition took 22 s there under ThreadSanitizer, 1-2 s alone): their
// waits get three times the time. A wait still ends as soon as its condition holds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define DOCLIB_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DOCLIB_TEST_SANITIZED 1
#endif
#ifdef DOCLIB_TEST_SANITIZED
constexpr int kWaitScale = 3;
#else
constexpr int kWaitScale = 1;
#endif

// Polls `done` until it holds or `timeoutMs` (times kWaitScale) passes; its last answer.
template <typename Done>
bool WaitFor(Done done, int timeoutMs = 20000) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(timeoutMs) * kWaitScale;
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
inline int RunInChild(const std::function<int()>& body, int timeoutMs = 20000) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    kvrfixture::ChildProcess child(pid);  // signals only this child, never after it is reaped
    if (!child.Started() || !child.WaitExit(timeoutMs)) return -1;
    const int status = child.Status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
