// Relay throughput and client CPU of our outbound streams beside the client a user
// would run instead, through the same server in one run:
//   * ss-server: our client and ss-local (aes-128-gcm, aes-256-gcm,
//     chacha20-ietf-poly1305), one stream each way;
//   * v2ray VMess (AEAD header, aes-128-gcm): our client and v2ray's own;
//   * 100 parallel streams through ss-server (aes-128-gcm).
// Our client runs as a child process that forwards a local port through the server
// line (as ss-local and v2ray forward their SOCKS5 port): on one loop queue per stream
// (the engine's road: relay, codec and socket on one thread), with the codec's global
// queues, and with a strand per stream. The child keeps the engine's heap setting. A
// pump and a sink in this process move the bytes; CPU is the client process's user +
// system time. Each run also prints the server's busy share of one core (its CPU
// seconds over the run's wall seconds): near 1, ss-server's one thread sets the pace.
//
//   build/bin/bench_outbound_relay [MiB per run, default 1024]
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PLMBenchmarkCPU.h"
#include "PLMTestSupport.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundStream.h"
#include "platform/PLMDispatch.h"
#include "socket/PLMReadBuffers.h"

using plm::test::connectLoopback;
using plm::test::freePort;
using plm::test::Peer;
using plm::test::waitForListener;

namespace {

constexpr size_t kBlock = 256 * 1024;
constexpr const char* kUUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Set for the processes this benchmark starts.
constexpr const char* kChildMark = "PLM_BENCH_OUTBOUND_CHILD";
// Where our client's child writes why its streams closed (its standard error is
// otherwise dropped with the peers').
constexpr const char* kChildLog = "PLM_BENCH_OUTBOUND_LOG";

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool readAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// ---- our client as a port forwarder (the child process)

class Relay : public PLMOutboundStreamClient {
 public:
  explicit Relay(int fd) : fd_(fd) {}
  ~Relay() override { ::close(fd_); }

  void run(std::shared_ptr<Relay> self, std::shared_ptr<PLMOutboundStream> stream) {
    stream_ = std::move(stream);
    stream_->start();
    stream_->read();
    std::thread([self] { self->pump(); }).detach();
  }

  void outboundStreamDidReadData(PLMOutboundStream& stream, PLMData data) override {
    if (!writeAll(fd_, data.data(), data.size())) return stream.close();
    // As the engine's TCP stack does once the device took a block: its buffer serves
    // the loop's next read.
    PLMReadBuffers::giveBack(std::move(data));
    stream.read();
  }
  void outboundStreamDidWriteData(PLMOutboundStream&) override {
    std::lock_guard<std::mutex> lock(lock_);
    ahead_--;
    room_.notify_one();
  }
  void outboundStreamDidClose(PLMOutboundStream&, const std::optional<std::string>& reason) override {
    if (reason) std::fprintf(stderr, "relay: %s\n", reason->c_str());
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    room_.notify_one();
  }

