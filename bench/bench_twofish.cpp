// Twofish: Encrypt and Decrypt of one block per call for 16-, 24- and 32-byte keys, and the
// key schedule per key length, ours beside nettle, libgcrypt (16- and 32-byte keys only: it
// has no 192-bit Twofish) and Botan 2 where they are installed.
//
// Each block benchmark works in place, so every call depends on the one before it: this is
// the latency of one block, as a chaining mode sees it, and the same for every library.
// Key setup is measured both as the object's whole life where the library has one (ours:
// a TwoFish constructed and destroyed, which includes the wipe of its 4256 bytes) and as the
// schedule alone into an existing record or handle.
//
// Ours runs in the form the build chooses by default (the table form unless configured with
// SECUREBLOCKS_TWOFISH_TIMING=constant); Ours_<form> forces each form this CPU runs, so the
// constant-time forms are measured beside the table form in one run. TwofishLifetime is a
// whole life with a 16-byte key: construct, n blocks chained, destroy with the wipe.
#include <SecureBlocks/TwoFish.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "BenchPeers.h"
#include "TwofishDetail.h"

#ifdef BENCH_HAVE_NETTLE
#include <nettle/twofish.h>
#endif
#ifdef BENCH_HAVE_BOTAN
#include <botan/block_cipher.h>
#endif

namespace {

const unsigned char kKey[32] = {0xD4, 0x3B, 0xB7, 0x55, 0x6E, 0xA3, 0x2E, 0x46, 0xF2, 0xA2, 0x82,
                                0xB7, 0xD4, 0x5B, 0x4E, 0x0D, 0x57, 0xFF, 0x73, 0x9D, 0x4D, 0xC9,
                                0x2C, 0x1B, 0xD7, 0xFC, 0x01, 0x70, 0x0C, 0xC8, 0x21, 0x6F};

// --- The adapters --------------------------------------------------------------------------
// Each is constructed with a key length and then holds kKey scheduled: Encrypt and Decrypt
// work on one block in place, Schedule() schedules kKey again into the same record or handle.
// Life(length) is the whole life of a keyed object, for the libraries that give it one.

// The form ours runs in: the build's default, or one forced through the seam. Each adapter
// makes its choice when it is made, so the benchmarks may run in any order.
struct DefaultForm {
  static bool Select() {
    twofish_detail::UseDefaultForm();
    return true;
  }
};
template <twofish_detail::Form form>
struct ForcedForm {
  static bool Select() { return twofish_detail::UseForm(form); }
};

template <class Choice>
class OursWith {
 public:
  explicit OursWith(int length)
      : available_(Choice::Select()),
        length_(length),
        cipher_(std::make_unique<TwoFish>(kKey, length)) {}
  const char* Refusal() const { return available_ ? nullptr : "this CPU does not run the form"; }
  void Encrypt(unsigned char* block) { cipher_->Encrypt(block, block); }
  void Decrypt(unsigned char* block) { cipher_->Decrypt(block, block); }
  // The schedule alone, into a record that is reused.
  void Schedule() { benchmark::DoNotOptimize(twofish_schedule(kKey, length_, 0, *record_)); }
  // Schedule, then WipeMemory over the record.
  static void Life(int length) {
    TwoFish cipher(kKey, length);
    benchmark::DoNotOptimize(&cipher);
  }

 private:
  bool available_;
  int length_;
  std::unique_ptr<TwoFish> cipher_;
  std::unique_ptr<TwofishKey> record_ = std::make_unique<TwofishKey>();
};
using Ours = OursWith<DefaultForm>;

#ifdef BENCH_HAVE_NETTLE
// nettle's context has no life of its own (nothing to release or wipe): no Life().
class Nettle {
 public:
  explicit Nettle(int length) : length_(static_cast<std::size_t>(length)) { Schedule(); }
  const char* Refusal() const { return nullptr; }
  void Encrypt(unsigned char* block) { twofish_encrypt(context_.get(), 16, block, block); }
  void Decrypt(unsigned char* block) { twofish_decrypt(context_.get(), 16, block, block); }
  void Schedule() { twofish_set_key(context_.get(), length_, kKey); }

