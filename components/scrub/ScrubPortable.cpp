// The portable pass of the stack scrub, for every target without an assembly routine in
// scrub/ (s390x, aarch64, and the rest): a zero pass over a local array of `depth` bytes.
#include <cstring>

#include "scrub/ScrubForms.h"

#if !SECUREBLOCKS_SCRUB_ASSEMBLY

namespace stack_scrub_internal {
namespace {

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11 && \
    (defined(__s390x__) || defined(__aarch64__))
#define STACK_SCRUB_ZERO_REGISTERS __attribute__((zero_call_used_regs("all")))
#else
#define STACK_SCRUB_ZERO_REGISTERS
#endif

// The vector registers that GCC's zeroing leaves on s390x: v0-v7 and v16-v31 whole and the
// right halves of v8-v15 (their left halves are f8-f15, which the callee keeps). Only where
// the kernel reports the vector facility (z13 on): the Registers::S390Vector row.
inline void ClearS390Vectors() noexcept {
#if SECUREBLOCKS_S390X_VECTOR
  __asm__ volatile(
      ".machine push\n.machine \"z13\"\n"
      "vzero %%v0\n vzero %%v1\n vzero %%v2\n vzero %%v3\n"
      "vzero %%v4\n vzero %%v5\n vzero %%v6\n vzero %%v7\n"
      "vleig %%v8, 0, 1\n vleig %%v9, 0, 1\n vleig %%v10, 0, 1\n vleig %%v11, 0, 1\n"
      "vleig %%v12, 0, 1\n vleig %%v13, 0, 1\n vleig %%v14, 0, 1\n vleig %%v15, 0, 1\n"
      "vzero %%v16\n vzero %%v17\n vzero %%v18\n vzero %%v19\n"
      "vzero %%v20\n vzero %%v21\n vzero %%v22\n vzero %%v23\n"
      "vzero %%v24\n vzero %%v25\n vzero %%v26\n vzero %%v27\n"
      "vzero %%v28\n vzero %%v29\n vzero %%v30\n vzero %%v31\n"
      ".machine pop\n" ::
          // The registers written whole (f0-f7 are the left halves of v0-v7), so that the
          // compiler keeps nothing there across the asm (GCC saves the stack pointer of a
          // leaf function in f0).
      : "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "v16", "v17", "v18", "v19", "v20", "v21",
        "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31", "memory");
#endif
}

}  // namespace

// The array sits at the top of this function's frame, just below the caller's (the entry
// point calls this form directly), where the caller's callees had their frames. The barrier
// (GCC, Clang) or the volatile stores (any other compiler) keep the zeros from being dropped
// as dead. GCC's zero_call_used_regs clears the call-used general and floating-point
// registers on the return, where it has it.
template <bool s390Vectors>
STACK_SCRUB_SEPARATE_FRAME STACK_SCRUB_ZERO_REGISTERS void PortablePass(
    std::size_t depth) noexcept {
  unsigned char area[stack_scrub::kMaxDepth];
  if (depth > stack_scrub::kMaxDepth) depth = stack_scrub::kMaxDepth;
  unsigned char* top = area + stack_scrub::kMaxDepth - depth;
#if SECUREBLOCKS_GNU_COMPATIBLE
  std::memset(top, 0, depth);
  __asm__ volatile("" : : "r"(top) : "memory");
#else
  volatile unsigned char* bytes = top;
  for (std::size_t i = 0; i < depth; ++i) bytes[i] = 0;
#endif
  if (s390Vectors) ClearS390Vectors();
}

template void PortablePass<false>(std::size_t depth) noexcept;
#if SECUREBLOCKS_S390X_VECTOR
template void PortablePass<true>(std::size_t depth) noexcept;
#endif

}  // namespace stack_scrub_internal

#endif  // !SECUREBLOCKS_SCRUB_ASSEMBLY
