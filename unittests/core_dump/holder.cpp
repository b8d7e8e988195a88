// The process that the core-dump audit dumps: it reads its secrets from standard input into
// one buffer, puts them into a secure string, a TwoFish and a SHA256 in mid-message (both
// made with `new`) and a plain std::string, wipes the buffer, reports what the secure pool
// got and waits for standard input to close. With --no-lock it first gives up the right to
// lock memory.
#include <SecureBlocks/MyString.h>
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/SecureMemory.h>
#include <SecureBlocks/SecurePool.h>
#include <SecureBlocks/TwoFish.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "CoreDumpSecrets.h"
#include "NoLocking.h"

namespace {

bool ReadAll(unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t got = read(0, bytes, count);
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOLDER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOLDER_SANITIZED 1
#endif

// A sanitizer's shadow memory and allocator reservations are terabytes of address space that
// gdb would write out page by page: every mapping of more than 1 GiB is left out of the dump.
// No secret is in them (ASan's heap, where the planted string lives, is committed in small
// mappings of its own).
void LeaveHugeMappingsOutOfTheDump() {
#ifdef HOLDER_SANITIZED
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
    if (end - start > (1ull << 30)) {
      madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
    }
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--no-lock") == 0 && !GiveUpMemoryLocking()) return 2;
#ifdef PR_SET_PTRACER
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // let gdb attach under Yama
#endif
  unsigned char received[core_dump::kTotal];
  if (!ReadAll(received, sizeof received)) return 3;
  using namespace core_dump;
  CMyString* text = new CMyString(reinterpret_cast<const char*>(received + kTextAt), kTextSize);
  TwoFish* cipher = new TwoFish(received + kKeyAt, kKeySize);
  SHA256* hasher = new SHA256();
  hasher->Update(received + kMessageAt, kMessageSize);
  const std::string planted(reinterpret_cast<const char*>(received + kPlantedAt), kPlantedSize);
  WipeMemory(received, sizeof received);
  LeaveHugeMappingsOutOfTheDump();

  const SecurePoolStatus status = QuerySecurePool();
  char line[128];
  const int length =
      std::snprintf(line, sizeof line, "ready locked=%d nondumpable=%d fallback=%d\n",
                    status.locked, status.nonDumpable, status.fallback);
  if (write(1, line, static_cast<std::size_t>(length)) != length) return 4;
  unsigned char wait = 0;
  while (read(0, &wait, 1) > 0) {
  }
  volatile std::size_t keep = planted.size() + static_cast<std::size_t>(text->GetLength());
  (void)keep;
  delete hasher;
  delete cipher;
  delete text;
  return 0;
}
