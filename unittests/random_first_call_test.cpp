// Many threads making the very first call of FillRandomBytes at the same moment. This file is
// an executable of its own, so that nothing in the process has called it before; CI runs it
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <SecureBlocks/SecureMemory.h>

#include "SecureMemoryDetail.h"

namespace {

TEST(RandomFirstCall, ConcurrentFirstCallsBindOnceAndAreAllServed) {
  const RandomBytesFunction resolver = secure_memory_detail::TargetOf(FillRandomBytes);
  ASSERT_EQ(resolver, &secure_memory_detail::ResolveRandomBytes) << "bound before the test";
  const int threads = 16;
  const std::size_t size = 1024;
  std::vector<std::vector<unsigned char>> buffers(threads, std::vector<unsigned char>(size, 0));
  std::vector<int> results(threads, -1);
  std::vector<RandomBytesFunction> seen(threads, nullptr);
  std::atomic<int> waiting{threads};

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Spin until every thread is ready, so the first calls really overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      results[static_cast<std::size_t>(t)] =
          FillRandomBytes(buffers[static_cast<std::size_t>(t)].data(), size) ? 1 : 0;
      seen[static_cast<std::size_t>(t)] = secure_memory_detail::TargetOf(FillRandomBytes);
    });
  }
  for (std::thread& worker : workers) worker.join();

  const RandomBytesFunction bound = secure_memory_detail::TargetOf(FillRandomBytes);
  EXPECT_NE(bound, resolver);
  for (int t = 0; t < threads; ++t) {
    const std::size_t i = static_cast<std::size_t>(t);
    EXPECT_EQ(results[i], 1) << "thread " << t;
    EXPECT_EQ(seen[i], bound) << "thread " << t << " saw another binding";
    std::size_t zeros = 0;
    for (unsigned char byte : buffers[i]) zeros += byte == 0;
    EXPECT_LT(zeros, size / 16) << "thread " << t << " got a buffer that was not filled";
  }
}

}  // namespace
