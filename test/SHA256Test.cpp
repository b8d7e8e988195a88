// CSHA256Test: the two SHA-256 examples of FIPS 180-2, each hashed in one call by a fresh
// hasher and compared with the published digest.
#include "SHA256Test.h"

#include <string.h>  // memcmp unqualified, as the check label spells it
#include <cstring>

#include <SecureBlocks/SHA256.h>

namespace {

struct Sha256Vector {
  const char* msg;                         // NUL-terminated; the NUL is not part of the message
  unsigned char hash[SHA256::DigestSize];  // its SHA-256 digest
};

// clang-format off
const Sha256Vector tests[] = {
  // FIPS 180-2, appendix B.1: one block with its padding.
  {"abc",
   {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}},
  // Appendix B.2: 56 bytes, so the padding needs a second block.
  {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
   {0x24, 0x8d, 0x6a, 0x61, 0xd2, 0x06, 0x38, 0xb8, 0xe5, 0xc0, 0x26, 0x93, 0x0c, 0x3e, 0x60, 0x39,
    0xa3, 0x3c, 0xe4, 0x59, 0x64, 0xff, 0x21, 0x67, 0xf6, 0xec, 0xed, 0xd4, 0x19, 0xdb, 0x06, 0xc1}},
};
// clang-format on

}  // namespace

void CSHA256Test::run() {
  for (std::size_t i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
    SHA256 sha;
    const std::size_t length = std::strlen(tests[i].msg);
    sha.Update(reinterpret_cast<const unsigned char*>(tests[i].msg),
               static_cast<std::uint32_t>(length));
    unsigned char tmp[SHA256::DigestSize];
    sha.Final(tmp);
    CHECK(memcmp(tmp, tests[i].hash, 32) == 0);
  }
}
