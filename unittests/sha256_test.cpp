// SHA256: known answers around the padding boundaries and the FIPS 180-2 examples, the state
// that Final leaves, what a finished or abandoned hasher does, which `Update` a length type
// selects, and every compression this machine can run against the portable one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <SecureBlocks/SHA256.h>

#include "SHA256Detail.h"

namespace {

using sha256_detail::Compression;

std::vector<unsigned char> Repeat(const std::string& piece, std::size_t count) {
  std::vector<unsigned char> message;
  for (std::size_t i = 0; i < count; ++i) message.insert(message.end(), piece.begin(), piece.end());
  return message;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// One call with the vector's own size_t length: the overload for wide lengths on 64-bit
// targets.
std::string DigestHex(const std::vector<unsigned char>& message) {
  SHA256 sha;
  sha.Update(message.data(), message.size());
  unsigned char digest[32];
  sha.Final(digest);
  return Hex(digest, 32);
}

// The compressions this machine can run, the portable one first. Restores the automatic
// choice when the test ends.
class EachCompression : public testing::Test {
 protected:
  void TearDown() override { sha256_detail::g_compressions.UseAutomatic(); }
  static std::vector<Compression> Available() {
    std::vector<Compression> all;
    for (Compression which : sha256_detail::g_compressions.AllVariants()) {
      if (!sha256_detail::g_compressions.IsAvailable(which)) continue;
      if (which == Compression::Portable) {
        all.insert(all.begin(), which);
      } else {
        all.push_back(which);
      }
    }
    return all;
  }
  static const char* Name(Compression which) { return sha256_detail::g_compressions.Name(which); }
};

struct KnownAnswer {
  const char* piece;  // the message is `piece` repeated `count` times
  std::size_t count;
  const char* digest;
};

// The FIPS 180-2 examples, the empty message, and messages whose buffered tail falls on each
// side of the 56-byte padding threshold and of the block size.
const KnownAnswer kKnownAnswers[] = {
    {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},  // one block
    {"a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},  // two blocks
    {"a", 63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},  // fast path
    {"a", 65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"a", 119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"a", 120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST_F(EachCompression, KnownAnswersInOneCallAndByteByByte) {
  for (Compression which : Available()) {
    ASSERT_TRUE(sha256_detail::g_compressions.Use(which));
    ASSERT_EQ(sha256_detail::g_compressions.ActiveVariant(), which);
    for (const KnownAnswer& row : kKnownAnswers) {
      const std::vector<unsigned char> message = Repeat(row.piece, row.count);
      SCOPED_TRACE(testing::Message() << Name(which) << ", " << message.size() << " bytes");
      EXPECT_EQ(DigestHex(message), row.digest);

      SHA256 sha;
      for (unsigned char byte : message) sha.Update(&byte, 1);
      unsigned char digest[32];
      sha.Final(digest);
      EXPECT_EQ(Hex(digest, 32), row.digest);
    }
  }
}

TEST(SHA256, ConstructorLoadsTheInitialHashValue) {
  const std::uint32_t expected[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  SHA256 sha;
  EXPECT_EQ(sha256_detail::StateOf(sha).bitLength, 0u);
  EXPECT_EQ(sha256_detail::StateOf(sha).bufferedCount, 0u);
  EXPECT_EQ(std::memcmp(sha256_detail::StateOf(sha).H, expected, sizeof expected), 0);
}

// An arena with guard bytes around a SHA256 object, so that writes outside the object show up
// (and, in the sanitizer build, reach the poisoned bytes of an exactly sized allocation).
class GuardedHasher {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr unsigned char kFill = 0xA5;
  GuardedHasher() : arena_(kGuard + alignof(SHA256) + sizeof(SHA256) + kGuard, kFill) {
    // The object at its own alignment, with at least kGuard bytes before it.
    const std::size_t misalignment =
        reinterpret_cast<std::uintptr_t>(arena_.data() + kGuard) % alignof(SHA256);
    start_ = kGuard + (alignof(SHA256) - misalignment) % alignof(SHA256);
    sha_ = new (arena_.data() + start_) SHA256;
  }
  ~GuardedHasher() { Destroy(); }
  SHA256& operator*() { return *sha_; }
  SHA256* operator->() { return sha_; }
  // Ends the object's life; its bytes stay readable in the arena.
  void Destroy() {
    if (sha_ != nullptr) sha_->~SHA256();
    sha_ = nullptr;
  }
  // The bytes of the record's field at `offset`, as the arena holds them, also after Destroy:
  // still kFill where nothing was stored.
  const unsigned char* FieldBytes(std::size_t offset) const {
    return arena_.data() + start_ + offset;
  }
  const unsigned char* BufferBytes() const { return FieldBytes(offsetof(Sha256State, buffer)); }
  // Every arena byte outside the object keeps its fill.
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < arena_.size(); ++i) {
      const bool inside = i >= start_ && i < start_ + sizeof(SHA256);
      if (!inside && arena_[i] != kFill) return false;
    }
    return true;
  }

 private:
  std::vector<unsigned char> arena_;
  std::size_t start_;
  SHA256* sha_;
};

TEST(SHA256, WholeBlocksWithNothingBufferedAreNotCopied) {
  const std::vector<unsigned char> message = Repeat("a", 128);
  GuardedHasher sha;
  sha->Update(message.data(), 128);
  EXPECT_EQ(sha256_detail::StateOf(*sha).bitLength, 1024u);
  EXPECT_EQ(sha256_detail::StateOf(*sha).bufferedCount, 0u);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(sha.BufferBytes()[i], GuardedHasher::kFill) << i;
}

TEST_F(EachCompression, FinalWipesTheChainingWordsAndTheBufferAndKeepsTheCounts) {
  const std::size_t lengths[] = {0, 3, 55, 56, 63, 64, 65, 1000};
  for (Compression which : Available()) {
    ASSERT_TRUE(sha256_detail::g_compressions.Use(which));
    for (std::size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << Name(which) << ", " << length << " bytes");
      const std::vector<unsigned char> message = Repeat("\xff", length);
      GuardedHasher sha;
      sha->Update(message.data(), static_cast<std::uint32_t>(length));
      unsigned char digest[32];
      sha->Final(digest);
      const Sha256State& state = sha256_detail::StateOf(*sha);
      for (std::uint32_t word : state.H) EXPECT_EQ(word, 0u);
      for (unsigned char byte : state.buffer) EXPECT_EQ(byte, 0u);
      EXPECT_EQ(state.bitLength, 8u * length);
      EXPECT_EQ(state.bufferedCount, 56u);
      EXPECT_TRUE(sha.GuardsIntact());
    }
  }
}

// A finished hasher is spent. Where its counts show that it is finished (a message length
// that is not a multiple of 64 bytes) a build without NDEBUG asserts on a second Final or an
// Update; otherwise, and always under NDEBUG, the call stays inside the object and the digest
// area and yields no meaningful digest.
bool MisuseAsserts(std::size_t messageLength) {
#ifdef NDEBUG
  (void)messageLength;
  return false;
#else
  return messageLength % 64 != 0;
#endif
}

TEST_F(EachCompression, SecondFinalOrUpdateAfterFinalAssertsOrStaysInside) {
  const std::size_t lengths[] = {0, 3, 64, 100, 128};
  for (Compression which : Available()) {
    ASSERT_TRUE(sha256_detail::g_compressions.Use(which));
    for (std::size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << Name(which) << ", " << length << " bytes");
      const std::vector<unsigned char> message = Repeat("abc", length / 3 + 1);
      GuardedHasher sha;
      sha->Update(message.data(), static_cast<std::uint32_t>(length));
      unsigned char first[32];
      sha->Final(first);
      // Exactly 32 bytes on the free store, so that the sanitizer sees a write beyond them.
      std::vector<unsigned char> second(32, 0x5A);
      if (MisuseAsserts(length)) {
        EXPECT_DEATH(sha->Final(second.data()), "Final after Final");
        EXPECT_DEATH(sha->Update(message.data(), 3), "Update after Final");
        continue;
      }
      sha->Final(second.data());
      EXPECT_TRUE(sha.GuardsIntact());
      EXPECT_NE(std::memcmp(first, second.data(), 32), 0);
      const std::uint64_t bits = 8u * length;
      EXPECT_EQ(sha256_detail::StateOf(*sha).bitLength, bits + 8u * 56);
      EXPECT_EQ(sha256_detail::StateOf(*sha).bufferedCount, 56u);

      // Update after Final, on an object that is exactly its own size on the free store:
      // the sanitizer build reports any byte written past it.
      std::unique_ptr<SHA256> alone(new SHA256);
      alone->Update(message.data(), static_cast<std::uint32_t>(length));
      alone->Final(first);
      alone->Update(message.data(), 3);
      alone->Final(second.data());
      EXPECT_EQ(sha256_detail::StateOf(*alone).bufferedCount, 56u);
    }
  }
}

// A hasher given up before Final clears the chaining words and the buffer as it dies, and
// writes nothing beside its own storage.
TEST(SHA256, DestroyedBeforeFinalLeavesNoStateBehind) {
  const std::size_t lengths[] = {0, 3, 63, 64, 100};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const std::vector<unsigned char> message = Repeat("\xff", length);
    GuardedHasher sha;
    sha->Update(message.data(), static_cast<std::uint32_t>(length));
    sha.Destroy();
    const unsigned char* H = sha.FieldBytes(offsetof(Sha256State, H));
    for (std::size_t i = 0; i < sizeof(Sha256State::H); ++i) ASSERT_EQ(H[i], 0u) << i;
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(sha.BufferBytes()[i], 0u) << i;
    EXPECT_TRUE(sha.GuardsIntact());
  }
}

// Which Update a length type selects. The one for wide lengths is a template and the 32-bit
// one is not, so a call with an explicit template argument can reach the wide one only:
// where it is not viable, a plain call goes to the 32-bit one, as calls did before it existed.
template <class Length, class = void>
struct SelectsWideUpdate : std::false_type {};
template <class Length>
struct SelectsWideUpdate<Length, decltype(std::declval<SHA256&>().Update<Length>(
                                     nullptr, std::declval<Length>()))> : std::true_type {};

static_assert(!SelectsWideUpdate<int>::value, "Update(p, 3) takes the 32-bit overload");
static_assert(!SelectsWideUpdate<unsigned>::value, "an unsigned length takes the 32-bit one");
static_assert(!SelectsWideUpdate<std::uint32_t>::value, "so does a std::uint32_t");
static_assert(!SelectsWideUpdate<unsigned short>::value, "and a narrower unsigned type");
static_assert(!SelectsWideUpdate<long long>::value, "signed lengths are not widened");
static_assert(SelectsWideUpdate<std::uint64_t>::value, "a 64-bit length is fed in pieces");
static_assert(SelectsWideUpdate<std::size_t>::value == (sizeof(std::size_t) > 4),
              "so is a size_t wider than 32 bits");
// The 32-bit overload keeps its exact signature: a changed one would not convert.
using Update32 = void (SHA256::*)(const unsigned char*, std::uint32_t);
static_assert(sizeof(static_cast<Update32>(&SHA256::Update)) != 0, "the 32-bit Update is there");

TEST_F(EachCompression, SelectingAnUnavailableCompressionChangesNothing) {
  for (Compression which : sha256_detail::g_compressions.AllVariants()) {
    SCOPED_TRACE(Name(which));
    ASSERT_TRUE(sha256_detail::g_compressions.Use(Compression::Portable));
    EXPECT_EQ(sha256_detail::g_compressions.Use(which),
              sha256_detail::g_compressions.IsAvailable(which));
    EXPECT_EQ(sha256_detail::g_compressions.ActiveVariant(),
              sha256_detail::g_compressions.IsAvailable(which) ? which : Compression::Portable);
  }
  EXPECT_TRUE(sha256_detail::g_compressions.IsAvailable(Compression::Portable));
}

// The automatic choice prefers the dedicated instructions, then the vector code.
TEST_F(EachCompression, AutomaticChoiceIsTheFastestAvailable) {
  sha256_detail::g_compressions.UseAutomatic();
  Compression expected = Compression::Portable;
  if (sha256_detail::g_compressions.IsAvailable(Compression::Avx2)) expected = Compression::Avx2;
  if (sha256_detail::g_compressions.IsAvailable(Compression::ArmSha2))
    expected = Compression::ArmSha2;
  if (sha256_detail::g_compressions.IsAvailable(Compression::ShaExtensions))
    expected = Compression::ShaExtensions;
  EXPECT_EQ(sha256_detail::g_compressions.ActiveVariant(), expected);
}

// Every compression against the portable one on the same random messages and splits, block
// counts from 0 to 21 per call (the vector codes keep their state in registers across the
// blocks of one call, and the AVX2 one takes the blocks two at a time).
TEST_F(EachCompression, EveryCompressionAgreesWithThePortableOne) {
  const std::vector<Compression> all = Available();
  if (all.size() < 2) GTEST_SKIP() << "only the portable compression on this CPU";
  std::mt19937 random(20240531u);
  for (std::size_t length = 0; length <= 1400; length += 7) {
    std::vector<unsigned char> message(length);
    for (unsigned char& byte : message) byte = static_cast<unsigned char>(random());
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < length;) {
      at += random() % 200;
      if (at < length) cuts.push_back(at);
    }
    std::vector<std::string> digests;
    for (Compression which : all) {
      ASSERT_TRUE(sha256_detail::g_compressions.Use(which));
      SHA256 sha;
      std::size_t from = 0;
      for (std::size_t cut : cuts) {
        sha.Update(message.data() + from, static_cast<std::uint32_t>(cut - from));
        from = cut;
      }
      sha.Update(message.data() + from, static_cast<std::uint32_t>(length - from));
      unsigned char digest[32];
      sha.Final(digest);
      digests.push_back(Hex(digest, 32));
      EXPECT_EQ(digests.back(), digests.front()) << Name(which) << ", " << length << " bytes";
    }
  }
}

}  // namespace
