// The secure string: a value type around the platform string `CString` that overwrites its
// characters with `WipeMemory` before it gives them up.
#pragma once

#include <SecureBlocks/CString.h>
#include <SecureBlocks/Export.h>
#include <SecureBlocks/TChar.h>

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
class SECUREBLOCKS_API CMyString {
 public:
  CMyString();
  CMyString(LPCTSTR text);  // NOLINT(google-explicit-constructor)
  // The first `count` characters at `text`; the caller guarantees they are readable.
  CMyString(LPCTSTR text, int count);
  CMyString(const CMyString& other);  // shares other's buffer
  CMyString(const CString& text);     // NOLINT(google-explicit-constructor); shares too
  // The wipe step, then the release. When the wipe step cannot get a private copy (out of
  // memory), the buffer is shared, so releasing this string's hold frees nothing: the
  // failure is swallowed.
  ~CMyString();

  CMyString& operator=(TCHAR ch);
  // Self-assignment leaves the content unchanged.
  CMyString& operator=(const CMyString& other);
  CMyString& operator=(LPCTSTR text);

  void Wipe();

  CMyString& operator+=(const CMyString& other);
  CMyString& operator+=(TCHAR ch);
  CMyString& operator+=(LPCTSTR text);  // null appends nothing

  operator CString() const;  // NOLINT(google-explicit-constructor)
  operator CString&();       // NOLINT(google-explicit-constructor)
  operator LPCTSTR() const;  // NOLINT(google-explicit-constructor)

  int GetLength() const;
  int IsEmpty() const;  // 1 when the length is 0, else 0
  // Position of the first `ch` before the first NUL, or -1: never finds NUL, and finds
  // nothing in a wiped string.
  int FindChar(TCHAR ch) const;
  int Find(TCHAR ch) const;
  int Find(LPCTSTR sub) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first, int count) const;

  TCHAR operator[](int index) const;
  void SetAt(int index, TCHAR ch);
  void TrimRight();
  void TrimLeft();
  void MakeLower();

  // Case-sensitive comparisons through the platform string's Compare of the left operand.
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const CMyString& b);
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, LPCTSTR text);
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, LPCTSTR text);

  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, const CMyString& b);
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, TCHAR ch);
  friend SECUREBLOCKS_API CMyString operator+(TCHAR ch, const CMyString& b);
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, LPCTSTR text);
  friend SECUREBLOCKS_API CMyString operator+(LPCTSTR text, const CMyString& b);

 private:
  // Replaces the content by `fresh`, wiping the old content first.
  void Take(const CString& fresh);
  // Wipes the block's storage behind the terminator, where in-place edits leave dropped
  // characters.
  void WipeSlack();

  CString m_string;
};
