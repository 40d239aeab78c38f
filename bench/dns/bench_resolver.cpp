// Lookups per second of the resolver, beside dig against the same local dnsmasq.
//
//   bench_dns_resolver [names]     (default 2000)
//
// Starts dnsmasq on 127.0.0.1 (a free port; it answers every *.bench.test name from its
// own configuration), then measures in one run:
//   cached    one name answered from the resolver's cache (file and memory stores),
//             one lookup at a time and 64 in flight;
//   cold      distinct names, each a query to dnsmasq, one at a time and 64 in flight,
//             and one at a time asked from a loop queue (as the engine's TCP shards ask);
//   dig       `dig -f` with the same distinct names, one at a time (what a user would
//             run to ask dnsmasq), and dig asking dnsmasq again (its cache);
// and prints lookups per second and the ratios to dig.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PLMBenchmarkCPU.h"
#include "PLMTestSupport.h"
#include "dns/PLMDomainResolver.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs lookups with at most `window` in flight; answers lookups per second.
double run(PLMDomainResolver& resolver, const std::vector<std::string>& names, size_t window, size_t* failed) {
  std::mutex m;
  std::condition_variable cv;
  size_t inFlight = 0, done = 0, bad = 0;
  const auto start = Clock::now();
  for (const auto& name : names) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return inFlight < window; });
      inFlight++;
    }
    resolver.resolveIPv4AddressForDomain(name, [&](bool, auto addresses, auto) {
      std::lock_guard lock(m);
      inFlight--;
      done++;
      if (!addresses || addresses->empty()) bad++;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done == names.size(); });
  if (failed) *failed = bad;
  return double(names.size()) / secondsSince(start);
}

// One lookup after the other, asked from a loop queue as a TCP shard asks: each answer
// goes back to the loop (as the path's way back does) and the next lookup starts there.
double runOnLoop(PLMDomainResolver& resolver, const std::vector<std::string>& names, size_t* failed) {
  auto loop = PLMDispatchQueue::loop("com.ambrelio.pellumo.bench.dns-asker");
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  size_t next = 0, bad = 0;
  std::function<void()> ask = [&] {
    if (next == names.size()) {
      std::lock_guard lock(m);
      finished = true;
      cv.notify_all();
      return;
    }
    resolver.resolveIPv4AddressForDomain(names[next++], [&](bool, auto addresses, auto) {
      if (!addresses || addresses->empty()) bad++;
      loop->async(ask);
    });
  };
  const auto start = Clock::now();
  loop->async(ask);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return finished; });
  if (failed) *failed = bad;
  return double(names.size()) / secondsSince(start);
}

// CPU seconds of the children this process waited for (dig and its shell).
double childrenCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double digRate(const std::string& batch, size_t count, uint16_t port, double* cpuPerLookup = nullptr) {
  const double cpu = childrenCPUSeconds();
  const auto start = Clock::now();
  const std::string command = "dig -f '" + batch + "' @127.0.0.1 -p " + std::to_string(port) +
                              " +tries=1 +time=2 +noall +answer > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return 0;
  const double rate = double(count) / secondsSince(start);
  if (cpuPerLookup) *cpuPerLookup = (childrenCPUSeconds() - cpu) / double(count);
  return rate;
}

