// SECUREBLOCKS_API marks the declarations that make up the public interface. The libraries
// are compiled with hidden visibility, so in the shared library (SECUREBLOCKS_SHARED, which
// the build gives to the library and to its users) only what is marked is exported. In the
// static library it is empty: everything stays hidden, and a shared library that links the
// static one exports none of it.
#pragma once

#if defined(SECUREBLOCKS_SHARED)
#if defined(_WIN32)
#if defined(SECUREBLOCKS_BUILDING)
#define SECUREBLOCKS_API __declspec(dllexport)
#else
#define SECUREBLOCKS_API __declspec(dllimport)
#endif
#else
#define SECUREBLOCKS_API __attribute__((visibility("default")))
#endif
#else
#define SECUREBLOCKS_API
#endif
