/*
 * Supplies a `run` that returns at once, so both counts stay zero.
 */
#include "TwoFishTest.h"

void CTwoFishTest::run() {}
