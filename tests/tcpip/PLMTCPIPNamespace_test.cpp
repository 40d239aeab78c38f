// The stack against Linux's own TCP: in a network namespace the test creates, curl,
// iperf3 and tcpdump talk to the stack through a TUN device (MTU 4064), and the stack's
// connections are relayed to real servers in a second namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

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
  Peer server("/usr/bin/python3 -m http.server 8080 --bind 10.201.0.2 --directory " + dir + " >/dev/null 2>&1",
              ns_.srvSide());
  ASSERT_TRUE(ns_.waitForServer(8080));
  const std::string pcap = dir + "/syn.pcap";
  Peer capture("tcpdump -i " + ns_.tun() + " -nn -U -c 2 -w " + pcap + " 'tcp[tcpflags] & tcp-syn != 0' 2>/dev/null",
               ns_.devSide());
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
  EXPECT_NE(line.find("sackOK"), std::string::npos) << line;
  EXPECT_NE(line.find("win 65535"), std::string::npos) << line;
  EXPECT_NE(dump.find("198.18.0.5.8080 > 198.19.0.1."), std::string::npos) << "answered from the address asked";
  runCommand("rm -rf " + dir);
  std::string counters = ns_.stopRelay();
  EXPECT_NE(counters.find("accepted 1 "), std::string::npos) << counters;
}

TEST_F(TCPIPNamespace, IperfRunsTenSecondsBothWaysWithoutAStall) {
  tcpiptest::expectIperfBothWaysWithoutAStall(ns_, "stack");
}

// One of Linux's TCP counters in the device's namespace (`group` "Tcp" in
// /proc/net/snmp, "TcpExt" in /proc/net/netstat), or -1.
long deviceCounter(const tcpiptest::TcpipNamespaces& ns, const std::string& group, const std::string& counter) {
  std::string table;
  runCommand("cat /proc/net/snmp /proc/net/netstat", &table, ns.devSide());
  // A header line names the group's fields, the next line of the group holds the values.
  const std::string prefix = group + ":";
  std::istringstream lines(table);
  std::string line, header;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix + " ", 0) != 0) continue;
    if (header.empty()) {
      header = line;
      continue;
    }
    std::istringstream names(header), values(line);
    std::string name, value;
    while (names >> name && values >> value)
      if (name == counter) return std::stol(value);
    header.clear();
  }
  return -1;
}

// The device side's sender counters that say what it made of our ACKs.
std::string deviceRecoveryCounters(const tcpiptest::TcpipNamespaces& ns) {
  std::string out;
  for (const char* name : {"TCPDSACKRecv", "TCPDSACKUndo", "TCPSpuriousRTOs", "TCPLossProbes", "TCPLossProbeRecovery",
                           "TCPFastRetrans", "TCPLostRetransmit", "TCPTimeouts"})
    out += std::string(out.empty() ? "" : " ") + name + " " + std::to_string(deviceCounter(ns, "TcpExt", name));
  return out;
}

// Uploads `size` random bytes from the device through the stack to a server in srv and
// checks the server got them intact. With `untilServerEnds` the device's sender ends its
// direction and keeps its socket until the server's end (else it closes at once: the
// socket is gone, and Linux then reads no more of our ACKs than their end).
void uploadThroughTheStack(tcpiptest::TcpipNamespaces& ns, size_t size, bool untilServerEnds = false) {
  const std::string dir = "/tmp/plm-tcpip-up-" + std::to_string(getpid());
  ASSERT_EQ(runCommand("mkdir -p " + dir + " && head -c " + std::to_string(size) + " /dev/urandom > " + dir + "/file"),
            0);
  Peer server("socat -u TCP-LISTEN:9000,bind=10.201.0.2,reuseaddr CREATE:" + dir + "/got 2>/dev/null", ns.srvSide());
  ASSERT_TRUE(ns.waitForServer(9000));
  std::string out;
  const std::string sender =
      untilServerEnds ? "socat -t 30 OPEN:" + dir + "/file,rdonly" : "socat -u FILE:" + dir + "/file";
  ASSERT_EQ(runCommand("timeout 120 " + sender + " TCP:198.18.0.7:9000 2>&1", &out, ns.devSide()), 0) << out;
  // The relay may still be passing the last bytes on to the server.
  std::string got;
  for (int i = 0; i < 600 && got != std::to_string(size) + "\n"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runCommand("stat -c %s " + dir + "/got 2>/dev/null", &got);
  }
  std::string sums;
  runCommand("cd " + dir + " && sha256sum file got | cut -d' ' -f1 | uniq | wc -l", &sums);
  EXPECT_EQ(sums, "1\n") << "the uploaded file differs";
  runCommand("rm -rf " + dir);
}

