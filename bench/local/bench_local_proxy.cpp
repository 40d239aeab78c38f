// The local SOCKS5 port (the TCP path through ss-server) beside ss-local (the client a
// user would pick instead) in front of the same ss-server, in one run: iperf3 upload
// throughput through each (proxychains4 points iperf3 at the port), CPU seconds per
// GiB moved (this process against ss-local's), and new connections per second (greeting,
// CONNECT, one echoed line, close), one client at a time and several at once, with the
// CPU, context switches, system calls (in all and by kind), tasks woken and threads each
// connection cost the port's process and ss-local's (the clients run in a process of
// their own). Prints each figure and our/theirs ratios, and under each row ss-server's
// busy share of one core over either side's run (near 1 the single-threaded server, not
// the client, sets the pace). The port runs as the engine makes it: one listener per TCP
// shard on the same port (SO_REUSEPORT), each shard's path, relays and sockets on a loop
// queue of their own, with the engine's heap setting.
//
//   bench_local_proxy [seconds] [shards] [clients]
//
// shards: by default the count the engine runs without one (one per usable core, at
// most two), taken from the same rule. clients: how many at once in the second
// connection row (eight by default; more shows whether heavier load spreads over the
// shards).
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LocalProxyTestSupport.h"
#include "OutboundTestSupport.h"
#include "PLMBenchmarkCPU.h"
#include "PathTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "paths/PLMSOCKS5ProxyServer.h"
#include "platform/PLMDispatchWatch.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMLinuxTunnelPlatform.h"

