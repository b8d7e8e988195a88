// The Twofish schedule's codes and what it writes, the block routines on overlapping
// buffers, and the class's exception and wipe.
#include <SecureBlocks/TwoFish.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "TwofishDetail.h"

namespace {

// A key of `length` bytes 0, 1, 2, ... scaled by `step`, so every byte differs.
std::vector<unsigned char> PatternKey(int length, unsigned step = 7) {
  std::vector<unsigned char> key(static_cast<size_t>(length));
  // Byte i is i * step + 1 modulo 256, so step 7 gives 1, 8, 15. An odd step keeps the bytes
  // distinct for up to 256 of them; an even step would start repeating within 128.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * step + 1);
  return key;
}

// A failed schedule is reported but does not stop the caller, since EXPECT_EQ is non-fatal; the
// record is returned either way.
std::unique_ptr<TwofishKey> Scheduled(const unsigned char* key, int length, int rounds = 0) {
  auto record = std::make_unique<TwofishKey>();
  EXPECT_EQ(twofish_schedule(key, length, rounds, *record), 0);
  return record;
}

// Compares the raw bytes of the whole record, padding included, so two records match only if no
// member keeps something that differs between the calls, such as the round count as it was passed.
bool SameRecord(const TwofishKey& a, const TwofishKey& b) {
  return std::memcmp(&a, &b, sizeof(TwofishKey)) == 0;
}

TEST(TwofishSchedule, ResultCodesInOrderAndNothingWrittenOnError) {
  struct Case {
    int rounds;
    int length;
    int code;
  };
  // Two rows are wrong in both arguments, {8, 20} and {17, 0}. They expect 4, the code for the
  // round count, and not 3, the code for the length, which fixes the order of the checks.
  const Case cases[] = {
      {0, 16, 0}, {16, 16, 0}, {0, 24, 0}, {16, 24, 0},  {0, 32, 0},  {16, 32, 0}, {0, 15, 3},
      {0, 17, 3}, {0, 20, 3},  {0, 0, 3},  {0, -1, 3},   {16, 33, 3}, {8, 16, 4},  {8, 24, 4},
      {8, 32, 4}, {8, 20, 4},  {1, 16, 4}, {-16, 16, 4}, {17, 0, 4},
  };
  // At 40 bytes the key is longer than the largest length tried, 33, so a schedule that wrongly
  // accepted that length would still read inside the buffer.
  const std::vector<unsigned char> key = PatternKey(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rounds " << c.rounds << ", length " << c.length);
    auto record = std::make_unique<TwofishKey>();
    // The fill is nonzero so that a schedule which cleared the record before failing is caught as
    // well as one which wrote part of it.
    std::memset(record.get(), 0xA5, sizeof(TwofishKey));
    EXPECT_EQ(twofish_schedule(key.data(), c.length, c.rounds, *record), c.code);
    if (c.code != 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(record.get());
      for (size_t i = 0; i < sizeof(TwofishKey); ++i) ASSERT_EQ(bytes[i], 0xA5) << "byte " << i;
    }
  }
}

TEST(TwofishSchedule, RoundCountZeroIsSixteen) {
  for (int length : {16, 24, 32}) {
    const std::vector<unsigned char> key = PatternKey(length);
    EXPECT_TRUE(SameRecord(*Scheduled(key.data(), length, 0), *Scheduled(key.data(), length, 16)))
        << "length " << length;
  }
}

TEST(TwofishSchedule, ReadsOnlyTheFirstLengthBytes) {
  // The short keys sit in buffers of exactly their length, so a sanitizer build also catches
  // a read past them; the long buffer's tail differs from anything a short key could be.
  const std::vector<unsigned char> full = PatternKey(32, 13);
  // Length 32 is left out because the full buffer is then the exact one.
  for (int length : {16, 24}) {
    const std::vector<unsigned char> exact(full.begin(), full.begin() + length);
    EXPECT_TRUE(SameRecord(*Scheduled(full.data(), length), *Scheduled(exact.data(), length)))
        << "length " << length;
  }
}

TEST(TwofishSchedule, EveryKeyByteMatters) {
  // A byte that the schedule ignored or mixed in twice would leave some key unchanged.
  for (int length : {16, 24, 32}) {
    const std::vector<unsigned char> key = PatternKey(length);
    const auto base = Scheduled(key.data(), length);
    for (int i = 0; i < length; ++i) {
      std::vector<unsigned char> changed = key;
      changed[static_cast<size_t>(i)] ^= 0x01;
      const auto other = Scheduled(changed.data(), length);
      // K and S are compared apart: a key byte that reached only one of them would still make the
      // whole records differ.
      EXPECT_NE(std::memcmp(base->K, other->K, sizeof base->K), 0) << length << ":" << i;
      EXPECT_NE(std::memcmp(base->S, other->S, sizeof base->S), 0) << length << ":" << i;
    }
  }
}

TEST(TwofishSchedule, SubkeysArePseudoHadamardOfH) {
  // The schedule evaluates h lane by lane; twofish_h evaluates it whole. Section 4.3.4:
  // K[2i] = A + B, K[2i + 1] = (A + 2B) <<< 9, A = h(2i rho, Me), B = h((2i + 1) rho, Mo) <<< 8.
  auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (int length : {16, 24, 32}) {
    for (unsigned step : {7u, 29u, 101u}) {
      const std::vector<unsigned char> key = PatternKey(length, step);
      const auto record = Scheduled(key.data(), length);
      // Twenty pairs make the 40 subkeys: 8 for whitening and 2 for each of the 16 rounds.
      for (std::uint32_t i = 0; i < 20; ++i) {
        // Multiplying by 0x01010101 copies the index into all four bytes: i = 3 gives 0x06060606
        // here and 0x07070707 for b. The largest index is 39, so no byte carries into the next.
        // length / 8 is the number of 64-bit key words, 2 to 4, and the last argument picks the
        // even (0) or odd (1) key words.
        const std::uint32_t a = twofish_h(0x01010101u * (2 * i), key.data(), length / 8, 0);
        const std::uint32_t b =
            rotl(twofish_h(0x01010101u * (2 * i + 1), key.data(), length / 8, 1), 8);
        // The sums rely on unsigned arithmetic wrapping modulo 2^32.
        ASSERT_EQ(record->K[2 * i], a + b) << length << "/" << step << ": K[" << 2 * i << "]";
        ASSERT_EQ(record->K[2 * i + 1], rotl(a + 2 * b, 9))
            << length << "/" << step << ": K[" << 2 * i + 1 << "]";
      }
    }
  }
}

TEST(TwofishBlock, ZeroKeyEncryptsZeroBlockToFirstSelfTestKey) {
  const unsigned char zero[32] = {};
  const unsigned char expected[16] = {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32,
                                      0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3, 0x5A};
  const auto record = Scheduled(zero, 16);
  unsigned char out[16];
  twofish_encrypt_block(zero, out, *record);
  EXPECT_EQ(std::memcmp(out, expected, 16), 0);
  // Decrypts the published ciphertext and not `out`, so this check does not depend on the
  // encryption above.
  twofish_decrypt_block(expected, out, *record);
  EXPECT_EQ(std::memcmp(out, zero, 16), 0);
}

// The paper's test vectors with all-zero keys for the two longer lengths, and the last
// 128-bit iterate of its table (the chain key_{i+1} = pt_i, pt_{i+1} = ct_i from zero).
TEST(TwofishBlock, PublishedZeroKeyVectorsAndChain) {
  const unsigned char zero[32] = {};
  const unsigned char zeroKey24[16] = {0xEF, 0xA7, 0x1F, 0x78, 0x89, 0x65, 0xBD, 0x44,
                                       0x53, 0xF8, 0x60, 0x17, 0x8F, 0xC1, 0x91, 0x01};
  const unsigned char zeroKey32[16] = {0x57, 0xFF, 0x73, 0x9D, 0x4D, 0xC9, 0x2C, 0x1B,
                                       0xD7, 0xFC, 0x01, 0x70, 0x0C, 0xC8, 0x21, 0x6F};
  unsigned char out[16];
  // The temporary record lives until the end of the full expression, so it is still there while
  // the block is encrypted.
  twofish_encrypt_block(zero, out, *Scheduled(zero, 24));
  EXPECT_EQ(std::memcmp(out, zeroKey24, 16), 0);
  twofish_encrypt_block(zero, out, *Scheduled(zero, 32));
  EXPECT_EQ(std::memcmp(out, zeroKey32, 16), 0);

  const unsigned char iterate49[16] = {0x5D, 0x9D, 0x4E, 0xEF, 0xFA, 0x91, 0x51, 0x57,
                                       0x55, 0x24, 0xF1, 0x15, 0x81, 0x5A, 0x12, 0xE0};
  unsigned char key[16] = {};
  unsigned char pt[16] = {};
  unsigned char ct[16];
  for (int i = 0; i < 49; ++i) {
    twofish_encrypt_block(pt, ct, *Scheduled(key, 16));
    // The plaintext must move into the key before the ciphertext replaces it. From zero, the first
    // pass yields 9F 58 ..., which is the plaintext of the second pass and the key of the third.
    std::memcpy(key, pt, 16);
    std::memcpy(pt, ct, 16);
  }
  EXPECT_EQ(std::memcmp(ct, iterate49, 16), 0);
}

TEST(TwofishBlock, InputAndOutputMayOverlapInAnyWay) {
  const std::vector<unsigned char> key = PatternKey(32);
  const auto record = Scheduled(key.data(), 32);
  unsigned char block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0xC3 ^ (i * 29));
  unsigned char encrypted[16];
  unsigned char decrypted[16];
  twofish_encrypt_block(block, encrypted, *record);
  twofish_decrypt_block(encrypted, decrypted, *record);
  // The reference blocks come from separate buffers and must round-trip before the overlapping
  // runs are measured against them.
  ASSERT_EQ(std::memcmp(decrypted, block, 16), 0);

