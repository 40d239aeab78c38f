// Rule lookup over a filter database of 100,000 rules of mixed kinds, and the time to
// build that database. Each lookup is the work the filter manager does on its queue
// for one connection: the host rules of a name, or the country, AS and range rules of
// an address (the GeoIP answer itself is taken as given: it is the MaxMind library's).
// Our index is measured against the SQL statements alone on the same file, which is
// what a reader without the index does; the ratio is printed.
//
//   bench_routing_lookup [rules] [queries]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMProcessInfo.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterPool.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Home {
  std::string path;
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-routing-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
    setenv("PELLUMO_HOME", path.c_str(), 1);
    PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string word(std::mt19937& random, int length) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < length; i++) out += letters[random() % 26];
  return out;
}

struct Query {
  int kind;  // index into kKinds
  bool address;
  std::string text;     // a name or an IPv4 address
  std::string country;  // for addresses: what the GeoIP database would say
};

const char* const kKinds[] = {"host", "suffix", "keyword", "wildcard", "no host rule", "address"};

struct Workload {
  std::string configuration;
  std::vector<Query> queries;
};

// Rules: 35% host, 30% suffix, 10% keyword, 10% wildcard, 12% IPv4 ranges, 2% IPv6
// ranges, the rest country and AS rules. Queries hit every kind and miss too.
Workload makeWorkload(int rules, int queries) {
  std::mt19937 random(7);
  std::vector<std::string> hosts, suffixes, keywords, wildcards;
  std::vector<uint32_t> blocks;
  std::string filters;
  for (int i = 0; i < rules; i++) {
    int kind = static_cast<int>(random() % 100);
    if (kind < 35) {
      hosts.push_back(word(random, 6) + "." + word(random, 8) + ".com");
      filters += "host, " + hosts.back() + ", direct\n";
    } else if (kind < 65) {
      suffixes.push_back(word(random, 9) + ".net");
      filters += "host-suffix, " + suffixes.back() + ", reject\n";
    } else if (kind < 75) {
      keywords.push_back(word(random, 7));
      filters += "host-keyword, " + keywords.back() + ", reject\n";
    } else if (kind < 85) {
      std::string prefix = word(random, 5), domain = word(random, 6);
      wildcards.push_back(prefix + "x." + domain + ".org");  // a name the rule matches
      filters += "host-wildcard, " + prefix + "*." + domain + ".org, direct\n";
    } else if (kind < 97) {
      uint32_t block = static_cast<uint32_t>(random()) & 0xFFFFFF00u;
      blocks.push_back(block);
      filters += "ip-cidr, " + std::to_string(block >> 24) + "." + std::to_string((block >> 16) & 255) + "." +
                 std::to_string((block >> 8) & 255) + ".0/24, direct\n";
    } else if (kind < 99) {
      char text[64];
      std::snprintf(text, sizeof text, "2001:db8:%x:%x::/64", static_cast<unsigned>(random() & 0xFFFF),
                    static_cast<unsigned>(random() & 0xFFFF));
      filters += std::string("ip6-cidr, ") + text + ", direct\n";
    } else if (random() % 2) {
      filters += "geoip, " + word(random, 2) + ", reject\n";
    } else {
      filters += "ip-asn, " + std::to_string(1000 + random() % 60000) + ", reject\n";
    }
  }
  Workload w;
  w.configuration =
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n"
      "[server_local]\n[filter_local]\n" +
      filters + "final, direct\n[rewrite_local]\n[mitm]\n";
  auto pick = [&](const std::vector<std::string>& list) { return list[random() % list.size()]; };
  for (int i = 0; i < queries; i++) {
    int kind = static_cast<int>(random() % 10);
    switch (kind) {
      case 0:
      case 1:
        w.queries.push_back({0, false, pick(hosts), ""});
        break;
      case 2:
      case 3:
        w.queries.push_back({1, false, word(random, 4) + "." + pick(suffixes), ""});
        break;
      case 4:
        w.queries.push_back({2, false, "www" + pick(keywords) + ".io", ""});
        break;
      case 5:
        w.queries.push_back({3, false, pick(wildcards), ""});
        break;
      case 6:
        w.queries.push_back({4, false, word(random, 10) + ".example", ""});
        break;
      default: {
        uint32_t address = random() % 2 ? blocks[random() % blocks.size()] | (random() & 255) : random();
        w.queries.push_back({5, true,
                             std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
                                 std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255),
                             word(random, 2)});
      }
    }
  }
  return w;
}

