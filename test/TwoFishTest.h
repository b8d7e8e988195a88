#pragma once

#include "Test.h"

class CTwoFishTest : public Test {
 public:
  using Test::Test;
  void run() override;
};
