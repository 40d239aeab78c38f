// The stack against Linux's own TCP: in a network namespace the test creates, curl,
// iperf3 and tcpdump talk to the stack through a TUN device (MTU 4064), and the stack's
// connections are relayed to real servers in a second namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "TcpipNamespace.h"

using namespace plm::test;

namespace {

class TCPIPNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests create network namespaces and must run as root";
    for (const char* program : {"ip", "curl", "iperf3", "tcpdump", "sha256sum", "ss"}) PLM_REQUIRE_PROGRAM(program);
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is needed for the HTTP server";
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

  std::string out;
  ASSERT_EQ(
      runCommand(ns_.dev("curl -sS --max-time 120 -o " + dir + "/got http://198.18.0.5:8080/file") + " 2>&1", &out), 0)
      << out;
  std::string sums;
  runCommand("cd " + dir + " && sha256sum file got | cut -d' ' -f1 | uniq | wc -l", &sums);
  EXPECT_EQ(sums, "1\n") << "the fetched file differs";
  std::string size;
  runCommand("stat -c %s " + dir + "/got", &size);
  EXPECT_EQ(size, "52428800\n");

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
  Peer server(ns_.srv("iperf3 -s -1 -B 10.201.0.2 -p 5201") + " >/dev/null 2>&1");
  ASSERT_TRUE(ns_.waitForServer(5201));
  std::string out;
  ASSERT_EQ(runCommand(ns_.dev("iperf3 -c 198.18.0.6 -p 5201 -t 10 --bidir -J"), &out), 0) << out;
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << out;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  const auto& intervals = report["intervals"];
  ASSERT_GE(intervals.size(), 10u);
  double slowestUp = 1e18, slowestDown = 1e18;
  for (const auto& interval : intervals) {
    // The sending direction of the client (device to server) and the reverse one.
    const double up = interval["sum"]["bits_per_second"].get<double>();
    const double down = interval["sum_bidir_reverse"]["bits_per_second"].get<double>();
    slowestUp = std::min(slowestUp, up);
    slowestDown = std::min(slowestDown, down);
  }
  // No second without traffic in either direction.
  EXPECT_GT(slowestUp, 1e6);
  EXPECT_GT(slowestDown, 1e6);
  const auto& end = report["end"];
  std::printf("[ stack ] up %.2f Gbit/s, down %.2f Gbit/s (slowest second: %.2f / %.2f)\n",
              end["sum_received"]["bits_per_second"].get<double>() / 1e9,
              end["sum_received_bidir_reverse"]["bits_per_second"].get<double>() / 1e9, slowestUp / 1e9,
              slowestDown / 1e9);
}

}  // namespace
