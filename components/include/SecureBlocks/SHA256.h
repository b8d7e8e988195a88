/// \file
/// SHA-256 (FIPS 180-2) over a message that arrives in pieces: the hasher SHA256 and its
/// state record Sha256State. The whole state lives in the object; nothing is allocated, and
/// SHA256::Final wipes the chaining words and the block buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SecureBlocks/Export.h>

/// \brief The hasher's state, as SHA256::State shows it.
///
/// Between operations `bufferedCount` is below 64, and `bitLength` counts only the bytes of
/// blocks already compressed; SHA256::Final adds the buffered ones. Its 108 bytes are
/// 128-aligned so that they never span two pages (or more cache lines than they must): a
/// hasher that straddles a page boundary runs several times slower. The field offsets are
/// part of the layout (checked by static_assert).
struct alignas(128) Sha256State {
  std::uint64_t bitLength;      ///< message bits counted so far, modulo 2^64
  std::uint32_t H[8];           ///< chaining words H0..H7 (FIPS 180-2, 6.2)
  std::uint32_t bufferedCount;  ///< bytes waiting in `buffer`
  unsigned char buffer[64];     ///< the partial block; bytes [0, bufferedCount) are valid
};
static_assert(offsetof(Sha256State, bitLength) == 0, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, H) == 8, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, bufferedCount) == 40, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, buffer) == 44, "field offsets are part of the layout");
static_assert(alignof(Sha256State) == 128 && sizeof(Sha256State) == 128, "one aligned line pair");

/// \brief SHA-256 (FIPS 180-2) of one message that arrives in pieces.
///
/// One object hashes one message: construct, Update any number of times, Final once.
/// \code
/// SHA256 hasher;
/// hasher.Update(data, length);  // as often as needed
/// unsigned char digest[SHA256::DigestSize];
/// hasher.Final(digest);         // the hasher is spent now
/// \endcode
///
/// A finished hasher is spent: Update or Final after Final stays inside the object but
/// yields no meaningful digest. Make a new object for the next message.
///
/// Errors: none; nothing throws and nothing is allocated.
///
/// Wiped: Final wipes the chaining words `H` and the block buffer with WipeMemory. A hasher
/// destroyed without Final keeps them in its storage: call Final, or wipe the object's
/// storage yourself, before it goes. After Update and Final the stack the operation used
/// below its caller and the call-clobbered registers are cleared.
///
/// Threads: distinct hashers may be used from different threads at once; one hasher from
/// several threads only through State(). The compression function is chosen once per
/// process from the CPU's instruction sets, through a lock-free atomic.
///
/// Signals: construction, Update, Final and destruction take no lock and allocate nothing,
/// so a signal handler may hash with a hasher of its own (see the caveat on a process's
/// first call in SecureMemory.h).
class SECUREBLOCKS_API SHA256 {
 public:
  static constexpr std::uint32_t DigestSize = 32;  ///< bytes that Final writes
  static constexpr std::uint32_t BlockSize = 64;   ///< bytes of one message block

  /// Loads the SHA-256 initial hash value; both counts start at 0, the buffer is not cleared.
  SHA256();

  /// Absorbs `length` bytes at `data` (any alignment). A length of 0 does not read `data`.
  /// Whole blocks met while nothing is buffered are compressed where they lie.
  /// \pre `length` bytes at `data` are readable.
  void Update(const unsigned char* data, std::uint32_t length);

  /// Pads the message, writes the 32-byte digest (each word big-endian) to `digest`, then
  /// wipes `H` and `buffer` with WipeMemory. `bitLength` keeps the message length in bits and
  /// `bufferedCount` ends at 56.
  /// \pre `digest` has room for DigestSize bytes; Final has not been called before.
  void Final(unsigned char* digest);

  /// Read-only view of the state, so that tests can see what Final leaves behind.
  const Sha256State& State() const { return state_; }

 private:
  Sha256State state_;
};
