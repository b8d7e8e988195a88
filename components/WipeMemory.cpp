// WipeMemory: 30 cycles of 0x00, 0xFF, 0x00 fills, each kept by a compiler barrier, with the
// widest stores the CPU has (AVX-512 or AVX2 on x86-64, chosen once at run time) and a
// portable form everywhere else.
#include <SecureBlocks/SecureMemory.h>

#include "WipeMemoryDetail.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
// Windows is left out: MinGW GCC does not keep the stack aligned for spilled AVX registers.
#define WIPE_HAVE_X86_64 1
#include <immintrin.h>

#include "CpuFeatures.h"
#else
#define WIPE_HAVE_X86_64 0
#endif

namespace {

using wipe_memory_detail::Form;
using wipe_memory_detail::kCycles;
using wipe_memory_detail::kValues;

// Makes the compiler assume that the bytes at `memory` are read here, so the fill before it
// is not a dead store, even when the memory is freed or goes out of scope right afterwards
// and under link-time optimisation (the asm is opaque to the optimiser at every stage). It
// emits no instruction. Checked with GCC 12 and Clang 14 at -O2 and -O3 with -flto.
inline void AssumeRead(void* memory) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
  (void)memory;
#endif
}

// Straight overlapping stores, no loop, so that the compiler does not turn them back into a
// memset call: the first stores start at the first byte, the last ones end at the last.
struct Word16 {
  std::uint64_t low, high;
};
inline void Store8(unsigned char* at, std::uint64_t word) { std::memcpy(at, &word, 8); }
inline void Store16(unsigned char* at, Word16 word) { std::memcpy(at, &word, 16); }

// One fill of up to 64 bytes with inline word stores.
inline void FillInline(unsigned char* bytes, unsigned char value, std::uint32_t length) {
  if (length < 8) {
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] = value;
    return;
  }
  const std::uint64_t word = 0x0101010101010101ull * value;
  if (length < 16) {
    Store8(bytes, word);
    Store8(bytes + length - 8, word);
    return;
  }
  const Word16 pair = {word, word};
  Store16(bytes, pair);
  Store16(bytes + length - 16, pair);
  if (length <= 32) return;
  Store16(bytes + 16, pair);
  Store16(bytes + length - 32, pair);
}

// Ranges up to this length are filled with inline word stores: the wipes of the hasher's
// state and other small secrets are dominated by the cost of calling memset 90 times.
constexpr std::uint32_t kInlineFillLimit = 64;

void WipePortable(unsigned char* bytes, std::uint32_t length) {
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (unsigned char value : kValues) {
#if defined(__GNUC__) || defined(__clang__)
      if (length <= kInlineFillLimit) {
        FillInline(bytes, value, length);
      } else {
        std::memset(bytes, value, length);
      }
      AssumeRead(bytes);
#else
      // No asm barrier on this compiler: volatile stores cannot be removed.
      volatile unsigned char* p = bytes;
      for (std::uint32_t i = 0; i < length; ++i) p[i] = value;
#endif
    }
  }
}

#if WIPE_HAVE_X86_64

// The vector forms. A fill of n bytes stores the first and the last vector unaligned
// (overlapping where n is not a multiple of the width) and the body between them with
// aligned stores, so no store but the two at the ends splits a cache line. The size class
// is decided once per wipe, outside the 90 fills; ranges shorter than one vector take the
// narrower form.

// The 90 fills, each one `FILL(v)` with the vector `v` of its value, each followed by the
// barrier. `fills` holds the three values as vectors.
#define WIPE_NINETY_FILLS(FILL)                   \
  for (int cycle = 0; cycle < kCycles; ++cycle) { \
    FILL(fills[0]);                               \
    AssumeRead(bytes);                            \
    FILL(fills[1]);                               \
    AssumeRead(bytes);                            \
    FILL(fills[2]);                               \
    AssumeRead(bytes);                            \
  }

