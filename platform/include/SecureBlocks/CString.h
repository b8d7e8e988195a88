/// \file
/// The platform string CString: a reference-counted narrow string whose copies share one
/// character buffer until one of them writes (copy on write).
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include <SecureBlocks/Export.h>

/// \brief A reference-counted narrow string whose copies share one character buffer until
/// one of them writes (copy on write).
///
/// Lengths and positions are `int` counts of characters (bytes); the characters may include
/// NULs, and a NUL always follows the last one.
///
/// Errors: an operation that needs a new block throws std::bad_alloc when memory runs out;
/// nothing else throws.
///
/// Threads: as with any value type, distinct strings may be used from different threads,
/// shared buffer or not, and one string may be read from several threads at once; one string
/// written from two threads at once, or written while another thread reads it, is the
/// caller's race.
///
/// Signals: not async-signal-safe where it allocates or frees (construction from text,
/// copies that write, concatenation, destruction of the last holder): the free store and the
/// secure pool may take locks.
///
/// Wiped: an unmarked block is freed as it is. A block with the wipe-on-release mark (see
/// MarkSecure; the secure string CMyString marks every block it holds) is wiped over its
/// whole allocation by its last holder, and lives in the secure pool.
class SECUREBLOCKS_API CString {
 public:
  /// The empty string; holds no block.
  CString() noexcept : data_(nullptr) {}
  /// A copy of the NUL-terminated `text`; a null pointer gives the empty string. A template
  /// restricted to `char` so that only real text pointers take this path: an object that
  /// converts both to `CString&` and to `const char*` is then copied through the copy
  /// constructor, without an ambiguity between the two conversions.
  /// \throws std::bad_alloc when memory runs out.
  template <typename Char, typename = std::enable_if_t<std::is_same_v<Char, char>>>
  CString(const Char* text) : CString(text, Length(text)) {}  // NOLINT(google-explicit-constructor)
  /// Exactly `count` characters at `text` (NULs included); a count <= 0 or a null pointer
  /// gives the empty string.
  /// \pre `count` characters at `text` are readable.
  /// \throws std::bad_alloc when memory runs out.
  CString(const char* text, int count);
  /// Text held as unsigned 8-bit characters, NUL-terminated, taken byte for byte; a null
  /// pointer gives the empty string.
  /// \throws std::bad_alloc when memory runs out.
  CString(const unsigned char* text);  // NOLINT(google-explicit-constructor)
  /// Shares `other`'s buffer. There is deliberately no move constructor: with it, an object
  /// that converts to `CString` both by value and by reference would have two equally good
  /// constructors.
  CString(const CString& other) noexcept;
  /// Gives up this string's hold; the last holder frees the block, wiping it first when it
  /// carries the mark.
  ~CString();

  /// Shares other's buffer, giving up this string's own hold first.
  CString& operator=(const CString& other) noexcept;
  /// A copy of `text`, which may point into this string's own characters.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CString& operator=(const char* text);
  /// The one character `ch`.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CString& operator=(char ch);

  /// Appends `other`, which may be this string itself.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CString& operator+=(const CString& other);
  /// Appends `text`; null appends nothing, and `text` may alias this string.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CString& operator+=(const char* text);
  /// Appends the character `ch`.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  CString& operator+=(char ch);

  /// The number of characters, NULs included.
  int GetLength() const noexcept { return data_ ? data_->length : 0; }
  /// 1 when the length is 0, else 0.
  int IsEmpty() const noexcept { return GetLength() == 0 ? 1 : 0; }
  /// The characters, NUL-terminated; valid until the string is next changed or destroyed.
  operator const char*() const noexcept { return data_ ? Chars(data_) : kEmpty; }

  /// Case-sensitive comparison, byte by byte as unsigned characters, of the string up to its
  /// first NUL with `text` (null counts as empty).
  /// \return < 0, 0 or > 0.
  int Compare(const char* text) const noexcept;

  /// The character at `index`; NUL for a position outside [0, length).
  char operator[](int index) const noexcept;
  /// Sets the character at `index`; a position outside [0, length) changes nothing.
  /// \throws std::bad_alloc when a shared buffer must be copied and memory runs out.
  void SetAt(int index, char ch);

  /// \name Searching
  /// The first position at or after `start` (a negative start counts as 0) of `ch` among the
  /// characters, or of the characters of `sub` (null counts as empty, which is found at the
  /// start itself); -1 when there is none or `start` is past the end.
  ///@{

  /// The first position of `ch` at or after `start`, or -1.
  int Find(char ch, int start = 0) const noexcept;
  /// The first position of `sub` at or after `start`, or -1.
  int Find(const char* sub, int start = 0) const noexcept;
  ///@}

