// The run-time choice of the SHA-256 block compression: the dedicated instructions, then the
// vector code, then the portable reference.
#include "sha256/SHA256Compression.h"

namespace sha256_detail {

namespace {
using namespace sha256_internal;

constexpr cpu::Row<Compression, CompressBlocksFunction> kCompressions[] = {
    {Compression::ShaExtensions, "ShaExtensions", cpu::kShaX86 | cpu::kSsse3 | cpu::kSse41,
     CompressBlocksShaExtensions},
    {Compression::ArmSha2, "ArmSha2", cpu::kArmSha2, CompressBlocksArmSha2},
    // ANDN is BMI1, RORX BMI2.
    {Compression::Avx2, "Avx2", cpu::kAvx2 | cpu::kBmi1 | cpu::kBmi2, CompressBlocksAvx2},
    {Compression::Portable, "Portable", 0, CompressBlocksPortable},
};
}  // namespace

cpu::Dispatch<Compression, CompressBlocksFunction> g_compressions{
    kCompressions,
    &cpu::ResolveThenCall<g_compressions, std::uint32_t*, const unsigned char*, std::size_t>};

}  // namespace sha256_detail
