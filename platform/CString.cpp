// The copy-on-write string: one heap block per distinct buffer, holding a header with the
// hold count, the length, the capacity and the wipe-on-release mark, followed by the
// characters and their NUL. Marked blocks come from the secure pool and go back through it,
// which wipes them.
#include <SecureBlocks/CString.h>
#include <SecureBlocks/SecurePool.h>

#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "SecurePoolDetail.h"

const char CString::kEmpty[1] = {0};

namespace {

bool IsWhiteSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Clamps a count of characters from `first` (already in [0, length]) to the string.
int ClampCount(int length, int first, int count) {
  if (count < 0) return 0;
  return count > length - first ? length - first : count;
}

}  // namespace

int CString::Length(const char* text) noexcept {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  // A text of INT_MAX or more characters cannot be represented; Allocate rejects it.
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

CString::Data* CString::Allocate(long long capacity, bool secure) {
  const long long limit =
      static_cast<long long>(INT_MAX) - static_cast<long long>(sizeof(Data)) - 1;
  if (capacity < 0 || capacity > limit) throw std::length_error("CString: string too long");
  const std::size_t bytes = sizeof(Data) + static_cast<std::size_t>(capacity) + 1;
  void* block = secure ? SecureAllocate(bytes, alignof(Data)) : ::operator new(bytes);
  Data* data = new (block) Data;
  data->refs.store(1, std::memory_order_relaxed);  // not yet seen by any other thread
  data->length = 0;
  data->capacity = static_cast<int>(capacity);
  data->secure.store(secure, std::memory_order_relaxed);
  Chars(data)[0] = 0;
  return data;
}

bool CString::Marked(const Data* data) noexcept {
  return data != nullptr && data->secure.load(std::memory_order_relaxed);
}

std::size_t CString::Bytes(const Data* data) noexcept {
  return sizeof(Data) + static_cast<std::size_t>(data->capacity) + 1;
}

void CString::Hold(Data* data) noexcept {
  if (data != nullptr) data->refs.fetch_add(1, std::memory_order_relaxed);
}

bool CString::Alone(const Data* data) noexcept {
  return data->refs.load(std::memory_order_acquire) == 1;
}

void CString::Release(Data* data) noexcept {
  if (data != nullptr && data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The last holder: every mark set by any holder happened before its release, and so
    // before this read.
    if (Marked(data)) {
      SecureRelease(data, Bytes(data), alignof(Data));
    } else {
      ::operator delete(data);
    }
  }
}

CString::Data* CString::Filled(const char* chars, int count, bool secure) {
  if (count <= 0) return nullptr;
  Data* data = Allocate(count, secure);
  if (chars != nullptr) {
    std::memcpy(Chars(data), chars, static_cast<std::size_t>(count));
  } else {
    std::memset(Chars(data), 0, static_cast<std::size_t>(count));
  }
  Chars(data)[count] = 0;
  data->length = count;
  return data;
}

CString::CString(const char* text, int count)
    : data_(text == nullptr ? nullptr : Filled(text, count, false)) {}

CString CString::Copy(const char* chars, int count, bool secure) {
  return CString(Filled(chars, count, secure), Owning{});
}

CString CString::Secure(const char* text, int count) { return Copy(text, count, true); }

void CString::MarkSecure() {
  if (data_ == nullptr) {
    data_ = Allocate(0, true);
    return;
  }
  // Holders that share the block may mark it at once from different threads: one of them
  // counts it.
  if (!data_->secure.load(std::memory_order_relaxed) &&
      !data_->secure.exchange(true, std::memory_order_relaxed)) {
    secure_pool_detail::Adopt(Bytes(data_));
  }
}

bool CString::IsSecure() const noexcept { return Marked(data_); }

void CString::WipeDropped(int before) noexcept {
  if (!Marked(data_)) return;
  const int length = data_->length;
  if (before > length + 1) {
    secure_pool_detail::Wipe(Chars(data_) + length + 1,
                             static_cast<std::size_t>(before - length - 1));
  }
}

CString::CString(const unsigned char* text)
    : CString(reinterpret_cast<const char*>(text), Length(reinterpret_cast<const char*>(text))) {}

CString::CString(const CString& other) noexcept : data_(other.data_) { Hold(data_); }

CString::~CString() { Release(data_); }

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): safe, see below
CString& CString::operator=(const CString& other) noexcept {
  // A string that held secret text passes the mark on to what it takes in its place.
  if (Marked(data_) && other.data_ != nullptr && !Marked(other.data_) &&
      !other.data_->secure.exchange(true, std::memory_order_relaxed)) {
    secure_pool_detail::Adopt(Bytes(other.data_));
  }
  // Take the new hold before giving up the old one, so that self-assignment is harmless.
  Hold(other.data_);
  Release(data_);
  data_ = other.data_;
  return *this;
}

