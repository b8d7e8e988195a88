// The test seams of the Twofish cipher: the function h evaluated whole, to hold against the
// schedule, which evaluates it lane by lane; and which form of the schedule and block
// routines this process uses. Not installed; the unit tests, benchmarks and fuzzers reach
// them in the build tree.
#pragma once

#include <cstdint>

// The function h of the paper (section 4.3.2) as the subkeys use it: lane j starts from byte
// j of `x`, the key words of parity `offset` (0: M0, M2, ...; 1: M1, M3, ...) are mixed in
// highest first, and the lanes' MDS column words are XORed. `k` is the key length / 8 (2, 3
// or 4; anything else gives 0).
std::uint32_t twofish_h(std::uint32_t x, const unsigned char* key, int k, int offset);

// By default the first schedule or block picks the build's timing model
// (SECUREBLOCKS_TWOFISH_TIMING): the table form, or the fastest constant-time form this CPU
// runs (AVX-512 VBMI with GFNI, then AVX2 with GFNI, AVX2, else portable). Tests force each
// form in turn.
// All forms write the same record and compute the same cipher, so a record scheduled under
// one form may be used under any other.
namespace twofish_detail {

enum class Form { Tables, ConstantPortable, ConstantAvx2, ConstantAvx512, ConstantAvx2Gfni };

// Every form there is, the table form first; those that `IsAvailable` refuses are skipped.
constexpr Form kAllForms[] = {Form::Tables, Form::ConstantPortable, Form::ConstantAvx2,
                              Form::ConstantAvx512, Form::ConstantAvx2Gfni};

// A short name for test and benchmark output ("Tables", "ConstantAvx2", ...).
const char* Name(Form which);

// True for the forms that form no address and take no branch from the key or the block.
bool IsConstantTime(Form which);

// True when this build contains `which` and the CPU can run it; always true for the table
// and the portable form.
bool IsAvailable(Form which);

// Makes every later schedule and block in the process use `which`. Returns false, and
// changes nothing, when `which` is not available here.
bool UseForm(Form which);

// Puts back the choice the process makes by itself.
void UseDefaultForm();

// The form in use now (after the default choice, if it has not yet been made).
Form ActiveForm();

}  // namespace twofish_detail
