// The 90 fills of WipeMemory, counted on the bytes themselves: hardware write watchpoints see
// every store that reaches a watched byte, so a fill that the optimiser merged or dropped, a
// cycle too few, or a fill of the wrong value shows here, in every build, where the final
// zeros alone show nothing. The pattern is written out below rather than taken from the
// wipe's own header, so that a change there fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>

#include "SHA256Detail.h"
#include "Watchpoints.h"
#include "WipeMemoryDetail.h"

namespace wipe_memory_detail {
// The form's name in GoogleTest's messages.
void PrintTo(Form form, std::ostream* out) { *out << g_forms.Name(form); }
}  // namespace wipe_memory_detail

namespace {

namespace wmd = wipe_memory_detail;

// What every byte of a wiped range must see: 30 cycles of 0x00, 0xFF, 0x00.
constexpr int kFills = 90;
constexpr unsigned char kFillValue[3] = {0x00, 0xFF, 0x00};

// Every size class boundary of every form: the byte loop below 8, the inline word stores up
// to 64, one, two and four vectors of 32 bytes up to 128 and of 64 bytes up to 256, the
// aligned body beyond, and the 4256-byte Twofish record.
constexpr std::uint32_t kLengths[] = {1,   2,   3,   7,   8,   9,   15,   16,   17,  31,  32,
                                      33,  47,  48,  63,  64,  65,  96,   127,  128, 129, 191,
                                      192, 255, 256, 257, 511, 512, 1000, 4255, 4256};
// Offsets from a 64-byte boundary: aligned, odd, and across the halves of a cache line.
constexpr std::size_t kOffsets[] = {0, 1, 33, 63};

constexpr unsigned char kBackground = 0xA5;
constexpr std::size_t kMargin = 128;  // before the range: a multiple of 64
alignas(4096) unsigned char g_arena[kMargin + 64 + 4256 + kMargin];

const char* FormName(wmd::Form form) { return wmd::g_forms.Name(form); }

// The bytes of a range of `length` at `start` worth watching, as indices from `start` (-1 is
// the byte before, `length` the byte after), in groups of kMaxBytes: the ends and their
// neighbours, then up to `innerGroups` groups of the seams where one store gives way to the
// next (the first aligned vector, the middle, the word and vector widths from either end).
std::vector<std::vector<long>> WatchGroups(const unsigned char* start, std::uint32_t length,
                                           std::size_t innerGroups) {
  const long n = static_cast<long>(length);
  std::vector<long> inner;
  const long toLine = static_cast<long>((64 - reinterpret_cast<std::uintptr_t>(start) % 64) % 64);
  for (long i : {toLine, n / 2, 16l, n - 17, 32l, n - 33, 64l, n - 65, toLine - 1,
                 n - 1 - (n - 1 - toLine) % 64, 8l, n - 9, 31l, n - 32, 63l, n - 64}) {
    if (i > 0 && i < n - 1 && std::find(inner.begin(), inner.end(), i) == inner.end()) {
      inner.push_back(i);
    }
  }
  inner.resize(std::min(inner.size(), innerGroups * watch::kMaxBytes));
  std::vector<std::vector<long>> groups{{-1, 0, n}};
  if (n > 1) groups[0].push_back(n - 1);
  for (std::size_t i = 0; i < inner.size(); i += watch::kMaxBytes) {
    groups.emplace_back(
        inner.begin() + static_cast<long>(i),
        inner.begin() + static_cast<long>(std::min(i + watch::kMaxBytes, inner.size())));
  }
  return groups;
}

// True when `values` is the 90 fills with each value stored `perFill` times in a row (a fill
// made of overlapping stores may store a byte twice), else false with what differs.
bool IsNinetyFills(const std::vector<unsigned char>& values, std::size_t perFill,
                   std::string* why) {
  if (perFill == 0 || values.size() != kFills * perFill) {
    *why = std::to_string(values.size()) + " values recorded";
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned char expected = kFillValue[(i / perFill) % 3];
    if (values[i] != expected) {
      char text[96];
      std::snprintf(text, sizeof text, "store %zu (fill %zu) left %02x where %02x belongs", i + 1,
                    i / perFill + 1, values[i], expected);
      *why = text;
      return false;
    }
  }
  return true;
}

std::string Where(wmd::Form form, std::uint32_t length, std::size_t offset, long index) {
  return std::string(FormName(form)) + ", length " + std::to_string(length) + ", offset " +
         std::to_string(offset) + ", byte " + std::to_string(index);
}

// Skips, with the kernel's reason, where this process may not have watchpoints.
bool SkipWithoutWatchpoints() {
  if (watch::Refusal().empty()) return false;
  GTEST_LOG_(INFO) << "no hardware write watchpoint here (" << watch::Refusal()
                   << "): the fills cannot be counted";
  return true;
}

class Watchpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SkipWithoutWatchpoints()) GTEST_SKIP() << watch::Refusal();
  }
};

