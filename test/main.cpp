// The runner: the three suites, one after another, on standard output. Arguments and the
// environment are not read; the exit status is 0 whatever the counts say.
#include <iostream>

#include "MyStringTest.h"
#include "SHA256Test.h"
#include "TwoFishTest.h"

int main() {
  // Each suite is constructed after the previous summary is printed; all three live until
  // the function returns.
  CMyStringTest myStringTest(&std::cout);
  myStringTest.run();
  myStringTest.report();

  CTwoFishTest twoFishTest(&std::cout);
  twoFishTest.run();
  twoFishTest.report();

  CSHA256Test sha256Test(&std::cout);
  sha256Test.run();
  sha256Test.report();
  return 0;
}
