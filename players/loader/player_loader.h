#pragma once
// The one place the reader opens its players' libraries: each is opened when a page first
// shows a media item it plays, not at start-up, so a book without media never maps
// GStreamer, the movie player or the 3D viewer. The movie layer (InitQT of QuorvaneQTU) is
// started at its first need and its answer kept; ExitQT runs at the end only when InitQT ran
// and said yes. A library that cannot be opened is reported (log and Error) and stays
// unopened; its media items take their player's failure road.
//
// Thread-safe: any thread may ask; Prepare() opens on a thread of the loader's own, so the
// UI thread never waits for a library to load.
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace players {

enum class PlayerKind {
    MovieLayer,  // QuorvaneQTU: GStreamer's start and stop for every movie of the reader
    Movie,       // MirovelleU: the movie player's window and media graph
    Model3D,     // GravimonU: the 3D viewer's window and model
};
constexpr int kPlayerKinds = 3;

// The player a media item's name asks for, by the extension of its last path segment (an
// address's query and fragment left out): "swf" none (Flash is never played here), "mov" the
// movie layer's QuickTime player, "x" or "ex" the 3D viewer, anything else the movie player.
// False for none.
bool PlayerForMediaName(const std::string& name, PlayerKind& kind);

class PlayerLoader {
public:
    using Names = std::array<std::string, kPlayerKinds>;
    // The libraries' file names, found as the program's own libraries are (its RUNPATH).
    static Names DefaultNames();
    explicit PlayerLoader(Names names = DefaultNames());
    ~PlayerLoader();  // Shutdown()
    PlayerLoader(const PlayerLoader&) = delete;
    PlayerLoader& operator=(const PlayerLoader&) = delete;

    // The reader's one loader.
    static PlayerLoader& Instance();

    // Where failures are told (the reader's log); none by default.
    void SetLog(std::function<void(const std::string&)> log);

    // Opens `kind`'s library now on the calling thread when it is not open yet (the movie
    // layer is started too); the library's handle, or nullptr when it cannot be opened.
    void* Library(PlayerKind kind);
    // The address of `name` in `kind`'s library (opened first when needed); nullptr when
    // the library or the name is missing.
    void* Symbol(PlayerKind kind, const char* name);
    // Opens `kind`'s library on the loader's thread and returns at once. A movie or the
    // movie layer prepares GStreamer's start too.
    void Prepare(PlayerKind kind);

    // InitQT's answer (1: GStreamer and the elements movies need are there), asked at the
    // first call and kept; 0 when the library cannot be opened.
    int MovieLayerStarted();
    // Whether `kind`'s library is open now (asks for nothing).
    bool IsOpen(PlayerKind kind) const;
    // Why `kind`'s library could not be opened; empty when it was not tried or opened.
    std::string Error(PlayerKind kind) const;

    // Waits for the loader's thread, and stops the movie layer (ExitQT) when InitQT ran and
    // answered 1. The libraries stay mapped to the end of the process (players' objects may
    // still live in static storage). Later requests open nothing.
    void Shutdown();

private:
    void* OpenLocked(PlayerKind kind);
    int StartMovieLayerLocked();

    Names m_names;
    mutable std::mutex m_mutex;
    std::array<void*, kPlayerKinds> m_handles{};
    std::array<std::string, kPlayerKinds> m_errors;
    int m_qtAnswer = -1;  // -1: InitQT not asked yet
    std::atomic<bool> m_shutDown{false};
    std::function<void(const std::string&)> m_log;
    // The preparing threads, apart from the loader's lock so that asking never waits for a load.
    std::mutex m_threadsMutex;
    std::array<bool, kPlayerKinds> m_preparing{};
    std::vector<std::thread> m_threads;
};

}  // namespace players
