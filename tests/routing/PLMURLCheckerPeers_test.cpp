// Checks through Debian's servers to a local HTTP origin: every protocol reports a
// latency, a stopped server and a silent origin end with their reasons, a server given
// by its IPv4 address must show a certificate for that address, and policies measured
// through real servers pick and keep their members as their tolerance says.
#include <future>

#include "CheckTestSupport.h"
#include "TLSTestSupport.h"

namespace {

using namespace plm::test;

class URLCheckerPeersTest : public CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
  }
  // Trusts the given certificates (each is its own authority) for the whole program.
  void trust(const std::vector<std::string>& certificates) {
    std::string bundle;
    for (const auto& file : certificates) bundle += PLMFiles::readText(file).value_or("");
    const std::string path = home_->path() + "/trusted.pem";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(path, bundle));
    setenv("SSL_CERT_FILE", path.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
    PLMSSLObjectInit();
  }
};

struct PeerCase {
  std::string name, line;
  bool overTLS = false;
};

TEST_F(URLCheckerPeersTest, EveryServerKindReportsTheLatencyOfTheOrigin) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("danted");
  PLMSSLObjectInit();
  Origin origin("delay:200");
  ShadowsocksLibev ss("chacha20-ietf-poly1305", "ss-pw");
  V2RayPeers v2ray;
  TrojanGFW trojan("trojan-pw");
  TinyProxy tinyproxy;
  Dante dante;
  const std::string id = kTestUUID;
  const std::vector<PeerCase> cases = {
      {"ss-server", "shadowsocks=" + ss.at() + ", method=chacha20-ietf-poly1305, password=ss-pw, tag=SS"},
      {"v2ray VMess", "vmess=" + v2ray.at("vmess-tcp") + ", method=aes-128-gcm, password=" + id + ", tag=VM"},
      {"v2ray VMess over HTTP",
       "vmess=" + v2ray.at("vmess-http") + ", method=chacha20-ietf-poly1305, password=" + id + ", obfs=http, tag=VH"},
      {"v2ray VMess over WebSocket",
       "vmess=" + v2ray.at("vmess-ws") + ", method=none, password=" + id + ", obfs=ws, obfs-uri=/vmess, tag=VW"},
      {"v2ray VMess over TLS",
       "vmess=" + v2ray.at("vmess-tls") + ", method=aes-128-gcm, password=" + id +
           ", obfs=over-tls, obfs-host=localhost, tag=VT",
       true},
      {"v2ray Trojan",
       "trojan=" + v2ray.at("trojan-tls") + ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=VTJ", true},
      {"v2ray Trojan over WebSocket",
       "trojan=" + v2ray.at("trojan-wss") +
           ", password=trojan-pw, obfs=wss, obfs-uri=/trojan, obfs-host=localhost, tag=VTW",
       true},
      {"trojan", "trojan=" + trojan.at() + ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=TJ", true},
      {"tinyproxy", "http=127.0.0.1:" + std::to_string(tinyproxy.port) + ", tag=HP"},
      {"danted", "socks5=127.0.0.1:" + std::to_string(dante.port) + ", tag=SK"},
  };
  auto checker = PLMURLChecker::create();
  // One at a time: the times are taken when the checker's queue sees the events, so
  // other checks' work would blur them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = runCheck(*checker, origin.url(), serverLine(c.line));
    EXPECT_TRUE(answer.answered());
    if (!answer.answered()) continue;
    EXPECT_EQ(answer.relayAddress, "127.0.0.1");
    EXPECT_GT(answer.connectedTime, answer.connectingTime);
    EXPECT_GE(answer.writeTime, answer.connectedTime);
    // The origin waits 200 ms before it answers.
    EXPECT_GE(answer.readTime - answer.writeTime, 0.1);
    EXPECT_EQ(answer.TLSVersion.has_value(), c.overTLS);
  }
  for (const auto& reason : closedReasons()) EXPECT_EQ(reason, "");
}

// A check through a server line speaks TLS with the browser's hello like every other
// road, against a server held to TLS 1.2 and one that speaks TLS 1.3.
TEST_F(URLCheckerPeersTest, ChecksThroughTLSSendTheBrowserHelloAndCompleteEitherVersion) {
  PLM_REQUIRE_PROGRAM("trojan");
  PLMSSLObjectInit();
  Origin origin("answer");
  auto checker = PLMURLChecker::create();
  for (const bool tls12 : {true, false}) {
    SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
    TrojanGFW trojan("trojan-pw", tls12);
    ClientBytesTap tap(trojan.port);
    auto answer = runCheck(*checker, origin.url(),
                           serverLine("trojan=127.0.0.1:" + std::to_string(tap.port()) +
                                      ", password=trojan-pw, over-tls=true, tls-host=localhost, tag=TJ"));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.TLSVersion, tls12 ? "TLS 1.2" : "TLS 1.3");
    EXPECT_EQ(hexFromBytes(canonicalClientHello(tap.firstRecord())),
              hexFromBytes(expectedProxyClientHello("localhost", {}, true)));
    EXPECT_EQ(serverHelloVersion(tap.serverBytes()), tls12 ? 0x0303 : 0x0304);
  }
}