// The aligned body of one fill: `count` stores from `body`. The empty asm keeps the compiler
// from turning the loop into a call to memset.
#define WIPE_BODY(store, v)                 \
  for (std::size_t i = 0; i < count; ++i) { \
    store(body + i, v);                     \
    __asm__("" : : "r"(body + i));          \
  }

// The first address of the width `width` above `bytes`, and the number of aligned stores
// from there that, with a final store ending at `end`, leave nothing uncovered.
template <std::size_t width>
inline std::size_t AlignedBody(unsigned char* bytes, const unsigned char* last,
                               unsigned char** body) {
  // The next multiple of `width` strictly above `bytes`: the head store covers up to there.
  *body = bytes + (width - (reinterpret_cast<std::uintptr_t>(bytes) & (width - 1)));
  return last > *body ? (static_cast<std::size_t>(last - *body) + width - 1) / width : 0;
}

#define WIPE_AVX2_TARGET __attribute__((target("avx2")))

WIPE_AVX2_TARGET void WipeAvx2(unsigned char* bytes, std::uint32_t length) {
  if (length < 32) {
    WipePortable(bytes, length);
    return;
  }
  const __m256i fills[3] = {_mm256_set1_epi8(static_cast<char>(kValues[0])),
                            _mm256_set1_epi8(static_cast<char>(kValues[1])),
                            _mm256_set1_epi8(static_cast<char>(kValues[2]))};
  __m256i* const first = reinterpret_cast<__m256i*>(bytes);
  __m256i* const last = reinterpret_cast<__m256i*>(bytes + length - 32);
#define WIPE_ONE(v) _mm256_storeu_si256(first, v)
#define WIPE_TWO(v) (_mm256_storeu_si256(first, v), _mm256_storeu_si256(last, v))
#define WIPE_FOUR(v)                                                 \
  (_mm256_storeu_si256(first, v), _mm256_storeu_si256(first + 1, v), \
   _mm256_storeu_si256(last - 1, v), _mm256_storeu_si256(last, v))
#define WIPE_LONG(v)                  \
  do {                                \
    _mm256_storeu_si256(first, v);    \
    WIPE_BODY(_mm256_store_si256, v); \
    _mm256_storeu_si256(last, v);     \
  } while (0)
  if (length == 32) {
    WIPE_NINETY_FILLS(WIPE_ONE);
  } else if (length <= 64) {
    WIPE_NINETY_FILLS(WIPE_TWO);
  } else if (length <= 128) {
    WIPE_NINETY_FILLS(WIPE_FOUR);
  } else {
    unsigned char* start;
    const std::size_t count =
        AlignedBody<32>(bytes, reinterpret_cast<unsigned char*>(last), &start);
    __m256i* const body = reinterpret_cast<__m256i*>(start);
    WIPE_NINETY_FILLS(WIPE_LONG);
  }
#undef WIPE_LONG
#undef WIPE_FOUR
#undef WIPE_TWO
#undef WIPE_ONE
}

#define WIPE_AVX512_TARGET __attribute__((target("avx512f,avx2")))