CString& CString::operator=(const char* text) {
  // Built apart first: `text` may point into the block that the assignment gives up.
  const CString copy = Copy(text, Length(text), Marked(data_));
  return *this = copy;
}

CString& CString::operator=(char ch) {
  const CString one = Copy(&ch, 1, Marked(data_));
  return *this = one;
}

CString CString::Join(const char* a, int aLength, const char* b, int bLength, bool secure) {
  CString result;
  const long long total = static_cast<long long>(aLength) + bLength;
  if (total == 0) return result;
  result.data_ = Allocate(total, secure);
  char* chars = Chars(result.data_);
  if (aLength > 0) std::memcpy(chars, a, static_cast<std::size_t>(aLength));
  if (bLength > 0) std::memcpy(chars + aLength, b, static_cast<std::size_t>(bLength));
  chars[total] = 0;
  result.data_->length = static_cast<int>(total);
  return result;
}

void CString::MakeWritable(int capacity) {
  const int length = GetLength();
  if (capacity < length) capacity = length;
  if (data_ != nullptr && Alone(data_) && data_->capacity >= capacity) return;
  Data* fresh = Allocate(capacity, Marked(data_));
  if (length > 0) std::memcpy(Chars(fresh), Chars(data_), static_cast<std::size_t>(length));
  Chars(fresh)[length] = 0;
  fresh->length = length;
  Release(data_);
  data_ = fresh;
}

void CString::Append(const char* chars, int added) {
  if (added <= 0) return;
  const int length = GetLength();
  const long long needed = static_cast<long long>(length) + added;
  if (needed > INT_MAX) throw std::length_error("CString: string too long");
  if (data_ != nullptr && Alone(data_) && data_->capacity >= needed) {
    // `chars` may be this string's own characters; they end at or before the terminator.
    std::memmove(Chars(data_) + length, chars, static_cast<std::size_t>(added));
  } else {
    // Grow by half again, so that a sequence of appends copies each character a bounded
    // number of times. The old block is released only after both copies, as `chars` may
    // lie in it.
    const long long grown = needed + needed / 2;
    Data* fresh = Allocate(grown > INT_MAX / 4 * 3 ? needed : grown, Marked(data_));
    if (length > 0) std::memcpy(Chars(fresh), Chars(data_), static_cast<std::size_t>(length));
    std::memcpy(Chars(fresh) + length, chars, static_cast<std::size_t>(added));
    Release(data_);
    data_ = fresh;
  }
  data_->length = static_cast<int>(needed);
  Chars(data_)[needed] = 0;
}

CString& CString::operator+=(const CString& other) {
  Append(other, other.GetLength());
  return *this;
}

CString& CString::operator+=(const char* text) {
  Append(text, Length(text));
  return *this;
}

CString& CString::operator+=(char ch) {
  Append(&ch, 1);
  return *this;
}

int CString::Compare(const char* text) const noexcept {
  return std::strcmp(static_cast<const char*>(*this), text != nullptr ? text : kEmpty);
}

char CString::operator[](int index) const noexcept {
  return index >= 0 && index < GetLength() ? Chars(data_)[index] : char(0);
}

void CString::SetAt(int index, char ch) {
  if (index < 0 || index >= GetLength()) return;
  MakeWritable(GetLength());
  Chars(data_)[index] = ch;
}

int CString::Find(char ch, int start) const noexcept {
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start >= length) return -1;
  const void* found = std::memchr(Chars(data_) + start, static_cast<unsigned char>(ch),
                                  static_cast<std::size_t>(length - start));
  return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - Chars(data_));
}

