// The dispatch table of the Twofish forms, the process's choice among them, the test seam
// that overrides it and the public query.
#include <SecureBlocks/TwoFish.h>

#include "StackScrub.h"
#include "TwofishDetail.h"
#include "TwofishForms.h"

// Set by the build (SECUREBLOCKS_TWOFISH_TIMING=constant): the constant-time forms come
// before the table form, so that the fastest of them is the process's choice.
#ifndef SECUREBLOCKS_TWOFISH_CONSTANT_TIME
#define SECUREBLOCKS_TWOFISH_CONSTANT_TIME 0
#endif

namespace twofish_internal {
namespace {

using twofish_detail::Form;

constexpr FormFunctions kTables = {&ScheduleTables, &EncryptTables, &DecryptTables,
                                   stack_scrub::kTwofishScheduleDepth};
constexpr FormFunctions kPortable = {&ScheduleConstantPortable, &EncryptConstantPortable,
                                     &DecryptConstantPortable, kConstantScheduleDepth};
#if SECUREBLOCKS_X86_64_VECTOR
constexpr FormFunctions kAvx512 = {&ScheduleConstantAvx2, &EncryptConstantAvx512,
                                   &DecryptConstantAvx512, kConstantScheduleDepth};
constexpr FormFunctions kAvx2Gfni = {&ScheduleConstantAvx2, &EncryptConstantAvx2Gfni,
                                     &DecryptConstantAvx2Gfni, kConstantScheduleDepth};
constexpr FormFunctions kAvx2 = {&ScheduleConstantAvx2, &EncryptConstantAvx2, &DecryptConstantAvx2,
                                 kConstantScheduleDepth};
#define TWOFISH_VECTOR_FORM(form) &form
#else
#define TWOFISH_VECTOR_FORM(form) nullptr
#endif

constexpr cpu::Row<Form, const FormFunctions*> kTablesRow = {Form::Tables, "Tables", 0, &kTables};

// One row per form; a new instruction set is one row and one file. The constant-time rows
// run from the fastest to the portable one, which needs nothing.
constexpr cpu::Row<Form, const FormFunctions*> kRows[] = {
#if !SECUREBLOCKS_TWOFISH_CONSTANT_TIME
    kTablesRow,
#endif
    {Form::ConstantAvx512, "ConstantAvx512",
     cpu::kAvx512f | cpu::kAvx512bw | cpu::kAvx512vl | cpu::kAvx512vbmi | cpu::kGfni,
     TWOFISH_VECTOR_FORM(kAvx512)},
    {Form::ConstantAvx2Gfni, "ConstantAvx2Gfni", cpu::kAvx2 | cpu::kGfni,
     TWOFISH_VECTOR_FORM(kAvx2Gfni)},
    {Form::ConstantAvx2, "ConstantAvx2", cpu::kAvx2, TWOFISH_VECTOR_FORM(kAvx2)},
    {Form::ConstantPortable, "ConstantPortable", 0, &kPortable},
#if SECUREBLOCKS_TWOFISH_CONSTANT_TIME
    kTablesRow,
#endif
};

// The resolver: a form whose routines make the choice and then run the chosen form's.
void ResolveThenSchedule(const unsigned char* key, unsigned k, TwofishKey& record) {
  g_forms.Resolve()->schedule(key, k, record);
}
void ResolveThenEncrypt(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  g_forms.Resolve()->encrypt(in, out, record);
}
void ResolveThenDecrypt(const unsigned char* in, unsigned char* out, const TwofishKey& record) {
  g_forms.Resolve()->decrypt(in, out, record);
}
constexpr FormFunctions kResolver = {&ResolveThenSchedule, &ResolveThenEncrypt, &ResolveThenDecrypt,
                                     stack_scrub::kMaxDepth};

}  // namespace

Forms g_forms{kRows, &kResolver};

}  // namespace twofish_internal

namespace twofish_detail {

using twofish_internal::g_forms;

const char* Name(Form which) { return g_forms.Name(which); }

bool IsConstantTime(Form which) { return which != Form::Tables; }

bool IsAvailable(Form which) { return g_forms.IsAvailable(which); }

bool UseForm(Form which) { return g_forms.Use(which); }

void UseDefaultForm() { g_forms.UseAutomatic(); }

Form ActiveForm() { return g_forms.ActiveVariant(); }

}  // namespace twofish_detail

TwofishTiming twofish_timing() {
  const twofish_detail::Form form = twofish_detail::ActiveForm();
  return {twofish_detail::IsConstantTime(form), twofish_detail::Name(form)};
}
