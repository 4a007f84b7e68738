#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>

#include "platform/paths.h"
#include "players/model3d/core/model_import.h"

extern char** environ;

namespace model3d {
namespace {

constexpr uint32_t kMagic = 0x4C444D51;  // "QMDL"
constexpr size_t kMaxAnswerBytes = size_t {1} << 30;
constexpr int kHelperTimeoutMs = 60000;

class Writer {
public:
    template <class T>
    void Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    void Str(const std::string& s) {
        Put<uint32_t>(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    template <class T>
    void Array(const std::vector<T>& v) {
        Put<uint32_t>(static_cast<uint32_t>(v.size()));
        if (v.empty()) return;
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
    }
    std::vector<uint8_t> bytes;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    template <class T>
    bool Get(T& v) {
        if (static_cast<size_t>(m_end - m_p) < sizeof v) return false;
        std::memcpy(&v, m_p, sizeof v);
        m_p += sizeof v;
        return true;
    }
    // A count of items of itemSize bytes each that the remaining bytes can hold.
    bool Count(uint32_t& n, size_t itemSize) {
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
        v.resize(n);
        if (n > 0) std::memcpy(v.data(), m_p, n * sizeof(T));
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

bool InRange(int index, size_t size, bool allowNone) {
    return (allowNone && index == -1) || (index >= 0 && static_cast<size_t>(index) < size);
}

}  // namespace

std::vector<uint8_t> SerializeModel(HResult code, const std::string& reason, const ImportedModel& model) {
    Writer w;
    // The bulk is the meshes' arrays: room for them at once, so the answer is never copied
    // while it grows.
    size_t estimate = 4096 + model.frames.size() * (sizeof(Frame) + 64);
    for (const MeshContainer& m : model.meshes) {
        estimate += m.positions.size() * (2 * sizeof(Vec3) + sizeof(m.uvs[0])) + m.indices.size() * 4 + 256;
        for (const Bone& b : m.bones) estimate += b.weights.size() * sizeof(b.weights[0]) + sizeof(Mat4) + 64;
    }
    w.bytes.reserve(estimate);
    w.Put(kMagic);
    w.Put(code);
    w.Str(reason);
    if (code < 0) return w.bytes;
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
    return std::move(w.bytes);
}

bool DeserializeModel(const uint8_t* data, size_t size, HResult& code, std::string& reason, ImportedModel& model) {
    model = ImportedModel {};
    Reader r(data, size);
    uint32_t magic = 0;
    if (!r.Get(magic) || magic != kMagic || !r.Get(code) || !r.Str(reason)) return false;
    if (code < 0) return r.AtEnd();
    uint32_t n;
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
    if (!r.AtEnd()) return false;

    // Every index names something that is there, and parents come before their children.
    const size_t frames = model.frames.size(), meshes = model.meshes.size();
    for (size_t i = 0; i < frames; ++i) {
        const Frame& f = model.frames[i];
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

HResult ImportModelInHelper(const std::string& path, ImportedModel& out, std::string& reason) {
    const std::string helper = platform::ProgramDir() + "/model3d_parse";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        reason = "no pipe for the model reader";
        return kFail;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0 || pid <= 0) {
        close(fds[0]);
        reason = "the model reader " + helper + " could not start";
        return kFail;
    }

    std::vector<uint8_t> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperTimeoutMs);
    bool timedOut = false, tooLarge = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p {fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        uint8_t buf[65536];
        const ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (answer.size() + static_cast<size_t>(got) > kMaxAnswerBytes) {
            tooLarge = true;
            break;
        }
        answer.insert(answer.end(), buf, buf + got);
    }
    close(fds[0]);
    if (timedOut || tooLarge) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        reason = "the model took too long to read";
        return kFail;
    }
    if (tooLarge) {
        reason = "the model is too large";
        return kInvalidData;
    }
    if (WIFSIGNALED(status)) {
        reason = "the model reader failed on this file (signal " + std::to_string(WTERMSIG(status)) + ")";
        return kInvalidData;
    }
    HResult code = kFail;
    if (!DeserializeModel(answer.data(), answer.size(), code, reason, out)) {
        out = ImportedModel {};
        reason = "the model reader gave no usable answer";
        return kInvalidData;
    }
    return code;
}

}  // namespace model3d
