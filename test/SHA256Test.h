/*
 * Declares the SHA-256 suite, which the runner constructs on its stream, runs, then reports.
 */
#pragma once

#include "Test.h"

class CSHA256Test : public Test {
 public:
  using Test::Test;
  void run() override;
};
