// The character-width names of the narrow-character build: text is bytes, `_T` leaves a
// literal unchanged and `_tcscmp` is `strcmp`.
#pragma once

#include <cstring>

typedef char TCHAR;
typedef const TCHAR* LPCTSTR;
typedef TCHAR* LPTSTR;

#ifndef _T
#define _T(text) text
#endif

#ifndef _tcscmp
#define _tcscmp std::strcmp
#endif
