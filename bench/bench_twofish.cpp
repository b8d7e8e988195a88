// Twofish: Encrypt and Decrypt of one block per call for 16-, 24- and 32-byte keys, and the
// key schedule per key length, ours beside nettle, libgcrypt (16- and 32-byte keys only: it
// has no 192-bit Twofish) and Botan 2 where they are installed.
//
// Each block benchmark works in place, so every call depends on the one before it: this is
// the latency of one block, as a chaining mode sees it, and the same for every library.
// Key setup is measured both as the object's whole life where the library has one (ours:
// a TwoFish constructed and destroyed, which includes the wipe of its 4256 bytes) and as the
// schedule alone into an existing record or handle.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include <SecureBlocks/TwoFish.h>

#ifdef BENCH_HAVE_NETTLE
#include <nettle/twofish.h>
#endif
#ifdef BENCH_HAVE_GCRYPT
#include <gcrypt.h>
#endif
#ifdef BENCH_HAVE_BOTAN
#include <botan/block_cipher.h>
#endif

namespace {

const unsigned char kKey[32] = {0xD4, 0x3B, 0xB7, 0x55, 0x6E, 0xA3, 0x2E, 0x46, 0xF2, 0xA2, 0x82,
                                0xB7, 0xD4, 0x5B, 0x4E, 0x0D, 0x57, 0xFF, 0x73, 0x9D, 0x4D, 0xC9,
                                0x2C, 0x1B, 0xD7, 0xFC, 0x01, 0x70, 0x0C, 0xC8, 0x21, 0x6F};

int KeyLength(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BlocksDone(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}

// For a key schedule the bytes are the key's: bytes per second is key bytes scheduled.
void KeysDone(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// --- Ours ----------------------------------------------------------------------------------

void BM_TwofishEncrypt_Ours(benchmark::State& state) {
  const auto cipher = std::make_unique<TwoFish>(kKey, KeyLength(state));
  unsigned char block[16] = {};
  for (auto _ : state) {
    cipher->Encrypt(block, block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishEncrypt_Ours)->Arg(16)->Arg(24)->Arg(32);

void BM_TwofishDecrypt_Ours(benchmark::State& state) {
  const auto cipher = std::make_unique<TwoFish>(kKey, KeyLength(state));
  unsigned char block[16] = {};
  for (auto _ : state) {
    cipher->Decrypt(block, block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishDecrypt_Ours)->Arg(16)->Arg(24)->Arg(32);

// The object's whole life: schedule, then WipeMemory over the record.
void BM_TwofishKeySchedule_Ours(benchmark::State& state) {
  const int length = KeyLength(state);
  for (auto _ : state) {
    TwoFish cipher(kKey, length);
    benchmark::DoNotOptimize(&cipher);
  }
  KeysDone(state);
}
BENCHMARK(BM_TwofishKeySchedule_Ours)->Arg(16)->Arg(24)->Arg(32);

// The schedule alone, into a record that is reused.
void BM_TwofishScheduleOnly_Ours(benchmark::State& state) {
  const int length = KeyLength(state);
  const auto record = std::make_unique<TwofishKey>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(twofish_schedule(kKey, length, 0, *record));
    benchmark::ClobberMemory();
  }
  KeysDone(state);
}
BENCHMARK(BM_TwofishScheduleOnly_Ours)->Arg(16)->Arg(24)->Arg(32);

// --- nettle --------------------------------------------------------------------------------

#ifdef BENCH_HAVE_NETTLE
void BM_TwofishEncrypt_Nettle(benchmark::State& state) {
  const auto context = std::make_unique<twofish_ctx>();
  twofish_set_key(context.get(), static_cast<size_t>(KeyLength(state)), kKey);
  unsigned char block[16] = {};
  for (auto _ : state) {
    twofish_encrypt(context.get(), 16, block, block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishEncrypt_Nettle)->Arg(16)->Arg(24)->Arg(32);

void BM_TwofishDecrypt_Nettle(benchmark::State& state) {
  const auto context = std::make_unique<twofish_ctx>();
  twofish_set_key(context.get(), static_cast<size_t>(KeyLength(state)), kKey);
  unsigned char block[16] = {};
  for (auto _ : state) {
    twofish_decrypt(context.get(), 16, block, block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishDecrypt_Nettle)->Arg(16)->Arg(24)->Arg(32);

// nettle's context has no life of its own (nothing to release or wipe): the schedule alone.
void BM_TwofishScheduleOnly_Nettle(benchmark::State& state) {
  const size_t length = static_cast<size_t>(KeyLength(state));
  const auto context = std::make_unique<twofish_ctx>();
  for (auto _ : state) {
    twofish_set_key(context.get(), length, kKey);
    benchmark::ClobberMemory();
  }
  KeysDone(state);
}
BENCHMARK(BM_TwofishScheduleOnly_Nettle)->Arg(16)->Arg(24)->Arg(32);
#endif

// --- libgcrypt -----------------------------------------------------------------------------

#ifdef BENCH_HAVE_GCRYPT
void InitialiseGcrypt() {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
}

int GcryptAlgorithm(int length) {
  return length == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
}

gcry_cipher_hd_t OpenGcrypt(int length) {
  InitialiseGcrypt();
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GcryptAlgorithm(length), GCRY_CIPHER_MODE_ECB, 0) != 0 ||
      gcry_cipher_setkey(handle, kKey, static_cast<size_t>(length)) != 0) {
    return nullptr;
  }
  return handle;
}

void BM_TwofishEncrypt_Gcrypt(benchmark::State& state) {
  gcry_cipher_hd_t handle = OpenGcrypt(KeyLength(state));
  if (handle == nullptr) return state.SkipWithError("libgcrypt refused the key");
  unsigned char block[16] = {};
  for (auto _ : state) {
    gcry_cipher_encrypt(handle, block, 16, nullptr, 0);
    benchmark::DoNotOptimize(block);
  }
  gcry_cipher_close(handle);
  BlocksDone(state);
}
BENCHMARK(BM_TwofishEncrypt_Gcrypt)->Arg(16)->Arg(32);

void BM_TwofishDecrypt_Gcrypt(benchmark::State& state) {
  gcry_cipher_hd_t handle = OpenGcrypt(KeyLength(state));
  if (handle == nullptr) return state.SkipWithError("libgcrypt refused the key");
  unsigned char block[16] = {};
  for (auto _ : state) {
    gcry_cipher_decrypt(handle, block, 16, nullptr, 0);
    benchmark::DoNotOptimize(block);
  }
  gcry_cipher_close(handle);
  BlocksDone(state);
}
BENCHMARK(BM_TwofishDecrypt_Gcrypt)->Arg(16)->Arg(32);

// A handle's whole life: open, set the key, close (which wipes and frees the context).
void BM_TwofishKeySchedule_Gcrypt(benchmark::State& state) {
  const int length = KeyLength(state);
  InitialiseGcrypt();
  for (auto _ : state) {
    gcry_cipher_hd_t handle = nullptr;
    gcry_cipher_open(&handle, GcryptAlgorithm(length), GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(handle, kKey, static_cast<size_t>(length));
    gcry_cipher_close(handle);
  }
  KeysDone(state);
}
BENCHMARK(BM_TwofishKeySchedule_Gcrypt)->Arg(16)->Arg(32);

void BM_TwofishScheduleOnly_Gcrypt(benchmark::State& state) {
  const int length = KeyLength(state);
  gcry_cipher_hd_t handle = OpenGcrypt(length);
  if (handle == nullptr) return state.SkipWithError("libgcrypt refused the key");
  for (auto _ : state) {
    gcry_cipher_setkey(handle, kKey, static_cast<size_t>(length));
    benchmark::ClobberMemory();
  }
  gcry_cipher_close(handle);
  KeysDone(state);
}
BENCHMARK(BM_TwofishScheduleOnly_Gcrypt)->Arg(16)->Arg(32);
#endif

// --- Botan 2 -------------------------------------------------------------------------------

#ifdef BENCH_HAVE_BOTAN
std::unique_ptr<Botan::BlockCipher> BotanTwofish(int length) {
  auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
  cipher->set_key(kKey, static_cast<size_t>(length));
  return cipher;
}

void BM_TwofishEncrypt_Botan(benchmark::State& state) {
  const auto cipher = BotanTwofish(KeyLength(state));
  unsigned char block[16] = {};
  for (auto _ : state) {
    cipher->encrypt(block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishEncrypt_Botan)->Arg(16)->Arg(24)->Arg(32);

void BM_TwofishDecrypt_Botan(benchmark::State& state) {
  const auto cipher = BotanTwofish(KeyLength(state));
  unsigned char block[16] = {};
  for (auto _ : state) {
    cipher->decrypt(block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}
BENCHMARK(BM_TwofishDecrypt_Botan)->Arg(16)->Arg(24)->Arg(32);

// An object's whole life: made, keyed, destroyed (its secure vectors are zeroed and freed).
void BM_TwofishKeySchedule_Botan(benchmark::State& state) {
  const int length = KeyLength(state);
  for (auto _ : state) benchmark::DoNotOptimize(BotanTwofish(length));
  KeysDone(state);
}
BENCHMARK(BM_TwofishKeySchedule_Botan)->Arg(16)->Arg(24)->Arg(32);

void BM_TwofishScheduleOnly_Botan(benchmark::State& state) {
  const size_t length = static_cast<size_t>(KeyLength(state));
  const auto cipher = BotanTwofish(KeyLength(state));
  for (auto _ : state) {
    cipher->set_key(kKey, length);
    benchmark::ClobberMemory();
  }
  KeysDone(state);
}
BENCHMARK(BM_TwofishScheduleOnly_Botan)->Arg(16)->Arg(24)->Arg(32);
#endif

}  // namespace
