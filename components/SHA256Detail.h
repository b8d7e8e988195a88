// The test seam of the SHA-256 hasher: which block compression this process uses, and a
// read-only view of a hasher's record. Not installed; the unit tests, benchmarks and fuzzers
// reach it in the build tree.
#pragma once

#include <type_traits>

#include <SecureBlocks/SHA256.h>

// Test seam: which block compression the hashers of this process use. By default the first
// hash picks the fastest one this build and CPU can run (the x86 SHA extensions, then AVX2
// with BMI2, or the Armv8 SHA-2 instructions, else the portable code); tests force each
// one in turn to compare them. All give identical results.
namespace sha256_detail {

enum class Compression { Portable, ShaExtensions, Avx2, ArmSha2 };

// Every compression there is, the portable reference first, for tests to loop over; those
// that `IsAvailable` refuses are skipped.
constexpr Compression kAllCompressions[] = {Compression::Portable, Compression::ShaExtensions,
                                            Compression::Avx2, Compression::ArmSha2};

// A short name for test and benchmark output ("Portable", "ShaExtensions", ...).
const char* Name(Compression which);

// True when this build contains `which` and the CPU can run it; always true for Portable.
bool IsAvailable(Compression which);

// Makes every later compression in the process use `which`. Returns false, and changes
// nothing, when `which` is not available here. Since all compute the same function, a
// switch while other threads hash changes no result.
bool UseCompression(Compression which);

// Puts back the choice the process makes by itself: the fastest available compression.
void UseAutomaticCompression();

// The compression in use now (after the automatic choice, if it has not yet been made).
Compression ActiveCompression();

// The record of `hasher`, read only, so that tests can see what the operations leave behind.
// The record is the only member of a standard-layout class, so the two share one address.
inline const Sha256State& StateOf(const SHA256& hasher) {
  static_assert(std::is_standard_layout<SHA256>::value && sizeof(SHA256) == sizeof(Sha256State),
                "a SHA256 is its record and nothing else");
  return *reinterpret_cast<const Sha256State*>(&hasher);
}

}  // namespace sha256_detail
