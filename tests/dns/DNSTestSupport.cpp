#include "DNSTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "PLMNetworkNamespace.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMLog.h"
#include "platform/PLMSocketMark.h"

namespace plm::test {

namespace {

std::string gNamespace;

size_t threadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (auto* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

// Enters a namespace of its own before the tests (and any thread) start.
class NamespaceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "the DNS tests run in a network namespace they create and must run as root";
    PLM_REQUIRE_PROGRAM("ip");
    ASSERT_EQ(threadCount(), 1u) << "the namespace must be entered before any thread starts";
    const char* prefix = std::getenv("PELLUMO_NETNS_PREFIX");
    const std::string name = std::string(prefix && *prefix ? prefix : "plm") + "-dns-" + std::to_string(getpid());
    namespace_ = std::make_unique<NetworkNamespace>();
    std::string out;
    ASSERT_TRUE(namespace_->make(name, &out)) << "could not make the namespace " << name << ": " << out;
    gNamespace = name;
    std::filesystem::create_directories("/etc/netns/" + name);
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << "could not enter the namespace";
    close(fd);
    // Everything started from here on (peers, commands) lives in the namespace.
    std::string setup =
        "sysctl -qw net.ipv6.conf.all.disable_ipv6=0 "
        "net.ipv6.conf.default.disable_ipv6=0 net.ipv6.conf.lo.disable_ipv6=0";
    for (int i = 1; i <= 20; i++) setup += " && ip addr add " + testIPv4(i) + "/32 dev lo";
    for (int i = 1; i <= 5; i++) setup += " && ip -6 addr add " + testIPv6(i) + "/128 dev lo nodad";
    ASSERT_EQ(runCommand("(" + setup + ") 2>&1", &out), 0) << "could not set up the namespace: " << out;
  }
  void TearDown() override { namespace_.reset(); }

 private:
  std::unique_ptr<NetworkNamespace> namespace_;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

std::string temporaryDirectory(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A one-shot result a completion fills on the resolver queue.
template <class T>
struct Slot {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  T value;
  void set(T v) {
    std::lock_guard lock(m);
    if (done) {
      ADD_FAILURE() << "a completion was called twice";
      return;
    }
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
  bool wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return done; });
  }
};

}  // namespace

bool haveDNSPython() {
  return havePythonModule("dns.message");
}

const std::string& dnsNamespace() {
  return gNamespace;
}
std::string testIPv4(int n) {
  return "192.0.2." + std::to_string(n);
}
std::string testIPv6(int n) {
  return "2001:db8:53::" + std::to_string(n);
}

nlohmann::json dnsWire(const nlohmann::json& requests) {
  const std::string dir = temporaryDirectory("plm-dns-wire");
  const std::string input = dir + "/in.json";
  std::ofstream(input) << requests.dump();
  std::string output;
  const int status =
      runCommand(std::string(kSystemPython) + " " + fixturePath("fixtures/dns_wire.py") + " < " + input, &output);
  std::filesystem::remove_all(dir);
  if (status != 0) {
    ADD_FAILURE() << "dns_wire.py failed: " << output;
    return nullptr;
  }
  return nlohmann::json::parse(output, nullptr, false);
}

