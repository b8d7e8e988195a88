// Takes from this process the right to lock memory, as an unprivileged process under
// RLIMIT_MEMLOCK 0 is: the limit goes to 0 and, for a process running as root, the
// capability that lifts the limit (CAP_IPC_LOCK) leaves its effective and permitted sets.
// Linux only; true when both held.
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

inline bool GiveUpMemoryLocking() {
  const rlimit none = {0, 0};
  if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) return false;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_IPC_LOCK;  // in the first word: CAP_IPC_LOCK is 14
  if ((data[0].effective & bit) == 0 && (data[0].permitted & bit) == 0) return true;
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}
