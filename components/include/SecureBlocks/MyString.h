// The secure string: a value type around the platform string `CString` that overwrites its
// characters with `WipeMemory` before it gives them up.
#pragma once

#include <SecureBlocks/CString.h>
#include <SecureBlocks/Export.h>

// Threads: like any value type, distinct secure strings may be used from different threads,
// also when they share one buffer (copies of one original, say), and one string may be used
// by several threads at once through const operations only (copying it, comparing it,
// searching it, reading its characters). One string written from two threads at once, or
// written in one thread while another reads it, is the caller's race. Whichever holder of a
// shared buffer lets go of it last, in whatever thread, wipes it.
//
// The promise: no operation of CMyString hands a block that held its characters back to the
// allocator unwiped. Outside the promise are only the plain `CString` values that its
// conversions and substrings return (`operator CString`, `Left`, `Right`, `Mid`) and
// whatever a caller changes through `operator CString&`: those are ordinary platform
// strings. A plain value that still shares the buffer when the secure string goes keeps it,
// unwiped; drop such values before the secure string, or build a CMyString from them.
//
// The wipe step, on which every wiping operation rests: with n the current length, a buffer
// that this string holds alone is wiped in place (the inner string's GetBuffer(n), then
// WipeMemory over those n bytes). A shared buffer is not copied to be wiped: it stays with
// its other holders, the last of which wipes it, and Wipe gives this string a fresh block of
// n NULs. Either way the length stays n and the string holds n NUL characters. A string of
// length 0 has nothing to wipe.
//
// Letting go of the characters (destructor, the assignments, operator+=): a shared buffer
// is handed to its other holders, a buffer held alone is wiped in place; the decision is
// one atomic step of the inner string (ReleaseShared), so of two holders that let go at once
// exactly one wipes. Letting go never allocates, so the destructor cannot fail. Each
// operation that gives characters up says below how it keeps the promise.
//
// Out of memory: the promise holds on every path. Every operation that allocates does so
// before it changes anything, so a std::bad_alloc reaches the caller with the string as it
// was (the strong guarantee) and with no block released unwiped; the destructor, Wipe of an
// unshared string, the assignment from another CMyString and the queries allocate nothing.
class SECUREBLOCKS_API CMyString {
 public:
  CMyString();
  CMyString(const char* text);  // NOLINT(google-explicit-constructor)
  // The first `count` characters at `text`; the caller guarantees they are readable.
  CMyString(const char* text, int count);
  CMyString(const CMyString& other);  // shares other's buffer
  CMyString(const CString& text);     // NOLINT(google-explicit-constructor); shares too
  // Lets go of the characters (see above); allocates nothing.
  ~CMyString();

  // The new content is built in a block of its own first, then the old content is let go
  // and the new block taken.
  CMyString& operator=(char ch);
  // The old content is let go, then this string shares other's buffer. Self-assignment
  // leaves the content unchanged.
  CMyString& operator=(const CMyString& other);
  // The new content is built in a block of its own, then the old content is let go and the
  // new block taken, so no growth of the inner string frees an unwiped block; the text may be
  // this string's own.
  CMyString& operator=(const char* text);

  // The wipe step.
  void Wipe();

  // As assignment from text: the result is built in a block of its own before the old
  // content is let go, so the operand may be this string or its own characters.
  CMyString& operator+=(const CMyString& other);
  CMyString& operator+=(char ch);
  CMyString& operator+=(const char* text);  // null appends nothing

  operator CString() const;      // NOLINT(google-explicit-constructor)
  operator CString&();           // NOLINT(google-explicit-constructor)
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
  // SetAt, the trims and MakeLower edit in place; a shared buffer is first replaced by a
  // private copy (letting go of the shared one). SetAt and MakeLower give nothing up.
  void SetAt(int index, char ch);
  // After the inner edit, the block's storage behind the new terminator, which holds the
  // characters the trim dropped, is wiped.
  void TrimRight();
  void TrimLeft();
  void MakeLower();

  // Equality, case-sensitive, of the characters up to the first NUL of each operand (as the
  // platform string's Compare: a wiped string equals ""; null text counts as empty). In
  // constant time: the time, and every branch and address, depends on the operands' lengths
  // alone (a text's length is found by the scan for its terminator), never on the
  // characters, so how long a comparison takes does not tell how many of them matched.
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const CMyString& b);
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const char* text);
  friend SECUREBLOCKS_API bool operator==(const char* text, const CMyString& b);
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const CString& b);
  friend SECUREBLOCKS_API bool operator==(const CString& a, const CMyString& b);
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const CMyString& b);
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const char* text);
  friend SECUREBLOCKS_API bool operator!=(const char* text, const CMyString& b);
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const CString& b);
  friend SECUREBLOCKS_API bool operator!=(const CString& a, const CMyString& b);

  // No ordering: through the conversion to text, `a < b` would compare the addresses of the
  // characters. An order of secret strings would need a constant-time comparison of its own.
  friend bool operator<(const CMyString&, const CMyString&) = delete;
  friend bool operator<(const CMyString&, const CString&) = delete;
  friend bool operator<(const CString&, const CMyString&) = delete;
  friend bool operator<(const CMyString&, const char*) = delete;
  friend bool operator<(const char*, const CMyString&) = delete;
  friend bool operator>(const CMyString&, const CMyString&) = delete;
  friend bool operator>(const CMyString&, const CString&) = delete;
  friend bool operator>(const CString&, const CMyString&) = delete;
  friend bool operator>(const CMyString&, const char*) = delete;
  friend bool operator>(const char*, const CMyString&) = delete;
  friend bool operator<=(const CMyString&, const CMyString&) = delete;
  friend bool operator<=(const CMyString&, const CString&) = delete;
  friend bool operator<=(const CString&, const CMyString&) = delete;
  friend bool operator<=(const CMyString&, const char*) = delete;
  friend bool operator<=(const char*, const CMyString&) = delete;
  friend bool operator>=(const CMyString&, const CMyString&) = delete;
  friend bool operator>=(const CMyString&, const CString&) = delete;
  friend bool operator>=(const CString&, const CMyString&) = delete;
  friend bool operator>=(const CMyString&, const char*) = delete;
  friend bool operator>=(const char*, const CMyString&) = delete;

  // The platform concatenation's block passes to the result, and the secure temporaries
  // that share it let go of it as they go.
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, const CMyString& b);
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, char ch);
  friend SECUREBLOCKS_API CMyString operator+(char ch, const CMyString& b);
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, const char* text);
  friend SECUREBLOCKS_API CMyString operator+(const char* text, const CMyString& b);

 private:
  // Gives up the characters: a shared buffer stays with its other holders (the last of
  // them wipes it), a buffer held by this string alone is wiped in place. Never allocates.
  void LetGo() noexcept;
  // The wipe step on a buffer that this string holds alone.
  void WipeInPlace() noexcept;
  // Replaces the content by `fresh`, letting go of the old content first. Never allocates.
  void Take(const CString& fresh) noexcept;
  // Gives this string a buffer of its own, with the same characters, before an edit in place.
  void MakePrivate();
  // Wipes the block's storage behind the terminator, where in-place edits leave dropped
  // characters.
  void WipeSlack();

  CString string_;
};