// The cases of each form run as tests of their own.
class WipeFillCount : public ::testing::TestWithParam<wmd::Form> {
 protected:
  void SetUp() override {
    if (SkipWithoutWatchpoints()) GTEST_SKIP() << watch::Refusal();
    if (!wmd::g_forms.Use(GetParam())) {
      GTEST_SKIP() << "the " << wmd::g_forms.Name(GetParam())
                   << " form is not in this build or CPU";
    }
  }
  void TearDown() override { wmd::g_forms.UseAutomatic(); }
};

// The instrument first: one store of each width that touches a watched byte counts once, and
// a store beside it not at all.
TEST_F(Watchpoints, AStoreOfAnyWidthCountsOnce) {
  unsigned char* const at = g_arena + kMargin + 5;
  watch::Writes writes({at}, watch::Mode::Record);
  ASSERT_EQ(writes.Error(), "");
  writes.Start();
  *reinterpret_cast<volatile unsigned char*>(at) = 0x11;
  *reinterpret_cast<volatile unsigned char*>(at + 1) = 0x22;
  const std::uint64_t word = 0x3333333333333333ull;
  std::memcpy(at - 5, &word, sizeof word);
  __asm__ __volatile__("" : : "r"(at) : "memory");
  std::memset(at - 5, 0x44, 64);
  __asm__ __volatile__("" : : "r"(at) : "memory");
  writes.Stop();
  EXPECT_EQ(writes.Count(0), 3u);
  EXPECT_EQ(writes.Values(0), (std::vector<unsigned char>{0x11, 0x33, 0x44}));
}

struct Tally {
  std::uint64_t least = ~0ull, most = 0;
  void Add(std::uint64_t count) {
    least = std::min(least, count);
    most = std::max(most, count);
  }
};

// Each watched byte of the range is written at least 90 times and ends zero; the bytes
// around the range are not written at all and keep their values. Prints, per length, the
// fewest and most writes seen on a byte of the range. (Each watched store costs some
// microseconds, so the seams are sampled, and the values below on fewer cases still.)
TEST_P(WipeFillCount, EveryByteIsWrittenNinetyTimesAndNoNeighbourOnce) {
  const wmd::Form form = GetParam();
  for (std::uint32_t length : kLengths) {
    Tally tally;
    for (std::size_t offset : kOffsets) {
      unsigned char* const start = g_arena + kMargin + offset;
      for (const std::vector<long>& group : WatchGroups(start, length, 2)) {
        std::memset(g_arena, kBackground, sizeof g_arena);
        std::vector<const void*> bytes;
        for (long i : group) bytes.push_back(start + i);
        watch::Writes writes(bytes, watch::Mode::Count);
        ASSERT_EQ(writes.Error(), "");
        writes.Start();
        WipeMemory(start, length);
        writes.Stop();
        for (std::size_t k = 0; k < group.size(); ++k) {
          const long i = group[k];
          const std::uint64_t count = writes.Count(k);
          if (i < 0 || i >= static_cast<long>(length)) {
            EXPECT_EQ(count, 0u) << "a neighbour written: " << Where(form, length, offset, i);
          } else {
            tally.Add(count);
            EXPECT_GE(count, static_cast<std::uint64_t>(kFills)) << Where(form, length, offset, i);
          }
        }
        for (std::size_t i = 0; i < sizeof g_arena; ++i) {
          const bool inside = i >= kMargin + offset && i < kMargin + offset + length;
          if (g_arena[i] != (inside ? 0 : kBackground)) {
            ADD_FAILURE() << "arena byte " << i << " is " << int{g_arena[i]} << ": "
                          << Where(form, length, offset, -1);
            break;
          }
        }
      }
    }
    std::printf("[ fills    ] %-8s length %4u: %3llu to %3llu writes per byte\n", FormName(form),
                length, static_cast<unsigned long long>(tally.least),
                static_cast<unsigned long long>(tally.most));
  }
}

