#pragma once
// Servers, peers and a blocking client that drives one codec over a real socket.
// Header-only: every suite file of this folder includes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "crypto/PLMEncryptor.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundConnection.h"

namespace plm::test {

// A codec for one destination through the server.
inline std::shared_ptr<PLMOutboundConnection> codecFor(const std::shared_ptr<PLMServer>& server,
                                                       const std::string& host, uint16_t port, bool udpOverTCP = false,
                                                       PLMLocalSource source = kPLMLocalSourcePacketStack) {
  auto codec = PLMOutboundConnection::initWithTargetAddress(host, port, "test", kPLMTransportTypeTCP);
  codec->setUDPOverTCP(udpOverTCP);
  codec->setLocalSource(source);
  codec->setServer(server);
  return codec;
}

inline std::shared_ptr<PLMServer> ssServer(PLMCipherMethod method, const std::string& password) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(kPLMServerProtocolShadowsocks);
  server->setMethod(method);
  server->setPlugin(kPLMServerPluginNone);
  server->setAddress("127.0.0.1");
  server->setPassword(password);
  server->setTag("ss-test");
  return server;
}

inline std::shared_ptr<PLMServer> proxyServer(PLMServerProtocol protocol, const std::optional<std::string>& username,
                                              const std::optional<std::string>& password) {
  auto server = std::make_shared<PLMServer>();
  server->setProtocol(protocol);
  server->setPlugin(kPLMServerPluginNone);
  server->setAddress("127.0.0.1");
  server->setUsername(username);
  server->setPassword(password);
  server->setTag("proxy-test");
  return server;
}

inline bool failingRandomSource(uint8_t*, size_t) {
  return false;
}

// A random source that always fails, to prove that nothing falls back.
struct FailingRandomScope {
  FailingRandomScope() { PLMEncryptor::setRandomSourceForTesting(failingRandomSource); }
  ~FailingRandomScope() { PLMEncryptor::setRandomSourceForTesting(nullptr); }
};

// A private temporary folder, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/plm-outbound-XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// A self-signed certificate for "localhost" and 127.0.0.1 in a folder, with the
// SHA-256 of its DER form (a certificate pin).
struct TestCertificate {
  std::string cert, key, sha256;
  explicit TestCertificate(const TemporaryFolder& folder) {
    cert = folder.file("cert.pem");
    key = folder.file("key.pem");
    EXPECT_EQ(runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                         "/CN=localhost -addext "
                         "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                         key + "' -out '" + cert + "' 2>/dev/null"),
              0);
    runCommand("openssl x509 -in '" + cert + "' -outform DER | sha256sum | cut -c1-64", &sha256);
    while (!sha256.empty() && (sha256.back() == '\n' || sha256.back() == ' ')) sha256.pop_back();
  }
};

// An echo server on 127.0.0.1, the far side of every proxy: each connection gets
// `greeting` first (a destination that speaks first), then every byte back, and its
// end of stream is passed on. One thread per connection, so neither direction ever
// waits for the other (a single-threaded pipe echo can stall under a full window).
// The accept queue holds the system's most: flows opened in a burst (a thousand through
// one proxy) reach it within milliseconds, and a connection the queue cannot take
// waits for its handshake again (1 s, 3 s, 7 s...), past a first read's timeout.
class EchoServer {
 public:
  uint16_t port = 0;

