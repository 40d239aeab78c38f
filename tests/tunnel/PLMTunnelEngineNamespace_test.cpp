// pellumo-tunnel itself, run as root in network namespaces the test makes: "eng" plays
// the user's machine (the engine's TUN device, routes and rule live there) and reaches
// "srv" over a veth pair. srv holds the link's DNS (dnsmasq, which knows one local
// name), UDP echo servers on two addresses and ss-server with UDP relay. Nothing is
// installed in the machine's own namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "EngineNamespaces.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerAddress = EngineNamespaces::kServerAddress;
constexpr const char* kProxiedEchoAddress = "10.203.0.3";  // reached through ss-server only

// The UDP echo of the servers namespace: one socket per address, so every answer comes
// from the address that was asked.
constexpr const char* kEchoServer = R"(
import select, socket, sys
socks = []
for address in sys.argv[1:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 7007))
    socks.append(s)
while True:
    for s in select.select(socks, [], [])[0]:
        data, peer = s.recvfrom(65535)
        s.sendto(data, peer)
)";

std::string configuration(bool autoReply, const std::string& extraFilters = "") {
  return std::string(
             "[general]\n"
             "dns_exclusion_list = *.lan\n"
             "udp_whitelist = 53, 1024-65535\n"
             "fallback_udp_policy = direct\n"
             "dns_reject_domain_behavior = nxdomain\n"
             "icmp_auto_reply = ") +
         (autoReply ? "true" : "false") +
         "\n"
         "[dns]\n"
         "[policy]\n"
         "[server_remote]\n"
         "[filter_remote]\n"
         "[rewrite_remote]\n"
         "[server_local]\n"
         "shadowsocks = " +
         kServerAddress +
         ":8388, method = aes-128-gcm, password = engine-test, udp-relay = true, tag = SS\n"
         "[filter_local]\n" +
         extraFilters +
         "host-suffix, blocked.test, reject\n"
         "host-suffix, proxied.test, SS\n"
         "ip-cidr, " +
         kProxiedEchoAddress +
         "/32, SS\n"
         "final, direct\n"
         "[rewrite_local]\n"
         "[mitm]\n";
}

// The namespaces, their DNS, ss-server and the echo serve every case; each case has a
// home and an engine of its own.
class EngineNamespaceTest : public SharedEngineNamespacesTest<EngineNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason =
        EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "ss-server", "socat", "ping", "setpriv"});
    if (!reason.empty()) return reason;
    if (!ns.build({kProxiedEchoAddress}, "--address=/printer.lan/10.203.0.77", &reason))
      return "could not build the namespaces: " + reason;
    ns.startInServer("ss-server -s " + std::string(kServerAddress) + " -p 8388 -k engine-test -m aes-128-gcm -u");
    ns.startInServer("/usr/bin/python3 -c '" + std::string(kEchoServer) + "' " + kServerAddress + " " +
                     kProxiedEchoAddress);
    return "";
  }

 protected:
  void SetUp() override {
    SharedEngineNamespacesTest::SetUp();
    if (HasFatalFailure()) return;
    writeConfiguration(true);
  }

  void writeConfiguration(bool autoReply, const std::string& extraFilters = "") {
    ns_.writeConfiguration(configuration(autoReply, extraFilters));
  }
  int stopEngine(int signal) { return ns_.stopEngine(signal); }
  std::string engineLog() const { return ns_.engineLog(); }
  void startServing() {
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  }
  std::string dig(const std::string& arguments) { return ns_.dig(arguments); }
  int message(const std::vector<std::string>& arguments, std::string* out, const std::string& asUser = "") {
    return ns_.message(arguments, out, asUser);
  }
  // Sends one datagram from eng and answers what came back.
  std::string udpEcho(const std::string& address, const std::string& text) {
    std::string out;
    runCommand("{ printf " + text + " | socat -t 3 -T 3 - UDP4:" + address + ":7007; } 2>&1", &out, ns_.engineSide());
    return out;
  }
  bool pingAnswered(const std::string& address) {
    return runCommand("ping -n -c 1 -W 2 " + address + " >/dev/null 2>&1", nullptr, ns_.engineSide()) == 0;
  }
  std::string installedState() {
    std::string out;
    runCommand("{ ip -o link show; ip rule show; ip route show table 20556; } 2>&1", &out, ns_.engineSide());
    return out;
  }
};

