#include "SocketTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace plm::test {

RecordingDelegate::RecordingDelegate()
    : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.socket-delegate")) {}

void EventLog::record(SocketEvent event) {
  {
    std::lock_guard<std::mutex> l(m_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

std::optional<SocketEvent> EventLog::waitFor(const std::string& kind, std::chrono::milliseconds timeout, size_t nth) {
  std::unique_lock<std::mutex> l(m_);
  std::optional<SocketEvent> found;
  cv_.wait_for(l, timeout, [&] {
    size_t seen = 0;
    for (auto& e : events_) {
      if (e.kind == kind && ++seen == nth) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<SocketEvent> EventLog::events() const {
  std::lock_guard<std::mutex> l(m_);
  return events_;
}

std::vector<SocketEvent> EventLog::events(const std::string& kind) const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<SocketEvent> out;
  for (auto& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

size_t EventLog::count(const std::string& kind) const {
  std::lock_guard<std::mutex> l(m_);
  size_t n = 0;
  for (auto& e : events_) n += e.kind == kind;
  return n;
}

std::vector<std::string> EventLog::kinds() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<std::string> out;
  for (auto& e : events_) out.push_back(e.kind);
  return out;
}

void RecordingDelegate::socketDidConnectToHost(const PLMStreamSocketPtr& sock, const std::string& host, uint16_t port) {
  record({"connect", {}, 0, port, std::nullopt, false, host});
  if (onConnect) onConnect(sock);
}
void RecordingDelegate::socketDidConnectToUrl(const PLMStreamSocketPtr& sock, const std::string& path) {
  record({"connect", {}, 0, 0, std::nullopt, false, path});
  if (onConnect) onConnect(sock);
}
PLMDispatchQueuePtr RecordingDelegate::newSocketQueueForConnectionFromAddress(const PLMData&,
                                                                              const PLMStreamSocketPtr&) {
  return childQueue;
}
void RecordingDelegate::socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) {
  record({"accept"});
  if (onAccept) onAccept(listener, child);
}
void RecordingDelegate::socketDidReadData(const PLMStreamSocketPtr& sock, PLMData& data, double timeout, int64_t tag) {
  // Recorded first: the hook may queue a read that refills the same buffer.
  record({"read", data, tag, data.size()});
  if (onRead) onRead(sock, data, tag);
}
void RecordingDelegate::socketDidReadPartialDataOfLength(const PLMStreamSocketPtr&, uint64_t length, int64_t tag) {
  record({"partial", {}, tag, length});
}
void RecordingDelegate::socketDidWriteDataWithTag(const PLMStreamSocketPtr&, int64_t tag) {
  record({"write", {}, tag});
}
void RecordingDelegate::socketDidCompleteWriteAllData(const PLMStreamSocketPtr&) {
  record({"writeall"});
}
void RecordingDelegate::socketDidWritePartialDataOfLength(const PLMStreamSocketPtr&, uint64_t length, int64_t tag) {
  record({"wpartial", {}, tag, length});
}
double RecordingDelegate::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr&, int64_t tag, double elapsed,
                                                         uint64_t done) {
  record({"readtimeout", {}, tag, done, std::nullopt, false, std::to_string(elapsed)});
  return readTimeoutAnswer ? readTimeoutAnswer(tag, elapsed, done) : 0;
}
double RecordingDelegate::socketShouldTimeoutWriteWithTag(const PLMStreamSocketPtr&, int64_t tag, double elapsed,
                                                          uint64_t done) {
  record({"writetimeout", {}, tag, done, std::nullopt, false, std::to_string(elapsed)});
  return writeTimeoutAnswer ? writeTimeoutAnswer(tag, elapsed, done) : 0;
}
void RecordingDelegate::socketDidCloseReadStream(const PLMStreamSocketPtr&) {
  record({"closeread"});
}
void RecordingDelegate::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  if (onDisconnect && sock) onDisconnect(sock);
  record({"disconnect", {}, 0, 0, error, sock == nullptr});
}
void RecordingDelegate::socketDidSecure(const PLMStreamSocketPtr&) {
  record({"secure"});
}
void RecordingDelegate::socketDidCheckedFastOpen(const PLMStreamSocketPtr&, bool worked, double) {
  record({"fastopen", {}, 0, worked ? 1u : 0u});
}
void RecordingDelegate::socketDidNegotiated(const PLMStreamSocketPtr&, const std::string& version,
                                            const std::string& cipher, bool reused) {
  record({"negotiated", {}, 0, reused ? 1u : 0u, std::nullopt, false, version + " " + cipher});
}

std::unique_ptr<Peer> socatServing(uint16_t port, const std::string& systemCommand, const std::string& options) {
  // The command goes through a script file: socat's address syntax has its own escapes.
  static std::atomic<int> serial{0};
  std::string script = "/tmp/plm-socket-peer-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".sh";
  if (FILE* f = fopen(script.c_str(), "w")) {
    fputs(systemCommand.c_str(), f);
    fputc('\n', f);
    fclose(f);
  }
  std::string command = "exec socat " + options + " TCP-LISTEN:" + std::to_string(port) +
                        ",bind=127.0.0.1,reuseaddr EXEC:'/bin/sh " + script + "',pipes";
  auto peer = std::make_unique<Peer>(command);
  peer->removeWhenDone(script);
  waitForListener(port);
  return peer;
}

size_t openDescriptorCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

size_t descriptorsOnSameFile(int fd) {
  struct stat of {};
  if (fstat(fd, &of) != 0) return 0;
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      struct stat other {};
      if (e->d_name[0] != '.' && fstatat(dirfd(d), e->d_name, &other, 0) == 0 && other.st_dev == of.st_dev &&
          other.st_ino == of.st_ino)
        n++;
    }
    closedir(d);
  }
  return n;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int listenLoopback(uint16_t* port, int backlog) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, backlog) != 0) {
    close(listener);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return listener;
}

ClientBytesTap::ClientBytesTap(uint16_t serverPort) {
  listener_ = listenLoopback(&port_, 1);
  thread_ = std::thread([this, serverPort] { relay(serverPort); });
}

ClientBytesTap::~ClientBytesTap() {
  stop_ = true;
  shutdown(listener_, SHUT_RDWR);
  // Ends a relay still running: both blocking reads return.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : {client_, server_}) {
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
  }
  thread_.join();
  close(listener_);
}

