/// \file
/// SHA-256 (FIPS 180-2) over a message that arrives in pieces: the hasher SHA256 and its
/// state record Sha256State. The whole state lives in the object; nothing is allocated, and
/// SHA256::Final wipes the chaining words and the block buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <SecureBlocks/Export.h>
#include <SecureBlocks/SecurePool.h>

/// \brief The hasher's state, its fields in this order.
///
/// Between operations `bufferedCount` is below 64, and `bitLength` counts only the bytes of
/// blocks already compressed, so it is a multiple of 512 until SHA256::Final adds the
/// buffered ones. The record is 128-aligned so that it never spans two pages (a hasher that
/// straddles a page boundary runs several times slower), and `buffer` fills the second
/// 64-byte cache line alone, so that no vector store of the wipe at the end of Final splits
/// across two lines (at offset 44 they did, and the wipe of the buffer took twice as long).
/// The field offsets are part of the layout (checked by static_assert).
struct alignas(128) Sha256State {
  std::uint64_t bitLength;               ///< message bits counted so far, modulo 2^64
  std::uint32_t H[8];                    ///< chaining words H0..H7 (FIPS 180-2, 6.2)
  std::uint32_t bufferedCount;           ///< bytes waiting in `buffer`
  alignas(64) unsigned char buffer[64];  ///< the partial block; bytes [0, bufferedCount) valid
};
static_assert(offsetof(Sha256State, bitLength) == 0, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, H) == 8, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, bufferedCount) == 40, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, buffer) == 64, "the buffer is a cache line of its own");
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
/// A finished hasher is spent. Update or Final after Final stays inside the object and the
/// digest area but yields no meaningful digest: it chains from the zeroed words and goes on
/// from the old counts. A build without NDEBUG asserts on such a call when the counts show
/// it, that is after a message whose length is not a multiple of 64 bytes; after one that
/// is, only the chaining words and the buffer could tell, and the check does not look at
/// secret data.
///
/// Copies are independent hashers that go on from the same state; the object is
/// 128-aligned, which `new` honours (C++17 aligned allocation). Made with `new` (arrays
/// too), the state lives in the secure pool (SECUREBLOCKS_SECURE_POOL_OPERATORS): locked,
/// left out of core dumps, and wiped when it is deleted.
///
/// Errors: none; nothing throws and nothing is allocated (but `new SHA256`, which throws
/// std::bad_alloc when neither the pool nor the free store can serve).
///
/// Wiped: Final wipes the chaining words `H` and the block buffer with WipeMemory; the
/// destructor clears them once more with one pass of zeros, so a hasher given up half way
/// leaves no message bytes behind. After Update and Final the stack the operation used
/// below its caller and the call-clobbered registers are cleared.
///
/// Threads: distinct hashers may be used from different threads at once; one hasher only
/// from one thread at a time (a copy reads it). The compression function is chosen once per
/// process from the CPU's instruction sets, through a lock-free atomic.
///
/// Signals: construction, Update, Final and destruction take no lock and allocate nothing,
/// and run no function-local static initialisation, so a signal handler may hash with a
/// hasher of its own (not one made with `new`, which goes to the secure pool).
class SECUREBLOCKS_API SHA256 {
 public:
  static constexpr std::uint32_t DigestSize = 32;  ///< bytes that Final writes
  static constexpr std::uint32_t BlockSize = 64;   ///< bytes of one message block

  /// Loads the SHA-256 initial hash value; both counts start at 0, the buffer is not cleared.
  SHA256();

  /// Clears `H` and `buffer` with one pass of zeros that the optimiser keeps, whether or not
  /// Final has run, so that a hasher given up half way leaves no message bytes behind.
  ~SHA256();

  SHA256(const SHA256&) = default;             ///< An independent hasher from the same state.
  SHA256& operator=(const SHA256&) = default;  ///< Takes the other hasher's state.

  /// Absorbs `length` bytes at `data` (any alignment). A length of 0 does not read `data`.
  /// Whole blocks met while nothing is buffered are compressed where they lie.
  /// \pre `length` bytes at `data` are readable; Final has not been called.
  void Update(const unsigned char* data, std::uint32_t length);

  /// The same for an unsigned length wider than 32 bits (`std::size_t` on 64-bit targets),
  /// fed in pieces of fewer than 2^32 bytes, so that no length is silently cut to 32 bits.
  /// Unsigned lengths of 32 bits or fewer take the overload above, and so do signed ones (a
  /// literal such as 3, say), converted as before: pass a wider signed length as unsigned.
  template <class Length, typename std::enable_if<std::is_unsigned<Length>::value &&
                                                      (sizeof(Length) > sizeof(std::uint32_t)),
                                                  int>::type = 0>
  void Update(const unsigned char* data, Length length) {
    // The largest whole number of blocks below 2^32: while nothing is buffered, every piece
    // is compressed where it lies.
    const std::uint32_t piece = 0xFFFFFFC0u;
    for (; length > piece; length -= piece, data += piece) Update(data, piece);
    Update(data, static_cast<std::uint32_t>(length));
  }

  /// Pads the message, writes the 32-byte digest (each word big-endian) to `digest`, then
  /// wipes `H` and `buffer` with WipeMemory. `bitLength` keeps the message length in bits and
  /// `bufferedCount` ends at 56.
  /// \pre `digest` has room for DigestSize bytes; Final has not been called before.
  void Final(unsigned char* digest);

  // Made with `new`, the state lives in the secure pool: locked, left out of core dumps, and
  // wiped when it is deleted.
  // NOLINTNEXTLINE(cert-dcl54-cpp): sized deletes only, as the pool needs the size
  SECUREBLOCKS_SECURE_POOL_OPERATORS(SHA256)

 private:
  Sha256State state_;
};