 private:
  void pump() {
    while (true) {
      PLMData block(65536);
      const ssize_t n = ::recv(fd_, block.data(), block.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      block.resize(size_t(n));
      {
        std::unique_lock<std::mutex> lock(lock_);
        room_.wait(lock, [this] { return ahead_ < 8 || closed_; });
        if (closed_) return;
        ahead_++;
      }
      stream_->write(std::move(block));
    }
    stream_->shutdownWrite();
  }

  int fd_;
  std::shared_ptr<PLMOutboundStream> stream_;
  std::mutex lock_;
  std::condition_variable room_;
  int ahead_ = 0;
  bool closed_ = false;
};

int listenLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 256) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class Queues { kGlobal, kStrands, kLoop };

int forward(uint16_t port, const std::string& line, const std::string& host, uint16_t targetPort, Queues queues) {
  // Ends with the benchmark, however that ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);
  if (const char* log = std::getenv(kChildLog)) {
    std::freopen(log, "a", stderr);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
  }
  // As the engine's program sets it: payload buffers freed at the top of a heap do
  // not give their pages back on every block.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  auto server = PLMServer::serverWithConfigurationString(line, 0);
  if (!server) {
    std::fprintf(stderr, "forward: the server line cannot be read\n");
    return 2;
  }
  const int listener = listenLoopback(port);
  if (listener < 0) return 1;
  PLMOutboundStreamOptions options;
  options.ownQueues = queues == Queues::kStrands;
  for (int n = 0;; n++) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    auto relay = std::make_shared<Relay>(fd);
    // On a loop the client's callbacks run there too: the server's bytes are decoded
    // and written to the client on the thread that read them.
    auto queue = queues == Queues::kLoop
                     ? PLMDispatchQueue::loop("bench.relay." + std::to_string(n))
                     : PLMDispatchQueue::serial("bench.relay." + std::to_string(n), PLMQos::UserInitiated);
    options.queue = queues == Queues::kLoop ? queue : nullptr;
    relay->run(relay, PLMOutboundStream::create(server, host, targetPort, relay, queue, options));
  }
}

// ---- the sink: 'U' + length: greets with one byte, reads that many bytes and answers
//      one byte; 'D' + length: sends that many bytes.
// The greeting is there because our client waits at most 5 s after its last write for
// a server's first answer and drops a stream whose server is still silent then. Under
// 100 uploads the socket buffers on the way hold seconds of each stream's bytes, so a
// sink silent until the last byte looked like a dead server.

class Sink {
 public:
  Sink() : port_(freePort()), listener_(listenLoopback(port_)) {
    std::thread([this] {
      while (true) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([fd] { serve(fd); }).detach();
      }
    }).detach();
  }
  uint16_t port() const { return port_; }

 private:
  static void serve(int fd) {
    uint8_t head[9];
    if (readAll(fd, head, sizeof(head))) {
      uint64_t length = 0;
      for (int i = 1; i < 9; i++) length = length << 8 | head[i];
      std::vector<uint8_t> block(kBlock, 0x5a);
      if (head[0] == 'U') {
        const uint8_t greeting = 'G';
        writeAll(fd, &greeting, 1);
        const uint64_t whole = length;
        while (length > 0) {
          const ssize_t n = ::recv(fd, block.data(), std::min<uint64_t>(block.size(), length), 0);
          if (n <= 0) break;
          length -= uint64_t(n);
        }
        if (length > 0)
          std::fprintf(stderr, "sink: an upload ended after %llu of %llu bytes\n", (unsigned long long)(whole - length),
                       (unsigned long long)whole);
        const uint8_t done = 1;
        writeAll(fd, &done, 1);
      } else {
        while (length > 0) {
          const size_t n = std::min<uint64_t>(block.size(), length);
          if (!writeAll(fd, block.data(), n)) break;
          length -= n;
        }
      }
    }
    // Wait for the client's end so the last bytes are not reset.
    uint8_t rest[4096];
    while (::recv(fd, rest, sizeof(rest), 0) > 0) {
    }
    ::close(fd);
  }
  uint16_t port_;
  int listener_;
};

// ---- the pump

struct Entry {
  uint16_t port;
  bool socks5;  // the entry is a SOCKS5 port (ss-local, v2ray)
};

std::string lastError(const char* what) {
  return std::string(what) + ": " + (errno ? std::strerror(errno) : "the peer closed");
}

