// Demangles where the compiler mangles (the Itanium C++ ABI of GCC and Clang) and adds the
// "class " prefix that MSVC already writes.
#include "TypeName.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__GNUG__) && !defined(_MSC_VER)
#include <cxxabi.h>
#define PLATFORM_ITANIUM_DEMANGLE 1
#endif

namespace platform {

namespace {

std::string Demangle(const char* raw) {
#ifdef PLATFORM_ITANIUM_DEMANGLE
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                              std::free);
  if (status == 0 && text) return std::string(text.get());
#endif
  return std::string(raw);
}

}  // namespace

std::string ClassNameFromRaw(const char* raw) {
  static const char kPrefix[] = "class ";
  // MSVC's spelling: "class X" is already the final form; "struct X" becomes "class X", since
  // the printed name says "class" for every class type.
  if (std::strncmp(raw, kPrefix, sizeof kPrefix - 1) == 0) return std::string(raw);
  if (std::strncmp(raw, "struct ", 7) == 0) return kPrefix + std::string(raw + 7);
  return kPrefix + Demangle(raw);
}

std::string ClassName(const std::type_info& type) { return ClassNameFromRaw(type.name()); }

}  // namespace platform
