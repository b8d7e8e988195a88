// The random source behind its public face: the access to the process-wide pointer, the
// bindings the resolver makes (also from names a test gives), and on Linux the all-or-nothing
// loop around the generator and the kept device. Not installed; the unit tests reach it in
// the build tree.
#pragma once

#include <SecureBlocks/SecureMemory.h>

#include <atomic>
#include <cstdint>

namespace secure_memory_detail {

// The one way into a RandomBytesSource's pointer (its friend).
class RandomSourceAccess {
 public:
  // The function the pointer holds now: the resolver until a call has bound a source.
  static RandomBytesFunction Target(const RandomBytesSource& source);

  // Moves the pointer from `resolver` to `bound`, unless another call moved it first; gives
  // the function the pointer holds afterwards, which serves the call.
  static RandomBytesFunction Bind(RandomBytesSource& source, RandomBytesFunction resolver,
                                  RandomBytesFunction bound);
};

inline RandomBytesFunction TargetOf(const RandomBytesSource& source) {
  return RandomSourceAccess::Target(source);
}

// The resolver that FillRandomBytes holds until a call binds a source.
bool SECUREBLOCKS_RANDOM_API ResolveRandomBytes(void* buffer, std::uint32_t length);

#ifndef _WIN32
// The generator's own signature on Linux (`getrandom`), and the loop that turns it into the
// all-or-nothing signature of RandomBytesFunction: it repeats after short reads and after
// EINTR, and gives false for any other error and for a call that makes no progress. The
// device goes through the same loop.
typedef long (*GetrandomFunction)(void* buffer, unsigned long length, unsigned int flags);
bool FillWithGetrandom(GetrandomFunction getrandom, void* buffer, std::uint32_t length);

// A random device opened once and kept open: the descriptor and the device number (st_rdev)
// that it had when first opened. Before and after each read the descriptor is checked to be
// still a character device of that number; a program may have closed it and put another file
// (a regular file of its own, /dev/zero) on the same number. A descriptor that fails the check
// before the read is no longer this object's and is left alone; a new one is opened in its
// place, and the call fails if that cannot be done. A read whose descriptor fails the check
// after it gives false.
//
// Concurrent callers: the descriptor is swapped with a compare-exchange from the one the
// caller saw fail. Of callers that reopen at the same time one installs its descriptor; the
// others close their own, which no other caller has seen, and use the installed one. Numbers
// are reused, though: a caller may have seen (and checked) a number that a losing caller then
// closes, or two swaps may meet on one number and leave a descriptor open unused. The check
// after the read makes the first a false result, never bytes of another file; the second
// costs one descriptor, for a race that needs a program closing descriptors it does not own.
//
// Constant-initialised and trivially destructible, so that the process's own is ready before
// any code runs and is never torn down; no operation takes a lock.
class KeptDevice {
 public:
  constexpr KeptDevice() = default;

  // Opens `path` when nothing is open yet: true when it is a character device (of the number
  // already recorded, if one is), now kept.
  bool Open(const char* path);

  // Takes over what `other` keeps when this keeps nothing yet; `other` then keeps nothing.
  // False (and `other` unchanged) when this keeps a descriptor already, or the devices differ.
  bool TakeOver(KeptDevice& other);

  // Fills the buffer from the device, reopening `path` first when the descriptor is no longer
  // the device.
  bool Fill(const char* path, void* buffer, std::uint32_t length);

  // Closes the descriptor if it is still the device, and keeps nothing.
  void Release();

  // The descriptor kept now (-1 for none), which may have been closed by someone else.
  int descriptor() const { return descriptor_.load(std::memory_order_acquire); }

 private:
  static constexpr std::uint64_t kNoDevice = ~std::uint64_t{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a signal handler reads it");

  bool IsTheDevice(int descriptor) const;
  int OpenChecked(const char* path);
  int Reopen(const char* path, int seen);

  std::atomic<int> descriptor_{-1};
  // The device number, recorded before any descriptor is published and never changed.
  std::atomic<std::uint64_t> device_{kNoDevice};
};

// The process's own kept device, for tests that look at its descriptor.
const KeptDevice& ProcessDevice();
#endif

// A random source as a call of FillRandomBytes chooses one, made from names that the caller
// gives, for the caller's own use. Making, calling or destroying one never touches the
// process's binding. It owns what it opened (the device) and closes it when destroyed.
class RandomBinding {
 public:
  // In the order they are tried: the operating system's generator looked up by name, then
  // (Linux only) the random device; None when neither can be had.
  enum class Source { Generator, Device, None };

  RandomBinding(RandomBinding&& other) noexcept;
  RandomBinding& operator=(RandomBinding&&) = delete;
  RandomBinding(const RandomBinding&) = delete;
  RandomBinding& operator=(const RandomBinding&) = delete;
  ~RandomBinding();

  Source source() const { return source_; }

  // Fills the buffer from this binding's source; the result is that source's. None writes
  // nothing and gives false.
  bool operator()(void* buffer, std::uint32_t length);

#ifdef _WIN32
  // The function that fills: the generator's export itself; null for None.
  RandomBytesFunction function() const { return function_; }
#else
  // The device's descriptor now (-1 unless Source::Device).
  int descriptor() const { return device_.descriptor(); }
#endif

 private:
  friend class RandomBindingMaker;
  RandomBinding() = default;

  Source source_ = Source::None;
#ifdef _WIN32
  RandomBytesFunction function_ = nullptr;
#else
  GetrandomFunction getrandom_ = nullptr;  // set for Source::Generator
  const char* path_ = nullptr;             // the device's, for Source::Device
  KeptDevice device_;                      // open for Source::Device
#endif
};

#ifdef _WIN32
// The binding that `symbol` in `library` gives; None when either cannot be had.
RandomBinding BindRandomSource(const char* library, const char* symbol);

// What the resolver does, for `source` whose pointer holds `resolver`, with the generator
// looked up as `symbol` in `library`: bind it and serve the call, or, when it cannot be had,
// give false with the pointer and the buffer unchanged.
bool ResolveFromNames(RandomBytesSource& source, RandomBytesFunction resolver, const char* library,
                      const char* symbol, void* buffer, std::uint32_t length);
#else
// The binding that `symbol` in `library` gives when the generator is there and the kernel
// answers it; else the device `device` (which must outlive the binding) when it can be opened
// as a character device; else None. In a build against a static C library nothing can be
// loaded at run time, so the generator is never found by name there.
RandomBinding BindRandomSource(const char* library, const char* symbol,
                               const char* device = "/dev/urandom");
#endif

}  // namespace secure_memory_detail
