// First calls interrupted by signals whose handler hashes, keys a cipher and wipes: the
// process-wide choices those first calls make (the CPU's features, the wipe's form, the
// compression) must be lock-free and free of function-local static initialisation, or the
// handler re-enters an initialisation in progress (an abort) or waits for a lock its own thread
// holds (a hang). Each round is a fresh child, so that every call it makes is a first call.
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// FIPS 180-2, appendix B.1.
const unsigned char kAbcDigest[32] = {
    0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41, 0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23,
    0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17, 0x7A, 0x9C, 0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
// The Twofish paper's 128-bit known answer for the zero key and the zero block.
const unsigned char kZeroKeyCipher[16] = {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32,
                                          0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3, 0x5A};

// Hashes, keys, encrypts and wipes; true when every result is right. Async-signal-safe by
// the components' promise: no allocation (the cipher is a local) and no lock.
bool HashKeyAndWipe() {
  SHA256 hasher;
  hasher.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[32];
  hasher.Final(digest);
  const unsigned char zero[16] = {};
  const TwoFish cipher(zero, 16);
  unsigned char block[16];
  cipher.Encrypt(zero, block);
  unsigned char secret[200];
  std::memset(secret, 0x77, sizeof secret);
  WipeMemory(secret, sizeof secret);
  bool wiped = true;
  for (unsigned char byte : secret) wiped = wiped && byte == 0;
  return wiped && std::memcmp(digest, kAbcDigest, 32) == 0 &&
         std::memcmp(block, kZeroKeyCipher, 16) == 0;
}

volatile sig_atomic_t g_handlerRuns = 0;
volatile sig_atomic_t g_handlerWrong = 0;

// The storm ends after this many handler runs, so that a slow host (an emulator, a sanitizer)
// on which every handler outlasts the timer's period still gets the main thread through.
constexpr int kMostHandlerRuns = 300;

void Handler(int) {
  const int saved = errno;
  if (!HashKeyAndWipe()) g_handlerWrong = 1;
  g_handlerRuns = g_handlerRuns + 1;
  if (g_handlerRuns >= kMostHandlerRuns) {
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
  errno = saved;
}

constexpr int kWrong = 10;
constexpr int kNoSignals = 11;

// A child: a timer (and, with `secondThread`, a second thread) keeps interrupting the main
// thread while it makes its first calls and a few more.
int StormedChild(bool secondThread) {
  struct sigaction action = {};
  action.sa_handler = &Handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  const itimerval storm = {{0, 20}, {0, 20}};
  setitimer(ITIMER_REAL, &storm, nullptr);

  std::atomic<bool> done{false};
  std::thread sender;
  const pthread_t self = pthread_self();
  if (secondThread) {
    sender = std::thread([&done, self] {
      while (!done.load() && g_handlerRuns < kMostHandlerRuns) {
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(5));
      }
    });
  }
  bool right = true;
  for (int i = 0; i < 50; ++i) right = HashKeyAndWipe() && right;
  done.store(true);
  if (sender.joinable()) sender.join();
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  if (!right || g_handlerWrong != 0) return kWrong;
  return g_handlerRuns > 0 ? 0 : kNoSignals;
}

// Runs `rounds` fresh children; a child that has not ended after `patience` counts as hung
// and is killed.
void Storm(bool secondThread, int rounds) {
  int aborted = 0, hung = 0, wrong = 0, quiet = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(StormedChild(secondThread));
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ++hung;
    } else if (WIFSIGNALED(status)) {
      ++aborted;
    } else if (WEXITSTATUS(status) == kWrong) {
      ++wrong;
    } else if (WEXITSTATUS(status) == kNoSignals) {
      ++quiet;
    }
  }
  EXPECT_EQ(aborted, 0) << "children ended by a signal (an abort)";
  EXPECT_EQ(hung, 0) << "children that hung";
  EXPECT_EQ(wrong, 0) << "children with a wrong result";
  EXPECT_LT(quiet, rounds) << "no child saw a single signal: the storm did not reach them";
}

TEST(SignalStorm, FirstCallsInterruptedByAHandlerThatHashesKeysAndWipes) { Storm(false, 40); }

TEST(SignalStorm, TheSameWithASecondThreadSendingSignals) { Storm(true, 40); }

}  // namespace
