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
// Input: a sequence of operations, each an opcode byte, a byte of slot numbers (bits 0-1,
// 2-3, 4-5) and the operands it needs: a character is one byte, an integer one byte (signed;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  Input in(data, size);
  Slot slots[kSlots];
  for (Slot& slot : slots) slot.secure.emplace();

  while (!in.Done()) {
    const unsigned op = in.Byte() % 30u;
    const unsigned char which = in.Byte();
    Slot& a = slots[which & 3u];
    Slot& b = slots[(which >> 2) & 3u];
    Slot& target = slots[(which >> 4) & 3u];
    CMyString& s = *a.secure;
    std::string& m = a.model;
    const auto fits = [](std::size_t n) { return n <= kMaxLength; };

    switch (op) {
      case 0:  // default construction
        target.secure.emplace();
        target.model.clear();
        break;
      case 1: {  // construction from text
        const std::string text = in.Text();
        target.secure.emplace(text.c_str());
        target.model = text;
        break;
      }
      case 2: {  // construction from the first n characters of a text
        const std::string text = in.Text();
        const int n = static_cast<int>(in.Byte() % (text.size() + 1));
        target.secure.emplace(text.c_str(), n);
        target.model = text.substr(0, static_cast<std::size_t>(n));
        break;
      }
      case 3: {  // copy construction (shares the buffer)
        const CMyString copy(s);
        const std::string model = m;
        target.secure.emplace(copy);
        target.model = model;
        break;
      }
      case 4: {  // construction from the value conversion (shares the buffer), then the
                 // CString is changed
        CString plain = static_cast<CString>(s);
        Check(plain, m);
        target.secure.emplace(plain);
        target.model = m;
        Scribble(plain);
        break;
      }
      case 5:  // += CMyString, possibly itself
        if (!fits(m.size() + b.model.size())) break;
        s += *b.secure;
        m += std::string(b.model);
        break;
      case 6: {  // += TCHAR
        const TCHAR ch = in.Char();
        if (!fits(m.size() + 1)) break;
        s += ch;
        m += ch;
        break;
      }
      case 7: {  // += LPCTSTR
        const std::string text = in.Text();
        if (!fits(m.size() + text.size())) break;
        s += text.c_str();
        m += text;
        break;
      }
      case 8: {  // += LPCTSTR of a slot's own characters, possibly this string's
        const std::string text = AsText(b.model);
        if (!fits(m.size() + text.size())) break;
        s += static_cast<LPCTSTR>(*b.secure);
        m += text;
        break;
      }
      case 9:  // CMyString + CMyString
        if (!fits(m.size() + b.model.size())) break;
        {
          const std::string model = m + b.model;
          *target.secure = s + *b.secure;
          target.model = model;
        }
        break;
      case 10: {  // CMyString + TCHAR
        const TCHAR ch = in.Char();
        if (!fits(m.size() + 1)) break;
        const std::string model = m + ch;
        *target.secure = s + ch;
        target.model = model;
        break;
      }
      case 11: {  // TCHAR + CMyString
        const TCHAR ch = in.Char();
        if (!fits(m.size() + 1)) break;
        const std::string model = ch + m;
        *target.secure = ch + s;
        target.model = model;
        break;
      }
      case 12: {  // CMyString + LPCTSTR
        const std::string text = in.Text();
        if (!fits(m.size() + text.size())) break;
        const std::string model = m + text;
        *target.secure = s + text.c_str();
        target.model = model;
        break;
      }
      case 13: {  // LPCTSTR + CMyString
        const std::string text = in.Text();
        if (!fits(m.size() + text.size())) break;
        const std::string model = text + m;
        *target.secure = text.c_str() + s;
        target.model = model;
        break;
      }
      case 14: {  // = TCHAR
        const TCHAR ch = in.Char();
        s = ch;
        m.assign(1, ch);
        break;
      }
      case 15: {  // = CMyString (shares the buffer), possibly itself
        const std::string model = b.model;
        s = *b.secure;
        m = model;
        break;
      }
      case 16: {  // = LPCTSTR
        const std::string text = in.Text();
        s = text.c_str();
        m = text;
        break;
      }
      case 17: {  // = LPCTSTR of a slot's own characters, possibly this string's
        const std::string text = AsText(b.model);
        s = static_cast<LPCTSTR>(*b.secure);
        m = text;
        break;
      }
      case 18: {  // SetAt, within the string
        const unsigned char at = in.Byte();
        const TCHAR ch = in.Char();
        if (m.empty()) break;
        const std::size_t index = at % m.size();
        s.SetAt(static_cast<int>(index), ch);
        m[index] = ch;
        break;
      }
      case 19: {  // TrimLeft
        s.TrimLeft();
        std::size_t first = 0;
        while (first < m.size() && IsSpace(m[first])) ++first;
        m.erase(0, first);
        break;
      }
      case 20:  // TrimRight
        s.TrimRight();
        while (!m.empty() && IsSpace(m.back())) m.pop_back();
        break;
      case 21:  // MakeLower: 'A' to 'Z' only
        s.MakeLower();
        for (char& c : m)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        break;
      case 22: {  // Find(TCHAR)
        const TCHAR ch = in.Char();
        Require(s.Find(ch) == ModelFind(m, std::string(1, ch)));
        break;
      }
      case 23: {  // Find(LPCTSTR)
        const std::string text = in.Text();
        Require(s.Find(text.c_str()) == ModelFind(m, text));
        break;
      }
      case 24: {  // FindChar
        const TCHAR ch = in.Char();
        Require(s.FindChar(ch) == ModelFindChar(m, ch));
        break;
      }
      case 25: {  // Mid
        const int first = in.Int();
        const int count = in.Int();
        CString part = s.Mid(first, count);
        Check(part, ModelMid(m, first, count));
        Scribble(part);
        break;
      }
      case 26: {  // Left
        const int count = in.Int();
        CString part = s.Left(count);
        Check(part, ModelLeft(m, count));
        Scribble(part);
        break;
      }
      case 27: {  // Right
        const int count = in.Int();
        CString part = s.Right(count);
        Check(part, ModelRight(m, count));
        Scribble(part);
        break;
      }
      case 28:  // Wipe: same length, all NUL
        s.Wipe();
        m.assign(m.size(), '\0');
        break;
      case 29: {  // comparisons, up to the first NUL on both sides
        const std::string text = in.Text();
        Require((s == *b.secure) == (AsText(m) == AsText(b.model)));
        Require((s == text.c_str()) == (AsText(m) == text));
        Require((s != text.c_str()) == (AsText(m) != text));
        break;
      }
      default:
        break;
    }
    for (const Slot& slot : slots) Check(*slot.secure, slot.model);
  }
  return 0;
}
