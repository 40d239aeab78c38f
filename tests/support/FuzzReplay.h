#pragma once
// Replays libFuzzer corpora outside a fuzzing build, so every seed stays a regression
// case. A replay program holds the fuzz targets of one test folder, each entry point
// under a name of its own; its main (written by the build) hands them to replayMain.
#include <cstddef>
#include <cstdint>
#include <span>

namespace plm::fuzz {

struct ReplayTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

// argv: <target name> <corpus files or folders...>. Fails on an unknown target, a
// missing corpus or one that holds no files.
int replayMain(std::span<const ReplayTarget> targets, int argc, char** argv);

}  // namespace plm::fuzz
