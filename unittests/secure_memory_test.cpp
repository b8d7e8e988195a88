// WipeMemory's ranges and the random-byte source: the fallback, the binding and the
// all-or-nothing loop around the operating system's generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <SecureBlocks/SecureMemory.h>

#include "SecureMemoryDetail.h"

namespace {

TEST(WipeMemory, RangesEndZeroAndGuardsKeepTheirValues) {
  // Around every boundary of the inline stores (8, 16, 32, 64) and through the memset path.
  const std::uint32_t lengths[] = {1,  3,  4,  5,  7,  8,  9,  15, 16,
                                   17, 31, 32, 33, 48, 63, 64, 65, 4256};
  const std::size_t offsets[] = {0, 1, 3, 8};        // aligned and unaligned starts
  const unsigned char fills[] = {0xA5, 0xFF, 0x01};  // 0xFF: the last fill must write 0x00
  const std::size_t guard = 16;
  for (std::uint32_t length : lengths) {
    for (std::size_t offset : offsets) {
      for (unsigned char fill : fills) {
        // Guards of a different value on either side of the range.
        std::vector<unsigned char> memory(guard + offset + length + guard, 0x5A);
        unsigned char* range = memory.data() + guard + offset;
        std::memset(range, fill, length);
        WipeMemory(range, length);
        SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset);
        for (std::size_t i = 0; i < memory.size(); ++i) {
          const bool inside = memory.data() + i >= range && memory.data() + i < range + length;
          ASSERT_EQ(memory[i], inside ? 0x00 : 0x5A) << "byte " << i;
        }
      }
    }
  }
}

TEST(WipeMemory, LengthZeroTouchesNothing) {
  WipeMemory(nullptr, 0);
  unsigned char byte = 0x77;
  WipeMemory(&byte, 0);
  EXPECT_EQ(byte, 0x77);
}

// The bytes the fallback must produce after srand(seed): the low 8 bits of each value from
// rand whose remainder modulo 257 is not 256.
std::vector<unsigned char> ExpectedFallbackBytes(unsigned seed, std::size_t count) {
  std::srand(seed);
  std::vector<unsigned char> bytes;
  while (bytes.size() < count) {
    const int value = std::rand();
    if (value % 257 != 256) bytes.push_back(static_cast<unsigned char>(value % 256));
  }
  return bytes;
}

TEST(FillRandomBytesFallback, StoresTheLowBitsOfAcceptedRandValues) {
  const std::size_t count = 5000;  // long enough to meet values that the 257 rule rejects
  const std::vector<unsigned char> expected = ExpectedFallbackBytes(20261221u, count);
  std::vector<unsigned char> actual(count);
  std::srand(20261221u);
  EXPECT_TRUE(FillRandomBytesFallback(actual.data(), static_cast<std::uint32_t>(count)));
  EXPECT_EQ(actual, expected);
}

TEST(FillRandomBytesFallback, LengthZeroWritesNothing) {
  unsigned char byte = 0x42;
  EXPECT_TRUE(FillRandomBytesFallback(&byte, 0));
  EXPECT_EQ(byte, 0x42);
}

bool AllWindowsNonZero(const std::vector<unsigned char>& bytes, std::size_t window) {
  for (std::size_t start = 0; start + window <= bytes.size(); start += window) {
    bool any = false;
    for (std::size_t i = start; i < start + window; ++i) any = any || bytes[i] != 0;
    if (!any) return false;
  }
  return true;
}

