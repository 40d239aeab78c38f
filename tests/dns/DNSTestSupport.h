#pragma once
// Helpers of the resolver tests.
//
// The whole test program runs inside a network namespace it makes at start
// ("plm-dns-<pid>", entered before any thread exists, deleted at exit). Its loopback
// carries the test addresses 192.0.2.1-20 and 2001:db8:53::1-5, on which the tests
// start dnsmasq and the Python fixture server (fixtures/dns_server.py).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PLMDnsmasq.h"
#include "PLMTestSupport.h"
#include "dns/PLMDomainResolver.h"

namespace plm::test {

// The two address families, short.
inline constexpr auto V4 = PLMDNSFamily::IPv4;
inline constexpr auto V6 = PLMDNSFamily::IPv6;

// Debian's interpreter, with python3-dnspython.
inline constexpr const char* kSystemPython = "/usr/bin/python3";
bool haveDNSPython();
#define PLM_REQUIRE_DNSPYTHON()                                                                                 \
  ASSERT_TRUE(::plm::test::haveDNSPython()) << "/usr/bin/python3 with dnspython is needed (python3-dnspython; " \
                                               "run scripts/install-deps.sh)"

// The namespace the program runs in ("" when it could not be made).
const std::string& dnsNamespace();
// A test-address IPv4 "192.0.2.N" and IPv6 "2001:db8:53::N".
std::string testIPv4(int n);
std::string testIPv6(int n);

// Runs the requests through fixtures/dns_wire.py; null (and a failure) when it fails.
nlohmann::json dnsWire(const nlohmann::json& requests);

// The Python fixture server on one address; removed with its files when it goes.
class FixtureServer {
 public:
  struct Options {
    std::string address;
    uint16_t port = 53;
    std::string mode = "answer";
    int delayMilliseconds = 0;
    uint32_t mark = 0;
    // name, type, value, TTL
    std::vector<std::array<std::string, 4>> records;
  };
  explicit FixtureServer(Options options);
  ~FixtureServer();
  bool ready() const { return ready_; }
  // The queries received so far, one JSON object each.
  std::vector<nlohmann::json> queries() const;
  // The queries once at least `count` arrived (or after 5 s): the server logs a query
  // in its own process, possibly after the resolver already has its answer elsewhere.
  std::vector<nlohmann::json> waitForQueries(size_t count) const;

 private:
  std::unique_ptr<Peer> peer_;
  std::string dir_;
  bool ready_ = false;
};

// While it lives, only packets carrying `mark` reach `address` (the local route is
// looked up for marked packets alone; everything else to it is unreachable), and the
// engine's mark is `mark`. ok() tells whether the rules went in (output() says why not).
class MarkedRoute {
 public:
  MarkedRoute(const std::string& address, uint32_t mark);
  ~MarkedRoute();
  bool ok() const { return ok_; }
  const std::string& output() const { return output_; }

 private:
  bool ok_ = false;
  std::string output_;
};

// [dns] entries and switches from configuration lines; the hash is the lines joined.
PLMDNSSettings settingsFromLines(const std::vector<std::string>& lines);

// A resolver environment for tests: fixed network facts, the given settings (which the
// test may change through the pointer), a cache in `cacheDirectory` (memory when empty).
struct TestNetwork {
  uint64_t environment = 3;
  std::vector<std::string> systemIPv4, systemIPv6;
  std::optional<std::string> ssid;
};
PLMDomainResolverEnvironment testEnvironment(std::shared_ptr<PLMDNSSettings> settings, TestNetwork network,
                                             const std::string& cacheDirectory);

// Blocking forms of the resolver's calls (10 s at most; a failure when no answer came).
struct FamilyResult {
  bool completed = false;
  bool timedOut = false;
  std::optional<std::string> addresses, server;
  double seconds = 0;
};
FamilyResult lookup(PLMDomainResolver& resolver, PLMDNSFamily family, const std::string& name,
                    bool ignoreCache = false);
struct BothResult {
  bool completed = false;
  std::optional<std::string> IPv4, IPv4Server, IPv6, IPv6Server;
  double seconds = 0;
};
BothResult resolve(PLMDomainResolver& resolver, const std::string& name);
struct RelayResult {
  bool completed = false;
  bool timedOut = false;
  std::optional<PLMData> answer;
  std::optional<std::string> server;
};
RelayResult relay(PLMDomainResolver& resolver, const PLMData& query,
                  PLMDomainResolver::RelayRoad road = PLMDomainResolver::RelayRoad::Datagram);
// Waits until every block queued on the resolver so far has run.
void drain(PLMDomainResolver& resolver);

// Whether query identifiers, in the order sent, look drawn at random as an off-path
// sender would have to guess them: not a counter of any stride (the steps between
// neighbours are not all one), and no identifier that comes back (one pair may repeat
// by chance; two in a short run would take a chance of about one in a million).
::testing::AssertionResult unpredictableIdentifiers(const std::vector<int>& identifiers);

}  // namespace plm::test
