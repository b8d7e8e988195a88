// Wipes that must survive the optimiser: each case uses an object the way callers do and
// then looks at its storage after the object's life has ended or the block has been freed.
// Built by CI with GCC and Clang, at -O2 and at -O3 with link-time optimisation, where a
// wipe made of plain fills is removed as a dead store.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/TwoFish.h>
#include "SecurePoolDetail.h"
#include "WatchedAllocator.h"
#include "WipeMemoryDetail.h"

namespace {

int g_failures = 0;

void Expect(bool condition, const char* what) {
  std::printf("%s: %s\n", condition ? "ok  " : "FAIL", what);
  if (!condition) ++g_failures;
}

bool AllZero(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Keeps the compiler from knowing the key, so the schedule is computed at run time.
unsigned char* Opaque(unsigned char* bytes) {
  __asm__ __volatile__("" : "+r"(bytes) : : "memory");
  return bytes;
}

void TwoFishInOwnStorage() {
  alignas(TwoFish) unsigned char storage[sizeof(TwoFish)];
  unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char block[16] = {0};
  TwoFish* cipher = new (storage) TwoFish(Opaque(key), 32);
  cipher->Encrypt(block, block);
  cipher->~TwoFish();
  Expect(AllZero(Opaque(storage), sizeof storage),
         "a TwoFish destroyed in place leaves its storage all zero");
}

// A TwoFish made with `new` lives in the secure pool or, when the pool refuses, on the free
// store: either way it must reach the allocator all zero.
secure_pool_detail::Gate Refuse(std::size_t) { return secure_pool_detail::Gate::kRefuse; }

void TwoFishOnTheFreeStore() {
  for (const bool pool : {true, false}) {
    secure_pool_detail::SetAllocationGate(pool ? nullptr : Refuse);
    unsigned char key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char block[16] = {0};
    TwoFish* cipher = new TwoFish(Opaque(key), 16);
    Expect(secure_pool_detail::InPool(cipher) == pool,
           pool ? "a new TwoFish lives in the pool" : "a refused TwoFish lives on the free store");
    watched::Watch(cipher, sizeof(TwoFish));
    cipher->Encrypt(block, block);
    delete cipher;
    Expect(watched::WasReleased() && AllZero(watched::Released().data(), sizeof(TwoFish)),
           pool ? "a deleted TwoFish reaches the pool all zero"
                : "a deleted TwoFish reaches the free store all zero");
  }
  secure_pool_detail::SetAllocationGate(nullptr);
}

// A plain copy that outlives the secure string holds a marked block: its release wipes it.
void MarkedBlockOfAPlainCopy() {
  CString* plain = nullptr;
  {
    const CMyString secret(reinterpret_cast<const char*>(
        Opaque(reinterpret_cast<unsigned char*>(const_cast<char*>("a secret that outlives")))));
    const CString copy = secret;
    plain = new CString(copy);
  }
  const void* block = static_cast<const char*>(*plain) - 16;
  watched::Watch(block, 16 + 23);
  delete plain;
  Expect(watched::WasReleased() && AllZero(watched::Released().data(), 16 + 23),
         "a plain copy's marked block reaches the pool all zero");
}

void Sha256InOwnStorage() {
  alignas(SHA256) unsigned char storage[sizeof(SHA256)];
  unsigned char message[100];
  std::memset(Opaque(message), 'm', sizeof message);
  unsigned char digest[32];
  SHA256* hasher = new (storage) SHA256();
  hasher->Update(message, sizeof message);
  hasher->Final(digest);
  hasher->~SHA256();
  const unsigned char* state = Opaque(storage);
  Expect(AllZero(state + offsetof(Sha256State, H), sizeof(Sha256State::H)) &&
             AllZero(state + offsetof(Sha256State, buffer), sizeof(Sha256State::buffer)),
         "a finished SHA256 destroyed in place leaves H and buffer zero");
}

// Given up half way: the destructor's zero pass, not Final's wipe, must reach the storage.
void UnfinishedSha256InOwnStorage() {
  alignas(SHA256) unsigned char storage[sizeof(SHA256)];
  unsigned char message[100];
  std::memset(Opaque(message), 'm', sizeof message);
  SHA256* hasher = new (storage) SHA256();
  hasher->Update(message, sizeof message);
  hasher->~SHA256();
  const unsigned char* state = Opaque(storage);
  Expect(AllZero(state + offsetof(Sha256State, H), sizeof(Sha256State::H)) &&
             AllZero(state + offsetof(Sha256State, buffer), sizeof(Sha256State::buffer)),
         "an unfinished SHA256 destroyed in place leaves H and buffer zero");
}

void WipedBlockBeforeFree() {
  const std::size_t size = 4256;
  unsigned char* block = new unsigned char[size];
  std::memset(Opaque(block), 0xC3, size);
  watched::Watch(block, size);
  WipeMemory(block, static_cast<std::uint32_t>(size));
  delete[] block;
  Expect(watched::WasReleased() && AllZero(watched::Released().data(), size),
         "a block wiped right before it is freed reaches the allocator zero");
}

}  // namespace

// Every store width the wipe can use on this CPU, each forced in turn.
int main() {
  for (wipe_memory_detail::Form form : wipe_memory_detail::g_forms.AllVariants()) {
    if (!wipe_memory_detail::g_forms.Use(form)) continue;
    std::printf("-- wipe with %s stores\n", wipe_memory_detail::g_forms.Name(form));
    TwoFishInOwnStorage();
    TwoFishOnTheFreeStore();
    MarkedBlockOfAPlainCopy();
    Sha256InOwnStorage();
    UnfinishedSha256InOwnStorage();
    WipedBlockBeforeFree();
  }
  return g_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
