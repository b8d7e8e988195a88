// The random-byte source (the wipe is in WipeMemory.cpp).
#include <SecureBlocks/SecureMemory.h>

#include "SecureMemoryDetail.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "LibraryLoader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#if defined(SECUREBLOCKS_STATIC_LIBC) && __has_include(<sys/random.h>)
#include <sys/random.h>
#define SECUREBLOCKS_LINKED_GETRANDOM 1
#endif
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
const char kRandomDevice[] = "/dev/urandom";

// Reads until `length` bytes are in, through `read` (a call that gives the count it
// produced, or -1 with errno set): short reads and EINTR are repeated; any other error, a
// call that produces nothing and one that claims more than was asked all give false.
template <class Read>
bool FillInPieces(Read read, void* buffer, std::uint32_t length) {
  unsigned char* next = static_cast<unsigned char*>(buffer);
  unsigned long left = length;
  while (left > 0) {
    const long got = read(next, left);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0 || static_cast<unsigned long>(got) > left) return false;
    next += got;
    left -= static_cast<unsigned long>(got);
  }
  return true;
}

bool FillFromDevice(int descriptor, void* buffer, std::uint32_t length) {
  return FillInPieces(
      [descriptor](unsigned char* at, unsigned long count) {
        return static_cast<long>(::read(descriptor, at, static_cast<std::size_t>(count)));
      },
      buffer, length);
}

// The process's own source once the first call has bound it: each is set once, by the first
// call that finds it, and never changed or closed afterwards.
std::atomic<secure_memory_detail::GetrandomFunction> g_getrandom{nullptr};
std::atomic<int> g_device{-1};

bool GeneratorRandomBytes(void* buffer, std::uint32_t length) {
  return secure_memory_detail::FillWithGetrandom(g_getrandom.load(std::memory_order_acquire),
                                                 buffer, length);
}

bool DeviceRandomBytes(void* buffer, std::uint32_t length) {
  return FillFromDevice(g_device.load(std::memory_order_acquire), buffer, length);
}

// True unless the kernel says that it has no such call: a request for no bytes, which
// cannot block, gives 0 where getrandom exists (since Linux 3.17) and ENOSYS where not.
bool KernelAnswers(secure_memory_detail::GetrandomFunction getrandom) {
  unsigned char unused = 0;
  const unsigned int kNonBlocking = 1;  // GRND_NONBLOCK
  return getrandom(&unused, 0, kNonBlocking) >= 0 || errno != ENOSYS;
}

#ifdef SECUREBLOCKS_LINKED_GETRANDOM
// A statically linked program (SECUREBLOCKS_STATIC_LIBC) carries its own C library and has
// no run-time loader: loading "libc.so.6" would fail where the target's shared library is
// absent, or bring in a second C library with its own errno, which the loop reads from the
// first one. The linked getrandom is the same system call without either risk.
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
      value = std::rand();  // NOLINT(cert-msc30-c,cert-msc50-cpp): the last resort, as documented
    } while (value % 257 == 256);
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
  }
  return true;
}

namespace secure_memory_detail {

// The one place that makes and takes apart bindings.
class RandomBindingMaker {
 public:
#ifdef _WIN32
  static RandomBinding Function(RandomBytesFunction function) {
    RandomBinding binding;
    binding.source_ = RandomBinding::Source::Generator;
    binding.function_ = function;
    return binding;
  }
  static RandomBinding Fallback() { return RandomBinding(); }
#else
  // The generator when there is one that the kernel answers; else the device; else the
  // fallback. The device is opened once here, and stays open as long as the binding.
  static RandomBinding Choose(GetrandomFunction getrandom, const char* device) {
    RandomBinding binding;
    if (getrandom != nullptr && KernelAnswers(getrandom)) {
      binding.source_ = RandomBinding::Source::Generator;
      binding.getrandom_ = getrandom;
      return binding;
    }
    binding.descriptor_ = device != nullptr ? OpenDevice(device) : -1;
    if (binding.descriptor_ >= 0) binding.source_ = RandomBinding::Source::Device;
    return binding;
  }

