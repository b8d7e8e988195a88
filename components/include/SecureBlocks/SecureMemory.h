/// \file
/// The two low-level services of the components that hold secrets: a wipe that the optimiser
/// cannot remove (WipeMemory), and a process-wide source of random bytes bound at run time to
/// the operating system's generator (FillRandomBytes).
///
/// Signals: WipeMemory, SHA256 and TwoFish take no lock, allocate nothing and run no
/// function-local static initialisation, also on their first call in the process: each
/// chooses its instruction-set variant then and keeps the choice in a lock-free atomic,
/// which a thread or a signal handler may fill by a harmless race. A signal handler may
/// call them.
#pragma once

#include <atomic>
#include <cstdint>

#include <SecureBlocks/Export.h>

/// \brief Overwrites `length` bytes at `memory` with 30 cycles of 0x00, 0xFF, 0x00 fills; the
/// range ends all zero and nothing outside it is written.
///
/// A plain memset before a free or at the end of an object's life is a dead store that
/// compilers remove (GCC and Clang do so at -O2). Every fill here is followed by a compiler
/// barrier that makes the compiler assume the range is read, so all 90 fills reach memory.
///
/// \pre `length` bytes at `memory` are writable. A length of 0 touches nothing (a null
/// pointer is then accepted).
///
/// Threads: any thread; ranges written by another thread at the same time are the caller's
/// race. Signals: async-signal-safe (no lock, no allocation, no static initialisation).
SECUREBLOCKS_API void WipeMemory(void* memory, std::uint32_t length);

#ifdef _WIN32
#define SECUREBLOCKS_RANDOM_API __stdcall
#else
/// The calling convention of RandomBytesFunction: `__stdcall` on Windows, as the system's
/// generator is declared there, and nothing elsewhere.
#define SECUREBLOCKS_RANDOM_API
#endif

/// The signature of the Windows generator "SystemFunction036": fills `length` bytes at
/// `buffer`, true when the whole buffer was filled.
typedef bool(SECUREBLOCKS_RANDOM_API* RandomBytesFunction)(void* buffer, std::uint32_t length);

/// Fills the buffer from the C library's `rand`, never seeded here: each byte is the low 8
/// bits of a value whose remainder modulo 257 is not 256.
/// \return Always true.
/// \warning The bytes are predictable (the same in every run): FillRandomBytes never uses
/// this; call it by name only where that is acceptable. Not thread-safe nor
/// async-signal-safe (it calls `rand`).
SECUREBLOCKS_API bool SECUREBLOCKS_RANDOM_API FillRandomBytesFallback(void* buffer,
                                                                      std::uint32_t length);

namespace secure_memory_detail {
class RandomSourceAccess;
}

/// \brief The process-wide pointer behind `FillRandomBytes(buffer, length)`.
///
/// A call is true when the whole buffer holds bytes from the operating system's generator,
/// false when none could be had (the buffer's contents are then unspecified): nothing
/// predictable is ever handed out in their place. Until a call succeeds in binding a source
/// the pointer holds a resolver, which binds the first source that can be had now:
///   1. the operating system's generator (Windows: SystemFunction036 of ADVAPI32.DLL; Linux:
///      getrandom, as the C library provides it);
///   2. on Linux, /dev/urandom, kept open, and checked before and after each read to be
///      still the character device that was opened (a program that closes it, or puts
///      another file on its descriptor, makes the next call open it again);
///
/// and when neither can be had (getrandom refused by a sandbox and no descriptor free, say)
/// returns false, binds nothing and writes nothing: the next call tries again. The binding is
/// never changed afterwards, and a failure of the bound source (an I/O error, a device at its
/// end) is a false result, never a partly filled buffer reported as filled.
///
/// \code
/// unsigned char key[32];
/// if (!FillRandomBytes(key, sizeof key)) { /* no key: refuse to go on */ }
/// \endcode
///
/// Threads: the pointer is a lock-free atomic that changes at most once, so first calls may
/// come from several threads at once.
///
/// Signals: on Linux no call takes a lock, allocates or loads anything, and each leaves
/// errno as it found it, so a signal handler may call it; on Windows the binding loads
/// ADVAPI32.DLL, under the loader's lock.
class RandomBytesSource {
 public:
  /// A source that starts at `resolver`; the library defines the one FillRandomBytes.
  explicit constexpr RandomBytesSource(RandomBytesFunction resolver) : target_(resolver) {}
  RandomBytesSource(const RandomBytesSource&) = delete;             ///< Not copyable.
  RandomBytesSource& operator=(const RandomBytesSource&) = delete;  ///< Not assignable.

  /// Fills `length` bytes at `buffer` from the bound source (binding one first if none is).
  /// \return true when the whole buffer was filled, false when no source could be had or the
  /// bound one failed.
  /// \pre `length` bytes at `buffer` are writable.
  bool operator()(void* buffer, std::uint32_t length) const {
    return target_.load(std::memory_order_acquire)(buffer, length);
  }

 private:
  friend class secure_memory_detail::RandomSourceAccess;  // the binding, beside the source
  mutable std::atomic<RandomBytesFunction> target_;
};

/// The process's random-byte source: `FillRandomBytes(buffer, length)`, see RandomBytesSource.
extern SECUREBLOCKS_API RandomBytesSource FillRandomBytes;
