// Helpers of the random source's tests: what a filled buffer must look like, and a file of
// known bytes to put where the source's kept descriptor was.
#pragma once

#include <cstddef>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace random_test {

// True when no `window` consecutive bytes (from the start, window by window) are all zero: a
// short fill reported as complete leaves such a window (by chance 2^-128 per 16-byte window).
inline bool AllWindowsNonZero(const std::vector<unsigned char>& bytes, std::size_t window) {
  for (std::size_t start = 0; start + window <= bytes.size(); start += window) {
    bool any = false;
    for (std::size_t i = start; i < start + window; ++i) any = any || bytes[i] != 0;
    if (!any) return false;
  }
  return true;
}

#if defined(__linux__)
// A file of `count` bytes of `value` with no name (a memfd), its offset at the start; -1 when
// it cannot be made.
inline int FileOf(unsigned char value, std::size_t count) {
  const int file = memfd_create("random-test", MFD_CLOEXEC);
  if (file < 0) return -1;
  const std::vector<unsigned char> content(count, value);
  if (write(file, content.data(), count) != static_cast<ssize_t>(count) ||
      lseek(file, 0, SEEK_SET) != 0) {
    close(file);
    return -1;
  }
  return file;
}
#endif

}  // namespace random_test
