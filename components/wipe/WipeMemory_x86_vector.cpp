// The vector forms of WipeMemory on x86-64: one body for any store width, built twice, with
// 32-byte stores (AVX2) and with 64-byte stores (AVX-512F), each in a function with its own
// target attribute so that the rest of the library keeps the baseline instruction set. A fill
// of n bytes stores the first and the last vector unaligned (overlapping where n is not a
// multiple of the width) and, between them, the fewest stores that cover the rest: one or two
// up to four widths, else aligned ones, so that in a long range no store but the two at the
// ends splits a cache line. The size class is decided once per wipe, outside the 90 fills.
#include "wipe/WipeForms.h"

#if SECUREBLOCKS_X86_64_VECTOR

#include <cstddef>

namespace wipe_memory_internal {
namespace {

// GCC and Clang vector types: an assignment of one is a single store of the widest register
// the enclosing function's target has, so the body needs no intrinsic of either width. The
// packed wrapper makes the store an unaligned one (an alignment attribute on a typedef would
// be lost in a template argument).
typedef unsigned char Bytes32 __attribute__((vector_size(32), may_alias));
typedef unsigned char Bytes64 __attribute__((vector_size(64), may_alias));
template <typename Vector>
struct __attribute__((packed, may_alias)) Unaligned {
  Vector value;
};

// How one fill covers the range with vectors of its width W: one store (n = W), the first
// and the last (n <= 2W), those and the second (n <= 3W), and the last but one (n <= 4W), or
// the first, an aligned body and the last.
enum class Stores { One, Two, Three, Four, Long };

template <typename Vector>
struct Places {
  Unaligned<Vector>* first;
  Unaligned<Vector>* last;
  Vector* body;       // the Long form: the first aligned vector after `first` starts
  std::size_t count;  // and the number of aligned stores from there
};

template <Stores stores, typename Vector>
SECUREBLOCKS_ALWAYS_INLINE void Fill(const Places<Vector>& at, const Vector& v) {
  at.first[0].value = v;
  if (stores == Stores::Three || stores == Stores::Four) at.first[1].value = v;
  if (stores == Stores::Four) at.last[-1].value = v;
  if (stores == Stores::Long) {
    for (std::size_t i = 0; i < at.count; ++i) {
      at.body[i] = v;
      __asm__("" : : "r"(at.body + i));  // keeps the loop from becoming a call to memset
    }
  }
  if (stores != Stores::One) at.last[0].value = v;
}

template <Stores stores, typename Vector>
SECUREBLOCKS_ALWAYS_INLINE void NinetyFills(unsigned char* bytes, const Places<Vector>& at) {
  // A vector plus a scalar adds it to every element: each value in every byte.
  const Vector v0 = Vector{} + kValues[0];
  const Vector v1 = Vector{} + kValues[1];
  const Vector v2 = Vector{} + kValues[2];
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    Fill<stores>(at, v0);
    AssumeRead(bytes);
    Fill<stores>(at, v1);
    AssumeRead(bytes);
    Fill<stores>(at, v2);
    AssumeRead(bytes);
  }
}

// The body of both forms; `length` >= the width.
template <typename Vector>
SECUREBLOCKS_ALWAYS_INLINE void WipeWithVectors(unsigned char* bytes, std::uint32_t length) {
  constexpr std::size_t width = sizeof(Vector);
  Places<Vector> at = {reinterpret_cast<Unaligned<Vector>*>(bytes),
                       reinterpret_cast<Unaligned<Vector>*>(bytes + length - width), nullptr, 0};
  if (length == width) {
    NinetyFills<Stores::One>(bytes, at);
  } else if (length <= 2 * width) {
    NinetyFills<Stores::Two>(bytes, at);
  } else if (length <= 3 * width) {
    NinetyFills<Stores::Three>(bytes, at);
  } else if (length <= 4 * width) {
    NinetyFills<Stores::Four>(bytes, at);
  } else {
    // The next multiple of the width strictly above `bytes` (the first store covers up to
    // there), and enough aligned stores from there that the last store covers the rest.
    unsigned char* body = bytes + (width - (reinterpret_cast<std::uintptr_t>(bytes) & (width - 1)));
    const unsigned char* last = bytes + length - width;
    at.body = reinterpret_cast<Vector*>(body);
    at.count = last > body ? (static_cast<std::size_t>(last - body) + width - 1) / width : 0;
    NinetyFills<Stores::Long>(bytes, at);
  }
}

}  // namespace

__attribute__((target("avx2"))) void WipeAvx2(unsigned char* bytes, std::uint32_t length) {
  if (length < 32) {
    WipePortable(bytes, length);
    return;
  }
  WipeWithVectors<Bytes32>(bytes, length);
}

// Between 64 and 128 bytes, two 64-byte stores overlap and one of them splits a cache line
// (for a start on a line), where three or four 32-byte stores split none: those are faster.
__attribute__((target("avx512f,avx2"))) void WipeAvx512(unsigned char* bytes,
                                                        std::uint32_t length) {
  if (length < 64 || (length > 64 && length < 128)) {
    WipeAvx2(bytes, length);
    return;
  }
  WipeWithVectors<Bytes64>(bytes, length);
}

}  // namespace wipe_memory_internal

#endif  // SECUREBLOCKS_X86_64_VECTOR
