// A suite that fails a check and then throws, run as the runner runs its suites. The test
// around it (ExpectAbnormalEnd.cmake) redirects standard output to a file and requires the
// failure line there and an abnormal end.
#include <iostream>
#include <stdexcept>

#include "RunSuites.h"
#include "Test.h"

class CThrowingTest : public Test {
 public:
  using Test::Test;
  void run() override {
    CHECK(1 + 1 == 3);
    throw std::runtime_error("escapes the suite");
  }
};

int main() { return RunSuites<CThrowingTest>(std::cout); }
