// Differential test against nettle's Twofish: thousands of seeded random keys of each
// length, random blocks, encryption and decryption, in place and out of place, under every
// form of the schedule and block routines that this build and CPU run.
#include <gtest/gtest.h>
#include <nettle/twofish.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <SecureBlocks/TwoFish.h>

#include "TwofishDetail.h"

namespace {

constexpr int kKeysPerLength = 3000;
constexpr int kBlocksPerKey = 4;

void RandomBytes(std::mt19937_64& random, unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(random() >> 56);
}

using twofish_detail::Form;

std::vector<Form> AvailableForms() {
  std::vector<Form> forms;
  for (Form form : twofish_detail::kAllForms) {
    if (twofish_detail::IsAvailable(form)) forms.push_back(form);
  }
  return forms;
}

class TwofishAgainstNettle : public testing::TestWithParam<std::tuple<Form, int>> {
 protected:
  void SetUp() override { ASSERT_TRUE(twofish_detail::UseForm(std::get<0>(GetParam()))); }
  void TearDown() override { twofish_detail::UseDefaultForm(); }
};

TEST_P(TwofishAgainstNettle, RandomKeysAndBlocks) {
  const int length = std::get<1>(GetParam());
  std::mt19937_64 random(0x7F15C0DEu + static_cast<unsigned>(length));
  auto record = std::make_unique<TwofishKey>();
  twofish_ctx reference;
  int mismatches = 0;
  for (int k = 0; k < kKeysPerLength && mismatches < 10; ++k) {
    unsigned char key[32];
    RandomBytes(random, key, sizeof key);
    ASSERT_EQ(twofish_schedule(key, length, 0, *record), 0);
    twofish_set_key(&reference, static_cast<size_t>(length), key);
    // Every other key goes through the class, so both front doors are compared.
    std::unique_ptr<TwoFish> cipher;
    if (k % 2) cipher = std::make_unique<TwoFish>(key, length);

    for (int b = 0; b < kBlocksPerKey; ++b) {
      unsigned char plain[16], expected[16], ours[16], inPlace[16];
      RandomBytes(random, plain, 16);

      twofish_encrypt(&reference, 16, expected, plain);
      if (cipher) {
        cipher->Encrypt(plain, ours);
      } else {
        twofish_encrypt_block(plain, ours, *record);
      }
      std::memcpy(inPlace, plain, 16);
      twofish_encrypt_block(inPlace, inPlace, *record);
      const bool encryptOk =
          std::memcmp(ours, expected, 16) == 0 && std::memcmp(inPlace, expected, 16) == 0;

      // Decrypt the random block itself (not only our own ciphertext), so a decryption that
      // merely inverts a wrong encryption is caught too.
      twofish_decrypt(&reference, 16, expected, plain);
      if (cipher) {
        cipher->Decrypt(plain, ours);
      } else {
        twofish_decrypt_block(plain, ours, *record);
      }
      std::memcpy(inPlace, plain, 16);
      twofish_decrypt_block(inPlace, inPlace, *record);
      const bool decryptOk =
          std::memcmp(ours, expected, 16) == 0 && std::memcmp(inPlace, expected, 16) == 0;

      if (!encryptOk || !decryptOk) {
        ++mismatches;
        ADD_FAILURE() << "length " << length << ", key " << k << ", block " << b
                      << (encryptOk ? "" : ": encryption differs")
                      << (decryptOk ? "" : ": decryption differs");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FormsAndKeyLengths, TwofishAgainstNettle,
                         testing::Combine(testing::ValuesIn(AvailableForms()),
                                          testing::Values(16, 24, 32)),
                         [](const testing::TestParamInfo<std::tuple<Form, int>>& param) {
                           return std::string(twofish_detail::Name(std::get<0>(param.param))) +
                                  "_Bytes" + std::to_string(std::get<1>(param.param));
                         });

// The size constants of the public header, against the reference's.
static_assert(TwoFish::BlockSize == TWOFISH_BLOCK_SIZE, "block size");
static_assert(TwoFish::KeySize128 == TWOFISH_MIN_KEY_SIZE, "shortest key");
static_assert(TwoFish::KeySize256 == TWOFISH_MAX_KEY_SIZE, "longest key");

}  // namespace