TEST_F(URLCheckerPeersTest, AStoppedServerAndASilentOriginEndWithTheirReasons) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  useGeneral("server_check_timeout = 500\n");
  Origin origin("answer");
  Origin silent("silent");
  auto ss = std::make_unique<ShadowsocksLibev>("aes-256-gcm", "ss-pw");
  TinyProxy tinyproxy;
  auto ssServer = serverLine("shadowsocks=" + ss->at() + ", method=aes-256-gcm, password=ss-pw, tag=SS");
  auto proxy = serverLine("http=127.0.0.1:" + std::to_string(tinyproxy.port) + ", tag=HP");
  auto checker = PLMURLChecker::create();

  EXPECT_TRUE(runCheck(*checker, origin.url(), ssServer).answered());
  ss.reset();  // stopped
  auto refused = runCheck(*checker, origin.url(), ssServer);
  EXPECT_FALSE(refused.answered());
  EXPECT_EQ(refused.connectedTime, 0);
  auto timedOut = runCheck(*checker, silent.url(), proxy);
  EXPECT_FALSE(timedOut.answered());
  EXPECT_GT(timedOut.connectedTime, 0);
  EXPECT_EQ(closedReasons(),
            (std::vector<std::string>{"", "CHECKER: Connection refused", "CHECKER: Force timeout 500 milliseconds"}));
}

// The certificate of a server given by its IPv4 address is checked against that
// address: a trusted certificate for another name no longer passes.
TEST_F(URLCheckerPeersTest, AServerGivenByItsIPv4AddressMustShowACertificateForIt) {
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("openssl");
  TrojanGFW withAddress("trojan-pw");  // names localhost and 127.0.0.1
  TemporaryFolder folder;
  const std::string cert = folder.file("name-only.pem"), key = folder.file("name-only.key");
  ASSERT_EQ(runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                       "/CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                       key + "' -out '" + cert + "' 2>/dev/null"),
            0);
  const uint16_t port = freePort();
  folder.write("config.json", R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" + std::to_string(port) +
                                  R"(,"remote_addr":"127.0.0.1","remote_port":)" + std::to_string(freePort()) +
                                  R"(,"password":["trojan-pw"],"log_level":5,"ssl":{"cert":")" + cert + R"(","key":")" +
                                  key + R"("}})");
  auto nameOnly = startPeer({"trojan", "-c", folder.file("config.json")}, port, "trojan");
  trust({withAddress.certificate.cert, cert});
  Origin origin("answer");
  auto checker = PLMURLChecker::create();
  auto line = [](uint16_t at, const std::string& options) {
    return "trojan=127.0.0.1:" + std::to_string(at) + ", password=trojan-pw, over-tls=true, tls-verification=true" +
           options + ", tag=T";
  };
  struct Check {
    const char* name;
    std::string line;
    bool answered;
  };
  const std::vector<Check> checks = {
      {"certificate for the address", line(withAddress.port, ""), true},
      {"certificate for a name only", line(port, ""), false},
      {"the same, asked for by that name", line(port, ", tls-host=localhost"), true},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runCheck(*checker, origin.url(), serverLine(c.line)).answered(), c.answered);
  }
  auto reasons = closedReasons();
  ASSERT_EQ(reasons.size(), checks.size());
  EXPECT_EQ(reasons[1], "CHECKER: TLS error -9807");
}

TEST_F(URLCheckerPeersTest, APinIsCheckedWithVerificationSwitchedOff) {
  PLM_REQUIRE_PROGRAM("trojan");
  PLMSSLObjectInit();
  TrojanGFW trojan("trojan-pw");
  Origin origin("answer");
  std::string wrongPin = trojan.certificate.sha256;
  wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
  auto line = [&](const std::string& options) {
    return "trojan=" + trojan.at() + ", password=trojan-pw, over-tls=true, tls-host=localhost" + options + ", tag=T";
  };
  struct Check {
    const char* name;
    std::string line;
    bool answered;
  };
  // Verification is off unless a line switches it on; a pin is checked all the same.
  // The right pin comes last: a session it made would be resumed without a check.
  const std::vector<Check> checks = {
      {"wrong pin", line(", tls-cert-sha256=" + wrongPin), false},
      {"wrong pin, verification off", line(", tls-verification=false, tls-cert-sha256=" + wrongPin), false},
      {"right pin", line(", tls-cert-sha256=" + trojan.certificate.sha256), true},
  };
  auto checker = PLMURLChecker::create();
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runCheck(*checker, origin.url(), serverLine(c.line)).answered(), c.answered);
  }
}

