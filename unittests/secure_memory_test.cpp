// WipeMemory's ranges and the random-byte source: the fallback, the bindings, the kept device
// and the all-or-nothing loop around the operating system's generator.
#include <gtest/gtest.h>

#include "RandomTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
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

using random_test::AllWindowsNonZero;

TEST(FillRandomBytes, FillsALargeRequestCompletely) {
  // Well above the 256 bytes that getrandom guarantees in one piece. A 16-byte window of
  // zeros after a successful call would be a short fill (chance 2^-128 per window).
  std::vector<unsigned char> bytes(70000, 0);
  ASSERT_TRUE(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_TRUE(AllWindowsNonZero(bytes, 16));
  const RandomBytesFunction bound = secure_memory_detail::TargetOf(FillRandomBytes);
  EXPECT_NE(bound, nullptr);
  EXPECT_NE(bound, &secure_memory_detail::ResolveRandomBytes);
  // The operating system's generator serves, never the fallback.
  EXPECT_NE(bound, &FillRandomBytesFallback);
}

#ifndef _WIN32
using secure_memory_detail::BindRandomSource;
using Source = secure_memory_detail::RandomBinding::Source;

// Each binding the seam can make from names, and what calling it gives. Built against a
// static C library nothing is loaded by name, so the device serves where the generator would.
// Where neither can be had, the call fails and writes nothing: no predictable bytes.
TEST(RandomSourceBinding, GeneratorThenDeviceThenNone) {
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
      {"no-such-library-of-ours.so.9", "getrandom", "/no/such/device/of/ours", Source::None, false},
      // Not a character device: never read as one.
      {"no-such-library-of-ours.so.9", "getrandom", "/", Source::None, false},
      // A device at its end: the read makes no progress, and the call says so.
      {"no-such-library-of-ours.so.9", "getrandom", "/dev/null", Source::Device, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.library << ", " << c.symbol << ", " << c.device);
    secure_memory_detail::RandomBinding binding = BindRandomSource(c.library, c.symbol, c.device);
    EXPECT_EQ(binding.source(), c.source);
    EXPECT_EQ(binding.descriptor() >= 0, c.source == Source::Device);
    std::vector<unsigned char> bytes(70000, 0);
    EXPECT_EQ(binding(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.fills);
    if (c.fills) {
      EXPECT_TRUE(AllWindowsNonZero(bytes, 16));
    } else if (c.source == Source::None) {
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 70000) << "None wrote";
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
  const RandomBytesFunction bound = secure_memory_detail::TargetOf(FillRandomBytes);

  const secure_memory_detail::RandomBinding stray = BindRandomSource("libc.so.6", "getpid");
  EXPECT_EQ(secure_memory_detail::TargetOf(FillRandomBytes), bound);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(getpid()), 0);
  ASSERT_TRUE(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_TRUE(AllWindowsNonZero(bytes, 16)) << "the process's source was rebound";
}

using random_test::FileOf;

// Puts `replacement` (if any) on descriptor `target` in place of what was there.
void Replace(int target, int replacement) {
  close(target);
  if (replacement >= 0 && replacement != target) {
    ASSERT_EQ(dup2(replacement, target), target);
    close(replacement);
  }
}

// A daemon closes the kept descriptor, and another file takes its number. The device source
// must notice before it reads: it reads neither that file's bytes nor leaves it closed, and
// opens the device again.
TEST(RandomKeptDevice, AnotherFileOnItsDescriptorIsNeverReadAsRandom) {
  struct Case {
    const char* name;
    int (*make)();
    int value;  // the byte the replacement gives; -1 when nothing replaces the descriptor
  };
  const Case cases[] = {
      {"a file of 'A's", [] { return FileOf('A', 1 << 16); }, 'A'},
      // A character device, but another one: the device number tells them apart.
      {"/dev/zero", [] { return open("/dev/zero", O_RDONLY | O_CLOEXEC); }, 0},
      {"nothing (closed)", [] { return -1; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secure_memory_detail::RandomBinding binding =
        BindRandomSource("no-such-library-of-ours.so.9", "getrandom", "/dev/urandom");
    ASSERT_EQ(binding.source(), Source::Device);
    const int kept = binding.descriptor();
    const int replacement = c.make();
    ASSERT_EQ(replacement < 0, c.value < 0) << "the replacement cannot be opened";
    Replace(kept, replacement);

    for (int call = 0; call < 3; ++call) {
      std::vector<unsigned char> bytes(4096, static_cast<unsigned char>(c.value));
      ASSERT_TRUE(binding(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
      // About 16 of 4096 random bytes have any one value; the replacement's give 4096.
      if (c.value >= 0) {
        EXPECT_LT(std::count(bytes.begin(), bytes.end(), c.value), 64) << "call " << call;
      }
      EXPECT_TRUE(AllWindowsNonZero(bytes, 16));
    }
    if (c.value >= 0) {
      // The program's file is still open where it put it, unread, and the source went
      // elsewhere.
      EXPECT_NE(binding.descriptor(), kept);
      EXPECT_EQ(lseek(kept, 0, SEEK_CUR), 0) << "the replacement was read";
      EXPECT_NE(fcntl(kept, F_GETFD), -1) << "the replacement was closed";
      close(kept);
    }
  }
}

// The descriptors open in this process now.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* directory = opendir("/proc/self/fd")) {
    while (readdir(directory) != nullptr) ++count;
    closedir(directory);
  }
  return count;
}

// Many threads find the kept descriptor closed at the same moment and reopen the device: every
// call is served, and of the descriptors they open one stays (two, if a reopen lands on the
// closed number and another caller installs its own over it), the rest are closed.
TEST(RandomKeptDevice, ConcurrentReopensInstallOneDescriptor) {
  if (OpenDescriptors() == 0) GTEST_SKIP() << "no /proc/self/fd";
  secure_memory_detail::RandomBinding binding =
      BindRandomSource("no-such-library-of-ours.so.9", "getrandom", "/dev/urandom");
  ASSERT_EQ(binding.source(), Source::Device);
  const std::size_t before = OpenDescriptors();
  close(binding.descriptor());

  const int threads = 16;
  std::vector<std::vector<unsigned char>> buffers(threads, std::vector<unsigned char>(1024, 0));
  std::vector<int> results(threads, -1);
  std::atomic<int> waiting{threads};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::size_t i = static_cast<std::size_t>(t);
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      results[i] = binding(buffers[i].data(), 1024) ? 1 : 0;
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int t = 0; t < threads; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    EXPECT_EQ(results[i], 1) << "thread " << t;
    EXPECT_TRUE(AllWindowsNonZero(buffers[i], 16)) << "thread " << t;
  }
  EXPECT_LE(OpenDescriptors(), before + 1);
  EXPECT_GE(binding.descriptor(), 0);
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
