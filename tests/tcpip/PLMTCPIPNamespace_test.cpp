// The stack against Linux's own TCP: in a network namespace the test creates, curl,
// iperf3 and tcpdump talk to the stack through a TUN device (MTU 4064), and the stack's
// connections are relayed to real servers in a second namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include "PLMTCPRelayChecks.h"
#include "PLMTestSupport.h"

using namespace plm::test;

namespace {

class TCPIPNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tcpiptest::requireRelayTools({"ip", "curl", "iperf3", "tcpdump", "sha256sum", "ss"}));
    std::string reason;
    ASSERT_TRUE(ns_.start(binaryPath("plm-tcpip-relay"), &reason)) << reason;
  }

  tcpiptest::TcpipNamespaces ns_;
};

TEST_F(TCPIPNamespace, CurlFetchesFiftyMiBIntactAndTheSynAckCarriesOurOptions) {
  const std::string dir = "/tmp/plm-tcpip-www-" + std::to_string(getpid());
  ASSERT_EQ(runCommand("mkdir -p " + dir + " && head -c 52428800 /dev/urandom > " + dir + "/file"), 0);
  Peer server(ns_.srv("/usr/bin/python3 -m http.server 8080 --bind 10.201.0.2 --directory " + dir) +
              " >/dev/null 2>&1");
  ASSERT_TRUE(ns_.waitForServer(8080));
  const std::string pcap = dir + "/syn.pcap";
  Peer capture(ns_.dev("tcpdump -i " + ns_.tun() + " -nn -U -c 2 -w " + pcap + " 'tcp[tcpflags] & tcp-syn != 0'") +
               " 2>/dev/null");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // tcpdump opens its capture

  ASSERT_NO_FATAL_FAILURE(tcpiptest::expectCurlFetchesFileIntact(ns_, dir, "52428800"));

  std::string dump;
  for (int i = 0; i < 50 && dump.find("Flags [S.]") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runCommand("tcpdump -nn -v -r " + pcap + " 2>/dev/null", &dump);
  }
  const auto synAck = dump.find("Flags [S.]");
  ASSERT_NE(synAck, std::string::npos) << dump;
  const std::string line = dump.substr(synAck, dump.find('\n', synAck) - synAck);
  EXPECT_NE(line.find("mss 4024"), std::string::npos) << line;
  EXPECT_NE(line.find("wscale 6"), std::string::npos) << line;
  EXPECT_NE(line.find("win 65535"), std::string::npos) << line;
  EXPECT_NE(dump.find("198.18.0.5.8080 > 198.19.0.1."), std::string::npos) << "answered from the address asked";
  runCommand("rm -rf " + dir);
  std::string counters = ns_.stopRelay();
  EXPECT_NE(counters.find("accepted 1 "), std::string::npos) << counters;
}

TEST_F(TCPIPNamespace, IperfRunsTenSecondsBothWaysWithoutAStall) {
  tcpiptest::expectIperfBothWaysWithoutAStall(ns_, "stack");
}

}  // namespace
