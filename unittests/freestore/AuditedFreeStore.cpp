// The replaced global allocation functions of the audited free store, and the hooks that
// take the secure pool's blocks into the audit. Every block carries a
// header of `Offset(alignment)` bytes whose last word is the size the caller asked for, so
// that the release scans exactly the caller's bytes. The counts are atomic, so that programs
// that audit several threads at once may use them.
#include "AuditedFreeStore.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <SecureBlocks/SecurePool.h>

#include "SecurePoolDetail.h"
#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc, _aligned_free
#endif

namespace audited_free_store {
namespace {

std::atomic<std::size_t> g_allocated{0};
std::atomic<std::size_t> g_released{0};
std::atomic<std::size_t> g_hits{0};
std::atomic<SecretTest> g_test{nullptr};
// Allocations still to go before the armed failure; 0 when none is armed.
std::atomic<std::size_t> g_failIn{0};
std::atomic<bool> g_failed{false};

std::size_t Offset(std::size_t alignment) {
  return alignment > alignof(std::max_align_t) ? alignment : alignof(std::max_align_t);
}

bool FailThisOne() {
  std::size_t left = g_failIn.load();
  while (left != 0) {
    if (g_failIn.compare_exchange_weak(left, left - 1)) {
      if (left != 1) return false;
      g_failed.store(true);
      return true;
    }
  }
  return false;
}

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  if (FailThisOne()) return nullptr;
  const std::size_t offset = Offset(alignment);
  if (size > static_cast<std::size_t>(-1) - offset) return nullptr;
  void* raw = nullptr;
  if (alignment > alignof(std::max_align_t)) {
#ifdef _WIN32
    raw = _aligned_malloc(offset + size, alignment);
#else
    if (posix_memalign(&raw, alignment, offset + size) != 0) raw = nullptr;
#endif
  } else {
    raw = std::malloc(offset + size);
  }
  if (raw == nullptr) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(raw) + offset;
  std::memcpy(block - sizeof(std::size_t), &size, sizeof size);
  std::memset(block, 0, size);
  ++g_allocated;
  return block;
}

void Release(void* memory, std::size_t alignment) noexcept {
  if (memory == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(memory);
  std::size_t size = 0;
  std::memcpy(&size, block - sizeof(std::size_t), sizeof size);
  const SecretTest test = g_test.load();
  if (test != nullptr && test(block, size)) ++g_hits;
  ++g_released;
#ifdef _WIN32
  if (alignment > alignof(std::max_align_t)) {
    _aligned_free(block - Offset(alignment));
    return;
  }
#endif
  std::free(block - Offset(alignment));
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

namespace pool = secure_pool_detail;

pool::Gate PoolAllocation(std::size_t) {
  if (FailThisOne()) return pool::Gate::kFail;
  ++g_allocated;
  return pool::Gate::kServe;
}

pool::Gate PoolRefusal(std::size_t) { return pool::Gate::kRefuse; }

void PoolRelease(const void* block, std::size_t size) {
  const SecretTest test = g_test.load();
  if (test != nullptr && test(static_cast<const unsigned char*>(block), size)) ++g_hits;
  ++g_released;
}

}  // namespace

void AuditSecurePool(bool refuse) {
  // A thread's first use of the pool sets up its cache, which arranges the cache's flush at
  // the thread's exit; some C++ runtimes (mingw's) take a block of the free store for that,
  // kept for the thread's life. Done here, it is no block of an audited operation's.
  SecureRelease(SecureAllocate(1, 0), 1, 0);
  pool::SetAllocationGate(refuse ? PoolRefusal : PoolAllocation);
  pool::SetReleaseObserver(PoolRelease);
}

void WatchFor(SecretTest test) { g_test.store(test); }

Counts Snapshot() { return Counts{g_allocated.load(), g_released.load(), g_hits.load()}; }

void FailAllocation(std::size_t n) {
  g_failed.store(false);
  g_failIn.store(n);
}

bool FailureHappened() { return g_failed.load(); }

bool Holds(const unsigned char* bytes, std::size_t size, const char* marker, std::size_t length) {
  for (std::size_t i = 0; i + length <= size; ++i) {
    if (std::memcmp(bytes + i, marker, length) == 0) return true;
  }
  return false;
}

void Escape(void* memory) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
  static void* volatile sink;
  sink = memory;
#endif
}

}  // namespace audited_free_store

using audited_free_store::Allocate;
using audited_free_store::AllocateOrThrow;
using audited_free_store::Release;

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { Release(memory, 0); }
void operator delete[](void* memory) noexcept { Release(memory, 0); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory, 0); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory, 0); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory, 0); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory, 0); }
void operator delete(void* memory, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::size_t, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