// One length of each size class of each form, for the values.
constexpr std::uint32_t kValueLengths[] = {1,  7,  8,   16,  31,  32,  33,
                                           64, 65, 128, 129, 256, 257, 4256};
constexpr std::size_t kValueOffsets[] = {0, 33};

// The values: after each store, the signal handler reads the watched byte. Each byte sees
// 0x00, 0xFF, 0x00 thirty times over, each value as many times as its fill stores to it.
TEST_P(WipeFillCount, EveryByteSeesThirtyCyclesOfZeroFFZero) {
  const wmd::Form form = GetParam();
  for (std::uint32_t length : kValueLengths) {
    for (std::size_t offset : kValueOffsets) {
      unsigned char* const start = g_arena + kMargin + offset;
      for (const std::vector<long>& group : WatchGroups(start, length, 1)) {
        std::memset(g_arena, kBackground, sizeof g_arena);
        std::vector<const void*> bytes;
        for (long i : group) bytes.push_back(start + i);
        watch::Writes writes(bytes, watch::Mode::Record);
        ASSERT_EQ(writes.Error(), "");
        writes.Start();
        WipeMemory(start, length);
        writes.Stop();
        for (std::size_t k = 0; k < group.size(); ++k) {
          const long i = group[k];
          if (i < 0 || i >= static_cast<long>(length)) continue;  // counted above
          const std::uint64_t count = writes.Count(k);
          const std::vector<unsigned char> values = writes.Values(k);
          ASSERT_EQ(values.size(), count) << "signals lost: " << Where(form, length, offset, i);
          std::string why;
          EXPECT_TRUE(IsNinetyFills(values, values.size() / kFills, &why))
              << why << ": " << Where(form, length, offset, i);
        }
      }
    }
  }
}

// --- End to end: the objects' own wipes -------------------------------------------------------

// What a bare wipe of `length` bytes at the alignment of `like` leaves on the bytes at
// `watched` (indices from the range's start): the sequence an object's wipe must end with.
std::vector<std::vector<unsigned char>> BareWipe(const void* like, std::uint32_t length,
                                                 const std::vector<long>& watched) {
  unsigned char* const start = g_arena + kMargin + reinterpret_cast<std::uintptr_t>(like) % 64;
  std::vector<const void*> bytes;
  for (long i : watched) bytes.push_back(start + i);
  watch::Writes writes(bytes, watch::Mode::Record);
  std::vector<std::vector<unsigned char>> values;
  if (!writes.Error().empty()) return values;
  writes.Start();
  WipeMemory(start, length);
  writes.Stop();
  for (std::size_t k = 0; k < watched.size(); ++k) values.push_back(writes.Values(k));
  return values;
}

// True when `values` ends with the stores of `fills`, followed by nothing but zeros: a block
// released after its wipe may take one more zero pass over its whole allocation.
bool EndsWithTheFills(const std::vector<unsigned char>& values,
                      const std::vector<unsigned char>& fills) {
  for (std::size_t zeros = 0; zeros + fills.size() <= values.size(); ++zeros) {
    const auto end = values.end() - static_cast<long>(zeros);
    if (std::equal(fills.begin(), fills.end(), end - static_cast<long>(fills.size()))) return true;
    if (*(end - 1) != 0) return false;
  }
  return false;
}

// One object's wipe watched on a few bytes of one secret range: `run` ends the secret's life
// (Final, the destructor, Wipe) while the watchpoints record.
struct Watched {
  const char* what;
  const unsigned char* range;
  std::uint32_t length;
  std::vector<long> indices;
};

