// Twofish (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson: "Twofish: A 128-Bit Block
// Cipher", 1998) with the full-key schedule: the key-dependent S-boxes are multiplied through
// the MDS matrix once, at key setup, so that g costs four lookups in the block routines.
#pragma once

#include <cstdint>

#include <SecureBlocks/Export.h>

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

// Timing: neither the schedule nor the block routines branch on the key or the block (checked
// under valgrind memcheck by .ci/constant-time). They do load from tables at addresses formed
// from them: the key-dependent S-box columns in S are the full-key design, which trades that
// for speed, so an observer of the cache on the same machine can learn from the addresses.
//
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
  // object (the schedule has then written nothing).
  TwoFish(const unsigned char* key, int length);
  // Overwrites the whole schedule with WipeMemory.
  ~TwoFish();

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
