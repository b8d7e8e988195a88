/// \file
/// The export macro SECUREBLOCKS_API, and the check that the compiler is in C++17 mode.
///
/// Every public header includes this one. CMake users get C++17 from the targets themselves;
/// other builds (pkg-config, a plain compiler line) must ask for it: an older mode stops the
/// build with an error that says so.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "SecureBlocks needs C++17 or later: compile with -std=c++17 (or /std:c++17)"
#endif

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
/// \brief Marks the declarations that make up the public interface.
///
/// The libraries are compiled with hidden visibility, so in the shared library
/// (SECUREBLOCKS_SHARED, which the build gives to the library and to its users) only what is
/// marked is exported: `__declspec(dllexport)` while building it on Windows and
/// `__declspec(dllimport)` for its users there, default visibility elsewhere. In the static
/// library it is empty: everything stays hidden, and a shared library that links the static
/// one exports none of it.
#define SECUREBLOCKS_API
#endif
