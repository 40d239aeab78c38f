// The local SOCKS5 port (the TCP path through ss-server) beside ss-local (the client a
// user would pick instead) in front of the same ss-server, in one run: iperf3 upload
// throughput through each (proxychains4 points iperf3 at the port), CPU seconds per
// GiB moved (this process against ss-local's), and new connections per second (greeting,
// CONNECT, one echoed line, close). Prints each figure and our/theirs ratios.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "LocalProxyTestSupport.h"
#include "OutboundTestSupport.h"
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
  using PathTest::tcpPath;
};

double cpuSecondsOfSelf() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOfProcess(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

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

// Whole SOCKS5 connections per second through `socksPort` to the echo server.
double connectionsPerSecond(uint16_t socksPort, uint16_t echoPort, double seconds) {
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
  int done = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    const int fd = connectLoopback(socksPort);
    if (fd < 0) break;
    bool ok = ::send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL) == 3 && readExactly(fd, 2) &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
              readExactly(fd, 10) && ::send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5 && readExactly(fd, 5);
    ::close(fd);
    if (!ok) break;
    done++;
  }
  return done / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(int seconds) {
  for (const char* program : {"ss-server", "ss-local", "iperf3", "proxychains4"}) {
    std::string ignored;
    if (runCommand(std::string("command -v ") + program + " >/dev/null", &ignored) != 0) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps.sh installs it)\n", program);
      return 2;
    }
  }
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
  auto path = harness.tcpPath(client);
  auto socks = PLMSOCKS5ProxyServer::initWithOutboundPath(path);
  socks->start();
  const uint16_t ours = socks->listeningPort();
  const uint16_t theirs = freePort();
  Peer local(std::vector<std::string>{"ss-local", "-s", "127.0.0.1", "-p", std::to_string(server.port), "-l",
                                      std::to_string(theirs), "-b", "127.0.0.1", "-k", "bench-pw", "-m",
                                      "aes-128-gcm"});
  waitForListener(theirs);

  double cpu = cpuSecondsOfSelf();
  const Throughput ourRun = iperfThrough(ours, iperfPort, seconds);
  const double ourCPU = cpuSecondsOfSelf() - cpu;
  cpu = cpuSecondsOfProcess(local.pid());
  const Throughput theirRun = iperfThrough(theirs, iperfPort, seconds);
  const double theirCPU = cpuSecondsOfProcess(local.pid()) - cpu;
  const double ourConnections = connectionsPerSecond(ours, echo.port, seconds);
  const double theirConnections = connectionsPerSecond(theirs, echo.port, seconds);

  constexpr double kGiB = 1024.0 * 1024 * 1024;
  auto perGiB = [&](double seconds, double bytes) { return bytes > 0 ? seconds / (bytes / kGiB) : 0; };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("%-28s %14s %14s %8s\n", "", "SOCKS5 port", "ss-local", "ratio");
  std::printf("%-28s %14.1f %14.1f %8.2f\n", "throughput (Mbit/s)", ourRun.bitsPerSecond / 1e6,
              theirRun.bitsPerSecond / 1e6, ratio(ourRun.bitsPerSecond, theirRun.bitsPerSecond));
  std::printf("%-28s %14.2f %14.2f %8.2f\n", "CPU seconds per GiB", perGiB(ourCPU, ourRun.bytes),
              perGiB(theirCPU, theirRun.bytes), ratio(perGiB(ourCPU, ourRun.bytes), perGiB(theirCPU, theirRun.bytes)));
  std::printf("%-28s %14.0f %14.0f %8.2f\n", "new connections per second", ourConnections, theirConnections,
              ratio(ourConnections, theirConnections));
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
