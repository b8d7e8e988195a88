// What the operations that handle key or message material leave behind them: on the dead
// stack below the caller and in the call-clobbered registers. The differential method: each
// operation runs on two secrets of the same lengths in the same buffers, twice each; every
// byte that is stable for one secret but differs between the secrets depends on the secret,
// and must be zero. Beside it, the depth check: how deep each operation really reaches
// (measured with its scrub held back) against how deep its scrub reaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/TwoFish.h>

#include "Probe.h"
#if defined(RESIDUE_HAVE_WATCHPOINTS)
#include "Watchpoints.h"
#endif
#include "SHA256Detail.h"
#include "StackScrub.h"
#include "TwofishDetail.h"
#include "twofish/TwofishForms.h"

namespace {

// --- The buffers the operations work in: the same addresses for both secrets ---------------

constexpr std::size_t kSecretBytes = 256;
unsigned char g_secret[kSecretBytes];
char g_text[64];  // a NUL-terminated secret text of 40 characters
alignas(64) unsigned char g_output[64];
alignas(alignof(TwoFish)) unsigned char g_cipherStorage[sizeof(TwoFish)];
alignas(alignof(SHA256)) unsigned char g_hasherStorage[sizeof(SHA256)];
alignas(alignof(CMyString)) unsigned char g_stringStorage[3][sizeof(CMyString)];
TwofishKey g_record;
int g_length = 0;  // the key or message length of the case

TwoFish& Cipher() { return *std::launder(reinterpret_cast<TwoFish*>(g_cipherStorage)); }
SHA256& Hasher() { return *std::launder(reinterpret_cast<SHA256*>(g_hasherStorage)); }
CMyString& String(int i) { return *std::launder(reinterpret_cast<CMyString*>(g_stringStorage[i])); }

// Secret 0 or 1: different bytes everywhere, same lengths. Text characters stay printable,
// and the two texts differ in every position.
void LoadSecret(int which) {
  for (std::size_t i = 0; i < kSecretBytes; ++i) {
    g_secret[i] = static_cast<unsigned char>((i * 167 + 13) ^ (which ? 0x5C : 0xC3));
  }
  for (int i = 0; i < 40; ++i) g_text[i] = static_cast<char>('A' + (i * 7 + which * 13) % 26);
  g_text[40] = 0;
}

// --- The cases --------------------------------------------------------------------------------

struct Case {
  std::string name;
  // Scrubbed: no secret on the stack or in the registers, and its depth is checked.
  // Stack only: the same for the stack alone (Encrypt and Decrypt may leave the block in
  // the registers). Unscrubbed, clean registers: no scrub and nothing left anywhere.
  // Unscrubbed: only counted.
  enum Kind { Scrubbed, StackOnly, UnscrubbedCleanRegisters, Unscrubbed } kind;
  void (*prepare)();  // builds the objects the operation works on, from the secret
  void (*operation)(void*);
  void (*finish)();  // destroys them
};

void NoPreparation() {}
void NoFinish() {}

// Twofish.
void ConstructCipher(void*) { new (g_cipherStorage) TwoFish(g_secret, g_length); }
void DestroyCipher() { Cipher().~TwoFish(); }
void Schedule(void*) { twofish_schedule(g_secret, g_length, 0, g_record); }
void PrepareCipher() { new (g_cipherStorage) TwoFish(g_secret + 100, 32); }
void Encrypt(void*) { Cipher().Encrypt(g_secret, g_output); }
void Decrypt(void*) { Cipher().Decrypt(g_secret, g_output); }

// SHA-256: `g_length` bytes at once, after a prefix that leaves `prefix` bytes buffered.
int g_prefix = 0;
void PrepareHasher() {
  new (g_hasherStorage) SHA256();
  if (g_prefix > 0) Hasher().Update(g_secret + 200, static_cast<std::uint32_t>(g_prefix));
}
void PrepareHasherForFinal() {
  new (g_hasherStorage) SHA256();
  Hasher().Update(g_secret, static_cast<std::uint32_t>(g_length));
}
void DestroyHasher() { Hasher().~SHA256(); }
void Update(void*) { Hasher().Update(g_secret, static_cast<std::uint32_t>(g_length)); }
void Final(void*) { Hasher().Final(g_output); }

// CMyString: two strings of the secret text (the second one character longer, so that
// comparisons fail at the end) and a slot for a result.
void PrepareStrings() {
  new (g_stringStorage[0]) CMyString(g_text);
  new (g_stringStorage[1]) CMyString(g_text, 39);
  new (g_stringStorage[2]) CMyString();
}
void DestroyStrings() {
  for (int i = 0; i < 3; ++i) String(i).~CMyString();
}
void Append(void*) { String(0) += String(1); }
void AppendText(void*) { String(0) += g_text; }
void Concatenate(void*) { String(2) = String(0) + String(1); }
void Compare(void*) { *reinterpret_cast<volatile bool*>(g_output) = String(0) == String(1); }
void CompareText(void*) { *reinterpret_cast<volatile bool*>(g_output) = String(1) == g_text; }
void FindText(void*) { *reinterpret_cast<volatile int*>(g_output) = String(0).Find("a7"); }
void FindChar(void*) { *reinterpret_cast<volatile int*>(g_output) = String(0).Find('a'); }
void AssignText(void*) { String(2) = g_text; }
alignas(alignof(CMyString)) unsigned char g_textStorage[sizeof(CMyString)];
void ConstructText(void*) { new (g_textStorage) CMyString(g_text); }
void DestroyTextAndStrings() {
  reinterpret_cast<CMyString*>(g_textStorage)->~CMyString();
  DestroyStrings();
}
void Destroy(void*) {
  String(0).~CMyString();
  new (g_stringStorage[0]) CMyString();
}
// The same with the block shared by a copy, so that the wipe step makes a private copy.
void PrepareSharedStrings() {
  PrepareStrings();
  String(2) = String(0);
}

// The in-place edits, on a string of the secret text between blanks (so that both trims
// drop characters; the text is capitals, so MakeLower changes every one), held alone or with
// its block shared by String(2), so that the edit first makes a private copy.
char g_blankText[48];
void PrepareBlankStrings() {
  std::memset(g_blankText, ' ', 44);
  std::memcpy(g_blankText + 2, g_text, 40);
  g_blankText[44] = 0;
  new (g_stringStorage[0]) CMyString(g_blankText);
  new (g_stringStorage[1]) CMyString(g_text, 39);
  new (g_stringStorage[2]) CMyString();
}
void PrepareSharedBlankStrings() {
  PrepareBlankStrings();
  String(2) = String(0);
}
void MakeLower(void*) { String(0).MakeLower(); }
void SetAt(void*) { String(0).SetAt(20, 'x'); }
void TrimLeft(void*) { String(0).TrimLeft(); }
void TrimRight(void*) { String(0).TrimRight(); }

// The validation pair: a function that leaves the secret on the stack, in a general register
// and in the full width of every vector register, and the same function under a scrub.
#if defined(__GNUC__) || defined(__clang__)
#define RESIDUE_NOINLINE __attribute__((noinline))
#else
#define RESIDUE_NOINLINE
#endif
int g_leakLevel = 0;  // the vector registers the leak fills (probe::VectorLevel)
RESIDUE_NOINLINE void Leak(void*) {
  unsigned char copy[64];
  volatile unsigned char* bytes = copy;
  for (int i = 0; i < 64; ++i) bytes[i] = g_secret[i];
  std::uint64_t word;
  std::memcpy(&word, g_secret + 64, sizeof word);
  probe::FillVectorRegisters(g_secret + 128, g_leakLevel);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __asm__ volatile("" : : "d"(word));  // left in rdx, which the caller's code does not touch
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
  __asm__ volatile("" : : "d"(static_cast<std::uint32_t>(word)));  // left in edx
#endif
}
RESIDUE_NOINLINE void LeakThenScrub(void* context) {
  STACK_SCRUB_ON_EXIT(1024);
  Leak(context);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int length : {16, 24, 32}) {
    const std::string n = std::to_string(length);
    cases.push_back({"TwoFish construction, " + n + "-byte key", Case::Scrubbed, NoPreparation,
                     ConstructCipher, DestroyCipher});
    cases.push_back({"twofish_schedule, " + n + "-byte key", Case::Scrubbed, NoPreparation,
                     Schedule, NoFinish});
  }
  cases.push_back({"TwoFish Encrypt", Case::StackOnly, PrepareCipher, Encrypt, DestroyCipher});
  cases.push_back({"TwoFish Decrypt", Case::StackOnly, PrepareCipher, Decrypt, DestroyCipher});
  cases.push_back({"SHA256::Update", Case::Scrubbed, PrepareHasher, Update, DestroyHasher});
  cases.push_back({"SHA256::Final", Case::Scrubbed, PrepareHasherForFinal, Final, DestroyHasher});
  cases.push_back({"CMyString +=", Case::Scrubbed, PrepareStrings, Append, DestroyStrings});
  cases.push_back(
      {"CMyString += text", Case::Scrubbed, PrepareStrings, AppendText, DestroyStrings});
  cases.push_back({"CMyString +", Case::Scrubbed, PrepareStrings, Concatenate, DestroyStrings});
  cases.push_back({"CMyString ==", Case::Scrubbed, PrepareStrings, Compare, DestroyStrings});
  cases.push_back(
      {"CMyString == text", Case::Scrubbed, PrepareStrings, CompareText, DestroyStrings});
  cases.push_back(
      {"CMyString Find text", Case::Scrubbed, PrepareStrings, FindText, DestroyStrings});
  cases.push_back(
      {"CMyString Find char", Case::Scrubbed, PrepareStrings, FindChar, DestroyStrings});
  cases.push_back({"CMyString = text", Case::Scrubbed, PrepareStrings, AssignText, DestroyStrings});
  cases.push_back({"CMyString from text", Case::Scrubbed, PrepareStrings, ConstructText,
                   DestroyTextAndStrings});
  const struct {
    const char* name;
    void (*operation)(void*);
  } edits[] = {
      {"MakeLower", MakeLower}, {"SetAt", SetAt}, {"TrimLeft", TrimLeft}, {"TrimRight", TrimRight}};
  for (const auto& edit : edits) {
    const std::string name = std::string("CMyString ") + edit.name;
    cases.push_back({name, Case::Scrubbed, PrepareBlankStrings, edit.operation, DestroyStrings});
    cases.push_back({name + ", shared block", Case::Scrubbed, PrepareSharedBlankStrings,
                     edit.operation, DestroyStrings});
  }
  // No scrub: its own block is wiped in place and a shared one is handed to its other
  // holders, so no character passes through the registers.
  cases.push_back({"CMyString destruction", Case::UnscrubbedCleanRegisters, PrepareStrings, Destroy,
                   DestroyStrings});
  cases.push_back({"CMyString destruction, shared block", Case::UnscrubbedCleanRegisters,
                   PrepareSharedStrings, Destroy, DestroyStrings});
  return cases;
}

