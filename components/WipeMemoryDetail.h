// The wipe's pattern, named once for WipeMemory and for the benchmark that measures it
// against bare stores, and the test seam that picks its store width. Not installed.
#pragma once

#include <cstdint>

namespace wipe_memory_detail {

// Each cycle writes these three values over the whole range, in order; the range ends zero.
constexpr int kCycles = 30;
constexpr unsigned char kValues[3] = {0x00, 0xFF, 0x00};

// The store widths WipeMemory can use. By default the first wipe picks the widest one the
// CPU and the operating system allow; tests force each one in turn. All write the same
// bytes with the same fills.
enum class Form { Portable, Avx2, Avx512 };
constexpr Form kAllForms[] = {Form::Portable, Form::Avx2, Form::Avx512};

const char* Name(Form form);

// True when this build contains `form` and the CPU can run it; always true for Portable.
bool IsAvailable(Form form);

// Makes later wipes use `form`; false, and nothing changes, when it is not available.
bool UseForm(Form form);

// Puts back the form the process picks by itself.
void UseAutomaticForm();

}  // namespace wipe_memory_detail
