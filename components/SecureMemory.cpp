// The wipe and the random-byte source.
#include <SecureBlocks/SecureMemory.h>

#include "SecureMemoryDetail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LibraryLoader.h"

#if !defined(_WIN32) && defined(SECUREBLOCKS_STATIC_LIBC)
#include <sys/random.h>
#endif

namespace {

// Makes the compiler assume that the bytes at `memory` are read here, so the fill before it
// is not a dead store, even when the memory is freed or goes out of scope right afterwards
// and under link-time optimisation (the asm is opaque to the optimiser at every stage). It
// emits no instruction. Checked with GCC 12 and Clang 14 at -O2 and -O3 with -flto.
inline void AssumeRead(void* memory) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
  (void)memory;
#endif
}

// Ranges up to this length are filled with inline word stores: the wipes of the hasher's
// state and other small secrets are dominated by the cost of calling memset 90 times.
constexpr std::uint32_t kInlineFillLimit = 64;

// Straight overlapping stores, no loop, so that the compiler does not turn them back into a
// memset call: the first stores start at the first byte, the last ones end at the last.
struct Word16 {
  std::uint64_t low, high;
};
inline void Store8(unsigned char* at, std::uint64_t word) { std::memcpy(at, &word, 8); }
inline void Store16(unsigned char* at, Word16 word) { std::memcpy(at, &word, 16); }

inline void FillInline(unsigned char* bytes, unsigned char value, std::uint32_t length) {
  if (length < 8) {
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = value;
    return;
  }
  const std::uint64_t word = 0x0101010101010101ull * value;
  if (length < 16) {
    Store8(bytes, word);
    Store8(bytes + length - 8, word);
    return;
  }
  const Word16 pair = {word, word};
  Store16(bytes, pair);
  Store16(bytes + length - 16, pair);
  if (length <= 32) return;
  Store16(bytes + 16, pair);
  Store16(bytes + length - 32, pair);
}

inline void Fill(unsigned char* bytes, unsigned char value, std::uint32_t length) {
#if defined(__GNUC__) || defined(__clang__)
  if (length <= kInlineFillLimit) {
    FillInline(bytes, value, length);
  } else {
    std::memset(bytes, value, length);
  }
  AssumeRead(bytes);
#else
  // No asm barrier on this compiler: volatile stores cannot be removed.
  volatile unsigned char* p = bytes;
  for (std::uint32_t i = 0; i < length; ++i) p[i] = value;
#endif
}

#ifdef _WIN32
const char kGeneratorLibrary[] = "ADVAPI32.DLL";
const char kGeneratorSymbol[] = "SystemFunction036";
#else
#ifndef SECUREBLOCKS_STATIC_LIBC
const char kGeneratorLibrary[] = "libc.so.6";
const char kGeneratorSymbol[] = "getrandom";
#endif

// The looked-up `getrandom`, set before the pointer is bound to SystemRandomBytes.
std::atomic<secure_memory_detail::GetrandomFunction> g_getrandom{nullptr};

bool SystemRandomBytes(void* buffer, std::uint32_t length) {
  return secure_memory_detail::FillWithGetrandom(g_getrandom.load(std::memory_order_acquire),
                                                 buffer, length);
}

#ifdef SECUREBLOCKS_STATIC_LIBC
// A statically linked program (the build defines SECUREBLOCKS_STATIC_LIBC) carries its own
// C library. Loading "libc.so.6" at run time there would fail where the target's shared
// library is absent, or bring in a second C library with its own errno, which the loop in
// FillWithGetrandom reads from the first one. The linked getrandom is the same system call
// without either risk, so such a build binds it directly.
long LinkedGetrandom(void* buffer, unsigned long length, unsigned int flags) {
  return static_cast<long>(getrandom(buffer, static_cast<std::size_t>(length), flags));
}
#endif
#endif

}  // namespace

void WipeMemory(void* memory, std::uint32_t length) {
  if (length == 0) return;
  unsigned char* bytes = static_cast<unsigned char*>(memory);
  for (int cycle = 0; cycle < 30; ++cycle) {
    Fill(bytes, 0x00, length);
    Fill(bytes, 0xFF, length);
    Fill(bytes, 0x00, length);
  }
}

bool SECURE_RANDOM_API FillRandomBytesFallback(void* buffer, std::uint32_t length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) {
    int value;
    do {
      value = std::rand();  // NOLINT(cert-msc30-c,cert-msc50-cpp): the last resort, as documented
    } while (value % 257 == 256);
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
  }
  return true;
}

namespace secure_memory_detail {

RandomBytesFunction BindRandomSource(const char* library, const char* symbol) {
  HMODULE module = LoadLibraryA(library);  // stays loaded for the life of the process
  if (module == nullptr) return &FillRandomBytesFallback;
  FARPROC address = GetProcAddress(module, symbol);
  if (address == nullptr) return &FillRandomBytesFallback;
#ifdef _WIN32
  return reinterpret_cast<RandomBytesFunction>(reinterpret_cast<void (*)()>(address));
#else
  g_getrandom.store(reinterpret_cast<GetrandomFunction>(address), std::memory_order_release);
  return &SystemRandomBytes;
#endif
}

#ifndef _WIN32
bool FillWithGetrandom(GetrandomFunction getrandom, void* buffer, std::uint32_t length) {
  unsigned char* next = static_cast<unsigned char*>(buffer);
  unsigned long left = length;
  while (left > 0) {
    long got = getrandom(next, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom never returns 0 for a non-empty request; treat it (and a count larger
    // than asked) as a failure rather than loop forever.
    if (got == 0 || static_cast<unsigned long>(got) > left) return false;
    next += got;
    left -= static_cast<unsigned long>(got);
  }
  return true;
}
#endif

}  // namespace secure_memory_detail

// The resolver that the pointer holds until the first call. Concurrent first calls may each
// look the generator up, but only one compare-exchange moves the pointer away from the
// resolver; every caller is served by the function that won.
bool SECURE_RANDOM_API ResolveRandomBytes(void* buffer, std::uint32_t length) {
#if !defined(_WIN32) && defined(SECUREBLOCKS_STATIC_LIBC)
  g_getrandom.store(&LinkedGetrandom, std::memory_order_release);
  RandomBytesFunction bound = &SystemRandomBytes;
#else
  RandomBytesFunction bound =
      secure_memory_detail::BindRandomSource(kGeneratorLibrary, kGeneratorSymbol);
#endif
  RandomBytesFunction expected = &ResolveRandomBytes;
  if (!FillRandomBytes.target_.compare_exchange_strong(expected, bound,
                                                       std::memory_order_acq_rel)) {
    bound = expected;
  }
  return bound(buffer, length);
}

RandomBytesSource FillRandomBytes(&ResolveRandomBytes);
