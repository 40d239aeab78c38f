#include "SocketTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace plm::test {

RecordingDelegate::RecordingDelegate() : queue_(PLMDispatchQueue::serial("com.ambrelio.pellumo.test.socket-delegate")) {}

void RecordingDelegate::record(SocketEvent event) {
  {
    std::lock_guard<std::mutex> l(m_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

std::optional<SocketEvent> RecordingDelegate::waitFor(const std::string& kind, std::chrono::milliseconds timeout,
                                                      size_t nth) {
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

std::vector<SocketEvent> RecordingDelegate::events() const {
  std::lock_guard<std::mutex> l(m_);
  return events_;
}

size_t RecordingDelegate::count(const std::string& kind) const {
  std::lock_guard<std::mutex> l(m_);
  size_t n = 0;
  for (auto& e : events_) n += e.kind == kind;
  return n;
}

std::vector<std::string> RecordingDelegate::kinds() const {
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
PLMDispatchQueuePtr RecordingDelegate::newSocketQueueForConnectionFromAddress(const PLMData&, const PLMStreamSocketPtr&) {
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
void RecordingDelegate::socketDidWriteDataWithTag(const PLMStreamSocketPtr&, int64_t tag) { record({"write", {}, tag}); }
void RecordingDelegate::socketDidCompleteWriteAllData(const PLMStreamSocketPtr&) { record({"writeall"}); }
void RecordingDelegate::socketDidWritePartialDataOfLength(const PLMStreamSocketPtr&, uint64_t length, int64_t tag) {
  record({"wpartial", {}, tag, length});
}
double RecordingDelegate::socketShouldTimeoutReadWithTag(const PLMStreamSocketPtr&, int64_t tag, double elapsed,
                                                         uint64_t done) {
  record({"readtimeout", {}, tag, done, std::nullopt, false, std::to_string(elapsed)});
  return readTimeoutAnswer ? readTimeoutAnswer(tag, elapsed, done) : 0;
}
void RecordingDelegate::socketDidCloseReadStream(const PLMStreamSocketPtr&) { record({"closeread"}); }
void RecordingDelegate::socketDidDisconnect(const PLMStreamSocketPtr& sock, const std::optional<PLMError>& error) {
  if (onDisconnect && sock) onDisconnect(sock);
  record({"disconnect", {}, 0, 0, error, sock == nullptr});
}
void RecordingDelegate::socketDidSecure(const PLMStreamSocketPtr&) { record({"secure"}); }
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

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int listenLoopback(uint16_t* port, int backlog) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

PLMData randomBytes(size_t n) {
  PLMData out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

std::string sha256Hex(const PLMData& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hexFromBytes(PLMData(digest, digest + len));
}

PLMData bytes(const std::string& text) { return PLMData(text.begin(), text.end()); }

}  // namespace plm::test
