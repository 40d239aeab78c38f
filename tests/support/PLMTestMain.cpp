// The main of every test program.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  // The crypto library sets itself up without its exit handler before any test can
  // call into it unprepared (as PLMOpenSSLInit does). With the handler, the library's
  // clean-up at exit frees the state that worker threads still alive hold, and the leak
  // check then reports it as lost; which test first touched the library decided it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  dealShardsBySeed();
  return RUN_ALL_TESTS();
}
