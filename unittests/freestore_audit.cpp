// The free-store audit of the secure string: every global allocation function is replaced,
// each released block (of the free store and of the secure pool) is searched for a marker
// secret, and every CMyString operation runs over strings that hold it, as do the plain
// strings that its conversions, substrings and concatenations hand out. A block that still holds
// the marker when it goes back to the allocator breaks the promise that CMyString wipes before it
// releases. Exit status 0 when no block held it, 1 otherwise (with a line per offending step on
// standard error).
//
// Blocks are zero-filled when allocated, so a marker found at release was written during
// the block's own life. The marker itself lives in static storage and on the stack only.
#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "AuditedFreeStore.h"
#ifdef SECUREBLOCKS_CAN_GIVE_UP_LOCKING
#include <SecureBlocks/SecurePool.h>

#include "NoLocking.h"
#endif

namespace {

namespace store = audited_free_store;

// No upper-case letter and no white space: MakeLower and the trims leave it whole.
constexpr char kMarker[] = "q7#mrk@9z!x4%w";
constexpr int kMarkerLength = static_cast<int>(sizeof(kMarker) - 1);
// All white space, for the characters that the trims drop.
constexpr char kBlankMarker[] = "\t\v\f\r\n\v\t\f\r\v\n\t";

bool HoldsMarker(const unsigned char* bytes, std::size_t size) {
  return store::Holds(bytes, size, kMarker, sizeof kMarker - 1) ||
         store::Holds(bytes, size, kBlankMarker, sizeof kBlankMarker - 1);
}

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

bool HoldsMarker(const CMyString& s) { return s.Find(kMarker) >= 0; }

// The value conversion, as a caller that keeps a plain copy uses it.
CString Plain(const CMyString& s) {
  const CString copy = s;
  return copy;
}

// The audit must see the blocks of every allocation form and of the platform library, and
// must find the marker where it is: a released block that holds it counts as one hit.
void CheckTheAuditSeesBlocks() {
  struct Control {
    const char* name;
    void (*run)();
  };
  const Control controls[] = {
      {"new[]",
       [] {
         char* block = new char[64];
         std::memcpy(block + 7, kMarker, static_cast<std::size_t>(kMarkerLength));
         store::Escape(block);
         delete[] block;
       }},
      {"aligned new",
       [] {
         void* block = ::operator new(256, std::align_val_t(128));
         std::memcpy(static_cast<char*>(block) + 200, kMarker,
                     static_cast<std::size_t>(kMarkerLength));
         store::Escape(block);
         ::operator delete(block, std::align_val_t(128));
       }},
      {"a plain CString", [] { const CString plain(kMarker); }},
  };
  for (const Control& control : controls) {
    const std::size_t hits = store::Snapshot().hits;
    control.run();
    const std::size_t seen = store::Snapshot().hits - hits;
    if (seen != 1) {
      std::fprintf(stderr, "freestore audit: the control \"%s\" was not seen (%zu hits)\n",
                   control.name, seen);
      ++g_failures;
    }
  }
}

// One scenario per group of operations; each runs over strings that hold the marker and
// checks with `Expect` that the operations did what they are for.
struct Scenario {
  const char* name;
  void (*run)(const char* step);
};

const Scenario kScenarios[] = {
    {"construction from text",
     [](const char* step) {
       CMyString s(kMarker);
       Expect(s == kMarker, step, "content");
     }},
    {"construction from text and count",
     [](const char* step) {
       const Padded text(0, 0, "", "-tail");
       CMyString s(text, kMarkerLength);
       Expect(s == kMarker, step, "content");
     }},
    {"construction from a CString, and from unsigned text",
     [](const char* step) {
       CMyString s{CString(kMarker)};
       CMyString u = CString(reinterpret_cast<const unsigned char*>(kMarker));
       Expect(s == kMarker && u == kMarker, step, "content");
     }},
    {"copies that share, destroyed in either order",
     [](const char* step) {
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
     }},
    {"arrays of secure strings",
     [](const char* step) {
       CMyString* strings = new CMyString[3];
       strings[0] = kMarker;
       strings[1] = strings[0];
       strings[2] = strings[1] + strings[0];
       Expect(strings[2].GetLength() == 2 * kMarkerLength, step, "length");
       delete[] strings;
     }},
    {"assignment from a character",
     [](const char* step) {
       CMyString s(kMarker);
       s = TCHAR('x');
       Expect(s == "x", step, "content");
       CMyString shared(kMarker);
       const CMyString holder(shared);
       shared = TCHAR('y');
       Expect(holder == kMarker, step, "the other holder");
     }},
    {"assignment from another secure string",
     [](const char* step) {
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
     }},
    {"self-assignment",
     [](const char* step) {
       CMyString s(kMarker);
       const CMyString& same = s;
       s = same;
       Expect(s == kMarker, step, "content");
     }},
    {"assignment from text, also from its own text",
     [](const char* step) {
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
     }},
    {"appending",
     [](const char* step) {
       CMyString s(kMarker);
       for (int i = 0; i < 40; ++i) s += TCHAR('a' + i % 26);
       s += kMarker;
       s += s;
       s += static_cast<LPCTSTR>(s) + 3;
       s += CMyString(kMarker);
       const CMyString holder(s);
       s += "tail";
       Expect(HoldsMarker(s) && s.GetLength() == holder.GetLength() + 4, step, "content");
     }},
    {"the five concatenations",
     [](const char* step) {
       const CMyString a(kMarker);
       const CMyString b(kMarker);
       CMyString r = a + b;
       r = a + TCHAR('c');
       r = TCHAR('c') + b;
       r = a + "text";
       r = "text" + b;
       r = r + r;
       Expect(r.GetLength() == 2 * (kMarkerLength + 4), step, "length");
     }},
    {"SetAt",
     [](const char* step) {
       CMyString s(kMarker);
       const CMyString holder(s);
       s.SetAt(0, 'Q');
       s.SetAt(1, 'Q');
       Expect(s[0] == 'Q' && holder == kMarker, step, "content");
     }},
    {"TrimLeft",
     [](const char* step) {
       const Padded text(20, 0);
       CMyString s(text);
       s.TrimLeft();
       Expect(s == kMarker, step, "content");
       CMyString shared(text);
       const CMyString holder(shared);
       shared.TrimLeft();
       shared += "grown";
       Expect(holder == text, step, "the other holder");
     }},
    {"TrimRight",
     [](const char* step) {
       const Padded text(0, 20, "", " ");
       CMyString s(text);
       s.TrimRight();
       Expect(s == kMarker, step, "content");
       char blankTail[64] = "abc ";  // the blank becomes the terminator
       std::memcpy(blankTail + 4, kBlankMarker, sizeof kBlankMarker);
       CMyString t(blankTail);
       t.TrimRight();
       Expect(t == "abc", step, "white space dropped");
     }},
    {"trims and MakeLower around the marker",
     [](const char* step) {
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
     }},
    {"search and comparison",
     [](const char* step) {
       const CMyString s(kMarker);
       const CMyString t(kMarker);
       Expect(s.Find('z') == 8 && s.Find("mrk") == 3 && s.FindChar('!') == 9, step, "search");
       Expect(s == t && s == kMarker && !(s != kMarker) && s != "other", step, "comparison");
     }},
    {"Wipe",
     [](const char* step) {
       CMyString s(kMarker);
       const CMyString copy(s);
       s.Wipe();
       s.Wipe();
       s += kMarker;
       Expect(s.GetLength() == 2 * kMarkerLength && copy == kMarker, step, "content");
     }},
    {"conversions and substrings, kept inside secure strings",
     [](const char* step) {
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
     }},
    {"two holders letting go at once, from two threads",
     [](const char*) {
       // Each pair: what one holder does while the other is destroyed. Whichever lets go
       // last holds the block alone and must wipe it, also when its own operation began
       // while the block was still shared.
       using Change = void (*)(CMyString&);
       const Change changes[] = {
           [](CMyString&) {},  // the string is destroyed as well
           [](CMyString& s) { s.Wipe(); },
           [](CMyString& s) { s = TCHAR('x'); },
           [](CMyString& s) { s += "more"; },
           [](CMyString& s) { s.SetAt(0, 'x'); },
           [](CMyString& s) { s.TrimLeft(); },
           [](CMyString& s) { s.MakeLower(); },
       };
       const Padded text(1, 0, "A");  // a blank to trim, a capital to lower
       for (const Change change : changes) {
         for (int round = 0; round < 200; ++round) {
           CMyString* first = new CMyString(text);
           CMyString* second = new CMyString(*first);
           std::atomic<int> waiting{2};
           auto start = [&waiting] {
             waiting.fetch_sub(1);
             while (waiting.load() > 0) {
             }
           };
           std::thread other([&] {
             start();
             change(*first);
             delete first;
           });
           start();
           delete second;
           other.join();
         }
       }
     }},
    // The plain strings that secret text reaches: each block they hold is marked, so it is
    // wiped by whoever lets go of it last.
    {"a plain conversion or Left of the whole, outliving the secure string",
     [](const char* step) {
       CString* plain = nullptr;
       CString* left = nullptr;
       {
         const CMyString s(kMarker);
         plain = new CString(Plain(s));
         left = new CString(s.Left(kMarkerLength));
       }
       Expect(*plain == kMarker && *left == kMarker, step, "content");
       delete plain;
       delete left;
     }},
    {"Left, Mid and Right of a real sub-range",
     [](const char* step) {
       const Padded text(6, 6);
       const CMyString s(text);
       {
         const CString left = s.Left(6 + kMarkerLength);
         const CString mid = s.Mid(3, kMarkerLength + 6);
         const CString right = s.Right(6 + kMarkerLength);
         Expect(left.Find(kMarker) == 6 && mid.Find(kMarker) == 3 && right.Find(kMarker) == 0, step,
                "substrings");
       }
       CString* kept = new CString(s.Mid(5, kMarkerLength + 2));
       delete kept;
     }},
    {"a secure string made from a plain one that outlives it",
     [](const char* step) {
       CString* plain = new CString(kMarker);
       { const CMyString s(*plain); }
       Expect(*plain == kMarker, step, "content");
       delete plain;
       CString* grown = new CString;
       std::memcpy(grown->GetBuffer(40), kMarker, sizeof kMarker);
       grown->ReleaseBuffer(0);  // no characters left, the marker stays behind them
       { const CMyString s(*grown); }
       delete grown;
     }},
    {"Wipe, SetAt and MakeLower while a plain copy shares the block",
     [](const char* step) {
       using Edit = void (*)(CMyString&);
       const Edit edits[] = {[](CMyString& s) { s.Wipe(); }, [](CMyString& s) { s.SetAt(0, 'x'); },
                             [](CMyString& s) { s.MakeLower(); }};
       for (const Edit edit : edits) {
         CMyString s(Padded(0, 0, "A"));
         CString* plain = new CString(Plain(s));
         edit(s);
         Expect(plain->Find(kMarker) == 1, step, "the plain copy");
         delete plain;
       }
     }},
    {"a plain result of a secure concatenation",
     [](const char* step) {
       CString* sum = nullptr;
       {
         const CMyString a(kMarker);
         const CMyString b(kMarker);
         sum = new CString(Plain(a + b));
       }
       Expect(sum->GetLength() == 2 * kMarkerLength, step, "length");
       delete sum;
     }},
    {"plain copies in a container that outlives the secure string",
     [](const char* step) {
       CString* kept = new CString[3];
       {
         CMyString s(kMarker);
         kept[0] = Plain(s);
         kept[1] = s.Mid(0, kMarkerLength);
         kept[2] = kept[0] + "!";
       }
       Expect(kept[2].Find(kMarker) == 0, step, "content");
       delete[] kept;
     }},
    {"edits through the reference to the inner string",
     [](const char* step) {
       {
         CMyString s(kMarker);
         CString& inner = s;
         inner += "grown beyond the block it had";
         inner = "other";
         Expect(s == "other", step, "assignment through the reference");
       }
       {
         CMyString s(kMarker);
         CString& inner = s;
         inner.GetBuffer(200);
         inner.ReleaseBuffer(4);
         Expect(s.GetLength() == 4, step, "ReleaseBuffer");
       }
       {
         CMyString s(Padded(20, 0));
         CString& inner = s;
         inner.TrimLeft();
         inner.TrimRight();
         Expect(s == kMarker, step, "trims through the reference");
       }
       {
         CMyString empty;
         CString& inner = empty;
         inner += kMarker;
         Expect(empty == kMarker, step, "appending to an empty string");
       }
     }},
};

void AuditTheSecureString(const char* source) {
  for (const Scenario& scenario : kScenarios) {
    const store::Counts before = store::Snapshot();
    scenario.run(scenario.name);
    const store::Counts after = store::Snapshot();
    if (after.hits != before.hits) {
      std::fprintf(stderr, "freestore audit (%s): %s: %zu of %zu released blocks held the secret\n",
                   source, scenario.name, after.hits - before.hits,
                   after.released - before.released);
      ++g_failures;
    }
  }
}

// The pool's blocks reach the audit: a secure string's block is counted when it is taken and
// when it is released.
void CheckTheAuditSeesThePool() {
  const store::Counts before = store::Snapshot();
  { const CMyString s(kMarker); }
  const store::Counts after = store::Snapshot();
  if (after.allocated - before.allocated != 1 || after.released - before.released != 1) {
    std::fprintf(stderr, "freestore audit: the secure pool's blocks are not seen\n");
    ++g_failures;
  }
}

}  // namespace

