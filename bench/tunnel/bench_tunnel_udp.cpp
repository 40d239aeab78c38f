// One UDP flow through the whole engine (pellumo-tunnel) beside the bare link it rides:
// iperf3 -u with 1,400-byte datagrams at fixed rates (200 and 500 Mbit/s by default),
// from the namespace whose traffic the engine's TUN device takes to the server
// namespace behind the veth pair, both ways. The bare link runs first, before the engine
// starts (the benchmark refuses to run when the link already passes a TUN device).
// Each row prints the datagrams lost on the bare link and through the engine (as the
// receiving iperf3 counted them) and their difference in percentage points, the CPU
// seconds per GiB received of the whole road (both iperf3 ends, plus the engine's
// process through the engine) and their ratio, the engine's own CPU per GiB, the
// packets the TUN device dropped toward the engine, and the datagrams the engine
// counted as dropped itself (its counts line, SIGUSR1).
//
//   sudo build/bin/bench_tunnel_udp [seconds per run, default 10] [rates, default 200M,500M]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces (default "plmu"; the interfaces take its
// first 4 characters); PLM_BENCH_ENGINE_ENV adds VAR=value words to the engine's
// environment.
//
// "up" is the device sending, "down" (-R) the device receiving.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineBenchSetUp.h"
#include "EngineNamespaces.h"
#include "PLMBenchmarkCPU.h"
#include "PLMBenchmarkIperf.h"

using plm::bench::IperfRun;
using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;
constexpr const char* kDatagram = "1400";

// The engine's own count of the datagrams it dropped (its counts line); -1 when it
// logs none.
long engineDrops(const EngineNamespaces& ns) {
  return EngineNamespaces::countIn(ns.countsLine("[PLMUDPStack] Mappings "), "dropped ");
}

struct Row {
  IperfRun run;
  long deviceDrops = 0;
  long engineDrops = -1;
};

// One iperf3 UDP run to `target` at `rate`; `engine` (> 0) is measured meanwhile.
Row udpRun(EngineNamespaces& ns, const std::string& target, const std::string& rate, bool down, int seconds,
           pid_t engine) {
  Row row;
  const long devicesBefore = engine > 0 ? ns.deviceDrops() : 0;
  const long engineBefore = engine > 0 ? engineDrops(ns) : -1;
  const std::string command = "iperf3 -c " + target + " -p 5201 -u -l " + kDatagram + " -b " + rate + " -t " +
                              std::to_string(seconds) + (down ? " -R" : "");
  row.run = plm::bench::runIperf(ns.in(command), engine);
  if (engine > 0) {
    row.deviceDrops = ns.deviceDrops() - devicesBefore;
    const long engineAfter = engineDrops(ns);
    row.engineDrops = engineBefore >= 0 && engineAfter >= 0 ? engineAfter - engineBefore : -1;
  }
  return row;
}

std::vector<std::string> ratesFrom(const char* text) {
  std::vector<std::string> rates;
  std::istringstream words(text);
  for (std::string rate; std::getline(words, rate, ',');)
    if (!rate.empty()) rates.push_back(rate);
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::vector<std::string> rates = ratesFrom(argc > 2 ? argv[2] : "200M,500M");
  EngineNamespaces ns;
  if (const int status = plm::bench::prepareEngineBench(ns, {"dnsmasq", "iperf3", "dig", "tc"}, "plmu")) return status;
  ns.waitForServer(5201);

  if (const int status = plm::bench::refuseWhenTheLinkPassesAnEngine(ns)) return status;
  const char* dirs[2] = {"up", "down"};
  std::vector<Row> bare, ours;
  for (const auto& rate : rates)
    for (int d = 0; d < 2; d++) bare.push_back(udpRun(ns, kServer, rate, d == 1, seconds, -1));

  if (plm::bench::startEngine(
          ns,
          "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
          "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n") != 0)
    return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string target = ns.fakeAddressOf("direct.bench.example");
  for (const auto& rate : rates)
    for (int d = 0; d < 2; d++) ours.push_back(udpRun(ns, target, rate, d == 1, seconds, ns.enginePid()));

  std::printf("\none UDP flow, %s-byte datagrams, %d s per run\n", kDatagram, seconds);
  std::printf("%-14s %9s %9s %9s %6s | %9s %9s %6s | %9s %8s %8s\n", "row", "lost ours", "lost bare", "diff", "aim",
              "CPU ours", "CPU bare", "ratio", "engine", "device", "engine");
  std::printf("%-14s %9s %9s %9s %6s | %9s %9s %6s | %9s %8s %8s\n", "", "%", "%", "points", "", "s/GiB", "s/GiB", "",
              "CPU s/GiB", "drops", "drops");
  for (size_t i = 0; i < ours.size(); i++) {
    const Row& o = ours[i];
    const Row& b = bare[i];
    const std::string name = rates[i / 2] + " " + dirs[i % 2];
    const std::string engineDropsText = o.engineDrops >= 0 ? std::to_string(o.engineDrops) : "n/a";
    std::printf("%-14s %9.2f %9.2f %9.2f %6s | %9.2f %9.2f %6.2f | %9.2f %8ld %8s\n", name.c_str(), o.run.lostPercent(),
                b.run.lostPercent(), o.run.lostPercent() - b.run.lostPercent(), "<=1", o.run.cpuPerGiB(),
                b.run.cpuPerGiB(), plm::bench::ratio(o.run.cpuPerGiB(), b.run.cpuPerGiB()), o.run.clientCPUPerGiB(),
                o.deviceDrops, engineDropsText.c_str());
  }
  std::printf("(datagrams sent per run, ours / bare:");
  for (size_t i = 0; i < ours.size(); i++) std::printf(" %ld/%ld", ours[i].run.packets, bare[i].run.packets);
  std::printf("; Mbit/s received:");
  for (size_t i = 0; i < ours.size(); i++) std::printf(" %.0f/%.0f", ours[i].run.gbits * 1e3, bare[i].run.gbits * 1e3);
  std::printf(")\n(CPU: both iperf3 ends, plus the engine's process through the engine)\n");
  ns.stopEngine(SIGTERM);
  return 0;
}
