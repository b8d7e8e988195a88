// The secure string: forwarding to the platform string, with the wipe step wherever
// characters are released or replaced.
#include <SecureBlocks/MyString.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <SecureBlocks/SecureMemory.h>

#include "StackScrub.h"

namespace {

// A marked string of the two character ranges, built in one block of exactly that size from
// the secure pool, so that no intermediate block ever holds the characters.
CString Joined(const char* a, int aLength, const char* b, int bLength) {
  const long long total = static_cast<long long>(aLength) + bLength;
  if (total > INT_MAX) throw std::length_error("CMyString: string too long");
  CString joined = CString::Secure(nullptr, static_cast<int>(total));
  if (total == 0) return joined;
  char* chars = joined.GetBuffer(static_cast<int>(total));  // the block itself: private
  if (aLength > 0) std::memcpy(chars, a, static_cast<std::size_t>(aLength));
  if (bLength > 0) std::memcpy(chars + aLength, b, static_cast<std::size_t>(bLength));
  return joined;
}

// The white space that the platform string's trims drop.
bool IsWhiteSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

int TextLength(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(INT_MAX))
    throw std::length_error("CMyString: text too long");
  return static_cast<int>(length);
}

// The concatenation of every operator+: the operands are concatenated into a marked
// temporary P (a plain string's block, marked); a secure temporary T copies it; the empty local R
// takes T by the wiping assignment; T and then P (plain release) go; the result is a copy of R, and
// R goes. All of them share P's block, so each secure destruction lets go of it without a copy, and
// the block itself passes on into the result. Only P's block is allocated.
template <typename MakePlain>
CMyString Concatenate(MakePlain makePlain) {
  CMyString r;
  {
    const CString p = makePlain();
    const CMyString t(p);
    r = t;
  }
  CMyString result(r);
  return result;
}

}  // namespace

CMyString::CMyString() : string_("") {}

// The text constructors scrub once the copy is made: the guard opens and closes in the body.
// Every block the string holds carries the wipe-on-release mark: the constructors from text
// build it marked in the secure pool, the one from a CString marks the block it shares.
CMyString::CMyString(const char* text) : string_(CString::Secure(text, TextLength(text))) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
}

CMyString::CMyString(const char* text, int count)
    : string_(text == nullptr ? CString() : CString::Secure(text, count)) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
}

CMyString::CMyString(const CMyString& other) : string_(other.string_) {}

// A block without characters (capacity 0) needs no mark; a missing one is not made here.
CMyString::CMyString(const CString& text) : string_(text) {
  if (string_.GetAllocLength() > 0) string_.MarkSecure();
}

CMyString::~CMyString() { LetGo(); }

void CMyString::Wipe() {
  const int length = string_.GetLength();
  if (length == 0) return;
  if (string_.IsShared()) {
    // The other holders keep the characters, and the last of them wipes them; this string
    // takes a fresh block of as many NULs, so no copy of the characters is ever made.
    const CString nuls = CString::Secure(nullptr, length);
    if (string_.ReleaseShared()) {
      string_ = nuls;
      return;
    }
    // The other holders let go in the meantime: the block is this string's alone.
  }
  WipeInPlace();
}

void CMyString::WipeInPlace() noexcept {
  const int length = string_.GetLength();
  if (length == 0) return;
  // The only holder, asking for no more room than it has: the block itself, no allocation.
  char* chars = string_.GetBuffer(length);
  WipeMemory(chars, static_cast<std::uint32_t>(length));
}

void CMyString::LetGo() noexcept {
  if (!string_.ReleaseShared()) WipeInPlace();
}

void CMyString::MakePrivate() {
  if (!string_.IsShared()) return;
  // A secure copy, so that the characters are wiped if it is not taken.
  const CMyString copy(static_cast<const char*>(string_), string_.GetLength());
  Take(copy.string_);
}

void CMyString::WipeSlack() {
  const int length = string_.GetLength();
  const int slack = string_.GetAllocLength() - length;  // bytes behind the terminator
  if (slack <= 0) return;
  char* chars = string_.GetBuffer(length);
  WipeMemory(chars + length + 1, static_cast<std::uint32_t>(slack));
}

void CMyString::Take(const CString& fresh) noexcept {
  LetGo();
  string_ = fresh;
}

CMyString& CMyString::operator=(char ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const CString one = CString::Secure(&ch, 1);  // the one allocation, before anything changes
  Take(one);
  return *this;
}

CMyString& CMyString::operator=(const CMyString& other) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  if (this != &other) Take(other.string_);
  return *this;
}

CMyString& CMyString::operator=(const char* text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  // The copy comes first: `text` may point into this string's own characters.
  Take(Joined(text, TextLength(text), nullptr, 0));
  return *this;
}

CMyString& CMyString::operator+=(const CMyString& other) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(string_, string_.GetLength(), other.string_, other.string_.GetLength()));
  return *this;
}

CMyString& CMyString::operator+=(char ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(string_, string_.GetLength(), &ch, 1));
  return *this;
}

CMyString& CMyString::operator+=(const char* text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(string_, string_.GetLength(), text, TextLength(text)));
  return *this;
}

CMyString::operator CString() const { return string_; }

// What a caller writes through the reference lands in a marked block: a string without one
// gets an empty marked block first.
CMyString::operator CString&() {
  if (!string_.IsSecure()) string_.MarkSecure();
  return string_;
}

CMyString::operator const char*() const { return string_; }

