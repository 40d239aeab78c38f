// Datagram round trips through ss-server's UDP relay (aes-128-gcm): our UDP session
// beside ss-tunnel, the forwarder a user would run for the same job, in one run.
// A UDP echo behind the server answers every datagram; the sender keeps a window of
// datagrams in flight and counts the answers. CPU is this process's time (sender, echo
// and, for ours, the session) plus ss-tunnel's own in its run.
//
//   build/bin/bench_udp_relay [datagrams per run, default 100000] [payload bytes, default 512]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "entries/PLMServer.h"
#include "outbound/PLMUDPSession.h"
#include "platform/PLMDispatch.h"

using plm::test::freePort;
using plm::test::Peer;

namespace {

constexpr size_t kWindow = 64;
constexpr const char* kPassword = "bench-udp-pw";

int udpSocket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    std::fprintf(stderr, "bench_udp_relay: no UDP socket\n");
    std::exit(1);
  }
  const int room = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  *port = ntohs(a.sin_port);
  return fd;
}

// Answers every datagram to its sender until the socket is shut down.
struct Echo {
  uint16_t port = 0;
  int fd = udpSocket(&port);
  std::thread thread{[this] {
    uint8_t buffer[65536];
    while (true) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      ::sendto(fd, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }};
  ~Echo() {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
};

double processCPU() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childCPU(int pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Answers counted by whichever client runs.
struct Counter {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t answers = 0;
  void add() {
    std::lock_guard<std::mutex> guard(lock);
    answers++;
    changed.notify_all();
  }
};

struct Figure {
  double perSecond = 0;
  double cpuMicros = 0;  // per answered datagram
  uint64_t lost = 0;
};

// Keeps kWindow datagrams in flight; a window that stays silent for 50 ms counts its
// datagrams as lost and is refilled.
Figure run(size_t count, const std::function<void()>& send, Counter& counter, int childPid) {
  const double cpuBefore = processCPU() + childCPU(childPid);
  const auto started = std::chrono::steady_clock::now();
  uint64_t sent = 0, written_off = 0;
  std::unique_lock<std::mutex> guard(counter.lock);
  while (counter.answers + written_off < count) {
    while (sent < count && sent - counter.answers - written_off < kWindow) {
      guard.unlock();
      send();
      guard.lock();
      sent++;
    }
    const uint64_t before = counter.answers;
    if (!counter.changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return counter.answers != before; })) {
      written_off = sent - counter.answers;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t answers = counter.answers;
  guard.unlock();
  const double cpu = processCPU() + childCPU(childPid) - cpuBefore;
  return Figure{double(answers) / seconds, answers ? cpu * 1e6 / double(answers) : 0, count - answers};
}

class SessionClient : public PLMUDPSessionClient {
 public:
  explicit SessionClient(Counter& counter) : counter_(counter) {}
  void udpSessionDidReceive(PLMUDPSession&, PLMUDPPayload) override { counter_.add(); }

 private:
  Counter& counter_;
};

bool waitForUDPPort(uint16_t port) {
  for (int i = 0; i < 100; i++) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    if (taken) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
  Echo echo;
  const uint16_t serverPort = freePort();
  Peer server(std::vector<std::string>{"ss-server", "-U", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-k",
                                       kPassword, "-m", "aes-128-gcm"});
  if (!waitForUDPPort(serverPort)) {
    std::fprintf(stderr, "bench_udp_relay: ss-server did not start (is shadowsocks-libev installed?)\n");
    return 1;
  }
  const std::vector<uint8_t> datagram(size, 0x5a);

  // Ours: one session through the relay.
  Counter ours;
  auto client = std::make_shared<SessionClient>(ours);
  auto line = PLMServer::serverWithConfigurationString("shadowsocks=127.0.0.1:" + std::to_string(serverPort) +
                                                           ", method=aes-128-gcm, password=" + kPassword +
                                                           ", udp-relay=true, tag=B",
                                                       0);
  PLMUDPSessionOptions options;
  options.idleTimeout = 0;
  auto session =
      PLMUDPSession::open(line, "127.0.0.1", echo.port, client,
                          PLMDispatchQueue::serial("com.ambrelio.pellumo.bench.udp", PLMQos::UserInitiated), options);
  const Figure our = run(
      count, [&] { session->sendDatagram(PLMData(datagram)); }, ours, 0);
  session->closeSession();

  // ss-tunnel forwarding a local UDP port to the echo through the same relay.
  const uint16_t tunnelPort = freePort();
  Peer tunnel(std::vector<std::string>{"ss-tunnel", "-U", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-l",
                                       std::to_string(tunnelPort), "-k", kPassword, "-m", "aes-128-gcm", "-L",
                                       "127.0.0.1:" + std::to_string(echo.port)});
  if (!waitForUDPPort(tunnelPort)) {
    std::fprintf(stderr, "bench_udp_relay: ss-tunnel did not start\n");
    return 1;
  }
  uint16_t localPort = 0;
  const int fd = udpSocket(&localPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(tunnelPort);
  Counter theirs;
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    uint8_t buffer[65536];
    while (!done) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) theirs.add();
      if (n <= 0 && errno != EINTR) return;
    }
  });
  const Figure their = run(
      count, [&] { ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to); },
      theirs, tunnel.pid());
  done = true;
  ::shutdown(fd, SHUT_RDWR);
  receiver.join();
  ::close(fd);

  std::printf("UDP round trips through ss-server -u (aes-128-gcm), %zu datagrams of %zu bytes, window %zu\n", count,
              size, kWindow);
  std::printf("  %-12s %14s %18s %8s\n", "client", "datagrams/s", "CPU us/datagram", "lost");
  std::printf("  %-12s %14.0f %18.1f %8llu\n", "pellumo", our.perSecond, our.cpuMicros,
              static_cast<unsigned long long>(our.lost));
  std::printf("  %-12s %14.0f %18.1f %8llu\n", "ss-tunnel", their.perSecond, their.cpuMicros,
              static_cast<unsigned long long>(their.lost));
  if (their.perSecond > 0 && our.cpuMicros > 0) {
    std::printf("  ratio (pellumo / ss-tunnel): speed x%.2f, CPU per datagram x%.2f\n", our.perSecond / their.perSecond,
                our.cpuMicros / their.cpuMicros);
  }
  return 0;
}
