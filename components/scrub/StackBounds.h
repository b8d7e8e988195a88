// The lowest address a scrub may write on the stack it runs on, where that can be had cheaply:
// the thread's own stack, found once per thread and kept, and an alternate signal stack while a
// handler runs on it. Internal to the components.
#pragma once

#include <cstdint>

#include "cpu/Target.h"

namespace stack_scrub {

// A stack's extent: its lowest address `low` (the end it grows towards) up to `high`.
struct StackRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// This thread's own stack once found (see StackFloorSlow); empty before, and where it cannot be
// found. A thread's stack neither moves nor shrinks while the thread lives.
extern thread_local StackRange t_threadStack;

// The slow path of StackFloor: an alternate signal stack in use, else the thread's own stack if
// this is the first time the thread asks (and `sp` lies on it), else 0.
std::uintptr_t StackFloorSlow(std::uintptr_t sp) noexcept;

// The stack pointer where it is called (always inlined into the caller): read from the
// register where the compiler allows it, else the address of a local, which lies just above.
SECUREBLOCKS_ALWAYS_INLINE std::uintptr_t CurrentStackPointer() noexcept {
  std::uintptr_t sp;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("mov %%rsp, %0" : "=r"(sp));
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("mov %%esp, %0" : "=r"(sp));
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("mov %0, sp" : "=r"(sp));
#elif defined(__s390x__) && (defined(__GNUC__) || defined(__clang__))
  __asm__("lgr %0, %%r15" : "=r"(sp));
#else
  volatile char here = 0;
  sp = reinterpret_cast<std::uintptr_t>(&here);
#endif
  return sp;
}

// The lowest address that a scrub running at stack address `sp` may write, or 0 where the end
// of the stack is not known (a coroutine's stack, another operating system). Async-signal-safe:
// it takes no lock and allocates nothing, and the slow path makes only system calls.
inline std::uintptr_t StackFloor(std::uintptr_t sp) noexcept {
  const StackRange& known = t_threadStack;
  if (sp > known.low && sp <= known.high) return known.low;
  return StackFloorSlow(sp);
}

}  // namespace stack_scrub
