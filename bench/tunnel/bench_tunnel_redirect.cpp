// The whole machine's road through a Shadowsocks server: pellumo-tunnel taking a
// namespace's traffic on its TUN device and sending it by a rule to a Shadowsocks
// policy, beside what a Linux user would run instead, ss-redir behind an iptables
// redirect (the kernel's own TCP stack carries the namespace's connections to it).
// Both go to the same ss-server processes, several so that the server side does not
// set the pace: each listens on a port of its own, and a DNAT rule in the server's
// namespace hands the connections to the shared port to them in turn, so eight streams
// always land two on each of four servers (a reuse-port group would spread them by a
// hash of their ports, unevenly and differently from run to run). iperf3 with one stream and with eight, each way;
// each row prints both sides' speed and the CPU seconds per GiB of the process that
// carries the bytes (the engine, ss-redir), iperf3 and the servers left out, and the
// ratios. The peer runs first; the engine starts only after its redirect is gone.
//
//   sudo build/bin/bench_tunnel_redirect [seconds per run, default 10] [ss-server processes, default 4]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces (default "plmr"); PLM_BENCH_ENGINE_ENV
// adds VAR=value words to the engine's environment.
//
// "up" is the namespace sending, "down" (-R) receiving.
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
#include "PLMBenchmarkCPU.h"
#include "PLMBenchmarkIperf.h"

using plm::bench::IperfRun;
using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;
constexpr const char* kMethod = "aes-128-gcm";
constexpr const char* kPassword = "bench-redirect";
constexpr int kRedirectPort = 1081;
constexpr int kServerPort = 8388;  // the one the clients dial; server i listens on kServerPort + 1 + i
constexpr int kStreams[] = {1, 8};

// The iptables rule that sends the namespace's connections to the iperf3 server to
// ss-redir ("-A" adds it, "-D" removes it).
std::string redirectRule(const std::string& action) {
  return "iptables -w -t nat " + action + " OUTPUT -p tcp -d " + kServer + " --dport 5201 -j REDIRECT --to-ports " +
         std::to_string(kRedirectPort);
}

