// The platform string: sharing and copy on write, clamping of positions and counts, search,
// trimming and case, concatenation, and the storage guarantees that the secure string uses.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <SecureBlocks/CString.h>
#include <SecureBlocks/TChar.h>
#include "TrimAndCaseCases.h"

namespace {

// Converts without copying, so tests can compare two results to see whether two strings stand on
// the same buffer. The pointer belongs to the string and must be fetched again after a write that
// may move its block.
LPCTSTR Chars(const CString& s) { return static_cast<LPCTSTR>(s); }

// The content, NULs included, as a standard string.
std::string Content(const CString& s) {
  return std::string(Chars(s), static_cast<std::size_t>(s.GetLength()));
}

TEST(CString, CopiesShareOneBufferUntilOneWrites) {
  struct Writer {
    const char* name;
    std::function<void(CString&)> write;
    const char* expected;
  };
  // Each entry is one way to write, applied to a copy that still shares its buffer. The GetBuffer
  // entry needs no ReleaseBuffer, because it overwrites one character and the length of 15 stays.
  // In "+= self" source and target are the same object, so the 15 characters must become 30.
  const std::vector<Writer> writers = {
      {"SetAt", [](CString& s) { s.SetAt(2, 'X'); }, "  Xello World  "},
      {"TrimLeft", [](CString& s) { s.TrimLeft(); }, "Hello World  "},
      {"TrimRight", [](CString& s) { s.TrimRight(); }, "  Hello World"},
      {"MakeLower", [](CString& s) { s.MakeLower(); }, "  hello world  "},
      {"GetBuffer", [](CString& s) { s.GetBuffer(s.GetLength())[0] = '#'; }, "# Hello World  "},
      {"+= text", [](CString& s) { s += "!"; }, "  Hello World  !"},
      {"+= char", [](CString& s) { s += '!'; }, "  Hello World  !"},
      {"+= self", [](CString& s) { s += s; }, "  Hello World    Hello World  "},
      {"= text", [](CString& s) { s = "other"; }, "other"},
      {"= char", [](CString& s) { s = 'c'; }, "c"},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const CString original("  Hello World  ");
    CString copy(original);
    // Sharing is asserted before the write: had the copy owned its buffer from the start, the
    // checks below would pass without any copy on write having happened.
    ASSERT_EQ(Chars(copy), Chars(original)) << "a copy shares the buffer";
    writer.write(copy);
    EXPECT_EQ(Content(copy), writer.expected);
    EXPECT_EQ(Content(original), "  Hello World  ");
    EXPECT_NE(Chars(copy), Chars(original));
  }
}

TEST(CString, AssignmentSharesAndReleasesTheOldBuffer) {
  CString a("first");
  CString b("second");
  b = a;
  EXPECT_EQ(Chars(a), Chars(b));
  const CString& same = b;
  // Releasing the old buffer before taking the new one could free the very text being assigned.
  b = same;  // self-assignment keeps the hold
  EXPECT_EQ(Content(b), "first");
  a = "third";
  EXPECT_EQ(Content(a), "third");
  EXPECT_EQ(Content(b), "first");
}

// ReleaseShared returns true and leaves the string empty when another string holds the same block.
// It returns false and changes nothing when the string is the only holder or has no text.
TEST(CString, ReleaseSharedGivesUpOnlyAHoldThatAnotherStringShares) {
  CString none;
  EXPECT_FALSE(none.IsShared());
  EXPECT_FALSE(none.ReleaseShared());

  CString alone("alone");
  LPCTSTR chars = Chars(alone);
  EXPECT_FALSE(alone.IsShared());
  EXPECT_FALSE(alone.ReleaseShared());
  EXPECT_EQ(Chars(alone), chars) << "the only holder keeps its block";

  CString first("shared");
  CString second(first);
  CString third(second);
  EXPECT_TRUE(first.IsShared() && second.IsShared());
  // Three strings hold the block here, so two releases in a row succeed; the third finds itself
  // alone and keeps the text.
  EXPECT_TRUE(first.ReleaseShared());
  EXPECT_EQ(first.GetLength(), 0);
  EXPECT_EQ(Content(second), "shared");
  EXPECT_TRUE(second.ReleaseShared());
  EXPECT_FALSE(third.IsShared());
  EXPECT_FALSE(third.ReleaseShared()) << "the last holder is told so";
  EXPECT_EQ(Content(third), "shared");
  third.SetAt(0, 'S');  // alone: written in place
  EXPECT_EQ(Content(third), "Shared");
}

TEST(CString, ConstructionFromTextCountAndUnsignedText) {
  EXPECT_EQ(Content(CString()), "");
  EXPECT_EQ(Content(CString(static_cast<LPCTSTR>(nullptr))), "");
  EXPECT_EQ(Content(CString("abcdef", 3)), "abc");
  EXPECT_EQ(Content(CString("abcdef", 0)), "");
  EXPECT_EQ(Content(CString("abcdef", -2)), "");
  EXPECT_EQ(Content(CString("a\0b", 3)), std::string("a\0b", 3)) << "exactly count characters";
  // This constructor takes no count, so the closing 0 ends the text and the length is 3.
  const unsigned char bytes[] = {'y', 0xE9, 'a', 0};
  const CString fromBytes(bytes);
  ASSERT_EQ(fromBytes.GetLength(), 3);
  // Where char is signed, 0xE9 reads back as -23 and would not equal 0xE9 without the cast.
  EXPECT_EQ(static_cast<unsigned char>(fromBytes[1]), 0xE9);
}

TEST(CString, SubstringsClampToTheString) {
  struct Case {
    int first;
    int count;
    const char* mid;
  };
  const CString s("0123456789");
  // A negative start becomes 0 without shortening the count, so (-5, 3) gives "012" and not an
  // empty string. A count past the end is cut: (8, 5) leaves only "89". The INT_MAX rows would
  // overflow an int if start and count were added before clamping.
  const std::vector<Case> mids = {
      {3, 3, "345"},
      {0, 10, "0123456789"},
      {0, 0, ""},
      {-5, 3, "012"},
      {8, 5, "89"},
      {10, 1, ""},
      {11, 1, ""},
      {3, -1, ""},
      {INT_MAX, INT_MAX, ""},
      {2, INT_MAX, "23456789"},
      {INT_MIN, INT_MAX, "0123456789"},
  };
  for (const Case& c : mids) {
    EXPECT_EQ(Content(s.Mid(c.first, c.count)), c.mid)
        << "Mid(" << c.first << "," << c.count << ")";
  }
  EXPECT_EQ(Content(s.Mid(7)), "789");
  EXPECT_EQ(Content(s.Mid(-1)), "0123456789");
  EXPECT_EQ(Content(s.Mid(12)), "");

  struct End {
    int count;
    const char* left;
    const char* right;
  };
  for (const End& e : std::vector<End>{{3, "012", "789"},
                                       {0, "", ""},
                                       {-4, "", ""},
                                       {10, "0123456789", "0123456789"},
                                       {25, "0123456789", "0123456789"},
                                       {INT_MAX, "0123456789", "0123456789"}}) {
    EXPECT_EQ(Content(s.Left(e.count)), e.left) << "Left(" << e.count << ")";
    EXPECT_EQ(Content(s.Right(e.count)), e.right) << "Right(" << e.count << ")";
  }
  EXPECT_EQ(Content(CString().Mid(0, 5)), "");
}

TEST(CString, SubstringsAreIndependentOfTheirSource) {
  CString s("abcdef");
  CString whole = s.Mid(0, 6);
  whole.SetAt(0, 'Z');
  // Taken after `whole` was changed, so a write that leaked into the source would show up here as
  // well.
  CString left = s.Left(2);
  left.MakeLower();
  left += "x";
  EXPECT_EQ(Content(s), "abcdef");
  EXPECT_EQ(Content(whole), "Zbcdef");
  EXPECT_EQ(Content(left), "abx");
}

TEST(CString, Find) {
  struct Case {
    const char* text;
    char ch;
    const char* sub;
    int start;
    int atChar;
    int atSub;
  };
  // Results are indexes from the beginning of the text, not from the start position: 'b' from 2 is
  // found at 4. A negative start counts as 0. Empty text is found at the start position itself up
  // to and including the length, so 6 gives 6 but 7 gives -1. Searching for '\0' gives -1, since
  // the terminator is not part of the string.
  const std::vector<Case> cases = {
      {"abcabc", 'b', "bc", 0, 1, 1},        {"abcabc", 'b', "bc", 1, 1, 1},
      {"abcabc", 'b', "bc", 2, 4, 4},        {"abcabc", 'b', "bc", 5, -1, -1},
      {"abcabc", 'b', "bc", -3, 1, 1},       {"abcabc", 'x', "cb", 0, -1, -1},
      {"abcabc", 'c', "abcabcd", 0, 2, -1},  {"abcabc", 'a', "", 4, -1, 4},
      {"abcabc", 'a', "", 6, -1, 6},         {"abcabc", 'a', "", 7, -1, -1},
      {"abcabc", 'a', "a", INT_MAX, -1, -1}, {"", 'a', "", 0, -1, 0},
      {"abcabc", '\0', "c", 0, -1, 2},
  };
  for (const Case& c : cases) {
    const CString s(c.text);
    EXPECT_EQ(s.Find(c.ch, c.start), c.atChar) << c.text << " '" << c.ch << "' from " << c.start;
    EXPECT_EQ(s.Find(c.sub, c.start), c.atSub) << c.text << " \"" << c.sub << "\" from " << c.start;
  }
  EXPECT_EQ(CString("abc").Find(static_cast<LPCTSTR>(nullptr), 1), 1) << "null counts as empty";
  // The characters are searched by length, past an embedded NUL.
  const CString embedded("ab\0cd", 5);
  EXPECT_EQ(embedded.Find('d'), 4);
  EXPECT_EQ(embedded.Find("cd"), 3);
  EXPECT_EQ(embedded.Find('\0'), 2);
}

TEST(CString, TrimAndMakeLower) {
  for (const TrimAndCaseCase& c : kTrimAndCaseCases) {
    CString left(c.text);
    left.TrimLeft();
    EXPECT_EQ(Content(left), c.left) << '"' << c.text << '"';
    CString right(c.text);
    right.TrimRight();
    EXPECT_EQ(Content(right), c.right) << '"' << c.text << '"';
    CString lower(c.text);
    lower.MakeLower();
    EXPECT_EQ(Content(lower), c.lower) << '"' << c.text << '"';
  }
  // The escape ends before 'Z', which is no hex digit, so the text is two bytes and only the
  // second may change.
  CString high("\xC4Z");  // bytes outside ASCII are left alone
  high.MakeLower();
  EXPECT_EQ(Content(high), "\xC4z");
}

TEST(CString, ConcatenationOfTheFivePairs) {
  const CString a("left");
  const CString b("right");
  // A typed null selects the text overloads; both operators must treat it as empty text.
  const LPCTSTR none = nullptr;
  EXPECT_EQ(Content(a + b), "leftright");
  EXPECT_EQ(Content(a + "+text"), "left+text");
  EXPECT_EQ(Content("text+" + b), "text+right");
  EXPECT_EQ(Content(a + '!'), "left!");
  EXPECT_EQ(Content('!' + b), "!right");
  EXPECT_EQ(Content(a + none), "left");
  EXPECT_EQ(Content(none + b), "right");
  EXPECT_EQ(Content(CString() + CString()), "");
  EXPECT_EQ(Content(a), "left");
  EXPECT_EQ(Content(b), "right");
  // Lengths, not terminators, decide what is copied.
  const CString embedded("x\0y", 3);
  EXPECT_EQ(Content(embedded + embedded), std::string("x\0yx\0y", 6));
  EXPECT_EQ(Content(embedded + 'z'), std::string("x\0yz", 4));
}

TEST(CString, AppendingAndAssigningFromOwnCharacters) {
  CString s("abc");
  s += s;
  EXPECT_EQ(Content(s), "abcabc");
  // The argument points at "bc", at index 4 of "abcabc". If growing released the old block before
  // copying, the source would be gone.
  s += Chars(s) + 4;  // text inside the string itself, while it may grow
  EXPECT_EQ(Content(s), "abcabcbc");
  // Source and target overlap: "abcbc" starts at index 3 of the text being replaced.
  s = Chars(s) + 3;
  EXPECT_EQ(Content(s), "abcbc");
  s += static_cast<LPCTSTR>(nullptr);
  EXPECT_EQ(Content(s), "abcbc");
  CString grown;
  std::string expected;
  // A thousand single appends make the string outgrow its block along the way; the std::string
  // built in step shows any character lost in a move.
  for (int i = 0; i < 1000; ++i) {
    grown += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(Content(grown), expected);
}

TEST(CString, CompareIsCaseSensitive) {
  const CString s("abc");
  EXPECT_EQ(s.Compare("abc"), 0);
  EXPECT_NE(s.Compare("ABC"), 0);
  EXPECT_LT(s.Compare("abd"), 0);
  EXPECT_GT(s.Compare("ab"), 0);
  // As signed char 0xE9 is -23 and would sort before 'a' (97); as unsigned it is 233 and sorts
  // after.
  EXPECT_GT(CString("\xE9").Compare("a"), 0) << "bytes compare as unsigned";
  EXPECT_EQ(CString().Compare(nullptr), 0);
  EXPECT_TRUE(s == "abc");
  EXPECT_TRUE("abc" == s);
  EXPECT_TRUE(s == CString("abc"));
  EXPECT_TRUE(s != "abC");
  EXPECT_TRUE("abC" != s);
  EXPECT_TRUE(s != CString("ab"));
}

TEST(CString, ElementAccessOutsideTheStringIsHarmless) {
  CString s("abc");
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[2], 'c');
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[-1], '\0');
  EXPECT_EQ(s[INT_MAX], '\0');
  // Index 3 is the terminator's place, so a write let through here would leave the text
  // unterminated.
  s.SetAt(3, 'x');
  s.SetAt(-1, 'x');
  EXPECT_EQ(Content(s), "abc");
}