TEST_F(EngineNamespaceTest, InstallsServesAnswersAndRemovesEverything) {
  startServing();

  // The device, its address and MTU, the engine's table and the rule that lets the
  // engine's marked sockets use the main table.
  std::string out;
  ASSERT_EQ(runCommand("ip -o -4 addr show dev pellumo 2>&1", &out, ns_.engineSide()), 0) << out;
  EXPECT_NE(out.find("198.19.0.1"), std::string::npos) << out;
  ASSERT_EQ(runCommand("ip -o link show dev pellumo 2>&1", &out, ns_.engineSide()), 0);
  EXPECT_NE(out.find("mtu 4064"), std::string::npos) << out;
  // What the engine writes to the device is taken in by the receivers on the processors
  // the engine may use (the engine inherits this process's), not within each write.
  if (cpu_set_t cpus; sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
    ASSERT_EQ(runCommand("cat /sys/class/net/pellumo/queues/rx-0/rps_cpus 2>&1", &out, ns_.engineSide()), 0) << out;
    EXPECT_NE(out.find_first_not_of("0,\n"), std::string::npos) << out;
  }
  ASSERT_EQ(runCommand("ip rule show 2>&1", &out, ns_.engineSide()), 0);
  EXPECT_NE(out.find("20556:\tnot from all fwmark 0x504c"), std::string::npos) << out;
  EXPECT_NE(out.find("lookup 20556"), std::string::npos) << out;
  ASSERT_EQ(runCommand("ip route show table 20556 2>&1", &out, ns_.engineSide()), 0);
  EXPECT_NE(out.find("default dev pellumo"), std::string::npos) << out;
  EXPECT_NE(out.find("198.18.0.0/16 dev pellumo"), std::string::npos) << out;
  EXPECT_NE(out.find("throw 255.255.255.255"), std::string::npos) << out;

  // DNS at the engine's address.
  struct DNSCase {
    const char* question;
    const char* expect;  // a piece of dig's output
  };
  const DNSCase dnsCases[] = {
      {"www.proxied.test A", "status: NOERROR"},
      {"www.proxied.test AAAA", "ANSWER: 0, AUTHORITY: 1"},
      {"www.blocked.test A", "status: NXDOMAIN"},
      {"printer.lan A", "10.203.0.77"},
  };
  for (const auto& c : dnsCases) {
    const std::string answer = dig(c.question);
    EXPECT_NE(answer.find(c.expect), std::string::npos) << c.question << "\n" << answer << engineLog();
  }
  const std::string fake = dig("+short www.proxied.test A");
  EXPECT_EQ(fake.rfind("198.18.", 0), 0u) << fake;
  EXPECT_EQ(dig("+short www.proxied.test A"), fake) << "a name keeps its fake address";
  EXPECT_NE(dig("www.proxied.test AAAA").find("SOA"), std::string::npos);

  // UDP through the direct path and through ss-server.
  EXPECT_EQ(udpEcho(kServerAddress, "direct-echo"), "direct-echo") << engineLog();
  EXPECT_EQ(udpEcho(kProxiedEchoAddress, "proxied-echo"), "proxied-echo") << engineLog();

  // Pings of routed addresses are answered by the engine itself.
  EXPECT_TRUE(pingAnswered("192.0.2.9"));

  // The control socket: status, then a reload that turns the answer to pings off.
  ASSERT_EQ(message({"4"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 5\n", 0), 0u) << out;
  EXPECT_NE(out.find("events-configuration-reloaded"), std::string::npos) << out;
  ASSERT_EQ(message({"47"}, &out), 0) << out;
  EXPECT_EQ(out, "not handled\n");
  writeConfiguration(false);
  ASSERT_EQ(message({"2"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 3\n", 0), 0u) << out << engineLog();
  EXPECT_FALSE(pingAnswered("192.0.2.9"));
  ASSERT_EQ(message({"4"}, &out), 0) << out;
  EXPECT_NE(out.find("events-configuration-reloaded: ["), std::string::npos) << out;
  EXPECT_EQ(out.find("events-configuration-reloaded: []"), std::string::npos) << "the reload was not counted: " << out;

  // A stranger gets nothing: not through the file's mode, nor past the peer check
  // when the socket is opened to everyone.
  EXPECT_EQ(message({"4"}, &out, "65534"), 1) << out;
  const std::string socket = ns_.home() + "/group/tunnel-provider.socket";
  chmod(ns_.home().c_str(), 0711);
  chmod((ns_.home() + "/group").c_str(), 0711);
  chmod(socket.c_str(), 0666);
  EXPECT_EQ(message({"4"}, &out, "65534"), 1) << out;
  EXPECT_EQ(message({"4"}, &out), 0) << "the owner is still served: " << out;

  // SIGTERM: everything installed goes, exit status 0.
  EXPECT_EQ(stopEngine(SIGTERM), 0) << engineLog();
  const std::string left = installedState();
  EXPECT_EQ(left.find("pellumo:"), std::string::npos) << left;
  EXPECT_EQ(left.find("20556"), std::string::npos) << left;
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(EngineNamespaceTest, AStartAfterAKilledEngineCleansUpAndRuns) {
  startServing();
  EXPECT_EQ(stopEngine(SIGKILL), -2);
  // The device went with the process; the rule stays behind until the next start.
  std::string out;
  ASSERT_EQ(runCommand("ip rule show 2>&1", &out, ns_.engineSide()), 0);
  EXPECT_NE(out.find("lookup 20556"), std::string::npos) << out;

  startServing();
  ASSERT_EQ(runCommand("ip rule show | grep -c 'lookup 20556'", &out, ns_.engineSide()), 0);
  EXPECT_EQ(out, "1\n") << "the stale rule was not removed";
  EXPECT_EQ(udpEcho(kServerAddress, "after-restart"), "after-restart");
  EXPECT_EQ(stopEngine(SIGINT), 0) << engineLog();
  EXPECT_EQ(installedState().find("20556"), std::string::npos) << installedState();
}

TEST_F(EngineNamespaceTest, TheLocalProxyPortsServeWhileTheEngineRuns) {
  PLM_REQUIRE_PROGRAM("curl");
  const std::string site = ns_.home() + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/hello.txt") << "hello through the port\n";
  ns_.startInServer("/usr/bin/python3 -m http.server 8080 --bind 0.0.0.0 --directory " + site);
  auto defaults = PLMUserDefaults::group();
  defaults->setBool(kPLMHTTPProxyIsOn, true);
  defaults->setInteger(kPLMHTTPProxyPort, 18899);
  defaults->setBool(kPLMSOCKS5ProxyIsOn, true);
  defaults->setInteger(kPLMSOCKS5ProxyPort, 19988);
  startServing();

  // Directly (final, direct) and through ss-server (the ip-cidr rule), each port.
  const std::string curl = "curl -s --max-time 10 --retry 20 --retry-connrefused --retry-delay 1 ";
  struct Case {
    std::string proxy, address;
  };
  const Case cases[] = {
      {"-x http://127.0.0.1:18899", kServerAddress},
      {"-x http://127.0.0.1:18899 --proxytunnel", kProxiedEchoAddress},
      {"--socks5-hostname 127.0.0.1:19988", kServerAddress},
      {"--socks5-hostname 127.0.0.1:19988", kProxiedEchoAddress},
  };
  for (const auto& c : cases) {
    std::string out;
    runCommand(curl + c.proxy + " http://" + c.address + ":8080/hello.txt 2>&1", &out, ns_.engineSide());
    EXPECT_EQ(out, "hello through the port\n") << c.proxy << " to " << c.address << "\n" << engineLog();
  }

  // The application's message stops the HTTP port; the SOCKS5 port goes on.
  std::string out;
  ASSERT_EQ(message({"33", "kPLMHTTPProxyIsOn=0"}, &out), 0) << out;
  EXPECT_EQ(out, "acknowledged\n");
  EXPECT_NE(runCommand("curl -s --max-time 5 -x http://127.0.0.1:18899 http://" + std::string(kServerAddress) +
                           ":8080/hello.txt >/dev/null 2>&1",
                       nullptr, ns_.engineSide()),
            0);
  runCommand(curl + "--socks5-hostname 127.0.0.1:19988 http://" + std::string(kServerAddress) + ":8080/hello.txt 2>&1",
             &out, ns_.engineSide());
  EXPECT_EQ(out, "hello through the port\n");
  EXPECT_EQ(stopEngine(SIGTERM), 0) << engineLog();
  EXPECT_NE(runCommand("curl -s --max-time 5 --socks5-hostname 127.0.0.1:19988 http://" + std::string(kServerAddress) +
                           ":8080/hello.txt >/dev/null 2>&1",
                       nullptr, ns_.engineSide()),
            0);
}

// SIGHUP: the engine re-reads its configuration as the application's reload round
// would, and the next connection follows the changed rule. A configuration that gives
// no filter database is not taken, and the engine says why.
TEST_F(EngineNamespaceTest, SIGHUPReloadsTheConfigurationForTheNextConnection) {
  PLM_REQUIRE_PROGRAM("curl");
  const std::string site = ns_.home() + "/site";
  std::filesystem::create_directories(site);
  std::ofstream(site + "/hello.txt") << "hello\n";
  ns_.startInServer("/usr/bin/python3 -m http.server 8080 --bind " + std::string(kServerAddress) + " --directory " +
                    site);
  ASSERT_TRUE(ns_.waitForServer(8080));
  startServing();
  auto fetch = [&] {
    std::string out;
    runCommand("curl -s --max-time 5 http://" + std::string(kServerAddress) + ":8080/hello.txt 2>&1", &out,
               ns_.engineSide());
    return out;
  };
  auto reloadsDone = [&] {
    const std::string log = ns_.engineLog(2000);
    size_t count = 0;
    for (size_t at = 0; (at = log.find("The configuration was reloaded.", at)) != std::string::npos; at++) count++;
    return count;
  };
  EXPECT_EQ(fetch(), "hello\n") << engineLog();

  writeConfiguration(true, "ip-cidr, " + std::string(kServerAddress) + "/32, reject\n");
  ASSERT_EQ(kill(ns_.enginePid(), SIGHUP), 0);
  ASSERT_TRUE(EngineNamespaces::eventually([&] { return reloadsDone() == 1; }, 20s)) << engineLog();
  EXPECT_EQ(fetch(), "") << "the new rule rejects the address\n" << engineLog();

  // A rule naming an unknown policy: nothing is reloaded, the reason is logged, and the
  // rules the engine runs stay those of its last good configuration.
  writeConfiguration(
      true, "host-suffix, nowhere.test, NoSuchPolicy\nip-cidr, " + std::string(kServerAddress) + "/32, direct\n");
  ASSERT_EQ(kill(ns_.enginePid(), SIGHUP), 0);
  ASSERT_TRUE(EngineNamespaces::eventually(
      [&] { return ns_.engineLog(2000).find("The configuration was not reloaded") != std::string::npos; }, 20s))
      << engineLog();
  EXPECT_NE(ns_.engineLog(2000).find("NoSuchPolicy"), std::string::npos) << engineLog();
  EXPECT_EQ(reloadsDone(), 1u);
  EXPECT_EQ(fetch(), "");

  // The application's messages for latency results, servers and policies, and the
  // outbound interface, through the control socket.
  std::string out;
  ASSERT_EQ(message({"8"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 9\n", 0), 0u) << out;
  ASSERT_EQ(message({"41"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 42\n", 0), 0u) << out;
  EXPECT_NE(out.find("policy-info"), std::string::npos) << out;
  EXPECT_NE(out.find("server-info"), std::string::npos) << out;
  ASSERT_EQ(message({"37", "kPLMBoundInterface=0"}, &out), 0) << out;
  EXPECT_EQ(out, "acknowledged\n");

  // SIGQUIT ends it like SIGTERM: everything installed goes.
  EXPECT_EQ(stopEngine(SIGQUIT), 0) << engineLog();
  const std::string left = installedState();
  EXPECT_EQ(left.find("pellumo:"), std::string::npos) << left;
  EXPECT_EQ(left.find("20556"), std::string::npos) << left;
}

// A rule naming an unknown policy never runs on an older database: the engine refuses
// to start and names the line.
TEST_F(EngineNamespaceTest, ARuleNamingAnUnknownPolicyRefusesTheStartWithItsReason) {
  startServing();
  EXPECT_EQ(stopEngine(SIGTERM), 0) << engineLog();  // a database of this configuration stays
  writeConfiguration(true, "host-suffix, nowhere.test, NoSuchPolicy\n");
  std::string out;
  const int status = runProgram({binaryPath("pellumo-tunnel")}, &out,
                                {ns_.engineNamespace(), {"PELLUMO_HOME=" + ns_.home(), "PELLUMO_LOG_STDERR=1"}});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the configuration cannot be used: Unknown policy or server"), std::string::npos) << out;
  EXPECT_NE(out.find("NoSuchPolicy"), std::string::npos) << out;
  EXPECT_EQ(installedState().find("pellumo:"), std::string::npos) << "nothing was installed";
}

TEST_F(EngineNamespaceTest, WithoutTheCapabilityItSaysWhatIsMissing) {
  const std::string strangerHome = ns_.home() + "/stranger";
  std::filesystem::create_directories(strangerHome);
  chmod(ns_.home().c_str(), 0711);
  ASSERT_EQ(chown(strangerHome.c_str(), 65534, 65534), 0);
  std::string out;
  const int status =
      runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binaryPath("pellumo-tunnel")}, &out,
                 {ns_.engineNamespace(), {"PELLUMO_HOME=" + strangerHome}});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("CAP_NET_ADMIN"), std::string::npos) << out;
  EXPECT_NE(out.find("setcap cap_net_admin+ep"), std::string::npos) << out;
}

}  // namespace
}  // namespace plm::test
