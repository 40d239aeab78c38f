// The whole engine (pellumo-tunnel) on the road a user's traffic takes: iperf3 in a
// namespace whose traffic the engine's TUN device takes, to a server namespace behind
// a veth pair, direct and through ss-server; beside it, in the same run, loopback
// iperf3, the bare veth link, and the client a user would pick instead of the engine
// for the proxied road: ss-local's SOCKS port (iperf3 pointed at it by proxychains4).
// Then the engine's resident memory idle and under 100 parallel streams.
//
//   sudo build/bin/bench_tunnel_engine [seconds per run, default 10]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces and interfaces (default "plm", at most 6
// characters); PLM_BENCH_ENGINE_ENV adds VAR=value words to the engine's environment.
//
// "up" is the device sending, "down" (-R) the device receiving.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "EngineNamespaces.h"

using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;

// The slowest second of the runs so far (Gbit/s): a stall shows here.
double gSlowest = 1e18;

// Receiver-side Gbit/s of one iperf3 run, or -1.
double iperf(const std::string& client) {
  std::string out;
  if (runCommand(client + " -J 2>/dev/null", &out) != 0) {
    std::fprintf(stderr, "iperf3 failed: %s\n", out.substr(0, 400).c_str());
    return -1;
  }
  const auto report = nlohmann::json::parse(out, nullptr, false);
  const auto received = report.is_object() ? report.value("/end/sum_received/bits_per_second"_json_pointer, -1.0) : -1;
  if (received < 0) {
    std::fprintf(stderr, "iperf3 gave no result: %s\n", out.substr(0, 400).c_str());
    return -1;
  }
  for (const auto& interval : report.value("intervals", nlohmann::json::array()))
    gSlowest = std::min(gSlowest, interval.value("/sum/bits_per_second"_json_pointer, 0.0) / 1e9);
  return received / 1e9;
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

std::string fakeAddressOf(const EngineNamespaces& ns, const std::string& name) {
  std::string address = ns.dig("+short " + name + " A");
  while (!address.empty() && address.back() == '\n') address.pop_back();
  return address;
}

double ratio(double a, double b) {
  return a > 0 && b > 0 ? a / b : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root: it creates network namespaces and runs the engine there\n");
    return 2;
  }
  for (const char* program : {"dnsmasq", "ss-server", "ss-local", "iperf3", "proxychains4", "dig"}) {
    if (!plm::test::haveProgram(program)) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps.sh installs it)\n", program);
      return 2;
    }
  }
  EngineNamespaces ns;
  std::string reason;
  const char* prefix = std::getenv("PLM_BENCH_NETNS_PREFIX");
  if (!ns.build({}, std::string("--address=/bench.example/") + kServer, &reason, prefix ? prefix : "plm")) {
    std::fprintf(stderr, "set-up failed: %s\n", reason.c_str());
    return 1;
  }
  ns.startInServer(std::string("iperf3 -s -B ") + kServer + " -p 5201");
  ns.startInServer("iperf3 -s -B 127.0.0.1 -p 5202");
  ns.startInServer(std::string("ss-server -s ") + kServer + " -p 8388 -k bench-engine -m aes-128-gcm");
  for (uint16_t port : {5201, 5202, 8388}) ns.waitForServer(port);
  const std::string t = " -t " + std::to_string(seconds);
  const std::string to = std::string(" -p 5201") + t;

  // Before the engine runs: loopback, the bare link, and ss-local's SOCKS port.
  double loopback[2], link[2], ssLocal[2];
  loopback[0] = iperf(ns.inServer("iperf3 -c 127.0.0.1 -p 5202" + t));
  loopback[1] = iperf(ns.inServer("iperf3 -c 127.0.0.1 -p 5202 -R" + t));
  link[0] = iperf(ns.in(std::string("iperf3 -c ") + kServer + to));
  link[1] = iperf(ns.in(std::string("iperf3 -c ") + kServer + to + " -R"));
  {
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
    const std::string client = "proxychains4 -q -f " + conf + " iperf3 -c " + kServer + to;
    ssLocal[0] = iperf(ns.in(client));
    ssLocal[1] = iperf(ns.in(client + " -R"));
  }

  ns.writeConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "shadowsocks = " +
      std::string(kServer) +
      ":8388, method = aes-128-gcm, password = bench-engine, tag = SS\n"
      "[filter_local]\nhost-suffix, ss.bench.example, SS\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  if (const char* environment = std::getenv("PLM_BENCH_ENGINE_ENV")) ns.setEngineEnvironment(environment);
  if (!ns.startServing(&reason)) {
    std::fprintf(stderr, "the engine did not start: %s\n", reason.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Resident idle = residentOf(ns.enginePid());
  const std::string direct = fakeAddressOf(ns, "direct.bench.example");
  const std::string proxied = fakeAddressOf(ns, "ss.bench.example");
  double engineDirect[2], engineProxied[2];
  gSlowest = 1e18;
  engineDirect[0] = iperf(ns.in("iperf3 -c " + direct + to));
  engineDirect[1] = iperf(ns.in("iperf3 -c " + direct + to + " -R"));
  engineProxied[0] = iperf(ns.in("iperf3 -c " + proxied + to));
  engineProxied[1] = iperf(ns.in("iperf3 -c " + proxied + to + " -R"));

  // 100 parallel streams, the sample with the largest private part while they run,
  // each direction apart (up: bytes on their way to the sockets; down: to the device).
  std::atomic<bool> running{true};
  std::atomic<int> direction{0};
  Resident busiest[2];
  int mostThreads = 0;
  std::thread sampler([&] {
    while (running) {
      const Resident now = residentOf(ns.enginePid());
      Resident& peak = busiest[direction];
      if (now.privateMiB() > peak.privateMiB()) peak = now;
      mostThreads = std::max(mostThreads, now.threads);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const double hundred = iperf(ns.in("iperf3 -c " + direct + " -P 100" + to));
  direction = 1;
  const double hundredDown = iperf(ns.in("iperf3 -c " + direct + " -P 100 -R" + to));
  running = false;
  sampler.join();
  const Resident& busiestOfAll = busiest[0].privateMiB() >= busiest[1].privateMiB() ? busiest[0] : busiest[1];
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Resident after = residentOf(ns.enginePid());
  // The same 100 streams over the bare link.
  const double hundredLink = iperf(ns.in(std::string("iperf3 -c ") + kServer + " -P 100" + to));
  const double hundredLinkDown = iperf(ns.in(std::string("iperf3 -c ") + kServer + " -P 100 -R" + to));

  std::printf("%-34s %10s %10s\n", "Gbit/s", "up", "down");
  std::printf("%-34s %10.2f %10.2f\n", "loopback iperf3", loopback[0], loopback[1]);
  std::printf("%-34s %10.2f %10.2f\n", "veth link, no engine", link[0], link[1]);
  std::printf("%-34s %10.2f %10.2f\n", "engine TUN, direct", engineDirect[0], engineDirect[1]);
  std::printf("%-34s %10.2f %10.2f\n", "  ratio to loopback (aim >= 0.5)", ratio(engineDirect[0], loopback[0]),
              ratio(engineDirect[1], loopback[1]));
  std::printf("%-34s %10.2f %10.2f\n", "  ratio to the veth (aim >= 0.8)", ratio(engineDirect[0], link[0]),
              ratio(engineDirect[1], link[1]));
  std::printf("%-34s %10.2f %10.2f\n", "engine TUN, through ss-server", engineProxied[0], engineProxied[1]);
  std::printf("%-34s %10.2f %10.2f\n", "ss-local SOCKS port, ss-server", ssLocal[0], ssLocal[1]);
  std::printf("%-34s %10.2f %10.2f\n", "  ratio engine / ss-local", ratio(engineProxied[0], ssLocal[0]),
              ratio(engineProxied[1], ssLocal[1]));
  std::printf("%-34s %10.2f %10.2f\n", "engine TUN, direct, 100 streams", hundred, hundredDown);
  std::printf("%-34s %10.2f %10.2f\n", "veth link, 100 streams", hundredLink, hundredLinkDown);
  std::printf("%-34s %10.2f %10.2f\n", "  ratio to the veth (aim >= 0.8)", ratio(hundred, hundredLink),
              ratio(hundredDown, hundredLinkDown));
  std::printf("%-34s %10.2f\n", "slowest second through the engine", gSlowest);
  std::printf("engine memory idle:             %s (aim: private <= 20)\n", idle.text().c_str());
  std::printf("engine memory under 100 streams: %s (aim: private <= 40)\n", busiestOfAll.text().c_str());
  std::printf("  peak while up:                 %s\n", busiest[0].text().c_str());
  std::printf("  peak while down:               %s\n", busiest[1].text().c_str());
  std::printf("engine memory after:            %s\n", after.text().c_str());
  std::printf("engine threads: idle %d, at most %d under 100 streams, %d after\n", idle.threads, mostThreads,
              after.threads);
  ns.stopEngine(SIGTERM);
  return 0;
}