  explicit EchoServer(std::string greeting = "") {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, SOMAXCONN) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ADD_FAILURE() << "echo server did not start";
      return;
    }
    port = ntohs(a.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    accepter_ = std::thread([this, greeting = std::move(greeting)] {
      while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd, greeting] {
          if (!greeting.empty()) ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
          std::vector<uint8_t> buffer(65536);
          while (true) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            for (ssize_t done = 0; done < n;) {
              ssize_t w = ::send(fd, buffer.data() + done, size_t(n - done), MSG_NOSIGNAL);
              if (w <= 0) {
                close(fd);
                return;
              }
              done += w;
            }
          }
          shutdown(fd, SHUT_WR);
          // Let the peer read the rest before the descriptor goes.
          char drain[256];
          while (::recv(fd, drain, sizeof drain, 0) > 0) {
          }
          close(fd);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    if (accepter_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      accepter_.join();
    }
    if (listener_ >= 0) close(listener_);
    if (stop_[0] >= 0) close(stop_[0]);
    if (stop_[1] >= 0) close(stop_[1]);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

 private:
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread accepter_;
};

// A byte stream to a peer: plain TCP, or TLS over it (no verification: the test
// made the certificate itself).
class TestStream {
 public:
  virtual ~TestStream() = default;
  virtual bool writeAll(const PLMData& data) = 0;
  // Up to `max` bytes; empty on end of stream, error or time-out.
  virtual PLMData readSome(size_t max, std::chrono::milliseconds timeout) = 0;
  static std::unique_ptr<TestStream> tcp(uint16_t port);
  static std::unique_ptr<TestStream> tls(uint16_t port, const std::string& serverName);
};

class TCPTestStream : public TestStream {
 public:
  explicit TCPTestStream(int fd) : fd_(fd) {}
  ~TCPTestStream() override {
    if (fd_ >= 0) close(fd_);
  }
  bool writeAll(const PLMData& data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  PLMData readSome(size_t max, std::chrono::milliseconds timeout) override {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) <= 0) return {};
    PLMData out(max);
    ssize_t n = ::recv(fd_, out.data(), max, 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class TLSTestStream : public TestStream {
 public:
  TLSTestStream(int fd, const std::string& serverName) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, serverName.c_str());
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~TLSTestStream() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }
  bool ok() const { return ok_; }
  bool writeAll(const PLMData& data) override {
    size_t done = 0;
    while (done < data.size()) {
      int n = SSL_write(ssl_, data.data() + done, int(data.size() - done));
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  PLMData readSome(size_t max, std::chrono::milliseconds timeout) override {
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(timeout.count())) <= 0) return {};
    }
    PLMData out(max);
    int n = SSL_read(ssl_, out.data(), int(max));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

inline std::unique_ptr<TestStream> TestStream::tcp(uint16_t port) {
  int fd = connectLoopback(port);
  if (fd < 0) return nullptr;
  return std::make_unique<TCPTestStream>(fd);
}

inline std::unique_ptr<TestStream> TestStream::tls(uint16_t port, const std::string& serverName) {
  int fd = connectLoopback(port);
  if (fd < 0) return nullptr;
  auto stream = std::make_unique<TLSTestStream>(fd, serverName);
  if (!stream->ok()) return nullptr;
  return stream;
}

inline PLMData patternData(size_t n, uint8_t seed = 0) {
  PLMData d(n);
  for (size_t i = 0; i < n; i++) d[i] = uint8_t((i * 31 + seed + (i >> 8)) & 0xFF);
  return d;
}

inline PLMData joined(const std::vector<PLMData>& pieces) {
  PLMData out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Drives one codec the way its owner does: negotiation, the handshake with the first
// payload behind it, then reads until as many payload bytes came back as were sent
// (or the codec fails). Reads are fed as the socket gives them, so the decoders see
// the peer's own splits.
struct Exchange {
  bool negotiationFailed = false;
  bool unwrapFailed = false;
  PLMData received;
};

using Deadline = std::chrono::steady_clock::time_point;

inline std::chrono::milliseconds timeLeft(Deadline deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// The negotiation of a codec that has one (HTTP CONNECT, SOCKS5, WebSocket upgrade);
// false when a request fails or an answer is refused or missing.
inline bool runNegotiation(PLMOutboundConnection& codec, TestStream& stream, Deadline deadline) {
  while (true) {
    auto request = codec.obfsPureNegotiation();
    if (!request || !stream.writeAll(*request)) return false;
    while (true) {
      PLMData answer = stream.readSome(4096, timeLeft(deadline));
      if (answer.empty()) return false;
      PLMNegotiationResult code = codec.deobfsPureNegotiation(answer);
      if (code == kPLMNegotiationNeedMoreData) continue;
      if (code == kPLMNegotiationFailed) return false;
      if (code == kPLMNegotiationComplete) return true;
      break;
    }
  }
}

// Feeds the codec every read, as the socket gives it, until `total` payload bytes
// came back (or the codec fails, or time runs out).
inline void readBack(PLMOutboundConnection& codec, TestStream& stream, size_t total, Deadline deadline,
                     Exchange& result) {
  bool answered = false;
  while (result.received.size() < total) {
    PLMData chunk = stream.readSome(65536, timeLeft(deadline));
    if (chunk.empty()) break;
    bool flag = false;
    auto out = answered ? codec.unwrapTCPData(chunk, &flag) : codec.unwrapHandshakeWithTCPData(chunk, &flag);
    if (!out) {
      result.unwrapFailed = true;
      return;
    }
    if (!out->empty()) answered = true;
    PLMData got = joined(*out);
    result.received.insert(result.received.end(), got.begin(), got.end());
  }
}

inline Exchange runExchange(PLMOutboundConnection& codec, TestStream& stream, const PLMData& payload,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Exchange result;
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  if (codec.isNegotiableObfs()) {
    if (!runNegotiation(codec, stream, deadline)) {
      result.negotiationFailed = true;
      return result;
    }
    PLMData early = codec.takeNegotiationPayloadData();
    result.received.insert(result.received.end(), early.begin(), early.end());
  }
  PLMData first = codec.encryptProtocolHandshake().value_or(PLMData{});
  auto pieces = codec.encryptData(payload);
  EXPECT_TRUE(pieces) << "payload encryption failed";
  if (!pieces) return result;
  PLMData body = joined(*pieces);
  first.insert(first.end(), body.begin(), body.end());
  EXPECT_TRUE(stream.writeAll(first));
  readBack(codec, stream, payload.size(), deadline, result);
  return result;
}

}  // namespace plm::test
