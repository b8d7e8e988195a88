// The secure string: forwarding to the platform string, with the wipe step wherever
// characters are released or replaced.
#include <SecureBlocks/MyString.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include <SecureBlocks/SecureMemory.h>

#include "StackScrub.h"

namespace {

// A plain string of the two character ranges, built in one block of exactly that size, so
// that no intermediate block ever holds the characters.
CString Joined(LPCTSTR a, int aLength, LPCTSTR b, int bLength) {
  const long long total = static_cast<long long>(aLength) + bLength;
  if (total > INT_MAX) throw std::length_error("CMyString: string too long");
  CString joined;
  if (total == 0) return joined;
  TCHAR* chars = joined.GetBuffer(static_cast<int>(total));
  if (aLength > 0) std::memcpy(chars, a, static_cast<std::size_t>(aLength));
  if (bLength > 0) std::memcpy(chars + aLength, b, static_cast<std::size_t>(bLength));
  joined.ReleaseBuffer(static_cast<int>(total));
  return joined;
}

int TextLength(LPCTSTR text) {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(INT_MAX)) throw std::length_error("CMyString: text too long");
  return static_cast<int>(length);
}

// The concatenation of every operator+: the platform string concatenates the operands into
// a plain temporary P; a secure temporary T copies it; the empty local R takes T by the
// wiping assignment; T (wipe step) and then P (plain release) go; the result is a copy of R,
// and R goes with its wipe step. All of them share P's block, so each wiping destruction
// wipes a private copy and the block itself passes on into the result.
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

CMyString::CMyString() : m_string(_T("")) {}

// The text constructors scrub once the copy is made: the guard opens and closes in the body.
CMyString::CMyString(LPCTSTR text) : m_string(text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
}

CMyString::CMyString(LPCTSTR text, int count) : m_string(text, count) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
}

CMyString::CMyString(const CMyString& other) : m_string(other.m_string) {}

CMyString::CMyString(const CString& text) : m_string(text) {}

CMyString::~CMyString() {
  try {
    Wipe();
  } catch (const std::bad_alloc&) {
    // Only a shared buffer needs a private copy, and a shared buffer is not freed by this
    // string's release: nothing unwiped reaches the allocator.
  }
}

void CMyString::Wipe() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = m_string.GetLength();
  if (length == 0) return;
  const LPCTSTR shared = m_string;
  TCHAR* chars = m_string.GetBuffer(length);
  // A block of this string's own is wiped where it is: no character passes through a
  // register, and only the private copy of a shared block needs the scrub.
  if (chars == shared) STACK_SCRUB_NOT_NEEDED();
  WipeMemory(chars, static_cast<std::uint32_t>(length));
}

void CMyString::WipeSlack() {
  const int length = m_string.GetLength();
  const int slack = m_string.GetAllocLength() - length;  // bytes behind the terminator
  if (slack <= 0) return;
  TCHAR* chars = m_string.GetBuffer(length);
  WipeMemory(chars + length + 1, static_cast<std::uint32_t>(slack));
}

void CMyString::Take(const CString& fresh) {
  Wipe();
  m_string = fresh;
}

CMyString& CMyString::operator=(TCHAR ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Wipe();
  m_string = ch;
  return *this;
}

CMyString& CMyString::operator=(const CMyString& other) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  if (this == &other) return *this;
  Wipe();
  m_string = other.m_string;
  return *this;
}

CMyString& CMyString::operator=(LPCTSTR text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  // The copy comes first: `text` may point into this string's own characters.
  Take(Joined(text, TextLength(text), nullptr, 0));
  return *this;
}

CMyString& CMyString::operator+=(const CMyString& other) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(m_string, m_string.GetLength(), other.m_string, other.m_string.GetLength()));
  return *this;
}

CMyString& CMyString::operator+=(TCHAR ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(m_string, m_string.GetLength(), &ch, 1));
  return *this;
}

CMyString& CMyString::operator+=(LPCTSTR text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  Take(Joined(m_string, m_string.GetLength(), text, TextLength(text)));
  return *this;
}

CMyString::operator CString() const { return m_string; }

CMyString::operator CString&() { return m_string; }

CMyString::operator LPCTSTR() const { return m_string; }

int CMyString::GetLength() const { return m_string.GetLength(); }

int CMyString::IsEmpty() const { return m_string.GetLength() == 0 ? 1 : 0; }

int CMyString::FindChar(TCHAR ch) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  LPCTSTR chars = m_string;
  for (int position = 0; chars[position] != 0; ++position) {
    if (chars[position] == ch) return position;
  }
  return -1;
}

int CMyString::Find(TCHAR ch) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return m_string.Find(ch, 0);
}

int CMyString::Find(LPCTSTR sub) const {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  return m_string.Find(sub, 0);
}

CString CMyString::Left(int count) const { return m_string.Left(count); }

CString CMyString::Right(int count) const { return m_string.Right(count); }

CString CMyString::Mid(int first, int count) const { return m_string.Mid(first, count); }

TCHAR CMyString::operator[](int index) const { return m_string[index]; }

void CMyString::SetAt(int index, TCHAR ch) { m_string.SetAt(index, ch); }

void CMyString::TrimRight() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = m_string.GetLength();
  m_string.TrimRight();
  if (m_string.GetLength() < length) WipeSlack();
}

void CMyString::TrimLeft() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  const int length = m_string.GetLength();
  m_string.TrimLeft();
  if (m_string.GetLength() < length) WipeSlack();
}

void CMyString::MakeLower() {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  m_string.MakeLower();
}

bool operator==(const CMyString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  const CString left = a;
  const CString right = b;
  return left.Compare(right) == 0;
}

bool operator==(const CMyString& a, LPCTSTR text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringScanDepth);
  const CString left = a;
  return left.Compare(text) == 0;
}

bool operator!=(const CMyString& a, LPCTSTR text) { return !(a == text); }

CMyString operator+(const CMyString& a, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return a.m_string + b.m_string; });
}

CMyString operator+(const CMyString& a, TCHAR ch) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return a.m_string + ch; });
}

CMyString operator+(TCHAR ch, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return ch + b.m_string; });
}

CMyString operator+(const CMyString& a, LPCTSTR text) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return a.m_string + text; });
}

CMyString operator+(LPCTSTR text, const CMyString& b) {
  STACK_SCRUB_ON_EXIT(stack_scrub::kMyStringDepth);
  return Concatenate([&] { return text + b.m_string; });
}
