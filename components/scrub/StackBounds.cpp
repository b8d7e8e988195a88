// Where the stack a scrub runs on ends (StackBounds.h). On Linux: the alternate signal stack
// from sigaltstack, and the thread's own stack from the kernel's map of the process, read with
// plain system calls into a small buffer, since the first scrub of a thread may run in a signal
// handler, on a stack with little room left. On Windows: the limits of the current stack that
// the thread's environment block holds (a fiber's own while it runs). Elsewhere nothing is
// known, and the scrub's depth alone bounds it.
#include "scrub/StackBounds.h"

#if defined(__linux__)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#elif defined(_WIN32)
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits: Windows 8 and later
#endif
#include <windows.h>
#endif

namespace stack_scrub {

thread_local StackRange t_threadStack;

#if defined(__linux__)

namespace {

// How many more times this thread may read the map to look for its own stack. A thread that
// makes its first calls on a stack of the program's own (a coroutine's) looks again later, a few
// times; a thread whose stack cannot be found stops looking.
constexpr int kLooks = 4;
thread_local int t_looksLeft = kLooks;

// One line of /proc/self/maps at a time ("start-end perms offset device inode name"), fed a
// character at a time: the mapping that holds `sp`, whether it is the main thread's "[stack]",
// and the end of the mapping below it (the main stack cannot grow into that one).
class MapsReader {
 public:
  explicit MapsReader(std::uintptr_t sp) : sp_(sp) {}

  void Feed(char c) {
    if (c == '\n') {
      EndLine();
      return;
    }
    if (field_ == 0) {
      if (c == '-') {
        inEnd_ = true;
      } else if (c == ' ') {
        field_ = 1;
      } else {
        std::uintptr_t& value = inEnd_ ? end_ : start_;
        value = value * 16 + static_cast<std::uintptr_t>(HexDigit(c));
      }
      return;
    }
    if (field_ < 5) {
      if (c == ' ') {
        field_++;
      }
      return;
    }
    // The name, after any run of spaces.
    if (c == ' ' && nameLength_ == 0) return;
    static constexpr char kStack[] = "[stack]";
    if (nameLength_ < sizeof kStack - 1 && c == kStack[nameLength_]) {
      nameLength_++;
    } else {
      nameMismatch_ = true;
    }
  }

  bool found() const { return found_; }
  StackRange range() const { return range_; }
  bool isMainStack() const { return isMainStack_; }
  std::uintptr_t below() const { return below_; }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  }

  void EndLine() {
    if (!found_) {
      if (sp_ >= start_ && sp_ < end_) {
        found_ = true;
        range_ = {start_, end_};
        isMainStack_ = !nameMismatch_ && nameLength_ == 7;
        below_ = previousEnd_;
      } else {
        previousEnd_ = end_;
      }
    }
    start_ = end_ = 0;
    inEnd_ = false;
    field_ = 0;
    nameLength_ = 0;
    nameMismatch_ = false;
  }

  std::uintptr_t sp_;
  std::uintptr_t start_ = 0, end_ = 0, previousEnd_ = 0;
  bool inEnd_ = false;
  int field_ = 0;
  unsigned nameLength_ = 0;
  bool nameMismatch_ = false;
  bool found_ = false;
  bool isMainStack_ = false;
  StackRange range_;
  std::uintptr_t below_ = 0;
};

// A thread's handle as an address: glibc's pthread_t is an integer holding the address of the
// thread's descriptor, other C libraries' a pointer to it.
template <typename Handle>
std::uintptr_t AsAddress(Handle handle) {
  if constexpr (std::is_pointer<Handle>::value) {
    return reinterpret_cast<std::uintptr_t>(handle);
  } else {
    return static_cast<std::uintptr_t>(handle);
  }
}

// The thread's own stack, if `sp` lies on it: the main thread's "[stack]" mapping, down to
// where its limit lets it grow, or the mapping of another thread's stack, recognised by the
// thread's descriptor at its top (where the C library puts it, for the stacks it makes and
// for those a program gives it). A mapping that holds `sp` but is neither is a stack of the
// program's own (a coroutine's): nothing is kept for it.
bool FindThreadStack(std::uintptr_t sp, StackRange& stack) {
  int descriptor;
  do {
    descriptor = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  MapsReader reader(sp);
  char buffer[256];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) reader.Feed(buffer[i]);
    if (reader.found()) break;
  }
  close(descriptor);
  if (!reader.found()) return false;
  stack = reader.range();
  if (reader.isMainStack()) {
    // The main stack grows on demand down to its limit: what is mapped now is not its end.
    rlimit limit = {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= stack.high) {
      return false;
    }
    const std::uintptr_t floor = stack.high - limit.rlim_cur;
    stack.low = floor > reader.below() ? floor : reader.below();
    return true;
  }
  const std::uintptr_t self = AsAddress(pthread_self());
  return self >= stack.low && self < stack.high;
}

}  // namespace

std::uintptr_t StackFloorSlow(std::uintptr_t sp) noexcept {
  const int saved = errno;  // a signal handler's caller must not see it change
  std::uintptr_t floor = 0;
  stack_t alternate = {};
  if (sigaltstack(nullptr, &alternate) == 0 && (alternate.ss_flags & SS_ONSTACK) != 0) {
    const auto low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
    if (sp > low && sp <= low + alternate.ss_size) floor = low;
  } else if (t_looksLeft > 0) {
    t_looksLeft--;
    StackRange stack;
    if (FindThreadStack(sp, stack)) {
      t_threadStack = stack;
      floor = stack.low;
    }
  }
  errno = saved;
  return floor;
}

#elif defined(_WIN32)

// The lowest pages of a Windows stack are its guard pages and the room the system keeps for
// handling a stack overflow: a scrub stays above them.
constexpr std::uintptr_t kWindowsReserve = 4 * 4096;

std::uintptr_t StackFloorSlow(std::uintptr_t sp) noexcept {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  if (sp <= low + kWindowsReserve || sp > high) return 0;
  return low + kWindowsReserve;
}

#else

std::uintptr_t StackFloorSlow(std::uintptr_t) noexcept { return 0; }

#endif

}  // namespace stack_scrub
