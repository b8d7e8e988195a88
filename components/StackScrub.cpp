// The choice of the scrub's form (StackScrub.h): the widest register set the CPU and the OS
// have. The forms themselves are in scrub/.
#include "StackScrub.h"

#include "scrub/ScrubForms.h"

#include <cerrno>
#include <cstring>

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

namespace {

// When the program starts, before any secret exists, each C library routine that the
// operations call is called once, so that the dynamic linker binds it then. A routine bound on
// its first call saves the whole register file some 3 KiB down the stack, below the reach of
// the operation's scrub; the libraries are compiled without such stubs, but where their code
// is inlined into a program's own (GCC's link-time optimisation), the program's stubs are
// used. The sizes and texts come through volatile objects, so that every call is made.
struct BindAtStart {
  BindAtStart() noexcept {
    volatile std::size_t one = 1;
    const char* volatile text = "b";
    char bytes[2] = {'a', 0};
    std::memcpy(bytes, text, one);
    std::memmove(bytes, text, one);
    std::memset(bytes, 0, one);
    volatile int results[5];
    results[0] = std::memcmp(bytes, text, one) != 0 ? 1 : 0;
    results[1] = std::strcmp(bytes, text) != 0 ? 1 : 0;
    results[2] = std::strncmp(bytes, text, one) != 0 ? 1 : 0;
    results[3] = static_cast<int>(std::strlen(text));
    results[4] = std::memchr(text, 'b', one) != nullptr ? 1 : 0;
    (void)results;
    const volatile int error = errno;
    (void)error;
    (void)StackFloor(CurrentStackPointer());
  }
};
const BindAtStart g_bindAtStart;

}  // namespace

}  // namespace stack_scrub