bool waitForLocalListener(const EngineNamespaces& ns, int port) {
  for (int i = 0; i < 250; i++) {
    if (runCommand(ns.in("ss -Hltn 'sport = :" + std::to_string(port) + "'") + " | grep -q LISTEN") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The server namespace's DNAT rules that deal the connections to kServerPort out to the
// `servers` processes in turn: rule i takes every (servers - i)th of what the rules
// before it left, so connection n goes to server n mod servers. The nat table sees
// only a connection's first packet.
std::vector<std::string> roundRobinRules(int servers) {
  std::vector<std::string> rules;
  for (int i = 0; i < servers; i++) {
    std::string rule = "iptables -w -t nat -A PREROUTING -p tcp -d " + std::string(kServer) + " --dport " +
                       std::to_string(kServerPort);
    if (servers - i > 1) rule += " -m statistic --mode nth --every " + std::to_string(servers - i) + " --packet 0";
    rules.push_back(rule + " -j DNAT --to-destination " + kServer + ":" + std::to_string(kServerPort + 1 + i));
  }
  return rules;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int servers = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 4;
  EngineNamespaces ns;
  if (const int status =
          plm::bench::prepareEngineBench(ns, {"dnsmasq", "ss-server", "ss-redir", "iptables", "iperf3", "dig"}, "plmr"))
    return status;
  std::string reason;
  // Started here rather than among the namespaces' servers: the rows read their CPU.
  std::vector<std::unique_ptr<plm::test::Peer>> ssServers;
  std::vector<pid_t> serverPids;
  for (int i = 0; i < servers; i++) {
    ssServers.push_back(std::make_unique<plm::test::Peer>(
        std::vector<std::string>{"ss-server", "-s", kServer, "-p", std::to_string(kServerPort + 1 + i), "-k", kPassword,
                                 "-m", kMethod},
        ns.serverSide()));
    serverPids.push_back(ssServers.back()->pid());
  }
  for (const std::string& rule : roundRobinRules(servers)) {
    std::string out;
    if (runCommand(ns.inServer(rule) + " 2>&1", &out) != 0) {
      std::fprintf(stderr, "the server side's DNAT rule was refused: %s\n", out.c_str());
      return 1;
    }
  }
  ns.waitForServer(5201);
  for (int i = 0; i < servers; i++) ns.waitForServer(uint16_t(kServerPort + 1 + i));
  const std::string t = " -t " + std::to_string(seconds);

  // The peer: ss-redir behind the redirect, every stream count and direction.
  IperfRun redir[2][2];  // [streams][direction]
  {
    plm::test::Peer local("exec " +
                          ns.in("ss-redir -s " + std::string(kServer) + " -p " + std::to_string(kServerPort) + " -l " +
                                std::to_string(kRedirectPort) + " -b 0.0.0.0 -k " + kPassword + " -m " + kMethod) +
                          " >/dev/null 2>&1");
    if (!waitForLocalListener(ns, kRedirectPort)) {
      std::fprintf(stderr, "ss-redir did not listen\n");
      return 1;
    }
    std::string out;
    if (runCommand(ns.in(redirectRule("-A")) + " 2>&1", &out) != 0) {
      std::fprintf(stderr, "the redirect was refused: %s\n", out.c_str());
      return 1;
    }
    for (int s = 0; s < 2; s++)
      for (int d = 0; d < 2; d++)
        redir[s][d] = plm::bench::runIperf(ns.in(std::string("iperf3 -c ") + kServer + " -p 5201 -P " +
                                                 std::to_string(kStreams[s]) + t + (d ? " -R" : "")),
                                           local.pid(), serverPids);
    runCommand(ns.in(redirectRule("-D")) + " 2>/dev/null");
  }

  // Ours: the namespace's traffic on the engine's TUN device, the rule to the policy.
  if (plm::bench::startEngine(
          ns,
          "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
          "shadowsocks = " +
              std::string(kServer) + ":" + std::to_string(kServerPort) + ", method = " + kMethod +
              ", password = " + kPassword +
              ", tag = SS\n"
              "[filter_local]\nhost-suffix, ss.bench.example, SS\nfinal, direct\n[rewrite_local]\n[mitm]\n") != 0)
    return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t engine = ns.enginePid();
  const std::string proxied = ns.fakeAddressOf("ss.bench.example");
  IperfRun ours[2][2];
  for (int s = 0; s < 2; s++)
    for (int d = 0; d < 2; d++)
      ours[s][d] = plm::bench::runIperf(
          ns.in("iperf3 -c " + proxied + " -p 5201 -P " + std::to_string(kStreams[s]) + t + (d ? " -R" : "")), engine,
          serverPids);

  std::printf(
      "%d ss-server processes (%s, connections dealt out in turn); CPU: the engine's or ss-redir's process alone\n",
      servers, kMethod);
  std::printf("\n%-36s %9s %9s %7s %7s | %9s %9s %6s %7s | %11s\n", "row (Gbit/s; CPU seconds per GiB)", "ours",
              "ss-redir", "ratio", "aim", "CPU ours", "CPU peer", "ratio", "aim", "servers' cores (busiest)");
  const char* dirs[2] = {"up", "down"};
  for (int s = 0; s < 2; s++)
    for (int d = 0; d < 2; d++) {
      const IperfRun& o = ours[s][d];
      const IperfRun& p = redir[s][d];
      const bool aimed = kStreams[s] == 8;
      const std::string name = std::to_string(kStreams[s]) + (kStreams[s] == 1 ? " stream, " : " streams, ") + dirs[d];
      std::printf("%-36s %9.2f %9.2f %7.2f %7s | %9.2f %9.2f %6.2f %7s | %5.2f (%4.2f) %5.2f (%4.2f)\n", name.c_str(),
                  o.gbits, p.gbits, plm::bench::ratio(o.gbits, p.gbits), aimed ? ">=2" : "", o.clientCPUPerGiB(),
                  p.clientCPUPerGiB(), plm::bench::ratio(o.clientCPUPerGiB(), p.clientCPUPerGiB()),
                  aimed ? "<=0.5" : "", o.serverCores, o.busiestServerCores, p.serverCores, p.busiestServerCores);
    }
  std::printf(
      "(servers' cores: the ss-server processes' CPU over the run's wall time, ours then the peer's, the busiest "
      "one's alone beside; about %d would mean the servers set the pace, about 1 in brackets that one of them did)\n",
      servers);
  std::printf(
      "retransmissions, ours / ss-redir: 1 stream %ld / %ld up, %ld / %ld down; 8 streams %ld / %ld up, %ld / %ld "
      "down\n",
      ours[0][0].retransmits, redir[0][0].retransmits, ours[0][1].retransmits, redir[0][1].retransmits,
      ours[1][0].retransmits, redir[1][0].retransmits, ours[1][1].retransmits, redir[1][1].retransmits);
  ns.stopEngine(SIGTERM);
  return 0;
}
