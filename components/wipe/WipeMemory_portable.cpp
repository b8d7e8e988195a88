// The portable form of WipeMemory: word stores for small ranges, memset for the rest, each
// fill followed by the barrier; every target.
#include <cstring>

#include "wipe/WipeForms.h"

namespace wipe_memory_internal {
namespace {

// Straight overlapping stores, no loop, so that the compiler does not turn them back into a
// memset call: the first stores start at the first byte, the last ones end at the last.
struct Word16 {
  std::uint64_t low, high;
};
inline void Store8(unsigned char* at, std::uint64_t word) { std::memcpy(at, &word, 8); }
inline void Store16(unsigned char* at, Word16 word) { std::memcpy(at, &word, 16); }

// One fill of up to 64 bytes with inline word stores.
inline void FillInline(unsigned char* bytes, unsigned char value, std::uint32_t length) {
  if (length < 8) {
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = value;
    return;
  }
  const std::uint64_t word = 0x0101010101010101ull * value;
  if (length < 16) {
    Store8(bytes, word);
    Store8(bytes + length - 8, word);
    return;
  }
  const Word16 pair = {word, word};
  Store16(bytes, pair);
  Store16(bytes + length - 16, pair);
  if (length <= 32) return;
  Store16(bytes + 16, pair);
  Store16(bytes + length - 32, pair);
}

// Ranges up to this length are filled with inline word stores: the wipes of the hasher's
// state and other small secrets are dominated by the cost of calling memset 90 times.
constexpr std::uint32_t kInlineFillLimit = 64;

}  // namespace

void WipePortable(unsigned char* bytes, std::uint32_t length) {
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (unsigned char value : kValues) {
#if SECUREBLOCKS_GNU_COMPATIBLE
      if (length <= kInlineFillLimit) {
        FillInline(bytes, value, length);
      } else {
        std::memset(bytes, value, length);
      }
      AssumeRead(bytes);
#else
      // No asm barrier on this compiler: volatile stores cannot be removed.
      volatile unsigned char* p = bytes;
      for (std::uint32_t i = 0; i < length; ++i) p[i] = value;
#endif
    }
  }
}

}  // namespace wipe_memory_internal
