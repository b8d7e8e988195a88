// The random source of the Windows build: the first call loads "ADVAPI32.DLL" by name and
// binds "SystemFunction036", the operating system's generator. An executable of its own, so
// that nothing in the process has drawn random bytes before the test.
#include <SecureBlocks/SecureMemory.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include "LibraryLoader.h"  // the real windows.h on this platform
#include "SecureMemoryDetail.h"

namespace {

RandomBytesFunction AsRandomBytesFunction(FARPROC address) {
  return reinterpret_cast<RandomBytesFunction>(reinterpret_cast<void (*)()>(address));
}

TEST(WindowsRandomSource, FirstCallBindsSystemFunction036) {
  const RandomBytesFunction resolver = FillRandomBytes.Target();
  ASSERT_NE(resolver, &FillRandomBytesFallback) << "bound before the first call";

  unsigned char bytes[256] = {};
  ASSERT_TRUE(FillRandomBytes(bytes, sizeof bytes));
  const RandomBytesFunction bound = FillRandomBytes.Target();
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
  EXPECT_EQ(FillRandomBytes.Target(), bound);
}

TEST(WindowsRandomSource, TheLookupFindsTheGeneratorByItsOwnNamesAndFallsBackWithout) {
  using secure_memory_detail::BindRandomSource;
  using Source = secure_memory_detail::RandomBinding::Source;
  const secure_memory_detail::RandomBinding generator =
      BindRandomSource("ADVAPI32.DLL", "SystemFunction036");
  EXPECT_EQ(generator.source(), Source::Generator);
  EXPECT_EQ(generator.function(), AsRandomBytesFunction(GetProcAddress(LoadLibraryA("ADVAPI32.DLL"),
                                                                       "SystemFunction036")));
  for (const auto& names : {std::make_pair("no-such-library-of-ours.dll", "SystemFunction036"),
                            std::make_pair("ADVAPI32.DLL", "NoSuchGeneratorOfOurs")}) {
    const secure_memory_detail::RandomBinding fallback =
        BindRandomSource(names.first, names.second);
    EXPECT_EQ(fallback.source(), Source::Fallback) << names.first << ", " << names.second;
    EXPECT_EQ(fallback.function(), &FillRandomBytesFallback);
  }
}

}  // namespace