// One transfer of `length` bytes through the entry to the sink; what failed, or empty.
std::string transfer(const Entry& entry, uint16_t sinkPort, bool up, uint64_t length) {
  errno = 0;
  const int fd = connectLoopback(entry.port);
  if (fd < 0) return lastError("connect");
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  std::string error;
  if (entry.socks5) {
    uint8_t answer[10];
    const uint8_t hello[] = {5, 1, 0};
    const uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, uint8_t(sinkPort >> 8), uint8_t(sinkPort)};
    if (!(writeAll(fd, hello, 3) && readAll(fd, answer, 2) && answer[1] == 0 && writeAll(fd, request, 10) &&
          readAll(fd, answer, 10) && answer[1] == 0))
      error = lastError("SOCKS5 greeting");
  }
  uint8_t head[9] = {uint8_t(up ? 'U' : 'D')};
  for (int i = 0; i < 8; i++) head[8 - i] = uint8_t(length >> (8 * i));
  if (error.empty() && !writeAll(fd, head, sizeof(head))) error = lastError("request");
  std::vector<uint8_t> block(kBlock, 0xa5);
  uint64_t left = length;
  if (up) {
    while (error.empty() && left > 0) {
      const size_t n = std::min<uint64_t>(block.size(), left);
      errno = 0;
      if (!writeAll(fd, block.data(), n))
        error = lastError("upload");
      else
        left -= n;
    }
    uint8_t answer[2] = {};
    errno = 0;
    const auto sent = std::chrono::steady_clock::now();
    if (error.empty() && !(readAll(fd, answer, 2) && answer[0] == 'G' && answer[1] == 1)) {
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      error = lastError("the sink's answer") + " " + std::to_string(waited).substr(0, 4) + " s after the last byte";
    }
  } else {
    while (error.empty() && left > 0) {
      errno = 0;
      const ssize_t n = ::recv(fd, block.data(), std::min<uint64_t>(block.size(), left), 0);
      if (n <= 0)
        error = lastError("download");
      else
        left -= uint64_t(n);
    }
  }
  ::close(fd);
  if (!error.empty()) error += " (" + std::to_string(length - left) + " of " + std::to_string(length) + " bytes moved)";
  return error;
}

struct Figure {
  double mibPerSecond = 0;
  double cpuPerGiB = 0;
  // The server's CPU seconds over the run's wall seconds.
  double serverCores = 0;
  // The first stream's failure and how many failed; the figures mean nothing then.
  std::string error;
  int failed = 0;
};

// `streams` transfers of length / streams bytes at once through the entry.
Figure measure(const Entry& entry, int clientPid, int serverPid, const Sink& sink, bool up, uint64_t length,
               int streams) {
  const double cpuBefore = plm::bench::processCPUSeconds(clientPid);
  const plm::bench::BusyShare serverBusy(serverPid);
  const auto start = std::chrono::steady_clock::now();
  std::mutex lock;
  Figure figure;
  std::vector<std::thread> threads;
  for (int i = 0; i < streams; i++)
    threads.emplace_back([&, i] {
      const std::string error = transfer(entry, sink.port(), up, length / uint64_t(streams));
      if (error.empty()) return;
      std::lock_guard<std::mutex> guard(lock);
      if (figure.failed++ == 0) figure.error = "stream " + std::to_string(i) + ": " + error;
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figure.serverCores = serverBusy.cores();
  if (figure.failed > 0) return figure;
  const double gib = double(length) / double(1 << 30);
  figure.mibPerSecond = double(length) / double(1 << 20) / seconds;
  figure.cpuPerGiB = (plm::bench::processCPUSeconds(clientPid) - cpuBefore) / gib;
  return figure;
}

struct Client {
  std::string name;
  std::unique_ptr<Peer> process;
  Entry entry;
  std::string log;  // our child's standard error; empty for the peers
};

// The first lines our child wrote since the last look, then emptied for the next one.
void printChildLog(const std::string& path) {
  if (path.empty()) return;
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line))
    if (lines++ < 5) std::printf("           child: %s\n", line.c_str());
  if (lines > 5) std::printf("           child: ... %d lines in all\n", lines);
  if (lines == 0) std::printf("           child: nothing\n");
  std::error_code ignored;
  std::filesystem::resize_file(path, 0, ignored);
}

