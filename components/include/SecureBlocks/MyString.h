/// \file
/// The secure string CMyString: a value type around the platform string CString that
/// overwrites its characters with WipeMemory before it gives them up.
#pragma once

#include <SecureBlocks/CString.h>
#include <SecureBlocks/Export.h>

/// \brief A string that overwrites its characters with WipeMemory before it gives them up.
///
/// \code
/// CMyString password(text);
/// if (password == expected) { ... }  // constant-time equality
/// password.Wipe();                   // n NUL characters now; the length stays n
/// \endcode
///
/// Threads: like any value type, distinct secure strings may be used from different threads,
/// also when they share one buffer (copies of one original, say), and one string may be used
/// by several threads at once through const operations only (copying it, comparing it,
/// searching it, reading its characters). One string written from two threads at once, or
/// written in one thread while another reads it, is the caller's race. Whichever holder of a
/// shared buffer lets go of it last, in whatever thread, wipes it.
///
/// Signals: not async-signal-safe. It allocates and frees, through the secure pool, which
/// takes a lock.
///
/// Wiped: the promise is that no block that held its characters goes back to the allocator
/// unwiped, whoever lets go of it. Every block the string holds carries the platform
/// string's wipe-on-release mark (see CString::MarkSecure), and so does every block made
/// from it: the plain CString values of `operator CString`, Left, Right and Mid, what a
/// caller builds through `operator CString&`, and a plain string this one was made from. A
/// marked block is wiped over its whole allocation by its last holder, and lives in the
/// secure pool (<SecureBlocks/SecurePool.h>): locked, left out of core dumps. Outside the
/// promise is only what a caller copies out of `operator const char*` into storage of its
/// own.
///
/// The wipe step, on which every wiping operation rests: with n the current length, a buffer
/// that this string holds alone is wiped in place (the inner string's GetBuffer(n), then
/// WipeMemory over those n bytes). A shared buffer is not copied to be wiped: it stays with
/// its other holders, the last of which wipes it, and Wipe gives this string a fresh block of
/// n NULs. Either way the length stays n and the string holds n NUL characters. A string of
/// length 0 has nothing to wipe.
///
/// Letting go of the characters (destructor, the assignments, operator+=): a shared buffer
/// is handed to its other holders, a buffer held alone is wiped in place; the decision is
/// one atomic step of the inner string (CString::ReleaseShared), so of two holders that let
/// go at once exactly one wipes. Letting go never allocates, so the destructor cannot fail.
/// Each operation that gives characters up says below how it keeps the promise.
///
/// Out of memory: the promise holds on every path. Every operation that allocates does so
/// before it changes anything, so a std::bad_alloc reaches the caller with the string as it
/// was (the strong guarantee) and with no block released unwiped; the destructor, Wipe of an
/// unshared string, the assignment from another CMyString and the queries allocate nothing.
class SECUREBLOCKS_API CMyString {
 public:
  /// The empty string; allocates nothing.
  CMyString();
  /// A copy of the NUL-terminated `text`, in a marked block from the secure pool; null gives
  /// the empty string.
  /// \throws std::bad_alloc when memory runs out.
  CMyString(const char* text);  // NOLINT(google-explicit-constructor)
  /// The first `count` characters at `text`, in a marked block from the secure pool; a count
  /// <= 0 gives the empty string.
  /// \pre `count` characters at `text` are readable.
  /// \throws std::bad_alloc when memory runs out.
  CMyString(const char* text, int count);
  /// Shares other's buffer; allocates nothing.
  CMyString(const CMyString& other);
  /// Shares the buffer of the plain string `text` too, and marks it (CString::MarkSecure):
  /// its last holder, secure or plain, wipes it.
  CMyString(const CString& text);  // NOLINT(google-explicit-constructor)
  /// Lets go of the characters (see the class); allocates nothing.
  ~CMyString();

  /// The new content is built in a block of its own first, then the old content is let go
  /// and the new block taken.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CMyString& operator=(char ch);
  /// The old content is let go, then this string shares other's buffer. Self-assignment
  /// leaves the content unchanged. Allocates nothing.
  CMyString& operator=(const CMyString& other);
  /// The new content is built in a block of its own, then the old content is let go and the
  /// new block taken, so no growth of the inner string frees an unwiped block; the text may
  /// be this string's own.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CMyString& operator=(const char* text);

  /// The wipe step (see the class): the length stays, every character becomes NUL.
  /// \throws std::bad_alloc only for a shared buffer, whose replacement block of NULs could
  /// not be had; the string keeps its value. Wipe of an unshared string allocates nothing.
  void Wipe();

  /// \name Appending
  /// As assignment from text: the result is built in a block of its own before the old
  /// content is let go, so the operand may be this string or its own characters. Each
  /// throws std::bad_alloc when memory runs out, and the string keeps its value.
  ///@{

  /// Appends `other`'s characters.
  CMyString& operator+=(const CMyString& other);
  /// Appends the character `ch`.
  CMyString& operator+=(char ch);
  /// Appends `text`; null appends nothing.
  CMyString& operator+=(const char* text);
  ///@}

