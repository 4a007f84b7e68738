/*
 * Gives the programs of one user ways to find and talk to each other on Linux: a file lock that
 * marks a running program, a Unix socket answering requests, shared memory and named semaphores.
 * Object names are built from IpcObjectName, so both sides reach the same object just by using the
 * same name. On the socket, Send writes a framed request, the listener's thread reads it in
 * ServeClient, runs the handler and sends back eight bytes. Ownership by the current effective
 * user is checked on lock files, socket peers and existing shared blocks or semaphores before they
 * are used.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace platform {
namespace {

// An unset variable and an empty one both mean no namespace, so neither adds a suffix.
std::string Namespace() {
    const char* ns = std::getenv("QUORVANE_IPC_NAMESPACE");
    return ns && *ns ? std::string(ns) : std::string();
}

// Names of POSIX objects may hold no "/" after the first character.
std::string PosixName(const std::string& kind, const std::string& name) {
    // For kind "shm", name "a/b" and user id 1000 without a namespace this gives
    // "/quorvane-shm-a_b-1000"; the loop starts at 1 to keep the leading slash.
    std::string n = "/quorvane-" + kind + "-" + IpcObjectName(name);
    for (size_t i = 1; i < n.size(); ++i)
        if (n[i] == '/') n[i] = '_';
    return n;
}

// Waits until fd is ready for `events` or the deadline (monotonic ms) passes.
bool WaitFd(int fd, short events, uint64_t deadline) {
    // The time left is worked out again on each round, so a signal that interrupts poll does not
    // lengthen the wait.
    for (;;) {
        uint64_t now = NowMs();
        if (now >= deadline) return false;
        pollfd p {fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        // Errors and hang-ups also count as ready; the caller's next recv or send then reports
        // them.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// One deadline covers all the pieces, so a peer sending byte by byte cannot stretch the total
// time.
bool ReadExact(int fd, uint8_t* buf, size_t size, uint64_t deadline) {
    size_t done = 0;
    while (done < size) {
        if (!WaitFd(fd, POLLIN, deadline)) return false;
        ssize_t n = ::recv(fd, buf + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed before everything arrived, which fails just like an error.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteExact(int fd, const uint8_t* buf, size_t size, uint64_t deadline) {
    size_t done = 0;
    while (done < size) {
        if (!WaitFd(fd, POLLOUT, deadline)) return false;
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, whose default
        // action ends the process; here it is an ordinary failure.
        ssize_t n = ::send(fd, buf + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The kernel supplies the peer's user id, so nothing the peer sends can change it. When it cannot
// be read, the peer counts as a stranger.
bool PeerIsSameUser(int fd) {
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// A socket address for a path. Paths longer than sun_path are reached through the
// folder's descriptor (/proc/self/fd/N/name); dirFd receives that descriptor.
bool PathAddress(const std::string& path, sockaddr_un& addr, socklen_t& len, int& dirFd) {
    // When dirFd is not -1 on return, the caller must keep it open until connect or bind is done,
    // because the address goes through it, and then close it.
    dirFd = -1;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string target = path;
    // A path exactly as long as sun_path is already too long, since the terminating zero needs a
    // byte.
    if (target.size() >= sizeof addr.sun_path) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        dirFd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return false;
        // The part from the slash on is kept: with descriptor 7, "/long/folder/x.sock" becomes
        // "/proc/self/fd/7/x.sock".
        target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
        if (target.size() >= sizeof addr.sun_path) {
            ::close(dirFd);
            dirFd = -1;
            return false;
        }
    }
    std::memcpy(addr.sun_path, target.data(), target.size());
    // The length counts the terminating zero, which the memset above has put there.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
}

// Returns a connected, non-blocking socket that the caller must close, or -1.
int ConnectPath(const std::string& path, uint64_t deadline) {
    sockaddr_un addr {};
    socklen_t len = 0;
    int dirFd = -1;
    if (!PathAddress(path, addr, len, dirFd)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        // A connection still in progress is finished when the socket turns writable; SO_ERROR then
        // tells how it ended. If the deadline passes first, r stays non-zero and the socket is
        // closed below.
        if (r != 0 && errno == EINPROGRESS) {
            if (WaitFd(fd, POLLOUT, deadline)) {
                int err = 0;
                socklen_t el = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
                r = err == 0 ? 0 : -1;
            }
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (dirFd >= 0) ::close(dirFd);
    return fd;
}

// Opens a mutex's lock file, which must be a plain file of this user.
int OpenLockFile(const std::string& path, bool create) {
    // LockPath returns an empty path when there is no usable runtime folder.
    if (path.empty()) return -1;
    // A probe opens without O_CREAT, so asking about a mutex leaves no file behind.
    const int fd = ::open(path.c_str(),
                          (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // The check is made on the open descriptor rather than the path, so the file examined is the
    // very one that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Open-file-description locks: held by the open file like flock, released when the last
// descriptor of it closes, and testable without taking them (F_OFD_GETLK), so a probe can
// never make a starting program believe the mutex is held.
struct flock WholeFile(short type) {
    // Zero start and length cover the file to its end however long it is, and
    // open-file-description locks require the l_pid left at zero here.
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

}  // namespace

std::string IpcObjectName(const std::string& name) {
    // The effective user id is used, the same one the ownership and peer checks compare with.
    std::string out = name + "-" + std::to_string(geteuid());
    std::string ns = Namespace();
    if (!ns.empty()) out += "-" + ns;
    return out;
}

// ---------------------------------------------------------------------------------------------
// NamedMutex

NamedMutex::~NamedMutex() { Close(); }

std::string NamedMutex::LockPath(const std::string& name) {
    std::string dir = RuntimeDir();
    if (dir.empty()) return std::string();
    std::string file = IpcObjectName(name) + ".lock";
    // A slash in the name would otherwise point into a subfolder.
    for (char& c : file)
        if (c == '/') c = '_';
    return JoinPath(dir, file);
}

bool NamedMutex::Create(const std::string& name, bool* alreadyExisted) {
    if (alreadyExisted) *alreadyExisted = false;
    // A mutex already held by this object is released first, even if the new one then cannot be
    // had.
    Close();
    const int fd = OpenLockFile(LockPath(name), true);
    if (fd < 0) return false;
    struct flock l = WholeFile(F_WRLCK);
    // F_OFD_SETLK does not wait. A conflict shows as EAGAIN or EACCES and is the one failure
    // reported through alreadyExisted; a second NamedMutex in the same process conflicts too, as
    // it has its own open file.
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
        if ((errno == EAGAIN || errno == EACCES) && alreadyExisted) *alreadyExisted = true;
        ::close(fd);
        return false;
    }
    // The file stays: removing it could split the mutex between a holder of the old file and
    // a newcomer who made a new one.
    m_fd = fd;
    return true;
}

void NamedMutex::Close() {
    // Closing the descriptor is what releases the lock.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool NamedMutex::Exists(const std::string& name) {
    const int fd = OpenLockFile(LockPath(name), false);
    if (fd < 0) return false;  // never made, so never held
    struct flock l = WholeFile(F_WRLCK);
    // The kernel overwrites l with a conflicting lock, or sets its type to F_UNLCK when there is
    // none. A failed query counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// ---------------------------------------------------------------------------------------------
// MessageChannel

struct MessageChannel::Worker {
    // State shared by the channel and its thread. It owns the listening socket and the read end of
    // the pipe, and closes them when the last shared_ptr goes, so a thread left running after
    // Close still has valid descriptors. The write end stays with the channel.
    int listenFd = -1;
    int wakeRead = -1;
    std::atomic<bool> stop {false};
    Handler handler;
    ~Worker() {
        if (listenFd >= 0) ::close(listenFd);
        if (wakeRead >= 0) ::close(wakeRead);
    }
};

MessageChannel::~MessageChannel() { Close(); }

std::string MessageChannel::SocketPath(const std::string& windowClass) {
    std::string dir = RuntimeDir();
    if (dir.empty()) return std::string();
    return JoinPath(dir, IpcObjectName(windowClass) + ".sock");
}

bool MessageChannel::Exists(const std::string& windowClass) {
    std::string path = SocketPath(windowClass);
    if (path.empty()) return false;
    // This is a real connection that sends nothing: the listener sees it close while reading the
    // header and does not call its handler.
    int fd = ConnectPath(path, NowMs() + 1000);
    if (fd < 0) return false;
    bool ok = PeerIsSameUser(fd);
    ::close(fd);
    return ok;
}

// Serves one request on the channel's thread. The header is 16 little-endian bytes: message at
// offset 0, param at 4 and payload length at 12; the payload follows. Any failure before the
// handler simply ends the connection without a reply.
static void ServeClient(int client, const MessageChannel::Handler& handler) {
    uint64_t deadline = NowMs() + MessageChannel::kReadTimeoutMs;
    if (!PeerIsSameUser(client)) return;  // another user's process: no answer at all
    uint8_t head[16];
    if (!ReadExact(client, head, sizeof head, deadline)) return;
    ChannelMessage msg;
    msg.message = LoadLe32(head);
    msg.param = LoadLe64(head + 4);
    uint32_t length = LoadLe32(head + 12);
    // Checked before the resize, so a length claimed by the peer cannot cause a huge allocation.
    if (length > MessageChannel::kMaxPayload) return;
    msg.data.resize(length);
    if (length && !ReadExact(client, msg.data.data(), length, deadline)) return;
    int64_t result = handler ? handler(msg) : 0;
    uint8_t reply[8];
    StoreLe64(reply, static_cast<uint64_t>(result));
    // The reply gets a fresh deadline, because the handler may have used up the one for reading.
    WriteExact(client, reply, sizeof reply, NowMs() + MessageChannel::kReadTimeoutMs);
}

bool MessageChannel::Listen(const std::string& windowClass, Handler handler) {
    Close();
    std::string path = SocketPath(windowClass);
    if (path.empty()) return false;
    // A socket file left by a process that died is removed; a live one is respected.
    if (Exists(windowClass)) return false;
    ::unlink(path.c_str());
    sockaddr_un addr {};
    socklen_t len = 0;
    int dirFd = -1;
    if (!PathAddress(path, addr, len, dirFd)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0;
    if (ok) {
        // The mask makes bind create the socket file with mode 0600. It applies to the whole
        // process, so it is put back straight after.
        mode_t old = ::umask(0177);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
        ::umask(old);
    }
    if (dirFd >= 0) ::close(dirFd);
    ok = ok && ::listen(fd, 16) == 0;
    int pipeFds[2] = {-1, -1};
    // The pipe is made last, so on failure there are no pipe ends to close.
    ok = ok && ::pipe2(pipeFds, O_CLOEXEC) == 0;
    if (!ok) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    auto worker = std::make_shared<Worker>();
    worker->listenFd = fd;
    worker->wakeRead = pipeFds[0];
    worker->handler = std::move(handler);
    m_fd = fd;
    m_wakeFd[0] = pipeFds[0];
    m_wakeFd[1] = pipeFds[1];
    m_path = path;
    m_worker = worker;
    // The thread captures the worker, not the channel, and so can outlive the MessageChannel
    // object.
    auto thread = std::make_shared<Thread>([worker] {
        while (!worker->stop.load()) {
            pollfd p[2] = {{worker->listenFd, POLLIN, 0}, {worker->wakeRead, POLLIN, 0}};
            // No time-out: Close wakes the thread through the pipe, and an idle reader
            // should not wake up.
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno != EINTR) break;
            // Tested before accept, so clients still queued when Close is called are not served.
            if (worker->stop.load() || (p[1].revents & POLLIN)) break;
            if (!(p[0].revents & POLLIN)) continue;
            int client = ::accept4(worker->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Clients are served one after another; a slow handler keeps the next ones waiting in
            // the backlog.
            ServeClient(client, worker->handler);
            ::close(client);
        }
    });
    m_thread = thread;
    return true;
}

void MessageChannel::Close() {
    if (m_fd < 0) return;
    // The flag is set before the pipe is written, so a thread busy with a client also sees it when
    // it returns to the loop.
    m_worker->stop = true;
    if (m_wakeFd[1] >= 0) {
        char c = 1;
        (void)!::write(m_wakeFd[1], &c, 1);
        ::close(m_wakeFd[1]);
    }
    auto thread = std::static_pointer_cast<Thread>(m_thread);
    // A handler busy on a slow request is left to finish on its own; it owns its state.
    if (thread && !thread->Wait(5000)) thread->Detach();
    ::unlink(m_path.c_str());
    m_thread.reset();
    m_worker.reset();
    // These descriptors are only forgotten here: the worker closes the socket and the read end,
    // and closing them here as well would close them twice.
    m_fd = -1;
    m_wakeFd[0] = m_wakeFd[1] = -1;
}

std::optional<int64_t> MessageChannel::Send(const std::string& windowClass,
                                            const ChannelMessage& msg, int timeoutMs) {
    if (msg.data.size() > kMaxPayload) return std::nullopt;
    std::string path = SocketPath(windowClass);
    if (path.empty()) return std::nullopt;
    // A single deadline covers connecting, sending and waiting for the answer. With 0 or a
    // negative time it has already passed at the first wait, so no request is sent.
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    int fd = ConnectPath(path, deadline);
    if (fd < 0) return std::nullopt;
    std::optional<int64_t> result;
    // Checked before writing, so the payload does not reach another user's process.
    if (PeerIsSameUser(fd)) {
        // A payload of 5 bytes makes a frame of 21, with 5 stored at offset 12.
        std::vector<uint8_t> frame(16 + msg.data.size());
        StoreLe32(frame.data(), msg.message);
        StoreLe64(frame.data() + 4, msg.param);
        StoreLe32(frame.data() + 12, static_cast<uint32_t>(msg.data.size()));
        if (!msg.data.empty()) std::memcpy(frame.data() + 16, msg.data.data(), msg.data.size());
        uint8_t reply[8];
        // An empty result does not prove that the request was not carried out: the handler may
        // have run and answered too late.
        if (WriteExact(fd, frame.data(), frame.size(), deadline) &&
            ReadExact(fd, reply, sizeof reply, deadline))
            result = static_cast<int64_t>(LoadLe64(reply));
    }
    ::close(fd);
    return result;
}

// ---------------------------------------------------------------------------------------------
// SharedBlock

SharedBlock::~SharedBlock() { Close(); }

// Takes over fd and closes it in every case; the mapping stays valid without it.
bool SharedBlock::Map(int fd, size_t size, bool writable) {
    void* p = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd,
                     0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
    return true;
}

bool SharedBlock::Create(const std::string& name, size_t size, bool writable) {
    Close();
    if (size == 0) return false;
    std::string n = PosixName("shm", name);
    // O_EXCL makes an existing name a failure, so a block in use is not resized or taken over.
    int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A new object has length zero and this extends it with zero bytes. On failure the name is
    // removed again, or the next Create would find it taken.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(n.c_str());
        return false;
    }
    if (!Map(fd, size, writable)) {
        ::shm_unlink(n.c_str());
        return false;
    }
    return true;
}

bool SharedBlock::Open(const std::string& name, bool writable) {
    Close();
    std::string n = PosixName("shm", name);
    int fd = ::shm_open(n.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    // Any permission for group or others is refused: 0600 & 077 is 0, but 0640 & 077 is 040. A
    // block whose creator has not yet set its size has length 0 and is refused too, so the opener
    // may have to try again.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    return Map(fd, static_cast<size_t>(st.st_size), writable);
}

void SharedBlock::Close() {
    // Only this mapping ends; the name and contents remain for others until Unlink.
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

void SharedBlock::Unlink(const std::string& name) { ::shm_unlink(PosixName("shm", name).c_str()); }

// ---------------------------------------------------------------------------------------------
// NamedSemaphore

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::Create(const std::string& name, unsigned initial, bool* alreadyExisted) {
    Close();
    if (alreadyExisted) *alreadyExisted = false;
    std::string n = PosixName("sem", name);
    sem_t* s = ::sem_open(n.c_str(), O_CREAT | O_EXCL, 0600, initial);
    // When the semaphore exists, Open applies its ownership checks and the current count stays;
    // `initial` is not used.
    if (s == SEM_FAILED && errno == EEXIST) {
        if (!Open(name)) return false;
        if (alreadyExisted) *alreadyExisted = true;
        return true;
    }
    if (s == SEM_FAILED) return false;
    m_sem = s;
    return true;
}

bool NamedSemaphore::Open(const std::string& name) {
    Close();
    std::string n = PosixName("sem", name);
    // glibc keeps named semaphores as /dev/shm/sem.<name>: only the user's own is taken.
    struct stat st {};
    // The leading slash is dropped, so "/quorvane-sem-x-1000" is looked up as
    // "/dev/shm/sem.quorvane-sem-x-1000".
    std::string file = "/dev/shm/sem." + n.substr(1);
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return false;
    sem_t* s = ::sem_open(n.c_str(), 0);
    if (s == SEM_FAILED) return false;
    m_sem = s;
    return true;
}

void NamedSemaphore::Close() {
    // This ends only the process's own use; the count and the name stay.
    if (m_sem) ::sem_close(static_cast<sem_t*>(m_sem));
    m_sem = nullptr;
}

void NamedSemaphore::Unlink(const std::string& name) {
    ::sem_unlink(PosixName("sem", name).c_str());
}

bool NamedSemaphore::Release() { return m_sem && ::sem_post(static_cast<sem_t*>(m_sem)) == 0; }

bool NamedSemaphore::Wait(int timeoutMs) {
    if (!m_sem) return false;
    sem_t* s = static_cast<sem_t*>(m_sem);
    // A negative time polls as well.
    if (timeoutMs <= 0) return ::sem_trywait(s) == 0;
    timespec ts {};
    // sem_timedwait takes an absolute time on the realtime clock, so the monotonic NowMs cannot
    // serve here.
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // tv_nsec must stay below one second: 1500 ms added to 0.7 s gives 1 s and 1200000000 ns,
    // carried over to 2 s and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    while (::sem_timedwait(s, &ts) != 0) {
        // After a signal the wait resumes with the same absolute end, so it does not grow longer.
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace platform
