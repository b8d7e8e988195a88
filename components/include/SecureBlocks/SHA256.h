// SHA-256 (FIPS 180-2) over a message that arrives in pieces. The whole state lives in the
// object; nothing is allocated, and `Final` wipes the chaining words and the block buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SecureBlocks/Export.h>
#include <SecureBlocks/SecurePool.h>

// The hasher's state. Between operations `bufferedCount` is below 64, and `bitLength` counts
// only the bytes of blocks already compressed; `Final` adds the buffered ones. Its 108 bytes
// are 128-aligned so that they never span two pages (or more cache lines than they must):
// a hasher that straddles a page boundary runs several times slower.
struct alignas(128) Sha256State {
  std::uint64_t bitLength;      // message bits counted so far, modulo 2^64
  std::uint32_t H[8];           // chaining words H0..H7 (FIPS 180-2, 6.2)
  std::uint32_t bufferedCount;  // bytes waiting in `buffer`
  unsigned char buffer[64];     // the partial block; bytes [0, bufferedCount) are valid
};
static_assert(offsetof(Sha256State, bitLength) == 0, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, H) == 8, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, bufferedCount) == 40, "field offsets are part of the layout");
static_assert(offsetof(Sha256State, buffer) == 44, "field offsets are part of the layout");
static_assert(alignof(Sha256State) == 128 && sizeof(Sha256State) == 128, "one aligned line pair");

// One object hashes one message: construct, `Update` any number of times, `Final` once.
// `Update` or `Final` after `Final` stays inside the object but yields no meaningful digest.
class SECUREBLOCKS_API SHA256 {
 public:
  static constexpr std::uint32_t DigestSize = 32;  // bytes that `Final` writes
  static constexpr std::uint32_t BlockSize = 64;   // bytes of one message block

  // Loads the SHA-256 initial hash value; both counts start at 0, the buffer is not cleared.
  SHA256();

  // Absorbs `length` bytes at `data` (any alignment). A length of 0 does not read `data`.
  // Whole blocks met while nothing is buffered are compressed where they lie.
  void Update(const unsigned char* data, std::uint32_t length);

  // Pads the message, writes the 32-byte digest (each word big-endian) to `digest`, then
  // wipes `H` and `buffer` with WipeMemory. `bitLength` keeps the message length in bits and
  // `bufferedCount` ends at 56.
  void Final(unsigned char* digest);

  // Made with `new`, the state lives in the secure pool: locked, left out of core dumps, and
  // wiped when it is deleted, also before Final.
  // NOLINTNEXTLINE(cert-dcl54-cpp): sized deletes only, as the pool needs the size
  SECUREBLOCKS_SECURE_POOL_OPERATORS(SHA256)

  // Read-only view of the state, so that tests can see what `Final` leaves behind.
  const Sha256State& State() const { return state_; }

 private:
  Sha256State state_;
};
