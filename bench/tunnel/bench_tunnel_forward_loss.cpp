// A machine that reaches the network through ours, over a lossy link: namespace "cli"
// (the forwarded client) routes through the engine's namespace, which forwards, to the
// server. iptables in cli drops a share of the TCP packets each way on the client's
// link. Through the engine, cli's iperf3 reaches the server's fake address: the
// engine's TUN device takes the forwarded packets and its own TCP stack faces the
// client (down: our stack sends, up: it receives). The peer is the same transfer to
// the server's real address with the engine off, the kernel forwarding it: Linux's TCP
// on both ends of the lossy link. Both with the client's SACK on and off.
//
//   sudo build/bin/bench_tunnel_forward_loss [runs, default 3] [percent lost each way, default 2]
//                                            [seconds per run, default 8]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces (default "plmfl"); PLM_BENCH_LOSS_PCAP
// names a capture (tcpdump, headers only) of the engine's runs on the client's link.
// PLM_BENCH_LOSS_ROWS picks rows: "down", "up", "sack", "nosack" (words, default all).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineBenchSetUp.h"
#include "EngineNamespaces.h"
#include "PLMBenchmarkIperf.h"
#include "PLMNetworkNamespace.h"

using plm::bench::median;
using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;
constexpr const char* kLink = EngineNamespaces::kLinkAddress;
constexpr const char* kName = "files.bench.example";
constexpr const char* kClientAddress = "10.204.0.2";
constexpr const char* kGatewayAddress = "10.204.0.1";

struct Row {
  const char* label;
  bool down;
  bool sack;
  std::vector<double> kernel, engine;  // Mbit/s, -1 for a failed run
  std::vector<double> kernelSteal, engineSteal;
};

bool wanted(const std::string& rows, const Row& row) {
  if (rows.empty()) return true;
  auto has = [&](const char* word) {
    return (" " + rows + " ").find(std::string(" ") + word + " ") != std::string::npos;
  };
  const bool direction = (!has("down") && !has("up")) || has(row.down ? "down" : "up");
  const bool sack = (!has("sack") && !has("nosack")) || has(row.sack ? "sack" : "nosack");
  return direction && sack;
}

