/*
 * Packs a model's records into bytes, unpacks and checks them, and runs the conversation with the
 * helper that produces them. PutModel and DeserializeModel walk the same fields in the same order,
 * so a change to one needs the same change in the other. A load goes from ImportModelInHelper to
 * ModelHelper::Import, which creates a memory file, sends it with the path over a socket, waits
 * for a wait status, then maps the file and hands its bytes to DeserializeModel. One mutex guards
 * the socket, the process id and the owner, so loads run one after another.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "players/model3d/core/model_import.h"

extern char** environ;

namespace model3d {
namespace {

constexpr uint32_t kMagic = 0x4C444D51;  // "QMDL"
// From this size on, an array is worth a MakeResident call before it is filled: with 4 KiB pages,
// 256 KiB is already 64 separate page faults.
constexpr size_t kLargeArrayBytes = size_t {256} << 10;

// Writes the records into memory of a known size, or (without one) only counts their bytes.
class Writer {
public:
    Writer() = default;
    explicit Writer(uint8_t* out) : m_out(out) {}
    // Copies the raw bytes of v in this machine's own layout, so T must hold no pointers, and both
    // ends must be built with the same record types.
    template <class T>
    void Put(const T& v) {
        Bytes(&v, sizeof v);
    }
    // A 32-bit length, then the characters without a terminator: "ab" takes 4 + 2 = 6 bytes.
    void Str(const std::string& s) {
        Put<uint32_t>(static_cast<uint32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    template <class T>
    void Array(const std::vector<T>& v) {
        Put<uint32_t>(static_cast<uint32_t>(v.size()));
        Bytes(v.data(), v.size() * sizeof(T));
    }
    size_t Size() const { return m_size; }

private:
    void Bytes(const void* p, size_t n) {
        // Nothing here checks for room: the memory must be as large as a counting pass over the
        // same records reported. The test on n keeps memcpy away from the null pointer an empty
        // vector may give.
        if (m_out && n) std::memcpy(m_out + m_size, p, n);
        m_size += n;
    }
    uint8_t* m_out = nullptr;
    size_t m_size = 0;
};

// Walks bytes it does not own, which must outlive it. A call that returns false may already have
// consumed a count, so the position means nothing afterwards and reading has to stop there.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    template <class T>
    bool Get(T& v) {
        // Compares sizes instead of advancing the pointer first, since a pointer formed beyond the
        // end of the data is already undefined.
        if (static_cast<size_t>(m_end - m_p) < sizeof v) return false;
        std::memcpy(&v, m_p, sizeof v);
        m_p += sizeof v;
        return true;
    }
    // A count of items of itemSize bytes each that the remaining bytes can hold.
    bool Count(uint32_t& n, size_t itemSize) {
        // The product is taken in 64 bits: 0x40000000 items of 12 bytes come to 0x300000000, which
        // would wrap to 0 in 32 bits and pass. Because of this test, a count cannot make the
        // caller allocate for items the data has no room for.
        return Get(n) && static_cast<uint64_t>(n) * itemSize <= static_cast<uint64_t>(m_end - m_p);
    }
    bool Str(std::string& s) {
        uint32_t n;
        if (!Count(n, 1)) return false;
        s.assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return true;
    }
    template <class T>
    bool Array(std::vector<T>& v) {
        uint32_t n;
        if (!Count(n, sizeof(T))) return false;
        // Large arrays are made resident in one call before they are filled: cheaper than a
        // fault for every page of fresh memory.
        v.clear();
        v.reserve(n);
        // Runs between reserve and resize, when the memory exists but has not been touched. The
        // result is ignored because a refusal costs only time: the pages are then faulted in as
        // resize writes them.
        if (n * sizeof(T) >= kLargeArrayBytes) MakeResident(v.data(), n * sizeof(T));
        v.resize(n);
        if (n > 0) std::memcpy(static_cast<void*>(v.data()), m_p, n * sizeof(T));
        m_p += n * sizeof(T);
        return true;
    }
    bool AtEnd() const { return m_p == m_end; }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

void PutMaterial(Writer& w, const Material& m) {
    w.Put(m.diffuse);
    w.Put(m.ambient);
    w.Put(m.specular);
    w.Put(m.emissive);
    w.Put(m.power);
    w.Str(m.textureName);
}

bool GetMaterial(Reader& r, Material& m) {
    return r.Get(m.diffuse) && r.Get(m.ambient) && r.Get(m.specular) && r.Get(m.emissive) && r.Get(m.power) &&
           r.Str(m.textureName);
}

// With allowNone, -1 passes as "no such item"; other negative values never do. A size of 0 leaves
// -1 as the one index that can pass, which is how frame 0 is kept from having a parent.
bool InRange(int index, size_t size, bool allowNone) {
    return (allowNone && index == -1) || (index >= 0 && static_cast<size_t>(index) < size);
}

}  // namespace

namespace {

void PutModel(Writer& w, HResult code, const std::string& reason, const ImportedModel& model) {
    w.Put(kMagic);
    w.Put(code);
    w.Str(reason);
    // A failure carries only its code and reason. DeserializeModel relies on this and expects the
    // bytes to end here when the code is negative.
    if (code < 0) return;
    w.Put<uint32_t>(static_cast<uint32_t>(model.frames.size()));
    for (const Frame& f : model.frames) {
        w.Str(f.name);
        w.Put(f.local);
        w.Put(f.parent);
        w.Put(f.firstChild);
        w.Put(f.nextSibling);
        w.Array(f.meshes);
    }
    w.Array(model.topLevel);
    w.Put<uint32_t>(static_cast<uint32_t>(model.meshes.size()));
    for (const MeshContainer& m : model.meshes) {
        w.Str(m.name);
        w.Put(m.frame);
        w.Array(m.positions);
        w.Array(m.normals);
        w.Array(m.uvs);
        w.Array(m.indices);
        PutMaterial(w, m.material);
        w.Put<uint32_t>(static_cast<uint32_t>(m.bones.size()));
        for (const Bone& b : m.bones) {
            w.Str(b.name);
            w.Put(b.offset);
            w.Put(b.frame);
            w.Array(b.weights);
        }
    }
    // The animation is optional, so a byte of 1 or 0 says whether its fields follow.
    w.Put<uint8_t>(model.animation ? 1 : 0);
    if (model.animation) {
        const Animation& a = *model.animation;
        w.Put(a.ticksPerSecond);
        w.Put(a.duration);
        w.Put<uint32_t>(static_cast<uint32_t>(a.channels.size()));
        for (const AnimationChannel& c : a.channels) {
            w.Put(c.frame);
            w.Array(c.positions);
            w.Array(c.rotations);
            w.Array(c.scalings);
            w.Put(c.basePosition);
            w.Put(c.baseScaling);
            w.Put(c.baseRotation);
        }
    }
}

}  // namespace

// Runs PutModel twice, first to count and then to write. Both passes take the same path through
// the same records, so the size found by the first is exactly what the second fills.
std::vector<uint8_t> SerializeModel(HResult code, const std::string& reason, const ImportedModel& model) {
    Writer count;
    PutModel(count, code, reason, model);
    std::vector<uint8_t> bytes(count.Size());
    Writer w(bytes.data());
    PutModel(w, code, reason, model);
    return bytes;
}

int SerializeModelToFile(int fd, HResult code, const std::string& reason, const ImportedModel& model) {
    Writer count;
    PutModel(count, code, reason, model);
    const size_t size = count.Size();
    // The file must have its full length before it is written through the mapping: touching a
    // mapped page beyond the end of a file raises SIGBUS. The size is never 0, which mmap would
    // refuse, because even a failure has its magic, code and reason.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    // A shared mapping puts the bytes into the file itself, where the process holding the other
    // descriptor can read them; a private one would keep them here.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return errno;
    Writer w(static_cast<uint8_t*>(mapped));
    PutModel(w, code, reason, model);
    munmap(mapped, size);
    return 0;
}

// Works in two stages: first it takes the fields in PutModel's order, then it checks the indices
// against the finished arrays, since a record may name one that comes later. On false the model
// may be partly filled, and ReadAnswer empties it.
bool DeserializeModel(const uint8_t* data, size_t size, HResult& code, std::string& reason, ImportedModel& model) {
    model = ImportedModel {};
    Reader r(data, size);
    uint32_t magic = 0;
    if (!r.Get(magic) || magic != kMagic || !r.Get(code) || !r.Str(reason)) return false;
    if (code < 0) return r.AtEnd();
    uint32_t n;
    // The item size is the least a frame can take: the length of its name, its matrix, three
    // indices and the count of its meshes. The counts of bones and channels below are bounded the
    // same way, so resize stays in proportion to the bytes received.
    if (!r.Count(n, 4 + sizeof(Mat4) + 12 + 4)) return false;
    model.frames.resize(n);
    for (Frame& f : model.frames)
        if (!r.Str(f.name) || !r.Get(f.local) || !r.Get(f.parent) || !r.Get(f.firstChild) || !r.Get(f.nextSibling) ||
            !r.Array(f.meshes))
            return false;
    if (!r.Array(model.topLevel) || !r.Count(n, 4)) return false;
    model.meshes.resize(n);
    for (MeshContainer& m : model.meshes) {
        uint32_t bones;
        if (!r.Str(m.name) || !r.Get(m.frame) || !r.Array(m.positions) || !r.Array(m.normals) || !r.Array(m.uvs) ||
            !r.Array(m.indices) || !GetMaterial(r, m.material) || !r.Count(bones, 4 + sizeof(Mat4) + 4 + 4))
            return false;
        m.bones.resize(bones);
        for (Bone& b : m.bones)
            if (!r.Str(b.name) || !r.Get(b.offset) || !r.Get(b.frame) || !r.Array(b.weights)) return false;
    }
    uint8_t hasAnimation = 0;
    if (!r.Get(hasAnimation)) return false;
    if (hasAnimation) {
        model.animation = std::make_unique<Animation>();
        Animation& a = *model.animation;
        if (!r.Get(a.ticksPerSecond) || !r.Get(a.duration) || !r.Count(n, 4 + 12)) return false;
        a.channels.resize(n);
        for (AnimationChannel& c : a.channels)
            if (!r.Get(c.frame) || !r.Array(c.positions) || !r.Array(c.rotations) || !r.Array(c.scalings) ||
                !r.Get(c.basePosition) || !r.Get(c.baseScaling) || !r.Get(c.baseRotation))
                return false;
    }
    // Bytes left over mean the two sides disagree about the layout, so the answer is refused even
    // though each field could be read.
    if (!r.AtEnd()) return false;

    // Every index names something that is there, and parents come before their children.
    const size_t frames = model.frames.size(), meshes = model.meshes.size();
    for (size_t i = 0; i < frames; ++i) {
        const Frame& f = model.frames[i];
        // A parent must have a lower index than its frame, a first child and a next sibling a
        // higher one. Frame 2 may have parent 0, 1 or -1, and links to 3 and up. Following child
        // and sibling links therefore always moves forward and cannot loop.
        if (!InRange(f.parent, i, true) || !InRange(f.firstChild, frames, true) ||
            !InRange(f.nextSibling, frames, true) || (f.firstChild >= 0 && f.firstChild <= static_cast<int>(i)) ||
            (f.nextSibling >= 0 && f.nextSibling <= static_cast<int>(i)))
            return false;
        for (int m : f.meshes)
            if (!InRange(m, meshes, false)) return false;
    }
    for (int t : model.topLevel)
        if (!InRange(t, frames, false) || model.frames[t].parent != -1) return false;
    for (const MeshContainer& m : model.meshes) {
        const size_t vertices = m.positions.size();
        // Normals match the positions one for one, texture coordinates do so or are absent
        // altogether, and the indices form whole triangles.
        if (!InRange(m.frame, frames, false) || m.normals.size() != vertices ||
            (!m.uvs.empty() && m.uvs.size() != vertices) || m.indices.size() % 3 != 0)
            return false;
        for (uint32_t index : m.indices)
            if (index >= vertices) return false;
        for (const Bone& b : m.bones) {
            if (!InRange(b.frame, frames, false)) return false;
            for (auto [vertex, weight] : b.weights)
                if (vertex >= vertices) return false;
        }
    }
    if (model.animation)
        for (const AnimationChannel& c : model.animation->channels)
            if (!InRange(c.frame, frames, false)) return false;
    return true;
}

// Passes the descriptor as SCM_RIGHTS data beside the path. The receiver gets a descriptor of its
// own for the same file, so the sender still has to close answer.
bool SendRequest(int socket, const char* path, size_t size, int answer) {
    iovec io {const_cast<char*>(path), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &answer, sizeof(int));
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a helper that has gone would raise SIGPIPE and by
        // default end the reader; here it becomes a false that leads to a restart.
        const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

// The start is rounded up and the end down to page boundaries, as madvise needs an aligned start.
// With 4 KiB pages, 0x3000 bytes at 0x1100 become 0x2000 to 0x4000, two pages. A range holding no
// whole page gives end <= first and counts as done, which also keeps the subtraction from
// wrapping.
bool MakeResident(void* data, size_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    return end <= first || madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}

// The path arrives without a terminating zero, so the returned length is the only mark of its end.
// A caller must look at answer too: a cut request still returns a positive length, but with answer
// at -1.
ssize_t ReceiveRequest(int socket, char* buffer, size_t size, int& answer) {
    answer = -1;
    iovec io {buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got <= 0) return got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&answer, CMSG_DATA(c), sizeof(int));
    // A cut request names some other file: it is answered as a failure.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && answer >= 0) {
        close(answer);
        answer = -1;
    }
    return got;
}

namespace {

// Covers the wait for one reply. A timeout is not tried again, while a lost helper is, with a
// fresh limit.
constexpr int kHelperTimeoutMs = 60000;

class ModelHelper;
// Declared ahead because the exit handler registered in Start reaches the object through it.
ModelHelper& Helper();

// The helper process, started on the first model and kept while it serves.
class ModelHelper {
public:
    // Holds the mutex for the whole load, so the socket carries one request at a time and the next
    // status read belongs to it. Pid waits for a running load for the same reason.
    HResult Import(const std::string& path, ImportedModel& out, std::string& reason) {
        std::lock_guard lock(m_mutex);
        // An empty path has to stop here: a request of no bytes would look to ReceiveRequest like
        // the end of the connection.
        if (path.empty() || path.size() > kMaxRequestBytes) {
            reason = "the model's name is too long";
            return kInvalidArg;
        }
        // A FIFO or a device named like a model would hold the reader until its time is up.
        if (HResult r = CheckModelFile(path, reason); r < 0) return r;
        const int answer = memfd_create("model3d-answer", MFD_CLOEXEC);
        if (answer < 0) {
            reason = "no memory file for the model reader";
            return kFail;
        }
        const HResult r = Exchange(path, answer, out, reason);
        close(answer);
        return r;
    }

    int Pid() {
        std::lock_guard lock(m_mutex);
        return m_pid;
    }

    // At the end of the program the helper is ended and waited for, so it is not left behind
    // for whoever adopts it. A load still running on another thread keeps it.
    void StopAtExit() {
        // Waiting for the lock could hold up the exit for as long as a load takes, so a busy
        // helper is left alone.
        std::unique_lock lock(m_mutex, std::try_to_lock);
        // A forked copy of this process that exits leaves its parent's helper alone.
        if (lock.owns_lock() && m_owner == getpid()) Stop();
    }

private:
    HResult Exchange(const std::string& path, int answer, ImportedModel& out, std::string& reason) {
        // The helper itself reads no model, so losing it (ended, or gone since the last model)
        // says nothing about this file: a fresh helper is asked once more.
        if (m_socket >= 0 && m_owner != getpid()) {
            // A forked copy of the process that started the helper starts one of its own.
            close(m_socket);
            m_socket = -1;
            // Forgotten, not killed: the process is the parent's child, and this copy could not
            // wait for it.
            m_pid = -1;
        }
        int32_t status = -1;
        Reply reply = Reply::Gone;
        for (int attempt = 0; attempt < 2 && reply == Reply::Gone; ++attempt) {
            if (m_socket < 0 && !Start(reason)) return kFail;
            // The first attempt may have left part of an answer in the file; emptying it keeps
            // those bytes from being read as the second one's.
            if (ftruncate(answer, 0) != 0) {
                reason = "no memory file for the model reader";
                return kFail;
            }
            reply = Ask(path, answer, status);
            // After a timeout the old status could still arrive on this socket and be taken for
            // the next model's, so the connection has to go along with the process.
            if (reply != Reply::Answered) Stop();  // a child still reading dies with it
        }
        if (reply == Reply::TimedOut) {
            reason = "the model took too long to read";
            return kFail;
        }
        if (reply == Reply::Gone) {
            reason = "the model reader stopped";
            return kFail;
        }
        // Tested before the macros below, since -1 is not a wait status they could take apart.
        if (status == -1) {
            reason = "the model reader could not start reading";
            return kFail;
        }
        if (WIFSIGNALED(status)) {
            reason = "the model reader failed on this file (signal " + std::to_string(WTERMSIG(status)) + ")";
            return kInvalidData;
        }
        // On Linux an exit code sits in the second byte of the status: exit 71 arrives as 71 * 256
        // = 18176, and WEXITSTATUS gives 71 back. Other exit codes go on to ReadAnswer, where an
        // empty or unfinished file is refused.
        if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperExitTooLarge) {
            reason = "the model is too large";
            return kInvalidData;
        }
        return ReadAnswer(answer, out, reason);
    }

    enum class Reply { Answered, Gone, TimedOut };

    Reply Ask(const std::string& path, int answer, int32_t& status) {
        if (!Send(path, answer)) return Reply::Gone;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperTimeoutMs);
        for (;;) {
            // Worked out again on each round from a fixed deadline, so signals cannot stretch the
            // wait: interrupted after 45000 ms, the next poll gets 15000. Zero or less never
            // reaches poll, which would take a negative time as "wait forever".
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p {m_socket, POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Reply::TimedOut;
            const ssize_t got = ready > 0 ? recv(m_socket, &status, sizeof status, 0) : -1;
            if (got < 0 && errno == EINTR) continue;
            // The socket keeps message boundaries, so a status arrives whole or not at all. A
            // closed connection also wakes poll, and recv then returns 0, which counts as Gone.
            return got == sizeof status ? Reply::Answered : Reply::Gone;
        }
    }

    // A usable answer can still be a failure: the code and reason returned are then the helper's
    // own. If fstat fails, st stays zeroed and the file is treated like an empty one.
    static HResult ReadAnswer(int answer, ImportedModel& out, std::string& reason) {
        struct stat st {};
        HResult code = kFail;
        bool usable = false;
        if (fstat(answer, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxAnswerBytes) {
            const size_t size = static_cast<size_t>(st.st_size);
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, answer, 0);
            if (mapped != MAP_FAILED) {
                usable = DeserializeModel(static_cast<const uint8_t*>(mapped), size, code, reason, out);
                munmap(mapped, size);
            }
        } else if (st.st_size > 0) {
            reason = "the model is too large";
            return kInvalidData;
        }
        if (!usable) {
            // DeserializeModel may have stopped halfway, so its partial records and any reason it
            // read are replaced.
            out = ImportedModel {};
            reason = "the model reader gave no usable answer";
            return kInvalidData;
        }
        return code;
    }

    bool Send(const std::string& path, int answer) { return SendRequest(m_socket, path.data(), path.size(), answer); }

    // The reader's environment, with the C library told to back large allocations by huge
    // pages: a model's arrays then cost the fresh child a few page faults instead of thousands.
    static std::vector<std::string> HelperEnvironment() {
        static const std::string kHugePages = "glibc.malloc.hugetlb=1";
        std::vector<std::string> environment;
        bool tuned = false;
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) {
                // 15 is the length of "GLIBC_TUNABLES=", so a colon is added only after an
                // existing value: "GLIBC_TUNABLES=a=1" becomes
                // "GLIBC_TUNABLES=a=1:glibc.malloc.hugetlb=1".
                entry += (entry.size() > 15 ? ":" : "") + kHugePages;
                tuned = true;
            }
            environment.push_back(std::move(entry));
        }
        if (!tuned) environment.push_back("GLIBC_TUNABLES=" + kHugePages);
        return environment;
    }

    bool Start(std::string& reason) {
        const std::string helper = platform::ProgramDir() + "/model3d_parse";
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            reason = "no connection to the model reader";
            return false;
        }
        // The helper finds its end as descriptor 3; dup2 onto itself would keep close-on-exec.
        if (fds[1] == kHelperSocket) {
            // Takes the lowest free descriptor from 4 up. A failure gives -1, which skips the
            // spawn below and ends in the common error path.
            const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
            close(fds[1]);
            fds[1] = moved;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Must come before the /dev/null actions: if the reader runs with a standard stream
        // closed, the socket may itself be descriptor 0, 1 or 2, and opening /dev/null there first
        // would replace it.
        posix_spawn_file_actions_adddup2(&actions, fds[1], kHelperSocket);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
        std::vector<std::string> environment = HelperEnvironment();
        // These pointers lead into the strings of environment, which must stay unchanged until
        // posix_spawn has returned.
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = fds[1] >= 0 ? posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, envp.data()) : -1;
        posix_spawn_file_actions_destroy(&actions);
        // The reader must not keep the helper's end open: while it did, the helper's death would
        // not close the connection, and Ask would wait for its full time.
        if (fds[1] >= 0) close(fds[1]);
        if (spawned != 0 || pid <= 0) {
            close(fds[0]);
            reason = "the model reader " + helper + " could not start";
            return false;
        }
        m_socket = fds[0];
        m_pid = pid;
        m_owner = getpid();
        // The static makes the registration happen once, however often the helper is restarted.
        static const bool registered = std::atexit([] { Helper().StopAtExit(); }) == 0;
        (void)registered;
        return true;
    }

    // Leaves both fields at -1, from which Exchange starts a new helper, and may be called when
    // nothing runs. The test on m_pid matters, as kill with -1 would signal every process it may
    // reach. waitpid then collects the ended child so no zombie remains.
    void Stop() {
        if (m_socket >= 0) close(m_socket);
        m_socket = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

    static constexpr int kHelperSocket = 3;
    std::mutex m_mutex;
    int m_socket = -1;
    pid_t m_pid = -1;
    pid_t m_owner = -1;  // the process that started the helper
};

// Never destroyed, so no load can outlive it; see StopAtExit.
ModelHelper& Helper() {
    static auto* helper = new ModelHelper;
    return *helper;
}

}  // namespace

HResult CheckModelFile(const std::string& path, std::string& reason) {
    struct stat st {};
    // Looks at the file without opening it, so a FIFO cannot block here. Links are followed, and
    // one that leads to a regular file is accepted.
    if (stat(path.c_str(), &st) != 0) {
        reason = std::string("the model file cannot be read: ") + std::strerror(errno);
        return kNotFound;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "the model is not a regular file";
        return kInvalidData;
    }
    return kOk;
}

size_t AllocationBoundFor(size_t size) {
    // Room for the reading library's fixed tables, and a generous multiple of the file for
    // its arrays (a text vertex of a few bytes becomes a few dozen).
    constexpr size_t kFloor = size_t {64} << 20;
    constexpr size_t kPerByte = 64;
    constexpr size_t kMax = size_t {1} << 40;
    // A file of 1 MiB gets 64 + 64 = 128 MiB. Comparing before multiplying keeps size * kPerByte
    // from overflowing, and at the threshold both branches give the same 1 TiB, so the bound never
    // drops as files grow.
    return size >= (kMax - kFloor) / kPerByte ? kMax : kFloor + size * kPerByte;
}

HResult ImportModelInHelper(const std::string& path, ImportedModel& out, std::string& reason) {
    return Helper().Import(path, out, reason);
}

int ModelHelperPid() { return Helper().Pid(); }

}  // namespace model3d
