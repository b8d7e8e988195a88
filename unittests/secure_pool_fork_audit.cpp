// Forks while other threads take and give back secure blocks, as a daemon that forks workers
// does. Each child uses the pool at once: it allocates blocks of every kind (some of which
// take the pool's lock), starts a thread of its own that does the same, and checks what the
// query says: the bytes in use come back to where they were, and the pages are reported
// locked only if they are (`lo` in /proc/self/smaps). A child that has not ended after a
// timeout is counted as hung and killed; one that ends on a signal, as crashed.
//
//   secure_pool_fork_audit [forks]    (200 by default)
//
// Prints one line of counts; the status is 0 when no child hung, crashed or failed.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Smaps.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecurePool.h>
#include <SecureBlocks/TwoFish.h>

namespace {

const unsigned char kKey[16] = {0x9f, 0x58, 0x9f, 0x5c, 0xf6, 0x12, 0x2c, 0x32,
                                0xb6, 0xbf, 0xec, 0x2f, 0x2a, 0xe8, 0xc3, 0x5a};

// One round of everything that reaches the pool: strings that grow, are copied, joined and
// cut; objects made with `new`; raw blocks of a class each thread keeps a few of and of
// classes it keeps none of, which go through the lock every time. Returns false if a block
// did not hold what was written to it.
bool UseThePool(int round) {
  CMyString text("a secret of some length");
  text += " and a tail that makes it grow beyond its block";
  const CMyString copy(text);
  const CMyString joined = copy + text;
  const CString part = joined.Left(12 + round % 20);
  auto* cipher = new TwoFish(kKey, 16);
  auto* hasher = new SHA256();
  hasher->Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  const std::size_t sizes[] = {24, 700, 5000, 20000};
  bool intact = part.GetLength() == 12 + round % 20;
  for (const std::size_t size : sizes) {
    auto* block = static_cast<unsigned char*>(SecureAllocate(size, 0));
    std::memset(block, round & 0xFF, size);
    intact = intact && block[size - 1] == (round & 0xFF) && block[0] == (round & 0xFF);
    SecureRelease(block, size, 0);
  }
  delete hasher;
  delete cipher;
  return intact;
}

using smaps::HasFlag;
using smaps::VmFlagsOf;

void Say(const char* what) {
  const ssize_t written = write(STDERR_FILENO, what, std::strlen(what));
  static_cast<void>(written);
}

enum ChildStatus { kChildPassed = 0, kChildCorrupted = 10, kChildMiscounted, kChildMisreported };

// What a child does; its exit status.
int Child(int round) {
  const SecurePoolStatus before = QuerySecurePool();
  bool intact = UseThePool(round);
  // A thread of the child's own, which the C library may give the thread-local storage of a
  // parent's thread that the child does not have.
  std::thread helper([&intact, round] {
    const bool helped = UseThePool(round + 1);
    if (!helped) intact = false;
  });
  helper.join();
  intact = UseThePool(round + 2) && intact;
  if (!intact) {
    Say("child: a pool block lost what was written to it\n");
    return kChildCorrupted;
  }
  const SecurePoolStatus after = QuerySecurePool();
  // The pool's live blocks fit in its pages: a count lost with a parent's thread (whose
  // blocks the forking thread gave back) would wrap below zero.
  if (before.bytesInUse - before.fallbackBytesInUse > before.pagesBytes ||
      after.bytesInUse != before.bytesInUse) {
    Say("child: the bytes in use did not come back to where they were\n");
    return kChildMiscounted;
  }
  // The child does not inherit the locks on its pages: the query must say what it has.
  const CMyString live("a live secret in the child");
  const std::string flags = VmFlagsOf(static_cast<const char*>(live));
  if (QuerySecurePool().locked != HasFlag(flags, "lo")) {
    Say("child: the query's `locked` disagrees with /proc/self/smaps: ");
    Say(flags.c_str());
    Say("\n");
    return kChildMisreported;
  }
  return kChildPassed;
}

// Waits for the child up to `timeout`; kills it after that. The child's wait status, or -1
// when it hung.
int Reap(pid_t child, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) {
      std::perror("waitpid");
      std::exit(2);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int forks = argc > 1 ? std::atoi(argv[1]) : 200;
  std::atomic<bool> stop{false};
  std::atomic<int> corruptedInParent{0};
  std::atomic<long> rounds{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; !stop.load(std::memory_order_relaxed); ++round) {
        if (!UseThePool(round)) ++corruptedInParent;
        ++rounds;
      }
    });
  }
  // A thread that takes blocks which this one gives back, and lives on through the forks: the
  // pool counts bytes in use per thread, and the children must not lose its share.
  std::vector<void*> handed(16);
  std::atomic<bool> handedOver{false};
  std::thread giver([&] {
    for (void*& block : handed) block = SecureAllocate(100, 0);
    handedOver = true;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!handedOver.load()) std::this_thread::yield();
  for (void* block : handed) SecureRelease(block, 100, 0);
  while (rounds.load() < 100) std::this_thread::yield();  // every worker under way

  int hung = 0;
  int crashed = 0;
  int failed = 0;
  int done = 0;
  // A hung child costs the whole timeout: after a few, the fault is plain.
  for (; done < forks && hung < 3; ++done) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) _exit(Child(done));
    const int status = Reap(child, std::chrono::seconds(20));
    if (status == -1) {
      ++hung;
    } else if (WIFSIGNALED(status)) {
      ++crashed;
      std::printf("child %d ended on signal %d\n", done, WTERMSIG(status));
    } else if (WEXITSTATUS(status) != kChildPassed) {
      ++failed;
      std::printf("child %d failed with status %d\n", done, WEXITSTATUS(status));
    }
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  giver.join();
  const bool parentIntact = corruptedInParent.load() == 0 && UseThePool(0);

  std::printf("%d forks beside 4 allocating threads (%ld rounds): %d hung, %d crashed, %d failed\n",
              done, rounds.load(), hung, crashed, failed);
  if (!parentIntact) std::printf("the parent's pool blocks lost what was written to them\n");
  return hung == 0 && crashed == 0 && failed == 0 && done == forks && parentIntact ? 0 : 1;
}
