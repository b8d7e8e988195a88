// The random-byte source (the wipe is in WipeMemory.cpp).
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

bool SECURE_RANDOM_API FillRandomBytesFallback(void* buffer, std::uint32_t length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) {
    int value;
    do {
      value = std::rand();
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
