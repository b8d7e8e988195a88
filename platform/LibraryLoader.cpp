// POSIX implementation of the run-time library loading; Windows has its own.
#include "LibraryLoader.h"

#if !defined(_WIN32) && defined(SECUREBLOCKS_STATIC_LIBC)

// A program linked against a static C library has no run-time loader, and linking one in
// would make it depend on the shared libraries of the C library it was built with after all:
// nothing can be loaded here.
HMODULE LoadLibraryA(const char*) { return nullptr; }

FARPROC GetProcAddress(HMODULE, const char*) { return nullptr; }

#elif !defined(_WIN32)

#include <dlfcn.h>

#include <cstring>

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module == nullptr || procName == nullptr) return nullptr;
  void* symbol = dlsym(module, procName);
  // An object pointer and a function pointer have the same representation on every POSIX
  // system (dlsym relies on it); copy the bits rather than cast between the two kinds.
  FARPROC function = nullptr;
  static_assert(sizeof function == sizeof symbol, "function and object pointers differ in size");
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

#endif
