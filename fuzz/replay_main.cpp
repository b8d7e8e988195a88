// The entry point that makes a fuzz target an ordinary program: every file named on the
// command line, or found in a directory named there, is fed to LLVMFuzzerTestOneInput once,
// in name order. A target reports a fault by aborting; this reports an unreadable argument,
// or arguments that hold no input at all, by a non-zero status. Built with any compiler, so
// that the committed corpora are replayed by every build's tests, not only under libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool Read(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return false;
  bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  return !stream.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(argument, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(argument, error)) {
      files.push_back(argument);
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s <corpus directory or input file>...: no input found\n",
                 argc > 0 ? argv[0] : "replay");
    return 2;
  }
  std::sort(files.begin(), files.end());

  std::vector<std::uint8_t> bytes;
  for (const std::filesystem::path& file : files) {
    if (!Read(file, bytes)) {
      std::fprintf(stderr, "%s: cannot be read\n", file.string().c_str());
      return 2;
    }
    std::printf("%s (%zu bytes)\n", file.filename().string().c_str(), bytes.size());
    std::fflush(stdout);  // the input that aborts is the last one named
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
