// The random-byte source (the wipe is in WipeMemory.cpp): the resolver that binds the
// operating system's generator, on Linux the kept /dev/urandom behind it, and the `rand`
// fallback, which is never bound.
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
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define SECUREBLOCKS_LINKED_GETRANDOM 1
#endif
#endif

namespace {

#ifdef _WIN32
const char kGeneratorLibrary[] = "ADVAPI32.DLL";
const char kGeneratorSymbol[] = "SystemFunction036";
#else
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

bool FillFromDescriptor(int descriptor, void* buffer, std::uint32_t length) {
  return FillInPieces(
      [descriptor](unsigned char* at, unsigned long count) {
        return static_cast<long>(::read(descriptor, at, static_cast<std::size_t>(count)));
      },
      buffer, length);
}

// True when the kernel serves the call now or will once its pool is ready: a request for no
// bytes, which cannot block, gives 0 (or EAGAIN before the pool is ready) where getrandom
// exists (since Linux 3.17). ENOSYS (an older kernel) and anything else (EPERM from a seccomp
// sandbox, say) mean that it is refused, and the device is tried instead.
bool KernelAnswers(secure_memory_detail::GetrandomFunction getrandom) {
  unsigned char unused = 0;
  const unsigned int kNonBlocking = 1;  // GRND_NONBLOCK
  return getrandom(&unused, 0, kNonBlocking) >= 0 || errno == EAGAIN;
}

#ifdef SECUREBLOCKS_LINKED_GETRANDOM
// The C library's getrandom, bound by the dynamic linker when the program is loaded (or
// linked into a static program). Looking it up at the first call instead would go through
// the dynamic loader, which takes a lock and may allocate: no call of FillRandomBytes may.
long LinkedGetrandom(void* buffer, unsigned long length, unsigned int flags) {
  return static_cast<long>(getrandom(buffer, static_cast<std::size_t>(length), flags));
}
constexpr secure_memory_detail::GetrandomFunction kGenerator = &LinkedGetrandom;
#else
// A C library without getrandom (glibc before 2.25): the device serves.
constexpr secure_memory_detail::GetrandomFunction kGenerator = nullptr;
#endif

// Puts errno back as it was when the call began: a signal handler may draw random bytes in
// the middle of code that is about to read errno.
class KeepErrno {
 public:
  KeepErrno() = default;
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_ = errno;
};

// The process's device, kept once a first call has bound it.
secure_memory_detail::KeptDevice g_device;

bool GeneratorRandomBytes(void* buffer, std::uint32_t length) {
  const KeepErrno keep;
  return secure_memory_detail::FillWithGetrandom(kGenerator, buffer, length);
}

bool DeviceRandomBytes(void* buffer, std::uint32_t length) {
  const KeepErrno keep;
  return g_device.Fill(kRandomDevice, buffer, length);
}
#endif

}  // namespace

bool SECUREBLOCKS_RANDOM_API FillRandomBytesFallback(void* buffer, std::uint32_t length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) {
    int value;
    do {
      value = std::rand();  // NOLINT(cert-msc30-c,cert-msc50-cpp): predictable, as documented
    } while (value % 257 == 256);
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
  }
  return true;
}

namespace secure_memory_detail {

RandomBytesFunction RandomSourceAccess::Target(const RandomBytesSource& source) {
  return source.target_.load(std::memory_order_acquire);
}

RandomBytesFunction RandomSourceAccess::Bind(RandomBytesSource& source,
                                             RandomBytesFunction resolver,
                                             RandomBytesFunction bound) {
  RandomBytesFunction expected = resolver;
  if (source.target_.compare_exchange_strong(expected, bound, std::memory_order_acq_rel)) {
    return bound;
  }
  return expected;
}

#ifndef _WIN32
namespace {

int OpenForReading(const char* path) {
  int descriptor;
  do {
    descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// True when `descriptor` is open on a character device; `device` is then its number.
bool CharacterDevice(int descriptor, std::uint64_t& device) {
  struct stat status;
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
    return false;
  }
  device = static_cast<std::uint64_t>(status.st_rdev);
  return true;
}

}  // namespace

bool KeptDevice::IsTheDevice(int descriptor) const {
  const std::uint64_t recorded = device_.load(std::memory_order_acquire);
  std::uint64_t device = kNoDevice;
  return recorded != kNoDevice && CharacterDevice(descriptor, device) && device == recorded;
}

// A new descriptor of `path`, a character device of the recorded number (recorded now if
// none is yet); -1, with nothing left open, when it cannot be had.
int KeptDevice::OpenChecked(const char* path) {
  const int descriptor = OpenForReading(path);
  if (descriptor < 0) return -1;
  std::uint64_t device = kNoDevice;
  std::uint64_t recorded = kNoDevice;
  if (CharacterDevice(descriptor, device) &&
      (device_.compare_exchange_strong(recorded, device, std::memory_order_acq_rel) ||
       recorded == device)) {
    return descriptor;
  }
  ::close(descriptor);
  return -1;
}

// Puts a new descriptor in place of `seen`, which failed the check; gives the descriptor to
// use, or -1. `seen` is not closed: it is not ours any more (closed, or another file now).
int KeptDevice::Reopen(const char* path, int seen) {
  const int fresh = OpenChecked(path);
  if (fresh < 0) return -1;
  int installed = seen;
  if (descriptor_.compare_exchange_strong(installed, fresh, std::memory_order_acq_rel)) {
    return fresh;
  }
  // Another caller reopened first: its descriptor stays, ours was never published. Ours is
  // closed unless it reuses the number `seen`: other callers that loaded `seen` before the
  // reopen may have checked it since and be reading from it now (one descriptor stays open
  // then, unused).
  if (fresh != seen) ::close(fresh);
  return IsTheDevice(installed) ? installed : -1;
}

bool KeptDevice::Open(const char* path) {
  if (descriptor() >= 0) return false;
  const int fresh = OpenChecked(path);
  if (fresh < 0) return false;
  int none = -1;
  if (descriptor_.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) return true;
  ::close(fresh);
  return false;
}

bool KeptDevice::TakeOver(KeptDevice& other) {
  const int descriptor = other.descriptor();
  const std::uint64_t device = other.device_.load(std::memory_order_acquire);
  if (descriptor < 0 || device == kNoDevice) return false;
  std::uint64_t recorded = kNoDevice;
  if (!device_.compare_exchange_strong(recorded, device, std::memory_order_acq_rel) &&
      recorded != device) {
    return false;
  }
  int none = -1;
  if (!descriptor_.compare_exchange_strong(none, descriptor, std::memory_order_acq_rel)) {
    return false;
  }
  other.descriptor_.store(-1, std::memory_order_release);
  return true;
}

bool KeptDevice::Fill(const char* path, void* buffer, std::uint32_t length) {
  int descriptor = this->descriptor();
  if (!IsTheDevice(descriptor)) {
    descriptor = Reopen(path, descriptor);
    if (descriptor < 0) return false;
  }
  return FillFromDescriptor(descriptor, buffer, length) && IsTheDevice(descriptor);
}

void KeptDevice::Release() {
  const int descriptor = descriptor_.exchange(-1, std::memory_order_acq_rel);
  if (IsTheDevice(descriptor)) ::close(descriptor);
}

const KeptDevice& ProcessDevice() { return g_device; }
#endif

// The one place that makes bindings.
class RandomBindingMaker {
 public:
#ifdef _WIN32
  static RandomBinding Function(RandomBytesFunction function) {
    RandomBinding binding;
    if (function != nullptr) {
      binding.source_ = RandomBinding::Source::Generator;
      binding.function_ = function;
    }
    return binding;
  }
#else
  // The generator when there is one that the kernel answers; else the device, opened here
  // and kept as long as the binding; else None.
  static RandomBinding Choose(GetrandomFunction getrandom, const char* device) {
    RandomBinding binding;
    if (getrandom != nullptr && KernelAnswers(getrandom)) {
      binding.source_ = RandomBinding::Source::Generator;
      binding.getrandom_ = getrandom;
    } else if (device != nullptr && binding.device_.Open(device)) {
      binding.source_ = RandomBinding::Source::Device;
      binding.path_ = device;
    }
    return binding;
  }

