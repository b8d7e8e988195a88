// The 84 checks of the secure string, in eight groups. Each condition is written exactly as
// its label must read, so the layout inside CHECK is not to be reformatted.
#include "MyStringTest.h"

#include <string.h>

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>

// Runs the groups one after another, from construction to wiping. Each group builds its own local
// strings from literals, applies one kind of operation and compares the result with the expected
// text, so no string passes from one group to the next and none relies on an earlier group having
// run.
void CMyStringTest::run() {
  testConstruction();
  testConversion();
  testIndexing();
  testAssignment();
  testConcatenation();
  testSubstrings();
  testSearch();
  testWipe();
}

// clang-format off

void CMyStringTest::testConstruction() {
  CMyString s0;
  CHECK(s0.GetLength() == 0);
  CHECK(s0.IsEmpty() ? true : false);

  LPCTSTR t1 = _T("onetwothree");
  CMyString s1(t1);
  CHECK(s1 == t1);

  // The count cuts inside the source text: 6 of its 11 characters, "one" plus "two", with no NUL
  // at the cut.
  CMyString s2(t1, 6);
  CHECK(s2 == _T("onetwo"));

  CMyString s3(s1);
  CHECK(s3 == s1);

  // Goes through CString in both directions: built from one here, converted back to one in the
  // check.
  CString t2(_T("fourfivesix"));
  CMyString s4(t2);
  CHECK(CString(s4) == t2);
}

void CMyStringTest::testConversion() {
  LPCTSTR t1 = _T("alphabravocharliedelta");
  const CMyString s1(t1);
  CString v1 = s1;
  CHECK(v1 == t1);

  CMyString s2(t1);
  LPCTSTR t2 = _T("echofoxgolf");
  s2 = t2;
  CHECK(s2 == t2);

  CMyString s3(t2);
  CHECK(_tcscmp(t2, LPCTSTR(s3)) == 0 ? true : false);
}

void CMyStringTest::testIndexing() {
  LPCTSTR t1 = _T("abcdefghijklmnopqrstuvwxyz");
  CMyString s1(t1);
  for (int i = 0; i < 26; ++i) {
    CHECK(s1[i] == t1[i]);
  }

  // The 26 dashes give every index of the loop an existing character to replace.
  CMyString s2(_T("--------------------------"));
  for (int i = 0; i < 26; ++i) {
    s2.SetAt(i, t1[i]);
    CHECK(s2[i] == t1[i]);
  }
}

void CMyStringTest::testAssignment() {
  CMyString s1(_T("one"));
  CMyString s2(s1);
  CHECK(s1 == s2);

  // The value shrinks from three characters to one, so the length check tells replacement of the
  // whole text from an overwrite of its first character.
  s1 = _T('x');
  CHECK(s1.GetLength() == 1);
  CHECK(s1[0] == TCHAR('x'));

  LPCTSTR t3 = _T("ABC123acb!@#");
  CMyString s3(t3);
  CHECK(_tcscmp(t3, LPCTSTR(s3)) == 0 ? true : false);

  // The unsigned array selects CString's `const unsigned char*` constructor, since its text
  // template accepts plain `char` only.
  const unsigned char t4[] = "yada-yada";
  CMyString s4 = CString(t4);
  CHECK(::strcmp(s4, (const char *)t4) == 0 ? true : false);
}

void CMyStringTest::testConcatenation() {
  CMyString s1(_T("one "));
  CMyString s2(_T("plus one is two"));
  s1 += s2;
  CHECK(s1 == _T("one plus one is two"));

  CMyString s3(_T("cow"));
  s3 += _T('s');
  CHECK(s3 == _T("cows"));

  CMyString s4(_T("Fish"));
  s4 += _T(" and chips");
  CHECK(s4 == _T("Fish and chips"));

  CMyString s5(_T("Black"));
  CMyString s6(_T(" and white"));
  CMyString s7 = s5 + s6;
  CHECK(s7 == _T("Black and white"));

  CMyString s8(_T("dog"));
  CMyString s9 = s8 + _T('s');
  CHECK(s9 == _T("dogs"));

  CMyString s10(_T("ats"));
  // With a `char` on the left, the operator cannot be a member of the string class.
  CMyString s11 = _T('c') + s10;
  CHECK(s11 == _T("cats"));

  CMyString s12(_T("Yin and"));
  CMyString s13 = s12 + _T(" yang");
  CHECK(s13 == _T("Yin and yang"));

  CMyString s14(_T("Butthead"));
  CMyString s15 = _T("Beavis and ") + s14;
  CHECK(s15 == _T("Beavis and Butthead"));
}

void CMyStringTest::testSubstrings() {
  CMyString s1(_T("1234567890"));
  // Positions count from 0, so position 3 is the '4'.
  CHECK(s1.Mid(3,3) == _T("456"));
  CHECK(s1.Left(3) == _T("123"));
  CHECK(s1.Right(3) == _T("890"));

  CMyString s2(_T("   blablaBLA   "));
  // Trimming the right end first lets the next check show that the leading blanks are still there.
  s2.TrimRight();
  CHECK(s2 == _T("   blablaBLA"));
  s2.TrimLeft();
  CHECK(s2 == _T("blablaBLA"));
  s2.MakeLower();
  CHECK(s2 == _T("blablabla"));
}

void CMyStringTest::testSearch() {
  CMyString s1(_T("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  int x1 = s1.FindChar(_T('C'));
  CHECK(x1 == 2);
  int x2 = s1.Find(_T('E'));
  CHECK(x2 == 4);
  // A match reports where it starts: 26 letters less the 3 sought gives 23.
  int x3 = s1.Find(_T("XYZ"));
  CHECK(x3 == 23);
}

void CMyStringTest::testWipe() {
  LPCTSTR t1 = _T("that's all, folks!");
  CMyString s1(t1);
  s1.Wipe();
  CHECK(s1 != t1);
}

// clang-format on
