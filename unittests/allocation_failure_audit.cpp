// Allocation failure under every secure-string operation: for N = 1, 2, ... the N-th
// allocation that the operation makes fails, until the operation runs through without a
// failure. Each operation runs on a string that holds its buffer alone and on one that
// shares it with another secure string. For every N:
//  - the std::bad_alloc reaches the caller exactly when an allocation failed;
//  - after a failure the string and the other holder are as they were (the strong
//    guarantee), the string is valid and usable;
//  - no released block holds the secret, whatever path the failure took;
//  - every block allocated while the operation ran is released by the end of the round.
// Exit status 0 when all of it holds, 1 otherwise, with a line per fault on standard error.
#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/TChar.h>
#include <SecureBlocks/TwoFish.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "AuditedFreeStore.h"

namespace {

namespace store = audited_free_store;

// The secret: no upper-case letter and no white space, so that MakeLower and the trims leave
// it whole. The strings hold it between blanks and upper-case letters that the edits change.
constexpr char kSecret[] = "q7#mrk@9z!x4%w";
constexpr char kContent[] = "  \tABC q7#mrk@9z!x4%w DEF \n ";
constexpr int kContentLength = static_cast<int>(sizeof kContent - 1);
// What the operations bring in holds the secret as well: assigned or appended text is secret.
constexpr char kOther[] = "other q7#mrk@9z!x4%w";

bool HoldsSecret(const unsigned char* bytes, std::size_t size) {
  return store::Holds(bytes, size, kSecret, sizeof kSecret - 1);
}

int g_faults = 0;

void Fault(const char* operation, const char* mode, std::size_t n, const char* what) {
  std::fprintf(stderr, "allocation failure audit: %s (%s), allocation %zu failing: %s\n", operation,
               mode, n, what);
  ++g_faults;
}

// A string's characters, kept on the stack: a copy on the free store would be a released
// block that holds the secret.
struct Content {
  char chars[128];
  int length;
  explicit Content(const CMyString& s) : chars(), length(s.GetLength()) {
    if (length > 0 && length <= static_cast<int>(sizeof chars)) {
      std::memcpy(chars, static_cast<LPCTSTR>(s), static_cast<std::size_t>(length));
    }
  }
  bool operator==(const Content& other) const {
    return length == other.length && std::memcmp(chars, other.chars, sizeof chars) == 0;
  }
  bool operator!=(const Content& other) const { return !(*this == other); }
};

// The platform string's invariants as the secure string shows them, and a round of use.
bool Valid(CMyString& s) {
  const CString& inner = s;
  const int length = s.GetLength();
  if (length < 0 || inner.GetAllocLength() < length) return false;
  if (static_cast<LPCTSTR>(s)[length] != 0 || s.IsEmpty() != (length == 0 ? 1 : 0)) return false;
  const Content before(s);
  CMyString copy(s);
  copy += "more";
  if (copy.GetLength() != length + 4 || copy.Find("more") < 0 || Content(s) != before) return false;
  s = copy;
  s.Wipe();
  return s.GetLength() == length + 4 && s.FindChar('m') == -1;
}

struct Operation {
  const char* name;
  void (*run)(CMyString& s);
};

// Every operation of the secure string, on `s`; what an operation hands out as a plain
// CString is kept inside a secure string, as the plain values are outside the promise.
const Operation kOperations[] = {
    {"default construction", [](CMyString&) { const CMyString made; }},
    {"construction from text", [](CMyString&) { const CMyString made(kContent); }},
    {"construction from text and count", [](CMyString&) { const CMyString made(kContent, 20); }},
    {"copy construction and destruction", [](CMyString& s) { const CMyString made(s); }},
    {"construction from a CString", [](CMyString& s) { const CMyString made{CString(s)}; }},
    {"assignment from a character", [](CMyString& s) { s = TCHAR('x'); }},
    {"assignment from another secure string",
     [](CMyString& s) {
       const CMyString other(kOther);
       s = other;
     }},
    {"assignment from itself", [](CMyString& s) { s = static_cast<const CMyString&>(s); }},
    {"assignment from text", [](CMyString& s) { s = kOther; }},
    {"assignment from its own text", [](CMyString& s) { s = static_cast<LPCTSTR>(s) + 3; }},
    {"Wipe", [](CMyString& s) { s.Wipe(); }},
    {"+= of a secure string",
     [](CMyString& s) {
       const CMyString tail(kOther);
       s += tail;
     }},
    {"+= of itself", [](CMyString& s) { s += s; }},
    {"+= of a character", [](CMyString& s) { s += TCHAR('!'); }},
    {"+= of text", [](CMyString& s) { s += kOther; }},
    {"+= of its own text", [](CMyString& s) { s += static_cast<LPCTSTR>(s) + 3; }},
    {"conversions",
     [](CMyString& s) {
       const CString plain = static_cast<const CMyString&>(s);
       const CString& inner = s;
       store::Escape(const_cast<TCHAR*>(static_cast<LPCTSTR>(plain)));
       store::Escape(const_cast<TCHAR*>(static_cast<LPCTSTR>(inner)));
       store::Escape(const_cast<TCHAR*>(static_cast<LPCTSTR>(s)));
     }},
    {"queries and search",
     [](CMyString& s) {
       volatile int sink =
           s.GetLength() + s.IsEmpty() + s.FindChar('#') + s.Find('#') + s.Find("mrk") + s[4];
       (void)sink;
     }},
    {"Left, Right and Mid",
     [](CMyString& s) {
       const CMyString left{s.Left(kContentLength - 1)};
       const CMyString right{s.Right(kContentLength - 1)};
       const CMyString mid{s.Mid(1, kContentLength - 2)};
     }},
    {"SetAt", [](CMyString& s) { s.SetAt(3, 'x'); }},
    {"SetAt out of range", [](CMyString& s) { s.SetAt(kContentLength, 'x'); }},
    {"TrimLeft", [](CMyString& s) { s.TrimLeft(); }},
    {"TrimRight", [](CMyString& s) { s.TrimRight(); }},
    {"MakeLower", [](CMyString& s) { s.MakeLower(); }},
    {"comparisons",
     [](CMyString& s) {
       const CMyString other(s);
       volatile bool sink = s == other && s == kContent && !(s != kContent);
       (void)sink;
     }},
    {"secure string + secure string", [](CMyString& s) { const CMyString sum = s + s; }},
    {"secure string + character", [](CMyString& s) { const CMyString sum = s + TCHAR('!'); }},
    {"character + secure string", [](CMyString& s) { const CMyString sum = TCHAR('!') + s; }},
    {"secure string + text", [](CMyString& s) { const CMyString sum = s + kOther; }},
    {"text + secure string", [](CMyString& s) { const CMyString sum = kOther + s; }},
};

// One operation with the N-th allocation failing; true when no allocation failed, that is,
// when the operation ran through and the rounds for higher N would repeat this one.
bool Round(const Operation& operation, bool shared, std::size_t n) {
  const char* mode = shared ? "shared" : "unshared";
  const store::Counts start = store::Snapshot();
  bool ranThrough = false;
  {
    CMyString s(kContent);
    CMyString other;
    if (shared) other = s;
    const Content before(s);

    store::FailAllocation(n);
    bool threw = false;
    try {
      operation.run(s);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed = store::FailureHappened();
    store::FailAllocation(0);

    ranThrough = !failed;
    if (failed && !threw)
      Fault(operation.name, mode, n, "the std::bad_alloc did not reach the caller");
    if (threw && !failed)
      Fault(operation.name, mode, n, "std::bad_alloc without a failed allocation");
    if (threw && Content(s) != before) Fault(operation.name, mode, n, "the string changed");
    if (shared && Content(other) != before)
      Fault(operation.name, mode, n, "the other holder changed");
    if (!Valid(s)) Fault(operation.name, mode, n, "the string is not valid afterwards");
  }
  const store::Counts end = store::Snapshot();
  if (end.hits != start.hits) Fault(operation.name, mode, n, "a released block held the secret");
  if (end.allocated - start.allocated != end.released - start.released) {
    Fault(operation.name, mode, n, "a block allocated in the round was not released");
  }
  return ranThrough;
}

// The other two components allocate nothing: a failure cannot reach them.
void CheckTheOthersAllocateNothing() {
  const unsigned char key[32] = {1, 2, 3};
  unsigned char block[16] = {4, 5, 6};
  unsigned char digest[32];
  const store::Counts start = store::Snapshot();
  {
    SHA256 hash;
    hash.Update(block, sizeof block);
    hash.Final(digest);
    const TwoFish cipher(key, sizeof key);
    cipher.Encrypt(block, block);
    cipher.Decrypt(block, block);
  }
  if (store::Snapshot().allocated != start.allocated) {
    std::fprintf(stderr, "allocation failure audit: SHA256 or TwoFish allocated\n");
    ++g_faults;
  }
}

}  // namespace

int main() {
  store::WatchFor(HoldsSecret);
  std::size_t rounds = 0;
  // The secret blocks come from the pool, whose allocations fail like the free store's, and
  // then from the free store, as when the pool refuses them.
  for (const bool refuse : {false, true}) {
    store::AuditSecurePool(refuse);
    for (const Operation& operation : kOperations) {
      for (const bool shared : {false, true}) {
        std::size_t n = 1;
        while (!Round(operation, shared, n)) {
          ++rounds;
          if (++n > 64) {
            std::fprintf(stderr, "allocation failure audit: %s never ran through\n",
                         operation.name);
            ++g_faults;
            break;
          }
        }
        ++rounds;
      }
    }
  }
  CheckTheOthersAllocateNothing();
  if (g_faults != 0) {
    std::fprintf(stderr, "allocation failure audit: %d fault(s)\n", g_faults);
    return 1;
  }
  std::printf("allocation failure audit: %zu rounds over %zu operations, no fault\n", rounds,
              sizeof kOperations / sizeof kOperations[0]);
  return 0;
}
