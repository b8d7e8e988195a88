// The first call of every scrubbed entry point on the stacks a host program may give us: a
// thread of PTHREAD_STACK_MIN, makecontext coroutines, alternate signal stacks, and a main
// thread near its limit. The first call of an entry point happens once per process, so each
// case runs in a fresh child. Below each stack lie canary bytes, and below those, where the case
// says, an inaccessible guard page: the child must end normally, with every result right and
// every canary intact.
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>

#include <gtest/gtest.h>

#include "StackScrub.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// The child's exit codes.
constexpr int kClean = 0;
constexpr int kWrongResult = 10;
constexpr int kCanaryBroken = 11;
constexpr int kSetupFailed = 12;

constexpr unsigned char kCanary = 0xA5;

// The cipher as a local, in a frame of its own, so that the callers' frames stay small.
__attribute__((noinline)) void EncryptWithLocalCipher(const unsigned char* key,
                                                      const unsigned char* plain,
                                                      unsigned char* block, unsigned char* back) {
  const TwoFish local(key, 16);
  local.Encrypt(plain, block);
  local.Decrypt(block, back);
}

// One first call of every scrubbed entry point, with its result checked. On the small stacks
// the cipher lives on the free store, since its 4 KiB record would leave them little room; on
// the main thread it lives on the stack, as a program's local.
bool RunEveryEntryPoint(bool cipherOnStack = false) {
  bool right = true;

  // FIPS 197-style check: the Twofish paper's first 128-bit known answer (zero key, zero
  // block), and the round trip.
  const unsigned char key[16] = {};
  const unsigned char plain[16] = {};
  static const unsigned char kCipher[16] = {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32,
                                            0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3, 0x5A};
  unsigned char block[16];
  unsigned char back[16];
  if (cipherOnStack) {
    EncryptWithLocalCipher(key, plain, block, back);
  } else {
    const TwoFish* cipher = new TwoFish(key, 16);
    cipher->Encrypt(plain, block);
    cipher->Decrypt(block, back);
    delete cipher;
  }
  right = right && std::memcmp(block, kCipher, 16) == 0 && std::memcmp(back, plain, 16) == 0;

  // FIPS 180-2, appendix B.1: "abc".
  static const unsigned char kAbc[32] = {0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA,
                                         0x41, 0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23,
                                         0xB0, 0x03, 0x61, 0xA3, 0x96, 0x17, 0x7A, 0x9C,
                                         0xB4, 0x10, 0xFF, 0x61, 0xF2, 0x00, 0x15, 0xAD};
  SHA256 hasher;
  hasher.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[32];
  hasher.Final(digest);
  right = right && std::memcmp(digest, kAbc, 32) == 0;

  unsigned char secret[100];
  std::memset(secret, 0x5A, sizeof secret);
  WipeMemory(secret, sizeof secret);
  for (unsigned char byte : secret) right = right && byte == 0;

  CMyString text("Secret Text  ");
  CMyString copy(text);
  text.TrimRight();
  text += "!";
  text.MakeLower();
  text.SetAt(0, 'S');
  right = right && text == "Secret text!" && text != "secret" && text.Find("text") == 7;
  right = right && CString(text.Left(6)) == CString("Secret") && copy.GetLength() == 13;
  CMyString joined = text + copy;
  right = right && joined.GetLength() == 25;
  joined.Wipe();
  return right;
}

// A region of `below` canary bytes (and a guard page under them when `guard` is set) with
// `size` bytes of stack above; unmapped when it goes out of scope.
class StackRegion {
 public:
  StackRegion(std::size_t size, std::size_t below, bool guard)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
        guard_(guard ? page_ : 0),
        below_(below),
        size_(size) {
    total_ = guard_ + below_ + size_;
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) {
      base_ = nullptr;
      return;
    }
    if (guard_ != 0) mprotect(base_, guard_, PROT_NONE);
    std::memset(base_ + guard_, kCanary, below_);
  }
  ~StackRegion() {
    if (base_ != nullptr) munmap(base_, total_);
  }
  StackRegion(const StackRegion&) = delete;
  StackRegion& operator=(const StackRegion&) = delete;

  bool ok() const { return base_ != nullptr; }
  unsigned char* stack() const { return base_ + guard_ + below_; }
  std::size_t size() const { return size_; }

  // How many canary bytes were written.
  std::size_t Broken() const {
    std::size_t broken = 0;
    for (std::size_t i = 0; i < below_; ++i) broken += base_[guard_ + i] != kCanary;
    return broken;
  }

 private:
  std::size_t page_, guard_, below_, size_, total_ = 0;
  unsigned char* base_ = nullptr;
};

