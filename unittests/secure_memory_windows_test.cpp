// The random source of the Windows build: the first call loads "ADVAPI32.DLL" by name and
// binds "SystemFunction036", the operating system's generator; without it nothing is bound.
// An executable of its own, so that nothing in the process has drawn random bytes before.
#include <SecureBlocks/SecureMemory.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "LibraryLoader.h"  // the real windows.h on this platform
#include "SecureMemoryDetail.h"

namespace {

RandomBytesFunction AsRandomBytesFunction(FARPROC address) {
  return reinterpret_cast<RandomBytesFunction>(reinterpret_cast<void (*)()>(address));
}

// Names under which no generator can be had.
const std::pair<const char*, const char*> kMissing[] = {
    {"no-such-library-of-ours.dll", "SystemFunction036"},
    {"ADVAPI32.DLL", "NoSuchGeneratorOfOurs"},
};

using secure_memory_detail::TargetOf;

TEST(WindowsRandomSource, FirstCallBindsSystemFunction036) {
  const RandomBytesFunction resolver = TargetOf(FillRandomBytes);
  ASSERT_EQ(resolver, &secure_memory_detail::ResolveRandomBytes) << "bound before the first call";

  unsigned char bytes[256] = {};
  ASSERT_TRUE(FillRandomBytes(bytes, sizeof bytes));
  const RandomBytesFunction bound = TargetOf(FillRandomBytes);
  EXPECT_NE(bound, resolver);
  EXPECT_NE(bound, &FillRandomBytesFallback);

  // The library is loaded now, and the bound function is its export itself.
  HMODULE advapi = GetModuleHandleA("ADVAPI32.DLL");
  ASSERT_NE(advapi, nullptr);
  FARPROC generator = GetProcAddress(advapi, "SystemFunction036");
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(bound, AsRandomBytesFunction(generator));

  // 256 bytes all zero after a successful call would mean nothing was written (2^-2048).
  std::size_t zeros = 0;
  for (unsigned char byte : bytes) zeros += byte == 0;
  EXPECT_LT(zeros, sizeof bytes);

  // Later calls go straight to the same function.
  EXPECT_TRUE(FillRandomBytes(bytes, 16));
  EXPECT_EQ(TargetOf(FillRandomBytes), bound);
}

TEST(WindowsRandomSource, TheLookupFindsTheGeneratorByItsOwnNamesAndNothingWithout) {
  using secure_memory_detail::BindRandomSource;
  using Source = secure_memory_detail::RandomBinding::Source;
  const secure_memory_detail::RandomBinding generator =
      BindRandomSource("ADVAPI32.DLL", "SystemFunction036");
  EXPECT_EQ(generator.source(), Source::Generator);
  EXPECT_EQ(generator.function(), AsRandomBytesFunction(GetProcAddress(LoadLibraryA("ADVAPI32.DLL"),
                                                                       "SystemFunction036")));
  for (const auto& names : kMissing) {
    secure_memory_detail::RandomBinding none = BindRandomSource(names.first, names.second);
    EXPECT_EQ(none.source(), Source::None) << names.first << ", " << names.second;
    EXPECT_EQ(none.function(), nullptr);
    unsigned char byte = 0x5A;
    EXPECT_FALSE(none(&byte, 1));
    EXPECT_EQ(byte, 0x5A);
  }
}

// A source of the test's own, resolved as the process's is, from the names below.
const char* g_library = nullptr;
const char* g_symbol = nullptr;
bool SECUREBLOCKS_RANDOM_API ResolveTestSource(void* buffer, std::uint32_t length);
RandomBytesSource g_testSource(&ResolveTestSource);
bool SECUREBLOCKS_RANDOM_API ResolveTestSource(void* buffer, std::uint32_t length) {
  return secure_memory_detail::ResolveFromNames(g_testSource, &ResolveTestSource, g_library,
                                                g_symbol, buffer, length);
}

// Without ADVAPI32.DLL or its SystemFunction036 the resolver fails, writes nothing and binds
// nothing (the predictable `rand` fallback least of all); once the generator can be had, the
// next call binds it.
TEST(WindowsRandomSource, WithoutTheGeneratorACallFailsAndBindsNothing) {
  for (const auto& names : kMissing) {
    SCOPED_TRACE(testing::Message() << names.first << ", " << names.second);
    g_library = names.first;
    g_symbol = names.second;
    for (int call = 0; call < 2; ++call) {
      unsigned char bytes[16];
      std::memset(bytes, 0x5A, sizeof bytes);
      EXPECT_FALSE(g_testSource(bytes, sizeof bytes));
      EXPECT_EQ(std::count(bytes, bytes + sizeof bytes, 0x5A), 16) << "a failed call wrote";
      EXPECT_EQ(TargetOf(g_testSource), &ResolveTestSource) << "a failed call bound a source";
    }
  }
  g_library = "ADVAPI32.DLL";
  g_symbol = "SystemFunction036";
  unsigned char bytes[256] = {};
  ASSERT_TRUE(g_testSource(bytes, sizeof bytes));
  EXPECT_EQ(TargetOf(g_testSource), AsRandomBytesFunction(GetProcAddress(
                                        LoadLibraryA("ADVAPI32.DLL"), "SystemFunction036")));
  EXPECT_LT(std::count(bytes, bytes + sizeof bytes, 0), 256);
}

}  // namespace
