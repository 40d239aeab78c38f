// Single-stream iperf3 through the engine's TCP/IP stack (TUN -> stack -> relay ->
// server, in network namespaces of its own) beside plain loopback iperf3, in one run.
//
//   sudo build/bin/bench_tcpip_throughput [seconds per run, default 10]
//
// Prints Gbit/s for each direction and the ratio to loopback. "up" is the device
// sending (the stack receives), "down" the device receiving (the stack sends).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "PLMTCPRelayNamespaces.h"
#include "PLMTestSupport.h"

using plm::test::Peer;
using plm::test::runCommand;

namespace {

// Receiver-side Gbit/s of one iperf3 run, or -1.
double iperf(const std::string& client, const plm::test::SpawnPlace& place) {
  std::string out;
  if (runCommand(client + " -J", &out, place) != 0) {
    std::fprintf(stderr, "iperf3 failed: %s\n", out.c_str());
    return -1;
  }
  const auto report = nlohmann::json::parse(out, nullptr, false);
  if (report.is_discarded() || !report.contains("end")) return -1;
  return report["end"]["sum_received"]["bits_per_second"].get<double>() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root: it creates network namespaces and a TUN device\n");
    return 2;
  }
  const std::string relay =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "plm-tcpip-relay").string();
  tcpiptest::TcpipNamespaces ns;
  std::string reason;
  if (!ns.start(relay, &reason)) {
    std::fprintf(stderr, "set-up failed: %s\n", reason.c_str());
    return 1;
  }
  const std::string t = " -t " + std::to_string(seconds);
  double stack[2], loopback[2];
  {
    Peer server("iperf3 -s -B 10.201.0.2 -p 5201 >/dev/null 2>&1", ns.srvSide());
    ns.waitForServer(5201);
    stack[0] = iperf("iperf3 -c 198.18.0.6 -p 5201" + t, ns.devSide());
    stack[1] = iperf("iperf3 -c 198.18.0.6 -p 5201 -R" + t, ns.devSide());
  }
  {
    Peer server("iperf3 -s -B 127.0.0.1 -p 5202 >/dev/null 2>&1", ns.srvSide());
    ns.waitForServer(5202);
    loopback[0] = iperf("iperf3 -c 127.0.0.1 -p 5202" + t, ns.srvSide());
    loopback[1] = iperf("iperf3 -c 127.0.0.1 -p 5202 -R" + t, ns.srvSide());
  }
  std::printf("%-6s %14s %14s %8s\n", "", "stack Gbit/s", "loopback", "ratio");
  const char* names[] = {"up", "down"};
  for (int i = 0; i < 2; i++)
    std::printf("%-6s %14.2f %14.2f %8.2f\n", names[i], stack[i], loopback[i],
                loopback[i] > 0 ? stack[i] / loopback[i] : 0.0);
  std::printf("relay: %s", ns.stopRelay().c_str());
  return stack[0] > 0 && stack[1] > 0 ? 0 : 1;
}
