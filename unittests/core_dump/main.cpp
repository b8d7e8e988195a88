// The core-dump audit: a holder process (holder.cpp) receives fresh random secrets over a
// pipe and keeps them in a secure string, a TwoFish and a SHA256 in mid-message, beside a
// plain std::string; gcore dumps it, and the core must hold none of the secrets, nor the key
// schedule or the hash state made from them, while the plain string's text must be there
// (so that the search can see). With --no-lock the holder may not lock memory: it must
// report the fallback, and the pages are still left out of the dump.
//
// Exit status 0 when all holds, 1 on a failure, 77 (skipped) when gcore is missing or may
// not attach to the holder (no ptrace).
#include <SecureBlocks/SHA256.h>
#include <SecureBlocks/TwoFish.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CoreDumpSecrets.h"
#include "SHA256Detail.h"

namespace {

constexpr int kSkip = 77;
using Bytes = std::vector<unsigned char>;

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Bytes RandomBytes(std::size_t count) {
  Bytes bytes(count);
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  urandom.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// Random text of letters and digits: printable, as a password is.
void MakeText(unsigned char* bytes, std::size_t count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(kAlphabet[bytes[i] % 62]);
  }
}

// Every 8-byte window of the secrets, with the name of the secret it comes from.
struct Window {
  std::uint64_t bytes;
  const char* secret;
  bool operator<(const Window& other) const { return bytes < other.bytes; }
};

void AddWindows(std::vector<Window>& windows, const unsigned char* bytes, std::size_t count,
                const char* secret) {
  for (std::size_t i = 0; i + 8 <= count; ++i) {
    Window window{0, secret};
    std::memcpy(&window.bytes, bytes + i, 8);
    windows.push_back(window);
  }
}

// The names of the secrets that some 8-byte window of `core` matches.
std::vector<std::string> Found(const Bytes& core, std::vector<Window> windows) {
  std::sort(windows.begin(), windows.end());
  // A first test on the window's first two bytes keeps the scan cheap in unoptimised builds.
  static unsigned char maybe[1 << 16];
  std::memset(maybe, 0, sizeof maybe);
  for (const Window& window : windows) {
    const auto* first = reinterpret_cast<const unsigned char*>(&window.bytes);
    maybe[first[0] | first[1] << 8] = 1;
  }
  std::vector<std::string> found;
  const unsigned char* bytesAt = core.data();
  const std::size_t end = core.size() < 8 ? 0 : core.size() - 7;
  for (std::size_t i = 0; i < end; ++i) {
    if (maybe[bytesAt[i] | bytesAt[i + 1] << 8] == 0) continue;
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, bytesAt + i, 8);
    const auto match = std::lower_bound(windows.begin(), windows.end(), Window{bytes, nullptr});
    if (match == windows.end() || match->bytes != bytes) continue;
    if (std::find(found.begin(), found.end(), match->secret) == found.end()) {
      found.emplace_back(match->secret);
    }
  }
  return found;
}

struct Holder {
  pid_t pid = -1;
  int toHolder = -1;
  int fromHolder = -1;
};

