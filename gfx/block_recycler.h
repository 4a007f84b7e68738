#pragma once
// Pixel blocks of pictures and images kept for the next one of the same size. A block of a
// page picture is tens of megabytes; taking it afresh from the system for every render costs
// a page fault per 4 KB, which can cost more than the render. A few freed blocks wait here
// (a bounded number and amount) for an allocation of exactly their size.
#include <cstddef>

namespace gfx::detail {

// A kept block of exactly `size` bytes, its contents left as they were; null when none.
void* TakeBlock(std::size_t size);
// Keeps `block` (malloc'ed, `size` bytes) for reuse, or frees it.
void GiveBlock(void* block, std::size_t size);

}  // namespace gfx::detail