PLMData ClientBytesTap::clientBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientBytes_;
}

PLMData ClientBytesTap::serverBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverBytes_;
}

PLMData ClientBytesTap::firstRecord(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  auto whole = [this] {
    return clientBytes_.size() >= 5 && clientBytes_.size() >= 5 + (size_t(clientBytes_[3]) << 8 | clientBytes_[4]);
  };
  if (!arrived_.wait_for(lock, timeout, whole)) return {};
  const size_t length = 5 + (size_t(clientBytes_[3]) << 8 | clientBytes_[4]);
  return PLMData(clientBytes_.begin(), clientBytes_.begin() + static_cast<long>(length));
}

// One thread per direction, each blocking on its own: neither side can stall the
// other, whatever the peers' buffers hold.
void ClientBytesTap::relay(uint16_t serverPort) {
  pollfd waiting{listener_, POLLIN, 0};
  while (!stop_ && poll(&waiting, 1, 50) == 0) {
  }
  if (stop_) return;
  const int client = accept(listener_, nullptr, nullptr);
  const int server = connectLoopback(serverPort);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = client;
    server_ = server;
  }
  if (stop_) {
    for (int fd : {client, server}) {
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
  }
  auto pump = [this](int from, int to, bool keep) {
    uint8_t buffer[65536];
    for (;;) {
      ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        PLMData& kept = keep ? clientBytes_ : serverBytes_;
        if (keep || kept.size() < 65536) kept.insert(kept.end(), buffer, buffer + n);
        arrived_.notify_all();
      }
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
        if (w <= 0) break;
        done += w;
      }
      if (done < n) break;
    }
    shutdown(to, SHUT_WR);
  };
  if (client >= 0 && server >= 0) {
    std::thread back([&] { pump(server, client, false); });
    pump(client, server, true);
    back.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (client >= 0) close(client);
  if (server >= 0) close(server);
  client_ = server_ = -1;
}

