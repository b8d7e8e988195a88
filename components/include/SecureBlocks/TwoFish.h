/// \file
/// The Twofish block cipher: the class TwoFish, and the key schedule and block routines on a
/// record that the caller owns.
///
/// Twofish (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson: "Twofish: A 128-Bit Block
/// Cipher", 1998) with the full-key schedule: the key-dependent S-boxes are multiplied through
/// the MDS matrix once, at key setup, so that g costs four lookups in the block routines.
///
/// The class TwoFish is the cipher for most callers; the key schedule twofish_schedule and
/// the block routines twofish_encrypt_block and twofish_decrypt_block work on a TwofishKey
/// record that the caller owns (and wipes with WipeMemory when done).
///
/// Timing: neither the schedule nor the block routines branch on the key or the block
/// (checked under valgrind memcheck by .ci/constant-time). They do load from tables at
/// addresses formed from them: the key-dependent S-box columns in TwofishKey::S are the
/// full-key design, which trades that for speed, so an observer of the cache on the same
/// machine can learn from the addresses.
///
/// Threads: distinct objects and records from different threads at once; one object or
/// record from several threads only through its const uses (Encrypt, Decrypt, the block
/// routines).
///
/// Signals: the schedule, the block routines and TwoFish's construction, Encrypt, Decrypt
/// and destruction take no lock, allocate nothing and run no function-local static
/// initialisation, so a signal handler may use them (on an object not made with `new`, which
/// goes to the secure pool).
#pragma once

#include <cstdint>

#include <SecureBlocks/Export.h>
#include <SecureBlocks/SecurePool.h>

/// \brief The expanded key: what twofish_schedule writes and the block routines read.
///
/// Nothing else is kept: no key bytes, no key length, no S-vector words. Wiped: a record the
/// caller owns is the caller's to wipe (WipeMemory over sizeof(TwofishKey) bytes); TwoFish
/// wipes its own.
struct TwofishKey {
  /// S[j][x] is column j of the MDS matrix times the byte that lane j of the key-dependent
  /// S-box makes of x, so g(X) = S[0][b0] ^ S[1][b1] ^ S[2][b2] ^ S[3][b3] with b0 the least
  /// significant byte of X.
  std::uint32_t S[4][256];
  /// K[0..3] and K[4..7] are the input and output whitening words, K[8 + 2r] and K[9 + 2r]
  /// the subkeys of round r.
  std::uint32_t K[40];
};

/// Expands the first `length` bytes of `key` into `record`.
/// \param key the key bytes.
/// \param length the key length in bytes: 16, 24 or 32.
/// \param rounds 0 (the default) or 16.
/// \param record the expanded key, written on success only.
/// \return 0 on success, 4 when `rounds` is neither 0 nor 16, 3 when `length` is not 16, 24
/// or 32; the round count is tested first, and on either error nothing is written into
/// `record`.
/// \pre `length` bytes at `key` are readable.
SECUREBLOCKS_API int twofish_schedule(const unsigned char* key, int length, int rounds,
                                      TwofishKey& record);

/// \brief Which form of the schedule and block routines a process uses, and whether it is
/// constant-time.
///
/// The table form (the default build) neither branches on the key or the block nor does
/// anything else that depends on them, except that it loads from tables at addresses formed
/// from them: the key-dependent S-box columns in S are the full-key design, which trades that
/// for speed, so an observer of the cache on the same machine can learn from the addresses. A
/// build with SECUREBLOCKS_TWOFISH_TIMING=constant uses a constant-time form of the schedule
/// and of the block routines instead: they write and read the same record, but form no address
/// and take no branch from the key or the block (the S-box bytes are looked up in registers),
/// at about three times the cost of a block with AVX-512 and five with AVX2 (the README gives
/// the figures). Both are checked by .ci/constant-time.
struct TwofishTiming {
  bool constantTime;  ///< the form in use forms no address from the key or the block
  const char* form;   ///< its name: "Tables", "ConstantAvx512", "ConstantAvx2", "ConstantPortable"
};
/// The form this process uses, chosen on the first call from the build's timing model and the
/// CPU (only this tree's tests force another afterwards).
/// \par Threads and signals
/// Lock-free; async-signal-safe.
SECUREBLOCKS_API TwofishTiming twofish_timing();

