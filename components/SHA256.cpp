// SHA-256 of FIPS 180-2: the buffering and padding around the block compressions, which live
// in sha256/ (the portable reference and one file per instruction set) and are chosen once at
// run time.
#include <SecureBlocks/SHA256.h>

#include <cassert>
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

// True unless the counts show a finished hasher. Until `Final`, `bitLength` grows by 512 per
// block only; `Final` adds 8 bits per buffered byte, which leaves a multiple of 512 only when
// the message filled whole blocks. The counts are lengths, not message content: testing them
// is no branch on secret data.
[[maybe_unused]] inline bool CountsShowUnfinished(const Sha256State& state) {
  return state.bitLength % 512 == 0;
}

}  // namespace

SHA256::SHA256() {
  state_.bitLength = 0;
  std::memcpy(state_.H, kInitialHash, sizeof state_.H);
  state_.bufferedCount = 0;
  // The buffer needs no initial contents: every byte of a block is written before it is used.
}

// One zero pass, not WipeMemory's 90 fills: after `Final` the fields are zero already, and
// before it this is all that stands between the message and the next owner of the storage.
// The barrier (GCC, Clang) or the volatile stores (any other compiler) keep the zeros from
// being dropped as dead stores at the end of the object's life, also under link-time
// optimisation. No branch: the same stores whatever the state.
SHA256::~SHA256() {
#if defined(__GNUC__) || defined(__clang__)
  std::memset(state_.H, 0, sizeof state_.H);
  std::memset(state_.buffer, 0, sizeof state_.buffer);
  __asm__ __volatile__("" : : "r"(&state_) : "memory");
#else
  volatile std::uint32_t* words = state_.H;
  for (std::size_t i = 0; i < 8; ++i) words[i] = 0;
  volatile unsigned char* bytes = state_.buffer;
  for (std::size_t i = 0; i < sizeof state_.buffer; ++i) bytes[i] = 0;
#endif
}

void SHA256::Update(const unsigned char* data, std::uint32_t length) {
  assert(CountsShowUnfinished(state_) && "Update after Final: a finished SHA256 is spent");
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
  assert(CountsShowUnfinished(state_) && "Final after Final: a finished SHA256 is spent");
  STACK_SCRUB_ON_EXIT(sha256_internal::DeepCompressionInUse() ? stack_scrub::kSha256Avx2Depth
                                                              : stack_scrub::kSha256FinalDepth);
  FinishInto(state_, digest);
}
