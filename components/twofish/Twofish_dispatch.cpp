// The dispatch table of the Twofish forms, the process's choice among them, the test seam
// that overrides it and the public query.
#include <SecureBlocks/TwoFish.h>

#include "StackScrub.h"
#include "TwofishDetail.h"
#include "TwofishForms.h"

// Set by the build (SECUREBLOCKS_TWOFISH_TIMING=constant): the default is the fastest
// constant-time form instead of the table form.
#ifndef SECUREBLOCKS_TWOFISH_CONSTANT_TIME
#define SECUREBLOCKS_TWOFISH_CONSTANT_TIME 0
#endif

namespace twofish_internal {
namespace {

using twofish_detail::Form;

bool Always() { return true; }

// One row per form; a new instruction set is one row and one file. The constant-time rows
// are in the order of preference, fastest first.
// clang-format off
const FormRow kForms[] = {
#if TWOFISH_HAVE_X86_64
    {Form::ConstantAvx512, "ConstantAvx512", &CpuHasAvx512VbmiGfni, &ScheduleConstantAvx2,
     &EncryptConstantAvx512, &DecryptConstantAvx512, kConstantScheduleDepth},
    {Form::ConstantAvx2Gfni, "ConstantAvx2Gfni", &CpuHasAvx2Gfni, &ScheduleConstantAvx2,
     &EncryptConstantAvx2Gfni, &DecryptConstantAvx2Gfni, kConstantScheduleDepth},
    {Form::ConstantAvx2, "ConstantAvx2", &CpuHasAvx2, &ScheduleConstantAvx2,
     &EncryptConstantAvx2, &DecryptConstantAvx2, kConstantScheduleDepth},
#endif
    {Form::ConstantPortable, "ConstantPortable", &Always, &ScheduleConstantPortable,
     &EncryptConstantPortable, &DecryptConstantPortable, kConstantScheduleDepth},
    {Form::Tables, "Tables", &Always, &ScheduleTables, &EncryptTables, &DecryptTables,
     stack_scrub::kTwofishScheduleDepth},
};
// clang-format on

// The row of `which` when this build has it and the CPU runs it, else null.
const FormRow* Lookup(Form which) {
  for (const FormRow& row : kForms) {
    if (row.variant == which) return row.available() ? &row : nullptr;
  }
  return nullptr;
}

const FormRow& DefaultForm() {
  for (const FormRow& row : kForms) {
    const bool constantTime = twofish_detail::IsConstantTime(row.variant);
    if (constantTime == (SECUREBLOCKS_TWOFISH_CONSTANT_TIME != 0) && row.available()) {
      return row;
    }
  }
  return kForms[sizeof kForms / sizeof kForms[0] - 1];  // the table form: always there
}

}  // namespace

// Null until the first schedule or block: the choice is made then, and every candidate
// computes the same function, so a thread that races it only makes the same choice again.
std::atomic<const FormRow*> g_form{nullptr};

const FormRow& ChooseForm() {
  const FormRow& chosen = DefaultForm();
  g_form.store(&chosen, std::memory_order_relaxed);
  return chosen;
}

}  // namespace twofish_internal

namespace twofish_detail {

const char* Name(Form which) {
  switch (which) {
    case Form::Tables:
      return "Tables";
    case Form::ConstantPortable:
      return "ConstantPortable";
    case Form::ConstantAvx2:
      return "ConstantAvx2";
    case Form::ConstantAvx512:
      return "ConstantAvx512";
    case Form::ConstantAvx2Gfni:
      return "ConstantAvx2Gfni";
  }
  return "unknown";
}

bool IsConstantTime(Form which) { return which != Form::Tables; }

bool IsAvailable(Form which) { return twofish_internal::Lookup(which) != nullptr; }

bool UseForm(Form which) {
  const twofish_internal::FormRow* row = twofish_internal::Lookup(which);
  if (row == nullptr) return false;
  twofish_internal::g_form.store(row, std::memory_order_relaxed);
  return true;
}

void UseDefaultForm() { twofish_internal::ChooseForm(); }

Form ActiveForm() { return twofish_internal::ActiveRow().variant; }

}  // namespace twofish_detail

TwofishTiming twofish_timing() {
  const twofish_internal::FormRow& row = twofish_internal::ActiveRow();
  return {twofish_detail::IsConstantTime(row.variant), row.name};
}
