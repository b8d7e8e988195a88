// A message just past 2^32 bits (512 MiB and 77 bytes), hashed in pieces under each
// compression and compared with OpenSSL fed the same pieces: the bit length of FIPS 180-2
// (section 5.1.1) is a 64-bit count, and a count kept in 32 bits shows only past 512 MiB.
//
// A program of its own, not a *_test, so that CI's memcheck loop over the unit tests leaves
// it out (half a gigabyte under memcheck takes many minutes); CTest labels it `slow`. One
// 1 MiB buffer is fed repeatedly, so the program needs no more memory than that.
#include <SecureBlocks/SHA256.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "SHA256Detail.h"

namespace {

using sha256_detail::Compression;

const std::uint64_t kMessageLength = (std::uint64_t{1} << 29) + 77;  // bytes: 2^32 + 616 bits
const std::uint32_t kPiece = (1u << 20) - 13;  // not a whole number of blocks: the buffer
                                               // is partly full before most pieces

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(kPiece);
    std::mt19937 random(0x2e32b175u);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random() >> 24);
    return bytes;
  }();
  return buffer;
}

// Calls `feed(bytes, count)` with the pieces of the message, in order.
template <class Feed>
void FeedMessage(Feed feed) {
  for (std::uint64_t left = kMessageLength; left > 0;) {
    const std::uint32_t count = left < kPiece ? static_cast<std::uint32_t>(left) : kPiece;
    feed(Buffer().data(), count);
    left -= count;
  }
}

std::vector<unsigned char> Reference() {
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
  EXPECT_EQ(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), 1);
  FeedMessage([&](const unsigned char* bytes, std::uint32_t count) {
    EVP_DigestUpdate(context.get(), bytes, count);
  });
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_DigestFinal_ex(context.get(), digest.data(), &size), 1);
  digest.resize(size);
  return digest;
}

TEST(Sha256LongMessage, PastTwoToTheThirtyTwoBitsEveryCompressionAgreesWithOpenSsl) {
  const std::vector<unsigned char> expected = Reference();
  for (const Compression each : sha256_detail::g_compressions.AllVariants()) {
    SCOPED_TRACE(sha256_detail::g_compressions.Name(each));
    if (!sha256_detail::g_compressions.Use(each)) continue;  // not on this machine
    SHA256 sha;
    FeedMessage([&](const unsigned char* bytes, std::uint32_t count) { sha.Update(bytes, count); });
    std::vector<unsigned char> digest(32);
    sha.Final(digest.data());
    EXPECT_EQ(digest, expected);
  }
  sha256_detail::g_compressions.UseAutomatic();
}

}  // namespace
