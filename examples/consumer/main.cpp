// Hashes and encrypts through the installed library and checks published known answers:
// SHA-256 of "abc" (FIPS 180-2, appendix B.1) and Twofish-128 with the zero key on the zero
// block (the Twofish paper's test vectors). Exit status 0 when both hold, 1 otherwise.
#include <cstdio>
#include <cstring>

#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>

namespace {

void PrintHex(const char* label, const unsigned char* bytes, std::size_t length) {
  std::printf("%s", label);
  for (std::size_t i = 0; i < length; ++i) {
    std::printf("%02x", bytes[i]);
  }
  std::printf("\n");
}

bool Check(const char* what, bool holds) {
  std::printf("%s: %s\n", what, holds ? "ok" : "WRONG");
  return holds;
}

}  // namespace

int main() {
  bool ok = true;

  const unsigned char message[] = {'a', 'b', 'c'};
  const unsigned char expectedDigest[SHA256::DigestSize] = {
      0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
      0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
      0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  unsigned char digest[SHA256::DigestSize] = {};
  SHA256 hash;
  hash.Update(message, sizeof message);
  hash.Final(digest);
  PrintHex("SHA-256(\"abc\") = ", digest, sizeof digest);
  ok = Check("SHA-256 known answer", std::memcmp(digest, expectedDigest, sizeof digest) == 0) && ok;

  const unsigned char key[TwoFish::KeySize128] = {};
  const unsigned char plain[TwoFish::BlockSize] = {};
  const unsigned char expectedCipher[TwoFish::BlockSize] = {0x9f, 0x58, 0x9f, 0x5c, 0xf6, 0x12,
                                                            0x2c, 0x32, 0xb6, 0xbf, 0xec, 0x2f,
                                                            0x2a, 0xe8, 0xc3, 0x5a};
  unsigned char cipher[TwoFish::BlockSize] = {};
  unsigned char back[TwoFish::BlockSize] = {};
  {
    TwoFish twofish(key, static_cast<int>(sizeof key));
    twofish.Encrypt(plain, cipher);
    twofish.Decrypt(cipher, back);
  }  // the key schedule is wiped here
  PrintHex("Twofish(0, 0)    = ", cipher, sizeof cipher);
  ok = Check("Twofish known answer", std::memcmp(cipher, expectedCipher, sizeof cipher) == 0) && ok;
  ok = Check("Twofish decrypts", std::memcmp(back, plain, sizeof plain) == 0) && ok;

  // A fresh random key from the library's random source, and a round trip under it.
  unsigned char randomKey[TwoFish::KeySize256] = {};
  ok = Check("random key drawn", FillRandomBytes(randomKey, sizeof randomKey)) && ok;
  {
    TwoFish twofish(randomKey, static_cast<int>(sizeof randomKey));
    twofish.Encrypt(plain, cipher);
    twofish.Decrypt(cipher, back);
  }
  WipeMemory(randomKey, sizeof randomKey);
  ok = Check("round trip under a random key", std::memcmp(back, plain, sizeof plain) == 0) && ok;

  return ok ? 0 : 1;
}
