#pragma once

#include "Test.h"

// Checks TwoFish against published Twofish known answers: a self-test over the three key
// lengths, then the variable-key table for 256-bit keys.
class CTwoFishTest : public Test {
 public:
  using Test::Test;
  void run() override;

 private:
  // One check per row of the 19 single-bit 256-bit keys.
  void testVariableKeys();
};
