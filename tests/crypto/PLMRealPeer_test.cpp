// The ciphers and framings against real servers from Debian packages, on loopback:
// shadowsocks-libev (stream and AEAD ciphers, EVP_BytesToKey, HKDF-SHA1 subkeys),
// simple-obfs (the TLS obfuscation) and v2ray (WebSocket frames). Each server
// relays to an echo server run by the test, so every byte goes there and back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "CryptoVectors.h"
#include "crypto/PLMEncryptor.h"
#include "crypto/PLMWebSocket.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;

namespace {

int connectTo(uint16_t port) {
  int fd = connectLoopback(port);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool sendAll(int fd, B data) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads until `done` says so, the peer closes, or 5 s pass without bytes.
void receive(int fd, const std::function<bool(B)>& done) {
  uint8_t buf[8192];
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    if (done(B(buf, size_t(n)))) return;
  }
}

// Echoes every connection's bytes back until the client closes.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    std::vector<std::thread> clients;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      clients.emplace_back([c] {
        uint8_t buf[16384];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) sendAll(c, B(buf, size_t(n)));
        close(c);
      });
    }
    for (auto& t : clients) t.join();
  }
  int fd_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

PLMData addressHeader(uint16_t port) {
  return {0x01, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port)};
}

}  // namespace

TEST(PLMRealPeer, ShadowsocksServerSpeaksEveryCipherItOffers) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo;
  const std::string password = "pellumo peer password";
  const std::pair<const char*, PLMCipherMethod> methods[] = {
      {"rc4-md5", PLMCipherMethod::kRC4MD5},
      {"aes-128-cfb", PLMCipherMethod::kAES128CFB},
      {"aes-192-cfb", PLMCipherMethod::kAES192CFB},
      {"aes-256-cfb", PLMCipherMethod::kAES256CFB},
      {"aes-128-ctr", PLMCipherMethod::kAES128CTR},
      {"aes-192-ctr", PLMCipherMethod::kAES192CTR},
      {"aes-256-ctr", PLMCipherMethod::kAES256CTR},
      {"bf-cfb", PLMCipherMethod::kBFCFB},
      {"salsa20", PLMCipherMethod::kSalsa20},
      {"chacha20", PLMCipherMethod::kChaCha20},
      {"chacha20-ietf", PLMCipherMethod::kChaCha20IETF},
      {"aes-128-gcm", PLMCipherMethod::kAES128GCM},
      {"aes-192-gcm", PLMCipherMethod::kAES192GCM},
      {"aes-256-gcm", PLMCipherMethod::kAES256GCM},
      {"chacha20-ietf-poly1305", PLMCipherMethod::kChaCha20IETFPoly1305},
      {"xchacha20-ietf-poly1305", PLMCipherMethod::kXChaCha20IETFPoly1305},
  };
  const PLMData payload = pattern(40000);  // several chunks each way
  for (const auto& entry : methods) {
    const auto& name = entry.first;
    const auto method = entry.second;  // lambdas below capture it, which a binding cannot be
    SCOPED_TRACE(name);
    const uint16_t port = freePort();
    Peer server(std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", password,
                                         "-m", name});
    ASSERT_TRUE(waitForListener(port)) << "ss-server did not start";
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);

    const PLMData key = *PLMEncryptor::generateEncryptKeyFromPassword(password, method);
    const bool aead = PLMEncryptor::isAEADMethod(method);
    // Sending direction: salt (AEAD) or vector (stream) first, then the address
    // header and the payload as separate writes, as a client sends them.
    PLMData lead = *PLMEncryptor::randomDataOfLength(aead ? PLMEncryptor::saltLengthOfMethod(method)
                                                          : PLMEncryptor::initVectorLengthOfMethod(method));
    PLMData sendKey = aead ? PLMEncryptor::subKeyOfKey(key, lead) : key;
    PLMData sendVector = aead ? PLMData(PLMEncryptor::initVectorLengthOfMethod(method)) : lead;
    uint64_t sendCounter = 0;
    PLMCipherContext sendCryptor;
    PLMData request = lead;
    ASSERT_TRUE(PLMEncryptor::encryptData(addressHeader(echo.port()), sendVector, sendKey, &sendCounter, sendCryptor,
                                          method, true, request, request.size()));
    ASSERT_TRUE(sendAll(fd, request));
    PLMData body;
    ASSERT_TRUE(PLMEncryptor::encryptData(payload, sendVector, sendKey, &sendCounter, sendCryptor, method, true, body,
                                          body.size()));
    ASSERT_TRUE(sendAll(fd, body));

    // Receiving direction: the server's own salt or vector, then its stream.
    PLMData pending, trailing, echoed, recvKey, recvVector;
    uint64_t recvCounter = 0;
    PLMCipherContext recvCryptor;
    const size_t leadLength = lead.size();
    bool failed = false;
    receive(fd, [&](B bytes) {
      B rest = bytes;
      if (recvKey.empty()) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        if (pending.size() <= leadLength) return false;
        PLMData serverLead(pending.begin(), pending.begin() + long(leadLength));
        recvKey = aead ? PLMEncryptor::subKeyOfKey(key, serverLead) : key;
        recvVector = aead ? PLMData(PLMEncryptor::initVectorLengthOfMethod(method)) : serverLead;
        pending.erase(pending.begin(), pending.begin() + long(leadLength));
        rest = pending;
      }
      if (!PLMEncryptor::decryptData(rest, recvVector, recvKey, &recvCounter, recvCryptor, method, trailing, 0, echoed,
                                     echoed.size())) {
        failed = true;
        return true;
      }
      pending.clear();
      return echoed.size() >= payload.size();
    });
    close(fd);
    EXPECT_FALSE(failed);
    EXPECT_EQ(echoed, payload);
  }
}