  // out - in runs from -15 to 15; 0 is in place.
  for (int shift = -15; shift <= 15; ++shift) {
    SCOPED_TRACE(testing::Message() << "output at input " << shift);
    // With the input at 16, the output starts between 1 and 31 and ends by byte 46, inside the 48.
    // At shift 4 the output's first word lands on input bytes 4 to 7, so a routine that stored
    // before reading its whole input would fail.
    unsigned char buffer[48];
    unsigned char* in = buffer + 16;
    unsigned char* out = in + shift;
    std::memcpy(in, block, 16);
    twofish_encrypt_block(in, out, *record);
    EXPECT_EQ(std::memcmp(out, encrypted, 16), 0);
    // Reloaded because the encryption may have overwritten part or all of the input.
    std::memcpy(in, encrypted, 16);
    twofish_decrypt_block(in, out, *record);
    EXPECT_EQ(std::memcmp(out, block, 16), 0);
  }
}

TEST(TwofishBlock, UnalignedBuffers) {
  const std::vector<unsigned char> key = PatternKey(24);
  const auto record = Scheduled(key.data(), 24);
  // The source is all zero, so each 16-byte window of it is the same block and one reference
  // serves every offset.
  alignas(16) unsigned char source[32] = {};
  alignas(16) unsigned char target[32] = {};
  unsigned char reference[16];
  twofish_encrypt_block(source, reference, *record);
  // Offsets 1, 4, 7, 10 and 13 pair with target positions 15, 12, 9, 6 and 3. None is a multiple
  // of 16, and the furthest write ends at byte 30.
  for (int offset = 1; offset < 16; offset += 3) {
    twofish_encrypt_block(source + offset, target + 16 - offset, *record);
    EXPECT_EQ(std::memcmp(target + 16 - offset, reference, 16), 0) << offset;
  }
}

