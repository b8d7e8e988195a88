/*
 * Replaces the global operator new and delete with malloc and free, copying the watched block's
 * bytes just before it is freed. Watch also registers an observer with the secure pool, so either
 * route of release ends in Look, whose copy Released hands out.
 */
#include "WatchedAllocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "SecurePoolDetail.h"

namespace {

const void* g_block = nullptr;
std::size_t g_size = 0;
bool g_released = false;
unsigned char g_bytes[8192];
std::size_t g_count = 0;

void Look(const void* block) noexcept {
  if (block != nullptr && block == g_block) {
    // A 4256-byte block is copied whole; one of 10000 bytes keeps its first 8192.
    g_count = g_size < sizeof g_bytes ? g_size : sizeof g_bytes;
    std::memcpy(g_bytes, block, g_count);
    g_released = true;
    // One copy per Watch: malloc may reuse the address, and a later release there would overwrite
    // the bytes.
    g_block = nullptr;
  }
}

void Release(void* block) noexcept {
  Look(block);
  std::free(block);
}

// Blocks of the secure pool are handed back to its free lists, not to operator delete.
void PoolRelease(const void* block, std::size_t) { Look(block); }

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would be thrown as bad_alloc.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace watched {

void Watch(const void* block, std::size_t size) {
  g_block = block;
  g_size = size;
  g_released = false;
  secure_pool_detail::SetReleaseObserver(PoolRelease);
}

bool WasReleased() { return g_released; }

const std::vector<unsigned char>& Released() {
  static std::vector<unsigned char> bytes;
  bytes.assign(g_bytes, g_bytes + g_count);
  return bytes;
}

}  // namespace watched

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
