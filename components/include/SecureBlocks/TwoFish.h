// Twofish (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson: "Twofish: A 128-Bit Block
// Cipher", 1998) with the full-key schedule: the key-dependent S-boxes are multiplied through
// the MDS matrix once, at key setup, so that g costs four lookups in the block routines.
#pragma once

#include <cstdint>

#include <SecureBlocks/Export.h>
#include <SecureBlocks/SecurePool.h>

// The expanded key. S[j][x] is column j of the MDS matrix times the byte that lane j of the
// key-dependent S-box makes of x, so g(X) = S[0][b0] ^ S[1][b1] ^ S[2][b2] ^ S[3][b3] with b0
// the least significant byte of X. K[0..3] and K[4..7] are the input and output whitening
// words, K[8 + 2r] and K[9 + 2r] the subkeys of round r. Nothing else is kept: no key bytes,
// no key length, no S-vector words.
struct TwofishKey {
  std::uint32_t S[4][256];
  std::uint32_t K[40];
};

// Expands the first `length` bytes of `key` into `record`. Returns 0 on success, 4 when
// `rounds` is neither 0 (the default) nor 16, 3 when `length` is not 16, 24 or 32; the round
// count is tested first, and on either error nothing is written into `record`.
SECUREBLOCKS_API int twofish_schedule(const unsigned char* key, int length, int rounds,
                                      TwofishKey& record);

// Timing. The table form (the default build) neither branches on the key or the block nor
// does anything else that depends on them, except that it loads from tables at addresses
// formed from them: the key-dependent S-box columns in S are the full-key design, which
// trades that for speed, so an observer of the cache on the same machine can learn from the
// addresses. A build with SECUREBLOCKS_TWOFISH_TIMING=constant uses a constant-time form of
// the schedule and of the block routines instead: they write and read the same record, but
// form no address and take no branch from the key or the block (the S-box bytes are looked
// up in registers), at about three times the cost of a block with AVX-512 and five with AVX2
// (the README gives the figures). Both are checked by .ci/constant-time.
struct TwofishTiming {
  bool constantTime;  // the form in use forms no address from the key or the block
  const char* form;   // its name: "Tables", "ConstantAvx512", "ConstantAvx2", "ConstantPortable"
};
// The form this process uses (chosen on the first call from the build's timing model and the
// CPU; only this tree's tests force another afterwards).
SECUREBLOCKS_API TwofishTiming twofish_timing();

// One 16-byte block, 16 rounds. The block is read as four little-endian words whatever the
// host's byte order, and all 16 input bytes are read before the first output byte is
// written, so `in` and `out` may be the same buffer or overlap in any way. No alignment is
// needed.
SECUREBLOCKS_API void twofish_encrypt_block(const unsigned char* in, unsigned char* out,
                                            const TwofishKey& record);
SECUREBLOCKS_API void twofish_decrypt_block(const unsigned char* in, unsigned char* out,
                                            const TwofishKey& record);

// The cipher object is its key schedule and nothing else; destroying it wipes the schedule.
// It is not copyable: a schedule is never duplicated by accident.
class SECUREBLOCKS_API TwoFish {
 public:
  static constexpr int BlockSize = 16;  // bytes of one block
  // The three key lengths the cipher takes, in bytes.
  static constexpr int KeySize128 = 16;
  static constexpr int KeySize192 = 24;
  static constexpr int KeySize256 = 32;

  // Schedules a 16-, 24- or 32-byte key; any other length throws the int 3 and leaves no
  // object (the schedule has then written nothing). The thrown value is a plain int, the
  // schedule's error code, which callers rely on; it derives from no exception class, so
  // `catch (const std::exception&)` does not see it:
  //
  //   try {
  //     TwoFish cipher(key, length);
  //     cipher.Encrypt(in, out);
  //   } catch (int code) {  // 3: the key length is not 16, 24 or 32
  //   }
  TwoFish(const unsigned char* key, int length);
  // Overwrites the whole schedule with WipeMemory.
  ~TwoFish();

  // Made with `new`, the schedule lives in the secure pool: locked, left out of core dumps.
  // NOLINTNEXTLINE(cert-dcl54-cpp): sized deletes only, as the pool needs the size
  SECUREBLOCKS_SECURE_POOL_OPERATORS(TwoFish)

  TwoFish(const TwoFish&) = delete;
  TwoFish& operator=(const TwoFish&) = delete;

  void Encrypt(const unsigned char* in, unsigned char* out) const {
    twofish_encrypt_block(in, out, record_);
  }
  void Decrypt(const unsigned char* in, unsigned char* out) const {
    twofish_decrypt_block(in, out, record_);
  }

 private:
  TwofishKey record_;
};

static_assert(sizeof(TwofishKey) == 4256, "the record is the four tables and forty subkeys");
static_assert(sizeof(TwoFish) == 4256, "a TwoFish is its record and nothing else");