class PolicyThroughPeersTest : public URLCheckerPeersTest {
 protected:
  std::optional<std::string> benchmark(PLMPolicyManager& manager, const std::string& policy, bool initialCheck) {
    std::promise<std::optional<std::string>> done;
    manager.queue()->async([&] {
      manager.latencyBenchmarkForPolicy(manager.policies()->at(policy), initialCheck,
                                        [&](bool, std::optional<std::string> best, int32_t) { done.set_value(best); });
    });
    return done.get_future().get();
  }
  static std::string selection(PLMPolicyManager& manager, const std::string& policy) {
    auto map = manager.policyMap();
    return map.count(policy) ? map[policy] : "(none)";
  }
};

TEST_F(PolicyThroughPeersTest, ABenchmarkPolicySwitchesOnlyBeyondItsTolerance) {
  PLM_REQUIRE_PROGRAM("ss-server");
  Origin slow("delay:600");
  Origin fast("answer");
  ShadowsocksLibev one("aes-128-gcm", "pw-one");
  ShadowsocksLibev two("aes-128-gcm", "pw-two");
  // Each server is checked through its own URL: Slow's origin answers 600 ms late.
  auto servers = "shadowsocks=" + one.at() + ", method=aes-128-gcm, password=pw-one, server_check_url=" + slow.url() +
                 ", tag=Slow\nshadowsocks=" + two.at() +
                 ", method=aes-128-gcm, password=pw-two, server_check_url=" + fast.url() + ", tag=Quick\n";
  useGeneral("network_check_url = " + fast.url() + "\n",
             "url-latency-benchmark = Wide, Slow, Quick, tolerance = 5000, alive-checking = false\n"
             "url-latency-benchmark = Tight, Slow, Quick, tolerance = 0, alive-checking = false\n",
             servers);
  auto manager = PLMPolicyManager::create();
  manager->setURLChecker(PLMURLChecker::create());

  // The first check has no tolerance: both switch to the quicker member.
  EXPECT_EQ(benchmark(*manager, "Wide", true), "Quick");
  EXPECT_EQ(selection(*manager, "Wide"), "Quick");
  // Later, with Slow in use: within 5 s of the best it stays, beyond 0 ms it goes.
  for (const char* policy : {"Wide", "Tight"}) {
    std::promise<bool> chosen;
    manager->reloadCheckablePolicy(policy, "Slow", [&](bool ok) { chosen.set_value(ok); });
    chosen.get_future().get();
    EXPECT_EQ(benchmark(*manager, policy, false), "Quick");
  }
  EXPECT_EQ(selection(*manager, "Wide"), "Slow");
  EXPECT_EQ(selection(*manager, "Tight"), "Quick");
}

TEST_F(PolicyThroughPeersTest, AnAvailablePolicyLeavesAStoppedServer) {
  PLM_REQUIRE_PROGRAM("ss-server");
  Origin origin("answer");
  auto first = std::make_unique<ShadowsocksLibev>("aes-128-gcm", "pw-one");
  ShadowsocksLibev second("aes-128-gcm", "pw-two");
  useGeneral("server_check_url = " + origin.url() + "\nnetwork_check_url = " + origin.url() + "\n",
             "available = Avail, First, Second\n",
             "shadowsocks=" + first->at() + ", method=aes-128-gcm, password=pw-one, tag=First\nshadowsocks=" +
                 second.at() + ", method=aes-128-gcm, password=pw-two, tag=Second\n");
  auto manager = PLMPolicyManager::create();
  manager->setURLChecker(PLMURLChecker::create());
  auto report = [&] {
    std::promise<std::pair<std::optional<std::string>, int32_t>> done;
    manager->updatePolicy("Avail", manager->fetchServerWithTag("First"),
                          [&](bool, std::optional<std::string> member, int32_t latency) {
                            done.set_value({member, latency});
                          });
    return done.get_future().get();
  };
  RoutingTest::route(*manager, "Avail");  // First is in use
  auto stillThere = report();
  EXPECT_FALSE(stillThere.first);  // it answered the re-check: nothing changes
  EXPECT_GE(stillThere.second, 0);
  EXPECT_EQ(selection(*manager, "Avail"), "First");

  first.reset();
  auto moved = report();
  EXPECT_EQ(moved.first, "Second");
  EXPECT_EQ(selection(*manager, "Avail"), "Second");
  EXPECT_EQ(RoutingTest::route(*manager, "Avail").matchedPolicyRoute, (std::vector<std::string>{"Avail", "Second"}));
  // The stopped server's checks are marked with the socket's reason.
  auto reasons = closedReasons();
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "CHECKER: Connection refused"), 2);
}

}  // namespace