  // Hands the binding's source over to the process and gives the function that uses it, or
  // null for None. A concurrent first call may have handed over a device already; then that
  // one stays, and this binding keeps (and closes) what it opened.
  static RandomBytesFunction HandOver(RandomBinding& binding) {
    switch (binding.source_) {
      case RandomBinding::Source::Generator:
        return &GeneratorRandomBytes;
      case RandomBinding::Source::Device:
        g_device.TakeOver(binding.device_);
        return &DeviceRandomBytes;
      case RandomBinding::Source::None:
        break;
    }
    return nullptr;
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
      path_(other.path_) {
  device_.TakeOver(other.device_);
}
#endif

RandomBinding::~RandomBinding() {
#ifndef _WIN32
  device_.Release();
#endif
}

bool RandomBinding::operator()(void* buffer, std::uint32_t length) {
#ifdef _WIN32
  return function_ != nullptr && function_(buffer, length);
#else
  switch (source_) {
    case Source::Generator:
      return FillWithGetrandom(getrandom_, buffer, length);
    case Source::Device:
      return device_.Fill(path_, buffer, length);
    case Source::None:
      break;
  }
  return false;
#endif
}

#ifdef _WIN32
RandomBinding BindRandomSource(const char* library, const char* symbol) {
  HMODULE module = LoadLibraryA(library);  // stays loaded for the life of the process
  FARPROC address = module != nullptr ? GetProcAddress(module, symbol) : nullptr;
  return RandomBindingMaker::Function(
      reinterpret_cast<RandomBytesFunction>(reinterpret_cast<void (*)()>(address)));
}

bool ResolveFromNames(RandomBytesSource& source, RandomBytesFunction resolver, const char* library,
                      const char* symbol, void* buffer, std::uint32_t length) {
  const RandomBinding binding = BindRandomSource(library, symbol);
  if (binding.source() == RandomBinding::Source::None) return false;
  return RandomSourceAccess::Bind(source, resolver, binding.function())(buffer, length);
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

// The resolver that the pointer holds until a call binds a source. Concurrent calls may each
// choose a source, but only one compare-exchange moves the pointer away from the resolver;
// every caller is served by the function that won. When no source can be had now, nothing is
// bound and nothing written: the `rand` fallback is never chosen, and the next call tries
// again (a sandbox may refuse getrandom for good, but a full descriptor table empties).
bool SECUREBLOCKS_RANDOM_API ResolveRandomBytes(void* buffer, std::uint32_t length) {
#ifdef _WIN32
  return ResolveFromNames(FillRandomBytes, &ResolveRandomBytes, kGeneratorLibrary, kGeneratorSymbol,
                          buffer, length);
#else
  const KeepErrno keep;
  RandomBinding binding = RandomBindingMaker::Choose(kGenerator, kRandomDevice);
  const RandomBytesFunction bound = RandomBindingMaker::HandOver(binding);
  if (bound == nullptr) return false;
  return RandomSourceAccess::Bind(FillRandomBytes, &ResolveRandomBytes, bound)(buffer, length);
#endif
}

}  // namespace secure_memory_detail

RandomBytesSource FillRandomBytes(&secure_memory_detail::ResolveRandomBytes);