// A relay counter from its closing line ("name value"), or -1.
long relayCounter(const std::string& counters, const std::string& name) {
  const auto at = counters.find(name + " ");
  return at == std::string::npos ? -1 : std::stol(counters.substr(at + name.size() + 1));
}

// Every 50th data segment from the device is lost on the way in: the segments behind
// each loss are kept, and SACK tells Linux which one to send again, so a loss costs
// about one retransmission instead of the window behind it.
TEST(TCPIPNamespaceLoss, AnUploadLosingSegmentsResendsLittleMoreThanWhatWasLost) {
  ASSERT_NO_FATAL_FAILURE(tcpiptest::requireRelayTools({"ip", "socat", "sha256sum"}));
  tcpiptest::TcpipNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.start(binaryPath("plm-tcpip-relay"), &reason, "50")) << reason;
  const long before = deviceCounter(ns, "Tcp", "RetransSegs");
  ASSERT_NO_FATAL_FAILURE(uploadThroughTheStack(ns, 20971520));
  const long retransmitted = deviceCounter(ns, "Tcp", "RetransSegs") - before;
  const std::string device = deviceRecoveryCounters(ns);
  const std::string counters = ns.stopRelay();
  const long lost = relayCounter(counters, "lost");
  ASSERT_GT(lost, 50) << counters;
  std::printf("[ loss ] lost %ld, retransmitted %ld (%s)\n", lost, retransmitted, device.c_str());
  EXPECT_LE(retransmitted, 2 * lost + 50) << counters << "\n" << device;
}

// A link that brings every 20th data segment twice, and the one that carries the FIN:
// Linux hears of each copy as data received twice (D-SACK), the report that tells it a
// resend of its own was needless, the last one's too, after the end of the stream.
TEST(TCPIPNamespaceLoss, SegmentsThatComeTwiceAreReportedToTheSender) {
  ASSERT_NO_FATAL_FAILURE(tcpiptest::requireRelayTools({"ip", "socat", "sha256sum"}));
  tcpiptest::TcpipNamespaces ns;
  std::string reason;
  ASSERT_TRUE(ns.start(binaryPath("plm-tcpip-relay"), &reason, "0 20")) << reason;
  const long before = deviceCounter(ns, "TcpExt", "TCPDSACKRecv");
  const long retransBefore = deviceCounter(ns, "Tcp", "RetransSegs");
  // The copy of the last segment comes after the sender's FIN: with its socket still
  // there Linux reads that report too.
  ASSERT_NO_FATAL_FAILURE(uploadThroughTheStack(ns, 8388608, true));
  const long reported = deviceCounter(ns, "TcpExt", "TCPDSACKRecv") - before;
  const long retransmitted = deviceCounter(ns, "Tcp", "RetransSegs") - retransBefore;
  const std::string device = deviceRecoveryCounters(ns);
  const std::string counters = ns.stopRelay();
  const long copied = relayCounter(counters, "copied");
  ASSERT_GT(copied, 50) << counters;
  std::printf("[ copies ] copied %ld, reported %ld, retransmitted %ld (%s)\n", copied, reported, retransmitted,
              device.c_str());
  // Every copy is reported once; Linux's own needless resends (a tail-loss probe on a
  // loaded machine) may add reports, and an ACK the device dropped takes one away.
  const long dropped = relayCounter(counters, "output-drops");
  EXPECT_GE(reported, copied - dropped) << counters << "\n" << device;
  EXPECT_LE(reported, copied + retransmitted) << counters << "\n" << device;
}

}  // namespace
