// The wipe-on-release mark and the secure pool: which blocks carry the mark, the wipe of
// dropped characters, the objects made with `new`, what the query reports, the pages' flags
// in /proc/self/smaps, a full pool, and many threads at once.
#include <gtest/gtest.h>

#include "Smaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecurePool.h>
#include <SecureBlocks/TwoFish.h>

#include "SecurePoolDetail.h"

namespace {

using secure_pool_detail::InPool;

const char* Chars(const CString& s) { return static_cast<const char*>(s); }

// Every operation that makes a new block from a string, applied to a marked and to a plain
// string: the marked one's results are marked and in the pool, the plain one's are neither.
TEST(SecureMark, EveryBlockMadeFromAMarkedOneIsMarked) {
  struct Derivation {
    const char* name;
    std::function<CString(const CString&)> make;
  };
  const std::vector<Derivation> derivations = {
      {"Left", [](const CString& s) { return s.Left(4); }},
      {"Mid", [](const CString& s) { return s.Mid(2, 5); }},
      {"Right", [](const CString& s) { return s.Right(4); }},
      {"string + string", [](const CString& s) { return s + CString("plain"); }},
      {"plain string + string", [](const CString& s) { return CString("plain") + s; }},
      {"string + text", [](const CString& s) { return s + "text"; }},
      {"text + string", [](const CString& s) { return "text" + s; }},
      {"string + char", [](const CString& s) { return s + '!'; }},
      {"char + string", [](const CString& s) { return '!' + s; }},
      {"+= beyond the block",
       [](const CString& s) {
         CString t(s);
         t += "a tail long enough to need a larger block";
         return t;
       }},
      {"GetBuffer beyond the block",
       [](const CString& s) {
         CString t(s);
         t.GetBuffer(500);
         return t;
       }},
      {"SetAt of a shared block",
       [](const CString& s) {
         CString t(s);
         t.SetAt(0, 'x');
         return t;
       }},
      {"TrimLeft of a shared block",
       [](const CString& s) {
         CString t(s);
         t.TrimLeft();
         return t;
       }},
      {"assignment of text",
       [](const CString& s) {
         CString t(s);
         t = "other";
         return t;
       }},
      {"assignment of a character",
       [](const CString& s) {
         CString t(s);
         t = 'c';
         return t;
       }},
      {"assignment of a plain string",
       [](const CString& s) {
         CString t(s);
         t = CString("plain");
         return t;
       }},
  };
  const CString marked = CString::Secure("  secret text", 13);
  const CString plain("  plain text");
  ASSERT_TRUE(marked.IsSecure());
  ASSERT_FALSE(plain.IsSecure());
  for (const Derivation& derivation : derivations) {
    SCOPED_TRACE(derivation.name);
    const CString fromMarked = derivation.make(marked);
    EXPECT_TRUE(fromMarked.IsSecure());
    // The plain string taken by assignment is marked where it is (see MarkingInPlace).
    if (std::strcmp(derivation.name, "assignment of a plain string") != 0) {
      EXPECT_TRUE(InPool(Chars(fromMarked)));
    }
    const CString fromPlain = derivation.make(plain);
    EXPECT_FALSE(fromPlain.IsSecure());
    EXPECT_FALSE(InPool(Chars(fromPlain)));
  }
  EXPECT_EQ(CString(marked + "x"), "  secret textx");
}

// Marking in place: the block a plain string shares is marked for all its holders; an
// empty string is given a marked block of its own.
TEST(SecureMark, MarkingInPlace) {
  CString plain("shared text");
  const CString other(plain);
  plain.MarkSecure();
  EXPECT_TRUE(other.IsSecure());
  EXPECT_EQ(Chars(plain), Chars(other));
  EXPECT_FALSE(InPool(Chars(plain)));  // it stays where it was made
  EXPECT_TRUE(QuerySecurePool().fallback);
  CString empty;
  empty.MarkSecure();
  EXPECT_TRUE(empty.IsSecure());
  empty += "grown";
  EXPECT_TRUE(empty.IsSecure());
  EXPECT_TRUE(InPool(Chars(empty)));
}

// A shorter length wipes what it drops from a marked block at once: the storage behind the
// terminator is zero up to the block's end.
TEST(SecureMark, DroppedCharactersAreWipedAtOnce) {
  struct Shortening {
    const char* name;
    void (*shorten)(CString&);
    const char* expected;
  };
  const Shortening shortenings[] = {
      {"ReleaseBuffer", [](CString& s) { s.ReleaseBuffer(4); }, "  se"},
      {"TrimLeft", [](CString& s) { s.TrimLeft(); }, "secret text  "},
      {"TrimRight", [](CString& s) { s.TrimRight(); }, "  secret text"},
  };
  for (const Shortening& shortening : shortenings) {
    SCOPED_TRACE(shortening.name);
    CString s = CString::Secure("  secret text  ", 15);
    const char* block = s.GetBuffer(0);
    shortening.shorten(s);
    ASSERT_EQ(s.GetBuffer(0), block);  // in place
    EXPECT_STREQ(Chars(s), shortening.expected);
    for (int i = s.GetLength(); i <= s.GetAllocLength(); ++i) EXPECT_EQ(block[i], 0) << i;
  }
  // A plain string keeps what it drops behind the terminator, as before.
  CString plain("  plain text");
  plain.TrimLeft();
  EXPECT_EQ(Chars(plain)[plain.GetLength() + 1], 't');
}

// The secure string marks every block it holds, however it got it.
TEST(SecureMark, TheSecureStringMarksEveryBlock) {
  const CString plainSource("from a plain string");
  const std::vector<std::pair<const char*, std::function<CMyString()>>> makers = {
      {"text", [] { return CMyString("text"); }},
      {"text and count", [] { return CMyString("text", 3); }},
      {"a CString", [&] { return CMyString(plainSource); }},
      {"+=",
       [] {
         CMyString s("a");
         s += "b";
         return s;
       }},
      {"+", [] { return "text" + CMyString(); }},
      {"= char",
       [] {
         CMyString s;
         s = 'c';
         return s;
       }},
      {"Wipe of a shared string",
       [] {
         CMyString s("shared");
         const CMyString other(s);
         s.Wipe();
         return s;
       }},
      {"SetAt of a shared string",
       [] {
         CMyString s("shared");
         const CMyString other(s);
         s.SetAt(0, 'S');
         return s;
       }},
  };
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.first);
    CMyString s = maker.second();
    const CString& inner = s;
    EXPECT_TRUE(inner.IsSecure());
  }
  CMyString empty;
  CString& inner = empty;  // the reference gives an empty string a marked block first
  EXPECT_TRUE(inner.IsSecure());
  inner += "written through the reference";
  EXPECT_TRUE(InPool(static_cast<const char*>(empty)));
}

