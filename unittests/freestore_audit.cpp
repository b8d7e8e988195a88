// The free-store audit of the secure string: every global allocation function is replaced,
// each released block is searched for a marker secret, and every CMyString operation runs
// over strings that hold it. A block that still holds the marker when it goes back to the
// allocator breaks the promise that CMyString wipes before it releases. Exit status 0 when
// no block held it, 1 otherwise (with a line per offending step on standard error).
//
// Blocks are zero-filled when allocated, so a marker found at release was written during
// the block's own life. The marker itself lives in static storage and on the stack only.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc, _aligned_free
#endif

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>

namespace {

// No upper-case letter and no white space: MakeLower and the trims leave it whole.
constexpr char kMarker[] = "q7#mrk@9z!x4%w";
constexpr int kMarkerLength = static_cast<int>(sizeof(kMarker) - 1);
// All white space, for the characters that the trims drop.
constexpr char kBlankMarker[] = "\t\v\f\r\n\v\t\f\r\v\n\t";

std::size_t g_allocated = 0;
std::size_t g_released = 0;
std::size_t g_hits = 0;

// Each block carries a header of `Offset(alignment)` bytes whose last word is the size the
// caller asked for, so the release scans exactly the caller's bytes.
std::size_t Offset(std::size_t alignment) {
  return alignment > alignof(std::max_align_t) ? alignment : alignof(std::max_align_t);
}

bool Holds(const unsigned char* bytes, std::size_t size, const char* marker, std::size_t length) {
  for (std::size_t i = 0; i + length <= size; ++i) {
    if (std::memcmp(bytes + i, marker, length) == 0) return true;
  }
  return false;
}

bool HoldsMarker(const unsigned char* bytes, std::size_t size) {
  return Holds(bytes, size, kMarker, sizeof kMarker - 1) ||
         Holds(bytes, size, kBlankMarker, sizeof kBlankMarker - 1);
}

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t offset = Offset(alignment);
  if (size > static_cast<std::size_t>(-1) - offset) return nullptr;
  void* raw = nullptr;
  if (alignment > alignof(std::max_align_t)) {
#ifdef _WIN32
    raw = _aligned_malloc(offset + size, alignment);
#else
    if (posix_memalign(&raw, alignment, offset + size) != 0) raw = nullptr;
#endif
  } else {
    raw = std::malloc(offset + size);
  }
  if (raw == nullptr) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(raw) + offset;
  std::memcpy(block - sizeof(std::size_t), &size, sizeof size);
  std::memset(block, 0, size);
  ++g_allocated;
  return block;
}

void Release(void* memory, std::size_t alignment) noexcept {
  if (memory == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(memory);
  std::size_t size = 0;
  std::memcpy(&size, block - sizeof(std::size_t), sizeof size);
  if (HoldsMarker(block, size)) ++g_hits;
  ++g_released;
#ifdef _WIN32
  if (alignment > alignof(std::max_align_t)) {
    _aligned_free(block - Offset(alignment));
    return;
  }
#endif
  std::free(block - Offset(alignment));
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept { Release(memory, 0); }
void operator delete[](void* memory) noexcept { Release(memory, 0); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory, 0); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory, 0); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory, 0); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory, 0); }
void operator delete(void* memory, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::size_t, std::align_val_t alignment) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}
void operator delete[](void* memory, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Release(memory, static_cast<std::size_t>(alignment));
}

namespace {

int g_failures = 0;

// The marker between `before` blanks and `prefix`, and `suffix` and `after` blanks, held on
// the caller's stack.
struct Padded {
  char text[128];
  Padded(int before, int after, const char* prefix = "", const char* suffix = "") {
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t suffixLength = std::strlen(suffix);
    const std::size_t head = static_cast<std::size_t>(before);
    const std::size_t tail = static_cast<std::size_t>(after);
    std::memset(text, ' ', head);
    std::memcpy(text + head, prefix, prefixLength);
    std::memcpy(text + head + prefixLength, kMarker, static_cast<std::size_t>(kMarkerLength));
    char* end = text + head + prefixLength + kMarkerLength;
    std::memcpy(end, suffix, suffixLength);
    std::memset(end + suffixLength, ' ', tail);
    end[suffixLength + tail] = 0;
  }
  operator LPCTSTR() const { return text; }
};

// A condition of the scenario itself: the operations must have done what they are for, or
// the audit proves nothing.
void Expect(bool condition, const char* step, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "freestore audit: %s: %s does not hold\n", step, what);
  ++g_failures;
}