TEST(PLMRealPeer, SimpleObfsServerUnderstandsTheTLSFraming) {
  PLM_REQUIRE_PROGRAM("obfs-server");
  EchoServer echo;
  const uint16_t port = freePort();
  Peer server(std::vector<std::string>{"obfs-server", "-s", "127.0.0.1", "-p", std::to_string(port), "--obfs", "tls",
                                       "-r", "127.0.0.1:" + std::to_string(echo.port())});
  ASSERT_TRUE(waitForListener(port)) << "obfs-server did not start";
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  // The first write rides in the ClientHello (and one record beyond it), later
  // writes in application-data records.
  const PLMData first = pattern(20000), later = plm_data("later bytes in records");
  ASSERT_TRUE(sendAll(fd, *PLMEncryptor::obfsRequestWithData(first, std::string_view("www.example.com"))));
  PLMData held, echoed;
  bool firstResponse = true, failed = false, laterSent = false;
  receive(fd, [&](B bytes) {
    auto payload = PLMEncryptor::deobfsResponseWithData(bytes, firstResponse, held);
    if (!payload) {
      failed = true;
      return true;
    }
    if (!payload->empty()) firstResponse = false;
    echoed.insert(echoed.end(), payload->begin(), payload->end());
    if (echoed.size() >= first.size() && !laterSent) {
      laterSent = true;
      sendAll(fd, *PLMEncryptor::obfsRequestWithData(later, std::nullopt));
    }
    return echoed.size() >= first.size() + later.size();
  });
  close(fd);
  EXPECT_FALSE(failed);
  EXPECT_EQ(echoed, concat({first, later}));
}

TEST(PLMRealPeer, V2RayWebSocketTransportUnderstandsTheFrames) {
  PLM_REQUIRE_PROGRAM("v2ray");
  EchoServer echo;
  const uint16_t port = freePort();
  // A dokodemo-door inbound on the WebSocket transport forwards the frames'
  // payload to the echo server and frames the answer.
  const std::string config = "/tmp/pellumo-crypto-ws-" + std::to_string(getpid()) + ".json";
  {
    std::ofstream f(config);
    f << R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" << port
      << R"(,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1","port":)" << echo.port()
      << R"(,"network":"tcp"},"streamSettings":{"network":"ws","wsSettings":{"path":"/ws"}}}],)"
      << R"("outbounds":[{"protocol":"freedom"}]})";
  }
  Peer server(std::vector<std::string>{"v2ray", "-config", config});
  ASSERT_TRUE(waitForListener(port)) << "v2ray did not start";
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  const std::string key = *PLMEncryptor::generateRandomStringOfLength(16);
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: pellumo-test\r\n"
      "Sec-WebSocket-Version: 13\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: " +
      key + "\r\n\r\n";
  ASSERT_TRUE(sendAll(fd, plm_data(upgrade)));
  std::string head;
  PLMData afterHead;
  receive(fd, [&](B bytes) {
    head.append(bytes.begin(), bytes.end());
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    afterHead = plm_data(head.substr(end + 4));
    head.resize(end);
    return true;
  });
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;

  // Frames of every length class, each its own write.
  const std::vector<PLMData> writes = {pattern(5), pattern(126), pattern(70000)};
  PLMData expected;
  for (auto& w : writes) {
    ASSERT_TRUE(sendAll(fd, *PLMWebSocket::constructDataFromPayload(w)));
    expected.insert(expected.end(), w.begin(), w.end());
  }
  PLMWebSocket ws;
  PLMData echoed, reply;
  auto status = ws.getPayloadFromData(afterHead, echoed, &reply);
  receive(fd, [&](B bytes) {
    status = ws.getPayloadFromData(bytes, echoed, &reply);
    return status != PLMWebSocket::Status::Open || echoed.size() >= expected.size();
  });
  EXPECT_EQ(status, PLMWebSocket::Status::Open);
  EXPECT_EQ(echoed, expected);
  ASSERT_TRUE(sendAll(fd, *PLMWebSocket::constructDataForClosure()));
  close(fd);
  unlink(config.c_str());
}
