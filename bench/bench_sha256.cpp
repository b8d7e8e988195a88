// SHA-256 one-shot (construct, Update, Final) for 64 B, 1 KiB, 16 KiB and 1 MiB messages:
// ours with each compression, forced through the test seam, beside OpenSSL, nettle,
// libgcrypt and Botan 2 where they are installed. Each peer is used the fastest way its
// public interface allows (contexts and fetched algorithms made once, outside the loop).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <SecureBlocks/SHA256.h>

#include "SHA256Detail.h"

#ifdef BENCH_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef BENCH_HAVE_NETTLE
#include <nettle/sha2.h>
#endif
#ifdef BENCH_HAVE_GCRYPT
#include <gcrypt.h>
#endif
#ifdef BENCH_HAVE_BOTAN
#include <botan/hash.h>
#endif

namespace {

std::vector<unsigned char> Message(benchmark::State& state) {
  std::vector<unsigned char> message(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(i * 131);
  return message;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void OursWith(benchmark::State& state, sha256_detail::Compression which) {
  if (!sha256_detail::UseCompression(which)) {
    state.SkipWithError("this compression is not available here");
    return;
  }
  const std::vector<unsigned char> message = Message(state);
  const std::uint32_t length = static_cast<std::uint32_t>(message.size());
  unsigned char digest[32];
  for (auto _ : state) {
    SHA256 sha;
    sha.Update(message.data(), length);
    sha.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  sha256_detail::UseAutomaticCompression();  // what every other benchmark runs with
  Finish(state);
}

void BM_Sha256_Ours_Portable(benchmark::State& state) {
  OursWith(state, sha256_detail::Compression::Portable);
}
void BM_Sha256_Ours_ShaExtensions(benchmark::State& state) {
  OursWith(state, sha256_detail::Compression::ShaExtensions);
}
void BM_Sha256_Ours_Avx2(benchmark::State& state) {
  OursWith(state, sha256_detail::Compression::Avx2);
}

#define SHA256_SIZES Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(1 << 20)

BENCHMARK(BM_Sha256_Ours_Portable)->SHA256_SIZES;
BENCHMARK(BM_Sha256_Ours_ShaExtensions)->SHA256_SIZES;
BENCHMARK(BM_Sha256_Ours_Avx2)->SHA256_SIZES;

#ifdef BENCH_HAVE_OPENSSL
// OpenSSL 3 picks its code from OPENSSL_ia32cap at start-up: run the binary with
// OPENSSL_ia32cap=":~0x20000000" to measure it without the SHA extensions.
void BM_Sha256_OpenSSL(benchmark::State& state) {
  const std::vector<unsigned char> message = Message(state);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[32];
  for (auto _ : state) {
    EVP_DigestInit_ex2(context, md, nullptr);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  EVP_MD_free(md);
  Finish(state);
}
BENCHMARK(BM_Sha256_OpenSSL)->SHA256_SIZES;
#endif

#ifdef BENCH_HAVE_NETTLE
void BM_Sha256_Nettle(benchmark::State& state) {
  const std::vector<unsigned char> message = Message(state);
  unsigned char digest[32];
  for (auto _ : state) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, message.size(), message.data());
    sha256_digest(&context, sizeof digest, digest);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_Sha256_Nettle)->SHA256_SIZES;
#endif

#ifdef BENCH_HAVE_GCRYPT
void BM_Sha256_Gcrypt(benchmark::State& state) {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  const std::vector<unsigned char> message = Message(state);
  unsigned char digest[32];
  for (auto _ : state) {
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest, message.data(), message.size());
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_Sha256_Gcrypt)->SHA256_SIZES;
#endif

#ifdef BENCH_HAVE_BOTAN
// The object is made once: Botan's final() resets it for the next message, and making one
// per message would charge Botan for its allocation.
void BM_Sha256_Botan(benchmark::State& state) {
  const std::vector<unsigned char> message = Message(state);
  const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
  unsigned char digest[32];
  for (auto _ : state) {
    hash->update(message.data(), message.size());
    hash->final(digest);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_Sha256_Botan)->SHA256_SIZES;
#endif

}  // namespace