 private:
  std::size_t length_;
  std::unique_ptr<twofish_ctx> context_ = std::make_unique<twofish_ctx>();
};
#endif

#ifdef BENCH_HAVE_GCRYPT
class Gcrypt {
 public:
  explicit Gcrypt(int length) : length_(static_cast<std::size_t>(length)) {
    if (gcry_cipher_open(&handle_, Algorithm(length), GCRY_CIPHER_MODE_ECB, 0) != 0) {
      handle_ = nullptr;
    } else if (gcry_cipher_setkey(handle_, kKey, length_) != 0) {
      gcry_cipher_close(handle_);
      handle_ = nullptr;
    }
  }
  ~Gcrypt() {
    if (handle_ != nullptr) gcry_cipher_close(handle_);
  }
  Gcrypt(const Gcrypt&) = delete;
  Gcrypt& operator=(const Gcrypt&) = delete;

  const char* Refusal() const { return handle_ ? nullptr : "libgcrypt refused the key"; }
  void Encrypt(unsigned char* block) { gcry_cipher_encrypt(handle_, block, 16, nullptr, 0); }
  void Decrypt(unsigned char* block) { gcry_cipher_decrypt(handle_, block, 16, nullptr, 0); }
  void Schedule() { gcry_cipher_setkey(handle_, kKey, length_); }
  // Open, set the key, close (which wipes and frees the context).
  static void Life(int length) {
    gcry_cipher_hd_t handle = nullptr;
    gcry_cipher_open(&handle, Algorithm(length), GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(handle, kKey, static_cast<std::size_t>(length));
    gcry_cipher_close(handle);
  }

 private:
  static int Algorithm(int length) {
    InitialiseGcrypt();
    return length == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH;
  }

  std::size_t length_;
  gcry_cipher_hd_t handle_ = nullptr;
};
#endif

#ifdef BENCH_HAVE_BOTAN
class Botan2 {
 public:
  explicit Botan2(int length) : length_(static_cast<std::size_t>(length)), cipher_(Make(length)) {}
  const char* Refusal() const { return nullptr; }
  void Encrypt(unsigned char* block) { cipher_->encrypt(block); }
  void Decrypt(unsigned char* block) { cipher_->decrypt(block); }
  void Schedule() { cipher_->set_key(kKey, length_); }
  // Made, keyed, destroyed (its secure vectors are zeroed and freed).
  static void Life(int length) { benchmark::DoNotOptimize(Make(length)); }

 private:
  static std::unique_ptr<Botan::BlockCipher> Make(int length) {
    auto cipher = Botan::BlockCipher::create_or_throw("Twofish");
    cipher->set_key(kKey, static_cast<std::size_t>(length));
    return cipher;
  }

