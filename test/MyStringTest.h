// The suite of the secure string: construction, conversions, character access, assignment,
// concatenation, substrings, trimming and case, search, and the wipe.
#pragma once

#include "Test.h"

class CMyStringTest : public Test {
 public:
  using Test::Test;
  void run() override;

 private:
  void testConstruction();
  void testConversion();
  void testIndexing();
  void testAssignment();
  void testConcatenation();
  void testSubstrings();
  void testSearch();
  void testWipe();
};
