// The whole engine (pellumo-tunnel) on the road a user's traffic takes: iperf3 in a
// namespace whose traffic the engine's TUN device takes, to a server namespace behind
// a veth pair, direct (one stream and 100) and through ss-server. Its peers are
// measured in the same run: loopback iperf3 and the client a user would pick instead
// of the engine for the proxied road, ss-local's SOCKS port (iperf3 pointed at it by
// proxychains4), before the engine starts (so nothing of theirs passes the engine);
// the bare veth link (one stream and 100) on a second pair of namespaces no engine
// enters, by turns with the engine in slices of 1 s (2 s from 10 s a run on), so
// that a host whose speed changes from minute to minute moves both sides of a pair
// alike. Each direct row also prints the median and spread of its slice pairs'
// ratios (an engine slice over the mean of the bare slices either side of it); the
// row's own figures are its slices combined. Each row of the engine's aims is printed
// as a ratio to its peer, with CPU seconds per GiB of both sides; the ss-server rows
// also with ss-server's busy share of one core over either side's run (near 1 its one
// thread sets the pace). Then the engine's resident memory idle and under 100
// parallel streams.
//
//   sudo build/bin/bench_tunnel_engine [seconds per run, default 10]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces (default "plm"; the interfaces take its
// first 4 characters); PLM_BENCH_ENGINE_ENV adds VAR=value words to the engine's
// environment; PLM_BENCH_ONE_STREAM_ONLY=1 runs the one-stream direct rows and the bare
// link's alone (about 40 s a run at 6 s per row, for catching a run's slow mode);
// PLM_BENCH_SLICE_SECONDS sets the slices' length (whole seconds: iperf3's -t).
//
// "up" is the device sending, "down" (-R) the device receiving.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineBenchSetUp.h"
#include "EngineNamespaces.h"
#include "PLMBenchmarkCPU.h"
#include "PLMBenchmarkIperf.h"

using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;

using Run = plm::bench::IperfRun;

// The slowest second of the runs through the engine so far (Gbit/s): a stall shows here.
double gSlowest = 1e18;

// One iperf3 run; `engine` (> 0) and `server` are measured meanwhile. A run through the
// engine counts toward its slowest second.
Run iperf(const std::string& client, pid_t engine = -1, bool throughEngine = true, pid_t server = -1) {
  Run run = plm::bench::runIperf(client, engine, server > 0 ? std::vector<pid_t>{server} : std::vector<pid_t>{});
  if (throughEngine && run.gbits >= 0) gSlowest = std::min(gSlowest, run.slowest);
  return run;
}

// A direct row measured in slices: the bare link and the engine by turns, `slices`
// runs through the engine between slices + 1 of the bare link. A host that changes
// speed between two slices moves the pair's ratio far less than it moves one long run
// of each, made a minute apart.
struct Sliced {
  Run engine, bare;            // each side's slices as one run
  std::vector<double> ratios;  // an engine slice over the mean of the bare slices either side
  double bareLow = 0, bareHigh = 0;
  std::string series;  // every slice's Gbit/s in the order run, "b" bare, "e" the engine
};