// --- The measurement ----------------------------------------------------------------------

probe::Capture RunOnce(const Case& c, int secret) {
  LoadSecret(secret);
  c.prepare();
  probe::Capture capture = probe::Run(c.operation, nullptr);
  c.finish();
  return capture;
}

struct Residue {
  std::size_t stack = 0, registers = 0, unstable = 0;
};

// The runs alternate between the secrets, and the heap may alternate with them (a block
// freed by one run is the next run's), so heap addresses can differ between the secrets
// without depending on them. A control series of the same length on one secret shows those
// bytes: they differ between its first two runs. Such bytes, and bytes that differ between
// two runs on the same secret, are counted as unstable (they prove nothing either way); the
// rest that differ between the secrets depend on them.
std::size_t Differing(const std::vector<probe::Capture>& runs,
                      std::vector<unsigned char> probe::Capture::*part, std::size_t& unstable) {
  const std::vector<unsigned char>&a1 = runs[0].*part, &b1 = runs[1].*part, &a2 = runs[2].*part,
                             &b2 = runs[3].*part, &c1 = runs[4].*part, &c2 = runs[5].*part;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a1.size(); ++i) {
    if (a1[i] != a2[i] || b1[i] != b2[i] || c1[i] != c2[i]) {
      ++unstable;
    } else if (a1[i] != b1[i]) {
      ++count;
      // RESIDUE_DUMP=1 lists them: distance below the probe (or register offset), values.
      if (std::getenv("RESIDUE_DUMP") != nullptr) {
        std::printf("    at -%zu: %02x / %02x\n", a1.size() - i, a1[i], b1[i]);
      }
    }
  }
  return count;
}

