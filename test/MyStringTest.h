#pragma once

#include "Test.h"

class CMyStringTest : public Test {
 public:
  using Test::Test;
  void run() override;
};
