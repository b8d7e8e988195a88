// WipeMemory: 30 cycles of 0x00, 0xFF, 0x00 fills, each kept by a compiler barrier, with the
// widest stores the CPU has (AVX-512 or AVX2 on x86-64, chosen on the first wipe) and a
// portable form everywhere else.
#include <SecureBlocks/SecureMemory.h>

#include "wipe/WipeForms.h"

namespace wipe_memory_detail {

namespace {
using namespace wipe_memory_internal;

constexpr cpu::Row<Form, WipeFunction> kForms[] = {
    {Form::Avx512, "Avx512", cpu::kAvx512f | cpu::kAvx2, WipeAvx512},
    {Form::Avx2, "Avx2", cpu::kAvx2, WipeAvx2},
    {Form::Portable, "Portable", 0, WipePortable},
};
}  // namespace

cpu::Dispatch<Form, WipeFunction> g_forms{
    kForms, &cpu::ResolveThenCall<g_forms, unsigned char*, std::uint32_t>};

}  // namespace wipe_memory_detail

void WipeMemory(void* memory, std::uint32_t length) {
  if (length == 0) return;
  wipe_memory_detail::g_forms.Active()(static_cast<unsigned char*>(memory), length);
}