template <typename Run>
void ExpectObjectWipe(const char* operation, wmd::Form form, const std::vector<Watched>& ranges,
                      Run run) {
  std::vector<const void*> bytes;
  for (const Watched& w : ranges) {
    for (long i : w.indices) bytes.push_back(w.range + i);
  }
  // The bare wipes first, each on its own range's alignment.
  std::vector<std::vector<unsigned char>> expected;
  for (const Watched& w : ranges) {
    for (std::vector<unsigned char>& v : BareWipe(w.range, w.length, w.indices)) {
      expected.push_back(std::move(v));
    }
  }
  ASSERT_EQ(expected.size(), bytes.size());
  watch::Writes writes(bytes, watch::Mode::Record);
  ASSERT_EQ(writes.Error(), "");
  writes.Start();
  run();
  writes.Stop();
  std::size_t k = 0;
  for (const Watched& w : ranges) {
    for (long i : w.indices) {
      const std::string where = std::string(operation) + ", " + FormName(form) + ", " + w.what +
                                " byte " + std::to_string(i);
      const std::uint64_t count = writes.Count(k);
      const std::vector<unsigned char> values = writes.Values(k);
      std::printf("[ fills    ] %-44s %3llu writes\n", where.c_str(),
                  static_cast<unsigned long long>(count));
      EXPECT_GE(count, static_cast<std::uint64_t>(kFills)) << where;
      ASSERT_EQ(values.size(), count) << "signals lost: " << where;
      std::string why;
      ASSERT_TRUE(IsNinetyFills(expected[k], expected[k].size() / kFills, &why))
          << "the bare wipe: " << why << ": " << where;
      EXPECT_TRUE(EndsWithTheFills(values, expected[k]))
          << "the 90 fills are not the last stores but zeros: " << where;
      ++k;
    }
  }
}

unsigned char* Opaque(unsigned char* bytes) {
  __asm__ __volatile__("" : "+r"(bytes) : : "memory");
  return bytes;
}

alignas(alignof(SHA256)) unsigned char g_hasherStorage[sizeof(SHA256)];
alignas(alignof(TwoFish)) unsigned char g_cipherStorage[sizeof(TwoFish)];
alignas(alignof(CMyString)) unsigned char g_stringStorage[sizeof(CMyString)];

TEST_P(WipeFillCount, FinalDestructorsAndWipeMakeTheNinetyFills) {
  {
    const wmd::Form form = GetParam();

    // SHA256::Final: the chaining words and the block buffer.
    {
      unsigned char message[100];
      std::memset(Opaque(message), 'm', sizeof message);
      unsigned char digest[32];
      SHA256* hasher = new (g_hasherStorage) SHA256();
      hasher->Update(message, sizeof message);
      const auto* state = reinterpret_cast<const unsigned char*>(&sha256_detail::StateOf(*hasher));
      const unsigned char* h = state + offsetof(Sha256State, H);
      const unsigned char* buffer = state + offsetof(Sha256State, buffer);
      ExpectObjectWipe("SHA256::Final", form,
                       {{"H", h, sizeof(Sha256State::H), {0, 31}},
                        {"buffer", buffer, sizeof(Sha256State::buffer), {0, 63}}},
                       [&] { hasher->Final(digest); });
      hasher->~SHA256();
    }

    // ~TwoFish: the whole record.
    {
      unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      TwoFish* cipher = new (g_cipherStorage) TwoFish(Opaque(key), 32);
      ExpectObjectWipe("~TwoFish", form,
                       {{"record", g_cipherStorage, sizeof(TwoFish), {0, 1000, 4096, 4255}}},
                       [&] { cipher->~TwoFish(); });
    }

    // CMyString::Wipe and ~CMyString: the characters. After the destructor's wipe the
    // allocator may store its free-list links over the first 16 bytes of the block, which
    // hold the string's header and, on 64-bit targets, its first four characters: those
    // are left out of the destructor's case, where only zeros may follow the fills.
    const char* const text = "a secret of forty characters, all wiped";
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    {
      CMyString secret(text);
      const auto* chars = reinterpret_cast<const unsigned char*>(static_cast<const char*>(secret));
      ExpectObjectWipe("CMyString::Wipe", form, {{"characters", chars, length, {0, 20, 38}}},
                       [&] { secret.Wipe(); });
    }
    {
      auto* secret = new (g_stringStorage) CMyString(text);
      const auto* chars = reinterpret_cast<const unsigned char*>(static_cast<const char*>(*secret));
      ExpectObjectWipe("~CMyString", form, {{"characters", chars, length, {4, 20, 38}}},
                       [&] { secret->~CMyString(); });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, WipeFillCount, ::testing::ValuesIn(wmd::g_forms.AllVariants()),
                         [](const ::testing::TestParamInfo<wmd::Form>& form) {
                           return std::string(wmd::g_forms.Name(form.param));
                         });

}  // namespace