// Objects made with `new` live in the pool, aligned as their class asks; arrays too.
TEST(SecurePool, ObjectsMadeWithNewLiveInThePool) {
  const unsigned char key[16] = {1, 2, 3};
  const SecurePoolStatus before = QuerySecurePool();
  TwoFish* cipher = new TwoFish(key, 16);
  SHA256* hasher = new SHA256();
  SHA256* hashers = new SHA256[3];
  EXPECT_TRUE(InPool(cipher));
  EXPECT_TRUE(InPool(hasher));
  EXPECT_TRUE(InPool(hashers));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cipher) % alignof(TwoFish), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hasher) % alignof(SHA256), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&hashers[i]) % alignof(SHA256), 0u);
  }
  const SecurePoolStatus during = QuerySecurePool();
  EXPECT_GE(during.bytesInUse - before.bytesInUse, sizeof(TwoFish) + 4 * sizeof(SHA256));
  EXPECT_LE(during.pagesBytes, during.bound);
  delete[] hashers;
  delete hasher;
  delete cipher;
  EXPECT_EQ(QuerySecurePool().bytesInUse, before.bytesInUse);
  // A schedule refused by the cipher gives its block back.
  EXPECT_THROW(new TwoFish(key, 20), int);
  EXPECT_EQ(QuerySecurePool().bytesInUse, before.bytesInUse);
}

// What the query says after a secret block: pages taken; locked and left out of dumps where
// the system allows it, else reported as a fallback.
TEST(SecurePool, QueryReportsWhatTheProcessGot) {
  const CMyString secret("a secret");
  const SecurePoolStatus status = QuerySecurePool();
  EXPECT_GT(status.pagesBytes, 0u);
  EXPECT_GT(status.bytesInUse, 0u);
  EXPECT_EQ(status.bound, std::size_t{1} << 20);
  EXPECT_TRUE(status.locked || status.fallback);
#if defined(__linux__)
  EXPECT_TRUE(status.nonDumpable);
#endif
}

#if defined(__linux__)
using smaps::HasFlag;
using smaps::VmFlagsOf;

