#pragma once
// One iperf3 client run for the benchmarks that carry iperf3 through a client of ours or
// a peer's: its speed and bytes as the receiver saw them, the CPU of both iperf3 ends,
// and the CPU of the client process and the servers the bytes went through meanwhile.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PLMBenchmarkCPU.h"
#include "PLMTestSupport.h"

namespace plm::bench {

struct IperfRun {
  double gbits = -1;  // receiver-side Gbit/s, -1 when the run failed
  double bytes = 0;
  double seconds = 0;  // the receiver's seconds of the test
  double wall = 0;     // the whole run's, iperf3's start and end among them
  // Both iperf3 ends' own CPU seconds (the kernel's work for their sockets is theirs).
  double iperfCPU = 0;
  // The CPU seconds of the process that carried the bytes (the engine, ss-local, ...).
  double clientCPU = 0;
  long retransmits = 0;
  // The servers' busy share of one core each, summed, over the run, and the busiest
  // one's alone (beside the sum it shows how evenly the streams were spread).
  double serverCores = 0;
  double busiestServerCores = 0;
  // The slowest second of the run (Gbit/s): a stall shows here.
  double slowest = 1e18;
  // Processors the host took from this machine over the run, on average.
  double steal = 0;
  // UDP runs: the datagrams the sender sent and those the receiver never saw.
  long packets = 0;
  long lostPackets = 0;
  double lostPercent() const { return packets > 0 ? 100.0 * double(lostPackets) / double(packets) : 0; }
  // Both iperf3 ends and the client: the whole road's CPU per GiB.
  double cpuPerGiB() const { return perGiB(iperfCPU + clientCPU, bytes); }
  double clientCPUPerGiB() const { return perGiB(clientCPU, bytes); }
};

// Runs `command` (an iperf3 client, -J is added) and reads its report; `client` (> 0)
// and `servers` are measured meanwhile.
inline IperfRun runIperf(const std::string& command, pid_t client = -1, const std::vector<pid_t>& servers = {}) {
  IperfRun run;
  std::string out;
  nlohmann::json report;
  for (int attempt = 0;; attempt++) {
    const double clientBefore = client > 0 ? processCPUSeconds(client) : 0;
    const double stealBefore = hostStealSeconds();
    const auto started = std::chrono::steady_clock::now();
    std::vector<BusyShare> busy;
    for (pid_t server : servers) busy.emplace_back(server);
    out.clear();
    const int status = plm::test::runCommand(command + " -J 2>/dev/null", &out);
    report = nlohmann::json::parse(out, nullptr, false);
    // The last run's end may still be on its way to the server through a busy proxy:
    // the server then turns the next test away, and a moment later takes it.
    const std::string error = report.is_object() ? report.value("error", std::string()) : std::string();
    if (error.find("server is busy") != std::string::npos && attempt < 5) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (status != 0 && !report.is_object()) {
      std::fprintf(stderr, "iperf3 failed: %s\n", out.substr(0, 400).c_str());
      return run;
    }
    if (client > 0) run.clientCPU = processCPUSeconds(client) - clientBefore;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    run.wall = took.count();
    run.steal = took.count() > 0 ? (hostStealSeconds() - stealBefore) / took.count() : 0;
    for (const BusyShare& server : busy) {
      const double cores = server.cores();
      run.serverCores += cores;
      run.busiestServerCores = std::max(run.busiestServerCores, cores);
    }
    break;
  }
  const auto received = report.is_object() ? report.value("/end/sum_received/bits_per_second"_json_pointer, -1.0) : -1;
  if (received < 0) {
    // iperf3 names what went wrong at the end of its report, after every stream.
    const std::string error = report.is_object() ? report.value("error", std::string()) : std::string();
    std::fprintf(stderr, "iperf3 gave no result: %s\n", error.empty() ? out.substr(0, 400).c_str() : error.c_str());
    return run;
  }
  run.gbits = received / 1e9;
  run.bytes = report.value("/end/sum_received/bytes"_json_pointer, 0.0);
  run.seconds = report.value("/end/sum_received/seconds"_json_pointer, 0.0);
  run.iperfCPU = (report.value("/end/cpu_utilization_percent/host_total"_json_pointer, 0.0) +
                  report.value("/end/cpu_utilization_percent/remote_total"_json_pointer, 0.0)) /
                 100 * run.seconds;
  run.retransmits = report.value("/end/sum_sent/retransmits"_json_pointer, 0L);
  run.packets = report.value("/end/sum_received/packets"_json_pointer, 0L);
  run.lostPackets = report.value("/end/sum_received/lost_packets"_json_pointer, 0L);
  for (const auto& interval : report.value("intervals", nlohmann::json::array()))
    run.slowest = std::min(run.slowest, interval.value("/sum/bits_per_second"_json_pointer, 0.0) / 1e9);
  return run;
}

// Runs of one road taken apart in time (slices of a row) as if they were one run: the
// bytes over the seconds, the CPU and counts summed, the shares over the wall seconds.
// A failed run fails the whole.
inline IperfRun combinedRun(const std::vector<IperfRun>& runs) {
  IperfRun all;
  if (runs.empty()) return all;
  double stealSeconds = 0, serverSeconds = 0, busiestSeconds = 0;
  for (const IperfRun& run : runs) {
    if (run.gbits < 0) return IperfRun{};
    all.bytes += run.bytes;
    all.seconds += run.seconds;
    all.wall += run.wall;
    all.iperfCPU += run.iperfCPU;
    all.clientCPU += run.clientCPU;
    all.retransmits += run.retransmits;
    all.packets += run.packets;
    all.lostPackets += run.lostPackets;
    all.slowest = std::min(all.slowest, run.slowest);
    stealSeconds += run.steal * run.wall;
    serverSeconds += run.serverCores * run.wall;
    busiestSeconds += run.busiestServerCores * run.wall;
  }
  all.gbits = all.seconds > 0 ? all.bytes * 8 / all.seconds / 1e9 : 0;
  if (all.wall > 0) {
    all.steal = stealSeconds / all.wall;
    all.serverCores = serverSeconds / all.wall;
    all.busiestServerCores = busiestSeconds / all.wall;
  }
  return all;
}

}  // namespace plm::bench
