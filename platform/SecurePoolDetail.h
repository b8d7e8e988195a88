// The secure pool's seams, for this tree's own code and tests (never installed): the zero
// pass that the platform string wipes with, and hooks through which the audits count, scan
// and fail the pool's blocks as they do the free store's.
#pragma once

#include <cstddef>

namespace secure_pool_detail {

// Overwrites `size` bytes at `block` with zeros, in a way the optimiser cannot drop as dead
// stores (the release follows at once). One pass: the memory is about to be reused, not
// inspected physically.
void Wipe(void* block, std::size_t size) noexcept;

// Counts a free-store block that has become secret after it was made (the platform string
// marks a block in place) as a fallback block of `size` bytes, so that its release through
// SecureRelease balances the count.
void Adopt(std::size_t size) noexcept;

// Whether `block` lies in the pool's reservation.
bool InPool(const void* block) noexcept;

// What the pool does with an allocation it has a block for: serve it, refuse it as if it were
// full (the free store serves), or fail it (std::bad_alloc).
enum class Gate { kServe, kRefuse, kFail };
using AllocationGate = Gate (*)(std::size_t size);
// Null (the start) serves every allocation.
void SetAllocationGate(AllocationGate gate) noexcept;

// Called for every block that goes back to the pool's free lists, after its wipe, with the
// size its owner asked for. Blocks that go back to the free store are not reported here:
// they reach `operator delete`.
using ReleaseObserver = void (*)(const void* block, std::size_t size);
void SetReleaseObserver(ReleaseObserver observer) noexcept;

}  // namespace secure_pool_detail
