// One UDP flow through pellumo-tunnel as a QUIC client or a video call sends it: iperf3
// -u with 1,400-byte datagrams in bursts, through the engine's TUN device to an iperf3
// server in the servers namespace, beside the same flow on the bare link (measured in
// the case before the engine starts); and datagrams the engine cannot send, counted in
// its counts line. The engine runs as root in the namespaces EngineNamespaces makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "EngineNamespaces.h"
#include "paths/PLMUDPPath.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

// In the link's subnet, held by no host: a connection there fails only once the
// neighbour look-up gives up, seconds later.
constexpr const char* kUnreachableServer = "10.203.0.99";
constexpr const char* kUDPCountsMarker = "[PLMUDPStack] Mappings ";

std::string udpConfiguration() {
  return std::string(
             "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n"
             "[server_local]\n"
             "trojan = ") +
         kUnreachableServer +
         ":443, password = nowhere, udp-relay = true, tag = Unreachable\n"
         "[filter_local]\n"
         "host, stalled.udp.test, Unreachable\n"
         "final, direct\n"
         "[rewrite_local]\n[mitm]\n";
}

struct IperfUDPRun {
  long packets = -1;      // sent
  long lost = -1;         // never seen by the receiver
  long receiverFull = 0;  // of those, dropped by the receiver's full socket buffer
  std::string error;      // why iperf3 counted nothing
  // The loss on the road: what the receiving iperf3 failed to read in time (its host
  // starved by other load) is no datagram the road lost.
  double lostPercent() const {
    return packets > 0 ? 100.0 * double(std::max(0L, lost - receiverFull)) / double(packets) : 100;
  }
};

// The receive buffer overflows of a namespace's UDP sockets (Udp: RcvbufErrors).
long receiveBufferErrors(const std::string& snmp) {
  std::istringstream lines(snmp);
  std::string header;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (header.empty()) {
      header = line;
      continue;
    }
    std::istringstream names(header), values(line);
    for (std::string name, value; names >> name && values >> value;)
      if (name == "RcvbufErrors") return std::atol(value.c_str());
    return -1;
  }
  return -1;
}

class EngineUDPNamespaceTest : public SharedEngineNamespacesTest<EngineUDPNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "iperf3", "python3"});
    if (!reason.empty()) return reason;
    if (!ns.build({}, std::string("--address=/udp.test/") + EngineNamespaces::kServerAddress, &reason))
      return "could not build the namespaces: " + reason;
    ns.startInServer(std::string("iperf3 -s -B ") + EngineNamespaces::kServerAddress + " -p 5201");
    if (!ns.waitForServer(5201)) return "iperf3 does not listen";
    return "";
  }

 protected:
  void startServing() {
    ns_.writeConfiguration(udpConfiguration());
    std::string reason;
    ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  }
  // iperf3 -u from eng to `target`: `rate` with bursts of `burst` datagrams sent back
  // to back, as the receiver counted them.
  IperfUDPRun iperfUDP(const std::string& target, const std::string& rate, int burst, int seconds) {
    IperfUDPRun run;
    std::string out;
    const long fullBefore = receiverFull();
    runCommand("iperf3 -c " + target + " -p 5201 -u -l 1400 -b " + rate + "/" + std::to_string(burst) + " -t " +
                   std::to_string(seconds) + " -J 2>&1",
               &out, ns_.engineSide());
    const auto report = nlohmann::json::parse(out, nullptr, false);
    if (!report.is_object()) {
      run.error = "iperf3 gave no report: " + out.substr(0, 400);
      return run;
    }
    run.packets = report.value("/end/sum_received/packets"_json_pointer, -1L);
    run.lost = report.value("/end/sum_received/lost_packets"_json_pointer, -1L);
    if (run.packets <= 0) run.error = "iperf3 counted nothing: " + report.value("error", out.substr(0, 600));
    const long fullAfter = receiverFull();
    if (fullBefore >= 0 && fullAfter >= fullBefore) run.receiverFull = fullAfter - fullBefore;
    return run;
  }
  long receiverFull() {
    std::string snmp;
    runCommand("cat /proc/net/snmp", &snmp, ns_.serverSide());
    return receiveBufferErrors(snmp);
  }
};

