// The TUN device's receive spreading: the mask text the kernel reads, and a device in a
// namespace of its own whose receive queues take the processors given, but for one an
// administrator set before; one queue's steering switched off and on again.
#include "platform/PLMTunDevice.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"

namespace plm::test {
namespace {

cpu_set_t processors(std::initializer_list<int> list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : list) CPU_SET(cpu, &set);
  return set;
}

// A mask as the kernel prints it (zero-padded, commas between 32-bit groups) as a number.
unsigned long long maskValue(std::string text) {
  std::erase(text, ',');
  return std::stoull(text, nullptr, 16);
}

TEST(TunDeviceSpreading, ProcessorMaskTextIsTheKernelsForm) {
  struct Case {
    std::initializer_list<int> cpus;
    const char* text;
  };
  const Case cases[] = {
      {{}, "0"},
      {{0}, "1"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "7fff"},
      {{4, 7}, "90"},
      {{31}, "80000000"},
      {{32}, "1,00000000"},
      {{0, 33, 64}, "1,00000002,00000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMTunDevice::processorMaskText(processors(c.cpus)), c.text);
}

TEST(TunDeviceSpreading, EachReceiveQueueTakesTheProcessorsButOneAnAdministratorSet) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two processors";
  NetworkNamespace ns;
  std::string reason;
  ASSERT_TRUE(ns.make("plmtun-" + std::to_string(getpid()), &reason)) << reason;

  struct Case {
    const char* name;
    std::vector<std::string> preset;  // queue, mask
    long set;
    std::vector<unsigned long long> masks;
  };
  const Case cases[] = {
      {"untouched queues", {}, 3, {0x3, 0x3, 0x3}},
      {"queue 1 set before", {"1", "2"}, 2, {0x3, 0x2, 0x3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {binaryPath("plm-platform-helper"), "tun-spread", "plmspread%d", "3", "0,1"};
    argv.insert(argv.end(), c.preset.begin(), c.preset.end());
    std::string out;
    ASSERT_EQ(runProgram(argv, &out, ns.inside()), 0) << c.name << "\n" << out;
    EXPECT_NE(out.find("set " + std::to_string(c.set) + "\n"), std::string::npos) << c.name << "\n" << out;
    for (size_t i = 0; i < c.masks.size(); i++) {
      const std::string label = "rx-" + std::to_string(i) + " ";
      const size_t at = out.find(label);
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << out;
      const std::string mask = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
      EXPECT_EQ(maskValue(mask), c.masks[i]) << c.name << " " << label << "\n" << out;
    }
  }
}

// The mask printed after `label` ("off rx-1 ") in the helper's output, as a number.
unsigned long long maskAfter(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return ~0ull;
  return maskValue(out.substr(at + label.size(), out.find('\n', at) - at - label.size()));
}

TEST(TunDeviceSpreading, AQueueThatHoldsItsSteeringTurnsItOffAndBackAlone) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two processors";
  NetworkNamespace ns;
  std::string reason;
  ASSERT_TRUE(ns.make("plmsteer-" + std::to_string(getpid()), &reason)) << reason;
  std::string out;
  ASSERT_EQ(
      runProgram({binaryPath("plm-platform-helper"), "tun-steer", "plmsteer%d", "3", "0,1", "1"}, &out, ns.inside()), 0)
      << out;
  for (const char* queue : {"rx-0", "rx-1", "rx-2"})
    EXPECT_NE(out.find(std::string("set ") + queue + "\n"), std::string::npos) << queue << "\n" << out;
  struct Case {
    const char* label;
    unsigned long long mask;
  };
  const Case cases[] = {
      {"off rx-0 ", 0x3}, {"off rx-1 ", 0x0}, {"off rx-2 ", 0x3},
      {"on rx-0 ", 0x3},  {"on rx-1 ", 0x3},  {"on rx-2 ", 0x3},
  };
  for (const auto& c : cases) EXPECT_EQ(maskAfter(out, c.label), c.mask) << c.label << "\n" << out;
}

}  // namespace
}  // namespace plm::test
