// Constant-time checks, run under valgrind memcheck by .ci/constant-time. The secret inputs
// are marked undefined; memcheck then reports every conditional jump or move that depends on
// them ("Conditional jump or move depends on uninitialised value") and every address formed
// from them ("Use of uninitialised value of size N"). Outside valgrind the marks do nothing
// and the program only runs the operations.
//
//   constant_time sha256     SHA-256, portable compression, several lengths and splittings
//   constant_time twofish    the key schedule, Encrypt and Decrypt (key and block secret), in
//                            the table form
//   constant_time twofish-<form>   the same in a constant-time form (ConstantPortable,
//                            ConstantAvx2; valgrind runs no AVX-512): exits 3 when this CPU
//                            does not run it
//   constant_time wipe       WipeMemory
//   constant_time mystring   CMyString's == and != on operands of equal length
//   constant_time planted    a deliberate secret-dependent branch: the check must see it
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <valgrind/memcheck.h>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>

#include "SHA256Detail.h"
#include "TwofishDetail.h"

namespace {

unsigned char g_secret[1024];
volatile unsigned g_sink;

void Secret(void* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    static_cast<unsigned char*>(bytes)[i] = static_cast<unsigned char>(i * 89 + 7);
  }
  VALGRIND_MAKE_MEM_UNDEFINED(bytes, length);
}

// The result is secret too; it is declared defined before anything reads it, so that only
// what the operation itself does with the secret is reported.
void Publish(const void* bytes, std::size_t length) {
  VALGRIND_MAKE_MEM_DEFINED(bytes, length);
  for (std::size_t i = 0; i < length; ++i)
    g_sink = g_sink + static_cast<const unsigned char*>(bytes)[i];
}

void Sha256() {
  if (!sha256_detail::g_compressions.Use(sha256_detail::Compression::Portable)) return;
  const std::uint32_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 200, 1000};
  const std::uint32_t pieces[] = {1024, 1, 7, 64};  // whole, then pieces of this size
  for (std::uint32_t length : lengths) {
    for (std::uint32_t piece : pieces) {
      Secret(g_secret, length);
      SHA256 sha;
      for (std::uint32_t at = 0; at < length; at += piece) {
        sha.Update(g_secret + at, length - at < piece ? length - at : piece);
      }
      unsigned char digest[32];
      sha.Final(digest);
      Publish(digest, sizeof digest);
    }
  }
}

void Twofish() {
  for (int length : {16, 24, 32}) {
    Secret(g_secret, 64);
    TwoFish cipher(g_secret, length);
    unsigned char block[16];
    cipher.Encrypt(g_secret + 32, block);
    cipher.Decrypt(block, block);
    Publish(block, sizeof block);
  }
}

// The Twofish cases in the form named `name`; false when this build or CPU does not run it.
bool TwofishIn(const char* name) {
  for (twofish_detail::Form form : twofish_detail::kAllForms) {
    if (std::strcmp(twofish_detail::Name(form), name) != 0) continue;
    if (!twofish_detail::UseForm(form)) return false;
    Twofish();
    return true;
  }
  return false;
}

void Wipe() {
  for (std::uint32_t length : {1u, 15u, 64u, 1000u}) {
    Secret(g_secret, length);
    WipeMemory(g_secret, length);
    Publish(g_secret, length);
  }
}

// Two operands of `length` secret characters each: equal, different in the first, a middle or
// the last position, or equal up to a NUL in the middle and different behind it (the
// comparison ends at the first NUL). Each form of == and != runs on each pair.
void MyString() {
  for (int length : {1, 2, 16, 40}) {
    for (int variant = 0; variant < 5; ++variant) {
      char left[64];
      char right[64];
      for (int i = 0; i < length; ++i) left[i] = right[i] = static_cast<char>('a' + (i * 7) % 26);
      left[length] = right[length] = 0;
      const int middle = length / 2;
      if (variant == 1) right[0] = 'Z';
      if (variant == 2) right[middle] = 'Z';
      if (variant == 3) right[length - 1] = 'Z';
      if (variant == 4) {
        left[middle] = right[middle] = 0;
        right[length - 1] = 'Z';
      }
      const CMyString a(left, length);
      const CMyString b(right, length);
      // The characters are secret; the lengths, and so the terminators, are not.
      VALGRIND_MAKE_MEM_UNDEFINED(static_cast<const char*>(a), length);
      VALGRIND_MAKE_MEM_UNDEFINED(static_cast<const char*>(b), length);
      VALGRIND_MAKE_MEM_UNDEFINED(right, length);
      const CString plain = b;  // shares b's block, secret characters and all
      bool results[] = {a == b,     a != b,     a == right, right == a, a != right, right != a,
                        a == plain, plain == a, a != plain, plain != a, a == a,     a != a};
      Publish(results, sizeof results);
    }
  }
}

void Planted() {
  Secret(g_secret, 1);
  if (g_secret[0] & 1) g_sink = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "";
  if (std::strcmp(which, "sha256") == 0) {
    Sha256();
  } else if (std::strcmp(which, "twofish") == 0) {
    if (!TwofishIn("Tables")) return 2;
  } else if (std::strncmp(which, "twofish-", 8) == 0) {
    if (!TwofishIn(which + 8)) return 3;
  } else if (std::strcmp(which, "wipe") == 0) {
    Wipe();
  } else if (std::strcmp(which, "mystring") == 0) {
    MyString();
  } else if (std::strcmp(which, "planted") == 0) {
    Planted();
  } else {
    std::fprintf(stderr,
                 "usage: constant_time sha256|twofish|twofish-<form>|wipe|mystring|planted\n");
    return 2;
  }
  return 0;
}
