// SHA-256 of FIPS 180-2: the buffering and padding around the block compressions, which live
// in sha256/ (the portable reference and one file per instruction set) and are chosen once at
// run time.
#include <SecureBlocks/SHA256.h>

#include <cstddef>
#include <cstring>

#include <SecureBlocks/SecureMemory.h>

#include "StackScrub.h"
#include "sha256/SHA256Compression.h"

namespace {

// clang-format off
// The SHA-256 initial hash value of FIPS 180-2, 5.3.2 (not SHA-224's).
const std::uint32_t kInitialHash[8] = {
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
// clang-format on

// A big-endian store to single bytes: any alignment, any host byte order.
inline void StoreBigEndian32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

using sha256_internal::CompressBlocks;

}  // namespace

SHA256::SHA256() {
  state_.bitLength = 0;
  std::memcpy(state_.H, kInitialHash, sizeof state_.H);
  state_.bufferedCount = 0;
  // The buffer needs no initial contents: every byte of a block is written before it is used.
}

void SHA256::Update(const unsigned char* data, std::uint32_t length) {
  STACK_SCRUB_ON_EXIT(sha256_internal::DeepCompressionInUse() ? stack_scrub::kSha256Avx2Depth
                                                              : stack_scrub::kSha256UpdateDepth);
  while (length > 0) {
    if (state_.bufferedCount == 0 && length >= 64) {
      // Whole blocks where they lie, without a copy; the same as one block at a time.
      const std::uint32_t blocks = length / 64;
      CompressBlocks(state_.H, data, blocks);
      state_.bitLength += 512 * static_cast<std::uint64_t>(blocks);
      data += 64 * static_cast<std::size_t>(blocks);
      length -= 64 * blocks;
      continue;
    }
    // Top up the buffer; compress it when it is full.
    std::uint32_t take = 64 - state_.bufferedCount;
    if (take > length) take = length;
    std::memcpy(state_.buffer + state_.bufferedCount, data, take);
    state_.bufferedCount += take;
    data += take;
    length -= take;
    if (state_.bufferedCount == 64) {
      CompressBlocks(state_.H, state_.buffer, 1);
      state_.bitLength += 512;
      state_.bufferedCount = 0;
    }
  }
}

namespace {

// The work of SHA256::Final, out of line: at -O3 with link-time optimisation GCC assembles the
// digest words in the frame of whatever function holds this code, so that frame must lie
// below the public entry point, within reach of its scrub.
STACK_SCRUB_SEPARATE_FRAME void FinishInto(Sha256State& state, unsigned char* digest) {
  // FIPS 180-2, 5.1.1: 0x80, zeros, and the 64-bit bit length, big-endian, at bytes 56..63.
  state.bitLength += 8 * static_cast<std::uint64_t>(state.bufferedCount);
  state.buffer[state.bufferedCount++] = 0x80;
  if (state.bufferedCount > 56) {
    // No room for the length: this block is zero-padded and a further one follows.
    std::memset(state.buffer + state.bufferedCount, 0, 64 - state.bufferedCount);
    CompressBlocks(state.H, state.buffer, 1);
    state.bufferedCount = 0;
  }
  std::memset(state.buffer + state.bufferedCount, 0, 56 - state.bufferedCount);
  state.bufferedCount = 56;
  StoreBigEndian32(state.buffer + 56, static_cast<std::uint32_t>(state.bitLength >> 32));
  StoreBigEndian32(state.buffer + 60, static_cast<std::uint32_t>(state.bitLength));
  CompressBlocks(state.H, state.buffer, 1);

  for (int i = 0; i < 8; ++i) StoreBigEndian32(digest + 4 * i, state.H[i]);

  WipeMemory(state.H, sizeof state.H);
  WipeMemory(state.buffer, sizeof state.buffer);
}

}  // namespace

void SHA256::Final(unsigned char* digest) {
  STACK_SCRUB_ON_EXIT(sha256_internal::DeepCompressionInUse() ? stack_scrub::kSha256Avx2Depth
                                                              : stack_scrub::kSha256FinalDepth);
  FinishInto(state_, digest);
}
