#include "players/loader/player_loader.h"

#include <dlfcn.h>

#include <unistd.h>

#include <cctype>
#include <utility>

namespace players {

namespace {

int Index(PlayerKind kind) { return static_cast<int>(kind); }

const char* KindName(PlayerKind kind) {
    switch (kind) {
        case PlayerKind::MovieLayer: return "movie layer";
        case PlayerKind::Movie: return "movie player";
        case PlayerKind::Model3D: return "3D viewer";
    }
    return "player";
}

// The players' libraries sit beside the library (or program) holding this loader, as the
// $ORIGIN run path says. dlopen finds a bare name through its caller's run path, but a
// sanitizer's dlopen interceptor becomes the caller and has none; so a bare name is looked
// for beside this code first.
std::string BesideThisCode(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KindName), &info) || !info.dli_fname) return name;
    std::string self = info.dli_fname;
    if (self.empty() || self[0] != '/') {  // the program itself is named as it was started
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return name;
        self.assign(exe, static_cast<size_t>(n));
    }
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) return name;
    const std::string beside = self.substr(0, slash + 1) + name;
    return ::access(beside.c_str(), F_OK) == 0 ? beside : name;
}

}  // namespace

bool PlayerForMediaName(const std::string& name, PlayerKind& kind) {
    std::string path = name;
    if (path.find("://") != std::string::npos) path = path.substr(0, path.find_first_of("?#"));
    const size_t slash = path.find_last_of("/\\");
    std::string ext = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = ext.rfind('.');
    ext = dot == std::string::npos ? std::string() : ext.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "swf") return false;
    kind = ext == "mov" ? PlayerKind::MovieLayer : ext == "x" || ext == "ex" ? PlayerKind::Model3D : PlayerKind::Movie;
    return true;
}

PlayerLoader::Names PlayerLoader::DefaultNames() {
    return {"libQuorvaneQTU.so", "libMirovelleU.so", "libGravimonU.so"};
}

PlayerLoader::PlayerLoader(Names names) : m_names(std::move(names)) {}

PlayerLoader::~PlayerLoader() { Shutdown(); }

PlayerLoader& PlayerLoader::Instance() {
    static PlayerLoader loader;
    return loader;
}

void PlayerLoader::SetLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(m_mutex);
    m_log = std::move(log);
}

void* PlayerLoader::OpenLocked(PlayerKind kind) {
    const int i = Index(kind);
    if (m_handles[i]) return m_handles[i];
    if (m_shutDown || !m_errors[i].empty()) return nullptr;  // a failed open is not retried
    // The players' own libraries come first: a symbol of theirs never resolves to another's.
    void* handle = dlopen(BesideThisCode(m_names[i]).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        m_errors[i] = std::string("cannot load the ") + KindName(kind) + " library " + m_names[i] + ": " +
                      (why ? why : "unknown error");
        if (m_log) m_log(m_errors[i]);
        return nullptr;
    }
    m_handles[i] = handle;
    if (m_log) m_log(std::string("loaded the ") + KindName(kind) + " library " + m_names[i]);
    return handle;
}

int PlayerLoader::StartMovieLayerLocked() {
    if (m_qtAnswer >= 0) return m_qtAnswer;
    void* lib = OpenLocked(PlayerKind::MovieLayer);
    if (!lib) return 0;  // asked again later only to report the same failure
    using InitFn = int (*)();
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "InitQT"));
    if (!init) {
        m_errors[Index(PlayerKind::MovieLayer)] = "the movie layer library " + m_names[0] + " has no InitQT";
        if (m_log) m_log(m_errors[Index(PlayerKind::MovieLayer)]);
        m_qtAnswer = 0;
        return 0;
    }
    m_qtAnswer = init();
    if (m_log) m_log("movie layer started: " + std::to_string(m_qtAnswer));
    return m_qtAnswer;
}

void* PlayerLoader::Library(PlayerKind kind) {
    std::lock_guard lock(m_mutex);
    if (kind == PlayerKind::MovieLayer || kind == PlayerKind::Movie) StartMovieLayerLocked();
    return OpenLocked(kind);
}

void* PlayerLoader::Symbol(PlayerKind kind, const char* name) {
    void* lib = Library(kind);
    return lib ? dlsym(lib, name) : nullptr;
}

void PlayerLoader::Prepare(PlayerKind kind) {
    // Only the threads' own lock here: the loader's lock is held through a library's open and
    // the movie layer's start, which take seconds on a busy machine, and the page view asks
    // from its paint. The thread finds a library already open, or already failed, at once.
    std::lock_guard lock(m_threadsMutex);
    const int i = Index(kind);
    if (m_shutDown.load() || m_preparing[i]) return;
    m_preparing[i] = true;
    m_threads.emplace_back([this, kind] { Library(kind); });
}

int PlayerLoader::MovieLayerStarted() {
    std::lock_guard lock(m_mutex);
    return StartMovieLayerLocked();
}

bool PlayerLoader::IsOpen(PlayerKind kind) const {
    std::lock_guard lock(m_mutex);
    return m_handles[Index(kind)] != nullptr;
}

std::string PlayerLoader::Error(PlayerKind kind) const {
    std::lock_guard lock(m_mutex);
    return m_errors[Index(kind)];
}

void PlayerLoader::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        m_shutDown = true;
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    std::lock_guard lock(m_mutex);
    if (m_qtAnswer == 1) {
        void* lib = m_handles[Index(PlayerKind::MovieLayer)];
        using ExitFn = void (*)();
        if (auto exitQt = lib ? reinterpret_cast<ExitFn>(dlsym(lib, "ExitQT")) : nullptr) exitQt();
    }
    m_qtAnswer = 0;  // ExitQT runs once
}

}  // namespace players
