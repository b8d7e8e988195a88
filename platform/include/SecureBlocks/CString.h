// The platform string: a reference-counted narrow string whose copies share one character
// buffer until one of them writes (copy on write). Lengths and positions are `int` counts of
// characters (bytes); the characters may include NULs, and a NUL always follows the last one.
// As with any value type, distinct strings may be used from different threads, shared buffer
// or not, and one string may be read from several threads at once; one string written from
// two threads at once, or written while another thread reads it, is the caller's race.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

#include <SecureBlocks/Export.h>

class SECUREBLOCKS_API CString {
 public:
  CString() noexcept : data_(nullptr) {}
  // A copy of the NUL-terminated `text`; a null pointer gives the empty string. A template
  // restricted to `char` so that only real text pointers take this path: an object that
  // converts both to `CString&` and to `const char*` is then copied through the copy
  // constructor, without an ambiguity between the two conversions.
  template <typename Char, typename = std::enable_if_t<std::is_same_v<Char, char>>>
  CString(const Char* text) : CString(text, Length(text)) {}  // NOLINT(google-explicit-constructor)
  // Exactly `count` characters at `text` (NULs included); a count <= 0 or a null pointer
  // gives the empty string.
  CString(const char* text, int count);
  // Text held as unsigned 8-bit characters, taken byte for byte.
  CString(const unsigned char* text);  // NOLINT(google-explicit-constructor)
  // Shares `other`'s buffer. There is deliberately no move constructor: with it, an object
  // that converts to `CString` both by value and by reference would have two equally good
  // constructors.
  CString(const CString& other) noexcept;
  ~CString();

  CString& operator=(const CString& other) noexcept;  // shares other's buffer
  CString& operator=(const char* text);  // text may point into this string's own characters
  CString& operator=(char ch);

  CString& operator+=(const CString& other);  // other may be this string itself
  CString& operator+=(const char* text);      // null appends nothing; may alias this string
  CString& operator+=(char ch);

  int GetLength() const noexcept { return data_ ? data_->length : 0; }
  int IsEmpty() const noexcept { return GetLength() == 0 ? 1 : 0; }
  // The characters, NUL-terminated; valid until the string is next changed or destroyed.
  operator const char*() const noexcept { return data_ ? Chars(data_) : kEmpty; }

  // Case-sensitive comparison, byte by byte as unsigned characters, of the string up to its
  // first NUL with `text` (null counts as empty): < 0, 0 or > 0.
  int Compare(const char* text) const noexcept;

  // The character at `index`; NUL for a position outside [0, length).
  char operator[](int index) const noexcept;
  // Sets the character at `index`; a position outside [0, length) changes nothing.
  void SetAt(int index, char ch);

  // The first position at or after `start` (a negative start counts as 0) of `ch` among the
  // characters, or of the characters of `sub` (null counts as empty, which is found at the
  // start itself); -1 when there is none or `start` is past the end.
  int Find(char ch, int start = 0) const noexcept;
  int Find(const char* sub, int start = 0) const noexcept;

  // Substrings, clamped to the string: a negative position or count counts as 0, a count
  // that runs past the end stops at the end, a position past the end gives the empty string.
  CString Mid(int first, int count) const;
  CString Mid(int first) const;
  CString Left(int count) const;
  CString Right(int count) const;

  // In-place edits. White space is blank, tab, newline, vertical tab, form feed and carriage
  // return; MakeLower changes 'A' to 'Z' only.
  void TrimLeft();
  void TrimRight();
  void MakeLower();

