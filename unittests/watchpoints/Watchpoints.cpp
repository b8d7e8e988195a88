// The watchpoints: perf events of type PERF_TYPE_BREAKPOINT on one byte each, counting, and
// in record mode overflowing on every store (sample period 1) with a real-time signal sent to
// this thread (F_SETOWN_EX, F_SETSIG, O_ASYNC). The debug exception is a trap taken right
// after the storing instruction, and the signal is delivered on the way back to it, so the
// handler runs before the next instruction and reads the value that store left.
#include "Watchpoints.h"

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace watch {
namespace {

// The values seen by the signal handler, one slot per watched byte. Only one recording set of
// watchpoints exists at a time (the tests run on one thread).
constexpr std::size_t kCapacity = 4096;
struct Slot {
  int fd = -1;
  const volatile unsigned char* byte = nullptr;
  volatile std::size_t count = 0;
  unsigned char values[kCapacity];
};
Slot g_slots[kMaxBytes];
std::atomic<bool> g_recording{false};

int Signal() { return SIGRTMIN; }

void OnStore(int, siginfo_t* info, void*) {
  for (Slot& slot : g_slots) {
    if (slot.fd != info->si_fd || slot.byte == nullptr) continue;
    const std::size_t n = slot.count;
    if (n < kCapacity) slot.values[n] = *slot.byte;
    slot.count = n + 1;
    return;
  }
}

int Open(const void* byte, Mode mode) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = reinterpret_cast<std::uintptr_t>(byte);
  attr.bp_len = HW_BREAKPOINT_LEN_1;
  attr.disabled = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  if (mode == Mode::Record) {
    attr.sample_period = 1;
    attr.wakeup_events = 1;
  }
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

const std::string& Refusal() {
  static const std::string refusal = [] {
    // valgrind runs the program on its own emulated CPU: the real watchpoints see some of
    // its stores, at other times, and its signals come late.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
      return std::string("running under valgrind");
    }
    static unsigned char byte;
    const int fd = Open(&byte, Mode::Count);
    if (fd < 0) return ErrorText("perf_event_open");
    close(fd);
    return std::string();
  }();
  return refusal;
}

Writes::Writes(const std::vector<const void*>& bytes, Mode mode) : mode_(mode) {
  if (bytes.size() > kMaxBytes) {
    error_ = "more bytes than debug address registers";
    return;
  }
  if (mode == Mode::Record) {
    if (g_recording.exchange(true)) {
      error_ = "one recording set of watchpoints at a time";
      mode_ = Mode::Count;
      return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnStore;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(Signal(), &action, nullptr) != 0) error_ = ErrorText("sigaction");
  }
  for (std::size_t i = 0; i < bytes.size() && error_.empty(); ++i) {
    const int fd = Open(bytes[i], mode);
    if (fd < 0) {
      error_ = ErrorText("perf_event_open");
      break;
    }
    fds_.push_back(fd);
    if (mode != Mode::Record) continue;
    f_owner_ex owner = {F_OWNER_TID, static_cast<pid_t>(syscall(SYS_gettid))};
    if (fcntl(fd, F_SETOWN_EX, &owner) != 0 || fcntl(fd, F_SETSIG, Signal()) != 0 ||
        fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
      error_ = ErrorText("fcntl");
      break;
    }
    g_slots[i].fd = fd;
    g_slots[i].byte = static_cast<const volatile unsigned char*>(bytes[i]);
  }
}

Writes::~Writes() {
  Stop();
  for (int fd : fds_) close(fd);
  if (mode_ == Mode::Record) {
    for (Slot& slot : g_slots) {
      slot.fd = -1;
      slot.byte = nullptr;
    }
    std::signal(Signal(), SIG_DFL);
    g_recording.store(false);
  }
}

void Writes::Start() {
  for (Slot& slot : g_slots) slot.count = 0;
  for (int fd : fds_) ioctl(fd, PERF_EVENT_IOC_RESET, 0);
  for (int fd : fds_) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
}

void Writes::Stop() {
  for (int fd : fds_) ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
}

std::uint64_t Writes::Count(std::size_t i) const {
  std::uint64_t count = 0;
  if (i >= fds_.size() || read(fds_[i], &count, sizeof count) != sizeof count) return ~0ull;
  return count;
}

std::vector<unsigned char> Writes::Values(std::size_t i) const {
  if (mode_ != Mode::Record || i >= fds_.size()) return {};
  const Slot& slot = g_slots[i];
  const std::size_t n = slot.count < kCapacity ? slot.count : kCapacity;
  return std::vector<unsigned char>(slot.values, slot.values + n);
}

}  // namespace watch