  std::size_t length_;
  std::unique_ptr<Botan::BlockCipher> cipher_;
};
#endif

// --- The bodies ----------------------------------------------------------------------------

int KeyLength(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BlocksDone(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}

// For a key schedule the bytes are the key's: bytes per second is key bytes scheduled.
void KeysDone(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <class Library>
void Encrypt(benchmark::State& state) {
  Library library(KeyLength(state));
  if (const char* refusal = library.Refusal()) return state.SkipWithError(refusal);
  unsigned char block[16] = {};
  for (auto _ : state) {
    library.Encrypt(block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}

template <class Library>
void Decrypt(benchmark::State& state) {
  Library library(KeyLength(state));
  if (const char* refusal = library.Refusal()) return state.SkipWithError(refusal);
  unsigned char block[16] = {};
  for (auto _ : state) {
    library.Decrypt(block);
    benchmark::DoNotOptimize(block);
  }
  BlocksDone(state);
}

template <class Library>
void ScheduleOnly(benchmark::State& state) {
  Library library(KeyLength(state));
  if (const char* refusal = library.Refusal()) return state.SkipWithError(refusal);
  for (auto _ : state) {
    library.Schedule();
    benchmark::ClobberMemory();
  }
  KeysDone(state);
}

template <class Library>
void KeySchedule(benchmark::State& state) {
  const int length = KeyLength(state);
  const Library probe(length);  // chooses ours' form
  if (const char* refusal = probe.Refusal()) return state.SkipWithError(refusal);
  for (auto _ : state) Library::Life(length);
  KeysDone(state);
}

// Construct with a 16-byte key, encrypt state.range(0) blocks chained in place, destroy.
template <class Library>
void Lifetime(benchmark::State& state) {
  const Library probe(16);
  if (const char* refusal = probe.Refusal()) return state.SkipWithError(refusal);
  const std::int64_t blocks = state.range(0);
  unsigned char block[16] = {};
  for (auto _ : state) {
    Library library(16);
    for (std::int64_t i = 0; i < blocks; ++i) library.Encrypt(block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * blocks * 16);
}

// Registers `body` for `Library` as BM_Twofish<body>_<name>, for the key lengths given.
#define TWOFISH_BENCHMARK(body, name, Library, ...) \
  BENCHMARK_TEMPLATE(body, Library)->Name("BM_Twofish" #body "_" name)->__VA_ARGS__
#define ALL_KEYS Arg(16)->Arg(24)->Arg(32)
#define NO_192 Arg(16)->Arg(32)
#define LIFETIMES Arg(1)->Arg(4)->Arg(16)->Arg(64)

TWOFISH_BENCHMARK(Encrypt, "Ours", Ours, ALL_KEYS);
TWOFISH_BENCHMARK(Decrypt, "Ours", Ours, ALL_KEYS);
TWOFISH_BENCHMARK(KeySchedule, "Ours", Ours, ALL_KEYS);
TWOFISH_BENCHMARK(ScheduleOnly, "Ours", Ours, ALL_KEYS);
TWOFISH_BENCHMARK(Lifetime, "Ours", Ours, LIFETIMES);
// The forms, each forced.
#define TWOFISH_FORM_BENCHMARKS(form)                                   \
  using Ours##form = OursWith<ForcedForm<twofish_detail::Form::form>>;  \
  TWOFISH_BENCHMARK(Encrypt, "Ours_" #form, Ours##form, ALL_KEYS);      \
  TWOFISH_BENCHMARK(Decrypt, "Ours_" #form, Ours##form, ALL_KEYS);      \
  TWOFISH_BENCHMARK(KeySchedule, "Ours_" #form, Ours##form, ALL_KEYS);  \
  TWOFISH_BENCHMARK(ScheduleOnly, "Ours_" #form, Ours##form, ALL_KEYS); \
  TWOFISH_BENCHMARK(Lifetime, "Ours_" #form, Ours##form, LIFETIMES)
TWOFISH_FORM_BENCHMARKS(Tables);
TWOFISH_FORM_BENCHMARKS(ConstantAvx512);
TWOFISH_FORM_BENCHMARKS(ConstantAvx2Gfni);
TWOFISH_FORM_BENCHMARKS(ConstantAvx2);
TWOFISH_FORM_BENCHMARKS(ConstantPortable);
#ifdef BENCH_HAVE_NETTLE
TWOFISH_BENCHMARK(Encrypt, "Nettle", Nettle, ALL_KEYS);
TWOFISH_BENCHMARK(Decrypt, "Nettle", Nettle, ALL_KEYS);
TWOFISH_BENCHMARK(ScheduleOnly, "Nettle", Nettle, ALL_KEYS);
#endif
#ifdef BENCH_HAVE_GCRYPT
TWOFISH_BENCHMARK(Encrypt, "Gcrypt", Gcrypt, NO_192);
TWOFISH_BENCHMARK(Decrypt, "Gcrypt", Gcrypt, NO_192);
TWOFISH_BENCHMARK(KeySchedule, "Gcrypt", Gcrypt, NO_192);
TWOFISH_BENCHMARK(ScheduleOnly, "Gcrypt", Gcrypt, NO_192);
#endif
#ifdef BENCH_HAVE_BOTAN
TWOFISH_BENCHMARK(Encrypt, "Botan", Botan2, ALL_KEYS);
TWOFISH_BENCHMARK(Decrypt, "Botan", Botan2, ALL_KEYS);
TWOFISH_BENCHMARK(KeySchedule, "Botan", Botan2, ALL_KEYS);
TWOFISH_BENCHMARK(ScheduleOnly, "Botan", Botan2, ALL_KEYS);
#endif

}  // namespace