Sliced sliced(const EngineNamespaces& bare, const std::string& bareArguments, const EngineNamespaces& ns,
              const std::string& engineArguments, pid_t engine, int slices) {
  std::vector<Run> bareRuns, engineRuns;
  bareRuns.push_back(iperf(bare.in("iperf3 -c " + bareArguments), -1, false));
  for (int i = 0; i < slices; i++) {
    engineRuns.push_back(iperf(ns.in("iperf3 -c " + engineArguments), engine));
    bareRuns.push_back(iperf(bare.in("iperf3 -c " + bareArguments), -1, false));
  }
  Sliced row;
  row.engine = plm::bench::combinedRun(engineRuns);
  row.bare = plm::bench::combinedRun(bareRuns);
  for (int i = 0; i < slices; i++) {
    const double before = bareRuns[size_t(i)].gbits, after = bareRuns[size_t(i) + 1].gbits;
    if (engineRuns[size_t(i)].gbits >= 0 && before > 0 && after > 0)
      row.ratios.push_back(engineRuns[size_t(i)].gbits / ((before + after) / 2));
  }
  row.bareLow = 1e18;
  for (const Run& run : bareRuns) {
    if (run.gbits < 0) continue;
    row.bareLow = std::min(row.bareLow, run.gbits);
    row.bareHigh = std::max(row.bareHigh, run.gbits);
  }
  if (row.bareHigh == 0) row.bareLow = 0;
  char word[32];
  for (size_t i = 0; i < bareRuns.size(); i++) {
    std::snprintf(word, sizeof word, "%sb %.2f", i ? " " : "", bareRuns[i].gbits);
    row.series += word;
    if (i < engineRuns.size()) {
      std::snprintf(word, sizeof word, " e %.2f", engineRuns[i].gbits);
      row.series += word;
    }
  }
  return row;
}

// The line under a direct row: its slice pairs' median ratio under the row's ratio,
// their spread and the bare slices' own. A row that did not run (one of the runs that
// measure some rows alone) has none.
void printSliced(const Sliced& row, const char* aim, int sliceSeconds) {
  if (row.ratios.empty()) return;
  const auto [low, high] = std::minmax_element(row.ratios.begin(), row.ratios.end());
  std::printf("%-44s %9s %9s %7.2f %7s | %zu pairs of %d s slices: %.2f-%.2f; bare slices %.2f-%.2f Gbit/s\n",
              "  paired slices, median", "", "", plm::bench::median(row.ratios), aim, row.ratios.size(), sliceSeconds,
              *low, *high, row.bareLow, row.bareHigh);
  std::printf("    slices (Gbit/s, b bare, e engine): %s\n", row.series.c_str());
}

// Resident memory of a process in MiB, from /proc/PID/status: the whole (VmRSS) and
// its anonymous, file-backed and shared-memory parts. What the engine holds for itself
// alone is the anonymous and shared-memory part (file pages can be dropped and read
// again).
struct Resident {
  double rss = -1, anon = -1, file = -1, shmem = -1;
  int threads = -1;
  double privateMiB() const { return anon + shmem; }
  std::string text() const {
    char out[200];
    std::snprintf(out, sizeof out,
                  "VmRSS %.1f, RssAnon %.1f, RssFile %.1f, RssShmem %.1f, private %.1f MiB, %d threads", rss, anon,
                  file, shmem, privateMiB(), threads);
    return out;
  }
};

Resident residentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Resident r;
  std::string line;
  auto field = [&](const char* name, double& into) {
    const size_t n = std::strlen(name);
    if (line.compare(0, n, name) == 0) into = std::atof(line.c_str() + n) / 1024.0;
  };
  while (std::getline(status, line)) {
    field("VmRSS:", r.rss);
    field("RssAnon:", r.anon);
    field("RssFile:", r.file);
    field("RssShmem:", r.shmem);
    if (line.compare(0, 8, "Threads:") == 0) r.threads = std::atoi(line.c_str() + 8);
  }
  return r;
}

// Where a process's private pages lie, from /proc/PID/smaps (MiB of anonymous pages):
// the main heap, the other threads' malloc heaps (anonymous mappings starting on the
// 64 MiB boundary glibc aligns them to), thread stacks and the rest (the memory pools'
// mappings, blocks mapped on their own, libraries' written pages).
struct PrivateParts {
  double heap = 0, threadHeaps = 0, stacks = 0, other = 0;
  int threadHeapCount = 0;
  std::string text() const {
    char out[200];
    std::snprintf(out, sizeof out, "main heap %.1f, %d thread heaps %.1f, stacks %.1f, other %.1f MiB", heap,
                  threadHeapCount, threadHeaps, stacks, other);
    return out;
  }
};

