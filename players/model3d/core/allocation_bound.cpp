/*
 * Replaces the global unaligned operator new and delete with malloc and free, and checks each
 * requested size against one process-wide limit. AllocationBound sets that limit and puts the
 * earlier one back when it ends. A shared counter of refusals, compared with its value at
 * construction, tells whether a request went over.
 */
#include "players/model3d/core/allocation_bound.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace model3d {
namespace {

std::atomic<size_t> g_bound {0};
std::atomic<unsigned long> g_refused {0};

void* Allocate(std::size_t size) {
    const size_t bound = g_bound.load(std::memory_order_relaxed);
    if (bound != 0 && size > bound) {
        g_refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    for (;;) {
        // malloc(0) may return null, which would look like exhausted memory, so a zero size asks
        // for one byte.
        if (void* p = std::malloc(size ? size : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // A handler that returns gets another try, so one that neither frees memory nor throws
        // keeps this looping.
        handler();
    }
}

}  // namespace

// The exchange keeps the outer limit, so nested bounds must end in reverse order.
AllocationBound::AllocationBound(size_t bytes)
    : m_previous(g_bound.exchange(bytes)), m_refusedBefore(g_refused.load()) {}

AllocationBound::~AllocationBound() { g_bound.store(m_previous); }

// Refusals on other threads or under a nested bound count too.
bool AllocationBound::Refused() const { return g_refused.load() != m_refusedBefore; }

}  // namespace model3d

void* operator new(std::size_t size) { return model3d::Allocate(size); }
void* operator new[](std::size_t size) { return model3d::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return model3d::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
