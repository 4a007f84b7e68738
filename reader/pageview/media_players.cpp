/*
 * Supplies the media host's player-making services from libraries opened on demand. The first
 * readiness query for a library starts a detached thread that looks up its factory function, and
 * later queries return true once that pointer is published. The make functions only read the
 * published pointer, so they never wait for a load and give null before one has succeeded. All the
 * closures share one state block, which lives as long as any of them or a running thread.
 */
#include "reader/pageview/media_players.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/ui_call.h"

namespace {

// The atomics are read without the lock, while the mutex guards asked and waiting. The arrays are
// indexed by Slot().
struct Factories {
    std::array<std::atomic<void*>, 3> functions{};
    std::atomic<int> quickTime{-1};  // InitQT's answer once the movie layer is open
    std::mutex mutex;
    std::array<bool, 3> asked{};
    std::array<std::vector<std::function<void()>>, 3> waiting;
};

// Movie and Flash share slot 0, so a query for either one starts the same single load.
int Slot(MediaKind kind) {
    switch (kind) {
        case MediaKind::QuickTime: return 1;
        case MediaKind::Model: return 2;
        default: return 0;
    }
}

players::PlayerKind LibraryOf(int slot) {
    return slot == 1 ? players::PlayerKind::MovieLayer : slot == 2 ? players::PlayerKind::Model3D : players::PlayerKind::Movie;
}

const char* FactoryOf(int slot) {
    return slot == 1 ? players::kCreateHostedQuickTime : slot == 2 ? players::kCreateHostedModel : players::kCreateHostedMovie;
}

// The library's preparation run before its first player is made; none for the movie players.
const char* PreparationOf(int slot) { return slot == 2 ? players::kPrepareHostedModel : nullptr; }

}  // namespace

CMediaHost::Services LoaderMediaServices(players::PlayerLoader& loader) {
    auto factories = std::make_shared<Factories>();
    CMediaHost::Services s;
    // The loader is held by reference, also by the detached thread, so it must outlive both.
    s.playersReady = [factories, &loader](MediaKind kind, std::function<void()> ready) {
        const int slot = Slot(kind);
        if (factories->functions[slot].load()) return true;
        std::lock_guard lock(factories->mutex);
        if (ready) factories->waiting[slot].push_back(std::move(ready));
        if (factories->asked[slot]) return false;
        factories->asked[slot] = true;
        std::thread([factories, &loader, slot] {
            void* fn = loader.Symbol(LibraryOf(slot), FactoryOf(slot));
            if (slot == 1 && fn) factories->quickTime = loader.MovieLayerStarted();
            if (fn && PreparationOf(slot))
                if (auto prepare = reinterpret_cast<players::PrepareHostedPlayersFn>(loader.Symbol(LibraryOf(slot), PreparationOf(slot))))
                    prepare();
            // Stored last: whoever sees a non-null pointer also finds the preparation run and, for
            // slot 1, the start answer in place of -1.
            factories->functions[slot] = fn;
            std::vector<std::function<void()>> waiting;
            {
                std::lock_guard lock(factories->mutex);
                waiting.swap(factories->waiting[slot]);
            }
            // The callbacks swapped out above are dropped uncalled, and asked stays true, so a
            // failed load is not repeated.
            if (!fn) return;  // the loader logged why
            platform::UiPost([waiting] {
                for (const auto& ready : waiting) ready();
            });
        }).detach();
        return false;
    };
    s.quickTimeStarted = [factories] { return factories->quickTime.load(); };
    s.makeMovie = [factories](const players::HostRect& rect) -> players::IHostedMovie* {
        auto fn = reinterpret_cast<players::CreateHostedMovieFn>(factories->functions[0].load());
        return fn ? fn(&rect) : nullptr;
    };
    s.makeQuickTime = [factories]() -> players::IHostedQuickTime* {
        auto fn = reinterpret_cast<players::CreateHostedQuickTimeFn>(factories->functions[1].load());
        return fn ? fn() : nullptr;
    };
    s.makeModel = [factories]() -> players::IHostedModel* {
        auto fn = reinterpret_cast<players::CreateHostedModelFn>(factories->functions[2].load());
        return fn ? fn() : nullptr;
    };
    return s;
}
