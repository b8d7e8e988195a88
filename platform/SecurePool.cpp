// The secure pool: one reservation of address space between two guard pages, taken a page
// at a time, locked and left out of core dumps, carved into power-of-two size classes with
// a free list each. One short spin lock guards the shared lists and the growth; each thread
// keeps a few freed blocks per class of its own, which it takes and gives back without it.
// A fork waits for the lock (see ForkHandlers). Free blocks and the slack behind a block's
// requested size are poisoned for AddressSanitizer and inaccessible to valgrind's memcheck.
#include <SecureBlocks/SecurePool.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "SecurePoolDetail.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SECUREBLOCKS_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SECUREBLOCKS_POOL_ASAN)
#define SECUREBLOCKS_POOL_ASAN 1
#endif
#ifdef SECUREBLOCKS_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define SECUREBLOCKS_POOL_MEMCHECK 1
#endif
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

namespace {

// The bound: 1 MiB of pages at most, some 240 objects of TwoFish size or 8192 strings of up
// to 100 characters. The reservation costs address space only until pages are taken.
constexpr std::size_t kBound = std::size_t{1} << 20;
// Size classes: 16 bytes << c for c in [0, kClasses): 16 B to 64 KiB. A class up to a page is
// carved from whole pages; a larger class takes whole pages of its own.
constexpr int kClasses = 13;
constexpr std::size_t kSmallest = 16;
constexpr std::size_t kLargest = kSmallest << (kClasses - 1);
static_assert(kBound % kLargest == 0, "the bound is a whole number of the largest class");

struct FreeBlock {
  FreeBlock* next;
};

// What the memory checkers are told. Every block the pool holds (on a free list, in a
// thread's cache, carved from a page and not yet handed out) is inaccessible, but for the
// moment the pool reads or writes its link; a block handed out is accessible for the bytes
// its owner asked for and no further: the rest of its size class is inaccessible too, so
// that a write past the end or after the release is reported. AddressSanitizer poisons in
// 8-byte granules: a block starts on one, and its last granule is accessible as far as the
// size asked for. Memcheck's requests are made only under memcheck, and out of line (each
// writes an array on the stack, which would deepen the frames that the stack scrubs cover);
// the pool learns
// whether it runs there at the library's static initialisation, and blocks it handed out
// before then are not watched.
#ifdef SECUREBLOCKS_POOL_MEMCHECK
std::atomic<bool> g_underMemcheck{false};
enum class Access { kNone, kUndefined, kDefined };
// Out of line, so that the request's array is in no caller's frame.
__attribute__((noinline, cold)) void TellMemcheck(void* bytes, std::size_t size,
                                                  Access access) noexcept {
  switch (access) {
    case Access::kNone:
      VALGRIND_MAKE_MEM_NOACCESS(bytes, size);
      break;
    case Access::kUndefined:
      VALGRIND_MAKE_MEM_UNDEFINED(bytes, size);
      break;
    case Access::kDefined:
      VALGRIND_MAKE_MEM_DEFINED(bytes, size);
      break;
  }
}
void Tell(void* bytes, std::size_t size, Access access) noexcept {
  if (g_underMemcheck.load(std::memory_order_relaxed)) TellMemcheck(bytes, size, access);
}
#endif

void Forbid(void* bytes, std::size_t size) noexcept {
#ifdef SECUREBLOCKS_POOL_ASAN
  __asan_poison_memory_region(bytes, size);
#endif
#ifdef SECUREBLOCKS_POOL_MEMCHECK
  Tell(bytes, size, Access::kNone);
#endif
  static_cast<void>(bytes);
  static_cast<void>(size);
}
// Accessible, and for memcheck undefined, as a fresh block of the free store is.
void Allow(void* bytes, std::size_t size) noexcept {
#ifdef SECUREBLOCKS_POOL_ASAN
  __asan_unpoison_memory_region(bytes, size);
#endif
#ifdef SECUREBLOCKS_POOL_MEMCHECK
  Tell(bytes, size, Access::kUndefined);
#endif
  static_cast<void>(bytes);
  static_cast<void>(size);
}
// A held block's link, read and written with the block otherwise inaccessible.
FreeBlock* NextOf(FreeBlock* block) noexcept {
#ifdef SECUREBLOCKS_POOL_ASAN
  __asan_unpoison_memory_region(block, sizeof *block);
#endif
#ifdef SECUREBLOCKS_POOL_MEMCHECK
  Tell(block, sizeof *block, Access::kDefined);  // the pool wrote it
#endif
  FreeBlock* const next = block->next;
  Forbid(block, sizeof *block);
  return next;
}
void Link(FreeBlock* block, FreeBlock* next) noexcept {
  Allow(block, sizeof *block);
  block->next = next;
  Forbid(block, sizeof *block);
}

// Test-and-test-and-set: the sections it guards are a few loads and stores, except growth,
// which makes three system calls once per page.
class SpinLock {
 public:
  void lock() noexcept {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

class Locked {
 public:
  explicit Locked(SpinLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~Locked() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SpinLock& lock_;
};

// All state is constant-initialised, so that the pool works during the static
// initialisation and destruction of any other translation unit; the reservation is never
// unmapped (the system takes it back at exit).
SpinLock g_lock;
// Guarded by g_lock.
bool g_reserved = false;  // the reservation has been tried
std::size_t g_page = 0;   // the system's page size
std::size_t g_taken = 0;  // bytes of the reservation handed to size classes
FreeBlock* g_free[kClasses] = {};

// A thread's own freed blocks, at most Keep(c) per class, and its count of the bytes it
// took from the pool less those it gave back (the query adds up every thread's). Constant-
// initialised and trivially destructible: taking it costs no guard. At the thread's exit
// the flusher below hands the blocks to the shared lists and the count to g_retiredInUse;
// from then on that thread uses the shared lists alone.
struct ThreadCache {
  FreeBlock* heads[kClasses];
  unsigned char counts[kClasses];
  bool registered;                    // on g_caches, with the flusher set up
  bool gone;                          // flushed
  std::atomic<std::ptrdiff_t> inUse;  // written by its own thread only
  ThreadCache* nextCache;             // g_caches, under g_lock
};
thread_local ThreadCache t_cache{};
ThreadCache* g_caches = nullptr;    // the registered caches, under g_lock
std::ptrdiff_t g_retiredInUse = 0;  // the counts of flushed threads, under g_lock

// Blocks up to 1 KiB: 8 each; up to 4 KiB: 2; larger ones go straight back. A thread holds
// at most 28 KiB of the pool this way.
int Keep(int c) noexcept { return c <= 6 ? 8 : c <= 8 ? 2 : 0; }

// Read without the lock: the start of the usable reservation (null until it exists).
std::atomic<unsigned char*> g_base{nullptr};
std::atomic<bool> g_unlockedPage{false};  // a page could not be locked
std::atomic<bool> g_dumpablePage{false};  // a page could not be left out of dumps
std::atomic<bool> g_freeStoreUsed{false};
std::atomic<std::size_t> g_freeStoreInUse{0};
std::atomic<std::size_t> g_pagesBytes{0};
std::atomic<secure_pool_detail::AllocationGate> g_gate{nullptr};
std::atomic<secure_pool_detail::ReleaseObserver> g_observer{nullptr};

constexpr std::size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

int ClassOf(std::size_t need) noexcept {
  int c = 0;
  while ((kSmallest << c) < need) ++c;
  return c;
}

// What a block of `size` bytes at `alignment` occupies; 0 when no class fits it. A class
// block lies at a multiple of its size within page-aligned pages, so it is aligned to its
// size, up to a page.
std::size_t Need(std::size_t size, std::size_t alignment) noexcept {
  std::size_t need = size > alignment ? size : alignment;
  if (need == 0) need = 1;
  return need <= kLargest ? need : 0;
}

#ifdef _WIN32
std::size_t PageSize() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
unsigned char* Reserve(std::size_t bytes) noexcept {
  return static_cast<unsigned char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}
// Windows has no exclusion from dumps for ordinary memory: the pages stay dumpable.
bool Commit(unsigned char* pages, std::size_t bytes) noexcept {
  if (VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  g_dumpablePage.store(true, std::memory_order_relaxed);
  if (VirtualLock(pages, bytes) == 0) g_unlockedPage.store(true, std::memory_order_relaxed);
  return true;
}
#else
std::size_t PageSize() noexcept {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}
unsigned char* Reserve(std::size_t bytes) noexcept {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  void* reservation = mmap(nullptr, bytes, PROT_NONE, flags, -1, 0);
  return reservation == MAP_FAILED ? nullptr : static_cast<unsigned char*>(reservation);
}
bool LockPages(unsigned char* pages, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(SYS_mlock)
  // The system call itself: the sanitizers' runtimes replace mlock by one that locks nothing.
  return syscall(SYS_mlock, pages, bytes) == 0;
#else
  return mlock(pages, bytes) == 0;
#endif
}
bool Commit(unsigned char* pages, std::size_t bytes) noexcept {
  if (mprotect(pages, bytes, PROT_READ | PROT_WRITE) != 0) return false;
#if defined(MADV_DONTDUMP)
  if (madvise(pages, bytes, MADV_DONTDUMP) != 0) g_dumpablePage.store(true);
#elif defined(MADV_NOCORE)
  if (madvise(pages, bytes, MADV_NOCORE) != 0) g_dumpablePage.store(true);
#else
  g_dumpablePage.store(true);
#endif
  if (!LockPages(pages, bytes)) g_unlockedPage.store(true);
  return true;
}
#endif

// Under g_lock. Reserves the pool's address space on first use, with a guard page below and
// one above that are never made accessible.
void ReserveOnce() noexcept {
  if (g_reserved) return;
  g_reserved = true;
  const std::size_t page = PageSize();
  if (kBound % page != 0) return;  // a page larger than the bound: no pool
  unsigned char* reservation = Reserve(kBound + 2 * page);
  if (reservation == nullptr) return;
  g_page = page;
  g_base.store(reservation + page, std::memory_order_release);
}

// Under g_lock. A fresh block of class `c` from pages not yet taken, the rest of a small
// class's page going to its free list; null when the bound is reached or the system
// refuses the pages.
void* Carve(int c) noexcept {
  unsigned char* base = g_base.load(std::memory_order_relaxed);
  if (base == nullptr) return nullptr;
  const std::size_t blockSize = kSmallest << c;
  const std::size_t step = blockSize > g_page ? blockSize : g_page;
  if (kBound - g_taken < step) return nullptr;
  unsigned char* pages = base + g_taken;
  if (!Commit(pages, step)) return nullptr;
  g_taken += step;
  g_pagesBytes.fetch_add(step, std::memory_order_relaxed);
  Forbid(pages, step);
  for (std::size_t offset = step - blockSize; offset > 0; offset -= blockSize) {
    FreeBlock* spare = reinterpret_cast<FreeBlock*>(pages + offset);
    Link(spare, g_free[c]);
    g_free[c] = spare;
  }
  return pages;
}

void Flush() noexcept {
  ThreadCache& cache = t_cache;
  const Locked hold(g_lock);
  for (int c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = cache.heads[c]) {
      cache.heads[c] = NextOf(block);
      Link(block, g_free[c]);
      g_free[c] = block;
    }
    cache.counts[c] = 0;
  }
  if (cache.registered) {
    ThreadCache** link = &g_caches;
    while (*link != &cache) link = &(*link)->nextCache;
    *link = cache.nextCache;
    g_retiredInUse += cache.inUse.load(std::memory_order_relaxed);
    cache.inUse.store(0, std::memory_order_relaxed);
  }
  cache.registered = false;
  cache.gone = true;
}

class Flusher {
 public:
  Flusher() noexcept = default;
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { Flush(); }
  void Touch() noexcept { touched_ = true; }

 private:
  volatile bool touched_ = false;
};
thread_local Flusher t_flusher;

// When the program starts, before any secret exists: the C++ library calls that a thread's
// first use of the pool makes go through routines that the dynamic linker binds on their first
// call (registering the flusher for the thread's exit, the free store behind operator new),
// and that binding saves the whole register file some 3 KiB down the stack. Made here once,
// they are bound for every thread, so that a first secure allocation (in a signal handler, on
// a small stack) reaches no deeper than later ones, and leaves no registers in such a frame.
struct BindAtStart {
  BindAtStart() noexcept {
    t_flusher.Touch();
    try {
      ::operator delete(::operator new(1));
    } catch (...) {  // NOLINT(bugprone-empty-catch): no memory now; the first real use binds it
    }
  }
};
const BindAtStart g_bindAtStart;

// Sets up the thread's cache on its first use of the pool: the flusher's first use arranges
// its destruction at the thread's exit.
void Register(ThreadCache& cache) noexcept {
  t_flusher.Touch();
  const Locked hold(g_lock);
  cache.nextCache = g_caches;
  g_caches = &cache;
  cache.registered = true;
}

// Counts `delta` bytes in use for this thread.
void Count(std::ptrdiff_t delta) noexcept {
  ThreadCache& cache = t_cache;
  if (cache.gone) {
    const Locked hold(g_lock);
    g_retiredInUse += delta;
    return;
  }
  if (!cache.registered) Register(cache);
  cache.inUse.store(cache.inUse.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

#ifndef _WIN32
// Fork. The child has the forking thread alone, and a copy of memory as it was at the fork.
// BeforeFork takes the lock, so that no thread is inside a section it guards (the shared
// lists, the growth, the list of caches) when memory is copied; the parent lets it go, and
// the child lets go of its copy after two repairs:
// - The caches of the other threads. Those threads do not exist in the child, and the child's
//   own new threads may be given their thread-local storage again. Their caches leave the
//   list of caches, and their counts of bytes in use join the retired count; the blocks they
//   kept are left where they are and never used by the child (at most 28 KiB for each other
//   thread, in the child only). Taking those blocks over is not safe: a thread takes and
//   gives back the blocks of its cache without the lock, and may have been halfway through.
// - The locks on the pages: the child does not inherit them. It locks the taken pages again
//   (which copies them from the parent's: a few pages as a rule, the bound at most), and when
//   the system refuses, the query reports the pool unlocked and the fallback. Being left out
//   of core dumps is a property of the mapping, which the child inherits.
// The handlers are registered at the library's static initialisation, not at the pool's first
// use: that is under the lock, and registering takes the lock the C library holds while it
// runs BeforeFork.
void BeforeFork() noexcept { g_lock.lock(); }

void InParent() noexcept { g_lock.unlock(); }

void InChild() noexcept {
  ThreadCache* const self = &t_cache;
  for (ThreadCache* cache = g_caches; cache != nullptr; cache = cache->nextCache) {
    if (cache != self) g_retiredInUse += cache->inUse.load(std::memory_order_relaxed);
  }
  g_caches = self->registered ? self : nullptr;
  self->nextCache = nullptr;
  unsigned char* const base = g_base.load(std::memory_order_relaxed);
  if (base != nullptr && g_taken > 0 && !LockPages(base, g_taken)) {
    g_unlockedPage.store(true, std::memory_order_relaxed);
  }
  g_lock.unlock();
}

#endif

// What the library sets up at its static initialisation: the fork handlers, and whether
// memcheck watches.
struct StaticSetUp {
  StaticSetUp() noexcept {
#ifndef _WIN32
    static_cast<void>(pthread_atfork(BeforeFork, InParent, InChild));
#endif
#ifdef SECUREBLOCKS_POOL_MEMCHECK
    g_underMemcheck.store(RUNNING_ON_VALGRIND != 0, std::memory_order_relaxed);
#endif
  }
};
const StaticSetUp g_staticSetUp;

// A block of class `c`, from the thread's own blocks or the shared lists, or null.
void* FromPool(int c) noexcept {
  ThreadCache& cache = t_cache;
  if (FreeBlock* block = cache.heads[c]) {
    cache.heads[c] = NextOf(block);
    --cache.counts[c];
    Link(block, nullptr);
    return block;
  }
  const Locked hold(g_lock);
  ReserveOnce();
  FreeBlock* block = g_free[c];
  if (block == nullptr) return Carve(c);
  g_free[c] = NextOf(block);
  Link(block, nullptr);
  return block;
}

void ToPool(void* block, int c) noexcept {
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  ThreadCache& cache = t_cache;
  if (!cache.gone && cache.counts[c] < Keep(c)) {
    Link(freed, cache.heads[c]);
    cache.heads[c] = freed;
    ++cache.counts[c];
    return;
  }
  const Locked hold(g_lock);
  Link(freed, g_free[c]);
  g_free[c] = freed;
}

}  // namespace

namespace secure_pool_detail {

void Wipe(void* block, std::size_t size) noexcept {
  if (size == 0) return;
  std::memset(block, 0, size);
#if defined(__GNUC__) || defined(__clang__)
  // The block escapes into an assembly statement that may read all memory: the stores must
  // be done before it, and cannot be dropped (checked with GCC 12 and Clang 14 at -O3 with
  // link-time optimisation, by unittests/wipe_survival).
  __asm__ __volatile__("" : : "r"(block) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
#endif
}

void Adopt(std::size_t size) noexcept {
  g_freeStoreUsed.store(true, std::memory_order_relaxed);
  g_freeStoreInUse.fetch_add(size, std::memory_order_relaxed);
}

bool InPool(const void* block) noexcept {
  const unsigned char* base = g_base.load(std::memory_order_acquire);
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  return base != nullptr && address >= start && address - start < kBound;
}

void SetAllocationGate(AllocationGate gate) noexcept { g_gate.store(gate); }

void SetReleaseObserver(ReleaseObserver observer) noexcept { g_observer.store(observer); }

}  // namespace secure_pool_detail

void* SecureAllocate(std::size_t size, std::size_t alignment) {
  if (alignment == 0) alignment = kDefaultAlignment;
  const std::size_t need = Need(size, alignment);
  // The page size is known once the pool exists; no page is smaller than 4 KiB.
  if (need != 0 && alignment <= 4096) {
    const int c = ClassOf(need);
    void* block = FromPool(c);
    if (block != nullptr) {
      using secure_pool_detail::Gate;
      const secure_pool_detail::AllocationGate gate = g_gate.load(std::memory_order_relaxed);
      const Gate verdict = gate == nullptr ? Gate::kServe : gate(size);
      if (verdict == Gate::kServe) {
        Count(static_cast<std::ptrdiff_t>(size));
        Allow(block, size);
        return block;
      }
      ToPool(block, c);
      if (verdict == Gate::kFail) throw std::bad_alloc();
    }
  }
  void* block = alignment > kDefaultAlignment ? ::operator new(size, std::align_val_t(alignment))
                                              : ::operator new(size);
  secure_pool_detail::Adopt(size);
  return block;
}

void SecureRelease(void* block, std::size_t size, std::size_t alignment) noexcept {
  if (block == nullptr) return;
  if (alignment == 0) alignment = kDefaultAlignment;
  secure_pool_detail::Wipe(block, size);
  if (secure_pool_detail::InPool(block)) {
    const secure_pool_detail::ReleaseObserver observer = g_observer.load();
    if (observer != nullptr) observer(block, size);
    Count(-static_cast<std::ptrdiff_t>(size));
    const int c = ClassOf(Need(size, alignment));
    Forbid(block, kSmallest << c);  // wiped and seen: from here on the pool's
    ToPool(block, c);
    return;
  }
  g_freeStoreInUse.fetch_sub(size, std::memory_order_relaxed);
  if (alignment > kDefaultAlignment) {
    ::operator delete(block, std::align_val_t(alignment));
  } else {
    ::operator delete(block);
  }
}

SecurePoolStatus QuerySecurePool() noexcept {
  SecurePoolStatus status{};
  const std::size_t pages = g_pagesBytes.load();
  const bool unlocked = g_unlockedPage.load();
  status.locked = pages > 0 && !unlocked;
  status.nonDumpable = pages > 0 && !g_dumpablePage.load();
  status.fallback = unlocked || g_freeStoreUsed.load();
  status.fallbackBytesInUse = g_freeStoreInUse.load();
  std::ptrdiff_t inPool = 0;
  {
    const Locked hold(g_lock);
    inPool = g_retiredInUse;
    for (const ThreadCache* cache = g_caches; cache != nullptr; cache = cache->nextCache) {
      inPool += cache->inUse.load(std::memory_order_relaxed);
    }
  }
  status.bytesInUse = static_cast<std::size_t>(inPool) + status.fallbackBytesInUse;
  status.pagesBytes = pages;
  status.bound = kBound;
  return status;
}
