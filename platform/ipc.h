#pragma once
// Objects that programs of one user share while they run: named mutexes marking a running
// program, a message channel to a program's main window, and shared blocks with semaphores.
// Every name carries the user id and, when QUORVANE_IPC_NAMESPACE is set, that suffix, so
// users and parallel test runs never meet. Every channel refuses peers of other users.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// "<name>-<uid>" or "<name>-<uid>-<namespace>".
QUORVANE_PLATFORM_API std::string IpcObjectName(const std::string& name);

// A mutex that marks a running program: a lock on a file named after the mutex in the user's
// private RuntimeDir(). The lock vanishes with the process, however that ends; other users
// can neither take nor hold it, since they cannot enter the folder.
class QUORVANE_PLATFORM_API NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex. False with alreadyExisted set when another process holds it; false
    // with alreadyExisted clear when the lock file cannot be made.
    bool Create(const std::string& name, bool* alreadyExisted = nullptr);
    void Close();
    bool Held() const { return m_fd >= 0; }

    // True when some process holds the mutex; takes nothing and never waits.
    static bool Exists(const std::string& name);
    // The lock file of a mutex; empty when the runtime folder is not the user's own.
    static std::string LockPath(const std::string& name);

private:
    int m_fd = -1;
};

// A request {message, wParam or dwData, bytes} to a program's window, answered with the
// handler's result.
struct ChannelMessage {
    uint32_t message = 0;
    uint64_t param = 0;
    std::vector<uint8_t> data;
};

// Message ids of the copy-data request (the data is the payload, param its dwData).
constexpr uint32_t kWmCopyData = 0x004A;

// The receiving side: a Unix socket named after the window class in RuntimeDir(). Requests
// are read on a thread of the channel and handed to the handler there; the handler decides
// which thread does the work and returns the result.
class QUORVANE_PLATFORM_API MessageChannel {
public:
    using Handler = std::function<int64_t(const ChannelMessage&)>;

    MessageChannel() = default;
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Starts listening. False when the socket cannot be made or another live process
    // listens under this class already.
    bool Listen(const std::string& windowClass, Handler handler);
    // Stops the thread (bounded) and removes the socket.
    void Close();
    bool Listening() const { return m_fd >= 0; }

    // Path of the socket of a window class.
    static std::string SocketPath(const std::string& windowClass);
    // True when a window of that class listens (FindWindow).
    static bool Exists(const std::string& windowClass);
    // Sends a request and waits at most timeoutMs for the answer. Nothing when no window of
    // that class listens, the peer is another user, or the answer does not come in time.
    static std::optional<int64_t> Send(const std::string& windowClass, const ChannelMessage& msg,
                                       int timeoutMs = 5000);

    // Longest payload accepted (a copy-data hand-over is at most a few kilobytes).
    static constexpr uint32_t kMaxPayload = 1u << 20;
    // Time a connected peer gets to deliver its request.
    static constexpr int kReadTimeoutMs = 2000;

private:
    int m_fd = -1;
    int m_wakeFd[2] = {-1, -1};
    std::string m_path;
    Handler m_handler;
    struct Worker;
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<void> m_thread;  // the serving platform::Thread
};

// A block of shared memory (shm_open), private to the user (mode 0600).
class QUORVANE_PLATFORM_API SharedBlock {
public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Creates a new block of `size` bytes, zero-filled; false when it exists already.
    bool Create(const std::string& name, size_t size, bool writable = true);
    // Opens an existing block of this user; its size is the object's size.
    bool Open(const std::string& name, bool writable = false);
    void Close();
    // Removes the name (the creator does this when the hand-over is done).
    static void Unlink(const std::string& name);

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    bool Map(int fd, size_t size, bool writable);
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// A counting semaphore with a name (sem_open), private to the user.
class QUORVANE_PLATFORM_API NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Creates or opens the semaphore; alreadyExisted tells which.
    bool Create(const std::string& name, unsigned initial, bool* alreadyExisted = nullptr);
    // Opens an existing semaphore of this user; false when there is none.
    bool Open(const std::string& name);
    void Close();
    static void Unlink(const std::string& name);

    bool Release();
    // True when the count was taken within timeoutMs (0 polls).
    bool Wait(int timeoutMs);

private:
    void* m_sem = nullptr;  // sem_t*
};

}  // namespace platform