  // Hands the binding's source over to the process and gives the function that uses it. A
  // concurrent first call may have handed over its own already; then that one stays, and
  // this binding keeps (and closes) what it opened.
  static RandomBytesFunction HandOver(RandomBinding& binding) {
    switch (binding.source_) {
      case RandomBinding::Source::Generator: {
        GetrandomFunction unset = nullptr;
        g_getrandom.compare_exchange_strong(unset, binding.getrandom_, std::memory_order_acq_rel);
        return &GeneratorRandomBytes;
      }
      case RandomBinding::Source::Device: {
        int unset = -1;
        if (g_device.compare_exchange_strong(unset, binding.descriptor_,
                                             std::memory_order_acq_rel)) {
          binding.descriptor_ = -1;  // the process's now, open for its whole life
        }
        return &DeviceRandomBytes;
      }
      case RandomBinding::Source::Fallback:
        break;
    }
    return &FillRandomBytesFallback;
  }

 private:
  static int OpenDevice(const char* device) {
    int descriptor;
    do {
      descriptor = ::open(device, O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
  }
#endif
};

RandomBinding::RandomBinding(RandomBinding&& other) noexcept
    : source_(other.source_),
#ifdef _WIN32
      function_(other.function_) {
}
#else
      getrandom_(other.getrandom_),
      descriptor_(std::exchange(other.descriptor_, -1)) {
}
#endif

RandomBinding::~RandomBinding() {
#ifndef _WIN32
  if (descriptor_ >= 0) ::close(descriptor_);
#endif
}

bool RandomBinding::operator()(void* buffer, std::uint32_t length) const {
#ifdef _WIN32
  return function_(buffer, length);
#else
  switch (source_) {
    case Source::Generator:
      return FillWithGetrandom(getrandom_, buffer, length);
    case Source::Device:
      return FillFromDevice(descriptor_, buffer, length);
    case Source::Fallback:
      break;
  }
  return FillRandomBytesFallback(buffer, length);
#endif
}

#ifdef _WIN32
RandomBinding BindRandomSource(const char* library, const char* symbol) {
  HMODULE module = LoadLibraryA(library);  // stays loaded for the life of the process
  FARPROC address = module != nullptr ? GetProcAddress(module, symbol) : nullptr;
  if (address == nullptr) return RandomBindingMaker::Fallback();
  return RandomBindingMaker::Function(
      reinterpret_cast<RandomBytesFunction>(reinterpret_cast<void (*)()>(address)));
}
#else
RandomBinding BindRandomSource(const char* library, const char* symbol, const char* device) {
  HMODULE module = LoadLibraryA(library);  // stays loaded for the life of the process
  FARPROC address = module != nullptr ? GetProcAddress(module, symbol) : nullptr;
  return RandomBindingMaker::Choose(reinterpret_cast<GetrandomFunction>(address), device);
}

bool FillWithGetrandom(GetrandomFunction getrandom, void* buffer, std::uint32_t length) {
  return FillInPieces(
      [getrandom](unsigned char* at, unsigned long count) { return getrandom(at, count, 0); },
      buffer, length);
}
#endif

}  // namespace secure_memory_detail

// The resolver that the pointer holds until the first call. Concurrent first calls may each
// look the generator up, but only one compare-exchange moves the pointer away from the
// resolver; every caller is served by the function that won. Nothing changes the binding
// afterwards: the seam above makes bindings of its own and never touches this one.
bool SECURE_RANDOM_API ResolveRandomBytes(void* buffer, std::uint32_t length) {
  using secure_memory_detail::RandomBindingMaker;
#ifdef _WIN32
  RandomBytesFunction bound =
      secure_memory_detail::BindRandomSource(kGeneratorLibrary, kGeneratorSymbol).function();
#else
#if defined(SECUREBLOCKS_LINKED_GETRANDOM)
  secure_memory_detail::RandomBinding binding =
      RandomBindingMaker::Choose(&LinkedGetrandom, kRandomDevice);
#elif defined(SECUREBLOCKS_STATIC_LIBC)
  secure_memory_detail::RandomBinding binding = RandomBindingMaker::Choose(nullptr, kRandomDevice);
#else
  secure_memory_detail::RandomBinding binding =
      secure_memory_detail::BindRandomSource(kGeneratorLibrary, kGeneratorSymbol, kRandomDevice);
#endif
  RandomBytesFunction bound = RandomBindingMaker::HandOver(binding);
#endif
  RandomBytesFunction expected = &ResolveRandomBytes;
  if (!FillRandomBytes.target_.compare_exchange_strong(expected, bound,
                                                       std::memory_order_acq_rel)) {
    bound = expected;
  }
  return bound(buffer, length);
}

RandomBytesSource FillRandomBytes(&ResolveRandomBytes);
