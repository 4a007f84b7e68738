#include "gfx/block_recycler.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace gfx::detail {
namespace {

// Small blocks come back from the allocator's own free lists cheaply; only large ones wait.
constexpr std::size_t kSmallest = std::size_t{1} << 20;
constexpr std::size_t kMostBlocks = 3;
constexpr std::size_t kMostBytes = std::size_t{96} << 20;

struct Kept {
    void* block;
    std::size_t size;
};

struct Store {
    std::mutex mutex;
    std::deque<Kept> kept;  // oldest first
    std::size_t bytes = 0;
};

// Never destroyed: a thread still ending while the program exits may free a picture after the
// program's static objects are gone. The blocks it keeps go back to the system with the process.
Store& TheStore() {
    static Store* const store = new Store;
    return *store;
}

}  // namespace

void* TakeBlock(std::size_t size) {
    if (size < kSmallest) return nullptr;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    for (auto it = store.kept.begin(); it != store.kept.end(); ++it) {
        if (it->size != size) continue;
        void* block = it->block;
        store.bytes -= it->size;
        store.kept.erase(it);
        return block;
    }
    return nullptr;
}

void GiveBlock(void* block, std::size_t size) {
    if (!block) return;
    if (size < kSmallest || size > kMostBytes) {
        std::free(block);
        return;
    }
    Store& store = TheStore();
    std::deque<Kept> evicted;
    {
        std::lock_guard lock(store.mutex);
        store.kept.push_back({block, size});
        store.bytes += size;
        while (store.kept.size() > kMostBlocks || store.bytes > kMostBytes) {
            evicted.push_back(store.kept.front());
            store.bytes -= store.kept.front().size;
            store.kept.pop_front();
        }
    }
    for (const Kept& k : evicted) std::free(k.block);
}

}  // namespace gfx::detail
