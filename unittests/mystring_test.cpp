// The secure string: sharing and wiping, counts, search, concatenation, comparison, the
// independence of the plain values it hands out, and its suite as the runner prints it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>
#include "MyStringTest.h"
#include "TrimAndCaseCases.h"

namespace {

LPCTSTR Chars(const CMyString& s) { return static_cast<LPCTSTR>(s); }

std::string Content(const CMyString& s) {
  return std::string(Chars(s), static_cast<std::size_t>(s.GetLength()));
}

std::string Content(const CString& s) {
  return std::string(static_cast<LPCTSTR>(s), static_cast<std::size_t>(s.GetLength()));
}

TEST(CMyString, WipingOneOfTwoSharingStringsLeavesTheOtherIntact) {
  // The three ways to end up sharing a buffer, each with the two wipes of one holder.
  const std::vector<std::function<void(CMyString&)>> wipes = {
      [](CMyString& s) { s.Wipe(); },
      [](CMyString& s) { s = TCHAR('z'); },
  };
  for (std::size_t w = 0; w < wipes.size(); ++w) {
    SCOPED_TRACE(w == 0 ? "Wipe" : "assignment from a character");
    {
      CMyString original("shared secret");
      CMyString copy(original);
      ASSERT_EQ(Chars(copy), Chars(original));
      wipes[w](copy);
      EXPECT_EQ(Content(original), "shared secret") << "copy construction";
    }
    {
      const CString plain("shared secret");
      CMyString secure(plain);
      ASSERT_EQ(Chars(secure), static_cast<LPCTSTR>(plain));
      wipes[w](secure);
      EXPECT_EQ(Content(plain), "shared secret") << "construction from a CString";
    }
    {
      CMyString original("shared secret");
      CMyString assigned("other");
      assigned = original;
      ASSERT_EQ(Chars(assigned), Chars(original));
      wipes[w](original);
      EXPECT_EQ(Content(assigned), "shared secret") << "wiping assignment";
    }
  }
  CMyString survivor("kept");
  { const CMyString doomed(survivor); }
  EXPECT_EQ(Content(survivor), "kept") << "destruction of a sharing copy";
}

TEST(CMyString, WipeKeepsTheLengthAndLeavesNulsInPlace) {
  CMyString s("that's all, folks!");
  const CMyString before(s);
  s.Wipe();  // shared: the wipe takes a private copy first
  LPCTSTR storage = Chars(s);
  s.Wipe();  // private now: the wipe works where the characters are
  EXPECT_EQ(Chars(s), storage);
  EXPECT_EQ(s.GetLength(), 18);
  EXPECT_EQ(s.IsEmpty(), 0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(s[i], '\0') << "position " << i;
  EXPECT_EQ(Content(s), std::string(18, '\0'));
  EXPECT_FALSE(s == "that's all, folks!");
  EXPECT_TRUE(s != "that's all, folks!");
  for (int c = 0; c < 256; ++c) EXPECT_EQ(s.FindChar(static_cast<TCHAR>(c)), -1) << c;
  EXPECT_EQ(Content(before), "that's all, folks!");
  // Appending places the new characters after the NULs.
  s += "!";
  EXPECT_EQ(Content(s), std::string(18, '\0') + "!");

  CMyString empty;
  empty.Wipe();
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_EQ(empty.IsEmpty(), 1);
}

TEST(CMyString, Counts) {
  const CMyString empty;
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_EQ(empty.IsEmpty(), 1);
  EXPECT_EQ(Content(CMyString("abcdef", 0)), "");
  EXPECT_EQ(CMyString("abcdef", 0).IsEmpty(), 1);
  EXPECT_EQ(Content(CMyString("abcdef", 4)), "abcd");
  EXPECT_EQ(Content(CMyString("ab\0cd", 5)), std::string("ab\0cd", 5));
  EXPECT_EQ(Content(CMyString(static_cast<LPCTSTR>(nullptr))), "");
  for (const char* before : {"", "a", "a much longer content"}) {
    CMyString s(before);
    s = TCHAR('x');
    EXPECT_EQ(s.GetLength(), 1) << before;
    EXPECT_EQ(s[0], 'x') << before;
  }
}

TEST(CMyString, Search) {
  const CMyString s("abcabcXYZabc");
  EXPECT_EQ(s.FindChar('b'), 1);
  EXPECT_EQ(s.Find('b'), 1);
  EXPECT_EQ(s.Find("bc"), 1);
  EXPECT_EQ(s.Find("XYZ"), 6);
  EXPECT_EQ(s.FindChar('q'), -1);
  EXPECT_EQ(s.Find('q'), -1);
  EXPECT_EQ(s.Find("abd"), -1);
  EXPECT_EQ(s.FindChar('\0'), -1);
  // FindChar stops at the first NUL; Find searches all the characters.
  CMyString cut("abc#def");
  cut.SetAt(3, '\0');
  EXPECT_EQ(cut.FindChar('e'), -1);
  EXPECT_EQ(cut.Find('e'), 5);
  EXPECT_EQ(cut.FindChar('c'), 2);
}

TEST(CMyString, ConcatenationsLeaveTheirOperandsUnchanged) {
  const CMyString a("left");
  const CMyString b("right");
  const CMyString empty;
  EXPECT_EQ(Content(a + b), "leftright");
  EXPECT_EQ(Content(a + TCHAR('!')), "left!");
  EXPECT_EQ(Content(TCHAR('!') + b), "!right");
  EXPECT_EQ(Content(a + "+text"), "left+text");
  EXPECT_EQ(Content("text+" + b), "text+right");
  EXPECT_EQ(Content(a + empty), "left");
  EXPECT_EQ(Content(empty + b), "right");
  EXPECT_EQ(Content(a + static_cast<LPCTSTR>(nullptr)), "left");
  EXPECT_EQ(Content(a + a), "leftleft");
  EXPECT_EQ(Content(a), "left");
  EXPECT_EQ(Content(b), "right");
  EXPECT_EQ(Content(empty), "");
}

TEST(CMyString, AppendingAndAssigningFromItself) {
  CMyString s("abc");
  s += s;
  EXPECT_EQ(Content(s), "abcabc");
  s += Chars(s) + 3;
  EXPECT_EQ(Content(s), "abcabcabc");
  s += TCHAR('!');
  EXPECT_EQ(Content(s), "abcabcabc!");
  s = Chars(s) + 6;  // text inside the string that is assigned
  EXPECT_EQ(Content(s), "abc!");
  const CMyString& same = s;
  s = same;
  EXPECT_EQ(Content(s), "abc!") << "self-assignment";
  s = static_cast<LPCTSTR>(nullptr);
  EXPECT_EQ(Content(s), "");
  CMyString other("other");
  const CMyString holder(other);
  other += "!";
  EXPECT_EQ(Content(other), "other!");
  EXPECT_EQ(Content(holder), "other") << "appending to one of two sharing strings";
}

TEST(CMyString, ComparisonIsCaseSensitive) {
  const CMyString lower("abc");
  EXPECT_TRUE(lower == "abc");
  EXPECT_FALSE(lower == "ABC");
  EXPECT_TRUE(lower != "ABC");
  EXPECT_FALSE(lower != "abc");
  EXPECT_TRUE(lower == CMyString("abc"));
  EXPECT_FALSE(lower == CMyString("abC"));
  EXPECT_FALSE(lower == CMyString("abcd"));
  EXPECT_FALSE(lower == "ab");
}

// Every form of == and != gives the platform string's answer: Compare of the characters up to
// the first NUL of each operand. The pairs differ in each position, in length, in case, in
// bytes above 0x7F, and behind an embedded NUL (where they compare equal).
TEST(CMyString, EveryComparisonFormAnswersAsThePlatformCompare) {
  const std::vector<std::string> texts = {
      std::string(),
      "a",
      "A",
      "ab",
      "abc",
      "abd",
      "bbc",
      "abcd",
      std::string(1, '\xE9') + "bc",
      "ab\xE9",
      std::string("ab\0c", 4),
      std::string("ab\0d", 4),
      std::string("\0abc", 4),
      std::string(3, '\0'),
      std::string(40, 'x'),
      std::string(39, 'x') + "y",
  };
  for (const std::string& left : texts) {
    for (const std::string& right : texts) {
      SCOPED_TRACE(testing::Message() << '"' << left << "\" against \"" << right << '"');
      const CMyString a(left.data(), static_cast<int>(left.size()));
      const CMyString b(right.data(), static_cast<int>(right.size()));
      const CString plainB(right.data(), static_cast<int>(right.size()));
      LPCTSTR textB = right.c_str();
      const bool same = CString(left.data(), static_cast<int>(left.size())).Compare(textB) == 0;
      EXPECT_EQ(a == b, same);
      EXPECT_EQ(a != b, !same);
      EXPECT_EQ(a == textB, same);
      EXPECT_EQ(textB == a, same);
      EXPECT_EQ(a != textB, !same);
      EXPECT_EQ(textB != a, !same);
      EXPECT_EQ(a == plainB, same);
      EXPECT_EQ(plainB == a, same);
      EXPECT_EQ(a != plainB, !same);
      EXPECT_EQ(plainB != a, !same);
    }
  }
  const CMyString empty;
  EXPECT_TRUE(empty == static_cast<LPCTSTR>(nullptr)) << "null text counts as empty";
  EXPECT_TRUE(static_cast<LPCTSTR>(nullptr) == empty);
  EXPECT_TRUE(CMyString("x") != static_cast<LPCTSTR>(nullptr));
  CMyString wiped("secret");
  wiped.Wipe();
  EXPECT_TRUE(wiped == "") << "a wiped string is all NULs";
  EXPECT_TRUE(wiped != "secret");
  EXPECT_TRUE("secret" != wiped);
}

TEST(CMyString, PlainValuesItHandsOutAreIndependent) {
  CMyString s("0123456789");
  const std::vector<std::function<CString()>> handed = {
      [&] { return s.Left(4); },
      [&] { return s.Right(4); },
      [&] { return s.Mid(2, 4); },
      [&] { return s.Mid(0, 10); },
      [&] { return static_cast<const CMyString&>(s).operator CString(); },
  };
  for (std::size_t i = 0; i < handed.size(); ++i) {
    CString plain = handed[i]();
    plain.SetAt(0, 'X');
    plain += "tail";
    plain.MakeLower();
    EXPECT_EQ(Content(s), "0123456789") << "value " << i;
  }
  EXPECT_EQ(Content(s.Left(3)), "012");
  EXPECT_EQ(Content(s.Right(3)), "789");
  EXPECT_EQ(Content(s.Mid(3, 3)), "345");
  // The modifiable reference is the inner string itself.
  CString& inner = s;
  inner.SetAt(0, 'X');
  EXPECT_EQ(Content(s), "X123456789");
}

TEST(CMyString, InPlaceEdits) {
  CMyString s("  Mixed CASE  ");
  const CMyString copy(s);
  s.TrimRight();
  EXPECT_EQ(Content(s), "  Mixed CASE");
  s.TrimLeft();
  EXPECT_EQ(Content(s), "Mixed CASE");
  s.MakeLower();
  EXPECT_EQ(Content(s), "mixed case");
  s.SetAt(0, 'M');
  EXPECT_EQ(Content(s), "Mixed case");
  EXPECT_EQ(Content(copy), "  Mixed CASE  ");
  // The trims wipe what they drop: the block holds nothing behind the terminator.
  CMyString t("   abc   ");
  LPCTSTR block = Chars(t);
  t.TrimRight();
  t.TrimLeft();
  EXPECT_EQ(Chars(t), block);
  EXPECT_EQ(std::string(block, 10), std::string("abc\0\0\0\0\0\0\0", 10));
}

// The platform string's table of trims and case changes, through the secure string: on a
// block the string holds alone, and on one that a plain copy shares (which keeps its text).
TEST(CMyString, TrimsAndMakeLowerAnswerAsThePlatformString) {
  const std::pair<const char*, void (CMyString::*)()> edits[] = {
      {"TrimLeft", &CMyString::TrimLeft},
      {"TrimRight", &CMyString::TrimRight},
      {"MakeLower", &CMyString::MakeLower},
  };
  for (const TrimAndCaseCase& c : kTrimAndCaseCases) {
    const char* const expected[] = {c.left, c.right, c.lower};
    for (std::size_t e = 0; e < 3; ++e) {
      for (const bool shared : {false, true}) {
        SCOPED_TRACE(testing::Message() << edits[e].first << " of \"" << c.text << '"'
                                        << (shared ? ", shared" : ", alone"));
        CMyString s(c.text);
        const CString plain =
            shared ? static_cast<const CMyString&>(s).operator CString() : CString();
        if (shared && s.GetLength() > 0) {
          ASSERT_EQ(static_cast<LPCTSTR>(plain), Chars(s)) << "the plain copy shares the block";
        }
        (s.*edits[e].second)();
        EXPECT_EQ(Content(s), expected[e]);
        if (shared) {
          EXPECT_EQ(Content(plain), c.text);
        }
      }
    }
  }
}

// A trim that drops every character leaves the empty string: the terminator at the front, equal
// to "", and none of the dropped characters left in the block behind it.
TEST(CMyString, AllBlankTrimsLeaveTheEmptyStringAndWipeTheBlock) {
  const std::string blanks[] = {" ", "      ", " \t\n\v\f\r"};
  const std::pair<const char*, void (CMyString::*)()> trims[] = {
      {"TrimLeft", &CMyString::TrimLeft},
      {"TrimRight", &CMyString::TrimRight},
  };
  for (const std::string& blank : blanks) {
    for (const auto& trim : trims) {
      SCOPED_TRACE(testing::Message() << trim.first << " of " << blank.size() << " blanks");
      CMyString s(blank.c_str());
      LPCTSTR block = Chars(s);
      (s.*trim.second)();
      EXPECT_EQ(s.GetLength(), 0);
      EXPECT_EQ(s.IsEmpty(), 1);
      EXPECT_TRUE(s == "");
      EXPECT_FALSE(s != "");
      ASSERT_EQ(Chars(s), block) << "the trim works in place";
      EXPECT_EQ(std::string(block, blank.size() + 1), std::string(blank.size() + 1, '\0'));
    }
  }
}

// The suite as the runner prints it: every check passes and the summary is its only output.
TEST(CMyStringTestSuite, RunsAllEightyFourChecksAndPassesThem) {
  std::ostringstream out;
  CMyStringTest suite(&out);
  suite.run();
  EXPECT_EQ(suite.report(), 0);
  EXPECT_EQ(out.str(), "Test \"class CMyStringTest\":\n\tPassed: 84\tFailed: 0\n");
}

// The labels are the conditions' source text, printed only when a check fails, so a passing
// run never shows them. This reads them from the suite's source instead: each CHECK's
// argument, with its string literals kept whole, in the order of the source.
std::vector<std::string> ChecksInSource(const std::string& source) {
  std::vector<std::string> labels;
  const std::string opening = "CHECK(";
  for (std::size_t at = source.find(opening); at != std::string::npos;
       at = source.find(opening, at)) {
    std::size_t position = at + opening.size();
    int depth = 1;
    bool inText = false;
    char quote = 0;
    for (; position < source.size() && depth > 0; ++position) {
      const char c = source[position];
      if (inText) {
        if (c == '\\')
          ++position;
        else if (c == quote)
          inText = false;
      } else if (c == '"' || c == '\'') {
        inText = true;
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    }
    labels.push_back(source.substr(at + opening.size(), position - 1 - at - opening.size()));
    at = position;
  }
  return labels;
}

TEST(CMyStringTestSuite, LabelsAreTheThirtyFourConditionsInOrder) {
  std::string path = __FILE__;
  const std::string self = "unittests/mystring_test.cpp";
  ASSERT_GE(path.size(), self.size());
  ASSERT_EQ(path.substr(path.size() - self.size()), self) << "the suite's source is not found";
  path = path.substr(0, path.size() - self.size()) + "test/MyStringTest.cpp";
  std::ifstream file(path);
  ASSERT_TRUE(file) << "cannot read " << path;
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<std::string> expected = {
      "s0.GetLength() == 0",
      "s0.IsEmpty() ? true : false",
      "s1 == t1",
      "s2 == _T(\"onetwo\")",
      "s3 == s1",
      "CString(s4) == t2",
      "v1 == t1",
      "s2 == t2",
      "_tcscmp(t2, LPCTSTR(s3)) == 0 ? true : false",
      "s1[i] == t1[i]",
      "s2[i] == t1[i]",
      "s1 == s2",
      "s1.GetLength() == 1",
      "s1[0] == TCHAR('x')",
      "_tcscmp(t3, LPCTSTR(s3)) == 0 ? true : false",
      "::strcmp(s4, (const char *)t4) == 0 ? true : false",
      "s1 == _T(\"one plus one is two\")",
      "s3 == _T(\"cows\")",
      "s4 == _T(\"Fish and chips\")",
      "s7 == _T(\"Black and white\")",
      "s9 == _T(\"dogs\")",
      "s11 == _T(\"cats\")",
      "s13 == _T(\"Yin and yang\")",
      "s15 == _T(\"Beavis and Butthead\")",
      "s1.Mid(3,3) == _T(\"456\")",
      "s1.Left(3) == _T(\"123\")",
      "s1.Right(3) == _T(\"890\")",
      "s2 == _T(\"   blablaBLA\")",
      "s2 == _T(\"blablaBLA\")",
      "s2 == _T(\"blablabla\")",
      "x1 == 2",
      "x2 == 4",
      "x3 == 23",
      "s1 != t1",
  };
  const std::vector<std::string> labels = ChecksInSource(text.str());
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), 34u);
}

}  // namespace
