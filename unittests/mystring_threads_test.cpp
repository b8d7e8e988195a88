// Copies of one secure string used from several threads at once: the copies share the
// original's block, so every copy, comparison, write and destruction changes its hold count
// from another thread. CI runs this under ThreadSanitizer as well; elsewhere a lost update of
// the count shows as a block freed early or twice.
#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr char kText[] = "  Shared Secret of the original, with blanks at both ends  ";
constexpr int kLength = static_cast<int>(sizeof kText - 1);

std::string Content(const CMyString& s) {
  return std::string(static_cast<LPCTSTR>(s), static_cast<std::size_t>(s.GetLength()));
}

// Starts `kThreads` threads running `body(thread)` and waits for them. Each thread spins until
// all have started, so that their work overlaps.
template <typename Body>
void RunTogether(Body body) {
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Runs `rounds` rounds on `kThreads` threads started once: before each round `prepare()` runs
// alone, then every thread runs `body(thread)` at about the same moment, then
// `check(round)` runs alone.
template <typename Prepare, typename Body, typename Check>
void RunRounds(int rounds, Prepare prepare, Body body, Check check) {
  std::atomic<int> started{-1};  // the round the threads may run
  std::atomic<int> finished{0};  // threads done with that round
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        while (started.load() < round) std::this_thread::yield();
        body(t);
        finished.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < rounds; ++round) {
    prepare();
    finished.store(0);
    started.store(round);
    while (finished.load() < kThreads) std::this_thread::yield();
    check(round);
  }
  for (std::thread& thread : threads) thread.join();
}

// Only const operations touch the original; everything else acts on each thread's copies.
TEST(CMyStringThreads, CopiesOfASharedOriginalAreCopiedComparedEditedAndDestroyed) {
  const CMyString original(kText);
  std::atomic<int> wrong{0};
  RunTogether([&](int thread) {
    const TCHAR tag = static_cast<TCHAR>('a' + thread);
    for (int round = 0; round < 2000; ++round) {
      CMyString copy(original);
      if (!(copy == original) || copy != kText || copy.Find("Secret") != 9) ++wrong;
      {
        const CString plain = original;  // a plain holder of the same block
        CMyString second(plain);
        second = copy;  // the wiping assignment between two holders of one block
        if (second.GetLength() != kLength) ++wrong;
      }
      // One edit of the copy, the same edit of the expected text.
      std::string expected = kText;
      switch (round % 5) {
        case 0:
          copy.SetAt(2, tag);
          expected[2] = tag;
          break;
        case 1:
          copy += tag;
          expected += tag;
          break;
        case 2:
          copy.TrimRight();
          expected.erase(expected.find_last_not_of(' ') + 1);
          break;
        case 3:
          copy.MakeLower();
          for (char& ch : expected)
            ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
          break;
        default:
          copy = original + tag;
          expected += tag;
          break;
      }
      CMyString third(copy);
      third.Wipe();
      if (Content(copy) != expected || third.GetLength() != copy.GetLength() ||
          third.FindChar(tag) != -1) {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Content(original), kText);
}

// The original goes first, so the threads' copies are the block's only holders, and they
// let go at the same moment: exactly one of them is the last and frees the block.
TEST(CMyStringThreads, TheLastHoldersLetGoAtOnce) {
  std::vector<CMyString> copies;
  RunRounds(
      300,
      [&] {
        const CMyString original(kText);
        copies.assign(kThreads, original);
      },
      [&](int thread) {
        CMyString& mine = copies[static_cast<std::size_t>(thread)];
        if (thread % 2 == 0) {
          mine.Wipe();
        } else {
          mine = CMyString();
        }
      },
      [&](int round) {
        for (const CMyString& copy : copies) {
          ASSERT_TRUE(copy.IsEmpty() || copy.FindChar('S') == -1) << "round " << round;
        }
      });
}

// Plain copies of a block read in half of the threads while the other half destroy, or write
// in place, their own secure copies of the same block. Each holder lets go after its work, so
// the last one finds itself alone and frees, wipes or writes the block: every read through
// the other holders must happen before that. It does only if giving up a hold is a release
// and the count's test for "alone" (before a write) an acquire; ThreadSanitizer reports a
// relaxed order of either.
TEST(CMyStringThreads, PlainCopiesAreReadWhileOtherHoldersDestroyOrWriteTheirs) {
  constexpr std::size_t kPairs = kThreads / 2;
  std::vector<CString> plains;
  std::vector<std::optional<CMyString>> secures;
  std::atomic<int> wrong{0};
  RunRounds(
      1000,
      [&] {
        const CMyString original(kText);
        const CString plain = original;
        plains.assign(kPairs, plain);
        secures.assign(kPairs, original);
      },
      [&](int thread) {
        const std::size_t pair = static_cast<std::size_t>(thread) / 2;
        if (thread % 2 == 0) {
          CString& plain = plains[pair];
          if (plain.GetLength() != kLength ||
              std::memcmp(static_cast<LPCTSTR>(plain), kText, sizeof kText) != 0) {
            ++wrong;
          }
          plain = CString();
        } else if (thread % 4 == 1) {
          secures[pair].reset();  // the destructor: hands the block on, or wipes it if last
        } else {
          secures[pair]->SetAt(0, '#');  // unshares, or writes in place if last
        }
      },
      [&](int round) {
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
        std::string written = kText;
        written[0] = '#';
        for (std::size_t pair = 0; pair < kPairs; ++pair) {
          ASSERT_EQ(plains[pair].GetLength(), 0) << "round " << round;
          if (pair % 2 == 0) {
            ASSERT_FALSE(secures[pair].has_value()) << "round " << round;
          } else {
            ASSERT_EQ(Content(*secures[pair]), written) << "round " << round;
          }
        }
      });
}

// The platform string's test-and-release: of holders that let go at once, exactly one is
// told that it is the only holder, and it alone still holds the block.
TEST(CStringThreads, ExactlyOneOfTheHoldersLettingGoAtOnceIsTheLast) {
  std::vector<CString> holders;
  std::atomic<int> last{0};
  RunRounds(
      2000,
      [&] {
        holders.assign(kThreads, CString(kText));
        last.store(0);
      },
      [&](int thread) {
        if (!holders[static_cast<std::size_t>(thread)].ReleaseShared()) ++last;
      },
      [&](int round) {
        ASSERT_EQ(last.load(), 1) << "round " << round;
        int holding = 0;
        for (const CString& holder : holders) holding += holder.GetLength() == kLength ? 1 : 0;
        ASSERT_EQ(holding, 1) << "round " << round;
      });
}

}  // namespace
