// The run-time type name of a class in the one form this system prints: the word "class",
// one blank and the class name, whatever the compiler's own spelling of `type_info::name`.
#pragma once

#include <string>
#include <typeinfo>

namespace platform {

// "class CMyStringTest" for the type of a CMyStringTest, on every compiler.
std::string ClassName(const std::type_info& type);

// The same normalisation on a raw `type_info::name` text; exposed so that tests can feed it
// the spellings of other compilers (an Itanium mangled name, or MSVC's "class X").
std::string ClassNameFromRaw(const char* raw);

}  // namespace platform