  /// A plain copy that shares the marked buffer: its last holder wipes it, whoever that is.
  operator CString() const;  // NOLINT(google-explicit-constructor)
  /// The inner platform string itself; what a caller builds through it lands in a marked
  /// block. A string without a block is given an empty marked one first, so this may
  /// allocate.
  /// \throws std::bad_alloc when that block cannot be had.
  operator CString&();  // NOLINT(google-explicit-constructor)
  /// The characters, NUL-terminated; valid until the string is next changed or destroyed.
  /// What a caller copies out of it into storage of its own is outside the wipe promise.
  operator const char*() const;  // NOLINT(google-explicit-constructor)

  /// The number of characters, NULs included (a wiped string keeps its length).
  int GetLength() const;
  /// 1 when the length is 0, else 0.
  int IsEmpty() const;
  /// Position of the first `ch` before the first NUL, or -1: never finds NUL, and finds
  /// nothing in a wiped string.
  int FindChar(char ch) const;
  /// The first position of `ch` among the characters, or -1 (as CString::Find).
  int Find(char ch) const;
  /// The first position of `sub`, or -1; null counts as empty (as CString::Find).
  int Find(const char* sub) const;
  /// The first `count` characters, as a plain CString in a marked block.
  CString Left(int count) const;
  /// The last `count` characters, as a plain CString in a marked block.
  CString Right(int count) const;
  /// `count` characters from `first`, as a plain CString in a marked block.
  CString Mid(int first, int count) const;

  /// The character at `index`; NUL for a position outside [0, length).
  char operator[](int index) const;
  /// \name Edits in place
  /// SetAt, the trims and MakeLower edit in place; a shared buffer is first replaced by a
  /// private copy (letting go of the shared one), which may throw std::bad_alloc with the
  /// string unchanged. SetAt and MakeLower give nothing up.
  ///@{

  /// Sets the character at `index`; a position outside [0, length) changes nothing.
  void SetAt(int index, char ch);
  /// Drops the trailing white space. After the inner edit, the block's storage behind the
  /// new terminator, which holds the characters the trim dropped, is wiped.
  void TrimRight();
  /// Drops the leading white space. After the inner edit, the block's storage behind the
  /// new terminator, which holds the characters the trim dropped, is wiped.
  void TrimLeft();
  /// Changes the capitals 'A'..'Z' to 'a'..'z' in place.
  void MakeLower();
  ///@}

  /// \name Equality, in constant time
  /// Equality, case-sensitive, of the characters up to the first NUL of each operand (as the
  /// platform string's Compare: a wiped string equals ""; null text counts as empty). In
  /// constant time: the time, and every branch and address, depends on the operands' lengths
  /// alone (a text's length is found by the scan for its terminator), never on the
  /// characters, so how long a comparison takes does not tell how many of them matched.
  /// Allocates nothing.
  ///@{

  /// True when the characters are equal.
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const CMyString& b);
  /// True when the characters are equal.
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const char* text);
  /// True when the characters are equal.
  friend SECUREBLOCKS_API bool operator==(const char* text, const CMyString& b);
  /// True when the characters are equal.
  friend SECUREBLOCKS_API bool operator==(const CMyString& a, const CString& b);
  /// True when the characters are equal.
  friend SECUREBLOCKS_API bool operator==(const CString& a, const CMyString& b);
  /// True when the characters differ.
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const CMyString& b);
  /// True when the characters differ.
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const char* text);
  /// True when the characters differ.
  friend SECUREBLOCKS_API bool operator!=(const char* text, const CMyString& b);
  /// True when the characters differ.
  friend SECUREBLOCKS_API bool operator!=(const CMyString& a, const CString& b);
  /// True when the characters differ.
  friend SECUREBLOCKS_API bool operator!=(const CString& a, const CMyString& b);
  ///@}

  /// \name No ordering
  /// Deleted: through the conversion to text, `a < b` would compare the addresses of the
  /// characters. An order of secret strings would need a constant-time comparison of its
  /// own.
  ///@{

  /// Deleted: no ordering of secure strings.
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
  ///@}

  /// \name Concatenation
  /// Into a new secure string, the left operand's characters first; a null text counts as
  /// empty. The platform concatenation's block passes to the result, and the secure
  /// temporaries that share it let go of it as they go. Each throws std::bad_alloc when
  /// memory runs out.
  ///@{

  /// `a` then `b`.
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, const CMyString& b);
  /// `a` then the character `ch`.
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, char ch);
  /// The character `ch` then `b`.
  friend SECUREBLOCKS_API CMyString operator+(char ch, const CMyString& b);
  /// `a` then `text`.
  friend SECUREBLOCKS_API CMyString operator+(const CMyString& a, const char* text);
  /// `text` then `b`.
  friend SECUREBLOCKS_API CMyString operator+(const char* text, const CMyString& b);
  ///@}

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