std::string self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A private folder for the peers' configurations, removed with the object.
struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/plm-bench-outbound-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path + "/" + name) << content;
    return path + "/" + name;
  }
};

Client ours(const std::string& name, const std::string& line, uint16_t sinkPort, const Folder& folder,
            const char* queues = nullptr) {
  const uint16_t port = freePort();
  Client client{name, nullptr, {port, false}, folder.write("client-" + std::to_string(port) + ".log", "")};
  std::vector<std::string> argv = {self(), "--forward", std::to_string(client.entry.port),
                                   line,   "127.0.0.1", std::to_string(sinkPort)};
  if (queues) argv.push_back(queues);
  setenv(kChildLog, client.log.c_str(), 1);
  client.process = std::make_unique<Peer>(argv);
  unsetenv(kChildLog);
  return client;
}

Client started(const std::string& name, const std::vector<std::string>& argv, uint16_t port) {
  return Client{name, std::make_unique<Peer>(argv), {port, true}, ""};
}

// One table: each client beside the first (the reference), for each direction, with
// the busy share of the server process they all go through (`paceNote` qualifies the
// hint for a server of several threads).
bool compare(const std::string& title, std::vector<Client>& clients, int serverPid, const Sink& sink, uint64_t length,
             int streams, bool bothWays, const char* paceNote = "") {
  for (auto& c : clients)
    if (!waitForListener(c.entry.port)) {
      std::fprintf(stderr, "%s: %s did not start\n", title.c_str(), c.name.c_str());
      return false;
    }
  std::printf("\n%s (%llu MiB, %d stream%s)\n", title.c_str(), (unsigned long long)(length >> 20), streams,
              streams > 1 ? "s" : "");
  std::printf("  %-6s %-22s %10s %12s %10s %10s %13s\n", "", "client", "MiB/s", "CPU s/GiB", "x speed", "x CPU",
              "server cores");
  bool ok = true;
  bool paced = false;
  for (const bool up : {true, false}) {
    if (!up && !bothWays) break;
    std::optional<Figure> reference;
    for (auto& c : clients) {
      const Figure figure = measure(c.entry, c.process->pid(), serverPid, sink, up, length, streams);
      if (figure.failed > 0) {
        std::printf("  %-6s %-22s failed: %d of %d streams; %s\n", up ? "up" : "down", c.name.c_str(), figure.failed,
                    streams, figure.error.c_str());
        printChildLog(c.log);
        ok = false;
        continue;
      }
      if (!reference) reference = figure;
      const bool flatOut = plm::bench::serverSetsPace(figure.serverCores);
      paced = paced || flatOut;
      std::printf("  %-6s %-22s %10.0f %12.2f %10.2f %10.2f %12.2f%s\n", up ? "up" : "down", c.name.c_str(),
                  figure.mibPerSecond, figure.cpuPerGiB, figure.mibPerSecond / reference->mibPerSecond,
                  reference->cpuPerGiB > 0 ? figure.cpuPerGiB / reference->cpuPerGiB : 0.0, figure.serverCores,
                  flatOut ? "*" : " ");
      std::fflush(stdout);
    }
  }
  if (paced)
    std::printf("  * the server at >= %.1f of a core in that run: %s%s\n", plm::bench::kServerPaceShare,
                plm::bench::kServerPaceHint, paceNote);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // A child never runs the benchmark itself: that would start children of its own.
  if (std::getenv(kChildMark) || (argc > 1 && std::string(argv[1]) == "--forward")) {
    if (argc < 6 || std::string(argv[1]) != "--forward") {
      std::fprintf(stderr, "usage: %s --forward <port> '<server line>' <host> <port> [--strands|--loop]\n", argv[0]);
      return 2;
    }
    const std::string queues = argc > 6 ? argv[6] : "";
    return forward(uint16_t(std::atoi(argv[2])), argv[3], argv[4], uint16_t(std::atoi(argv[5])),
                   queues == "--loop"      ? Queues::kLoop
                   : queues == "--strands" ? Queues::kStrands
                                           : Queues::kGlobal);
  }
  setenv(kChildMark, "1", 1);
  signal(SIGPIPE, SIG_IGN);
  const uint64_t length = uint64_t(argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024) << 20;
  for (const char* program : {"ss-server", "ss-local", "v2ray"})
    if (!plm::test::haveProgram(program)) {
      std::fprintf(stderr, "needs %s\n", program);
      return 2;
    }
  // Only the 100-stream table, to look at it alone.
  const bool hundredOnly = std::getenv("PLM_BENCH_HUNDRED_ONLY") != nullptr;
  Sink sink;
  Folder logs;
  bool ok = true;

  for (const std::string method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    if (hundredOnly && method != "aes-128-gcm") continue;
    const uint16_t serverPort = freePort();
    Peer server(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-k",
                                         "bench-pw", "-m", method});
    waitForListener(serverPort);
    const std::string line =
        "shadowsocks=127.0.0.1:" + std::to_string(serverPort) + ", method=" + method + ", password=bench-pw, tag=B";
    const uint16_t localPort = freePort();
    std::vector<Client> clients;
    clients.push_back(started("ss-local",
                              {"ss-local", "-s", "127.0.0.1", "-p", std::to_string(serverPort), "-b", "127.0.0.1", "-l",
                               std::to_string(localPort), "-k", "bench-pw", "-m", method},
                              localPort));
    clients.push_back(ours("ours (one loop)", line, sink.port(), logs, "--loop"));
    clients.push_back(ours("ours (global queues)", line, sink.port(), logs));
    clients.push_back(ours("ours (strand each)", line, sink.port(), logs, "--strands"));
    if (!hundredOnly) ok = compare("ss-server " + method, clients, server.pid(), sink, length, 1, true) && ok;
    if (method == "aes-128-gcm")
      ok = compare("ss-server " + method, clients, server.pid(), sink, length, 100, false) && ok;
  }

  if (!hundredOnly) {
    Folder folder;
    const uint16_t serverPort = freePort(), socksPort = freePort();
    const std::string serverConfig = folder.write(
        "server.json", R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                           std::to_string(serverPort) + R"(,"protocol":"vmess","settings":{"clients":[{"id":")" +
                           kUUID + R"(","alterId":0}]}}],"outbounds":[{"protocol":"freedom"}]})");
    const std::string clientConfig =
        folder.write("client.json", R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                                        std::to_string(socksPort) +
                                        R"(,"protocol":"socks","settings":{"udp":false}}],"outbounds":[{"protocol":)"
                                        R"("vmess","settings":{"vnext":[{"address":"127.0.0.1","port":)" +
                                        std::to_string(serverPort) + R"(,"users":[{"id":")" + kUUID +
                                        R"(","alterId":0,"security":"aes-128-gcm"}]}]}}]})");
    Peer server(std::vector<std::string>{"v2ray", "-config", serverConfig});
    waitForListener(serverPort);
    const std::string line = "vmess=127.0.0.1:" + std::to_string(serverPort) +
                             ", method=aes-128-gcm, password=" + kUUID + ", aead=true, tag=V";
    std::vector<Client> clients;
    clients.push_back(started("v2ray", {"v2ray", "-config", clientConfig}, socksPort));
    clients.push_back(ours("ours (one loop)", line, sink.port(), logs, "--loop"));
    clients.push_back(ours("ours (global queues)", line, sink.port(), logs));
    clients.push_back(ours("ours (strand each)", line, sink.port(), logs, "--strands"));
    ok = compare("v2ray VMess AEAD aes-128-gcm", clients, server.pid(), sink, length, 1, true,
                 " (v2ray's server runs several threads: near 1 it may still have room)") &&
         ok;
  }
  return ok ? 0 : 1;
}
