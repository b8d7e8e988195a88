// A message just past 2^32 bits (512 MiB and 77 bytes), hashed in pieces under each
// compression and compared with OpenSSL fed the same pieces: the bit length of FIPS 180-2
// (section 5.1.1) is a 64-bit count, and a count kept in 32 bits shows only past 512 MiB.
// And 2^32 + 3 bytes in one call with a 64-bit length, which the 32-bit Update would take as
// 3 bytes: the wide overload must feed all of them.
//
// A program of its own, not a *_test, so that CI's memcheck loop over the unit tests leaves
// it out (half a gigabyte under memcheck takes many minutes); CTest labels it `slow`. One
// 1 MiB buffer is fed repeatedly, so the program needs no more memory than that; the 4 GiB
// message is one buffer of a little over 1 MiB mapped again and again into one range of
// address space.
#include <SecureBlocks/SHA256.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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

#if defined(__linux__)
// `length` readable bytes at one address: the first `period` bytes (a whole number of pages,
// not a power of two, so that the repeats do not line up with the pieces of the wide
// Update), mapped over and over from one memory file. Unmapped when it goes.
class RepeatedMapping {
 public:
  RepeatedMapping(std::size_t length, std::size_t period) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || period % static_cast<std::size_t>(page) != 0) return;
    const int file = memfd_create("sha256_long_message", 0);
    if (file < 0) return;
    const std::size_t copies = (length + period - 1) / period;
    size_ = copies * period;
    void* range = ftruncate(file, static_cast<off_t>(period)) == 0
                      ? mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : MAP_FAILED;
    if (range != MAP_FAILED) {
      start_ = static_cast<unsigned char*>(range);
      std::mt19937 random(0x4a3c15e1u);
      void* first = mmap(start_, period, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0);
      bool mapped = first == start_;
      for (std::size_t i = 0; mapped && i < period; ++i)
        start_[i] = static_cast<unsigned char>(random() >> 24);
      for (std::size_t copy = 1; mapped && copy < copies; ++copy) {
        unsigned char* at = start_ + copy * period;
        mapped = mmap(at, period, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, file, 0) == at;
      }
      if (!mapped) Release();
    }
    close(file);
  }
  ~RepeatedMapping() { Release(); }
  RepeatedMapping(const RepeatedMapping&) = delete;
  RepeatedMapping& operator=(const RepeatedMapping&) = delete;
  const unsigned char* data() const { return start_; }

 private:
  void Release() {
    if (start_ != nullptr) munmap(start_, size_);
    start_ = nullptr;
  }
  unsigned char* start_ = nullptr;
  std::size_t size_ = 0;
};
#endif

TEST(Sha256LongMessage, OneCallOfTwoToTheThirtyTwoPlusThreeBytesAgreesWithOpenSsl) {
#if defined(__linux__)
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "no 4 GiB range on a 32-bit target";
  const std::uint64_t length = (std::uint64_t{1} << 32) + 3;
  const RepeatedMapping message(static_cast<std::size_t>(length), (1u << 20) + 4096);
  ASSERT_NE(message.data(), nullptr) << "could not map the message";

  std::vector<unsigned char> expected(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(message.data(), static_cast<std::size_t>(length), expected.data(), &size,
                       EVP_sha256(), nullptr),
            1);
  expected.resize(size);

  SHA256 sha;
  sha.Update(message.data(), length);
  std::vector<unsigned char> digest(32);
  sha.Final(digest.data());
  EXPECT_EQ(digest, expected);
#else
  GTEST_SKIP() << "the message is mapped with Linux's memfd_create";
#endif
}

}  // namespace
