// The local SOCKS5 port (the TCP path through ss-server) beside ss-local (the client a
// user would pick instead) in front of the same ss-server, in one run: iperf3 upload
// throughput through each (proxychains4 points iperf3 at the port), CPU seconds per
// GiB moved (this process against ss-local's), and new connections per second (greeting,
// CONNECT, one echoed line, close). Prints each figure and our/theirs ratios. The path,
// its relays and the port's sockets run on one loop queue, as the engine makes them
// (the TCP stack's loop), with the engine's heap setting.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "LocalProxyTestSupport.h"
#include "OutboundTestSupport.h"
#include "PLMBenchmarkCPU.h"
#include "PathTestSupport.h"
#include "paths/PLMSOCKS5ProxyServer.h"

namespace plm::test {
namespace {

// The path suites' fixture, used outside a test run.
struct Harness : PathTest {
  void TestBody() override {}
  void begin() { SetUp(); }
  void end() { TearDown(); }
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

// Whole connections through `socksPort` to the echo server for `seconds` (greeting,
// CONNECT, one echoed line, close); socksPort 0 connects to the echo server directly
// (the same loop without a proxy, to take its own cost out of ours).
Connections connections(uint16_t socksPort, uint16_t echoPort, double seconds) {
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
  Connections done;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    const int fd = connectLoopback(socksPort ? socksPort : echoPort);
    if (fd < 0) break;
    bool ok = socksPort == 0 || (::send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL) == 3 && readExactly(fd, 2) &&
                                 ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
                                 readExactly(fd, 10));
    ok = ok && ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5 && readExactly(fd, 5);
    ::close(fd);
    if (!ok) break;
    done.count++;
  }
  done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return done;
}

int run(int seconds) {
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
  Harness harness;
  harness.begin();
  ShadowsocksLibev server("aes-128-gcm", "bench-pw");
  EchoServer echo;
  const uint16_t iperfPort = freePort();
  Peer iperf(std::vector<std::string>{"iperf3", "-s", "-p", std::to_string(iperfPort)});
  waitForListener(iperfPort);
  harness.route("final, SS\n", "",
                "shadowsocks = " + server.at() + ", method = aes-128-gcm, password = bench-pw, tag = SS\n");
  auto client = std::make_shared<RecordingClient>();
  PLMPathServices services = harness.services();
  services.queue = PLMDispatchQueue::loop("com.ambrelio.pellumo.bench.path-loop");
  auto path = harness.tcpPath(client, std::move(services));
  auto socks = PLMSOCKS5ProxyServer::initWithOutboundPath(path);
  socks->start();
  const uint16_t ours = socks->listeningPort();
  const uint16_t theirs = freePort();
  Peer local(std::vector<std::string>{"ss-local", "-s", "127.0.0.1", "-p", std::to_string(server.port), "-l",
                                      std::to_string(theirs), "-b", "127.0.0.1", "-k", "bench-pw", "-m",
                                      "aes-128-gcm"});
  waitForListener(theirs);

  double cpu = plm::bench::selfCPUSeconds();
  const Throughput ourRun = iperfThrough(ours, iperfPort, seconds);
  const double ourCPU = plm::bench::selfCPUSeconds() - cpu;
  cpu = plm::bench::processCPUSeconds(local.pid());
  const Throughput theirRun = iperfThrough(theirs, iperfPort, seconds);
  const double theirCPU = plm::bench::processCPUSeconds(local.pid()) - cpu;
  // The loop and the echo server run in this process: their cost per connection,
  // measured without a proxy, is taken out of the SOCKS5 port's.
  cpu = plm::bench::selfCPUSeconds();
  const Connections bare = connections(0, echo.port, seconds);
  const double bareCPU = (plm::bench::selfCPUSeconds() - cpu) / std::max(1, bare.count);
  cpu = plm::bench::selfCPUSeconds();
  const Connections ourConnections = connections(ours, echo.port, seconds);
  const double ourConnectionCPU =
      std::max(0.0, (plm::bench::selfCPUSeconds() - cpu) / std::max(1, ourConnections.count) - bareCPU);
  cpu = plm::bench::processCPUSeconds(local.pid());
  const Connections theirConnections = connections(theirs, echo.port, seconds);
  const double theirConnectionCPU =
      (plm::bench::processCPUSeconds(local.pid()) - cpu) / std::max(1, theirConnections.count);
  using plm::bench::perGiB;
  using plm::bench::ratio;
  std::printf("%-28s %14s %14s %8s\n", "", "SOCKS5 port", "ss-local", "ratio");
  std::printf("%-28s %14.1f %14.1f %8.2f\n", "throughput (Mbit/s)", ourRun.bitsPerSecond / 1e6,
              theirRun.bitsPerSecond / 1e6, ratio(ourRun.bitsPerSecond, theirRun.bitsPerSecond));
  std::printf("%-28s %14.2f %14.2f %8.2f\n", "CPU seconds per GiB", perGiB(ourCPU, ourRun.bytes),
              perGiB(theirCPU, theirRun.bytes), ratio(perGiB(ourCPU, ourRun.bytes), perGiB(theirCPU, theirRun.bytes)));
  std::printf("%-28s %14.0f %14.0f %8.2f  (aim >= 2)\n", "new connections per second", ourConnections.perSecond(),
              theirConnections.perSecond(), ratio(ourConnections.perSecond(), theirConnections.perSecond()));
  std::printf("%-28s %14.3f %14.3f %8.2f\n", "CPU ms per connection", ourConnectionCPU * 1e3, theirConnectionCPU * 1e3,
              ratio(ourConnectionCPU, theirConnectionCPU));
  std::printf("(without a proxy the same loop makes %.0f connections per second at %.3f ms of CPU each)\n",
              bare.perSecond(), bareCPU * 1e3);
  std::printf("(CPU of the SOCKS5 port is this whole process; ss-server's share is in neither figure.)\n");
  socks->stop();
  harness.end();
  return 0;
}

}  // namespace
}  // namespace plm::test

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  return plm::test::run(seconds);
}