Residue Measure(const Case& c) {
  RunOnce(c, 0);  // the first run may set up what later runs reuse (the heap, lazy choices)
  std::vector<probe::Capture> runs;
  for (int secret : {0, 1, 0, 1, 0, 0}) runs.push_back(RunOnce(c, secret));
  Residue r;
  r.stack = Differing(runs, &probe::Capture::stack, r.unstable);
  r.registers = Differing(runs, &probe::Capture::registers, r.unstable);
  return r;
}

void Report(const std::string& name, const char* when, const Residue& r) {
  std::printf("[ residue  ] %-44s %-10s dead stack %4zu B, registers %4zu B (unstable %zu B)\n",
              name.c_str(), when, r.stack, r.registers, r.unstable);
}

// The cases, once for each compression that this machine runs (the others are string and
// cipher cases, which do not depend on it).
bool IsTwofishCase(const Case& c) {
  return c.operation == ConstructCipher || c.operation == Schedule || c.operation == Encrypt ||
         c.operation == Decrypt;
}

// The Twofish cases, once for each form that this machine runs. The constant-time forms
// hold S-box bytes in vector registers, so their Encrypt and Decrypt clear the registers too.
template <typename Check>
void ForEachTwofishForm(const Case& c, Check check) {
  for (twofish_detail::Form form : twofish_detail::kAllForms) {
    if (!twofish_detail::UseForm(form)) continue;
    Case variant = c;
    variant.name += ", " + std::string(twofish_detail::Name(form));
    if (twofish_detail::IsConstantTime(form) && variant.kind == Case::StackOnly) {
      variant.kind = Case::Scrubbed;
    }
    check(variant);
  }
  twofish_detail::UseDefaultForm();
}

