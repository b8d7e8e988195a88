// The parent's own runner: SHA-256 of "abc" (FIPS 180-2, appendix B.1) through the parent's
// shared library, and a secure string straight from the components. Exit status 0 when
// all hold.
#include <cstdio>
#include <string>

#include <SecureBlocks/MyString.h>
#include <SecureBlocks/Version.h>

#include "digest.h"
#include "platform.h"

#if defined(PARENT_BESIDE_OPENSSL)
bool OursAgreesWithOpenSsl();
#endif

int main() {
  bool ok = true;
  std::printf("%s, components %d.%d.%d\n", ParentPlatformName(), SECUREBLOCKS_VERSION_MAJOR,
              SECUREBLOCKS_VERSION_MINOR, SECUREBLOCKS_VERSION_PATCH);

  const std::string digest = ParentDigestHex("abc");
  const bool digestOk =
      digest == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::printf("digest through the parent's shared library: %s\n", digestOk ? "ok" : "WRONG");
  ok = ok && digestOk;

  CMyString secret("Secret");
  secret.MakeLower();
  const bool stringOk = secret == "secret";
  secret.Wipe();
  std::printf("secure string: %s\n", stringOk ? "ok" : "WRONG");
  ok = ok && stringOk;

#if defined(PARENT_BESIDE_OPENSSL)
  const bool besideOk = OursAgreesWithOpenSsl();
  std::printf("beside <openssl/sha.h>: %s\n", besideOk ? "ok" : "WRONG");
  ok = ok && besideOk;
#endif
  return ok ? 0 : 1;
}
