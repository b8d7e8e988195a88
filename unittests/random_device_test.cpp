// The process's random source where getrandom is refused (an old kernel, a seccomp sandbox),
// where no descriptor is free, where a daemon puts a file of its own on the kept descriptor,
// across fork and under a storm of signals whose handler draws bytes. Each case runs in a
// child process that makes the first call there: this process never draws random bytes
// itself, so every child starts with the resolver in place.
#include <gtest/gtest.h>

#include "RandomTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <SecureBlocks/SecureMemory.h>

#include "SecureMemoryDetail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#define RANDOM_DEVICE_TEST_SECCOMP 1
#endif

namespace {

// A child's side of the test: its checks, and what it sends back.
class Child {
 public:
  // Records the first check that fails; gives the condition.
  bool Check(bool condition, const char* what) {
    if (!condition && failure_.empty()) failure_ = what;
    return condition;
  }
  void Skip(const char* why) { skipped_ = why; }
  void Send(const std::vector<unsigned char>& bytes) {
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
  }
  bool Failed() const { return !failure_.empty() || !skipped_.empty(); }

  // Writes the report to `out`: a kind ('O' held, 'F' failed, 'S' skipped), the text, the bytes.
  void Write(int out) const {
    std::string report = !failure_.empty()   ? "F" + failure_
                         : !skipped_.empty() ? "S" + skipped_
                                             : "O";
    report += '\n';
    report.append(sent_.begin(), sent_.end());
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t wrote = write(out, report.data() + done, report.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
  }

 private:
  std::string failure_;
  std::string skipped_;
  std::vector<unsigned char> sent_;
};

// What a child reported. `failure` and `skipped` are empty when its checks held.
struct Report {
  std::string failure;
  std::string skipped;
  std::vector<unsigned char> bytes;
};

// Runs `body` in a child process and gives its report. A child that has not reported within
// a minute (valgrind included) is taken to hang, and killed.
Report InChild(const std::function<void(Child&)>& body) {
  int channel[2];
  if (pipe(channel) != 0) return {"no pipe", "", {}};
  const pid_t pid = fork();
  if (pid < 0) return {"no fork", "", {}};
  if (pid == 0) {
    close(channel[0]);
    Child child;
    body(child);
    child.Write(channel[1]);
    _exit(0);
  }
  close(channel[1]);
  std::string raw;
  char piece[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool hung = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready = {channel[0], POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t got = read(channel[0], piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    raw.append(piece, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) return {"the child hung", "", {}};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || raw.find('\n') == std::string::npos) {
    return {"the child ended abnormally", "", {}};
  }
  Report report;
  const std::size_t line = raw.find('\n');
  if (raw[0] == 'F') report.failure = raw.substr(1, line - 1);
  if (raw[0] == 'S') report.skipped = raw.substr(1, line - 1);
  report.bytes.assign(raw.begin() + static_cast<std::ptrdiff_t>(line) + 1, raw.end());
  return report;
}

bool BoundIsResolver() {
  return secure_memory_detail::TargetOf(FillRandomBytes) ==
         &secure_memory_detail::ResolveRandomBytes;
}

using random_test::AllWindowsNonZero;

#ifdef RANDOM_DEVICE_TEST_SECCOMP
#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#else
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#endif

// From now on getrandom fails with `error` in this process; every other call is allowed.
// False (with the child told to skip) where no filter can be installed (qemu's user mode).
bool RefuseGetrandom(Child& child, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    child.Skip("no seccomp filter can be installed here");
    return false;
  }
  unsigned char probe = 0;
  errno = 0;
  const long result = syscall(SYS_getrandom, &probe, 1, 0);
  if (!child.Check(result == -1 && errno == error, "the filter is not in force")) return false;
  // A C library that serves getrandom without the system call (from the vDSO) is not refused.
  if (getrandom(&probe, 1, GRND_NONBLOCK) >= 0) {
    child.Skip("the C library's getrandom does not enter the kernel");
    return false;
  }
  return true;
}
#else
bool RefuseGetrandom(Child& child, int) {
  child.Skip("needs Linux seccomp on x86-64, i386 or AArch64");
  return false;
}
#endif

// Skips the test when the child skipped; otherwise its checks must have held.
#define EXPECT_CHILD_HELD(report)                                    \
  do {                                                               \
    if (!(report).skipped.empty()) GTEST_SKIP() << (report).skipped; \
    EXPECT_EQ((report).failure, "");                                 \
  } while (false)

// getrandom refused, and no descriptor free for the device: nothing can be had, so the call
// fails, writes nothing and binds nothing (the predictable `rand` fallback least of all). Once
// a descriptor is free the next call binds the device and draws real random bytes: two
// children draw different ones.
TEST(RandomWithoutAnySource, FailsAndBindsNothingUntilASourceCanBeHad) {
  for (int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    std::vector<unsigned char> drawn[2];
    for (std::vector<unsigned char>& drawnByOne : drawn) {
      const Report report = InChild([error](Child& child) {
        if (!child.Check(BoundIsResolver(), "bound before the first call") ||
            !RefuseGetrandom(child, error)) {
          return;
        }
        rlimit saved{};
        if (!child.Check(getrlimit(RLIMIT_NOFILE, &saved) == 0, "no descriptor limit")) return;
        rlimit none = saved;
        none.rlim_cur = 0;
        errno = 0;
        const bool limited = setrlimit(RLIMIT_NOFILE, &none) == 0 &&
                             open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 && errno == EMFILE;
        if (!limited) {
          child.Skip("the descriptor limit is not in force here (valgrind?)");
          return;
        }
        for (int call = 0; call < 2; ++call) {
          std::vector<unsigned char> untouched(64, 0x5A);
          errno = E2BIG;  // what the interrupted code may be about to read
          child.Check(!FillRandomBytes(untouched.data(), 64), "succeeded without any source");
          child.Check(errno == E2BIG, "a failed call changed errno");
          child.Check(std::count(untouched.begin(), untouched.end(), 0x5A) == 64,
                      "a failed call wrote bytes");
          child.Check(BoundIsResolver(), "a failed call bound a source");
        }
        if (!child.Check(setrlimit(RLIMIT_NOFILE, &saved) == 0, "the limit stays")) return;
        std::vector<unsigned char> bytes(70000, 0);
        child.Check(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                    "no call succeeded once a descriptor was free");
        child.Check(secure_memory_detail::ProcessDevice().descriptor() >= 0,
                    "the device was not bound");
        child.Check(!BoundIsResolver(), "nothing bound after a successful call");
        child.Check(AllWindowsNonZero(bytes, 16), "a short fill reported as filled");
        bytes.resize(64);
        child.Send(bytes);
      });
      EXPECT_CHILD_HELD(report);
      drawnByOne = report.bytes;
    }
    ASSERT_EQ(drawn[0].size(), 64u);
    ASSERT_EQ(drawn[1].size(), 64u);
    EXPECT_NE(drawn[0], drawn[1]) << "two processes drew the same bytes";
  }
}

using random_test::FileOf;

// A daemon closes the kept /dev/urandom and opens a file of 'A's, which gets the same
// descriptor. The next calls must not hand out its bytes: the source opens the device again.
TEST(RandomKeptDevice, AFileOnTheKeptDescriptorIsNeverReadAsRandom) {
  const Report report = InChild([](Child& child) {
    if (!RefuseGetrandom(child, ENOSYS)) return;
    unsigned char first[16];
    if (!child.Check(FillRandomBytes(first, sizeof first), "the device does not serve")) return;
    const int kept = secure_memory_detail::ProcessDevice().descriptor();
    if (!child.Check(kept >= 0, "the device was not bound")) return;
    const int file = FileOf('A', 1 << 16);
    if (!child.Check(file >= 0, "no file of 'A's")) return;
    close(kept);
    if (file != kept) {
      child.Check(dup2(file, kept) == kept, "the file does not land on the descriptor");
      close(file);
    }
    for (int call = 0; call < 3 && !child.Failed(); ++call) {
      std::vector<unsigned char> bytes(4096, 'A');
      errno = E2BIG;
      child.Check(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  "the device was not opened again");
      child.Check(errno == E2BIG, "a call changed errno");
      // About 16 of 4096 random bytes are 'A'; the file gives 4096.
      child.Check(std::count(bytes.begin(), bytes.end(), 'A') < 64, "the file's bytes came out");
    }
    child.Check(lseek(kept, 0, SEEK_CUR) == 0, "the daemon's file was read");
    child.Check(fcntl(kept, F_GETFD) != -1, "the daemon's file was closed");
    child.Check(secure_memory_detail::ProcessDevice().descriptor() != kept,
                "the source still names the daemon's descriptor");
  });
  EXPECT_CHILD_HELD(report);
}

// After fork the parent and the child share everything the source keeps (the descriptor, its
// file offset); what each draws afterwards must still differ. A source that buffered bytes,
// or the unseeded `rand` fallback, gives the same bytes on both sides.
TEST(RandomAcrossFork, ParentAndChildDrawDifferentBytes) {
  struct Case {
    const char* name;
    bool device;  // getrandom refused, so the device serves
  };
  std::string skipped;
  for (const Case& c : {Case{"generator", false}, Case{"device", true}}) {
    SCOPED_TRACE(c.name);
    const Report report = InChild([&c](Child& child) {
      if (c.device && !RefuseGetrandom(child, ENOSYS)) return;
      unsigned char first[16];
      if (!child.Check(FillRandomBytes(first, sizeof first), "the first call failed")) return;
      child.Check((secure_memory_detail::ProcessDevice().descriptor() >= 0) == c.device,
                  "another source than intended was bound");
      const Report forked = InChild([](Child& grandchild) {
        std::vector<unsigned char> bytes(64, 0);
        grandchild.Check(FillRandomBytes(bytes.data(), 64), "the forked child's call failed");
        grandchild.Send(bytes);
      });
      child.Check(forked.failure.empty() && forked.skipped.empty(), "the forked child failed");
      std::vector<unsigned char> bytes(64, 0);
      child.Check(FillRandomBytes(bytes.data(), 64), "the parent's call after fork failed");
      child.Send(bytes);
      child.Send(forked.bytes);
    });
    if (!report.skipped.empty()) {
      // The generator's case still runs where the device's cannot be forced (qemu).
      skipped += std::string(c.name) + ": " + report.skipped + "; ";
      continue;
    }
    EXPECT_EQ(report.failure, "");
    ASSERT_EQ(report.bytes.size(), 128u);
    const std::vector<unsigned char> parent(report.bytes.begin(), report.bytes.begin() + 64);
    const std::vector<unsigned char> child(report.bytes.begin() + 64, report.bytes.end());
    EXPECT_NE(parent, child) << "parent and child drew the same bytes";
  }
  if (!skipped.empty()) std::cout << "[ NOTE     ] not run: " << skipped << "\n";
}

// A timer signal every 20 microseconds whose handler draws random bytes, from before the first
// call on: the handler's calls interrupt the resolver, the device's checks and reopens and the
// reads, and must all be served. A lock on any path hangs the child (the handler waits for the
// call it interrupted), a function-local static initialisation aborts it.
std::atomic<int> g_handlerCalls{0};
std::atomic<int> g_handlerFailures{0};

void DrawInHandler(int) {
  const int saved = errno;
  unsigned char bytes[16] = {};
  bool any = false;
  const bool filled = FillRandomBytes(bytes, sizeof bytes);
  for (unsigned char byte : bytes) any = any || byte != 0;
  if (!filled || !any) g_handlerFailures.fetch_add(1);
  g_handlerCalls.fetch_add(1);
  errno = saved;
}

TEST(RandomInSignalHandlers, ASignalStormFromTheFirstCallOnIsServed) {
  struct Case {
    const char* name;
    bool device;  // getrandom refused, so the device serves
  };
  std::string skipped;
  for (const Case& c : {Case{"generator", false}, Case{"device", true}}) {
    SCOPED_TRACE(c.name);
    const Report report = InChild([&c](Child& child) {
      if (c.device && !RefuseGetrandom(child, ENOSYS)) return;
      struct sigaction action = {};
      action.sa_handler = &DrawInHandler;  // no SA_RESTART: interrupted reads give EINTR
      sigemptyset(&action.sa_mask);
      if (!child.Check(sigaction(SIGALRM, &action, nullptr) == 0, "no handler")) return;
      const itimerval storm = {{0, 20}, {0, 20}};
      if (!child.Check(setitimer(ITIMER_REAL, &storm, nullptr) == 0, "no timer")) return;
      int failures = 0;
      for (int call = 0; call < 2000; ++call) {
        std::vector<unsigned char> bytes(64, 0);
        // The descriptor closed now and then, so that the handler meets the reopen too.
        if (c.device && call % 100 == 50) close(secure_memory_detail::ProcessDevice().descriptor());
        if (!FillRandomBytes(bytes.data(), 64) || !AllWindowsNonZero(bytes, 16)) ++failures;
      }
      const itimerval stop = {};
      setitimer(ITIMER_REAL, &stop, nullptr);
      child.Check(failures == 0, "a call of the interrupted code failed");
      child.Check(g_handlerCalls.load() > 0, "no signal arrived");
      child.Check(g_handlerFailures.load() == 0, "a call in the handler failed");
      child.Check((secure_memory_detail::ProcessDevice().descriptor() >= 0) == c.device,
                  "another source than intended was bound");
    });
    if (!report.skipped.empty()) {
      skipped += std::string(c.name) + ": " + report.skipped + "; ";
      continue;
    }
    EXPECT_EQ(report.failure, "");
  }
  if (!skipped.empty()) std::cout << "[ NOTE     ] not run: " << skipped << "\n";
}

}  // namespace