// The page-aligned size of the stacks the cases ask for.
std::size_t Pages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

bool g_result = false;

void* ThreadBody(void*) {
  g_result = RunEveryEntryPoint();
  return nullptr;
}

int OnThread(std::size_t size, std::size_t below, bool guard) {
  StackRegion region(size, below, guard);
  pthread_attr_t attr;
  if (!region.ok() || pthread_attr_init(&attr) != 0) return kSetupFailed;
  pthread_t thread;
  if (pthread_attr_setstack(&attr, region.stack(), region.size()) != 0 ||
      pthread_create(&thread, &attr, &ThreadBody, nullptr) != 0) {
    return kSetupFailed;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (region.Broken() != 0) return kCanaryBroken;
  return g_result ? kClean : kWrongResult;
}

ucontext_t g_caller;
ucontext_t g_coroutine;

void CoroutineBody() { g_result = RunEveryEntryPoint(); }

int OnCoroutine(std::size_t size, std::size_t below, bool guard) {
  StackRegion region(size, below, guard);
  if (!region.ok() || getcontext(&g_coroutine) != 0) return kSetupFailed;
  g_coroutine.uc_stack.ss_sp = region.stack();
  g_coroutine.uc_stack.ss_size = region.size();
  g_coroutine.uc_link = &g_caller;
  makecontext(&g_coroutine, &CoroutineBody, 0);
  if (swapcontext(&g_caller, &g_coroutine) != 0) return kSetupFailed;
  if (region.Broken() != 0) return kCanaryBroken;
  return g_result ? kClean : kWrongResult;
}

void SignalBody(int) { g_result = RunEveryEntryPoint(); }

// `fromHeap`: the alternate stack is a block of the free store, as programs often make it,
// with the canary bytes at its start and other heap blocks below.
int OnSignalStack(std::size_t size, bool fromHeap) {
  constexpr std::size_t kBelow = 16384;
  StackRegion region(size, kBelow, !fromHeap);
  unsigned char* heapBlock = nullptr;
  stack_t alternate = {};
  alternate.ss_size = size;
  if (fromHeap) {
    heapBlock = static_cast<unsigned char*>(std::malloc(kBelow + size));
    if (heapBlock == nullptr) return kSetupFailed;
    std::memset(heapBlock, kCanary, kBelow);
    alternate.ss_sp = heapBlock + kBelow;
  } else {
    if (!region.ok()) return kSetupFailed;
    alternate.ss_sp = region.stack();
  }
  struct sigaction action = {};
  action.sa_handler = &SignalBody;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaltstack(&alternate, nullptr) != 0 || sigaction(SIGUSR1, &action, nullptr) != 0) {
    return kSetupFailed;
  }
  raise(SIGUSR1);
  std::size_t broken = fromHeap ? 0 : region.Broken();
  if (fromHeap) {
    for (std::size_t i = 0; i < kBelow; ++i) broken += heapBlock[i] != kCanary;
    std::free(heapBlock);
  }
  if (broken != 0 && std::getenv("SMALL_STACKS_DEBUG"))
    std::fprintf(stderr, "broken %zu\n", broken);
  if (broken != 0) return kCanaryBroken;
  return g_result ? kClean : kWrongResult;
}

// The main thread with `left` bytes of its stack limit still free at the first call: the
// child lowers its limit, then uses all but `left` of it before calling.
constexpr char kMainStackVariable[] = "SECUREBLOCKS_SMALL_STACK_LEFT";

__attribute__((noinline)) bool DescendAndRun(std::uintptr_t floor) {
  volatile unsigned char page[2048];
  page[0] = 0;
  page[sizeof page - 1] = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&page[0]);
  if (here <= floor) return RunEveryEntryPoint(true);
  return DescendAndRun(floor) && page[0] == 0;
}

// The highest address of the main thread's stack, from the kernel's map of this process.
std::uintptr_t MainStackTop() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return 0;
  char line[512];
  std::uintptr_t top = 0;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "[stack]") == nullptr) continue;
    unsigned long low = 0, high = 0;
    if (std::sscanf(line, "%lx-%lx", &low, &high) == 2) top = high;
  }
  std::fclose(maps);
  return top;
}

// The stacks of the table: the size, the canary bytes below it, and whether a guard page lies
// below them.
struct StackCase {
  const char* name;
  int (*run)(std::size_t, std::size_t, bool);
  std::size_t size;
  std::size_t below;
  bool guard;
};

int OnThreadCase(std::size_t size, std::size_t below, bool guard) {
  return OnThread(size, below, guard);
}

