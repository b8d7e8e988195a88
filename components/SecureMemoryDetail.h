// The test seams of the random source: a binding made from given names, and the loop around
// the Linux generator. Not installed; the unit tests reach it in the build tree.
#pragma once

#include <SecureBlocks/SecureMemory.h>

#include <cstdint>

namespace secure_memory_detail {

#ifndef _WIN32
// The generator's own signature on Linux (`getrandom`), and the loop that turns it into the
// all-or-nothing signature of RandomBytesFunction: it repeats after short reads and after
// EINTR, and gives false for any other error and for a call that makes no progress. The
// /dev/urandom source goes through the same loop.
typedef long (*GetrandomFunction)(void* buffer, unsigned long length, unsigned int flags);
bool FillWithGetrandom(GetrandomFunction getrandom, void* buffer, std::uint32_t length);
#endif

// A random source as the first call of FillRandomBytes chooses one, made from names that the
// caller gives, for the caller's own use. Making, calling or destroying one never touches the
// process's binding. It owns what it opened (the device) and closes it when destroyed.
class RandomBinding {
 public:
  // In the order they are tried: the operating system's generator looked up by name, then
  // (Linux only) the random device, then FillRandomBytesFallback.
  enum class Source { Generator, Device, Fallback };

  RandomBinding(RandomBinding&& other) noexcept;
  RandomBinding& operator=(RandomBinding&&) = delete;
  RandomBinding(const RandomBinding&) = delete;
  RandomBinding& operator=(const RandomBinding&) = delete;
  ~RandomBinding();

  Source source() const { return source_; }

  // Fills the buffer from this binding's source; the result is that source's.
  bool operator()(void* buffer, std::uint32_t length) const;

#ifdef _WIN32
  // The function that fills: the generator's export itself, or FillRandomBytesFallback.
  RandomBytesFunction function() const { return function_; }
#endif

 private:
  friend class RandomBindingMaker;
  RandomBinding() = default;

  Source source_ = Source::Fallback;
#ifdef _WIN32
  RandomBytesFunction function_ = &FillRandomBytesFallback;
#else
  GetrandomFunction getrandom_ = nullptr;  // set for Source::Generator
  int descriptor_ = -1;                    // open for Source::Device
#endif
};

#ifdef _WIN32
// The binding that `symbol` in `library` gives, or the fallback when either cannot be had.
RandomBinding BindRandomSource(const char* library, const char* symbol);
#else
// The binding that `symbol` in `library` gives when the generator is there and the kernel
// answers it; else the device `device` when it can be opened for reading; else the fallback.
// In a build against a static C library nothing can be loaded at run time, so the generator
// is never found by name there.
RandomBinding BindRandomSource(const char* library, const char* symbol,
                               const char* device = "/dev/urandom");
#endif

}  // namespace secure_memory_detail
