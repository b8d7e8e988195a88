// A translation unit that includes OpenSSL's <openssl/sha.h> as well as ours. Its global
// function `SHA256` hides the class name SHA256, so the hasher is declared with an elaborated
// type specifier (`class SHA256`); a qualified name such as SHA256::DigestSize still finds the
// class, since only types and namespaces are looked up before `::`.
#include <openssl/sha.h>

#include <cstring>

#include <SecureBlocks/SHA256.h>

bool OursAgreesWithOpenSsl() {
  const unsigned char message[] = {'a', 'b', 'c'};
  unsigned char ours[SHA256::DigestSize];
  unsigned char theirs[SHA256_DIGEST_LENGTH];
  class SHA256 hash;
  hash.Update(message, sizeof message);
  hash.Final(ours);
  SHA256(message, sizeof message, theirs);  // OpenSSL's one-shot function
  return std::memcmp(ours, theirs, sizeof ours) == 0;
}
