// The main of every test program.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/PLMDispatchExit.h"

namespace {

// ctest runs a program in shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), and the
// shuffle only reorders the tests inside one shard: GoogleTest deals tests to shards by
// their place in the program, so the same tests always met. With a shuffle seed given,
// the seed deals them instead: the tests are shuffled with it and dealt in turn, so
// every shard of one run agrees (they share the seed) and successive seeds pair
// different tests. A filter given by hand keeps GoogleTest's own dealing.
void dealShardsBySeed() {
  const char* total = std::getenv("GTEST_TOTAL_SHARDS");
  const char* index = std::getenv("GTEST_SHARD_INDEX");
  if (!total || !index || !GTEST_FLAG_GET(shuffle) || GTEST_FLAG_GET(random_seed) == 0) return;
  if (GTEST_FLAG_GET(filter) != "*") return;
  const int shards = std::atoi(total), shard = std::atoi(index);
  if (shards < 1 || shard < 0 || shard >= shards) return;
  std::vector<std::string> names;
  auto* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); i++) {
    const auto* suite = unit->GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); j++)
      names.push_back(std::string(suite->name()) + "." + suite->GetTestInfo(j)->name());
  }
  std::sort(names.begin(), names.end());
  std::mt19937 random(static_cast<uint32_t>(GTEST_FLAG_GET(random_seed)));
  std::shuffle(names.begin(), names.end(), random);
  std::string filter;
  for (size_t i = size_t(shard); i < names.size(); i += size_t(shards))
    filter += (filter.empty() ? "" : ":") + names[i];
  // A shard dealt nothing runs nothing (a filter that matches no test).
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
}

// PELLUMO_TEST_TIMES=<file> appends one line per test: its name, wall seconds, the
// process's CPU seconds (user + system, every thread) spent while it ran, and the
// seconds its test thread was blocked: neither running nor waiting for a core. A test
// blocked for long waits on timers or peers, not on work, and a loaded machine does not
// inflate that figure as it does the wall time.
class TestTimes : public ::testing::EmptyTestEventListener {
 public:
  explicit TestTimes(std::FILE* out) : out_(out) {}
  void OnTestStart(const ::testing::TestInfo&) override {
    wallStart_ = std::chrono::steady_clock::now();
    cpuStart_ = cpuSeconds();
    threadStart_ = threadSeconds();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    const double threadBusy = threadSeconds() - threadStart_;
    std::fprintf(out_, "%s.%s %.3f %.3f %.3f\n", info.test_suite_name(), info.name(), wall, cpuSeconds() - cpuStart_,
                 std::max(0.0, wall - threadBusy));
    std::fflush(out_);
  }

 private:
  static double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  // The test thread's time on a core plus its time queued for one (schedstat).
  static double threadSeconds() {
    std::FILE* in = std::fopen("/proc/thread-self/schedstat", "r");
    if (!in) return 0;
    unsigned long long running = 0, queued = 0;
    const int read = std::fscanf(in, "%llu %llu", &running, &queued);
    std::fclose(in);
    return read == 2 ? double(running + queued) / 1e9 : 0;
  }
  std::FILE* out_;
  std::chrono::steady_clock::time_point wallStart_;
  double cpuStart_ = 0, threadStart_ = 0;
};

void reportTestTimes() {
  const char* path = std::getenv("PELLUMO_TEST_TIMES");
  if (!path || !*path) return;
  std::FILE* out = std::fopen(path, "a");
  if (!out) return;
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestTimes(out));
}

}  // namespace

int main(int argc, char** argv) {
  // The crypto library sets itself up without its exit handler before any test can
  // call into it unprepared (as PLMOpenSSLInit does). With the handler, the library's
  // clean-up at exit frees the state that worker threads still alive hold, and the leak
  // check then reports it as lost; which test first touched the library decided it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  dealShardsBySeed();
  reportTestTimes();
  const int result = RUN_ALL_TESTS();
  // The leak check at exit cannot always see a live worker's stack and thread-locals.
  PLMDispatchEndWorkersForExit(std::chrono::seconds(2));
  return result;
}