template <typename Scenario>
void Step(const char* name, Scenario scenario) {
  const std::size_t hits = g_hits;
  const std::size_t released = g_released;
  scenario(name);
  if (g_hits != hits) {
    std::fprintf(stderr, "freestore audit: %s: %zu of %zu released blocks held the secret\n", name,
                 g_hits - hits, g_released - released);
    ++g_failures;
  }
}

bool HoldsMarker(const CMyString& s) { return s.Find(kMarker) >= 0; }

// Keeps the compiler from dropping a control's allocation, or its writes before the release:
// both are allowed to vanish when the compiler sees the whole life of the block.
void Escape(void* memory) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
  static void* volatile sink;
  sink = memory;
#endif
}

// The audit must see the blocks of every allocation form and of the platform library, and
// must find the marker where it is: a released block that holds it counts as one hit.
void CheckTheAuditSeesBlocks() {
  struct Control {
    const char* name;
    void (*run)();
  };
  const Control controls[] = {
      {"new[]", [] {
         char* block = new char[64];
         std::memcpy(block + 7, kMarker, static_cast<std::size_t>(kMarkerLength));
         Escape(block);
         delete[] block;
       }},
      {"aligned new", [] {
         void* block = ::operator new(256, std::align_val_t(128));
         std::memcpy(static_cast<char*>(block) + 200, kMarker, static_cast<std::size_t>(kMarkerLength));
         Escape(block);
         ::operator delete(block, std::align_val_t(128));
       }},
      {"a plain CString", [] { const CString plain(kMarker); }},
  };
  for (const Control& control : controls) {
    const std::size_t hits = g_hits;
    control.run();
    if (g_hits != hits + 1) {
      std::fprintf(stderr, "freestore audit: the control \"%s\" was not seen (%zu hits)\n",
                   control.name, g_hits - hits);
      ++g_failures;
    }
  }
}

