// Device input cut short, mutated and random, through every parser and the builders
// that read a parsed packet (the same drivers as the fuzzers). Run under the sanitizer
// build, a read past the input fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "PLMTestSupport.h"
#include "fuzz/FuzzPackets.h"

namespace {

std::vector<PLMData> seeds(const std::string& corpus) {
  std::vector<PLMData> out;
  for (const auto& entry : std::filesystem::directory_iterator(plm::test::fixturePath("fuzz/corpus/" + corpus))) {
    std::ifstream file(entry.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return out;
}

using Driver = void (*)(const uint8_t*, size_t);

void run(Driver driver, const PLMData& input) {
  // A block of exactly the input's size, so a read past it is caught.
  auto copy = std::make_unique<uint8_t[]>(input.size());
  std::copy(input.begin(), input.end(), copy.get());
  driver(copy.get(), input.size());
}

void shakeCorpus(const std::string& corpus, Driver driver) {
  const auto inputs = seeds(corpus);
  ASSERT_FALSE(inputs.empty());
  std::mt19937 random(20240601);
  for (const auto& seed : inputs) {
    for (size_t cut = 0; cut <= seed.size(); cut++) run(driver, PLMData(seed.begin(), seed.begin() + cut));
    for (int round = 0; round < 3000; round++) {
      PLMData mutated = seed;
      const int flips = 1 + int(random() % 4);
      for (int f = 0; f < flips && !mutated.empty(); f++) mutated[random() % mutated.size()] = uint8_t(random());
      if (random() % 4 == 0) mutated.resize(random() % (mutated.size() + 1));
      run(driver, mutated);
    }
  }
}

}  // namespace

TEST(PLMPacketRobustness, PacketsCutAndMutated) {
  shakeCorpus("packet", plm::fuzz::packets);
}

TEST(PLMPacketRobustness, FirstPayloadsCutAndMutated) {
  shakeCorpus("sniff", plm::fuzz::sniff);
}

TEST(PLMPacketRobustness, RandomInput) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; round++) {
    PLMData input(random() % 300);
    for (auto& b : input) b = uint8_t(random());
    // Often an IPv4 UDP header to port 53 with a one-question DNS header, so the
    // random bytes reach the payload readers.
    if (round % 2 == 0 && input.size() >= 40) {
      input[0] = 0x45;
      input[6] = input[7] = 0;
      input[9] = 17;
      input[22] = 0;
      input[23] = 53;
      input[32] = 0;
      input[33] = 1;
    }
    run(plm::fuzz::packets, input);
    run(plm::fuzz::sniff, input);
  }
}
