/*
 * Hashes the text's bytes in a single update, then writes each digest byte as two hex digits.
 */
#include "digest.h"

#include <cstdint>
#include <cstdio>

#include <SecureBlocks/SHA256.h>

std::string ParentDigestHex(const std::string& text) {
  unsigned char digest[SHA256::DigestSize];
  SHA256 hash;
  hash.Update(reinterpret_cast<const unsigned char*>(text.data()),
              static_cast<std::uint32_t>(text.size()));
  hash.Final(digest);
  std::string hex;
  for (unsigned char byte : digest) {
    // Two digits and the NUL: byte 10 gives "0a".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}
