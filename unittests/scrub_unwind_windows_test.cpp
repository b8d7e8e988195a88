// The Windows x64 scrub moves rsp below the region it clears: the unwinder (exceptions,
// debuggers, profilers) can walk through it only with its unwind data. Here the system's own
// unwinder walks a frame of the pass that is stopped with rsp moved far below: it must find
// the return address and the caller's rsp and rbp through the frame register.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "StackScrub.h"

extern "C" void secureblocks_scrub_pass(std::size_t depth) noexcept;

namespace {

TEST(ScrubUnwindData, TheUnwinderWalksThroughThePassWhileRspIsMoved) {
  DWORD64 imageBase = 0;
  // After the prologue (push rbp; mov rsp, rbp: 4 bytes), where the pass moves rsp.
  const DWORD64 pc = reinterpret_cast<DWORD64>(&secureblocks_scrub_pass) + 8;
  PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(pc, &imageBase, nullptr);
  ASSERT_NE(entry, nullptr) << "no unwind data for the pass";

  // The pass's frame as the prologue leaves it: the saved rbp at [rbp], the return address
  // above it; rsp moved 4 KiB below.
  alignas(16) static DWORD64 stack[1024];
  DWORD64* const rbp = &stack[1000];
  const DWORD64 callerRbp = 0x1234567890ull;
  const DWORD64 returnAddress = reinterpret_cast<DWORD64>(&RtlLookupFunctionEntry);
  rbp[0] = callerRbp;
  rbp[1] = returnAddress;

  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL;
  context.Rip = pc;
  context.Rbp = reinterpret_cast<DWORD64>(rbp);
  context.Rsp = reinterpret_cast<DWORD64>(&stack[8]);
  PVOID handlerData = nullptr;
  DWORD64 establisherFrame = 0;
  RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, pc, entry, &context, &handlerData,
                   &establisherFrame, nullptr);
  EXPECT_EQ(context.Rip, returnAddress);
  EXPECT_EQ(context.Rsp, reinterpret_cast<DWORD64>(rbp + 2));  // the caller's rsp
  EXPECT_EQ(context.Rbp, callerRbp);
}

// The scrub itself still runs, whichever entry the CPU takes, and returns to its caller.
TEST(ScrubUnwindData, EveryAvailableEntryReturns) {
  for (stack_scrub::Registers set : stack_scrub::g_scrubs.AllVariants()) {
    if (!stack_scrub::g_scrubs.Use(set)) continue;
    stack_scrub::ScrubStackAndRegisters(4096);
  }
  stack_scrub::g_scrubs.UseAutomatic();
}

}  // namespace
