#pragma once
#include <memory>
#include <vector>

// The document library's objects of a closed book end on a thread of their own: their
// destructors stop and join the library's workers (bounded waits of seconds at worst), which
// the close has no need to wait for once the book is saved. Nothing the close must finish
// (saving into the book) may be left to these destructors.
namespace library_release {

// Drops the given references, in their order, after everything handed over earlier. The
// objects live on until then; whatever else still holds them keeps them longer, the caller
// included: move the references in (no braced list, whose copies stay with the caller until
// the call returns). At program exit what is left is released before the process ends
// (within a bound).
void ReleaseLater(std::vector<std::shared_ptr<void>> objects);

// Waits up to timeoutMs until everything handed over so far has been dropped and the thread
// that did it has ended.
bool WaitReleased(int timeoutMs);

}  // namespace library_release