std::shared_ptr<PLMDomainResolver> makeResolver(uint16_t port, const std::string& cacheDirectory) {
  auto entry = PLMDNSServer::DNSServerWithConfigurationString("server=/*.bench.test/127.0.0.1:" + std::to_string(port));
  PLMDNSSettings settings;
  settings.entries.push_back(entry);
  settings.systemDNSEnabled = false;
  PLMDomainResolverEnvironment env;
  env.settings = [settings] { return settings; };
  env.networkEnvironment = [] { return uint64_t(1); };
  env.systemIPv4DNSServers = [] { return std::vector<std::string>(); };
  env.systemIPv6DNSServers = [] { return std::vector<std::string>(); };
  env.currentSSID = [] { return std::optional<std::string>(); };
  env.now = [] { return PLMDate::now().secondsSinceReferenceDate; };
  env.cacheDirectory = [cacheDirectory] { return cacheDirectory; };
  env.cacheInDatabase = !cacheDirectory.empty();
  return PLMDomainResolver::create(env);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? size_t(std::atol(argv[1])) : 2000;
  if (std::system("command -v dnsmasq >/dev/null && command -v dig >/dev/null") != 0) {
    std::fprintf(stderr, "bench_dns_resolver: dnsmasq and dig are needed (scripts/install-deps.sh)\n");
    return 2;
  }
  // A query every server leaves silent keeps its socket for 3 s.
  PLMSystemInfo::maximizeFileDescriptorLimit();
  plm::log::setLevel(0);
  // A port no other socket holds for UDP or TCP (dnsmasq takes both, and exits when
  // either is taken), then the first answer, not a guessed pause.
  const uint16_t port = plm::test::freePort();
  plm::test::Peer dnsmasq(
      std::vector<std::string>{"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                               "--bind-interfaces", "--listen-address=127.0.0.1", "--port=" + std::to_string(port),
                               "--address=/bench.test/192.0.2.1", "--cache-size=10000", "--pid-file"});
  const std::string ready = "dig @127.0.0.1 -p " + std::to_string(port) + " +short +tries=1 +time=1 ready.bench.test A";
  std::string answer;
  for (int i = 0; i < 20 && answer.find("192.0.2.1") == std::string::npos; i++) {
    answer.clear();
    plm::test::runCommand(ready + " 2>/dev/null", &answer);
  }
  if (answer.find("192.0.2.1") == std::string::npos) {
    std::fprintf(stderr, "bench_dns_resolver: dnsmasq does not answer on 127.0.0.1:%u\n", port);
    return 2;
  }

  std::string dir = (std::filesystem::temp_directory_path() / "bench-dns-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 2;
  std::vector<std::string> names;
  std::ofstream batch(dir + "/names");
  for (size_t i = 0; i < count; i++) {
    names.push_back("n" + std::to_string(i) + ".bench.test");
    batch << names.back() << " A\n";
  }
  batch.close();
  const std::vector<std::string> same(count, "cached.bench.test");

  std::printf("names: %zu, dnsmasq on 127.0.0.1:%u\n\n", count, port);
  size_t failed = 0;
  auto fileResolver = makeResolver(port, dir);
  auto memoryResolver = makeResolver(port, "");
  // PLM_BENCH_DNS_COLD_ONLY=1: the cold lookups one at a time with the file store alone,
  // to profile the process over them (it prints its pid first).
  if (std::getenv("PLM_BENCH_DNS_COLD_ONLY")) {
    std::printf("process %d\n", getpid());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = plm::bench::selfCPUSeconds();
    const double cold = run(*fileResolver, names, 1, &failed);
    std::printf("cold, file store, 1 at a time: %.0f lookups/s, %.3f CPU ms each, %zu unanswered\n", cold,
                (plm::bench::selfCPUSeconds() - cpu) / double(count) * 1e3, failed);
    fileResolver.reset();
    memoryResolver.reset();
    std::filesystem::remove_all(dir);
    return 0;
  }
  run(*fileResolver, {"cached.bench.test"}, 1, nullptr);
  run(*memoryResolver, {"cached.bench.test"}, 1, nullptr);
  const double cachedFile1 = run(*fileResolver, same, 1, &failed);
  const double cachedFile64 = run(*fileResolver, same, 64, &failed);
  const double cachedMemory1 = run(*memoryResolver, same, 1, &failed);
  const double cachedMemory64 = run(*memoryResolver, same, 64, &failed);
  size_t failedSequential = 0, failedInFlight = 0, failedMemory = 0;
  double cpu = plm::bench::selfCPUSeconds();
  const double cold1 = run(*fileResolver, names, 1, &failedSequential);
  const double cold1CPU = (plm::bench::selfCPUSeconds() - cpu) / double(count);
  std::vector<std::string> others;
  for (const auto& n : names) others.push_back("o" + n);
  const double cold64 = run(*fileResolver, others, 64, &failedInFlight);
  std::vector<std::string> memoryNames;
  for (const auto& n : names) memoryNames.push_back("m" + n);
  const double coldMemory1 = run(*memoryResolver, memoryNames, 1, &failedMemory);
  std::vector<std::string> loopNames;
  for (const auto& n : names) loopNames.push_back("l" + n);
  size_t failedLoop = 0;
  cpu = plm::bench::selfCPUSeconds();
  const double coldLoop1 = runOnLoop(*fileResolver, loopNames, &failedLoop);
  const double coldLoop1CPU = (plm::bench::selfCPUSeconds() - cpu) / double(count);
  double digCPU = 0;
  const double dig = digRate(dir + "/names", count, port, &digCPU);
  const double digCached = digRate(dir + "/names", count, port);

  auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf("%-44s %12s %10s\n", "", "lookups/s", "x dig");
  std::printf("%-44s %12.0f %10.2f\n", "cached, file store, 1 at a time", cachedFile1, ratio(cachedFile1, digCached));
  std::printf("%-44s %12.0f %10.2f\n", "cached, file store, 64 in flight", cachedFile64,
              ratio(cachedFile64, digCached));
  std::printf("%-44s %12.0f %10.2f\n", "cached, memory store, 1 at a time", cachedMemory1,
              ratio(cachedMemory1, digCached));
  std::printf("%-44s %12.0f %10.2f\n", "cached, memory store, 64 in flight", cachedMemory64,
              ratio(cachedMemory64, digCached));
  std::printf("%-44s %12.0f %10.2f  (aim >= 1)\n", "cold (query to dnsmasq), 1 at a time", cold1, ratio(cold1, dig));
  std::printf("%-44s %12.0f %10.2f  (aim >= 1)\n", "cold, file store, 1 at a time from a loop", coldLoop1,
              ratio(coldLoop1, dig));
  std::printf("%-44s %12.0f %10.2f\n", "cold (query to dnsmasq), 64 in flight", cold64, ratio(cold64, dig));
  std::printf("%-44s %12.0f %10.2f\n", "cold, memory store, 1 at a time", coldMemory1, ratio(coldMemory1, dig));
  std::printf("%-44s %12.0f\n", "dig -f against dnsmasq, 1 at a time", dig);
  std::printf("%-44s %12.0f\n", "dig -f against dnsmasq's cache", digCached);
  std::printf(
      "\nunanswered cold lookups: %zu sequential, %zu in flight, %zu sequential with the memory store, %zu from a "
      "loop\n",
      failedSequential, failedInFlight, failedMemory, failedLoop);
  std::printf(
      "CPU ms per cold lookup one at a time: ours %.3f (file store), %.3f from a loop, dig %.3f (its whole run per "
      "name)\n",
      cold1CPU * 1e3, coldLoop1CPU * 1e3, digCPU * 1e3);
  std::printf("(cached rows compare with dig asking dnsmasq's cache)\n");

  fileResolver.reset();
  memoryResolver.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
