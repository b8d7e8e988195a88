// Fuzz target: `CMyString` behaves like a plain std::string under a sequence of operations.
// Four slots each hold a secure string and its model; after every operation every slot's
// length, characters and terminator agree with its model, and every result (Find, FindChar,
// Mid, Left, Right, comparisons) agrees with the model's. Slots that share a buffer (copies,
// construction from a CString, the sharing assignment) are checked too, so a write through
// one never shows in another.
//
// Model: a wiped string of length n holds n NUL characters; FindChar stops at the first NUL;
// text operands are NUL-terminated and so contain no NUL (and a string's own text, taken as
// LPCTSTR, ends at its first NUL); comparisons look at the characters up to the first NUL;
// substrings clamp a negative position or count to 0 and a count past the end to the end.
//
// Input: a sequence of operations, each an opcode byte (the operations are named, in opcode
// order, in mystring_operations.def), a byte of slot numbers (bits 0-1, 2-3, 4-5) and the
// operands it needs: a character is one byte, an integer one byte (signed;
// 0x7f and 0x80 stand for INT_MAX and INT_MIN), a text a length byte (% 32) and that many
// bytes (NUL read as 'A'). Missing bytes read as 0.
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 2048;
constexpr std::size_t kMaxLength = 1024;  // operations that would grow a string past it are skipped
constexpr int kSlots = 4;