template <typename Check>
void ForEachCase(Check check) {
  for (const Case& c : Cases()) {
    if (IsTwofishCase(c)) {
      ForEachTwofishForm(c, check);
      continue;
    }
    if (c.operation != Update && c.operation != Final) {
      check(c);
      continue;
    }
    for (sha256_detail::Compression which : sha256_detail::g_compressions.AllVariants()) {
      if (!sha256_detail::g_compressions.Use(which)) continue;
      // Update: whole blocks where they lie and a partial block, after 10 buffered bytes;
      // Final: with room for the length (100 bytes) and without (120).
      for (int length :
           c.operation == Update ? std::vector<int>{150, 200} : std::vector<int>{100, 120}) {
        g_length = length;
        g_prefix = c.operation == Update && length == 150 ? 10 : 0;
        Case variant = c;
        variant.name += ", " + std::string(sha256_detail::g_compressions.Name(which)) + ", " +
                        std::to_string(length) + " B";
        check(variant);
      }
    }
    sha256_detail::g_compressions.UseAutomatic();
  }
}

void SetLengthFor(const Case& c) {
  // The Twofish construction cases carry their key length in the name.
  for (int length : {16, 24, 32}) {
    if (c.name.find(std::to_string(length) + "-byte") != std::string::npos) g_length = length;
  }
}

