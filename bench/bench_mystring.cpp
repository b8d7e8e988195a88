// CMyString operations on a 32-character text (a typical password or key phrase): append,
// concatenation, comparison, search, assignment and copy. Each iteration works on strings
// made outside the timed loop where the operation allows it, so that the figure is the
// operation itself with its allocation and wipe steps.
#include <benchmark/benchmark.h>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/TChar.h>

namespace {

const TCHAR kText[] = _T("correct horse battery staple 42!");  // 32 characters
const TCHAR kNeedle[] = _T("staple");

void BM_MyStringAppend(benchmark::State& state) {
  const CMyString tail(kText);
  for (auto _ : state) {
    CMyString s(kText);
    s += tail;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_MyStringAppend);

void BM_MyStringConcatenate(benchmark::State& state) {
  const CMyString a(kText), b(kText);
  for (auto _ : state) {
    CMyString s = a + b;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_MyStringConcatenate);

void BM_MyStringCompare(benchmark::State& state) {
  const CMyString a(kText), b(kText);
  for (auto _ : state) {
    bool equal = a == b;
    benchmark::DoNotOptimize(equal);
  }
}
BENCHMARK(BM_MyStringCompare);

void BM_MyStringFind(benchmark::State& state) {
  const CMyString a(kText);
  for (auto _ : state) {
    int position = a.Find(kNeedle);
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK(BM_MyStringFind);

void BM_MyStringAssignText(benchmark::State& state) {
  CMyString s(kText);
  for (auto _ : state) {
    s = kText;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_MyStringAssignText);

void BM_MyStringCopy(benchmark::State& state) {
  const CMyString a(kText);
  for (auto _ : state) {
    CMyString copy(a);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_MyStringCopy);

}  // namespace