TEST(CString, GetBufferAndReleaseBuffer) {
  CString s("abcdef");
  const CString shared(s);
  TCHAR* chars = s.GetBuffer(3);  // room below the length: the length stays
  EXPECT_EQ(s.GetLength(), 6);
  EXPECT_NE(chars, Chars(shared)) << "a shared buffer is copied first";
  EXPECT_EQ(s.GetBuffer(6), chars) << "an unshared buffer with room is returned as it is";
  // Asking for more room may move the block, so the pointer is taken anew; the old text must come
  // along.
  chars = s.GetBuffer(20);
  EXPECT_GE(s.GetAllocLength(), 20);
  EXPECT_EQ(Content(s), "abcdef");
  // Eleven bytes include the terminator, which ReleaseBuffer without a count needs to find the new
  // length of 10.
  std::memcpy(chars, "0123456789", 11);
  s.ReleaseBuffer();
  EXPECT_EQ(Content(s), "0123456789");
  s.ReleaseBuffer(4);
  EXPECT_EQ(Content(s), "0123");
  s.ReleaseBuffer(1000);
  EXPECT_EQ(s.GetLength(), s.GetAllocLength()) << "clamped to the block";
  EXPECT_EQ(Content(shared), "abcdef");

  CString built;
  chars = built.GetBuffer(5);
  ASSERT_NE(chars, nullptr);
  EXPECT_EQ(built.GetLength(), 0);
  std::memcpy(chars, "hello", 5);
  // No terminator was copied, so the count must be given.
  built.ReleaseBuffer(5);
  EXPECT_EQ(Content(built), "hello");
  EXPECT_EQ(built.GetAllocLength(), 5);

  CString none;
  EXPECT_EQ(*none.GetBuffer(0), '\0');
  EXPECT_EQ(none.GetLength(), 0);
}

TEST(CString, InPlaceEditsKeepAnUnsharedBlock) {
  CString s("  Mixed Text  ");
  // GetBuffer ensures an unshared block, which makes its address and capacity a fair baseline for
  // the edits that follow.
  LPCTSTR block = s.GetBuffer(s.GetLength());
  const int capacity = s.GetAllocLength();
  s.TrimRight();
  s.TrimLeft();
  s.MakeLower();
  s.SetAt(0, 'M');
  s.ReleaseBuffer(3);
  // An unchanged address also shows that TrimLeft moves the characters down to the front of the
  // block.
  EXPECT_EQ(Chars(s), block);
  EXPECT_EQ(s.GetAllocLength(), capacity);
  EXPECT_EQ(Content(s), "Mix");
  // The characters a trim drops stay behind the terminator, inside the block.
  CString t("   abc");
  LPCTSTR chars = t.GetBuffer(t.GetLength());
  t.TrimLeft();
  // Trimming moves "abc" and its terminator to bytes 0 to 3; bytes 4 to 6 still hold the old "bc"
  // and terminator. Code that wipes a string must therefore cover the whole block, not just the
  // current length.
  EXPECT_EQ(std::string(chars, 7), std::string("abc\0bc\0", 7));
}

}  // namespace