// One lookup as the filter manager makes it.
bool lookUp(PLMFilterPool& pool, const Query& q, bool inOrder) {
  if (!q.address) return pool.filterForDomain(q.text, inOrder) != nullptr;
  int64_t bound = PLMFilterPool::kNoBound;
  bool found = false;
  auto take = [&](std::optional<PLMFilterPoolHit> hit) {
    if (!hit || !hit->filter) return;
    bound = hit->order;
    found = true;
  };
  take(pool.filterForCountryCode(q.country, bound));
  take(pool.filterForASN(64500, bound));
  take(pool.filterForIPv4(PLMIPHelper::rawHostOrderIPFromIPv4Address(q.text), bound));
  return found;
}

struct Figures {
  double median, p99;
};

Figures percentiles(std::vector<double>& times) {
  if (times.empty()) return {0, 0};
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

// All lookups, and the medians of each kind of query when asked for.
Figures measure(PLMFilterPool& pool, const std::vector<Query>& queries, bool inOrder, size_t count,
                std::vector<double>* kindMedians = nullptr) {
  std::vector<double> times;
  std::vector<std::vector<double>> byKind(std::size(kKinds));
  times.reserve(count);
  for (size_t i = 0; i < count; i++) {
    const Query& q = queries[i % queries.size()];
    auto start = Clock::now();
    bool found = lookUp(pool, q, inOrder);
    double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    benchmark::DoNotOptimize(found);
    times.push_back(took);
    byKind[static_cast<size_t>(q.kind)].push_back(took);
  }
  if (kindMedians) {
    for (auto& list : byKind) kindMedians->push_back(percentiles(list).median);
  }
  return percentiles(times);
}

long residentKiB() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  int rules = argc > 1 ? std::atoi(argv[1]) : 100000;
  int queryCount = argc > 2 ? std::atoi(argv[2]) : 20000;
  Home home;
  Workload w = makeWorkload(rules, queryCount);
  auto path = *PLMFileManager::configurationFileURLForName("default.conf");
  PLMFiles::writeFileAtomically(path, w.configuration);
  auto& configuration = PLMConfigurationManager::sharedManager();
  PLMError error;
  if (!configuration.reloadDefaultConfigurationWithError(&error)) {
    std::fprintf(stderr, "configuration refused: %s\n", error.message.c_str());
    return 1;
  }
  auto filters = configuration.rules().filters();

  double stamp = 0;
  auto buildStart = Clock::now();
  int64_t duplicates = PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(*filters, &stamp, &error);
  double buildSeconds = std::chrono::duration<double>(Clock::now() - buildStart).count();
  if (duplicates < 0) {
    std::fprintf(stderr, "build failed: %s\n", error.message.c_str());
    return 1;
  }
  std::string database;
  auto names = PLMFiles::listDirectory(PLMFileManager::filterPoolDatabaseURL()).value_or(std::vector<std::string>{});
  for (const auto& name : names) {
    database = PLMFiles::joinPath(PLMFileManager::filterPoolDatabaseURL(), name);
  }

  auto pool = PLMFilterPool::open(database);
  auto counts = pool->countRows();
  int64_t stored = 0;
  for (int64_t c : *counts) stored += c;
  long before = residentKiB();
  auto indexStart = Clock::now();
  pool->buildIndex();
  double indexSeconds = std::chrono::duration<double>(Clock::now() - indexStart).count();
  long indexKiB = residentKiB() - before;

  std::printf("rules %d (stored %lld, duplicates %lld), queries %d\n", rules, static_cast<long long>(stored),
              static_cast<long long>(duplicates), queryCount);
  std::printf("build: %.3f s (database), index: %.3f s, +%ld KiB resident\n", buildSeconds, indexSeconds, indexKiB);
  // The statements alone scan whole tables for wildcards and keywords: fewer rounds.
  size_t sqlRounds = std::min<size_t>(w.queries.size(), 2000);
  for (bool inOrder : {false, true}) {
    pool->setIndexEnabled(true);
    measure(*pool, w.queries, inOrder, w.queries.size());  // warm
    std::vector<double> kinds;
    Figures ours = measure(*pool, w.queries, inOrder, w.queries.size() * 5, &kinds);
    pool->setIndexEnabled(false);
    Figures sql = measure(*pool, w.queries, inOrder, sqlRounds);
    std::printf(
        "%-9s index: median %.2f us, p99 %.2f us | statements: median %.2f us, p99 %.2f us | "
        "ratio median %.1fx, p99 %.1fx\n",
        inOrder ? "in-order" : "optimised", ours.median, ours.p99, sql.median, sql.p99, sql.median / ours.median,
        sql.p99 / ours.p99);
    std::printf("%-9s index by query:", "");
    for (size_t k = 0; k < kinds.size(); k++)
      std::printf(" %s %.2f us%s", kKinds[k], kinds[k], k + 1 < kinds.size() ? "," : "\n");
  }
  return 0;
}
