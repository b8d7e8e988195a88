#include "Test.h"

#include <typeinfo>

#include "TypeName.h"

Test::Test(std::ostream* out) : out_(out), passed_(0), failed_(0) {}

Test::~Test() = default;

void Test::reset() {
  passed_ = 0;
  failed_ = 0;
}

void Test::check(bool condition, const std::string& label, const char* file, std::int32_t line) {
  if (condition) {
    ++passed_;
    return;
  }
  fail(label, file, line);
}

void Test::fail(const std::string& label, const char* file, std::int32_t line) {
  ++failed_;
  if (out_ == nullptr) return;
  // No flush here: the summary flushes, and a failure line is written at the moment of its
  // check, so it stands before its suite's summary in any case.
  *out_ << name() << " failure: (" << label << ") , " << file << " (line " << line << ")\n";
}

std::int32_t Test::report() {
  if (out_ != nullptr) {
    *out_ << "Test \"" << name() << "\":\n"
          << "\tPassed: " << passed_ << "\tFailed: " << failed_ << std::endl;
  }
  return failed_;
}

std::string Test::name() const { return platform::ClassName(typeid(*this)); }
