/// \file
/// The character-width names (`TCHAR`, `LPCTSTR`, `LPTSTR`, `_T`, `_tcscmp`) for code that
/// wants to write against the components in that style. The public headers do not include
/// this one: they spell their types `char` and `const char*`, so that they never meet a
/// platform's own width names. Include it only where you ask for the names.
///
/// The components are narrow-character only: text is bytes, `_T` leaves a literal unchanged
/// and `_tcscmp` is `strcmp`. On Windows the names are the platform's own (<tchar.h>, and the
/// same typedefs <windows.h> declares), so the header goes with <windows.h> in either order; a
/// build that asks for the wide names there (UNICODE or _UNICODE) is refused.
#pragma once

#include <cstring>

#if defined(_WIN32) && (defined(UNICODE) || defined(_UNICODE))

static_assert(false,
              "<SecureBlocks/TChar.h>: the components are narrow-character only; their width "
              "names cannot be the wide ones that UNICODE or _UNICODE selects. Include the "
              "public headers without this one, or build this file without UNICODE/_UNICODE.");

#else

#if defined(_WIN32)
#include <tchar.h>
#else
// The names <tchar.h> gives on Windows: reserved identifiers, as they are there.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#ifndef _T
#define _T(text) text  ///< A text literal as narrow characters: unchanged.
#endif
#ifndef _tcscmp
#define _tcscmp std::strcmp  ///< Comparison of narrow text: std::strcmp.
#endif
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

// The same declarations as <windows.h>'s narrow ones: repeating a typedef of the same type is
// allowed, so either header may come first.
typedef char TCHAR;            ///< A character of text: a byte.
typedef const TCHAR* LPCTSTR;  ///< Read-only NUL-terminated text.
typedef TCHAR* LPTSTR;         ///< Writable NUL-terminated text.

#endif
