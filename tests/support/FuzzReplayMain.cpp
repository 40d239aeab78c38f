#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "FuzzReplay.h"

namespace plm::fuzz {

namespace {

void runFile(const ReplayTarget& target, const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  target.run(bytes.data(), bytes.size());
}

void listTargets(std::span<const ReplayTarget> targets) {
  std::fprintf(stderr, "targets of this program:");
  for (const auto& target : targets) std::fprintf(stderr, " %s", target.name);
  std::fprintf(stderr, "\n");
}

}  // namespace

// A missing corpus or one with no files proves nothing: both fail the run.
int replayMain(std::span<const ReplayTarget> targets, int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <target> <corpus files or folders...>\n", argc > 0 ? argv[0] : "fuzz-replay");
    listTargets(targets);
    return 1;
  }
  const ReplayTarget* target = nullptr;
  for (const auto& candidate : targets) {
    if (std::string_view(candidate.name) == argv[1]) target = &candidate;
  }
  if (!target) {
    std::fprintf(stderr, "no such fuzz target: %s\n", argv[1]);
    listTargets(targets);
    return 1;
  }
  size_t count = 0;
  for (int i = 2; i < argc; i++) {
    std::filesystem::path p(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(p, error)) {
      for (auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          runFile(*target, e.path());
          count++;
        }
      }
    } else if (std::filesystem::is_regular_file(p, error)) {
      runFile(*target, p);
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
  std::printf("replayed %zu inputs through %s\n", count, target->name);
  return 0;
}

}  // namespace plm::fuzz