class StackResidue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe::Available()) GTEST_SKIP() << "the probe is written for x86-64 System V and i686";
    if (stack_scrub::kSanitizedBuild) {
      GTEST_SKIP() << "AddressSanitizer's own stack use is not what the scrub depths cover";
    }
  }
};

TEST_F(StackResidue, TheProbeFlagsALeakAndPassesItsScrub) {
  g_leakLevel = probe::VectorLevel();  // every vector register this CPU has, full width
  const Case leak{"a deliberate leak", Case::Unscrubbed, NoPreparation, Leak, NoFinish};
  const Residue leaked = Measure(leak);
  Report(leak.name, "", leaked);
  EXPECT_GE(leaked.stack, 60u) << "the 64 secret bytes copied to the stack";
  EXPECT_GE(leaked.registers, probe::VectorRegisterBytes(g_leakLevel) + sizeof(void*) - 1)
      << "the secret bytes left in rdx or edx and in every vector register";

  // With each form of the scrub this CPU runs, the leak filling the vector registers that
  // the form clears (the general register, every form clears).
  for (stack_scrub::Registers form : stack_scrub::g_scrubs.AllVariants()) {
    if (!stack_scrub::g_scrubs.Use(form)) continue;
    g_leakLevel = form == stack_scrub::Registers::Avx512 ? 3
                  : form == stack_scrub::Registers::Avx  ? 2
                  : form == stack_scrub::Registers::Sse  ? 1
                                                         : 0;
    const Case scrubbed{std::string("the same leak, scrubbed, ") + stack_scrub::g_scrubs.Name(form),
                        Case::Scrubbed, NoPreparation, LeakThenScrub, NoFinish};
    const Residue clean = Measure(scrubbed);
    Report(scrubbed.name, "", clean);
    EXPECT_EQ(clean.stack, 0u) << scrubbed.name;
    EXPECT_EQ(clean.registers, 0u) << scrubbed.name;
  }
  stack_scrub::g_scrubs.UseAutomatic();
}

TEST_F(StackResidue, NoSecretOutlivesItsOperation) {
  ForEachCase([](Case c) {
    SetLengthFor(c);
    Residue held;
    {
      const stack_scrub::SuspendForMeasurement suspend;
      held = Measure(c);
    }
    const Residue r = Measure(c);
    Report(c.name, "unscrubbed", held);
    Report(c.name, "scrubbed", r);
    if (c.kind != Case::Unscrubbed) {
      EXPECT_EQ(r.stack, 0u) << c.name;
    }
    if (c.kind == Case::Scrubbed || c.kind == Case::UnscrubbedCleanRegisters) {
      EXPECT_EQ(r.registers, 0u) << c.name;
    }
  });
}

// The constant of StackScrub.h that sets a case's scrub depth, as the operation picks it.
struct DepthConstant {
  const char* name;
  std::size_t bytes;                               // its value in this build
  std::size_t factor = stack_scrub::kBuildFactor;  // by which it multiplies its literal
};

