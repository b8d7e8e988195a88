// The random source of a Linux whose kernel has no getrandom (before 3.17): a seccomp filter
// makes the call fail with ENOSYS before the first draw, and that first draw must then bind
// /dev/urandom, not the predictable rand fallback. An executable of its own, so that nothing
// in the process has drawn random bytes before the filter is in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <SecureBlocks/SecureMemory.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#define RANDOM_DEVICE_TEST_SECCOMP 1
#endif

namespace {

#ifdef RANDOM_DEVICE_TEST_SECCOMP
#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#else
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#endif

// From now on getrandom fails with ENOSYS in this process; every other call is allowed.
bool RefuseGetrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(RandomWithoutGetrandom, TheFirstCallBindsTheDeviceNotTheFallback) {
  const RandomBytesFunction resolver = FillRandomBytes.Target();
  if (!RefuseGetrandom()) GTEST_SKIP() << "no seccomp filter can be installed here";
  unsigned char probe = 0;
  errno = 0;
  ASSERT_EQ(syscall(SYS_getrandom, &probe, 1, 0), -1);
  ASSERT_EQ(errno, ENOSYS) << "the filter is not in force";

  // 16-byte windows of zeros after a successful call would be a short fill (2^-128 each).
  // Success itself shows that the device serves: the generator now fails every call.
  std::vector<unsigned char> bytes(70000, 0);
  ASSERT_TRUE(FillRandomBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_NE(FillRandomBytes.Target(), resolver);
  EXPECT_NE(FillRandomBytes.Target(), &FillRandomBytesFallback);
  for (std::size_t start = 0; start + 16 <= bytes.size(); start += 16) {
    bool any = false;
    for (std::size_t i = start; i < start + 16; ++i) any = any || bytes[i] != 0;
    ASSERT_TRUE(any) << "16 zero bytes at " << start;
  }
  // Later calls read the same device, opened once.
  EXPECT_TRUE(FillRandomBytes(bytes.data(), 1000));
}
#else
TEST(RandomWithoutGetrandom, TheFirstCallBindsTheDeviceNotTheFallback) {
  GTEST_SKIP() << "needs Linux seccomp on x86-64, i386 or AArch64";
}
#endif

}  // namespace