void AuditTheSecureString() {
  Step("construction from text", [](const char* step) {
    CMyString s(kMarker);
    Expect(s == kMarker, step, "content");
  });
  Step("construction from text and count", [](const char* step) {
    const Padded text(0, 0, "", "-tail");
    CMyString s(text, kMarkerLength);
    Expect(s == kMarker, step, "content");
  });
  Step("construction from a CString, and from unsigned text", [](const char* step) {
    CMyString s{CString(kMarker)};
    CMyString u = CString(reinterpret_cast<const unsigned char*>(kMarker));
    Expect(s == kMarker && u == kMarker, step, "content");
  });
  Step("copies that share, destroyed in either order", [](const char* step) {
    CMyString first(kMarker);
    {
      const CMyString second(first);
      Expect(second == first, step, "copy");
    }
    CMyString* later = new CMyString(first);
    {
      const CMyString doomed(*later);
      first.Wipe();
    }
    Expect(*later == kMarker, step, "the survivor");
    delete later;
  });
  Step("arrays of secure strings", [](const char* step) {
    CMyString* strings = new CMyString[3];
    strings[0] = kMarker;
    strings[1] = strings[0];
    strings[2] = strings[1] + strings[0];
    Expect(strings[2].GetLength() == 2 * kMarkerLength, step, "length");
    delete[] strings;
  });
  Step("assignment from a character", [](const char* step) {
    CMyString s(kMarker);
    s = TCHAR('x');
    Expect(s == "x", step, "content");
    CMyString shared(kMarker);
    const CMyString holder(shared);
    shared = TCHAR('y');
    Expect(holder == kMarker, step, "the other holder");
  });
  Step("assignment from another secure string", [](const char* step) {
    CMyString s(kMarker);
    const CMyString other("other");
    s = other;
    CMyString t(kMarker);
    t = s;
    CMyString u(kMarker);
    CMyString v(u);
    v = CMyString(kMarker);
    u = v;
    Expect(s == "other" && t == "other" && u == kMarker, step, "content");
  });
  Step("self-assignment", [](const char* step) {
    CMyString s(kMarker);
    const CMyString& same = s;
    s = same;
    Expect(s == kMarker, step, "content");
  });
  Step("assignment from text, also from its own text", [](const char* step) {
    CMyString s(kMarker);
    s = "other";
    Expect(s == "other", step, "plain text");
    const Padded padded(4, 4);
    CMyString own(padded);
    own = static_cast<LPCTSTR>(own) + 2;
    own = static_cast<LPCTSTR>(own) + 2;
    Expect(own.Find(kMarker) == 0 && own.GetLength() == kMarkerLength + 4, step, "own text");
    CMyString shorter("short");
    shorter = kMarker;
    shorter = static_cast<LPCTSTR>(nullptr);
    Expect(shorter.IsEmpty() == 1, step, "null text");
  });
  Step("appending", [](const char* step) {
    CMyString s(kMarker);
    for (int i = 0; i < 40; ++i) s += TCHAR('a' + i % 26);
    s += kMarker;
    s += s;
    s += static_cast<LPCTSTR>(s) + 3;
    s += CMyString(kMarker);
    const CMyString holder(s);
    s += "tail";
    Expect(HoldsMarker(s) && s.GetLength() == holder.GetLength() + 4, step, "content");
  });
  Step("the five concatenations", [](const char* step) {
    const CMyString a(kMarker);
    const CMyString b(kMarker);
    CMyString r = a + b;
    r = a + TCHAR('c');
    r = TCHAR('c') + b;
    r = a + "text";
    r = "text" + b;
    r = r + r;
    Expect(r.GetLength() == 2 * (kMarkerLength + 4), step, "length");
  });
  Step("SetAt", [](const char* step) {
    CMyString s(kMarker);
    const CMyString holder(s);
    s.SetAt(0, 'Q');
    s.SetAt(1, 'Q');
    Expect(s[0] == 'Q' && holder == kMarker, step, "content");
  });
  Step("TrimLeft", [](const char* step) {
    const Padded text(20, 0);
    CMyString s(text);
    s.TrimLeft();
    Expect(s == kMarker, step, "content");
    CMyString shared(text);
    const CMyString holder(shared);
    shared.TrimLeft();
    shared += "grown";
    Expect(holder == text, step, "the other holder");
  });
  Step("TrimRight", [](const char* step) {
    const Padded text(0, 20, "", " ");
    CMyString s(text);
    s.TrimRight();
    Expect(s == kMarker, step, "content");
    char blankTail[64] = "abc ";  // the blank becomes the terminator
    std::memcpy(blankTail + 4, kBlankMarker, sizeof kBlankMarker);
    CMyString t(blankTail);
    t.TrimRight();
    Expect(t == "abc", step, "white space dropped");
  });
  Step("trims and MakeLower around the marker", [](const char* step) {
    const Padded text(16, 16, "ABC", "DEF");
    CMyString s(text);
    s.TrimRight();
    s.TrimLeft();
    s.MakeLower();
    Expect(s.Find(kMarker) == 3 && s.GetLength() == kMarkerLength + 6, step, "content");
    s += TCHAR('!');
    CMyString blank("   ");
    blank.TrimLeft();
    Expect(blank.IsEmpty() == 1, step, "all blank");
  });
  Step("search and comparison", [](const char* step) {
    const CMyString s(kMarker);
    const CMyString t(kMarker);
    Expect(s.Find('z') == 8 && s.Find("mrk") == 3 && s.FindChar('!') == 9, step, "search");
    Expect(s == t && s == kMarker && !(s != kMarker) && s != "other", step, "comparison");
  });
  Step("Wipe", [](const char* step) {
    CMyString s(kMarker);
    const CMyString copy(s);
    s.Wipe();
    s.Wipe();
    s += kMarker;
    Expect(s.GetLength() == 2 * kMarkerLength && copy == kMarker, step, "content");
  });
  Step("conversions and substrings, kept inside secure strings", [](const char* step) {
    const Padded text(8, 8);
    CMyString s(text);
    {
      const CString plain = static_cast<const CMyString&>(s);  // goes before the secure string
      Expect(plain == text, step, "conversion");
    }
    CMyString mid{s.Mid(8, kMarkerLength)};
    CMyString left{s.Left(8 + kMarkerLength)};
    CMyString right{s.Right(8 + kMarkerLength)};
    const CString& inner = s;
    Expect(mid == kMarker && HoldsMarker(left) && HoldsMarker(right) && inner.GetLength() == 30,
           step, "substrings");
    Expect(static_cast<LPCTSTR>(s) == static_cast<LPCTSTR>(inner), step, "LPCTSTR");
  });
}

}  // namespace

int main() {
  CheckTheAuditSeesBlocks();
  g_hits = 0;
  AuditTheSecureString();
  if (g_released == 0 || g_allocated == 0) {
    std::fprintf(stderr, "freestore audit: no block went through the replaced functions\n");
    ++g_failures;
  }
  if (g_failures != 0) {
    std::fprintf(stderr, "freestore audit: %d failure(s)\n", g_failures);
    return 1;
  }
  std::printf("freestore audit: %zu blocks released, none held the secret\n", g_released);
  return 0;
}
