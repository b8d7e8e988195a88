#include "Test.h"

#include <typeinfo>

#include "TypeName.h"

Test::Test(std::ostream* out_) : out(out_), passed(0), failed(0) {}

Test::~Test() = default;

void Test::reset() {
  passed = 0;
  failed = 0;
}

void Test::check(bool condition, const std::string& label, const char* file, std::int32_t line) {
  if (condition) {
    ++passed;
    return;
  }
  fail(label, file, line);
}

void Test::fail(const std::string& label, const char* file, std::int32_t line) {
  ++failed;
  if (out == nullptr) return;
  // No flush here: the summary flushes, and a failure line is written at the moment of its
  // check, so it stands before its suite's summary in any case.
  *out << name() << " failure: (" << label << ") , " << file << " (line " << line << ")\n";
}

std::int32_t Test::report() {
  if (out != nullptr) {
    *out << "Test \"" << name() << "\":\n"
         << "\tPassed: " << passed << "\tFailed: " << failed << std::endl;
  }
  return failed;
}

std::string Test::name() const { return platform::ClassName(typeid(*this)); }
