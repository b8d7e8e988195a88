// The test seam of the Twofish key schedule: the function h evaluated whole, to hold against
// the schedule, which evaluates it lane by lane. Not installed; the unit tests reach it in
// the build tree.
#pragma once

#include <cstdint>

// The function h of the paper (section 4.3.2) as the subkeys use it: lane j starts from byte
// j of `x`, the key words of parity `offset` (0: M0, M2, ...; 1: M1, M3, ...) are mixed in
// highest first, and the lanes' MDS column words are XORed. `k` is the key length / 8 (2, 3
// or 4; anything else gives 0).
std::uint32_t twofish_h(std::uint32_t x, const unsigned char* key, int k, int offset);
