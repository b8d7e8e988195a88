// Every form of the Twofish schedule and block routines, forced in turn through the seam:
// the runner's suite and the paper's vectors, the same record as the table form for random
// keys, and the same blocks; and the public query of the form in use.
#include <SecureBlocks/TwoFish.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TwoFishTest.h"
#include "TwofishDetail.h"

namespace {

using twofish_detail::Form;

std::vector<Form> AvailableForms() {
  std::vector<Form> forms;
  for (Form form : twofish_detail::kAllForms) {
    if (twofish_detail::IsAvailable(form)) forms.push_back(form);
  }
  return forms;
}

// Puts the process's own choice back after each test.
class TwofishForm : public testing::TestWithParam<Form> {
 protected:
  void SetUp() override { ASSERT_TRUE(twofish_detail::UseForm(GetParam())); }
  void TearDown() override { twofish_detail::UseDefaultForm(); }
};

std::unique_ptr<TwofishKey> Scheduled(const unsigned char* key, int length) {
  auto record = std::make_unique<TwofishKey>();
  EXPECT_EQ(twofish_schedule(key, length, 0, *record), 0);
  return record;
}

TEST_P(TwofishForm, IsTheOneInUseAndSaysItsTiming) {
  EXPECT_EQ(twofish_detail::ActiveForm(), GetParam());
  const TwofishTiming timing = twofish_timing();
  EXPECT_STREQ(timing.form, twofish_detail::Name(GetParam()));
  EXPECT_EQ(timing.constantTime, twofish_detail::IsConstantTime(GetParam()));
}

// The runner's suite: the three self-test vectors (with the 1000-fold round trip in place)
// and the 19 variable-key rows.
TEST_P(TwofishForm, RunnerSuitePasses) {
  std::ostringstream out;
  CTwoFishTest suite(&out);
  suite.run();
  EXPECT_EQ(suite.report(), 0) << out.str();
  EXPECT_NE(out.str().find("Passed: 20\tFailed: 0"), std::string::npos) << out.str();
}

// The paper's all-zero-key vectors for the three lengths, and the 49th iterate of its
// 128-bit chain (key_{i+1} = pt_i, pt_{i+1} = ct_i from zero), both ways.
TEST_P(TwofishForm, PublishedVectors) {
  const unsigned char zero[32] = {};
  struct Row {
    int length;
    unsigned char ct[16];
  };
  const Row rows[] = {
      {16,
       {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32, 0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3,
        0x5A}},
      {24,
       {0xEF, 0xA7, 0x1F, 0x78, 0x89, 0x65, 0xBD, 0x44, 0x53, 0xF8, 0x60, 0x17, 0x8F, 0xC1, 0x91,
        0x01}},
      {32,
       {0x57, 0xFF, 0x73, 0x9D, 0x4D, 0xC9, 0x2C, 0x1B, 0xD7, 0xFC, 0x01, 0x70, 0x0C, 0xC8, 0x21,
        0x6F}},
  };
  for (const Row& row : rows) {
    const auto record = Scheduled(zero, row.length);
    unsigned char out[16];
    twofish_encrypt_block(zero, out, *record);
    EXPECT_EQ(std::memcmp(out, row.ct, 16), 0) << row.length;
    twofish_decrypt_block(row.ct, out, *record);
    EXPECT_EQ(std::memcmp(out, zero, 16), 0) << row.length;
  }

  const unsigned char iterate49[16] = {0x5D, 0x9D, 0x4E, 0xEF, 0xFA, 0x91, 0x51, 0x57,
                                       0x55, 0x24, 0xF1, 0x15, 0x81, 0x5A, 0x12, 0xE0};
  unsigned char key[16] = {}, pt[16] = {}, ct[16];
  for (int i = 0; i < 49; ++i) {
    twofish_encrypt_block(pt, ct, *Scheduled(key, 16));
    std::memcpy(key, pt, 16);
    std::memcpy(pt, ct, 16);
  }
  EXPECT_EQ(std::memcmp(ct, iterate49, 16), 0);
}

// The record is the same whichever form writes it, byte for byte, and each form's blocks
// equal the table form's on it, in place and with the output overlapping the input.
TEST_P(TwofishForm, SameRecordAndBlocksAsTheTableForm) {
  std::mt19937_64 random(0x2F15u);
  auto ours = std::make_unique<TwofishKey>();
  auto tables = std::make_unique<TwofishKey>();
  for (int trial = 0; trial < 60; ++trial) {
    const int length = 16 + 8 * (trial % 3);
    unsigned char key[32];
    for (unsigned char& byte : key) byte = static_cast<unsigned char>(random());
    ASSERT_EQ(twofish_schedule(key, length, 0, *ours), 0);
    ASSERT_TRUE(twofish_detail::UseForm(Form::Tables));
    ASSERT_EQ(twofish_schedule(key, length, 0, *tables), 0);
    ASSERT_EQ(std::memcmp(ours->K, tables->K, sizeof ours->K), 0) << "subkeys, trial " << trial;
    ASSERT_EQ(std::memcmp(ours->S, tables->S, sizeof ours->S), 0) << "S-boxes, trial " << trial;

    unsigned char plain[16], expected[16], back[16];
    for (unsigned char& byte : plain) byte = static_cast<unsigned char>(random());
    twofish_encrypt_block(plain, expected, *tables);
    twofish_decrypt_block(plain, back, *tables);
    ASSERT_TRUE(twofish_detail::UseForm(GetParam()));
    unsigned char area[32];
    const int shift = trial % 16;
    std::memcpy(area, plain, 16);
    twofish_encrypt_block(area, area + shift, *ours);
    EXPECT_EQ(std::memcmp(area + shift, expected, 16), 0) << "encryption, trial " << trial;
    std::memcpy(area + shift, plain, 16);
    twofish_decrypt_block(area + shift, area, *ours);
    EXPECT_EQ(std::memcmp(area, back, 16), 0) << "decryption, trial " << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TwofishForm, testing::ValuesIn(AvailableForms()),
                         [](const testing::TestParamInfo<Form>& param) {
                           return std::string(twofish_detail::Name(param.param));
                         });

// Without a forced form the process takes the build's timing model: the table form, or a
// constant-time one with SECUREBLOCKS_TWOFISH_TIMING=constant.
TEST(TwofishTiming, DefaultFollowsTheBuild) {
  twofish_detail::UseDefaultForm();
  const TwofishTiming timing = twofish_timing();
  EXPECT_EQ(timing.constantTime, SECUREBLOCKS_TWOFISH_CONSTANT_TIME != 0) << timing.form;
  EXPECT_EQ(twofish_detail::IsConstantTime(twofish_detail::ActiveForm()), timing.constantTime);
}

}  // namespace
