// The public headers beside <windows.h>. The build compiles this file four times: with
// <windows.h> before and after the public headers (WINDOWS_HEADERS_FIRST 1 or 0), with and
// without UNICODE. The public headers declare no character-width names, so the platform's
// own (wide under UNICODE) and the components' narrow API coexist in either order; the
// opt-in <SecureBlocks/TChar.h> joins them where the platform's names are narrow.
#if WINDOWS_HEADERS_FIRST
#include <windows.h>
#endif

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>
#ifndef UNICODE
#include <SecureBlocks/TChar.h>
#endif

#if !WINDOWS_HEADERS_FIRST
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

namespace {

#ifdef UNICODE
using PlatformChar = wchar_t;
#else
using PlatformChar = char;
#endif

// TEST pastes its arguments; this expands VARIANT first.
#define INCLUDE_ORDER_TEST(variant) TEST(WindowsHeaders, variant)

INCLUDE_ORDER_TEST(VARIANT) {
  static_assert(std::is_same<TCHAR, PlatformChar>::value, "TCHAR is the platform's own");

  // The components take narrow text whatever the platform's width names are.
  const CMyString secret("narrow text");
  EXPECT_EQ(secret.GetLength(), 11);
  EXPECT_EQ(std::strcmp(static_cast<const char*>(secret), "narrow text"), 0);
  const CString plain = secret;
  EXPECT_EQ(plain.Find("text"), 7);

  // The platform's width-dependent API, here wide or narrow as UNICODE says.
  EXPECT_EQ(lstrlen(TEXT("four")), 4);

#ifndef UNICODE
  // Where the width names are narrow, the opt-in header's and the platform's are one.
  const LPCTSTR text = _T("abc");
  EXPECT_EQ(_tcscmp(text, static_cast<LPCTSTR>(CMyString(_T("abc")))), 0);
#endif
}

}  // namespace