  /// \name Substrings
  /// Clamped to the string: a negative position or count counts as 0, a count that runs past
  /// the end stops at the end, a position past the end gives the empty string. Each may throw
  /// std::bad_alloc.
  ///@{

  /// `count` characters from position `first`.
  CString Mid(int first, int count) const;
  /// The characters from position `first` to the end.
  CString Mid(int first) const;
  /// The first `count` characters.
  CString Left(int count) const;
  /// The last `count` characters.
  CString Right(int count) const;
  ///@}

  /// \name In-place edits
  /// White space is blank, tab, newline, vertical tab, form feed and carriage return;
  /// MakeLower changes 'A' to 'Z' only. A shared buffer is first copied (std::bad_alloc).
  ///@{

  /// Drops the leading white space.
  void TrimLeft();
  /// Drops the trailing white space.
  void TrimRight();
  /// Changes the capitals 'A'..'Z' to 'a'..'z'; every other byte stays.
  void MakeLower();
  ///@}

  /// \name Direct access to the storage
  /// For code that fills or overwrites characters itself.
  ///
  /// Storage guarantees, on which code that wipes characters before their release relies:
  ///  - GetBuffer(n) with n <= GetAllocLength() on an unshared buffer returns that buffer.
  ///  - ReleaseBuffer, SetAt, TrimLeft, TrimRight and MakeLower never move the characters of
  ///    an unshared buffer to another block nor free it; characters that a trim drops stay
  ///    behind the new terminator, inside the block, until overwritten.
  ///  - A block is freed only by the last holder's destruction or assignment, or by `+=` or
  ///    GetBuffer when they need a larger block (the old characters are copied, the old
  ///    block freed as it is).
  ///  - A fresh block gets exactly the characters it is to hold and the NUL; the rest of the
  ///    block is left as the allocator gave it.
  ///  - Building a string of known size without an intermediate copy:
  ///    \code
  ///    CString s; char* p = s.GetBuffer(n); /* write n characters */ s.ReleaseBuffer(n);
  ///    \endcode
  ///@{

  /// A writable pointer to this string's own characters with room for at least
  /// `minimumLength` characters and a NUL (a negative length counts as 0); the length and
  /// the characters stay unchanged, so the string stays valid without a ReleaseBuffer. A
  /// shared buffer is first copied into a private one; on an empty string it allocates a
  /// fresh block for `minimumLength`.
  /// \throws std::bad_alloc when memory runs out; the string keeps its value.
  char* GetBuffer(int minimumLength);
  /// Sets the length to `newLength` after the caller wrote through GetBuffer (-1: up to the
  /// first NUL) and stores the terminating NUL; the length is clamped to
  /// [0, GetAllocLength()].
  void ReleaseBuffer(int newLength = -1) noexcept;
  /// The number of characters the current block holds beside the NUL (0 without a block);
  /// the block's character area is GetAllocLength() + 1 bytes.
  int GetAllocLength() const noexcept { return data_ ? data_->capacity : 0; }
  ///@}

  /// \name Sharing
  /// For code that must know which holder is the buffer's last, such as code that wipes the
  /// characters before their block goes back to the allocator.
  ///@{

  /// Whether another string holds this string's buffer too.
  bool IsShared() const noexcept;
  /// Gives up this string's hold when another string holds the buffer too, leaving this
  /// string empty, and returns true; when this string is the buffer's only holder, or has
  /// none, it changes nothing and returns false. The test and the release are one atomic
  /// step: of several holders that let go at once from different threads, exactly one is
  /// told false, and it is then the only holder, free to write to the block.
  bool ReleaseShared() noexcept;
  ///@}

  /// \name The wipe-on-release mark
  /// The mark, which the secure string sets on every block it holds. A marked block is wiped
  /// over its whole allocation when its last holder lets go of it, whoever that is (a plain
  /// copy, a substring's holder, a container), and the characters a shorter length drops
  /// (ReleaseBuffer, the trims) are wiped at once. Every block made from a marked one is
  /// marked: substrings, the private copy a write makes of a shared block, the larger block
  /// of `+=` and GetBuffer, the concatenations with a marked operand, and the new block of an
  /// assignment of text or a character to a string whose block is marked; a string whose
  /// block is marked that is assigned another string marks that one's block too. Marked
  /// blocks come from the secure pool (<SecureBlocks/SecurePool.h>): locked pages that core
  /// dumps leave out, or the free store when the pool cannot serve. An unmarked string pays
  /// one test of the mark where it allocates or lets go, and nothing else.
  ///@{