WIPE_AVX512_TARGET void WipeAvx512(unsigned char* bytes, std::uint32_t length) {
  if (length < 64) {
    WipeAvx2(bytes, length);
    return;
  }
  const __m512i fills[3] = {_mm512_set1_epi8(static_cast<char>(kValues[0])),
                            _mm512_set1_epi8(static_cast<char>(kValues[1])),
                            _mm512_set1_epi8(static_cast<char>(kValues[2]))};
  __m512i* const first = reinterpret_cast<__m512i*>(bytes);
  __m512i* const last = reinterpret_cast<__m512i*>(bytes + length - 64);
#define WIPE_ONE(v) _mm512_storeu_si512(first, v)
#define WIPE_TWO(v) (_mm512_storeu_si512(first, v), _mm512_storeu_si512(last, v))
#define WIPE_FOUR(v)                                                 \
  (_mm512_storeu_si512(first, v), _mm512_storeu_si512(first + 1, v), \
   _mm512_storeu_si512(last - 1, v), _mm512_storeu_si512(last, v))
#define WIPE_LONG(v)                  \
  do {                                \
    _mm512_storeu_si512(first, v);    \
    WIPE_BODY(_mm512_store_si512, v); \
    _mm512_storeu_si512(last, v);     \
  } while (0)
  if (length == 64) {
    WIPE_NINETY_FILLS(WIPE_ONE);
  } else if (length <= 128) {
    WIPE_NINETY_FILLS(WIPE_TWO);
  } else if (length <= 256) {
    WIPE_NINETY_FILLS(WIPE_FOUR);
  } else {
    unsigned char* start;
    const std::size_t count =
        AlignedBody<64>(bytes, reinterpret_cast<unsigned char*>(last), &start);
    __m512i* const body = reinterpret_cast<__m512i*>(start);
    WIPE_NINETY_FILLS(WIPE_LONG);
  }
#undef WIPE_LONG
#undef WIPE_FOUR
#undef WIPE_TWO
#undef WIPE_ONE
}

#undef WIPE_AVX512_TARGET
#undef WIPE_AVX2_TARGET
#undef WIPE_BODY
#undef WIPE_NINETY_FILLS

// Which of the vector forms the CPU and the operating system allow: 2 for AVX-512F, 1 for
// AVX2, 0 for neither (XCR0 says whether the YMM and ZMM registers are saved).
int VectorLevel() {
  const cpu_features::X86& cpu = cpu_features::Get();
  if (!cpu.HasAvx2()) return 0;
  return cpu.HasAvx512f() ? 2 : 1;
}

#endif  // WIPE_HAVE_X86_64

typedef void (*WipeFunction)(unsigned char* bytes, std::uint32_t length);

// The function for `form`, or null when this build or CPU cannot run it.
WipeFunction Lookup(Form form) {
#if WIPE_HAVE_X86_64
  static const int level = VectorLevel();
  if (form == Form::Avx512) return level >= 2 ? &WipeAvx512 : nullptr;
  if (form == Form::Avx2) return level >= 1 ? &WipeAvx2 : nullptr;
#else
  if (form != Form::Portable) return nullptr;
#endif
  return &WipePortable;
}

WipeFunction ChooseAutomatically() {
  for (Form form : {Form::Avx512, Form::Avx2}) {
    if (WipeFunction chosen = Lookup(form)) return chosen;
  }
  return &WipePortable;
}

void ResolveWipe(unsigned char* bytes, std::uint32_t length);

// The form in use. It starts at the resolver, which asks the CPU on the first wipe and
// replaces itself; every form writes the same bytes with the same fills, so a thread that
// still sees the resolver only makes the same choice again.
std::atomic<WipeFunction> g_wipe{&ResolveWipe};

void ResolveWipe(unsigned char* bytes, std::uint32_t length) {
  const WipeFunction chosen = ChooseAutomatically();
  g_wipe.store(chosen, std::memory_order_relaxed);
  chosen(bytes, length);
}

}  // namespace

void WipeMemory(void* memory, std::uint32_t length) {
  if (length == 0) return;
  g_wipe.load(std::memory_order_relaxed)(static_cast<unsigned char*>(memory), length);
}

namespace wipe_memory_detail {

const char* Name(Form form) {
  switch (form) {
    case Form::Portable:
      return "Portable";
    case Form::Avx2:
      return "Avx2";
    case Form::Avx512:
      return "Avx512";
  }
  return "unknown";
}

bool IsAvailable(Form form) { return Lookup(form) != nullptr; }

bool UseForm(Form form) {
  const WipeFunction chosen = Lookup(form);
  if (chosen == nullptr) return false;
  g_wipe.store(chosen, std::memory_order_relaxed);
  return true;
}

void UseAutomaticForm() { g_wipe.store(ChooseAutomatically(), std::memory_order_relaxed); }

}  // namespace wipe_memory_detail
