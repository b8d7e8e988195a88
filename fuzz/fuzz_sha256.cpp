// Fuzz target: the digest of a message does not depend on how it is split into `Update`
// calls, equals OpenSSL's SHA-256, and `Final` leaves the state it promises. Every available
// block compression (portable, x86 SHA extensions and AVX2, Armv8 SHA-2) is checked in turn.
//
// Input: byte 0 = k, the number of piece lengths that follow (0..15); bytes 1..k = the split
// pattern, used cyclically; the rest = the message. A pattern byte b < 128 is a piece of b
// bytes, b >= 128 one of 8 * (b - 128) bytes (up to 1016, several whole blocks); a piece of 0
// is an empty `Update` with a null pointer.
#include <SecureBlocks/SHA256.h>

#include "SHA256Detail.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::size_t kMaxInput = 1 << 14;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool AllZero(const void* memory, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(memory);
  for (std::size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void CheckFinished(const SHA256& hasher, std::size_t messageLength) {
  const Sha256State& state = sha256_detail::StateOf(hasher);
  Require(AllZero(state.H, sizeof state.H));
  Require(AllZero(state.buffer, sizeof state.buffer));
  Require(state.bitLength == 8u * static_cast<std::uint64_t>(messageLength));
  Require(state.bufferedCount == 56);
}

std::size_t PieceLength(unsigned char b) {
  return b < 128 ? b : 8u * static_cast<std::size_t>(b - 128);
}

// Hashes the message in pieces given by `pattern` (cyclically).
void SplitDigest(const unsigned char* message, std::size_t length, const unsigned char* pattern,
                 std::size_t patternLength, unsigned char* digest) {
  SHA256 hasher;
  std::size_t done = 0;
  std::size_t emptyInARow = 0;
  for (std::size_t i = 0; done < length; ++i) {
    const std::size_t want = patternLength == 0 ? length : PieceLength(pattern[i % patternLength]);
    if (want == 0) {
      hasher.Update(nullptr, 0);
      // A pattern of nothing but empty pieces would never finish: take the rest at once.
      if (++emptyInARow < patternLength) continue;
    }
    emptyInARow = 0;
    std::size_t piece = want == 0 ? length - done : want;
    if (piece > length - done) piece = length - done;
    hasher.Update(message + done, static_cast<std::uint32_t>(piece));
    done += piece;
  }
  hasher.Final(digest);
  CheckFinished(hasher, length);
}

void OneCallDigest(const unsigned char* message, std::size_t length, unsigned char* digest) {
  SHA256 hasher;
  hasher.Update(length == 0 ? nullptr : message, static_cast<std::uint32_t>(length));
  hasher.Final(digest);
  CheckFinished(hasher, length);
}

void ReferenceDigest(const unsigned char* message, std::size_t length, unsigned char* digest) {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Require(sha256 != nullptr);
  unsigned int written = 0;
  Require(EVP_Digest(message, length, digest, &written, sha256, nullptr) == 1);
  Require(written == 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return -1;
  const std::size_t patternLength = data[0] % 16u;
  if (size < 1 + patternLength) return -1;
  const unsigned char* pattern = data + 1;
  const unsigned char* message = pattern + patternLength;
  const std::size_t length = size - 1 - patternLength;

  unsigned char expected[32];
  ReferenceDigest(message, length, expected);

  using sha256_detail::Compression;
  int checked = 0;
  for (Compression which : sha256_detail::g_compressions.AllVariants()) {
    if (!sha256_detail::g_compressions.Use(which)) continue;
    unsigned char split[32];
    unsigned char whole[32];
    SplitDigest(message, length, pattern, patternLength, split);
    OneCallDigest(message, length, whole);
    Require(std::memcmp(split, expected, 32) == 0);
    Require(std::memcmp(whole, expected, 32) == 0);
    ++checked;
  }
  Require(checked > 0);  // the portable compression is always there
  return 0;
}
