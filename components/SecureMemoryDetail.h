// The test seams of the random source: binding by library and symbol name, and the loop around
// the Linux generator. Not installed; the unit tests reach it in the build tree.
#pragma once

#include <SecureBlocks/SecureMemory.h>

#include <cstdint>

namespace secure_memory_detail {

// What the first call binds to when the generator is looked up as `symbol` in the library
// `library`: the operating system's generator, or `FillRandomBytesFallback` when either
// cannot be had. The first call uses the platform's own names; tests pass others.
RandomBytesFunction BindRandomSource(const char* library, const char* symbol);

#ifndef _WIN32
// The generator's own signature on Linux (`getrandom`), and the loop that turns it into the
// all-or-nothing signature above: it repeats after short reads and after EINTR, and gives
// false for any other error.
typedef long (*GetrandomFunction)(void* buffer, unsigned long length, unsigned int flags);
bool FillWithGetrandom(GetrandomFunction getrandom, void* buffer, std::uint32_t length);
#endif

}  // namespace secure_memory_detail