void Require(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  unsigned char Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  TCHAR Char() { return static_cast<TCHAR>(Byte()); }
  int Int() {
    const unsigned char b = Byte();
    if (b == 0x7f) return INT_MAX;
    if (b == 0x80) return INT_MIN;
    return static_cast<signed char>(b);
  }
  std::string Text() {
    std::string text(Byte() % 32u, 'A');
    for (char& c : text) {
      const TCHAR b = Char();
      if (b != 0) c = b;
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The text of a model as LPCTSTR sees it: up to the first NUL.
std::string AsText(const std::string& model) { return std::string(model.c_str()); }

int ModelFind(const std::string& model, const std::string& what) {
  const std::size_t at = model.find(what);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int ModelFindChar(const std::string& model, TCHAR ch) {
  const std::string text = AsText(model);
  const std::size_t at = ch == 0 ? std::string::npos : text.find(ch);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

std::string ModelMid(const std::string& model, int first, int count) {
  const long long length = static_cast<long long>(model.size());
  const long long from = first < 0 ? 0 : first;
  if (from >= length) return std::string();
  long long n = count < 0 ? 0 : count;
  if (n > length - from) n = length - from;
  return model.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(n));
}

std::string ModelLeft(const std::string& model, int count) { return ModelMid(model, 0, count); }

std::string ModelRight(const std::string& model, int count) {
  const std::size_t length = model.size();
  const std::size_t n = count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), length);
  return model.substr(length - n);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Check(const CString& actual, const std::string& model) {
  Require(actual.GetLength() == static_cast<int>(model.size()));
  // The characters and the terminating NUL.
  Require(std::memcmp(static_cast<LPCTSTR>(actual), model.c_str(), model.size() + 1) == 0);
}

void Check(const CMyString& actual, const std::string& model) {
  const int length = static_cast<int>(model.size());
  Require(actual.GetLength() == length);
  Require(actual.IsEmpty() == (length == 0 ? 1 : 0));
  Require(std::memcmp(static_cast<LPCTSTR>(actual), model.c_str(), model.size() + 1) == 0);
  for (int i : {0, length / 2, length - 1})
    if (i >= 0 && i < length) Require(actual[i] == model[static_cast<std::size_t>(i)]);
  Require(actual == model.c_str());
}

// A CString handed out by a conversion or a substring is independent: changing it must not
// reach the secure string (the slots are checked after the step).
void Scribble(CString& plain) {
  plain += 'x';
  plain.SetAt(0, '#');
}

struct Slot {
  std::optional<CMyString> secure;
  std::string model;
};

// One operation's view: the input it reads its operands from and its three slots, with `s`
// and `m` the secure string and model of slot a.
struct Step {
  Input& in;
  Slot& a;
  Slot& b;
  Slot& target;
  CMyString& s;
  std::string& m;
};

bool Fits(std::size_t length) { return length <= kMaxLength; }

// The operations, one function each, named as in mystring_operations.def.
namespace operations {

void Construct(Step& step) {
  step.target.secure.emplace();
  step.target.model.clear();
}

void ConstructFromText(Step& step) {
  const std::string text = step.in.Text();
  step.target.secure.emplace(text.c_str());
  step.target.model = text;
}

void ConstructFromPrefix(Step& step) {
  const std::string text = step.in.Text();
  const int n = static_cast<int>(step.in.Byte() % (text.size() + 1));
  step.target.secure.emplace(text.c_str(), n);
  step.target.model = text.substr(0, static_cast<std::size_t>(n));
}

void CopyConstruct(Step& step) {
  const CMyString copy(step.s);
  const std::string model = step.m;
  step.target.secure.emplace(copy);
  step.target.model = model;
}

void ConstructFromConversion(Step& step) {
  CString plain = static_cast<CString>(step.s);
  Check(plain, step.m);
  const std::string model = step.m;
  step.target.secure.emplace(plain);
  step.target.model = model;
  Scribble(plain);
}

void AppendSecure(Step& step) {
  if (!Fits(step.m.size() + step.b.model.size())) return;
  step.s += *step.b.secure;
  step.m += std::string(step.b.model);
}

void AppendChar(Step& step) {
  const TCHAR ch = step.in.Char();
  if (!Fits(step.m.size() + 1)) return;
  step.s += ch;
  step.m += ch;
}

void AppendText(Step& step) {
  const std::string text = step.in.Text();
  if (!Fits(step.m.size() + text.size())) return;
  step.s += text.c_str();
  step.m += text;
}

void AppendOwnText(Step& step) {
  const std::string text = AsText(step.b.model);
  if (!Fits(step.m.size() + text.size())) return;
  step.s += static_cast<LPCTSTR>(*step.b.secure);
  step.m += text;
}

// Assigns `make()` to the target slot with `model`, both computed before the target changes
// (it may be slot a or b).
template <class Make>
void Concatenate(Step& step, std::size_t length, const std::string& model, Make make) {
  if (!Fits(length)) return;
  *step.target.secure = make();
  step.target.model = model;
}

void ConcatSecureSecure(Step& step) {
  Concatenate(step, step.m.size() + step.b.model.size(), step.m + step.b.model,
              [&] { return step.s + *step.b.secure; });
}

void ConcatSecureChar(Step& step) {
  const TCHAR ch = step.in.Char();
  Concatenate(step, step.m.size() + 1, step.m + ch, [&] { return step.s + ch; });
}

void ConcatCharSecure(Step& step) {
  const TCHAR ch = step.in.Char();
  Concatenate(step, step.m.size() + 1, ch + step.m, [&] { return ch + step.s; });
}

void ConcatSecureText(Step& step) {
  const std::string text = step.in.Text();
  Concatenate(step, step.m.size() + text.size(), step.m + text,
              [&] { return step.s + text.c_str(); });
}

void ConcatTextSecure(Step& step) {
  const std::string text = step.in.Text();
  Concatenate(step, step.m.size() + text.size(), text + step.m,
              [&] { return text.c_str() + step.s; });
}

void AssignChar(Step& step) {
  const TCHAR ch = step.in.Char();
  step.s = ch;
  step.m.assign(1, ch);
}

void AssignSecure(Step& step) {
  const std::string model = step.b.model;
  step.s = *step.b.secure;
  step.m = model;
}

void AssignText(Step& step) {
  const std::string text = step.in.Text();
  step.s = text.c_str();
  step.m = text;
}

void AssignOwnText(Step& step) {
  const std::string text = AsText(step.b.model);
  step.s = static_cast<LPCTSTR>(*step.b.secure);
  step.m = text;
}

void SetAt(Step& step) {
  const unsigned char at = step.in.Byte();
  const TCHAR ch = step.in.Char();
  if (step.m.empty()) return;
  const std::size_t index = at % step.m.size();
  step.s.SetAt(static_cast<int>(index), ch);
  step.m[index] = ch;
}

void TrimLeft(Step& step) {
  step.s.TrimLeft();
  std::size_t first = 0;
  while (first < step.m.size() && IsSpace(step.m[first])) ++first;
  step.m.erase(0, first);
}

void TrimRight(Step& step) {
  step.s.TrimRight();
  while (!step.m.empty() && IsSpace(step.m.back())) step.m.pop_back();
}

// 'A' to 'Z' only.
void MakeLower(Step& step) {
  step.s.MakeLower();
  for (char& c : step.m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void FindCharacter(Step& step) {
  const TCHAR ch = step.in.Char();
  Require(step.s.Find(ch) == ModelFind(step.m, std::string(1, ch)));
}

void FindText(Step& step) {
  const std::string text = step.in.Text();
  Require(step.s.Find(text.c_str()) == ModelFind(step.m, text));
}

void FindCharBeforeNul(Step& step) {
  const TCHAR ch = step.in.Char();
  Require(step.s.FindChar(ch) == ModelFindChar(step.m, ch));
}

void Mid(Step& step) {
  const int first = step.in.Int();
  const int count = step.in.Int();
  CString part = step.s.Mid(first, count);
  Check(part, ModelMid(step.m, first, count));
  Scribble(part);
}

void Left(Step& step) {
  const int count = step.in.Int();
  CString part = step.s.Left(count);
  Check(part, ModelLeft(step.m, count));
  Scribble(part);
}

void Right(Step& step) {
  const int count = step.in.Int();
  CString part = step.s.Right(count);
  Check(part, ModelRight(step.m, count));
  Scribble(part);
}

// Same length, all NUL.
void Wipe(Step& step) {
  step.s.Wipe();
  step.m.assign(step.m.size(), '\0');
}

// Up to the first NUL on both sides.
void Compare(Step& step) {
  const std::string text = step.in.Text();
  Require((step.s == *step.b.secure) == (AsText(step.m) == AsText(step.b.model)));
  Require((step.s == text.c_str()) == (AsText(step.m) == text));
  Require((step.s != text.c_str()) == (AsText(step.m) != text));
}

}  // namespace operations

// The operations in opcode order.
void (*const kOperations[])(Step&) = {
#define OPERATION(name) &operations::name,
#include "mystring_operations.def"
#undef OPERATION
};
constexpr unsigned kOperationCount = sizeof kOperations / sizeof kOperations[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  Input in(data, size);
  Slot slots[kSlots];
  for (Slot& slot : slots) slot.secure.emplace();

  while (!in.Done()) {
    const unsigned opcode = in.Byte() % kOperationCount;
    const unsigned char which = in.Byte();
    Slot& a = slots[which & 3u];
    Step step{in, a, slots[(which >> 2) & 3u], slots[(which >> 4) & 3u], *a.secure, a.model};
    kOperations[opcode](step);
    for (const Slot& slot : slots) Check(*slot.secure, slot.model);
  }
  return 0;
}
