/// \file
/// The secure pool: memory for secret blocks that is locked against swap (mlock; VirtualLock
/// on Windows) and left out of core dumps (MADV_DONTDUMP on Linux), between guard pages.
///
/// The platform string takes its marked blocks from it, and TwoFish and SHA256 objects made
/// with `new` live in it. Wiped: every block is wiped when it is released.
///
/// Threads: thread-safe; any thread may allocate, release and query at once.
///
/// Signals: not async-signal-safe; allocation and release may take the pool's lock.
#pragma once

#include <cstddef>
#include <new>

#include <SecureBlocks/Export.h>

/// \brief What the process got, as QuerySecurePool tells it.
///
/// The pool reserves SecurePoolStatus::bound bytes of address space at its first use, with
/// an inaccessible guard page on either side, and takes pages from that reservation one
/// page-sized step at a time as blocks need them; it never gives pages back. A block that
/// does not fit (the bound is reached, the block is larger than the largest size class, or
/// its alignment exceeds a page) or that the system refuses to map comes from the free store
/// instead, and is wiped all the same when it is released.
struct SecurePoolStatus {
  bool locked;       ///< the pool holds pages, and every one is locked against swap
  bool nonDumpable;  ///< the pool holds pages, and every one is left out of core dumps
  /// Some secret block has lived outside locked pages: true once a block has gone to the
  /// free store or a page could not be locked (RLIMIT_MEMLOCK, no privilege, a working set
  /// too small), so the query cannot promise that every secret block stayed out of swap.
  /// Unlocked pool pages are still left out of dumps.
  bool fallback;
  std::size_t bytesInUse;          ///< live blocks, pool and free store, as their owners asked
  std::size_t fallbackBytesInUse;  ///< of which on the free store
  std::size_t pagesBytes;  ///< pages taken from the reservation so far (the pool's footprint)
  std::size_t bound;       ///< the reservation's usable size: the most the pool ever takes
};
/// What the pool holds and whether it kept its promises so far (see SecurePoolStatus).
///
/// After fork (POSIX) the pool may be used in the child at once, whatever the parent's
/// threads were doing. The child inherits the pages' exclusion from dumps but not their
/// locks: it locks them again, and where that is refused its query reports `locked` false
/// and the fallback. The blocks that the parent's other threads kept for reuse stay unused
/// in the child (at most 28 KiB for each of those threads).
SECUREBLOCKS_API SecurePoolStatus QuerySecurePool() noexcept;

/// `size` bytes aligned to `alignment` (a power of two; 0 means the default new alignment),
/// from the pool or, when it cannot serve, from the free store.
/// \throws std::bad_alloc when neither can.
SECUREBLOCKS_API void* SecureAllocate(std::size_t size, std::size_t alignment);
/// Wipes the first `size` bytes of `block` and gives it back: to the pool, or to the free
/// store if it came from there. A block that the free store's plain `operator new(size)`
/// made (a platform string block marked after it was made) may be given here too: it is
/// wiped and freed with `operator delete`.
/// \pre `size` and `alignment` are those of the allocation.
SECUREBLOCKS_API void SecureRelease(void* block, std::size_t size, std::size_t alignment) noexcept;

/// The class-specific allocation functions of a class whose objects hold secrets, so that
/// an object made with `new` (arrays too) lives in the pool. The alignment of an over-aligned
/// class reaches the pool through the align_val_t forms. Placement new stays available;
/// objects on the stack, in static storage or in a caller's own storage are not in the pool.
/// Its deletes are the sized forms only, as the pool needs the size.
#define SECUREBLOCKS_SECURE_POOL_OPERATORS(Class)                                                \
  static void* operator new(std::size_t size) { return SecureAllocate(size, alignof(Class)); }   \
  static void* operator new(std::size_t size, std::align_val_t alignment) {                      \
    return SecureAllocate(size, static_cast<std::size_t>(alignment));                            \
  }                                                                                              \
  static void* operator new(std::size_t, void* where) noexcept { return where; }                 \
  static void operator delete(void* block, std::size_t size) noexcept {                          \
    SecureRelease(block, size, alignof(Class));                                                  \
  }                                                                                              \
  static void operator delete(void* block, std::size_t size,                                     \
                              std::align_val_t alignment) noexcept {                             \
    SecureRelease(block, size, static_cast<std::size_t>(alignment));                             \
  }                                                                                              \
  static void operator delete(void*, void*) noexcept {}                                          \
  static void* operator new[](std::size_t size) { return SecureAllocate(size, alignof(Class)); } \
  static void* operator new[](std::size_t size, std::align_val_t alignment) {                    \
    return SecureAllocate(size, static_cast<std::size_t>(alignment));                            \
  }                                                                                              \
  static void operator delete[](void* block, std::size_t size) noexcept {                        \
    SecureRelease(block, size, alignof(Class));                                                  \
  }                                                                                              \
  static void operator delete[](void* block, std::size_t size,                                   \
                                std::align_val_t alignment) noexcept {                           \
    SecureRelease(block, size, static_cast<std::size_t>(alignment));                             \
  }