PrivateParts privatePartsOf(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  PrivateParts parts;
  double* into = nullptr;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    int pathAt = 0;
    // A mapping's head line: "start-end perms offset device inode [path]".
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathAt) == 2 && pathAt > 0) {
      const std::string path = line.substr(size_t(pathAt));
      const bool threadHeap = path.empty() && start % (64ul << 20) == 0;
      const bool stack = path == "[stack]" || (path.empty() && end - start == (8ul << 20));
      into = path == "[heap]" ? &parts.heap : threadHeap ? &parts.threadHeaps : stack ? &parts.stacks : &parts.other;
      if (threadHeap) parts.threadHeapCount++;
    } else if (into != nullptr && line.compare(0, 10, "Anonymous:") == 0) {
      *into += std::atof(line.c_str() + 10) / 1024.0;
    }
  }
  return parts;
}

// The kernel's TCP counters of a namespace (/proc/net/snmp and /proc/net/netstat: a
// line of names, then a line of values, per group), as "Group:Name" -> value.
using Counters = std::map<std::string, long>;
Counters tcpCounters(const std::string& inNamespace) {
  std::string out;
  runCommand(inNamespace + " 2>/dev/null", &out);
  Counters counters;
  std::istringstream lines(out);
  std::string names, values;
  while (std::getline(lines, names) && std::getline(lines, values)) {
    std::istringstream n(names), v(values);
    std::string group, name, value;
    n >> group;
    v >> value;
    while (n >> name && v >> value) counters[group + name] = std::atol(value.c_str());
  }
  return counters;
}

// Where the segments of a run were lost or held back: the counters that moved, of the
// engine's namespace (the device's TCP ends and the engine's sockets) and the server's.
struct LossWatch {
  Counters engine[2], server[2];  // before and after the run
  void take(const EngineNamespaces& ns, int when) {
    const std::string read = "cat /proc/net/snmp /proc/net/netstat";
    engine[when] = tcpCounters(ns.in(read));
    server[when] = tcpCounters(ns.inServer(read));
  }
  void print(const char* name) const {
    static const char* kWatched[] = {"Tcp:RetransSegs",
                                     "TcpExt:TCPLossProbes",
                                     "TcpExt:TCPTimeouts",
                                     "TcpExt:TCPFastRetrans",
                                     "TcpExt:TCPSlowStartRetrans",
                                     "TcpExt:TCPLostRetransmit",
                                     "TcpExt:TCPSackRecovery",
                                     "TcpExt:TCPSpuriousRTOs",
                                     "TcpExt:TCPDSACKRecv",
                                     "TcpExt:TCPDSACKOldSent",
                                     "TcpExt:TCPOFOQueue",
                                     "TcpExt:TCPOFODrop",
                                     "TcpExt:TCPRcvQDrop",
                                     "TcpExt:PruneCalled",
                                     "TcpExt:RcvPruned",
                                     "TcpExt:TCPBacklogDrop",
                                     "TcpExt:TCPZeroWindowDrop",
                                     "TcpExt:TCPToZeroWindowAdv",
                                     "TcpExt:TCPWantZeroWindowAdv",
                                     "TcpExt:TCPRcvCoalesce",
                                     "TcpExt:TCPSACKReorder",
                                     "TcpExt:TCPLossUndo",
                                     "TcpExt:TCPLossProbeRecovery",
                                     "TcpExt:TCPSpuriousRtxHostQueues",
                                     "Ip:InDiscards",
                                     "Ip:OutDiscards"};
    std::printf("%s:", name);
    for (const char* counter : kWatched) {
      auto delta = [&](const Counters* of) {
        const auto a = of[1].find(counter), b = of[0].find(counter);
        return (a == of[1].end() ? 0 : a->second) - (b == of[0].end() ? 0 : b->second);
      };
      const long e = delta(engine), s = delta(server);
      if (e != 0 || s != 0) std::printf(" %s %ld/%ld", std::strchr(counter, ':') + 1, e, s);
    }
    std::printf("  (engine's namespace / server's)\n");
  }
};