/// Encrypts one 16-byte block, 16 rounds. The block is read as four little-endian words
/// whatever the host's byte order, and all 16 input bytes are read before the first output
/// byte is written, so `in` and `out` may be the same buffer or overlap in any way. No
/// alignment is needed. See the file's timing note.
/// \pre `record` was filled by a successful twofish_schedule.
SECUREBLOCKS_API void twofish_encrypt_block(const unsigned char* in, unsigned char* out,
                                            const TwofishKey& record);
/// Decrypts one 16-byte block; the same rules as twofish_encrypt_block.
/// \pre `record` was filled by a successful twofish_schedule.
SECUREBLOCKS_API void twofish_decrypt_block(const unsigned char* in, unsigned char* out,
                                            const TwofishKey& record);

/// \brief The Twofish cipher on one key: its key schedule and nothing else.
///
/// \code
/// try {
///   TwoFish cipher(key, TwoFish::KeySize256);
///   cipher.Encrypt(plain, encrypted);  // 16-byte blocks; in place is allowed
///   cipher.Decrypt(encrypted, plain);
/// } catch (int code) {  // 3: a key length other than 16, 24 or 32
/// }
/// \endcode
///
/// Wiped: destroying it wipes the schedule. It is not copyable: a schedule is never
/// duplicated by accident. Made with `new` (arrays too), the object lives in the secure pool
/// (SECUREBLOCKS_SECURE_POOL_OPERATORS): locked, left out of core dumps; on the stack or in
/// storage of the caller's it is where the caller put it.
class SECUREBLOCKS_API TwoFish {
 public:
  static constexpr int BlockSize = 16;  ///< bytes of one block
  /// \name Key lengths
  /// The three key lengths the cipher takes, in bytes.
  ///@{

  static constexpr int KeySize128 = 16;  ///< a 128-bit key
  static constexpr int KeySize192 = 24;  ///< a 192-bit key
  static constexpr int KeySize256 = 32;  ///< a 256-bit key
  ///@}

  /// Schedules a 16-, 24- or 32-byte key; any other length throws the int 3 and leaves no
  /// object (the schedule has then written nothing).
  /// \throws int 3 for a key length other than 16, 24 or 32. The thrown value is a plain int,
  /// the schedule's error code, which callers rely on; it derives from no exception class,
  /// so `catch (const std::exception&)` does not see it:
  /// \code
  /// try {
  ///   TwoFish cipher(key, length);
  ///   cipher.Encrypt(in, out);
  /// } catch (int code) {  // 3: the key length is not 16, 24 or 32
  /// }
  /// \endcode
  /// \pre `length` bytes at `key` are readable.
  TwoFish(const unsigned char* key, int length);
  /// Overwrites the whole schedule with WipeMemory.
  ~TwoFish();

  // Made with `new`, the schedule lives in the secure pool: locked, left out of core dumps.
  // NOLINTNEXTLINE(cert-dcl54-cpp): sized deletes only, as the pool needs the size
  SECUREBLOCKS_SECURE_POOL_OPERATORS(TwoFish)

  TwoFish(const TwoFish&) = delete;             ///< Not copyable.
  TwoFish& operator=(const TwoFish&) = delete;  ///< Not assignable.

  /// Encrypts the 16-byte block at `in` into `out`, which may be the same buffer or overlap
  /// it (as twofish_encrypt_block).
  void Encrypt(const unsigned char* in, unsigned char* out) const {
    twofish_encrypt_block(in, out, record_);
  }
  /// Decrypts the 16-byte block at `in` into `out`, which may be the same buffer or overlap
  /// it (as twofish_decrypt_block).
  void Decrypt(const unsigned char* in, unsigned char* out) const {
    twofish_decrypt_block(in, out, record_);
  }

 private:
  TwofishKey record_;
};

static_assert(sizeof(TwofishKey) == 4256, "the record is the four tables and forty subkeys");
static_assert(sizeof(TwoFish) == 4256, "a TwoFish is its record and nothing else");
