// The two low-level services of the components that hold secrets: a wipe that the optimiser
// cannot remove, and a process-wide source of random bytes bound at run time to the
// operating system's generator.
#pragma once

#include <atomic>
#include <cstdint>

#include <SecureBlocks/Export.h>

// Overwrites `length` bytes at `memory` with 30 cycles of 0x00, 0xFF, 0x00 fills; the range
// ends all zero and nothing outside it is written. A length of 0 touches nothing (a null
// pointer is then accepted).
//
// A plain memset before a free or at the end of an object's life is a dead store that
// compilers remove (GCC and Clang do so at -O2). Every fill here is followed by a compiler
// barrier that makes the compiler assume the range is read, so all 90 fills reach memory.
SECUREBLOCKS_API void WipeMemory(void* memory, std::uint32_t length);

#ifdef _WIN32
#define SECURE_RANDOM_API __stdcall
#else
#define SECURE_RANDOM_API
#endif

// The signature of the Windows generator "SystemFunction036": fills `length` bytes at
// `buffer`, true when the whole buffer was filled.
typedef bool(SECURE_RANDOM_API* RandomBytesFunction)(void* buffer, std::uint32_t length);

// Fills the buffer from the C library's `rand`, never seeded here: each byte is the low 8 bits
// of a value whose remainder modulo 257 is not 256. Always true.
SECUREBLOCKS_API bool SECURE_RANDOM_API FillRandomBytesFallback(void* buffer, std::uint32_t length);

// The process-wide pointer behind `FillRandomBytes(buffer, length)`. Until the first call it
// holds a resolver; that call binds it, once for the life of the process, to the first source
// that can be had and is served by the bound function:
//   1. the operating system's generator (Windows: SystemFunction036 of ADVAPI32.DLL; Linux:
//      getrandom, looked up in the C library or, in a statically linked build, linked);
//   2. on Linux, /dev/urandom, opened once and kept open;
//   3. `FillRandomBytesFallback`, whose bytes are predictable.
// Sources 1 and 2 give false when they fail (an I/O error, a device at its end), never a
// partly filled buffer reported as filled. The pointer is atomic and changes exactly once,
// so first calls may come from several threads at the same time.
class RandomBytesSource {
 public:
  explicit constexpr RandomBytesSource(RandomBytesFunction resolver) : target_(resolver) {}
  RandomBytesSource(const RandomBytesSource&) = delete;
  RandomBytesSource& operator=(const RandomBytesSource&) = delete;

  bool operator()(void* buffer, std::uint32_t length) const {
    return target_.load(std::memory_order_acquire)(buffer, length);
  }

  // The function the pointer holds now: the resolver before the first call.
  RandomBytesFunction Target() const { return target_.load(std::memory_order_acquire); }

 private:
  friend bool SECURE_RANDOM_API ResolveRandomBytes(void* buffer, std::uint32_t length);
  mutable std::atomic<RandomBytesFunction> target_;
};

extern SECUREBLOCKS_API RandomBytesSource FillRandomBytes;
