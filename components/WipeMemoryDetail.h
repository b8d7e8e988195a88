// The wipe's pattern, named once for WipeMemory and for the benchmark that measures it
// against bare stores, and the test seam that picks its store width. Not installed.
#pragma once

#include <cstdint>

#include "cpu/Dispatch.h"

namespace wipe_memory_detail {

// Each cycle writes these three values over the whole range, in order; the range ends zero.
constexpr int kCycles = 30;
constexpr unsigned char kValues[3] = {0x00, 0xFF, 0x00};

// The store widths WipeMemory can use. By default the first wipe picks the widest one the
// CPU and the operating system allow; tests force each one in turn with `g_forms.Use`. All
// write the same bytes with the same fills.
enum class Form { Portable, Avx2, Avx512 };

typedef void (*WipeFunction)(unsigned char* bytes, std::uint32_t length);

// The forms, widest first (wipe/WipeMemory_dispatch.cpp).
extern cpu::Dispatch<Form, WipeFunction> g_forms;

}  // namespace wipe_memory_detail