// The page of a live secure string's block and of a new TwoFish: locked (`lo`) and left out
// of core dumps (`dd`).
TEST(SecurePool, PagesAreLockedAndLeftOutOfDumps) {
#ifdef SECUREBLOCKS_UNDER_EMULATOR
  GTEST_SKIP() << "under an emulator, /proc/self/smaps describes the emulator's own mappings";
#endif
  const CMyString secret("a secret string's characters");
  TwoFish* cipher = new TwoFish(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  const void* addresses[] = {static_cast<const char*>(secret), cipher};
  for (const void* address : addresses) {
    const std::string flags = VmFlagsOf(address);
    ASSERT_FALSE(flags.empty()) << "no mapping of /proc/self/smaps holds the block";
    EXPECT_TRUE(HasFlag(flags, "dd")) << flags;
    if (QuerySecurePool().locked) {
      EXPECT_TRUE(HasFlag(flags, "lo")) << flags;
    } else {
      std::printf("the system refused to lock the pages: `lo` not expected (%s)\n", flags.c_str());
    }
  }
  delete cipher;
}
#endif

// Past the bound, blocks come from the free store with the same wipe, and the query says so.
TEST(SecurePool, AFullPoolFallsBackToTheFreeStore) {
  std::vector<void*> blocks;
  const std::size_t size = 60000;
  void* block = nullptr;
  do {
    block = SecureAllocate(size, 0);
    std::memset(block, 0x5A, size);
    blocks.push_back(block);
  } while (InPool(block) && blocks.size() < 64);
  ASSERT_FALSE(InPool(block));
  const SecurePoolStatus full = QuerySecurePool();
  EXPECT_TRUE(full.fallback);
  EXPECT_GE(full.fallbackBytesInUse, size);
  EXPECT_LE(full.pagesBytes, full.bound);
  // A string made now still works, from wherever its block comes.
  {
    CMyString s("still a secret");
    s += " that grew";
    EXPECT_TRUE(s == "still a secret that grew");
  }
  for (void* taken : blocks) SecureRelease(taken, size, 0);
  EXPECT_EQ(QuerySecurePool().fallbackBytesInUse, full.fallbackBytesInUse - size);
}

// Many threads taking and giving back blocks of every class at once: every block keeps what
// its thread wrote, and the count of bytes in use comes back to where it started.
TEST(SecurePool, ManyThreadsAtOnce) {
  const std::size_t start = QuerySecurePool().bytesInUse;
  std::vector<std::thread> threads;
  std::atomic<int> corrupted{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &corrupted] {
      std::vector<std::pair<unsigned char*, std::size_t>> held;
      for (int i = 0; i < 2000; ++i) {
        const std::size_t size = static_cast<std::size_t>(1 + (i * 37 + t * 11) % 5000);
        auto* block = static_cast<unsigned char*>(SecureAllocate(size, 0));
        std::memset(block, t + 1, size);
        held.emplace_back(block, size);
        if (held.size() > 16 || i % 3 == 0) {
          const auto [oldest, oldSize] = held.front();
          for (std::size_t b = 0; b < oldSize; ++b) {
            if (oldest[b] != t + 1) {
              ++corrupted;
              break;
            }
          }
          SecureRelease(oldest, oldSize, 0);
          held.erase(held.begin());
        }
      }
      for (const auto& [block, size] : held) SecureRelease(block, size, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(corrupted.load(), 0);
  EXPECT_EQ(QuerySecurePool().bytesInUse, start);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SECUREBLOCKS_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(SECUREBLOCKS_TEST_ASAN)
#define SECUREBLOCKS_TEST_ASAN 1
#endif

// Under AddressSanitizer, a write past the bytes a pool block was asked for (into the rest of
// its size class) or into a block given back is reported, though the pool is one mapping
// the sanitizer knows nothing of: the pool poisons what it holds.
TEST(SecurePoolDeathTest, WritesOutsideALiveBlockAreReported) {
#ifndef SECUREBLOCKS_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer builds only (the asan preset)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Fault {
    const char* name;
    void (*commit)();
  };
  const Fault faults[] = {
      {"one past the end of a secure string's block, through GetBuffer",
       [] {
         CMyString secret("12345");  // a 22-byte block, in a class of 32
         CString& inner = secret;
         volatile char* chars = inner.GetBuffer(0);
         if (!InPool(const_cast<char*>(chars))) std::abort();
         chars[inner.GetAllocLength() + 1] = 'x';  // [capacity] is the terminator
       }},
      {"one past the end of a block",
       [] {
         auto* block = static_cast<volatile unsigned char*>(SecureAllocate(100, 0));
         if (!InPool(const_cast<unsigned char*>(block))) std::abort();
         block[100] = 1;
       }},
      {"into a block given back",
       [] {
         auto* block = static_cast<volatile unsigned char*>(SecureAllocate(100, 0));
         if (!InPool(const_cast<unsigned char*>(block))) std::abort();
         SecureRelease(const_cast<unsigned char*>(block), 100, 0);
         block[50] = 1;
       }},
      {"into a TwoFish deleted",
       [] {
         TwoFish* cipher =
             new TwoFish(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
         auto* bytes = reinterpret_cast<volatile unsigned char*>(cipher);
         delete cipher;
         bytes[sizeof(TwoFish) / 2] = 1;
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_DEATH(fault.commit(), "use-after-poison");
  }
  // The block's own bytes, all of them, stay writable.
  auto* block = static_cast<unsigned char*>(SecureAllocate(100, 0));
  std::memset(block, 1, 100);
  SecureRelease(block, 100, 0);
#endif
}

}  // namespace
