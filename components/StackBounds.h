// The lowest address a scrub may write on the stack it runs on, where that can be had cheaply:
// the thread's own stack, found once per thread and kept, and an alternate signal stack while a
// handler runs on it. Internal to the components.
#pragma once

#include <cstdint>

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

// The lowest address that a scrub running at stack address `sp` may write, or 0 where the end
// of the stack is not known (a coroutine's stack, another operating system). Async-signal-safe:
// it takes no lock and allocates nothing, and the slow path makes only system calls.
inline std::uintptr_t StackFloor(std::uintptr_t sp) noexcept {
  const StackRange& known = t_threadStack;
  if (sp > known.low && sp <= known.high) return known.low;
  return StackFloorSlow(sp);
}

}  // namespace stack_scrub