DepthConstant ConstantFor(const Case& c) {
  using namespace stack_scrub;
  // The Twofish cases run under the form forced for them; the constant-time forms' depths
  // are in twofish/TwofishForms.h.
  const twofish_detail::Form form = twofish_detail::ActiveForm();
  if (c.operation == ConstructCipher || c.operation == Schedule) {
    if (twofish_detail::IsConstantTime(form)) {
      return {"kConstantScheduleDepth", twofish_internal::kConstantScheduleDepth};
    }
    return {"kTwofishScheduleDepth", kTwofishScheduleDepth};
  }
  if (c.operation == Update || c.operation == Final) {
    // The hasher scrubs deeper while the AVX2 compression is in use.
    if (sha256_detail::g_compressions.ActiveVariant() == sha256_detail::Compression::Avx2) {
      return {"kSha256Avx2Depth", kSha256Avx2Depth};
    }
    return c.operation == Update ? DepthConstant{"kSha256UpdateDepth", kSha256UpdateDepth}
                                 : DepthConstant{"kSha256FinalDepth", kSha256FinalDepth};
  }
  if (c.operation == Encrypt || c.operation == Decrypt) {
    switch (form) {
      case twofish_detail::Form::ConstantPortable:
        return {"kConstantBlockDepth", twofish_internal::kConstantBlockDepth};
      case twofish_detail::Form::ConstantAvx2:
      case twofish_detail::Form::ConstantAvx2Gfni:
        return {"kAvx2BlockDepth", twofish_internal::kAvx2BlockDepth};
      case twofish_detail::Form::ConstantAvx512:
        return {"kAvx512BlockDepth", twofish_internal::kAvx512BlockDepth};
      case twofish_detail::Form::Tables:
        break;
    }
    return {"ScrubBlockFrame", 128 * kBuildFactor};
  }
  if (c.operation == Compare || c.operation == CompareText || c.operation == FindText ||
      c.operation == FindChar) {
    return {"kMyStringScanDepth", kMyStringScanDepth};
  }
  return {"kMyStringDepth", kMyStringDepth};
}

// What to write in StackScrub.h when `constant` falls `shortBy` bytes short: its literal
// (the value divided by kBuildFactor) raised by as much, rounded up to 64 bytes.
std::string RaiseAdvice(const DepthConstant& constant, std::size_t shortBy) {
  const std::size_t factor = constant.factor;
  const std::size_t literal = constant.bytes / factor;
  const std::size_t raised = (literal + (shortBy + factor - 1) / factor + 63) / 64 * 64;
  if (constant.name[0] != 'k') {
    return "deepen " + std::string(constant.name) + " in StackScrub.h by " +
           std::to_string(shortBy) + " B or more";
  }
  return "raise stack_scrub::" + std::string(constant.name) + " in StackScrub.h by " +
         std::to_string(shortBy) + " B or more: from " + std::to_string(literal) + " to " +
         std::to_string(raised) +
         (factor == 1 ? "" : " (times kBuildFactor " + std::to_string(factor) + ")");
}

// The scrub reaches below the deepest byte the operation itself wrote, with a margin of a
// quarter of that depth (at least 32 bytes), so that a change that deepens an operation
// fails here before it leaves anything behind; the failure names the constant to raise and
// by how much. Each case prints its depths beside its constant, and what is left to spare,
// so that a margin that shrinks with a new compiler shows before it is gone. The first call
// of an operation in a process may reach deeper (the dynamic linker binding a C library
// routine); the first scrub of each entry point covers kMaxDepth for it.
TEST_F(StackResidue, EachScrubCoversItsOperationsDepth) {
  ForEachCase([](Case c) {
    if (c.kind != Case::Scrubbed && c.kind != Case::StackOnly) return;
    SetLengthFor(c);
    std::size_t usedFirst, used;
    {
      const stack_scrub::SuspendForMeasurement suspend;
      usedFirst = probe::DepthReached(RunOnce(c, 0));
      used = probe::DepthReached(RunOnce(c, 0));
    }
    RunOnce(c, 0);  // takes the first call's deeper scrub
    const std::size_t reached = probe::DepthReached(RunOnce(c, 0));
    const auto margin = [](std::size_t depth) { return depth / 4 > 32 ? depth / 4 : 32; };
    const std::size_t needed = used + margin(used), neededFirst = usedFirst + margin(usedFirst);
    const DepthConstant constant = ConstantFor(c);
    const auto spare = static_cast<long long>(reached) - static_cast<long long>(needed);
    std::printf(
        "[ depth    ] %-44s used %5zu B (first call %5zu B), scrubbed to %5zu B by %s "
        "(%zu B): %lld B to spare beyond the %zu B margin\n",
        c.name.c_str(), used, usedFirst, reached, constant.name, constant.bytes, spare,
        margin(used));
    EXPECT_GE(reached, needed) << c.name << ": the scrub falls " << needed - reached
                               << " B short of the depth used and its margin: "
                               << RaiseAdvice(constant, needed - reached);
    EXPECT_GE(stack_scrub::kMaxDepth, neededFirst)
        << c.name << ": the first call's scrub falls " << neededFirst - stack_scrub::kMaxDepth
        << " B short: "
        << RaiseAdvice({"kMaxDepth", stack_scrub::kMaxDepth, 1},
                       neededFirst - stack_scrub::kMaxDepth);
  });
}

