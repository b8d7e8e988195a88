// The kernel's flags of the mapping that holds an address (/proc/self/smaps, Linux): for the
// tests that check which pages are locked (`lo`) and left out of core dumps (`dd`).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace smaps {

// The VmFlags line of the mapping that holds `address`, or "" when no mapping does.
inline std::string VmFlagsOf(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.find("VmFlags:") == 0) {
      if (inside) return line;
    } else if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = where >= start && where < end;
    }
  }
  return "";
}

// Whether the VmFlags line `flags` names `flag`.
inline bool HasFlag(const std::string& flags, const char* flag) {
  std::istringstream words(flags);
  std::string word;
  while (words >> word) {
    if (word == flag) return true;
  }
  return false;
}

}  // namespace smaps
