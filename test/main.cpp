// The runner: the three suites, one after another, on standard output. Arguments and the
// environment are not read; the exit status is 0 whatever the counts say, and an exception
// that escapes a suite ends the program abnormally once what was printed has been flushed.
#include <iostream>

#include "MyStringTest.h"
#include "RunSuites.h"
#include "SHA256Test.h"
#include "TwoFishTest.h"

int main() { return RunSuites<CMyStringTest, CTwoFishTest, CSHA256Test>(std::cout); }