#if defined(RESIDUE_HAVE_WATCHPOINTS)
// A signal in the middle of the scrub's pass. Its frame and its handler's must land below the
// pass (the scrub moves the stack pointer below the range before it writes), not on the range
// that the pass has already cleared: there the interrupted registers would stay. A write
// watchpoint on a byte that only the pass reaches (below the deepest byte the operation uses,
// above the pass's end) sends the signal right after the pass has stored to it, every time,
// where a timer would hit the pass by chance; the pass runs from the top down, so everything
// above that byte is done by then and must be as a run without the signal leaves it.
TEST_F(StackResidue, ASignalDuringTheScrubLandsBelowIt) {
  if (!watch::Refusal().empty()) {
    GTEST_SKIP() << "no hardware write watchpoint here (" << watch::Refusal() << ")";
  }
  if (probe::StackTop() == 0 && (probe::Run([](void*) {}, nullptr), probe::StackTop() == 0)) {
    GTEST_SKIP() << "the probe gives its stack address on x86-64 only";
  }
  ForEachCase([](Case c) {
    if (c.kind != Case::Scrubbed) return;
    SetLengthFor(c);
    std::size_t used;
    {
      const stack_scrub::SuspendForMeasurement suspend;
      RunOnce(c, 0);  // the first call may reach deeper
      used = probe::DepthReached(RunOnce(c, 0));
    }
    RunOnce(c, 0);  // takes the first call's deeper scrub
    // Two quiet runs, then the signalled one: a byte that both quiet runs leave zero (the pass
    // cleared it) must stay zero; the live frames above the pass hold pointers that may
    // change from run to run.
    const probe::Capture quiet = RunOnce(c, 0), quietAgain = RunOnce(c, 0);
    const std::uintptr_t top = probe::StackTop();
    const std::size_t reached = probe::DepthReached(quiet);
    ASSERT_GT(reached, used + 16) << c.name;
    const std::size_t depth = (used + reached) / 2;
    const auto* watched = reinterpret_cast<const unsigned char*>(top - depth);
    watch::Writes writes({watched}, watch::Mode::Record);
    ASSERT_EQ(writes.Error(), "");
    writes.Start();
    const probe::Capture signalled = RunOnce(c, 0);
    writes.Stop();
    ASSERT_EQ(probe::StackTop(), top) << c.name << ": the probe ran elsewhere";
    // The probe's paint and the pass: at least one signal came during the pass.
    ASSERT_GE(writes.Count(0), 2u) << c.name << ": the pass did not reach the watched byte";
    std::size_t changed = 0;
    for (std::size_t i = probe::kStackBytes - depth; i < probe::kStackBytes; ++i) {
      if (quiet.stack[i] == 0 && quietAgain.stack[i] == 0 && signalled.stack[i] != 0) {
        ++changed;
        if (std::getenv("RESIDUE_DUMP") != nullptr) {
          std::printf("    at -%zu: %02x / %02x\n", probe::kStackBytes - i, quiet.stack[i],
                      signalled.stack[i]);
        }
      }
    }
    std::printf("[ signal   ] %-44s during the pass at -%zu B: %zu cleared B written above it\n",
                c.name.c_str(), depth, changed);
    EXPECT_EQ(changed, 0u) << c.name << ": a signal during the scrub wrote on the stack it had "
                           << "cleared: the pass stores below the stack pointer";
  });
}
#endif

}  // namespace
