// The build conditions that decide which instruction-set code and which assembly this build
// contains, named once for the whole components library (and for its tests and benchmarks).
// Each is 1 or 0. Internal: not installed.
#pragma once

// GCC or Clang: inline asm barriers, function target attributes, <cpuid.h>, vector types.
#if defined(__GNUC__) || defined(__clang__)
#define SECUREBLOCKS_GNU_COMPATIBLE 1
#else
#define SECUREBLOCKS_GNU_COMPATIBLE 0
#endif

// x86 (32 or 64 bits) with GCC or Clang: CPUID and XGETBV are read, and the stack scrub is
// one of the assembly routines in scrub/.
#if (defined(__x86_64__) || defined(__i386__)) && SECUREBLOCKS_GNU_COMPATIBLE
#define SECUREBLOCKS_X86 1
#else
#define SECUREBLOCKS_X86 0
#endif

// x86-64 with GCC or Clang, not Windows: the AVX2 and AVX-512 wipes and the SHA-extension and
// AVX2 compressions. Windows is left out: MinGW GCC does not keep the stack aligned for the
// AVX registers it spills, and the Windows ABI does not promise the 32-byte alignment.
#if defined(__x86_64__) && SECUREBLOCKS_GNU_COMPATIBLE && !defined(_WIN32)
#define SECUREBLOCKS_X86_64_VECTOR 1
#else
#define SECUREBLOCKS_X86_64_VECTOR 0
#endif

// The calling convention of the scrub's assembly; CMake compiles the matching file of scrub/
// (System V x86-64, Windows x64, or i686 System V on ELF) and no other.
#if SECUREBLOCKS_X86 && defined(__x86_64__) && defined(_WIN32)
#define SECUREBLOCKS_SCRUB_WIN64 1
#else
#define SECUREBLOCKS_SCRUB_WIN64 0
#endif
#if SECUREBLOCKS_X86 && defined(__x86_64__) && !defined(_WIN32)
#define SECUREBLOCKS_SCRUB_SYSV_X86_64 1
#else
#define SECUREBLOCKS_SCRUB_SYSV_X86_64 0
#endif
#if SECUREBLOCKS_X86 && defined(__i386__) && !defined(_WIN32)
#define SECUREBLOCKS_SCRUB_I686 1
#else
#define SECUREBLOCKS_SCRUB_I686 0
#endif
#define SECUREBLOCKS_SCRUB_ASSEMBLY \
  (SECUREBLOCKS_SCRUB_WIN64 || SECUREBLOCKS_SCRUB_SYSV_X86_64 || SECUREBLOCKS_SCRUB_I686)

// 64-bit Arm with GCC or Clang on Linux: the Armv8 SHA-2 compression, found through the
// kernel's AT_HWCAP.
#if defined(__aarch64__) && SECUREBLOCKS_GNU_COMPATIBLE && defined(__linux__)
#define SECUREBLOCKS_ARM_SHA2 1
#else
#define SECUREBLOCKS_ARM_SHA2 0
#endif

// s390x with GCC or Clang on Linux: the scrub also clears the vector registers where the
// kernel reports the vector facility (AT_HWCAP).
#if defined(__s390x__) && SECUREBLOCKS_GNU_COMPATIBLE && defined(__linux__)
#define SECUREBLOCKS_S390X_VECTOR 1
#else
#define SECUREBLOCKS_S390X_VECTOR 0
#endif

// AddressSanitizer builds (GCC says so with a macro, Clang with __has_feature): their
// interceptors and unoptimised frames use more stack than the scrub depths are measured for.
#if defined(__SANITIZE_ADDRESS__)
#define SECUREBLOCKS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SECUREBLOCKS_SANITIZED 1
#endif
#endif
#ifndef SECUREBLOCKS_SANITIZED
#define SECUREBLOCKS_SANITIZED 0
#endif

// Never inlined: a first call's slow path, kept out of the callers' fast paths.
#if SECUREBLOCKS_GNU_COMPATIBLE
#define SECUREBLOCKS_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define SECUREBLOCKS_NOINLINE __declspec(noinline)
#else
#define SECUREBLOCKS_NOINLINE
#endif

// Always inlined: the scrub starts right below the entry point's frame even in an
// unoptimised build.
#if SECUREBLOCKS_GNU_COMPATIBLE
#define SECUREBLOCKS_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define SECUREBLOCKS_ALWAYS_INLINE inline
#endif