std::string sha256Hex(const PLMData& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hexFromBytes(PLMData(digest, digest + len));
}

// ---- UDP

UDPRecordingDelegate::UDPRecordingDelegate()
    : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-socket-delegate")) {}

void UDPRecordingDelegate::udpSocketDidSendDataWithTag(const PLMUDPSocketPtr&, int64_t tag) {
  record(SocketEvent("sent", {}, tag));
}

void UDPRecordingDelegate::udpSocketDidNotSendDataWithTag(const PLMUDPSocketPtr&, int64_t tag, const PLMError& error) {
  record(SocketEvent("notsent", {}, tag, 0, error));
}

void UDPRecordingDelegate::udpSocketDidReceiveData(const PLMUDPSocketPtr&, PLMData& data, const PLMData& address,
                                                   const std::shared_ptr<void>&) {
  std::string host;
  uint16_t port = 0;
  PLMStreamSocket::getHost(&host, &port, nullptr, address);
  record(SocketEvent("received", data, 0, data.size(), {}, false, host + ":" + std::to_string(port)));
}

void UDPRecordingDelegate::udpSocketDidClose(const PLMUDPSocketPtr& sock, const std::optional<PLMError>& error) {
  record(SocketEvent("closed", {}, 0, 0, error, sock == nullptr));
}

namespace {

// A socket address of text and port; the length goes to `length`.
sockaddr_storage addressOf(const std::string& text, uint16_t port, socklen_t* length) {
  sockaddr_storage storage{};
  if (text.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, text.c_str(), &a->sin6_addr);
    *length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, text.c_str(), &a->sin_addr);
    *length = sizeof(sockaddr_in);
  }
  return storage;
}

}  // namespace

uint16_t freeUDPPort(int family) {
  // A port the kernel picked and let go is in its ephemeral range: any socket sending
  // meanwhile (tests run a thousand at once) may take it before the peer binds it.
  // freePort() gives one from below that range that no other test process gets.
  (void)family;
  return freePort();
}

std::unique_ptr<Peer> udpEchoPeer(uint16_t port, int family) {
  std::string listen = family == AF_INET6 ? "UDP6-LISTEN:" + std::to_string(port) + ",bind=[::1]"
                                          : "UDP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"socat", "-T", "30", "-b", "65536", listen, "PIPE"});
  EXPECT_TRUE(waitForUDPListener(port, family)) << "socat UDP echo did not start";
  return peer;
}

// Whether the calling thread's network namespace has a UDP socket bound to the port on
// the family. It reads the kernel's socket table instead of trying to bind the port: a
// trial bind would hold the port for a moment, and a peer binding it just then fails.
static bool udpPortBound(uint16_t port, int family) {
  std::ifstream table(family == AF_INET6 ? "/proc/thread-self/net/udp6" : "/proc/thread-self/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address ...", the local address as HEX:PORT (hex).
    std::istringstream fields(line);
    std::string slot, local;
    if (!(fields >> slot >> local)) continue;
    const size_t colon = local.rfind(':');
    if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
  }
  return false;
}

bool waitForUDPListener(uint16_t port, int family, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return udpPortBound(port, family); }, timeout);
}

PlainUDPSocket::PlainUDPSocket(const std::string& address, uint16_t port) {
  socklen_t length = 0;
  auto storage = addressOf(address, port, &length);
  family_ = storage.ss_family;
  fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

PlainUDPSocket::~PlainUDPSocket() {
  if (fd_ >= 0) close(fd_);
}

bool PlainUDPSocket::sendTo(const PLMData& data, const std::string& address, uint16_t port) {
  socklen_t length = 0;
  auto storage = addressOf(address, port, &length);
  return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) ==
         static_cast<ssize_t>(data.size());
}

std::optional<PLMData> PlainUDPSocket::receive(std::chrono::milliseconds timeout, uint16_t* fromPort) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  PLMData buffer(65536);
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  if (fromPort) {
    *fromPort = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&from)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&from)->sin_port);
  }
  return buffer;
}

}  // namespace plm::test