// With --no-lock the audit runs without the right to lock memory, and the pool must say so.
int main(int argc, char** argv) {
  const bool noLock = argc > 1 && std::strcmp(argv[1], "--no-lock") == 0;
#ifdef SECUREBLOCKS_CAN_GIVE_UP_LOCKING
  if (noLock && !GiveUpMemoryLocking()) {
    std::fprintf(stderr, "freestore audit: could not give up memory locking\n");
    return 1;
  }
#else
  if (noLock) return 1;
#endif
  store::WatchFor(HoldsMarker);
  CheckTheAuditSeesBlocks();
  // Secret blocks from the pool, then from the free store, as when the pool cannot serve.
  store::AuditSecurePool(false);
  CheckTheAuditSeesThePool();
  AuditTheSecureString("pool");
  store::AuditSecurePool(true);
  AuditTheSecureString("free store");
  const store::Counts counts = store::Snapshot();
  if (counts.released == 0 || counts.allocated == 0) {
    std::fprintf(stderr, "freestore audit: no block went through the replaced functions\n");
    ++g_failures;
  }
#ifdef SECUREBLOCKS_CAN_GIVE_UP_LOCKING
  const SecurePoolStatus pool = QuerySecurePool();
  if (noLock && (pool.locked || !pool.fallback)) {
    std::fprintf(stderr, "freestore audit: without the right to lock, no fallback reported\n");
    ++g_failures;
  }
#endif
  if (g_failures != 0) {
    std::fprintf(stderr, "freestore audit: %d failure(s)\n", g_failures);
    return 1;
  }
  std::printf("freestore audit: %zu blocks released, none held the secret\n", counts.released);
  return 0;
}
