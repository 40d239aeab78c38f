// The TCP stack's flows against Linux's TCP: in network namespaces the test creates,
// curl, nc and iperf3 talk through a TUN device (MTU 4064) to the stack, whose flows a
// test path carries to real servers in a second namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include "PLMTCPRelayChecks.h"
#include "PLMTestSupport.h"

using namespace plm::test;

namespace {

class TCPStackNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tcpiptest::requireRelayTools({"ip", "curl", "iperf3", "nc", "sha256sum", "ss"}));
    std::string reason;
    ASSERT_TRUE(ns_.start(binaryPath("plm-tcpstack-relay"), &reason)) << reason;
    dir_ = "/tmp/plm-tcpstack-www-" + std::to_string(getpid());
    ASSERT_EQ(runCommand("mkdir -p " + dir_), 0);
  }
  void TearDown() override { runCommand("rm -rf " + dir_); }
  void startServer() {
    server_ = std::make_unique<Peer>(
        "/usr/bin/python3 " + peerScript("file_server.py") + " " + dir_ + " 10.201.0.2 >/dev/null 2>&1", ns_.srvSide());
    ASSERT_TRUE(ns_.waitForServer(8080));
  }
  // The relay's last line: every flow, control block and socket gone.
  void expectEverythingReleased(const std::string& accepted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string counters = ns_.stopRelay();
    EXPECT_NE(counters.find("accepted " + accepted + " flows 0 connected 0 sockets 0"), std::string::npos) << counters;
  }

  tcpiptest::TcpipNamespaces ns_;
  std::string dir_;
  std::unique_ptr<Peer> server_;
};

TEST_F(TCPStackNamespace, CurlFiftyMiBIntactAndHalfClosedClientGetsTheWholeBody) {
  ASSERT_EQ(runCommand("head -c 52428800 /dev/urandom > " + dir_ + "/file && head -c 3000000 /dev/urandom > " + dir_ +
                       "/body"),
            0);
  startServer();
  ASSERT_NO_FATAL_FAILURE(tcpiptest::expectCurlFetchesFileIntact(ns_, dir_, "52428800"));

  // nc -N shuts its sending side down once the request is sent: the answer must still
  // arrive whole.
  ASSERT_EQ(runCommand("printf 'GET /body HTTP/1.0\\r\\nHost: x\\r\\n\\r\\n' | nc -N -w 30 198.18.0.5 8080 > " + dir_ +
                           "/nc.out 2>&1",
                       nullptr, ns_.devSide()),
            0);
  std::string same;
  runCommand("cd " + dir_ + " && tail -c 3000000 nc.out | sha256sum | cut -d' ' -f1; sha256sum body | cut -d' ' -f1",
             &same);
  const auto newline = same.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(same.substr(0, newline + 1), same.substr(newline + 1)) << "the half-closed client lost the body";
  expectEverythingReleased("2");
}

TEST_F(TCPStackNamespace, FiveHundredParallelConnectionsComplete) {
  ASSERT_EQ(runCommand("head -c 20000 /dev/urandom > " + dir_ + "/small"), 0);
  startServer();
  // All 500 are open at once before any request is sent.
  std::string result;
  runCommand("/usr/bin/python3 " + peerScript("parallel_fetch.py") + " 198.18.0.5 500 20000 2>&1", &result,
             ns_.devSide());
  EXPECT_EQ(result, "complete 500\n");
  expectEverythingReleased("500");
}

TEST_F(TCPStackNamespace, IperfRunsTenSecondsBothWaysWithoutAStall) {
  tcpiptest::expectIperfBothWaysWithoutAStall(ns_, "flows");
  expectEverythingReleased("3");
}

}  // namespace