void printRuns(const char* side, const std::vector<double>& mbits, const std::vector<double>& steal) {
  std::printf("    %-7s", side);
  for (double m : mbits) std::printf(" %8.1f", m);
  std::printf("   median %8.1f Mbit/s   steal", median(mbits));
  for (double s : steal) std::printf(" %.1f", s);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int percent = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;
  const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
  const char* rowsWanted = std::getenv("PLM_BENCH_LOSS_ROWS");
  EngineNamespaces ns;
  if (const int status =
          plm::bench::prepareEngineBench(ns, {"dnsmasq", "dig", "iperf3", "iptables", "tcpdump"}, "plmfl"))
    return status;
  if (!ns.waitForServer(5201)) {
    std::fprintf(stderr, "iperf3 does not listen\n");
    return 1;
  }
  if (const int status = plm::bench::refuseWhenTheLinkPassesAnEngine(ns)) return status;

  // The client behind the engine's namespace, a plain 1,500-byte link.
  plm::test::NetworkNamespace client;
  std::string reason;
  const char* named = std::getenv("PLM_BENCH_NETNS_PREFIX");
  const std::string prefix = named ? named : "plmfl";
  const std::string id = std::to_string(getpid());
  const std::string link = prefix.substr(0, 4);
  client.killProcessesWhenDone();
  if (!client.make(prefix + "-cli-" + id, &reason) || !client.disableIPv6(&reason)) {
    std::fprintf(stderr, "client set-up failed: %s\n", reason.c_str());
    return 1;
  }
  const std::string clientDevice = link + "cl" + id, gatewayDevice = link + "gw" + id;
  const std::string& eng = ns.engineNamespace();
  const std::vector<std::string> setUp = {
      "ip -n " + client.name() + " link add " + clientDevice + " type veth peer name " + gatewayDevice + " netns " +
          eng,
      "ip -n " + client.name() + " addr add " + kClientAddress + "/24 dev " + clientDevice,
      "ip -n " + eng + " addr add " + kGatewayAddress + "/24 dev " + gatewayDevice,
      "ip -n " + client.name() + " link set " + clientDevice + " up",
      "ip -n " + eng + " link set " + gatewayDevice + " up",
      client.in(std::string("ip route add default via ") + kGatewayAddress),
      ns.in("sysctl -qw net.ipv4.ip_forward=1"),
      ns.in("sysctl -qw net.ipv4.conf.all.rp_filter=0"),
      ns.inServer(std::string("ip route add 10.204.0.0/24 via ") + kLink),
  };
  // The senders' congestion control (iperf3 -C, both ends): the machine's own unless
  // PLM_BENCH_LOSS_CC names one (bbr, which loss does not slow, or cubic).
  std::string congestion;
  const char* cc = std::getenv("PLM_BENCH_LOSS_CC");
  if (cc && *cc)
    congestion = cc;
  else
    runCommand(ns.inServer("sysctl -n net.ipv4.tcp_congestion_control") + " | tr -d '\\n'", &congestion);
  for (const auto& command : setUp) {
    if (runCommand(command + " 2>&1", &reason) != 0) {
      std::fprintf(stderr, "%s: %s\n", command.c_str(), reason.c_str());
      return 1;
    }
  }
  const std::string share = " -m statistic --mode random --probability " + std::to_string(percent / 100.0) + " -j DROP";
  auto loss = [&](const char* action) {
    runCommand(client.in(std::string("iptables -w ") + action + " OUTPUT -p tcp" + share));
    runCommand(client.in(std::string("iptables -w ") + action + " INPUT -p tcp" + share));
  };
  auto sack = [&](bool on) { runCommand(client.in(std::string("sysctl -qw net.ipv4.tcp_sack=") + (on ? "1" : "0"))); };

  std::vector<Row> rows = {
      {"down, client SACK on", true, true, {}, {}, {}, {}},
      {"up, client SACK on", false, true, {}, {}, {}, {}},
      {"down, client SACK off", true, false, {}, {}, {}, {}},
      {"up, client SACK off", false, false, {}, {}, {}, {}},
  };
  const std::string t = " -t " + std::to_string(seconds) + " -O 1" + (cc && *cc ? std::string(" -C ") + cc : "");
  auto measure = [&](const std::string& target, bool engine) {
    for (Row& row : rows) {
      if (!wanted(rowsWanted ? rowsWanted : "", row)) continue;
      sack(row.sack);
      for (int i = 0; i < runs; i++) {
        const auto run = plm::bench::runIperf(client.in("iperf3 -c " + target + t + (row.down ? " -R" : "")));
        (engine ? row.engine : row.kernel).push_back(run.gbits >= 0 ? run.gbits * 1000 : -1);
        (engine ? row.engineSteal : row.kernelSteal).push_back(run.steal);
      }
    }
    sack(true);
  };

  // The kernel forwarding, before the engine starts.
  loss("-A");
  measure(kServer, false);
  loss("-D");

  if (plm::bench::startEngine(
          ns,  // The client's own link stays outside the device: the engine's replies to it go there.
          "[general]\nexcluded_routes = "
          "10.204.0.0/24\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
          "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n") != 0)
    return 1;
  const std::string fake = plm::bench::fakeAddressOrSay(ns, kName);
  if (fake.empty()) return 1;
  std::string route;
  runCommand(ns.in("ip route get " + fake + " from " + kClientAddress + " iif " + gatewayDevice) + " 2>&1", &route);
  if (route.find("pellumo") == std::string::npos) {
    std::fprintf(stderr, "the client's packets to %s do not reach the engine: %s\n", fake.c_str(), route.c_str());
    return 1;
  }
  std::unique_ptr<plm::test::Peer> capture;
  if (const char* pcap = std::getenv("PLM_BENCH_LOSS_PCAP"); pcap && *pcap) {
    capture = std::make_unique<plm::test::Peer>(
        std::string("exec ") + client.in("tcpdump -i " + clientDevice + " -nn -s 96 -U -w " + pcap + " tcp") +
        " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  loss("-A");
  measure(fake, true);
  loss("-D");
  capture.reset();

  std::printf(
      "forwarded client, %d%% of the TCP packets lost each way on its link, %d s per run, Mbit/s; "
      "the Linux senders' congestion control %s\n",
      percent, seconds, congestion.c_str());
  bool failed = false;
  for (const Row& row : rows) {
    if (row.kernel.empty() && row.engine.empty()) continue;
    std::printf("  %s\n", row.label);
    printRuns("kernel", row.kernel, row.kernelSteal);
    printRuns("engine", row.engine, row.engineSteal);
    std::printf("    engine / kernel (medians): %.2f\n", median(row.engine) / median(row.kernel));
    failed = failed || std::count(row.kernel.begin(), row.kernel.end(), -1.0) > 0 ||
             std::count(row.engine.begin(), row.engine.end(), -1.0) > 0;
  }
  return failed ? 1 : 0;
}
