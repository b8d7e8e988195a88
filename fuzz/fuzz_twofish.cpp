// Fuzz target: `TwoFish::Encrypt` equals nettle's Twofish for 16-, 24- and 32-byte keys, and
// `Decrypt` inverts it, out of place, in place and with overlapping buffers, in every form of
// the schedule and block routines that this build and CPU run.
//
// Input: byte 0 picks the key length (16, 24, 32 for b % 3 = 0, 1, 2), the distance of the
// overlapping output ((b / 3) % 16 bytes past the input) and the form (the table form and the
// constant-time ones in turn, by (b / 48) mod the number of forms; one this CPU does not
// run falls back to the table form); then the key; then up to 64 blocks of 16 bytes. Missing key or
// block bytes are zero.
#include <SecureBlocks/TwoFish.h>

#include <nettle/twofish.h>

#include "TwofishDetail.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kMaxBlocks = 64;
constexpr std::size_t kMaxInput = 1 + 32 + kMaxBlocks * kBlock;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Same(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, kBlock) == 0; }

void CheckBlock(const TwoFish& cipher, const twofish_ctx& reference, const unsigned char* plain,
                std::size_t overlap) {
  unsigned char expected[kBlock];
  twofish_encrypt(&reference, kBlock, expected, plain);

  // Out of place, both ways.
  unsigned char cipherText[kBlock];
  unsigned char back[kBlock];
  cipher.Encrypt(plain, cipherText);
  Require(Same(cipherText, expected));
  cipher.Decrypt(cipherText, back);
  Require(Same(back, plain));

  // In place, both ways.
  unsigned char block[kBlock];
  std::memcpy(block, plain, kBlock);
  cipher.Encrypt(block, block);
  Require(Same(block, expected));
  cipher.Decrypt(block, block);
  Require(Same(block, plain));

  // Overlapping: the output starts `overlap` bytes past the input, then back again.
  unsigned char area[2 * kBlock];
  std::memset(area, 0xA5, sizeof area);
  std::memcpy(area, plain, kBlock);
  cipher.Encrypt(area, area + overlap);
  Require(Same(area + overlap, expected));
  cipher.Decrypt(area + overlap, area);
  Require(Same(area, plain));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return -1;
  static constexpr int kLengths[3] = {16, 24, 32};
  const int keyLength = kLengths[data[0] % 3];
  const std::size_t overlap = (data[0] / 3u) % kBlock;
  constexpr unsigned kForms =
      sizeof twofish_detail::kAllForms / sizeof twofish_detail::kAllForms[0];
  const twofish_detail::Form form = twofish_detail::kAllForms[(data[0] / 48u) % kForms];
  if (!twofish_detail::UseForm(form)) twofish_detail::UseForm(twofish_detail::Form::Tables);
  const std::size_t keyBytes = static_cast<std::size_t>(keyLength);

  unsigned char padded[kMaxInput] = {};
  std::memcpy(padded, data, size);
  const unsigned char* key = padded + 1;
  const unsigned char* blocks = key + keyBytes;
  const std::size_t blockBytes = size > 1 + keyBytes ? size - 1 - keyBytes : 0;
  std::size_t count = (blockBytes + kBlock - 1) / kBlock;
  if (count == 0) count = 1;  // the all-zero block
  if (count > kMaxBlocks) count = kMaxBlocks;

  twofish_ctx reference;
  twofish_set_key(&reference, keyBytes, key);
  const TwoFish cipher(key, keyLength);
  for (std::size_t i = 0; i < count; ++i)
    CheckBlock(cipher, reference, blocks + i * kBlock, overlap);
  return 0;
}
