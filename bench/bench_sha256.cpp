// SHA-256 one-shot (construct, Update, Final) for 64 B, 1 KiB, 16 KiB and 1 MiB messages:
// ours with each compression, forced through the test seam, beside OpenSSL, nettle,
// libgcrypt and Botan 2 where they are installed. Each peer is used the fastest way its
// public interface allows (contexts and fetched algorithms made once, outside the loop).
#include <SecureBlocks/SHA256.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchPeers.h"
#include "SHA256Detail.h"

#ifdef BENCH_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef BENCH_HAVE_NETTLE
#include <nettle/sha2.h>
#endif
#ifdef BENCH_HAVE_BOTAN
#include <botan/hash.h>
#endif

namespace {

// --- The adapters: Hash(message, size, digest) is one whole message, start to digest --------

// Ours, with the compression forced for the adapter's life; afterwards the automatic choice
// that every other benchmark in the binary runs with.
template <sha256_detail::Compression Which>
class Ours {
 public:
  Ours() : available_(sha256_detail::g_compressions.Use(Which)) {}
  ~Ours() { sha256_detail::g_compressions.UseAutomatic(); }
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  const char* Refusal() const { return available_ ? nullptr : "this CPU lacks the compression"; }
  void Hash(const unsigned char* message, std::size_t size, unsigned char* digest) {
    SHA256 sha;
    sha.Update(message, static_cast<std::uint32_t>(size));
    sha.Final(digest);
  }

 private:
  bool available_;
};

#ifdef BENCH_HAVE_OPENSSL
// OpenSSL 3 picks its code from OPENSSL_ia32cap at start-up: run the binary with
// OPENSSL_ia32cap=":~0x20000000" to measure it without the SHA extensions.
class OpenSsl {
 public:
  OpenSsl() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {}
  ~OpenSsl() {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md_);
  }
  OpenSsl(const OpenSsl&) = delete;
  OpenSsl& operator=(const OpenSsl&) = delete;

  const char* Refusal() const { return md_ && context_ ? nullptr : "OpenSSL has no SHA256"; }
  void Hash(const unsigned char* message, std::size_t size, unsigned char* digest) {
    EVP_DigestInit_ex2(context_, md_, nullptr);
    EVP_DigestUpdate(context_, message, size);
    EVP_DigestFinal_ex(context_, digest, nullptr);
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* context_;
};
#endif

#ifdef BENCH_HAVE_NETTLE
struct Nettle {
  const char* Refusal() const { return nullptr; }
  void Hash(const unsigned char* message, std::size_t size, unsigned char* digest) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, message);
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
  }
};
#endif

#ifdef BENCH_HAVE_GCRYPT
struct Gcrypt {
  Gcrypt() { InitialiseGcrypt(); }
  const char* Refusal() const { return nullptr; }
  void Hash(const unsigned char* message, std::size_t size, unsigned char* digest) {
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, message, size);
  }
};
#endif

#ifdef BENCH_HAVE_BOTAN
// The object is made once: Botan's final() resets it for the next message, and making one
// per message would charge Botan for its allocation.
struct Botan2 {
  const char* Refusal() const { return nullptr; }
  void Hash(const unsigned char* message, std::size_t size, unsigned char* digest) {
    hash->update(message, size);
    hash->final(digest);
  }
  std::unique_ptr<Botan::HashFunction> hash = Botan::HashFunction::create_or_throw("SHA-256");
};
#endif

// --- The one body --------------------------------------------------------------------------

template <class Library>
void OneShot(benchmark::State& state) {
  Library library;
  if (const char* refusal = library.Refusal()) return state.SkipWithError(refusal);
  std::vector<unsigned char> message(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 131);
  unsigned char digest[32];
  for (auto _ : state) {
    library.Hash(message.data(), message.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#define SHA256_BENCHMARK(name, ...)        \
  BENCHMARK_TEMPLATE(OneShot, __VA_ARGS__) \
      ->Name("BM_Sha256_" name)            \
      ->Arg(64)                            \
      ->Arg(1024)                          \
      ->Arg(16 << 10)                      \
      ->Arg(1 << 20)

SHA256_BENCHMARK("Ours_Portable", Ours<sha256_detail::Compression::Portable>);
SHA256_BENCHMARK("Ours_ShaExtensions", Ours<sha256_detail::Compression::ShaExtensions>);
SHA256_BENCHMARK("Ours_Avx2", Ours<sha256_detail::Compression::Avx2>);
#ifdef BENCH_HAVE_OPENSSL
SHA256_BENCHMARK("OpenSSL", OpenSsl);
#endif
#ifdef BENCH_HAVE_NETTLE
SHA256_BENCHMARK("Nettle", Nettle);
#endif
#ifdef BENCH_HAVE_GCRYPT
SHA256_BENCHMARK("Gcrypt", Gcrypt);
#endif
#ifdef BENCH_HAVE_BOTAN
SHA256_BENCHMARK("Botan", Botan2);
#endif

}  // namespace
