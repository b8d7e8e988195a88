// Hardware write watchpoints on single bytes of the calling thread, through Linux perf events
// (the CPU's debug address registers): every store that touches a watched byte is seen once,
// whatever its width, a 64-byte vector store or a string instruction's step included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace watch {

// The CPU has four debug address registers: at most four bytes are watched at once.
constexpr std::size_t kMaxBytes = 4;

// Why this process cannot have a write watchpoint ("perf_event_open: " and the error text),
// or empty when it can. Asked once.
const std::string& Refusal();

// Counting: the number of stores to each byte, counted by the kernel at full speed.
// Recording: besides, a signal after each store, whose handler reads the byte's new value.
enum class Mode { Count, Record };

// Watchpoints on up to kMaxBytes bytes, armed from Start() to Stop() on this thread only.
class Writes {
 public:
  Writes(const std::vector<const void*>& bytes, Mode mode);
  ~Writes();
  Writes(const Writes&) = delete;
  Writes& operator=(const Writes&) = delete;

  // Empty when every watchpoint is open, else what failed.
  const std::string& Error() const { return error_; }

  void Start();  // zeroes the counts and the recorded values, and arms the watchpoints
  void Stop();   // disarms them

  // Stores to byte `i` between Start() and Stop().
  std::uint64_t Count(std::size_t i) const;
  // Record mode: the value of byte `i` after each of those stores, in order. Its size equals
  // Count(i) unless a signal was lost, which the tests check.
  std::vector<unsigned char> Values(std::size_t i) const;

 private:
  std::vector<int> fds_;
  Mode mode_;
  std::string error_;
};

}  // namespace watch