void printHeader() {
  std::printf("\n%-44s %9s %9s %7s %7s | %9s %9s %6s %7s\n", "row (Gbit/s; CPU seconds per GiB)", "ours", "peer",
              "ratio", "aim", "CPU ours", "CPU peer", "ratio", "aim");
}

// One row of the issue's table: our figure beside its peer's, measured in this run.
void printRow(const std::string& name, const Run& ours, const Run& peer, const char* aim, const char* cpuAim,
              double oursCPUPerGiB, double peerCPUPerGiB) {
  std::printf("%-44s %9.2f %9.2f %7.2f %7s | %9.2f %9.2f %6.2f %7s\n", name.c_str(), ours.gbits, peer.gbits,
              plm::bench::ratio(ours.gbits, peer.gbits), aim, oursCPUPerGiB, peerCPUPerGiB,
              plm::bench::ratio(oursCPUPerGiB, peerCPUPerGiB), cpuAim);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  EngineNamespaces ns;
  if (const int status = plm::bench::prepareEngineBench(
          ns, {"dnsmasq", "ss-server", "ss-local", "iperf3", "proxychains4", "dig"}, "plm"))
    return status;
  std::string reason;
  ns.startInServer("iperf3 -s -B 127.0.0.1 -p 5202");
  // Started here rather than among the namespaces' servers: its rows read its CPU.
  const plm::test::Peer ssServer(
      std::vector<std::string>{"ss-server", "-s", kServer, "-p", "8388", "-k", "bench-engine", "-m", "aes-128-gcm"},
      ns.serverSide());
  // The bare link's own pair, up beside the engine's from here to the end.
  EngineNamespaces bare;
  if (const int status = plm::bench::prepareBareLink(bare, ns)) return status;
  for (uint16_t port : {5201, 5202, 8388}) ns.waitForServer(port);
  bare.waitForServer(5201);
  const std::string t = " -t " + std::to_string(seconds);
  const std::string to = std::string(" -p 5201") + t;
  const char* sliceWord = std::getenv("PLM_BENCH_SLICE_SECONDS");
  const int sliceSeconds = sliceWord ? std::max(1, std::atoi(sliceWord)) : seconds >= 10 ? 2 : 1;
  const int slices = std::max(2, (seconds + sliceSeconds / 2) / sliceSeconds);
  const std::string slice = std::string(" -p 5201 -t ") + std::to_string(sliceSeconds);

  // Before the engine runs: loopback and ss-local's SOCKS port. The link must not pass
  // a TUN device yet, nor ever the bare link's.
  if (const int status = plm::bench::refuseWhenTheLinkPassesAnEngine(ns)) return status;
  if (const int status = plm::bench::refuseWhenTheLinkPassesAnEngine(bare)) return status;
  // PLM_BENCH_HUNDRED_ONLY=1 runs the 100-stream rows alone (the others print -1).
  const char* hundredOnlyWord = std::getenv("PLM_BENCH_HUNDRED_ONLY");
  const bool all = !(hundredOnlyWord && std::atoi(hundredOnlyWord) != 0);
  // PLM_BENCH_ONE_STREAM_ONLY=1 runs the bare link's and the engine's one-stream direct rows alone.
  const char* oneOnlyWord = std::getenv("PLM_BENCH_ONE_STREAM_ONLY");
  const bool oneOnly = all && oneOnlyWord && std::atoi(oneOnlyWord) != 0;
  Run loopback[2], link[2], linkHundred[2], ssLocal[2];
  if (all) {
    loopback[0] = iperf(ns.inServer("iperf3 -c 127.0.0.1 -p 5202" + t), -1, false);
    loopback[1] = iperf(ns.inServer("iperf3 -c 127.0.0.1 -p 5202 -R" + t), -1, false);
  }
  if (all && !oneOnly) {
    const std::string conf = ns.home() + "/proxychains.conf";
    std::ofstream(conf) << "strict_chain\nquiet_mode\ntcp_read_time_out 15000\ntcp_connect_time_out 8000\n"
                           "[ProxyList]\nsocks5 127.0.0.1 1080\n";
    plm::test::Peer local(
        "exec " +
        ns.in(std::string("ss-local -s ") + kServer + " -p 8388 -l 1080 -b 127.0.0.1 -k bench-engine -m aes-128-gcm") +
        " >/dev/null 2>&1");
    for (int i = 0; i < 250; i++) {
      if (runCommand(ns.in("ss -Hltn 'sport = :1080'") + " | grep -q LISTEN") == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ss-local is the peer's client here: its CPU stands where the engine's does.
    const std::string client = "proxychains4 -q -f " + conf + " iperf3 -c " + kServer + to;
    ssLocal[0] = iperf(ns.in(client), local.pid(), false, ssServer.pid());
    ssLocal[1] = iperf(ns.in(client + " -R"), local.pid(), false, ssServer.pid());
  }

  if (plm::bench::startEngine(
          ns,
          "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
          "shadowsocks = " +
              std::string(kServer) +
              ":8388, method = aes-128-gcm, password = bench-engine, tag = SS\n"
              "[filter_local]\nhost-suffix, ss.bench.example, SS\nfinal, direct\n[rewrite_local]\n[mitm]\n") != 0)
    return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const pid_t engine = ns.enginePid();
  const Resident idle = residentOf(engine);
  const PrivateParts idleParts = privatePartsOf(engine);
  const std::string direct = ns.fakeAddressOf("direct.bench.example");
  const std::string proxied = ns.fakeAddressOf("ss.bench.example");
  Run engineDirect[2], engineProxied[2], engineHundred[2];
  Sliced directSliced[2], hundredSliced[2];
  long drops[2] = {0, 0};
  for (int d = 0; d < 2 && all; d++) {
    directSliced[d] =
        sliced(bare, kServer + slice + (d ? " -R" : ""), ns, direct + slice + (d ? " -R" : ""), engine, slices);
    engineDirect[d] = directSliced[d].engine;
    link[d] = directSliced[d].bare;
  }
  if (all && !oneOnly) {
    engineProxied[0] = iperf(ns.in("iperf3 -c " + proxied + to), engine, true, ssServer.pid());
    engineProxied[1] = iperf(ns.in("iperf3 -c " + proxied + to + " -R"), engine, true, ssServer.pid());
  }

  // 100 parallel streams, the sample with the largest private part while they run,
  // each direction apart (up: bytes on their way to the sockets; down: to the device).
  std::atomic<bool> running{true};
  std::atomic<int> direction{0};
  Resident busiest[2];
  PrivateParts busiestParts[2];
  int mostThreads = 0;
  std::thread sampler([&] {
    while (running) {
      const Resident now = residentOf(engine);
      Resident& peak = busiest[direction];
      if (now.privateMiB() > peak.privateMiB()) {
        peak = now;
        busiestParts[direction] = privatePartsOf(engine);
      }
      mostThreads = std::max(mostThreads, now.threads);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  LossWatch losses[2], linkLosses[2];
  for (int d = 0; d < 2 && !oneOnly; d++) {
    direction = d;
    const long dropsBefore = ns.deviceDrops();
    losses[d].take(ns, 0);
    linkLosses[d].take(bare, 0);
    const std::string hundred = std::string(" -P 100") + slice + (d ? " -R" : "");
    hundredSliced[d] = sliced(bare, kServer + hundred, ns, direct + hundred, engine, slices);
    engineHundred[d] = hundredSliced[d].engine;
    linkHundred[d] = hundredSliced[d].bare;
    losses[d].take(ns, 1);
    linkLosses[d].take(bare, 1);
    drops[d] = ns.deviceDrops() - dropsBefore;
  }
  running = false;
  sampler.join();
  const Resident& busiestOfAll = busiest[0].privateMiB() >= busiest[1].privateMiB() ? busiest[0] : busiest[1];
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Resident after = residentOf(engine);
  const PrivateParts afterParts = privatePartsOf(engine);

  std::printf("%-34s %10s %10s %14s %14s\n", "Gbit/s", "up", "down", "CPU s/GiB up", "CPU s/GiB down");
  auto line = [](const char* name, const Run* runs) {
    std::printf("%-34s %10.2f %10.2f %14.2f %14.2f\n", name, runs[0].gbits, runs[1].gbits, runs[0].cpuPerGiB(),
                runs[1].cpuPerGiB());
  };
  line("loopback iperf3", loopback);
  line("veth link, no engine", link);
  line("veth link, 100 streams, no engine", linkHundred);
  line("engine TUN, direct", engineDirect);
  line("engine TUN, direct, 100 streams", engineHundred);
  line("ss-local SOCKS port, ss-server", ssLocal);
  line("engine TUN, through ss-server", engineProxied);
  std::printf("(CPU: both iperf3 ends, plus the engine or ss-local where one carries the bytes)\n");
  // The engine's process alone: what a change to its road moves, without iperf3's share.
  std::printf("engine's own CPU s/GiB, TUN direct: one stream %.2f up, %.2f down; 100 streams %.2f up, %.2f down\n",
              plm::bench::perGiB(engineDirect[0].clientCPU, engineDirect[0].bytes),
              plm::bench::perGiB(engineDirect[1].clientCPU, engineDirect[1].bytes),
              plm::bench::perGiB(engineHundred[0].clientCPU, engineHundred[0].bytes),
              plm::bench::perGiB(engineHundred[1].clientCPU, engineHundred[1].bytes));
  std::printf("retransmissions through the engine: direct %ld / %ld, ss-server %ld / %ld, 100 streams %ld / %ld\n",
              engineDirect[0].retransmits, engineDirect[1].retransmits, engineProxied[0].retransmits,
              engineProxied[1].retransmits, engineHundred[0].retransmits, engineHundred[1].retransmits);
  std::printf("  on the bare link: %ld / %ld, 100 streams %ld / %ld\n", link[0].retransmits, link[1].retransmits,
              linkHundred[0].retransmits, linkHundred[1].retransmits);
  std::printf("packets the TUN device dropped toward the engine under 100 streams: %ld up, %ld down\n", drops[0],
              drops[1]);
  std::printf("slowest second through the engine: %.2f\n", gSlowest);
  // The road is a chain of threads that wake each other: while the host takes about a
  // processor, each wake-up costs far more and the one-stream rows fall with it.
  std::printf(
      "host's steal (processors) over the runs: bare veth %.2f / %.2f, engine one stream %.2f / %.2f, "
      "100 streams %.2f / %.2f%s\n",
      link[0].steal, link[1].steal, engineDirect[0].steal, engineDirect[1].steal, engineHundred[0].steal,
      engineHundred[1].steal,
      std::max({engineDirect[0].steal, engineDirect[1].steal, engineHundred[0].steal, engineHundred[1].steal}) >= 0.3
          ? "  (the host took time from the engine's rows: they tell of the host)"
          : "");
  const char* hundredNames[2] = {"TCP counters, 100 streams up", "TCP counters, 100 streams down"};
  for (int d = 0; d < 2; d++) {
    losses[d].print(hundredNames[d]);
    linkLosses[d].print("  on the bare link");
  }

  // The issue's rows. The TUN rows compare the whole road's CPU (both iperf3 ends and
  // the engine) with the bare link's (both ends: the kernel's own work); the ss-server
  // row compares the engine's CPU with ss-local's.
  printHeader();
  const char* dirs[2] = {"up", "down"};
  const char* oneStreamAims[2] = {">=0.85", ">=0.9"};
  for (int d = 0; d < 2; d++) {
    printRow(std::string("TUN direct, one stream, vs bare veth, ") + dirs[d], engineDirect[d], link[d],
             oneStreamAims[d], "", engineDirect[d].cpuPerGiB(), link[d].cpuPerGiB());
    printSliced(directSliced[d], oneStreamAims[d], sliceSeconds);
    printRow(std::string("  the same vs loopback, ") + dirs[d], engineDirect[d], loopback[d], "(0.5)", "",
             engineDirect[d].cpuPerGiB(), loopback[d].cpuPerGiB());
  }
  for (int d = 0; d < 2; d++) {
    printRow(std::string("TUN direct, 100 streams, vs bare veth, ") + dirs[d], engineHundred[d], linkHundred[d],
             ">=0.6", "<=2.5", engineHundred[d].cpuPerGiB(), linkHundred[d].cpuPerGiB());
    printSliced(hundredSliced[d], ">=0.6", sliceSeconds);
  }
  // The engine's own CPU per byte under 100 streams against one stream, beside the same
  // ratio of the bare link (both iperf3 ends: the kernel's own cost of many streams).
  for (int d = 0; d < 2; d++) {
    const double one = engineDirect[d].clientCPUPerGiB(), hundred = engineHundred[d].clientCPUPerGiB();
    std::printf("%-44s %9.2f %9.2f %7.2f %7s | bare link %.2f / %.2f = %.2f\n",
                (std::string("engine CPU s/GiB, 100 streams / one, ") + dirs[d]).c_str(), hundred, one,
                plm::bench::ratio(hundred, one), "<=1.0", linkHundred[d].cpuPerGiB(), link[d].cpuPerGiB(),
                plm::bench::ratio(linkHundred[d].cpuPerGiB(), link[d].cpuPerGiB()));
  }
  for (int d = 0; d < 2; d++) {
    printRow(std::string("through ss-server vs ss-local, ") + dirs[d], engineProxied[d], ssLocal[d], ">=1.3", "<=0.7",
             plm::bench::perGiB(engineProxied[d].clientCPU, engineProxied[d].bytes),
             plm::bench::perGiB(ssLocal[d].clientCPU, ssLocal[d].bytes));
    plm::bench::printServerBusy("ss-server", "  ", 44, 9, engineProxied[d].serverCores, ssLocal[d].serverCores);
  }
  std::printf("\nengine memory idle:             %s (aim: private <= 20)\n", idle.text().c_str());
  std::printf("engine memory under 100 streams: %s (aim: private <= 32)\n", busiestOfAll.text().c_str());
  std::printf("  peak while up:                 %s\n", busiest[0].text().c_str());
  std::printf("                                 %s\n", busiestParts[0].text().c_str());
  std::printf("  peak while down:               %s\n", busiest[1].text().c_str());
  std::printf("                                 %s\n", busiestParts[1].text().c_str());
  std::printf("  idle:                          %s\n", idleParts.text().c_str());
  std::printf("engine memory after:            %s\n", after.text().c_str());
  std::printf("                                 %s\n", afterParts.text().c_str());
  std::printf("engine threads: idle %d, at most %d under 100 streams, %d after\n", idle.threads, mostThreads,
              after.threads);
  ns.stopEngine(SIGTERM);

  // The bare link's 100 streams again once the engine is gone, in one run of the row's
  // whole length: how far the link itself moved since its slices.
  if (oneOnly) return 0;
  Run linkHundredAfter[2];
  for (int d = 0; d < 2; d++)
    linkHundredAfter[d] =
        iperf(bare.in(std::string("iperf3 -c ") + kServer + " -P 100" + to + (d ? " -R" : "")), -1, false);
  std::printf(
      "\nveth link, 100 streams, again after the engine: up %.2f (first %.2f), down %.2f (first %.2f); "
      "steal %.2f / %.2f\n",
      linkHundredAfter[0].gbits, linkHundred[0].gbits, linkHundredAfter[1].gbits, linkHundred[1].gbits,
      linkHundredAfter[0].steal, linkHundredAfter[1].steal);
  for (int d = 0; d < 2; d++)
    printRow(std::string("  TUN 100 streams vs the bare veth after, ") + dirs[d], engineHundred[d], linkHundredAfter[d],
             ">=0.6", "<=2.5", engineHundred[d].cpuPerGiB(), linkHundredAfter[d].cpuPerGiB());
  return 0;
}
