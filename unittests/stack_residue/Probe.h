// The probe of the residue test: runs a function on a painted stack and captures, right after
// it returns, the dead stack below the probe and the call-clobbered registers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace probe {

// True where this build has the probe (x86-64 System V and i686, with GCC or Clang).
bool Available();

// Bytes below the probe's stack pointer that are painted and captured.
#define PROBE_STACK_BYTES 32768
constexpr std::size_t kStackBytes = PROBE_STACK_BYTES;

// The byte the stack is painted with before the call.
constexpr unsigned char kPaint = 0xA5;

// What a call leaves. `stack[i]` is the byte at (probe's stack pointer - kStackBytes + i), so
// the end of the vector is nearest the caller. `registers` holds, in this order, rax, rcx,
// rdx, rsi, rdi, r8-r11 (i686: eax, ecx, edx), then zmm0-31 (or as much of them as the CPU
// and mode have, the rest zero), then k0-k7 (zero without AVX-512).
struct Capture {
  std::vector<unsigned char> stack;
  std::vector<unsigned char> registers;
};

// Paints the stack, zeroes the call-clobbered registers, calls `function(context)` and
// captures what it leaves.
Capture Run(void (*function)(void*), void* context);

// The vector registers this CPU and OS have, as Run reads them: 1 xmm, 2 ymm, 3 zmm (and
// zmm16-31 on x86-64); 0 where there is no probe.
int VectorLevel();

// Loads the 64 bytes at `bytes` into the full width of the vector registers of `level` (at
// most VectorLevel(); registers 0-15, 0-31 with zmm, 0-7 on i686), and touches no other
// register that Run reads but the argument registers. For a deliberate leak: a scrub that
// clears xmm0-15 with legacy SSE instructions (which keep the upper bits) or leaves zmm16-31
// shows there.
void FillVectorRegisters(const unsigned char* bytes, int level);

// The bytes of vector registers that FillVectorRegisters(..., level) fills.
std::size_t VectorRegisterBytes(int level);

// The address of the probe's stack pointer in the last Run, the top of its `stack` (x86-64
// only; 0 elsewhere). Runs made from the same place in the program share it.
std::uintptr_t StackTop();

// How deep the call reached: the distance from the probe's stack pointer down to the lowest
// 8-byte word that is no longer the paint.
std::size_t DepthReached(const Capture& capture);

}  // namespace probe