// GoogleTest names a case by this (and CTest shows it) rather than by the bytes of the row.
void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

class SmallStacks : public ::testing::TestWithParam<StackCase> {};

// Runs `body` in a fresh child and gives its exit code, or 128 + the signal that ended it.
template <class Body>
int InChild(Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string Describe(int code) {
  switch (code) {
    case kClean:
      return "clean";
    case kWrongResult:
      return "a wrong result";
    case kCanaryBroken:
      return "canary bytes below the stack written";
    case kSetupFailed:
      return "the stack could not be set up";
    default:
      break;
  }
  if (code > 128) return std::string("ended by signal ") + strsignal(code - 128);
  return "exit code " + std::to_string(code);
}

TEST_P(SmallStacks, FirstCallsStayOnTheStack) {
  const StackCase& c = GetParam();
  const int code = InChild([&c] { return c.run(Pages(c.size), c.below, c.guard); });
  EXPECT_EQ(code, kClean) << c.name << ": " << Describe(code);
}

const StackCase kCases[] = {
    {"ThreadAtPthreadStackMin", &OnThreadCase, static_cast<std::size_t>(PTHREAD_STACK_MIN), 16384,
     true},
    {"ThreadAtPthreadStackMinPlainMemory", &OnThreadCase,
     static_cast<std::size_t>(PTHREAD_STACK_MIN), 32768, false},
    {"Coroutine8KiBGuarded", &OnCoroutine, 8192, 4096, true},
    {"Coroutine16KiBGuarded", &OnCoroutine, 16384, 4096, true},
    {"Coroutine8KiBPlainMemory", &OnCoroutine, 8192, 32768, false},
    {"Coroutine16KiBPlainMemory", &OnCoroutine, 16384, 32768, false},
};

INSTANTIATE_TEST_SUITE_P(Stacks, SmallStacks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StackCase>& param) {
                           return std::string(param.param.name);
                         });

struct SignalStackCase {
  const char* name;
  std::size_t size;
  bool fromHeap;
};

void PrintTo(const SignalStackCase& c, std::ostream* out) { *out << c.name; }

class SmallSignalStacks : public ::testing::TestWithParam<SignalStackCase> {};

TEST_P(SmallSignalStacks, FirstCallsInAHandlerStayOnTheAlternateStack) {
  const SignalStackCase& c = GetParam();
  if (stack_scrub::kSanitizedBuild && c.size < 16384) {
    GTEST_SKIP() << "a sanitizer's frames and its own handling of the signal outgrow this stack";
  }
  const int code = InChild([&c] { return OnSignalStack(Pages(c.size), c.fromHeap); });
  EXPECT_EQ(code, kClean) << c.name << ": " << Describe(code);
}

const SignalStackCase kSignalCases[] = {
    {"SigStkSz", static_cast<std::size_t>(SIGSTKSZ), false},
    {"Alternate8KiB", 8192, false},
    {"FromTheFreeStore", 16384, true},
};

INSTANTIATE_TEST_SUITE_P(Stacks, SmallSignalStacks, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalStackCase>& param) {
                           return std::string(param.param.name);
                         });

// The main thread under a 256 KiB limit with 20 KiB of it left: the limit of the main thread is
// fixed when a program starts, so the child lowers it and starts this test again.
TEST(SmallMainStack, FirstCallsWith20KiBLeftOfA256KiBLimit) {
#if defined(SMALL_STACKS_EMULATED)
  GTEST_SKIP() << "starting this program again needs the emulator, whose own stack this is";
#endif
  const char* left = std::getenv(kMainStackVariable);
  if (left != nullptr) {
    // The started copy: use the stack down to `left` bytes above the limit, then call.
    rlimit limit = {};
    getrlimit(RLIMIT_STACK, &limit);
    const std::uintptr_t top = MainStackTop();
    ASSERT_NE(top, 0u);
    const std::uintptr_t floor = top - limit.rlim_cur + std::strtoul(left, nullptr, 10);
    _exit(DescendAndRun(floor) ? kClean : kWrongResult);
  }
  const int code = InChild([] {
    rlimit limit = {256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_STACK, &limit) != 0) return kSetupFailed;
    setenv(kMainStackVariable, "20480", 1);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return kSetupFailed;
    self[length] = '\0';
    char filter[] = "--gtest_filter=SmallMainStack.*";
    char* arguments[] = {self, filter, nullptr};
    execv(self, arguments);
    return kSetupFailed;
  });
  EXPECT_EQ(code, kClean) << Describe(code);
}

}  // namespace
