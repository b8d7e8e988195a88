// The test seam of the SHA-256 hasher: which block compression this process uses. Not
// installed; the unit tests, benchmarks and fuzzers reach it in the build tree.
#pragma once

// Test seam: which block compression the hashers of this process use. By default the first
// hash picks the x86 SHA extensions when the build and the CPU have them, and the portable
// compression otherwise; tests force either one to compare them. Both give identical results.
namespace sha256_detail {

enum class Compression { Portable, ShaExtensions };

// True when this build contains the SHA-extension compression and the CPU supports it.
bool HaveShaExtensions();

// Makes every later compression in the process use `which`. Returns false, and changes
// nothing, when `which` is not available here. Since both compute the same function, a
// switch while other threads hash changes no result.
bool UseCompression(Compression which);

// The compression in use now (after the automatic choice, if it has not yet been made).
Compression ActiveCompression();

}  // namespace sha256_detail
