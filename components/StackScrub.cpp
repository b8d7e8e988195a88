// The choice of the scrub's form (StackScrub.h): the widest register set the CPU and the OS
// have. The forms themselves are in scrub/.
#include "StackScrub.h"

#include "scrub/ScrubForms.h"

thread_local int stack_scrub::ScrubOnExit::nesting = 0;

namespace stack_scrub {

namespace {
using namespace stack_scrub_internal;

// On x86-64 the SSE form needs nothing (every x86-64 CPU has SSE2) and is the last built
// one; on i686 the general one is.
constexpr cpu::Row<Registers, ScrubFunction> kScrubs[] = {
    {Registers::Avx512, "Avx512", cpu::kAvx512f, kAvx512},
    {Registers::Avx, "Avx", cpu::kAvx, kAvx},
    {Registers::S390Vector, "S390Vector", cpu::kS390Vector, kS390Vector},
    {Registers::Sse, "Sse", kSseNeeded, kSse},
    {Registers::General, "General", 0, kGeneral},
};
}  // namespace

cpu::Dispatch<Registers, ScrubFunction> g_scrubs{kScrubs,
                                                 &cpu::ResolveThenCall<g_scrubs, std::size_t>};

void ScrubStackAndRegisters(std::size_t depth) noexcept { ScrubFromHere(depth); }

}  // namespace stack_scrub