  // Direct access to the storage, for code that fills or overwrites characters itself.
  //
  // GetBuffer(n) gives a writable pointer to this string's own characters with room for at
  // least n characters and a NUL (a negative n counts as 0), and leaves the length and the
  // characters unchanged: the string stays valid without a ReleaseBuffer. A shared buffer is
  // first copied into a private one; on an empty string it allocates a fresh block for n.
  //
  // ReleaseBuffer(n) sets the length to n after the caller wrote through GetBuffer (-1: up
  // to the first NUL) and stores the terminating NUL; n is clamped to [0, GetAllocLength()].
  //
  // GetAllocLength() is the number of characters the current block holds beside the NUL
  // (0 without a block); the block's character area is GetAllocLength() + 1 bytes.
  //
  // Storage guarantees, on which code that wipes characters before their release relies:
  //  - GetBuffer(n) with n <= GetAllocLength() on an unshared buffer returns that buffer.
  //  - ReleaseBuffer, SetAt, TrimLeft, TrimRight and MakeLower never move the characters of
  //    an unshared buffer to another block nor free it; characters that a trim drops stay
  //    behind the new terminator, inside the block, until overwritten.
  //  - A block is freed only by the last holder's destruction or assignment, or by `+=` or
  //    GetBuffer when they need a larger block (the old characters are copied, the old block
  //    freed as it is).
  //  - A fresh block gets exactly the characters it is to hold and the NUL; the rest of the
  //    block is left as the allocator gave it.
  //  - Building a string of known size without an intermediate copy:
  //      CString s; char* p = s.GetBuffer(n); /* write n characters */ s.ReleaseBuffer(n);
  char* GetBuffer(int minimumLength);
  void ReleaseBuffer(int newLength = -1) noexcept;
  int GetAllocLength() const noexcept { return data_ ? data_->capacity : 0; }

  // Sharing, for code that must know which holder is the buffer's last, such as code that
  // wipes the characters before their block goes back to the allocator.
  //
  // IsShared() tells whether another string holds this string's buffer too.
  //
  // ReleaseShared() gives up this string's hold when another string holds the buffer too,
  // leaving this string empty, and returns true; when this string is the buffer's only
  // holder, or has none, it changes nothing and returns false. The test and the release are
  // one atomic step: of several holders that let go at once from different threads, exactly
  // one is told false, and it is then the only holder, free to write to the block.
  bool IsShared() const noexcept;
  bool ReleaseShared() noexcept;

  // The wipe-on-release mark, which the secure string sets on every block it holds. A marked
  // block is wiped over its whole allocation when its last holder lets go of it, whoever
  // that is (a plain copy, a substring's holder, a container), and the characters a shorter
  // length drops (ReleaseBuffer, the trims) are wiped at once. Every block made from a marked
  // one is marked: substrings, the private copy a write makes of a shared block, the larger
  // block of `+=` and GetBuffer, the concatenations with a marked operand, and the new block
  // of an assignment of text or a character to a string whose block is marked; a string
  // whose block is marked that is assigned another string marks that one's block too.
  // Marked blocks come from the secure pool (<SecureBlocks/SecurePool.h>): locked pages that
  // core dumps leave out, or the free store when the pool cannot serve. An unmarked string
  // pays one test of the mark where it allocates or lets go, and nothing else.
  //
  // MarkSecure() marks this string's block in place, also when other strings share it (the
  // mark belongs to the block; the block stays where it was made until a write replaces
  // it). A string without a block is given an empty marked block from the pool: the only
  // case that allocates.
  void MarkSecure();
  bool IsSecure() const noexcept;
  // `count` characters at `text`, or `count` NULs when `text` is null, in a marked block
  // from the pool; a count <= 0 gives the empty string without a block.
  static CString Secure(const char* text, int count);

  friend bool operator==(const CString& a, const CString& b) noexcept { return a.Compare(b) == 0; }
  friend bool operator==(const CString& a, const char* b) noexcept { return a.Compare(b) == 0; }
  friend bool operator==(const char* a, const CString& b) noexcept { return b.Compare(a) == 0; }
  friend bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) noexcept { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) noexcept { return !(a == b); }

  // Concatenation into a new string, the left operand's characters first; a null text
  // operand counts as empty.
  friend SECUREBLOCKS_API CString operator+(const CString& a, const CString& b);
  friend SECUREBLOCKS_API CString operator+(const CString& a, const char* b);
  friend SECUREBLOCKS_API CString operator+(const char* a, const CString& b);
  friend SECUREBLOCKS_API CString operator+(const CString& a, char b);
  friend SECUREBLOCKS_API CString operator+(char a, const CString& b);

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
