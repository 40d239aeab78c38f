// Interface binding and the concurrent connect, inside a network namespace the test
// makes. Its two interfaces d0 and d1 stand in for dummy interfaces (this kernel may
// lack the dummy driver): each is a veth whose other end sits up, without addresses,
// in a second "sink" namespace, and ARP is off, so whatever is sent on them vanishes
// (a black hole). Each has a default route, d0 preferred; 10.94.0.0/16 is an
// unreachable route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "PLMNetworkNamespace.h"
#include "SocketTestSupport.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

class PLMStreamSocketNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests create a network namespace and must run as root";
    PLM_REQUIRE_PROGRAM("ip");
    std::string out;
    ASSERT_TRUE(ns_.make("plm-sock-" + std::to_string(getpid()), &out)) << out;
    ASSERT_TRUE(sink_.make("plm-sink-" + std::to_string(getpid()), &out)) << out;
    // No IPv6 on the test links: router solicitations and MLD reports would move the
    // packet counters the binding test compares.
    ASSERT_TRUE(ns_.disableIPv6(&out)) << out;
    for (auto [dev, peer, net] : {std::tuple{"d0", "s0", "10.97.0.1/24"}, std::tuple{"d1", "s1", "10.96.0.1/24"}}) {
      ASSERT_TRUE(ns_.link(sink_, dev, net, peer, "", &out)) << out;
      ASSERT_EQ(runWords("ip -n " + ns_.name() + " link set " + dev + " arp off", &out), 0) << out;
    }
    for (const char* route : {"default dev d0 metric 100", "default dev d1 metric 200", "unreachable 10.94.0.0/16"})
      ASSERT_EQ(runWords("ip -n " + ns_.name() + " route add " + route, &out), 0)
          << "could not build the namespace: " << out;
  }
  std::string helper(const std::string& args) const {
    std::string out;
    runWords(binaryPath("plm-socket-helper") + " " + args, &out, ns_.inside());
    return out;
  }
  long txPackets(const std::string& dev) const {
    // The namespace's own /sys shows its devices.
    std::string out;
    runProgram({"cat", "/sys/class/net/" + dev + "/statistics/tx_packets"}, &out, ns_.inside());
    return std::atol(out.c_str());
  }
  static long field(const std::string& out, const std::string& key) {
    auto at = out.find(key + " ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + key.size() + 1);
  }

  NetworkNamespace ns_, sink_;
};

}  // namespace

TEST_F(PLMStreamSocketNamespace, BoundInterfaceCarriesTheSynAndTheBlackHoleTimesOut) {
  PLM_REQUIRE_PROGRAM("tcpdump");
  std::string pcap = "/tmp/plm-bind-" + std::to_string(getpid()) + ".pcap";
  Peer capture({"tcpdump", "-i", "d1", "-nn", "-U", "-c", "1", "-w", pcap,
                "tcp[tcpflags] & tcp-syn != 0 and dst host 10.95.0.9"},
               ns_.inside());
  std::this_thread::sleep_for(700ms);  // tcpdump opens its capture
  long d0Before = txPackets("d0");
  std::string out = helper("connect 10.95.0.9 443 0.5 d1");
  EXPECT_NE(out.find("error PLMStreamSocketErrorDomain 3 Attempt to connect to host timed out"), std::string::npos)
      << out;
  EXPECT_EQ(txPackets("d0"), d0Before) << "the SYN went out on the preferred route instead";
  std::string dump;
  for (int i = 0; i < 50 && dump.find("443: Flags [S]") == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
    runCommand("tcpdump -nn -r " + pcap + " 2>/dev/null", &dump);
  }
  EXPECT_NE(dump.find("10.96.0.1."), std::string::npos) << dump;
  EXPECT_NE(dump.find("> 10.95.0.9.443: Flags [S]"), std::string::npos) << dump;
  unlink(pcap.c_str());

  // Without the binding the preferred route carries it.
  long d1Before = txPackets("d1");
  out = helper("connect 10.95.0.9 443 0.3");
  EXPECT_GT(txPackets("d0"), d0Before);
  EXPECT_EQ(txPackets("d1"), d1Before);
}

TEST_F(PLMStreamSocketNamespace, UnknownInterfaceNameFailsWithTheBindingError) {
  // A host text is connected after the call returns, so the error comes with the close.
  std::string out = helper("connect 10.95.0.9 443 1 no-such-if7");
  EXPECT_NE(out.find("error PLMStreamSocketErrorDomain 2 Error via interface no-such-if7"), std::string::npos) << out;
}

TEST_F(PLMStreamSocketNamespace, UnreachableRouteClosesWithCode11) {
  // The kernel refuses the connect at once with EHOSTUNREACH.
  std::string out = helper("connect 10.94.0.9 443 2");
  EXPECT_NE(out.find("error PLMStreamSocketErrorDomain 11 No route to host"), std::string::npos) << out;
}

TEST_F(PLMStreamSocketNamespace, ConcurrentConnectBeatsTheBlackHoleAndClosesTheLoser) {
  // 10.97.0.2 lies behind d0: its SYN is never answered.
  long d0Before = txPackets("d0");
  std::string out = helper("race 5 8443 10.97.0.2 127.0.0.1");
  EXPECT_GT(txPackets("d0"), d0Before) << "the black-holed candidate was never tried";
  EXPECT_NE(out.find("connected 127.0.0.1 8443"), std::string::npos) << out;
  long ms = field(out, "elapsed-ms");
  EXPECT_GE(ms, 0) << out;
  EXPECT_LT(ms, 1000) << out;  // the black hole would take the whole 5 s
  EXPECT_EQ(field(out, "extra-sockets"), 1) << "the losing candidate is still open: " << out;
}