// Bursts of 100 datagrams at 100 Mbit/s: a session that sent one datagram at a time
// and held 32 behind it lost most of every burst. Through the engine the flow loses
// no more than on the bare link (within two points), and the engine itself drops at
// most the first burst, which comes while the flow's route is decided. The bare link
// can only be measured before the engine takes the routes, so on a machine another
// load starves for a moment the flow through the engine is measured up to three times:
// the fault lost most of every burst in every run. What the receiving iperf3's full
// socket buffer dropped is not counted on either side: on a loaded machine it starves.
TEST_F(EngineUDPNamespaceTest, BurstsOfDatagramsCrossAsOnTheBareLink) {
  const IperfUDPRun bare = iperfUDP(EngineNamespaces::kServerAddress, "100M", 100, 4);
  ASSERT_GT(bare.packets, 0) << bare.error;
  ASSERT_NO_FATAL_FAILURE(startServing());
  const std::string target = ns_.fakeAddressOf("iperf.udp.test");
  ASSERT_EQ(target.rfind("198.18.", 0), 0u) << target;
  std::string runs;
  long droppedBefore = 0, sendFullBefore = 0;
  bool within = false;
  for (int attempt = 1; attempt <= 3 && !within; attempt++) {
    const long devicesBefore = ns_.deviceDrops();
    const IperfUDPRun ours = iperfUDP(target, "100M", 100, 4);
    const std::string counts = ns_.countsLine(kUDPCountsMarker);
    ASSERT_GE(EngineNamespaces::countIn(counts, "dropped "), 0) << "the engine logged no UDP counts:\n"
                                                                << ns_.engineLog();
    // What the kernel could not take at once (a full send queue) is the back-pressure the
    // bare link's sender meets by blocking: it counts in the loss, unless the receiver's
    // own buffer overflowed in the same run, which shows the machine starved the link's
    // far end. The engine's own drops are the rest.
    const long sendFull = EngineNamespaces::countIn(counts, "send queue full ");
    const long dropped = EngineNamespaces::countIn(counts, "dropped ") - sendFull;
    const long sendFullNow = sendFull - sendFullBefore;
    const double excused =
        ours.receiverFull > 0 && ours.packets > 0 ? 100.0 * double(sendFullNow) / double(ours.packets) : 0.0;
    within =
        ours.packets > 0 && ours.lostPercent() - excused <= bare.lostPercent() + 2.0 && dropped - droppedBefore <= 100;
    runs += "run " + std::to_string(attempt) + ": " +
            (ours.packets > 0
                 ? "lost " + std::to_string(ours.lost) + " of " + std::to_string(ours.packets) +
                       " through the engine (" + std::to_string(ours.receiverFull) +
                       " by the receiver's full buffer, " + std::to_string(sendFullNow) + " by a full send queue)"
                 : ours.error) +
            ", the device dropped " + std::to_string(ns_.deviceDrops() - devicesBefore) + "; the engine: " + counts +
            "\n";
    droppedBefore = dropped;
    sendFullBefore = sendFull;
  }
  EXPECT_TRUE(within) << "the bare link lost " << bare.lost << " of " << bare.packets << " (" << bare.receiverFull
                      << " by the receiver's full buffer)\n"
                      << runs;
}

// A flow whose UDP-over-TCP server cannot be reached waits for its connection: what
// of a burst of 400 has room waits, the others are dropped, and the counts line says so
// (until then such datagrams vanished without a trace).
TEST_F(EngineUDPNamespaceTest, DatagramsWithoutRoomWhileTheRouteIsDecidedAreCounted) {
  ASSERT_NO_FATAL_FAILURE(startServing());
  const std::string target = ns_.fakeAddressOf("stalled.udp.test");
  ASSERT_EQ(target.rfind("198.18.", 0), 0u) << target;
  const std::string before = ns_.countsLine(kUDPCountsMarker);
  ASSERT_FALSE(before.empty()) << "the engine logged no UDP counts:\n" << ns_.engineLog();
  const long devicesBefore = ns_.deviceDrops();
  std::string out;
  ASSERT_EQ(runCommand("/usr/bin/python3 -c \"import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                       "for i in range(400): s.sendto(b'q' * 1200, ('" +
                           target + "', 4433))\" 2>&1",
                       &out, ns_.engineSide()),
            0)
      << out;
  // The burst is sorted long before the connection gives up (the neighbour look-up
  // takes seconds); the counts are read once they stand still.
  auto delta = [&](const std::string& line, const std::string& label) {
    return EngineNamespaces::countIn(line, label) - EngineNamespaces::countIn(before, label);
  };
  std::string after, last;
  for (int i = 0; i < 50; i++) {
    after = ns_.countsLine(kUDPCountsMarker);
    if (delta(after, "datagrams from the device ") >= 400 && after.substr(after.find(kUDPCountsMarker)) == last) break;
    last = after.empty() ? "" : after.substr(after.find(kUDPCountsMarker));
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(delta(after, "datagrams from the device "), 400)
      << "the engine never saw the burst (the device dropped " << ns_.deviceDrops() - devicesBefore << "): " << after;
  // 32 wait while the route is decided, then as many as fit in the carrier's room;
  // however the burst fell between the two, every other one is dropped and counted.
  const long dropped = delta(after, "dropped ");
  EXPECT_EQ(delta(after, "queue full "), dropped) << after;
  EXPECT_GE(dropped, 400 - long(PLMUDPPathMaxCarrierBytes / 1200)) << after;
  EXPECT_LE(dropped, 400 - long(PLMUDPPathMaxCachedDatagrams)) << after;
}

}  // namespace
}  // namespace plm::test
