// The run-time choice of the SHA-256 block compression, and the test seam that overrides it.
#include "SHA256Compression.h"

#include "SHA256Detail.h"

namespace sha256_internal {
namespace {

using sha256_detail::Compression;

// The compression for `which`, or null when this build or CPU cannot run it. The CPU is
// asked once per compression; the answers never change in a process.
CompressBlocksFunction Lookup(Compression which) {
  switch (which) {
    case Compression::Portable:
      return &CompressBlocksPortable;
    case Compression::ShaExtensions: {
#if SHA256_HAVE_X86_64
      static const bool available = CpuHasShaExtensions();
      if (available) return &CompressBlocksShaExtensions;
#endif
      return nullptr;
    }
    case Compression::Avx2: {
#if SHA256_HAVE_X86_64
      static const bool available = CpuHasAvx2Bmi2();
      if (available) return &CompressBlocksAvx2;
#endif
      return nullptr;
    }
    case Compression::ArmSha2: {
#if SHA256_HAVE_ARMV8
      static const bool available = CpuHasArmSha2();
      if (available) return &CompressBlocksArmSha2;
#endif
      return nullptr;
    }
  }
  return nullptr;
}

// The fastest available: the dedicated instructions, then the vector code, then portable.
CompressBlocksFunction ChooseAutomatically() {
  const Compression preference[] = {Compression::ShaExtensions, Compression::ArmSha2,
                                    Compression::Avx2};
  for (Compression which : preference) {
    if (CompressBlocksFunction chosen = Lookup(which)) return chosen;
  }
  return &CompressBlocksPortable;
}

void ResolveCompression(std::uint32_t H[8], const unsigned char* blocks, std::size_t count) {
  const CompressBlocksFunction chosen = ChooseAutomatically();
  g_compressBlocks.store(chosen, std::memory_order_relaxed);
  chosen(H, blocks, count);
}

}  // namespace

// It starts at the resolver, which makes the choice on the first block and replaces itself,
// so later calls cost one relaxed load (a plain move on x86 and Arm) and an indirect call,
// and no hash ever runs before the choice. All candidates compute the same function, so a
// thread that still sees the resolver only makes the same choice again.
std::atomic<CompressBlocksFunction> g_compressBlocks{&ResolveCompression};

}  // namespace sha256_internal

namespace sha256_detail {

const char* Name(Compression which) {
  switch (which) {
    case Compression::Portable:
      return "Portable";
    case Compression::ShaExtensions:
      return "ShaExtensions";
    case Compression::Avx2:
      return "Avx2";
    case Compression::ArmSha2:
      return "ArmSha2";
  }
  return "unknown";
}

bool IsAvailable(Compression which) { return sha256_internal::Lookup(which) != nullptr; }

bool UseCompression(Compression which) {
  const sha256_internal::CompressBlocksFunction chosen = sha256_internal::Lookup(which);
  if (chosen == nullptr) return false;
  sha256_internal::g_compressBlocks.store(chosen, std::memory_order_relaxed);
  return true;
}

void UseAutomaticCompression() {
  sha256_internal::g_compressBlocks.store(sha256_internal::ChooseAutomatically(),
                                          std::memory_order_relaxed);
}

Compression ActiveCompression() {
  sha256_internal::CompressBlocksFunction current =
      sha256_internal::g_compressBlocks.load(std::memory_order_relaxed);
  if (current == &sha256_internal::ResolveCompression) {
    current = sha256_internal::ChooseAutomatically();
  }
  for (Compression which : kAllCompressions) {
    if (sha256_internal::Lookup(which) == current) return which;
  }
  return Compression::Portable;
}

}  // namespace sha256_detail