int CMyString::GetLength() const { return string_.GetLength(); }

int CMyString::IsEmpty() const { return string_.GetLength() == 0 ? 1 : 0; }

int CMyString::FindChar(char ch) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  const char* chars = string_;
  for (int position = 0; chars[position] != 0; ++position) {
    if (chars[position] == ch) return position;
  }
  return -1;
}

int CMyString::Find(char ch) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return string_.Find(ch, 0);
}

int CMyString::Find(const char* sub) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return string_.Find(sub, 0);
}

CString CMyString::Left(int count) const { return string_.Left(count); }

CString CMyString::Right(int count) const { return string_.Right(count); }

CString CMyString::Mid(int first, int count) const { return string_.Mid(first, count); }

char CMyString::operator[](int index) const { return string_[index]; }

// The in-place edits unshare the buffer here, where the last holder is known, before the
// platform string's edit finds it private; each unshares only when it will change something.

void CMyString::SetAt(int index, char ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  if (index < 0 || index >= string_.GetLength()) return;
  MakePrivate();
  string_.SetAt(index, ch);
}

void CMyString::TrimRight() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = string_.GetLength();
  if (length == 0 || !IsWhiteSpace(string_[length - 1])) return;
  MakePrivate();
  string_.TrimRight();
  WipeSlack();
}

void CMyString::TrimLeft() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = string_.GetLength();
  if (length == 0 || !IsWhiteSpace(string_[0])) return;
  MakePrivate();
  string_.TrimLeft();
  WipeSlack();
}

void CMyString::MakeLower() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = string_.GetLength();
  const char* chars = string_;
  int first = 0;
  while (first < length && !(chars[first] >= 'A' && chars[first] <= 'Z')) ++first;
  if (first == length) return;
  MakePrivate();
  string_.MakeLower();
}

namespace {

// Hides a value from the optimiser, so that it cannot learn from the running masks below
// that the rest of a loop has no effect and end it early (GCC and Clang; elsewhere the
// plain value).
inline unsigned Opaque(unsigned value) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// The characters of `a` and `b` up to the first NUL of each are the same. Both ranges are
// followed by a NUL (a[aLength] and b[bLength] are readable and 0). Every pair of positions
// up to the shorter range's terminator is read and folded in, whatever the characters: the
// difference of two characters counts until the first NUL of `a` has been passed, which a
// running mask tracks without a branch (where `a` ends and `b` does not, they differ there).
// The work, the branches and the addresses depend on the two lengths alone. Out of line, so
// that the characters pass through a frame below the entry point's, which its scrub clears.
STACK_SCRUB_SEPARATE_FRAME bool SameUpToNul(const char* a, std::size_t aLength, const char* b,
                                            std::size_t bLength) noexcept {
  const std::size_t last = aLength < bLength ? aLength : bLength;
  unsigned differ = 0;  // non-zero once two characters before the end differ
  unsigned ended = 0;   // all ones once `a`'s first NUL is behind
  for (std::size_t i = 0; i <= last; ++i) {
    const unsigned ca = static_cast<unsigned char>(a[i]);
    const unsigned cb = static_cast<unsigned char>(b[i]);
    differ |= (ca ^ cb) & ~ended;
    ended = Opaque(ended | (0u - ((ca - 1u) >> 31)));  // (ca - 1) >> 31 is 1 for NUL only
  }
  return Opaque(differ) == 0;
}

// The text's length is the scan for its terminator: it depends on where the text ends only.
std::size_t TextEnd(const char* text) noexcept { return std::strlen(text); }

bool Same(const CString& a, const CString& b) noexcept {
  return SameUpToNul(a, static_cast<std::size_t>(a.GetLength()), b,
                     static_cast<std::size_t>(b.GetLength()));
}

bool Same(const CString& a, const char* text) noexcept {
  if (text == nullptr) text = "";
  return SameUpToNul(a, static_cast<std::size_t>(a.GetLength()), text, TextEnd(text));
}

}  // namespace

bool operator==(const CMyString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return Same(a.string_, b.string_);
}

bool operator==(const CMyString& a, const char* text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return Same(a.string_, text);
}

bool operator==(const char* text, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return Same(b.string_, text);
}

bool operator==(const CMyString& a, const CString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return Same(a.string_, b);
}

bool operator==(const CString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return Same(a, b.string_);
}

bool operator!=(const CMyString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return !Same(a.string_, b.string_);
}

bool operator!=(const CMyString& a, const char* text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return !Same(a.string_, text);
}

bool operator!=(const char* text, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return !Same(b.string_, text);
}

bool operator!=(const CMyString& a, const CString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return !Same(a.string_, b);
}

bool operator!=(const CString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return !Same(a, b.string_);
}

CMyString operator+(const CMyString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate(
      [&] { return Joined(a.string_, a.string_.GetLength(), b.string_, b.string_.GetLength()); });
}

CMyString operator+(const CMyString& a, char ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return Joined(a.string_, a.string_.GetLength(), &ch, 1); });
}

CMyString operator+(char ch, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return Joined(&ch, 1, b.string_, b.string_.GetLength()); });
}

CMyString operator+(const CMyString& a, const char* text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate(
      [&] { return Joined(a.string_, a.string_.GetLength(), text, TextLength(text)); });
}

CMyString operator+(const char* text, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate(
      [&] { return Joined(text, TextLength(text), b.string_, b.string_.GetLength()); });
}
