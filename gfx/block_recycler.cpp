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

std::mutex g_mutex;
std::deque<Kept> g_kept;  // oldest first
std::size_t g_bytes = 0;

}  // namespace

void* TakeBlock(std::size_t size) {
    if (size < kSmallest) return nullptr;
    std::lock_guard lock(g_mutex);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->size != size) continue;
        void* block = it->block;
        g_bytes -= it->size;
        g_kept.erase(it);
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
        g_kept.push_back({block, size});
        g_bytes += size;
        while (g_kept.size() > kMostBlocks || g_bytes > kMostBytes) {
            evicted.push_back(g_kept.front());
            g_bytes -= g_kept.front().size;
            g_kept.pop_front();
        }
    }
    for (const Kept& k : evicted) std::free(k.block);
}

}  // namespace gfx::detail