int CString::Find(const char* sub, int start) const noexcept {
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start > length) return -1;
  const int subLength = Length(sub);
  if (subLength == 0) return start;
  const char* chars = static_cast<const char*>(*this);
  for (int position = start; position <= length - subLength; ++position) {
    if (std::memcmp(chars + position, sub, static_cast<std::size_t>(subLength)) == 0) {
      return position;
    }
  }
  return -1;
}

CString CString::Mid(int first, int count) const {
  const int length = GetLength();
  if (first < 0) first = 0;
  if (first > length) first = length;
  count = ClampCount(length, first, count);
  if (first == 0 && count == length) return *this;
  return Copy(static_cast<const char*>(*this) + first, count, Marked(data_));
}

CString CString::Mid(int first) const {
  const int length = GetLength();
  return Mid(first, length);
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  const int length = GetLength();
  count = ClampCount(length, 0, count);
  return Mid(length - count, count);
}

void CString::TrimLeft() {
  const int length = GetLength();
  const char* chars = static_cast<const char*>(*this);
  int first = 0;
  while (first < length && IsWhiteSpace(chars[first])) ++first;
  if (first == 0) return;
  MakeWritable(length);
  const int kept = length - first;
  std::memmove(Chars(data_), Chars(data_) + first, static_cast<std::size_t>(kept));
  Chars(data_)[kept] = 0;
  data_->length = kept;
  WipeDropped(length + 1);
}

void CString::TrimRight() {
  const int length = GetLength();
  const char* chars = static_cast<const char*>(*this);
  int kept = length;
  while (kept > 0 && IsWhiteSpace(chars[kept - 1])) --kept;
  if (kept == length) return;
  MakeWritable(length);
  Chars(data_)[kept] = 0;
  data_->length = kept;
  WipeDropped(length + 1);
}

void CString::MakeLower() {
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    const char ch = Chars(data_)[i];
    if (ch >= 'A' && ch <= 'Z') {
      MakeWritable(length);  // the first change unshares; later ones find the block private
      Chars(data_)[i] = static_cast<char>(ch - 'A' + 'a');
    }
  }
}

char* CString::GetBuffer(int minimumLength) {
  MakeWritable(minimumLength < 0 ? 0 : minimumLength);
  if (data_ == nullptr) data_ = Allocate(0, false);  // an empty string asked for no room
  return Chars(data_);
}

bool CString::IsShared() const noexcept { return data_ != nullptr && !Alone(data_); }

bool CString::ReleaseShared() noexcept {
  if (data_ == nullptr) return false;
  // Every read of the count acquires: when it ends the loop at 1, the other holders' uses of
  // the block happen before this one's. A successful decrement releases: this holder's uses
  // happen before the last holder's write or free.
  int refs = data_->refs.load(std::memory_order_acquire);
  while (refs > 1) {
    if (data_->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      data_ = nullptr;
      return true;
    }
  }
  return false;
}

void CString::ReleaseBuffer(int newLength) noexcept {
  if (data_ == nullptr) return;
  const int capacity = data_->capacity;
  if (newLength < 0) {
    const void* nul = std::memchr(Chars(data_), 0, static_cast<std::size_t>(capacity));
    newLength =
        nul == nullptr ? capacity : static_cast<int>(static_cast<const char*>(nul) - Chars(data_));
  }
  if (newLength > capacity) newLength = capacity;
  data_->length = newLength;
  Chars(data_)[newLength] = 0;
  // What the caller wrote behind the new length is dropped with it.
  WipeDropped(capacity + 1);
}

CString operator+(const CString& a, const CString& b) {
  return CString::Join(a, a.GetLength(), b, b.GetLength(),
                       CString::Marked(a.data_) || CString::Marked(b.data_));
}

CString operator+(const CString& a, const char* b) {
  return CString::Join(a, a.GetLength(), b, CString::Length(b), CString::Marked(a.data_));
}

CString operator+(const char* a, const CString& b) {
  return CString::Join(a, CString::Length(a), b, b.GetLength(), CString::Marked(b.data_));
}

CString operator+(const CString& a, char b) {
  return CString::Join(a, a.GetLength(), &b, 1, CString::Marked(a.data_));
}

CString operator+(char a, const CString& b) {
  return CString::Join(&a, 1, b, b.GetLength(), CString::Marked(b.data_));
}
