#pragma once
// A bound on single allocations while a model is read. A count in a crafted file can ask the
// reading library for tens of gigabytes at once; with a bound set, such a request throws
// std::bad_alloc (which the reader catches) instead of reaching the allocator. The programs
// that read models (the parse helper, the parse fuzz target, the core's tests) carry the
// replaced global allocation functions of allocation_bound.cpp (all of the unaligned ones,
// so every delete meets its own new); without a bound they only allocate.
#include <cstddef>

namespace model3d {

// Sets the bound for its lifetime (0: none) and says whether a request went over it.
class AllocationBound {
public:
    explicit AllocationBound(size_t bytes);
    ~AllocationBound();
    AllocationBound(const AllocationBound&) = delete;
    AllocationBound& operator=(const AllocationBound&) = delete;
    bool Refused() const;

private:
    size_t m_previous;
    unsigned long m_refusedBefore;
};

}  // namespace model3d
