// The forms of the Twofish schedule and block routines, one file each, and the dispatch
// table of rows from which the process takes one. Internal to the components library.
//
// Every form writes the same record (TwofishKey) from a key and computes the same cipher from
// it. They differ in what their timing shows: the table form (TwoFish.cpp) indexes tables by
// key and block bytes; the constant-time forms form no address and take no branch from
// either, and clear the vector registers that held S-box bytes before they return.
#pragma once

#include <SecureBlocks/TwoFish.h>

#include <atomic>
#include <cstddef>

#include "StackScrub.h"
#include "TwofishDetail.h"
#include "cpu/Dispatch.h"
#include "cpu/Target.h"

namespace twofish_internal {

// The schedule of a key of 8k bytes (k = 2, 3 or 4; the caller has checked the arguments)
// into `record`, writing every word of it. Runs inside twofish_schedule's scrub.
using ScheduleFunction = void (*)(const unsigned char* key, unsigned k, TwofishKey& record);
// One block, with the contract of twofish_encrypt_block / twofish_decrypt_block; each form's
// routine runs its own scrub.
using BlockFunction = void (*)(const unsigned char* in, unsigned char* out,
                               const TwofishKey& record);

// The stack below their entry points that the constant-time forms' scrubs cover: the
// schedule's (through twofish_schedule's guard) and a block's. The deepest use measured by the
// residue test, with a margin.
constexpr std::size_t kConstantScheduleDepth =
    (2048 + stack_scrub::kTargetExtra) * stack_scrub::kBuildFactor;
constexpr std::size_t kConstantBlockDepth =
    (2560 + stack_scrub::kTargetExtra) * stack_scrub::kBuildFactor;
// The AVX2 forms' frame is the chunks' kilobyte and what the compiler keeps beside them: the
// block routines reach up to 1.2 KiB below their entry points with GCC 12 and 1.5 KiB with
// Clang 14. The AVX-512 form's is small when the tables stay in registers, as they do in
// optimised builds: 72 B with GCC 12, up to 384 B with Clang 14; unoptimised builds spill
// everything.
#if defined(__clang__)
constexpr std::size_t kAvx2Frame = 2048, kAvx512Frame = 640;
#else
constexpr std::size_t kAvx2Frame = 1664, kAvx512Frame = 256;
#endif
constexpr std::size_t kAvx2BlockDepth =
    (kAvx2Frame + stack_scrub::kTargetExtra) * stack_scrub::kBuildFactor;
#if defined(__OPTIMIZE__)
constexpr std::size_t kAvx512BlockDepth =
    (kAvx512Frame + stack_scrub::kTargetExtra) * stack_scrub::kBuildFactor;
#else
constexpr std::size_t kAvx512BlockDepth = kConstantBlockDepth;
#endif

// What a row of the dispatch table runs: one form's three routines, and the stack below
// twofish_schedule that its scrub must cover while the form is in use.
struct FormFunctions {
  ScheduleFunction schedule;
  BlockFunction encrypt;
  BlockFunction decrypt;
  std::size_t scheduleDepth;
};

// The forms, the process's choice first (Twofish_dispatch.cpp): the constant-time ones,
// fastest first, before or after the table form as SECUREBLOCKS_TWOFISH_TIMING says.
typedef cpu::Dispatch<twofish_detail::Form, const FormFunctions*> Forms;
extern Forms g_forms;

// The table form (TwoFish.cpp): the full-key code.
void ScheduleTables(const unsigned char* key, unsigned k, TwofishKey& record);
void EncryptTables(const unsigned char* in, unsigned char* out, const TwofishKey& record);
void DecryptTables(const unsigned char* in, unsigned char* out, const TwofishKey& record);

// Constant time, portable C++ (Twofish_portable.cpp).
void ScheduleConstantPortable(const unsigned char* key, unsigned k, TwofishKey& record);
void EncryptConstantPortable(const unsigned char* in, unsigned char* out, const TwofishKey& record);
void DecryptConstantPortable(const unsigned char* in, unsigned char* out, const TwofishKey& record);

// The S-vector words of the key (section 4.3) in constant time: sv[i][r] is byte r of word i.
// Shared by the constant-time schedules.
void ConstantSVector(const unsigned char* key, unsigned k, unsigned (&sv)[4][4]);

#if SECUREBLOCKS_X86_64_VECTOR
// Constant time with AVX2, and GFNI where the CPU has it (Twofish_x86_avx2.cpp).
void ScheduleConstantAvx2(const unsigned char* key, unsigned k, TwofishKey& record);
void EncryptConstantAvx2(const unsigned char* in, unsigned char* out, const TwofishKey& record);
void DecryptConstantAvx2(const unsigned char* in, unsigned char* out, const TwofishKey& record);
// The same blocks with the MDS products by GFNI's affine instruction.
void EncryptConstantAvx2Gfni(const unsigned char* in, unsigned char* out, const TwofishKey& record);
void DecryptConstantAvx2Gfni(const unsigned char* in, unsigned char* out, const TwofishKey& record);

// Constant time with AVX-512 VBMI and GFNI (Twofish_x86_avx512.cpp).
void EncryptConstantAvx512(const unsigned char* in, unsigned char* out, const TwofishKey& record);
void DecryptConstantAvx512(const unsigned char* in, unsigned char* out, const TwofishKey& record);
#endif

}  // namespace twofish_internal