FixtureServer::FixtureServer(Options options) {
  dir_ = temporaryDirectory("plm-dns-server");
  std::vector<std::string> argv = {kSystemPython, fixturePath("fixtures/dns_server.py"),
                                   "--listen",    options.address,
                                   "--port",      std::to_string(options.port),
                                   "--ready",     dir_ + "/ready",
                                   "--log",       dir_ + "/queries",
                                   "--mode",      options.mode,
                                   "--delay",     std::to_string(options.delayMilliseconds),
                                   "--mark",      std::to_string(options.mark)};
  for (const auto& r : options.records) argv.insert(argv.end(), {"--record", r[0], r[1], r[2], r[3]});
  peer_ = std::make_unique<Peer>(argv);
  for (int i = 0; i < 250 && !ready_; i++) {
    ready_ = std::filesystem::exists(dir_ + "/ready");
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FixtureServer::~FixtureServer() {
  peer_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> FixtureServer::queries() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ + "/queries");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

std::vector<nlohmann::json> FixtureServer::waitForQueries(size_t count) const {
  auto seen = queries();
  for (int i = 0; i < 500 && seen.size() < count; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = queries();
  }
  return seen;
}

MarkedRoute::MarkedRoute(const std::string& address, uint32_t mark) {
  const std::string hex = fmt::format("{:#x}", mark);
  ok_ = runCommand("(ip rule add pref 100 fwmark " + hex + " lookup local && ip rule add pref 101 to " + address +
                       "/32 unreachable && ip rule del pref 0 && ip rule add pref 200 lookup local) 2>&1",
                   &output_) == 0;
  PLMSocketMark::setEngineMark(mark);
}

MarkedRoute::~MarkedRoute() {
  runCommand("ip rule add pref 0 lookup local; ip rule del pref 200; ip rule del pref 101; ip rule del pref 100");
  PLMSocketMark::setEngineMark(0);
}

PLMDNSSettings settingsFromLines(const std::vector<std::string>& lines) {
  PLMDNSSettings settings;
  for (const auto& line : lines) {
    settings.hash += line + "\n";
    if (line == "no-system" || line == "no-ipv6" || line == "prefer-doh3") {
      settings.systemDNSEnabled = settings.systemDNSEnabled && line != "no-system";
      settings.IPv6Enabled = settings.IPv6Enabled && line != "no-ipv6";
      settings.DoH3Enabled = settings.DoH3Enabled || line == "prefer-doh3";
      continue;
    }
    auto entry = PLMDNSServer::DNSServerWithConfigurationString(line);
    EXPECT_TRUE(entry) << "not a [dns] line: " << line;
    if (entry) settings.entries.push_back(entry);
  }
  return settings;
}

PLMDomainResolverEnvironment testEnvironment(std::shared_ptr<PLMDNSSettings> settings, TestNetwork network,
                                             const std::string& cacheDirectory) {
  PLMDomainResolverEnvironment env;
  env.settings = [settings] { return *settings; };
  auto facts = std::make_shared<TestNetwork>(std::move(network));
  env.networkEnvironment = [facts] { return facts->environment; };
  env.updateNetworkEnvironment = [facts] { return facts->environment; };
  env.systemIPv4DNSServers = [facts] { return facts->systemIPv4; };
  env.systemIPv6DNSServers = [facts] { return facts->systemIPv6; };
  env.currentSSID = [facts] { return facts->ssid; };
  env.now = [] { return PLMDate::now().secondsSinceReferenceDate; };
  env.cacheDirectory = [cacheDirectory] { return cacheDirectory; };
  env.cacheInDatabase = !cacheDirectory.empty();
  env.logLevel = 31;
  return env;
}

FamilyResult lookup(PLMDomainResolver& resolver, PLMDNSFamily family, const std::string& name, bool ignoreCache) {
  auto slot = std::make_shared<Slot<FamilyResult>>();
  const auto start = std::chrono::steady_clock::now();
  auto completion = [slot, start](bool timedOut, std::optional<std::string> addresses,
                                  std::optional<std::string> server) {
    slot->set({true, timedOut, std::move(addresses), std::move(server), seconds(start)});
  };
  if (family == PLMDNSFamily::IPv4) {
    resolver.resolveIPv4AddressForDomain(name, ignoreCache, completion);
  } else {
    resolver.resolveIPv6AddressForDomain(name, ignoreCache, completion);
  }
  if (!slot->wait()) {
    ADD_FAILURE() << "no answer for " << name;
    return {};
  }
  std::lock_guard lock(slot->m);
  return slot->value;
}

BothResult resolve(PLMDomainResolver& resolver, const std::string& name) {
  auto slot = std::make_shared<Slot<BothResult>>();
  const auto start = std::chrono::steady_clock::now();
  resolver.resolveIPAddressForDomain(name, [slot, start](auto v4, auto v4Server, auto v6, auto v6Server) {
    slot->set({true, std::move(v4), std::move(v4Server), std::move(v6), std::move(v6Server), seconds(start)});
  });
  if (!slot->wait()) {
    ADD_FAILURE() << "no answer for " << name;
    return {};
  }
  std::lock_guard lock(slot->m);
  return slot->value;
}

RelayResult relay(PLMDomainResolver& resolver, const PLMData& query, PLMDomainResolver::RelayRoad road) {
  auto slot = std::make_shared<Slot<RelayResult>>();
  resolver.relayTunnelSystemDNSQuery(
      query,
      [slot](bool timedOut, auto answer, auto server) {
        slot->set({true, timedOut, std::move(answer), std::move(server)});
      },
      road);
  if (!slot->wait()) {
    ADD_FAILURE() << "no relay answer";
    return {};
  }
  std::lock_guard lock(slot->m);
  return slot->value;
}

void drain(PLMDomainResolver& resolver) {
  resolver.domainResolverQueue()->sync([] {});
}

::testing::AssertionResult unpredictableIdentifiers(const std::vector<int>& identifiers) {
  std::string seen;
  for (int id : identifiers) seen += std::to_string(id) + " ";
  if (identifiers.size() < 4) return ::testing::AssertionFailure() << "too few identifiers to judge: " << seen;
  std::set<int> steps, distinct(identifiers.begin(), identifiers.end());
  for (size_t i = 1; i < identifiers.size(); i++) steps.insert((identifiers[i] - identifiers[i - 1] + 65536) % 65536);
  if (steps.size() == 1)
    return ::testing::AssertionFailure() << "every identifier is the last one plus " << *steps.begin() << ": " << seen;
  if (distinct.size() + 1 < identifiers.size())
    return ::testing::AssertionFailure() << "identifiers come back: " << seen;
  return ::testing::AssertionSuccess();
}

}  // namespace plm::test
