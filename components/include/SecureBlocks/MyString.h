// The secure string: a value type around the platform string `CString` that overwrites its
// characters with `WipeMemory` before it gives them up.
#pragma once

#include <SecureBlocks/CString.h>

// The promise: no operation of CMyString hands a block that held its characters back to the
// allocator unwiped. Outside the promise are only the plain `CString` values that its
// conversions and substrings return (`operator CString`, `Left`, `Right`, `Mid`) and
// whatever a caller changes through `operator CString&`: those are ordinary platform
// strings. A plain value that still shares the buffer when the secure string goes keeps it,
// unwiped; drop such values before the secure string, or build a CMyString from them.
//
// The wipe step, on which every wiping operation rests: with n the current length, take
// the inner string's GetBuffer(n) (a shared buffer is first copied into a private one, so
// the other holders keep their content) and WipeMemory those n bytes. The length stays n;
// the string then holds n NUL characters. A string of length 0 has nothing to wipe.
//
// Where the characters are given up, and how each place keeps the promise:
//  - destructor, Wipe, assignment from a character and from another CMyString: the wipe
//    step first;
//  - operator+= and assignment from text: the new content is built in a block of its own,
//    then the old content goes through the wipe step and the new block is taken, so no
//    growth of the inner string frees an unwiped block (the text may be this string's own);
//  - TrimLeft and TrimRight: after the inner edit, the block's storage behind the new
//    terminator (which holds the characters the trim dropped) is wiped;
//  - SetAt and MakeLower overwrite characters in place;
//  - the five operator+: the platform concatenation's block passes to the result, and the
//    secure temporaries that share it wipe private copies as they go.
// The inner string is a copy-on-write CString, so a CMyString that shares its block with a
// copy never frees that block itself: the last holder does, after its own wipe step.
class CMyString {
 public:
  CMyString();
  CMyString(const char* text);  // NOLINT(google-explicit-constructor)
  // The first `count` characters at `text`; the caller guarantees they are readable.
  CMyString(const char* text, int count);
  CMyString(const CMyString& other);  // shares other's buffer
  CMyString(const CString& text);     // NOLINT(google-explicit-constructor); shares too
  // The wipe step, then the release. When the wipe step cannot get a private copy (out of
  // memory), the buffer is shared, so releasing this string's hold frees nothing: the
  // failure is swallowed.
  ~CMyString();

  CMyString& operator=(char ch);
  // Self-assignment leaves the content unchanged.
  CMyString& operator=(const CMyString& other);
  CMyString& operator=(const char* text);

  void Wipe();

  CMyString& operator+=(const CMyString& other);
  CMyString& operator+=(char ch);
  CMyString& operator+=(const char* text);  // null appends nothing

  operator CString() const;  // NOLINT(google-explicit-constructor)
  operator CString&();       // NOLINT(google-explicit-constructor)
  operator const char*() const;  // NOLINT(google-explicit-constructor)

  int GetLength() const;
  int IsEmpty() const;  // 1 when the length is 0, else 0
  // Position of the first `ch` before the first NUL, or -1: never finds NUL, and finds
  // nothing in a wiped string.
  int FindChar(char ch) const;
  int Find(char ch) const;
  int Find(const char* sub) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first, int count) const;

  char operator[](int index) const;
  void SetAt(int index, char ch);
  void TrimRight();
  void TrimLeft();
  void MakeLower();

  // Case-sensitive comparisons through the platform string's Compare of the left operand.
  friend bool operator==(const CMyString& a, const CMyString& b);
  friend bool operator==(const CMyString& a, const char* text);
  friend bool operator!=(const CMyString& a, const char* text);

  friend CMyString operator+(const CMyString& a, const CMyString& b);
  friend CMyString operator+(const CMyString& a, char ch);
  friend CMyString operator+(char ch, const CMyString& b);
  friend CMyString operator+(const CMyString& a, const char* text);
  friend CMyString operator+(const char* text, const CMyString& b);

 private:
  // Replaces the content by `fresh`, wiping the old content first.
  void Take(const CString& fresh);
  // Wipes the block's storage behind the terminator, where in-place edits leave dropped
  // characters.
  void WipeSlack();

  CString m_string;
};