TEST(FillRandomBytes, FillsALargeRequestCompletely) {
  // Well above the 256 bytes that getrandom guarantees in one piece. A 16-byte window of
  // zeros after a successful call would be a short fill (chance 2^-128 per window).
  std::vector<unsigned char> bytes(70000, 0);
  ASSERT_TRUE(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_TRUE(AllWindowsNonZero(bytes, 16));
  EXPECT_NE(FillRandomBytes.Target(), nullptr);
  // The operating system's generator serves, not the fallback.
  EXPECT_NE(FillRandomBytes.Target(), &FillRandomBytesFallback);
}

#ifndef _WIN32
using secure_memory_detail::BindRandomSource;
using Source = secure_memory_detail::RandomBinding::Source;

// Each binding the seam can make from names, and what calling it gives. Built against a
// static C library nothing is loaded by name, so the device serves where the generator would.
TEST(RandomSourceBinding, GeneratorThenDeviceThenFallback) {
#ifdef SECUREBLOCKS_STATIC_LIBC
  const Source generator = Source::Device;
#else
  const Source generator = Source::Generator;
#endif
  struct Case {
    const char* library;
    const char* symbol;
    const char* device;
    Source source;
    bool fills;  // a call over 70000 bytes succeeds and writes them all
  };
  const Case cases[] = {
      {"libc.so.6", "getrandom", "/dev/urandom", generator, true},
      {"no-such-library-of-ours.so.9", "getrandom", "/dev/urandom", Source::Device, true},
      {"libc.so.6", "NoSuchGeneratorOfOurs", "/dev/urandom", Source::Device, true},
      {"no-such-library-of-ours.so.9", "getrandom", "/no/such/device/of/ours", Source::Fallback,
       true},
      // A device at its end: the read makes no progress, and the call says so.
      {"no-such-library-of-ours.so.9", "getrandom", "/dev/null", Source::Device, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.library << ", " << c.symbol << ", " << c.device);
    const secure_memory_detail::RandomBinding binding =
        BindRandomSource(c.library, c.symbol, c.device);
    EXPECT_EQ(binding.source(), c.source);
    std::vector<unsigned char> bytes(70000, 0);
    EXPECT_EQ(binding(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.fills);
    if (c.fills) {
      EXPECT_TRUE(AllWindowsNonZero(bytes, 16));
    }
  }
}

// The process's binding is made once and never revisited: a binding that the seam makes
// afterwards, even of a function that is no generator at all, leaves it as it was. getpid
// stands in for getrandom there; with the buffer as long as the process id it "fills" the
// whole buffer in one call, writing nothing, and the call would report success.
TEST(RandomSourceBinding, ASeamBindingLeavesTheProcessBindingAlone) {
  unsigned char first[16];
  ASSERT_TRUE(FillRandomBytes(first, sizeof first));
  const RandomBytesFunction bound = FillRandomBytes.Target();

  const secure_memory_detail::RandomBinding stray = BindRandomSource("libc.so.6", "getpid");
  EXPECT_EQ(FillRandomBytes.Target(), bound);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(getpid()), 0);
  ASSERT_TRUE(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_TRUE(AllWindowsNonZero(bytes, 16)) << "the process's source was rebound";
}
#endif

#ifndef _WIN32
// A scripted stand-in for getrandom: each call plays the next step. A step with an error
// sets errno and returns -1; otherwise it writes up to `most` bytes of a running counter.
struct GetrandomScript {
  struct Step {
    int error;
    long most;
  };
  std::vector<Step> steps;
  std::size_t next = 0;
  unsigned char counter = 1;
};
GetrandomScript* g_script = nullptr;

long ScriptedGetrandom(void* buffer, unsigned long length, unsigned int) {
  GetrandomScript& script = *g_script;
  const GetrandomScript::Step step = script.next < script.steps.size()
                                         ? script.steps[script.next]
                                         : GetrandomScript::Step{0, 1 << 30};
  ++script.next;
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  const long count = std::min<long>(step.most, static_cast<long>(length));
  for (long i = 0; i < count; ++i) static_cast<unsigned char*>(buffer)[i] = script.counter++;
  return count;
}

struct GetrandomCase {
  const char* name;
  std::vector<GetrandomScript::Step> steps;
  bool filled;  // true: the whole buffer holds the counter; false: the call gives false
};

TEST(FillWithGetrandom, ShortReadsAndInterruptsAreRepeatedOtherErrorsFail) {
  const GetrandomCase cases[] = {
      {"one call", {}, true},
      {"short reads", {{0, 7}, {0, 1}, {0, 300}, {0, 7}}, true},
      {"interrupted", {{EINTR, 0}, {0, 100}, {EINTR, 0}, {EINTR, 0}}, true},
      {"I/O error", {{0, 10}, {EIO, 0}}, false},
      {"not implemented", {{ENOSYS, 0}}, false},
      {"no progress", {{0, 0}}, false},
  };
  for (const GetrandomCase& c : cases) {
    GetrandomScript script;
    script.steps = c.steps;
    g_script = &script;
    std::vector<unsigned char> bytes(1000, 0);
    const bool result = secure_memory_detail::FillWithGetrandom(
        &ScriptedGetrandom, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(result, c.filled) << c.name;
    if (c.filled) {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i + 1)) << c.name << ", byte " << i;
      }
    }
    g_script = nullptr;
  }
}
#endif

}  // namespace