  /// Marks this string's block in place, also when other strings share it (the mark belongs
  /// to the block; the block stays where it was made until a write replaces it). A string
  /// without a block is given an empty marked block from the pool: the only case that
  /// allocates.
  /// \throws std::bad_alloc when that block cannot be had; the string stays as it was.
  void MarkSecure();
  /// Whether this string's block carries the mark (false without a block).
  bool IsSecure() const noexcept;
  /// `count` characters at `text`, or `count` NULs when `text` is null, in a marked block
  /// from the pool; a count <= 0 gives the empty string without a block.
  /// \throws std::bad_alloc when no block can be had.
  static CString Secure(const char* text, int count);
  ///@}

  /// \name Equality
  /// As Compare() == 0: up to the first NUL of each operand; a null text counts as empty.
  /// Not constant-time (CMyString's equality is).
  ///@{

  /// True when the two strings' characters are equal.
  friend bool operator==(const CString& a, const CString& b) noexcept { return a.Compare(b) == 0; }
  /// True when the string's characters equal `b`'s.
  friend bool operator==(const CString& a, const char* b) noexcept { return a.Compare(b) == 0; }
  /// True when `a`'s characters equal the string's.
  friend bool operator==(const char* a, const CString& b) noexcept { return b.Compare(a) == 0; }
  /// True when the two strings' characters differ.
  friend bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }
  /// True when the string's characters differ from `b`'s.
  friend bool operator!=(const CString& a, const char* b) noexcept { return !(a == b); }
  /// True when `a`'s characters differ from the string's.
  friend bool operator!=(const char* a, const CString& b) noexcept { return !(a == b); }
  ///@}

  /// \name Concatenation
  /// Into a new string, the left operand's characters first; a null text operand counts as
  /// empty. Each throws std::bad_alloc when memory runs out.
  ///@{

  /// `a` then `b`.
  friend SECUREBLOCKS_API CString operator+(const CString& a, const CString& b);
  /// `a` then `b`.
  friend SECUREBLOCKS_API CString operator+(const CString& a, const char* b);
  /// `a` then `b`.
  friend SECUREBLOCKS_API CString operator+(const char* a, const CString& b);
  /// `a` then the character `b`.
  friend SECUREBLOCKS_API CString operator+(const CString& a, char b);
  /// The character `a` then `b`.
  friend SECUREBLOCKS_API CString operator+(char a, const CString& b);
  ///@}

 private:
  // The shared block: this header, then capacity + 1 characters. `refs` counts the strings
  // that hold the block; only a holder with refs == 1 may write to it. Strings that share a
  // block may live in different threads, so the count is atomic: a new hold is a relaxed
  // increment (it is taken from a hold that already exists), giving one up is an
  // acquire-release decrement (every use of the block by the holder that lets go happens
  // before the free, or the write, of the holder that finds itself alone), and the test
  // for refs == 1 before a write is an acquire load, for the same reason.
  // `secure` is the mark: set once, never cleared, by a holder; read by the last one.
  struct Data {
    std::atomic<int> refs;
    int length;
    int capacity;
    std::atomic<bool> secure;
  };

  static const char kEmpty[1];

  static int Length(const char* text) noexcept;
  static char* Chars(Data* data) noexcept { return reinterpret_cast<char*>(data + 1); }
  // refs 1, length 0, NUL at 0; marked blocks from the secure pool.
  static Data* Allocate(long long capacity, bool secure);
  static bool Marked(const Data* data) noexcept;        // the block is marked (null: no)
  static std::size_t Bytes(const Data* data) noexcept;  // the whole allocation
  static void Hold(Data* data) noexcept;                // takes one more hold (null: none)
  static bool Alone(const Data* data) noexcept;         // refs == 1: the holder may write
  static void Release(Data* data) noexcept;  // gives up one hold; the last frees the block
  // A new string of the two character ranges, one after the other.
  static CString Join(const char* a, int aLength, const char* b, int bLength, bool secure);
  // `count` characters at `chars` (NULs when null) in a new block, marked if `secure`; no
  // block for a count <= 0.
  static Data* Filled(const char* chars, int count, bool secure);
  struct Owning {};  // a tag, so that the constructor below takes part in no other overload
  CString(Data* data, Owning /*tag*/) noexcept : data_(data) {}  // takes the one hold
  static CString Copy(const char* chars, int count, bool secure);
  // After the length dropped from `before`: wipes a marked block's characters behind the
  // new terminator, up to `before`.
  void WipeDropped(int before) noexcept;

  // Makes the buffer private, with room for at least `capacity` characters: a shared buffer
  // is copied, a missing or too small one replaced (its characters copied over).
  void MakeWritable(int capacity);
  // Appends `added` characters at `chars`, which may lie in this string's own block.
  void Append(const char* chars, int added);

  Data* data_;
};
