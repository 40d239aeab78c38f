// Replays a libFuzzer corpus (files or folders given as arguments) through the
// target outside a fuzzing build, so every seed stays a regression case.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void runFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// A missing corpus or one with no files proves nothing: both fail the run.
int main(int argc, char** argv) {
  size_t count = 0;
  for (int i = 1; i < argc; i++) {
    std::filesystem::path p(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(p, error)) {
      for (auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          runFile(e.path());
          count++;
        }
      }
    } else if (std::filesystem::is_regular_file(p, error)) {
      runFile(p);
      count++;
    } else {
      std::fprintf(stderr, "no such corpus file or folder: %s\n", argv[i]);
      return 1;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "replayed no inputs: give corpus files or folders holding some\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
