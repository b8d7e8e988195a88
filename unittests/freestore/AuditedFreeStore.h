// The audited free store: replacements of every global allocation function that count the
// blocks, zero-fill each block when it is allocated, scan each block for a secret when it
// is released, and can be told to fail one allocation. Linked into a program of its own,
// with no test framework allocating behind its back.
#pragma once

#include <cstddef>

namespace audited_free_store {

// Tells whether a released block's bytes hold the secret that the program watches for.
using SecretTest = bool (*)(const unsigned char* bytes, std::size_t size);

// Counts since the start of the program; `hits` are released blocks that held the secret.
struct Counts {
  std::size_t allocated;
  std::size_t released;
  std::size_t hits;
};

// Sets the test applied to every released block (none at the start: no block is a hit).
void WatchFor(SecretTest test);

Counts Snapshot();

// Makes the `n`-th allocation from now on fail (the throwing forms throw std::bad_alloc, the
// others return null); 0 makes none fail. Only one failure is armed at a time.
void FailAllocation(std::size_t n);

// Whether the armed failure has happened since the last FailAllocation.
bool FailureHappened();

// Takes the secure pool into the audit: its allocations count as allocated and fail when
// the armed failure comes, its releases are scanned and counted like the free store's.
// With `refuse`, the pool refuses every allocation instead, so that every secret block comes
// from the free store, as when the pool is full or unavailable.
void AuditSecurePool(bool refuse);

// The bytes at `bytes` hold `marker` (of `length` bytes) somewhere.
bool Holds(const unsigned char* bytes, std::size_t size, const char* marker, std::size_t length);

// Keeps the compiler from dropping an allocation, or the writes before its release: both may
// vanish when the compiler sees the whole life of the block.
void Escape(void* memory);

}  // namespace audited_free_store