namespace plm::test {
namespace {

// The path suites' fixture, used outside a test run.
struct Harness : PathTest {
  void TestBody() override {}
  void begin() {
    SetUp();
    // The test fixture marks every queued block with the test that queued it, which
    // wraps each block of a loop queue in two more allocations; the engine marks none.
    PLMDispatchWatch::setOwner(0);
  }
  void end() { TearDown(); }
  using PathTest::filters;
  using PathTest::policies;
  using PathTest::route;
  using PathTest::services;
  using PathTest::tcpPath;
};

struct Throughput {
  double bitsPerSecond = 0;
  double bytes = 0;
};

// iperf3 upload through the SOCKS5 port at `socksPort`; the JSON's sender summary.
Throughput iperfThrough(uint16_t socksPort, uint16_t iperfPort, int seconds) {
  TemporaryFolder folder;
  folder.write("proxychains.conf",
               "strict_chain\nquiet_mode\ntcp_read_time_out 15000\ntcp_connect_time_out 8000\n[ProxyList]\nsocks5 "
               "127.0.0.1 " +
                   std::to_string(socksPort) + "\n");
  std::string out;
  runCommand("proxychains4 -q -f " + folder.path() + "/proxychains.conf iperf3 -c 127.0.0.1 -p " +
                 std::to_string(iperfPort) + " -t " + std::to_string(seconds) + " -J 2>/dev/null",
             &out);
  Throughput t;
  const auto sum = out.find("\"sum_sent\"");
  if (sum == std::string::npos) return t;
  auto number = [&](const std::string& key) {
    const auto at = out.find("\"" + key + "\":", sum);
    return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + key.size() + 3);
  };
  t.bytes = number("bytes");
  t.bitsPerSecond = number("bits_per_second");
  return t;
}

struct Connections {
  int count = 0;
  double seconds = 0;
  double perSecond() const { return seconds > 0 ? count / seconds : 0; }
};

// The client side of the connection rows, run in a process of its own (this program
// with --connect) so that the port's process carries the port alone, as ss-local's
// does: an echo server of its own, then whole connections through `socksPort` for
// `seconds` (greeting, CONNECT, one echoed line, close) from `clients` threads at once;
// socksPort 0 connects to the echo server directly. Prints "count seconds".
int connectionClient(uint16_t socksPort, double seconds, int clients) {
  EchoServer echo;
  const uint16_t echoPort = echo.port;
  const PLMData request = {0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, uint8_t(echoPort >> 8), uint8_t(echoPort & 0xff)};
  auto readExactly = [](int fd, size_t n) {
    uint8_t buffer[64];
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got<n&& ::poll(&p, 1, 5000)> 0) {
      const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got), 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return got == n;
  };
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> count{0};
  auto client = [&] {
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
      const int fd = connectLoopback(socksPort ? socksPort : echoPort);
      if (fd < 0) break;
      bool ok =
          socksPort == 0 ||
          (::send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL) == 3 && readExactly(fd, 2) &&
           ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) && readExactly(fd, 10));
      ok = ok && ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5 && readExactly(fd, 5);
      ::close(fd);
      if (!ok) break;
      count++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < clients; i++) threads.emplace_back(client);
  client();
  for (auto& thread : threads) thread.join();
  std::printf("%d %.6f\n", count.load(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

// What the connection rows count on each side: all system calls and, with
// PLM_BENCH_CALLS_BY_KIND=1, the kinds a connection makes (so that a difference in the
// count shows which calls it is in) and the tasks its threads wake (a wake of a peer on
// another processor is among the dearest steps of a loopback connection, and it is paid
// inside the send or close). Those thirty tracepoints make both sides' calls dearer
// (in some runs two to three times the CPU per connection on both), so the rows' rates
// and CPU are read from a run without them.
constexpr const char* kAllCalls = "raw_syscalls:sys_enter";
constexpr const char* kWakes = "sched:sched_waking";
constexpr const char* kCallPrefix = "syscalls:sys_enter_";

std::vector<std::string> countedEvents() {
  std::vector<std::string> events = {kAllCalls};
  if (!std::getenv("PLM_BENCH_CALLS_BY_KIND")) return events;
  events.push_back(kWakes);
  for (const char* call : {"accept",       "accept4",   "read",       "readv",      "recvfrom",    "recvmsg",
                           "write",        "writev",    "sendto",     "sendmsg",    "epoll_wait",  "epoll_pwait",
                           "epoll_pwait2", "epoll_ctl", "poll",       "ppoll",      "close",       "shutdown",
                           "connect",      "socket",    "setsockopt", "getsockopt", "getsockname", "getpeername",
                           "fcntl",        "ioctl",     "futex",      "getrandom",  "pwrite64",    "timerfd_settime"})
    events.push_back(std::string(kCallPrefix) + call);
  return events;
}

Connections connections(uint16_t socksPort, double seconds, int clients = 1) {
  std::string out;
  static const std::string self = [] {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, size_t(std::max<ssize_t>(0, n)));
  }();
  runProgram({self, "--connect", std::to_string(socksPort), std::to_string(seconds), std::to_string(clients)}, &out);
  Connections done;
  if (std::sscanf(out.c_str(), "%d %lf", &done.count, &done.seconds) != 2) done = {};
  return done;
}

int run(int seconds, size_t shards, int many) {
  for (const char* program : {"ss-server", "ss-local", "iperf3", "proxychains4"}) {
    std::string ignored;
    if (runCommand(std::string("command -v ") + program + " >/dev/null", &ignored) != 0) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps.sh installs it)\n", program);
      return 2;
    }
  }
  // As the engine's program sets it (payload buffers do not give their pages back on
  // every block).
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // As the engine's program sets it, before any database opens.
  PLMSQLite::disableMemoryStatistics();
  Harness harness;
  harness.begin();
  // The request log as the engine keeps it: this run's database, each flow's rows
  // written off the flow's loop.
  auto& requestLog = PLMRequestLogManager::sharedManager();
  PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
  if (!requestLog.setupRequestDatabase()) {
    std::fprintf(stderr, "the request log could not be set up\n");
    return 1;
  }
  requestLog.setWritesQueued(true);
  ShadowsocksLibev server("aes-128-gcm", "bench-pw");
  const uint16_t iperfPort = freePort();
  Peer iperf(std::vector<std::string>{"iperf3", "-s", "-p", std::to_string(iperfPort)});
  waitForListener(iperfPort);
  harness.route("final, SS\n", "",
                "shadowsocks = " + server.at() + ", method = aes-128-gcm, password = bench-pw, tag = SS\n");
  std::vector<std::shared_ptr<PLMSOCKS5ProxyServer>> ports;
  std::vector<std::shared_ptr<PLMDispatchQueue>> loops;
  for (size_t i = 0; i < shards; i++) {
    PLMPathServices services = harness.services();
    // As the engine decides: on the shard that asks, wherever the published rules and
    // policies answer.
    services.filterLookup = [f = harness.filters](const std::string& target, const std::optional<std::string>& host,
                                                  const std::optional<std::string>& userAgent,
                                                  PLMPathServices::FilterPtr specific,
                                                  PLMFilterManager::LookupCompletion completion) {
      f->filterForTargetAddressHere(target, host, userAgent, std::move(specific), std::move(completion));
    };
    services.policyRoute = [p = harness.policies](const std::string& target, PLMPathServices::FilterPtr filter,
                                                  std::function<void(PLMPolicyRoute)> done) {
      p->policyRouteHere(target, std::move(filter), std::move(done));
    };
    services.queue = PLMDispatchQueue::loop("com.ambrelio.pellumo.bench.path-loop-" + std::to_string(i));
    loops.push_back(services.queue);
    auto path = harness.tcpPath(std::make_shared<RecordingClient>(), std::move(services));
    ports.push_back(PLMSOCKS5ProxyServer::initWithOutboundPath(path));
    if (i > 0) ports.front()->addShard(ports.back());
  }
  auto socks = ports.front();
  socks->start();
  const uint16_t ours = socks->listeningPort();
  const uint16_t theirs = freePort();
  Peer local(std::vector<std::string>{"ss-local", "-s", "127.0.0.1", "-p", std::to_string(server.port), "-l",
                                      std::to_string(theirs), "-b", "127.0.0.1", "-k", "bench-pw", "-m",
                                      "aes-128-gcm"});
  waitForListener(theirs);

  const int serverPid = server.peer->pid();
  // PLM_BENCH_CONNECTIONS_ONLY=1: the connection rows alone (to profile the port's
  // process over them: it prints its pid and each row's start).
  const bool connectionsOnly = std::getenv("PLM_BENCH_CONNECTIONS_ONLY") != nullptr;
  Throughput ourRun, theirRun;
  double ourCPU = 0, theirCPU = 0, ourServerCores = 0, theirServerCores = 0;
  if (!connectionsOnly) {
    double cpu = plm::bench::selfCPUSeconds();
    plm::bench::BusyShare serverBusy(serverPid);
    ourRun = iperfThrough(ours, iperfPort, seconds);
    ourCPU = plm::bench::selfCPUSeconds() - cpu;
    ourServerCores = serverBusy.cores();
    cpu = plm::bench::processCPUSeconds(local.pid());
    serverBusy = plm::bench::BusyShare(serverPid);
    theirRun = iperfThrough(theirs, iperfPort, seconds);
    theirCPU = plm::bench::processCPUSeconds(local.pid()) - cpu;
    theirServerCores = serverBusy.cores();
  } else {
    std::printf("port's process %d, ss-local %d\n", getpid(), local.pid());
  }
  // The client loop and its echo server run in a process of their own: the CPU, the
  // context switches and the threads that ran are the port's process's alone (this
  // one, with the harness's idle threads), as ss-local's are its own.
  struct Side {
    Connections done;
    double cpu = 0;                                     // seconds per connection
    double switches = 0;                                // per connection
    double calls = -1;                                  // system calls per connection (-1: not counted)
    std::vector<std::pair<std::string, double>> kinds;  // the calls by kind, most first
    double wakes = -1;                                  // tasks its threads woke, per connection (-1: not counted)
    int threads = 0;                                    // that ran while the clients did
    double serverCores = 0;
    // Our side: each shard's loop's share of the row awake, and the share of the row's
    // connections its listener accepted (whether the steering spread them, and how far
    // a loop that takes them all is from flat out).
    std::vector<std::pair<double, double>> shards;
  };
  auto loopsAsleep = [&] {
    std::vector<double> slept;
    for (const auto& loop : loops)
      slept.push_back(std::chrono::duration<double>(loop->loopSleptTime().value_or(PLMDuration{})).count());
    return slept;
  };
  auto accepts = [&] {
    std::vector<uint64_t> each;
    for (const auto& port : ports) each.push_back(port->acceptedConnections());
    return each;
  };
  auto measure = [&](int pid, uint16_t port, int clients) {
    if (connectionsOnly) {
      std::printf("row: %s, %d client(s) for %d s\n", pid == getpid() ? "ours" : "ss-local", clients, seconds);
      std::fflush(stdout);
    }
    Side side;
    plm::bench::TracepointCounts calls(pid, countedEvents());
    const double cpu = plm::bench::processCPUSeconds(pid);
    const auto before = plm::bench::threadSwitches(pid);
    const plm::bench::BusyShare serverBusy(serverPid);
    const auto sleptBefore = loopsAsleep();
    const auto acceptedBefore = accepts();
    const auto wallBefore = std::chrono::steady_clock::now();
    side.done = connections(port, seconds, clients);
    side.serverCores = serverBusy.cores();
    if (pid == getpid()) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
      const auto sleptAfter = loopsAsleep();
      const auto acceptedAfter = accepts();
      for (size_t i = 0; i < loops.size(); i++)
        side.shards.emplace_back(std::clamp(1 - (sleptAfter[i] - sleptBefore[i]) / wall, 0.0, 1.0),
                                 double(acceptedAfter[i] - acceptedBefore[i]) / std::max(1, side.done.count));
    }
    const auto after = plm::bench::threadSwitches(pid);
    const int n = std::max(1, side.done.count);
    for (const auto& [event, count] : calls.stop()) {
      if (event == kAllCalls) {
        side.calls = double(count) / n;
      } else if (event == kWakes) {
        side.wakes = double(count) / n;
      } else if (event.rfind(kCallPrefix, 0) == 0 && double(count) / n >= 0.1) {
        side.kinds.emplace_back(event.substr(std::strlen(kCallPrefix)), double(count) / n);
      }
    }
    std::sort(side.kinds.begin(), side.kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    side.cpu = (plm::bench::processCPUSeconds(pid) - cpu) / n;
    long switches = 0;
    for (const auto& [tid, count] : after.byThread) {
      const auto was = before.byThread.find(tid);
      switches += count - (was == before.byThread.end() ? 0 : was->second);
    }
    side.switches = double(switches) / n;
    side.threads = plm::bench::threadsThatRan(before, after);
    return side;
  };
  struct ConnectionRow {
    Side ours, theirs;
  };
  auto connectionRow = [&](int clients) {
    return ConnectionRow{measure(getpid(), ours, clients), measure(local.pid(), theirs, clients)};
  };
  const ConnectionRow one = connectionRow(1);
  const ConnectionRow eight = connectionRow(many);
  const Connections bare = connections(0, seconds);
  using plm::bench::perGiB;
  using plm::bench::ratio;
  std::printf("%-28s %14s %14s %8s\n", "", "SOCKS5 port", "ss-local", "ratio");
  std::printf("%-28s %14.1f %14.1f %8.2f\n", "throughput (Mbit/s)", ourRun.bitsPerSecond / 1e6,
              theirRun.bitsPerSecond / 1e6, ratio(ourRun.bitsPerSecond, theirRun.bitsPerSecond));
  std::printf("%-28s %14.2f %14.2f %8.2f\n", "CPU seconds per GiB", perGiB(ourCPU, ourRun.bytes),
              perGiB(theirCPU, theirRun.bytes), ratio(perGiB(ourCPU, ourRun.bytes), perGiB(theirCPU, theirRun.bytes)));
  plm::bench::printServerBusy("ss-server", "", 28, 14, ourServerCores, theirServerCores);
  const std::string manyLabel = many == 8 ? "eight clients at once" : std::to_string(many) + " clients at once";
  for (const auto& [label, row] : {std::pair{"one client at a time", &one}, std::pair{manyLabel.c_str(), &eight}}) {
    std::printf("new connections per second, %s\n", label);
    std::printf("%-28s %14.0f %14.0f %8.2f  (aim >= 1)\n", "  connections per second", row->ours.done.perSecond(),
                row->theirs.done.perSecond(), ratio(row->ours.done.perSecond(), row->theirs.done.perSecond()));
    std::printf("%-28s %14.3f %14.3f %8.2f  (aim <= 1)\n", "  CPU ms per connection", row->ours.cpu * 1e3,
                row->theirs.cpu * 1e3, ratio(row->ours.cpu, row->theirs.cpu));
    std::printf("%-28s %14.1f %14.1f %8.2f\n", "  context switches each", row->ours.switches, row->theirs.switches,
                ratio(row->ours.switches, row->theirs.switches));
    if (row->ours.calls >= 0 && row->theirs.calls >= 0)
      std::printf("%-28s %14.1f %14.1f %8.2f\n", "  system calls each", row->ours.calls, row->theirs.calls,
                  ratio(row->ours.calls, row->theirs.calls));
    for (const auto& [who, side] : {std::pair{"ours", &row->ours}, std::pair{"ss-local", &row->theirs}}) {
      if (side->kinds.empty()) continue;
      std::printf("    %-10s", who);
      for (const auto& [kind, each] : side->kinds) std::printf(" %s %.1f", kind.c_str(), each);
      std::printf("\n");
    }
    if (row->ours.wakes >= 0 && row->theirs.wakes >= 0)
      std::printf("%-28s %14.2f %14.2f %8.2f\n", "  tasks woken each", row->ours.wakes, row->theirs.wakes,
                  ratio(row->ours.wakes, row->theirs.wakes));
    std::printf("%-28s %14d %14d\n", "  threads that ran", row->ours.threads, row->theirs.threads);
    std::printf("  our loops awake (accepted):");
    for (const auto& [busy, share] : row->ours.shards) std::printf(" %.2f (%.2f)", busy, share);
    std::printf("\n");
    plm::bench::printServerBusy("ss-server", "  ", 28, 14, row->ours.serverCores, row->theirs.serverCores);
  }
  std::printf("(without a proxy the same client loop makes %.0f connections per second)\n", bare.perSecond());
  std::printf(
      "(the connection rows count the port's process alone, the clients run apart; the throughput row's CPU is this "
      "whole process; ss-server's share is in neither figure; %zu shards.)\n",
      shards);
  socks->stop();
  requestLog.waitForQueuedWrites();
  harness.end();
  return 0;
}

}  // namespace
}  // namespace plm::test

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--connect") {
    return plm::test::connectionClient(uint16_t(std::atoi(argv[2])), std::atof(argv[3]), std::atoi(argv[4]));
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const size_t shards = argc > 2 ? size_t(std::clamp(std::atoi(argv[2]), 1, int(PLMLinuxTunnelPlatform::kMostQueues)))
                                 : PLMLinuxTunnelPlatform::defaultQueues();
  const int clients = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 256) : 8;
  return plm::test::run(seconds, shards, clients);
}
