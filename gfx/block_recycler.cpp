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

std::mutex g_mutex;

struct Kept {
    void* block;
    std::size_t size;
};

// The kept blocks go back to the system when the program ends.
struct Store {
    std::deque<Kept> kept;  // oldest first
    std::size_t bytes = 0;
    bool closed = false;  // blocks freed after the end are freed at once
    ~Store() {
        std::lock_guard lock(g_mutex);
        for (const Kept& k : kept) std::free(k.block);
        kept.clear();
        closed = true;
    }
};

Store g_store;

}  // namespace

void* TakeBlock(std::size_t size) {
    if (size < kSmallest) return nullptr;
    std::lock_guard lock(g_mutex);
    for (auto it = g_store.kept.begin(); it != g_store.kept.end(); ++it) {
        if (it->size != size) continue;
        void* block = it->block;
        g_store.bytes -= it->size;
        g_store.kept.erase(it);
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
    std::deque<Kept> evicted;
    {
        std::lock_guard lock(g_mutex);
        g_store.kept.push_back({block, size});
        g_store.bytes += size;
        while (g_store.closed && !g_store.kept.empty()) {
            evicted.push_back(g_store.kept.front());
            g_store.bytes -= g_store.kept.front().size;
            g_store.kept.pop_front();
        }
        while (g_store.kept.size() > kMostBlocks || g_store.bytes > kMostBytes) {
            evicted.push_back(g_store.kept.front());
            g_store.bytes -= g_store.kept.front().size;
            g_store.kept.pop_front();
        }
    }
    for (const Kept& k : evicted) std::free(k.block);
}

}  // namespace gfx::detail
