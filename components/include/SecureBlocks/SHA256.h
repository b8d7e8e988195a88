// SHA-256 (FIPS 180-2) over a message that arrives in pieces. The whole state lives in the
// object; nothing is allocated, and `Final` wipes the chaining words and the block buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <SecureBlocks/Export.h>
#include <SecureBlocks/SecurePool.h>

// The hasher's state, its fields in this order. Between operations `bufferedCount` is below
// 64, and `bitLength` counts only the bytes of blocks already compressed, so it is a multiple
// of 512 until `Final` adds the buffered ones. The record is 128-aligned so that it never
// spans two pages (a hasher that straddles a page boundary runs several times slower), and
// `buffer` fills the second 64-byte cache line alone, so that no vector store of the wipe at
// the end of `Final` splits across two lines (at offset 44 they did, and the wipe of the
// buffer took twice as long).
struct alignas(128) Sha256State {
  std::uint64_t bitLength;               // message bits counted so far, modulo 2^64
  std::uint32_t H[8];                    // chaining words H0..H7 (FIPS 180-2, 6.2)
  std::uint32_t bufferedCount;           // bytes waiting in `buffer`
  alignas(64) unsigned char buffer[64];  // the partial block; bytes [0, bufferedCount) valid
};
static_assert(offsetof(Sha256State, bitLength) == 0, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, H) == 8, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, bufferedCount) == 40, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, buffer) == 64, "the buffer is a cache line of its own");
static_assert(alignof(Sha256State) == 128 && sizeof(Sha256State) == 128, "one aligned line pair");

// One object hashes one message: construct, `Update` any number of times, `Final` once.
//
// A finished hasher is spent. `Update` or `Final` after `Final` stays inside the object and
// the digest area but yields no meaningful digest: it chains from the zeroed words and goes
// on from the old counts. A build without NDEBUG asserts on such a call when the counts show
// it, that is after a message whose length is not a multiple of 64 bytes; after one that is,
// only the chaining words and the buffer could tell, and the check does not look at secret
// data.
//
// Copies are independent hashers that go on from the same state; the object is 128-aligned,
// which `new` honours (C++17 aligned allocation).
class SECUREBLOCKS_API SHA256 {
 public:
  static constexpr std::uint32_t DigestSize = 32;  // bytes that `Final` writes
  static constexpr std::uint32_t BlockSize = 64;   // bytes of one message block

  // Loads the SHA-256 initial hash value; both counts start at 0, the buffer is not cleared.
  SHA256();

  // Clears `H` and `buffer` with one pass of zeros that the optimiser keeps, whether or not
  // `Final` has run, so that a hasher given up half way leaves no message bytes behind.
  ~SHA256();

  SHA256(const SHA256&) = default;
  SHA256& operator=(const SHA256&) = default;

  // Absorbs `length` bytes at `data` (any alignment). A length of 0 does not read `data`.
  // Whole blocks met while nothing is buffered are compressed where they lie.
  void Update(const unsigned char* data, std::uint32_t length);

  // The same for an unsigned length wider than 32 bits (`std::size_t` on 64-bit targets),
  // fed in pieces of fewer than 2^32 bytes, so that no length is silently cut to 32 bits.
  // Unsigned lengths of 32 bits or fewer take the overload above, and so do signed ones (a
  // literal such as 3, say), converted as before: pass a wider signed length as unsigned.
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

  // Pads the message, writes the 32-byte digest (each word big-endian) to `digest`, then
  // wipes `H` and `buffer` with WipeMemory. `bitLength` keeps the message length in bits and
  // `bufferedCount` ends at 56.
  void Final(unsigned char* digest);

  // Made with `new`, the state lives in the secure pool: locked, left out of core dumps, and
  // wiped when it is deleted.
  // NOLINTNEXTLINE(cert-dcl54-cpp): sized deletes only, as the pool needs the size
  SECUREBLOCKS_SECURE_POOL_OPERATORS(SHA256)

 private:
  Sha256State state_;
};