Holder Start(const char* program, bool noLock) {
  int in[2];
  int out[2];
  Holder holder;
  if (pipe(in) != 0 || pipe(out) != 0) return holder;
  holder.pid = fork();
  if (holder.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    if (noLock) {
      execl(program, program, "--no-lock", static_cast<char*>(nullptr));
    } else {
      execl(program, program, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  holder.toHolder = in[1];
  holder.fromHolder = out[0];
  return holder;
}

std::string ReadLine(int fd) {
  std::string line;
  char ch = 0;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// Runs gcore on `pid`, writing `<prefix>.<pid>`; its own output goes to /dev/null.
bool Dump(pid_t pid, const std::string& prefix) {
  const pid_t gcore = fork();
  if (gcore == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string target = std::to_string(pid);
    execlp("gcore", "gcore", "-o", prefix.c_str(), target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return waitpid(gcore, &status, 0) == gcore && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: core_dump_audit <holder> <scratch directory> [--no-lock]\n");
    return 1;
  }
  const bool noLock = argc > 3 && std::strcmp(argv[3], "--no-lock") == 0;
  if (!OnPath("gcore")) {
    std::printf("skipped: gcore (from gdb) is not installed\n");
    return kSkip;
  }
  using namespace core_dump;
  Bytes secrets = RandomBytes(kTotal);
  MakeText(secrets.data() + kTextAt, kTextSize);
  MakeText(secrets.data() + kPlantedAt, kPlantedSize);

  // What the objects make of the secrets: the subkeys and the chaining words after the first
  // block of the message. Not the S-box columns: each is a permutation of the 256 multiples
  // of one MDS column, which the program's own tables hold in order, so two neighbouring
  // entries match those tables by chance about once in every 256 entries.
  TwofishKey schedule;
  if (twofish_schedule(secrets.data() + kKeyAt, kKeySize, 0, schedule) != 0) return 1;
  SHA256 reference;
  reference.Update(secrets.data() + kMessageAt, 64);
  std::vector<Window> windows;
  AddWindows(windows, secrets.data() + kTextAt, kTextSize, "the secure string's text");
  AddWindows(windows, secrets.data() + kKeyAt, kKeySize, "the Twofish key");
  AddWindows(windows, reinterpret_cast<const unsigned char*>(schedule.K), sizeof schedule.K,
             "the Twofish subkeys");
  AddWindows(windows, secrets.data() + kMessageAt, kMessageSize, "the hashed message");
  const Sha256State& state = sha256_detail::StateOf(reference);
  AddWindows(windows, reinterpret_cast<const unsigned char*>(state.H), sizeof state.H,
             "the SHA-256 chaining words");
  std::vector<Window> planted;
  AddWindows(planted, secrets.data() + kPlantedAt, kPlantedSize, "the planted std::string");

  const Holder holder = Start(argv[1], noLock);
  if (holder.pid <= 0) return 1;
  if (write(holder.toHolder, secrets.data(), kTotal) != static_cast<ssize_t>(kTotal)) return 1;
  const std::string ready = ReadLine(holder.fromHolder);
  std::printf("holder: %s\n", ready.c_str());
  int failures = 0;
  if (ready.rfind("ready", 0) != 0) {
    std::printf("FAIL: the holder did not get ready\n");
    ++failures;
  }
  if (noLock && ready.find("locked=0") == std::string::npos) {
    std::printf("FAIL: without the right to lock, the pool says it is locked\n");
    ++failures;
  }
  if (noLock && ready.find("fallback=1") == std::string::npos) {
    std::printf("FAIL: without the right to lock, the pool reports no fallback\n");
    ++failures;
  }

  const std::string prefix = std::string(argv[2]) + (noLock ? "/core-unlocked" : "/core");
  const std::string corePath = prefix + "." + std::to_string(holder.pid);
  const bool dumped = failures == 0 && Dump(holder.pid, prefix);
  close(holder.toHolder);
  int status = 0;
  waitpid(holder.pid, &status, 0);
  if (failures != 0) return 1;
  if (!dumped) {
    std::printf("skipped: gcore could not dump the holder (ptrace not permitted here?)\n");
    return kSkip;
  }
  Bytes core;
  struct stat info {};
  if (stat(corePath.c_str(), &info) == 0) {
    core.resize(static_cast<std::size_t>(info.st_size));
    std::FILE* file = std::fopen(corePath.c_str(), "rb");
    if (file == nullptr || std::fread(core.data(), 1, core.size(), file) != core.size()) {
      core.clear();
    }
    if (file != nullptr) std::fclose(file);
  }
  std::remove(corePath.c_str());
  std::printf("core: %zu bytes\n", core.size());

  if (Found(core, planted).empty()) {
    std::printf("FAIL: the planted plain string is not in the core: the search sees nothing\n");
    ++failures;
  }
  for (const std::string& secret : Found(core, windows)) {
    std::printf("FAIL: the core holds %s\n", secret.c_str());
    ++failures;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("FAIL: the holder ended badly\n");
    ++failures;
  }
  if (failures == 0) std::printf("ok: the core holds none of the secrets\n");
  return failures == 0 ? 0 : 1;
}