TEST(TwoFishClass, BadLengthThrowsTheCode) {
  const std::vector<unsigned char> key = PatternKey(40);
  for (int length : {20, 15, 17, 0, -1, 33}) {
    int thrown = 0;
    try {
      TwoFish cipher(key.data(), length);
      ADD_FAILURE() << "no exception for length " << length;
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 3) << "length " << length;
  }
}

TEST(TwoFishClass, MatchesTheBlockRoutinesAndRoundTrips) {
  for (int length : {16, 24, 32}) {
    const std::vector<unsigned char> key = PatternKey(length, 11);
    const auto record = Scheduled(key.data(), length);
    auto cipher = std::make_unique<TwoFish>(key.data(), length);
    unsigned char block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i * 17 + length);
    unsigned char viaClass[16];
    unsigned char viaRoutine[16];
    cipher->Encrypt(block, viaClass);
    twofish_encrypt_block(block, viaRoutine, *record);
    EXPECT_EQ(std::memcmp(viaClass, viaRoutine, 16), 0) << length;
    // Runs in place and overwrites the ciphertext, so it has to follow the comparison with the
    // block routine.
    cipher->Decrypt(viaClass, viaClass);
    EXPECT_EQ(std::memcmp(viaClass, block, 16), 0) << length;
  }
}

TEST(TwoFishClass, DestructorLeavesTheStorageAllZero) {
  const std::vector<unsigned char> key = PatternKey(32);
  // Static storage starts as zero, so nonzero bytes counted below come from the constructor. It
  // also outlasts the object, which lets the bytes be read after the destructor has run.
  alignas(TwoFish) static unsigned char storage[sizeof(TwoFish)];
  TwoFish* cipher = new (storage) TwoFish(key.data(), 32);
  size_t nonzero = 0;
  for (unsigned char byte : storage) nonzero += byte != 0;
  // Without this check the test would pass on an object that had hardly been filled, with nothing
  // to wipe.
  ASSERT_GT(nonzero, sizeof(TwoFish) / 2) << "the schedule should fill the object";
  // Called by hand because placement new allocated nothing that delete could release.
  cipher->~TwoFish();
  for (size_t i = 0; i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0) << "byte " << i;
}

}  // namespace
