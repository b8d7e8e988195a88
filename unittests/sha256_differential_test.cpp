// SHA256 against OpenSSL's SHA-256 (EVP interface) as an independent reference: every length
// from 0 to 1100 bytes in one call and in seeded random splits, and a few messages of several
// MiB, under each compression this machine can run.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include <SecureBlocks/SHA256.h>

#include "SHA256Detail.h"

namespace {

using sha256_detail::Compression;

std::vector<unsigned char> Reference(const std::vector<unsigned char>& message) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha256(), nullptr),
            1);
  digest.resize(size);
  return digest;
}

// Hashes `message` in the pieces given by `pieces` (their sum is the message length).
std::vector<unsigned char> Ours(const std::vector<unsigned char>& message,
                                const std::vector<std::size_t>& pieces) {
  SHA256 sha;
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    sha.Update(message.data() + at, static_cast<std::uint32_t>(piece));
    at += piece;
  }
  std::vector<unsigned char> digest(32);
  sha.Final(digest.data());
  return digest;
}

std::vector<unsigned char> RandomMessage(std::mt19937& random, std::size_t length) {
  std::vector<unsigned char> message(length);
  for (unsigned char& byte : message) byte = static_cast<unsigned char>(random() >> 24);
  return message;
}

// A random split into pieces of 0 bytes, single bytes, pieces that stay inside one block and
// pieces of several whole blocks that usually start with a partly filled buffer.
std::vector<std::size_t> RandomSplit(std::mt19937& random, std::size_t length) {
  std::vector<std::size_t> pieces;
  std::size_t left = length;
  while (left > 0) {
    std::size_t piece;
    switch (random() % 5) {
      case 0:
        piece = 0;
        break;
      case 1:
        piece = 1;
        break;
      case 2:
        piece = 1 + random() % 63;
        break;
      default:
        piece = 64 * (2 + random() % 3) + random() % 64;
        break;
    }
    if (piece > left) piece = left;
    pieces.push_back(piece);
    left -= piece;
  }
  pieces.push_back(0);
  return pieces;
}

// A partly filled buffer topped up by a piece that then carries several whole blocks:
// `first` bytes, then all the rest in one call.
std::vector<std::size_t> TopUpThenBlocks(std::size_t length, std::size_t first) {
  if (first > length) first = length;
  return {first, length - first};
}

class Sha256Differential : public testing::TestWithParam<Compression> {
 protected:
  void SetUp() override {
    if (!sha256_detail::g_compressions.Use(GetParam())) GTEST_SKIP() << "not available here";
  }
  void TearDown() override { sha256_detail::g_compressions.UseAutomatic(); }
};

TEST_P(Sha256Differential, EveryLengthInOneCallAndInSplits) {
  std::mt19937 random(0x5eed2560u);
  for (std::size_t length = 0; length <= 1100; ++length) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const std::vector<unsigned char> message = RandomMessage(random, length);
    const std::vector<unsigned char> expected = Reference(message);
    ASSERT_EQ(Ours(message, {length}), expected);
    ASSERT_EQ(Ours(message, RandomSplit(random, length)), expected);
    ASSERT_EQ(Ours(message, TopUpThenBlocks(length, 1 + length % 63)), expected);
    ASSERT_EQ(Ours(message, std::vector<std::size_t>(length, 1)), expected);
  }
}

TEST_P(Sha256Differential, MessagesOfSeveralMebibytes) {
  std::mt19937 random(0xb16b00b5u);
  const std::size_t lengths[] = {(3u << 20) + 17, 8u << 20};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const std::vector<unsigned char> message = RandomMessage(random, length);
    const std::vector<unsigned char> expected = Reference(message);
    EXPECT_EQ(Ours(message, {length}), expected);
    std::vector<std::size_t> pieces;
    for (std::size_t left = length; left > 0;) {
      std::size_t piece = random() % (1u << 20);
      if (piece > left) piece = left;
      pieces.push_back(piece);
      left -= piece;
    }
    EXPECT_EQ(Ours(message, pieces), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, Sha256Differential,
                         testing::ValuesIn(sha256_detail::g_compressions.AllVariants()),
                         [](const testing::TestParamInfo<Compression>& param) {
                           return std::string(sha256_detail::g_compressions.Name(param.param));
                         });

// The size constants of the public header, against the reference's own idea of SHA-256.
TEST(Sha256Sizes, AgreeWithTheReference) {
  EXPECT_EQ(static_cast<int>(SHA256::DigestSize), EVP_MD_size(EVP_sha256()));
  EXPECT_EQ(static_cast<int>(SHA256::BlockSize), EVP_MD_block_size(EVP_sha256()));
}

}  // namespace
