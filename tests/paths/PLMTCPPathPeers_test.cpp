// Proxied flows of the TCP path through Debian's servers: each carries 10 MiB intact
// both ways, writes held during the handshake leave in order (with a Shadowsocks
// opening in one write), and a policy change interrupts the flows it names.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>
#include <thread>
#include <vector>

#include "AnyTLSStreamsServer.h"
#include "DialPeers.h"
#include "PathTestSupport.h"

namespace plm::test {
namespace {

// A door in front of a server's port: its accept queue is kept full by a connection of
// its own, so the kernel drops a connect's first handshake packet and the connect waits
// for the retry (about a second), until open() takes that connection away. The next
// connection it accepts is piped to the server both ways.
class HeldDoor {
 public:
  uint16_t port = 0;

  explicit HeldDoor(uint16_t to) : to_(to) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // A backlog of 0 holds one connection: the filler fills the queue.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ADD_FAILURE() << "door did not start";
      return;
    }
    port = ntohs(a.sin_port);
    filler_ = connectLoopback(port);
  }
  ~HeldDoor() {
    stop_ = true;
    if (pipe_.joinable()) pipe_.join();
    for (int fd : {filler_, inside_, outside_, listener_})
      if (fd >= 0) close(fd);
  }

  void open() {
    const int queued = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (queued >= 0) close(queued);
    pipe_ = std::thread([this] {
      pollfd wait{listener_, POLLIN, 0};
      while (!stop_ && poll(&wait, 1, 100) == 0) {
      }
      if (stop_) return;
      inside_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      outside_ = connectLoopback(to_);
      if (inside_ < 0 || outside_ < 0) return;
      uint8_t buffer[65536];
      while (!stop_) {
        pollfd fds[2] = {{inside_, POLLIN, 0}, {outside_, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; i++) {
          if (!fds[i].revents) continue;
          const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
          if (n <= 0 || send(fds[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n) return;
        }
      }
    });
  }

  // What the accepted connection has received: segments with data and bytes (the
  // kernel's TCP_INFO, whose fields are only ever appended: tcpi_bytes_received lies at
  // byte 128, tcpi_data_segs_in at 152).
  struct Received {
    uint32_t segments = 0;
    uint64_t bytes = 0;
  };
  Received received() const {
    uint8_t info[232] = {};
    socklen_t length = sizeof info;
    Received r;
    if (inside_ < 0 || getsockopt(inside_, IPPROTO_TCP, TCP_INFO, info, &length) != 0 || length < 156) return r;
    std::memcpy(&r.bytes, info + 128, sizeof r.bytes);
    std::memcpy(&r.segments, info + 152, sizeof r.segments);
    return r;
  }

 private:
  uint16_t to_;
  int listener_ = -1, filler_ = -1, inside_ = -1, outside_ = -1;
  std::atomic<bool> stop_{false};
  std::thread pipe_;
};

class TCPPathPeersTest : public PathTest {
 protected:
  // Sends `data` through the flow in blocks (a few writes in flight at a time) and
  // waits until as much came back.
  void echoThrough(PLMTCPPath& path, RecordingClient& client, const std::string& info, const PLMData& data) {
    uint64_t written = 0;
    const size_t block = 64 * 1024;
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t n = std::min(block, data.size() - at);
      path.writeData(flowNamed(info), PLMData(data.begin() + long(at), data.begin() + long(at + n)));
      written++;
      if (written > 4) {
        // The figures are read where the wait looks: a copy of the log would copy the
        // megabytes received so far after every block.
        int disconnects = 0;
        std::string reason;
        ASSERT_TRUE(client.waitFor(info, [&](const FlowLog& f) {
          disconnects = f.disconnects;
          reason = f.error ? f.error->message : "";
          return f.writesDone + 4 >= written || f.disconnects;
        })) << "writes stalled";
        ASSERT_EQ(disconnects, 0) << reason;
      }
    }
    ASSERT_TRUE(client.waitFor(
        info, [&](const FlowLog& f) { return f.received.size() >= data.size() || f.disconnects; }, 90s));
    const FlowLog f = client.log(info);
    ASSERT_EQ(f.disconnects, 0) << (f.error ? f.error->message : "no reason");
    EXPECT_EQ(f.received.size(), data.size());
    EXPECT_EQ(sha256Hex(f.received), sha256Hex(data));
    EXPECT_EQ(f.writesDone, written);
  }

  // One flow named `info` on a path of its own, routed through the server `line`, to
  // 127.0.0.1:`port`.
  struct PeerFlow {
    std::shared_ptr<RecordingClient> client;
    std::shared_ptr<PLMTCPPath> path;
  };
  PeerFlow flowThrough(const std::string& line, const std::string& info, uint16_t port) {
    route("final, P\n", "", line + "\n");
    auto client = std::make_shared<RecordingClient>();
    auto path = tcpPath(client);
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", port);
    return {client, path};
  }
};

TEST_F(TCPPathPeersTest, EveryServerKindCarriesTenMebibytesIntact) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("danted");
  EchoServer echo;
  ShadowsocksLibev ss("aes-128-gcm", "ss-pw");
  V2RayPeers v2ray;
  TinyProxy tinyproxy;
  Dante dante;
  const std::string pin = ", tls-host=localhost, tls-cert-sha256=" + v2ray.certificate->sha256;
  const std::string id = kTestUUID;
  struct Case {
    std::string name, line;
  };
  const std::vector<Case> cases = {
      {"ss-server", "shadowsocks = " + ss.at() + ", method = aes-128-gcm, password = ss-pw, tag = P"},
      {"v2ray VMess over TLS", "vmess = " + v2ray.at("vmess-tls") + ", method = aes-128-gcm, password = " + id +
                                   ", obfs = over-tls" + pin + ", tag = P"},
      {"v2ray VLESS over TLS", "vless = " + v2ray.at("vless-tls") + ", method = none, password = " + id +
                                   ", obfs = over-tls" + pin + ", tag = P"},
      {"v2ray Trojan over TLS",
       "trojan = " + v2ray.at("trojan-tls") + ", password = trojan-pw, over-tls = true" + pin + ", tag = P"},
      {"tinyproxy", "http = " + at(tinyproxy.port) + ", tag = P"},
      {"danted", "socks5 = " + at(dante.port) + ", tag = P"},
  };
  const PLMData data = patternData(10 * 1024 * 1024, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string info = "peer-" + c.name;
    auto [client, path] = flowThrough(c.line, info, echo.port);
    echoThrough(*path, *client, info, data);
    EXPECT_EQ(client->log(info).connects, 1);
    path->close(flowNamed(info));
    ASSERT_TRUE(client->waitForDisconnect(info));
    EXPECT_EQ(client->log(info).disconnects, 1);
  }
}

TEST_F(TCPPathPeersTest, APinIsCheckedWithVerificationSwitchedOff) {
  PLM_REQUIRE_PROGRAM("trojan");
  EchoServer echo;
  TrojanGFW trojan("trojan-pw");
  std::string wrongPin = trojan.certificate.sha256;
  wrongPin[0] = wrongPin[0] == '0' ? '1' : '0';
  const std::string line = "trojan = " + trojan.at() + ", password = trojan-pw, over-tls = true, tls-host = localhost";
  struct Case {
    std::string name, options;
    bool carries;
  };
  // Verification is off unless a line switches it on; a pin is checked all the same.
  // The right pin comes last: a session it made would be resumed without a check.
  const std::vector<Case> cases = {
      {"wrong pin", ", tls-cert-sha256 = " + wrongPin, false},
      {"wrong pin, verification off", ", tls-verification = false, tls-cert-sha256 = " + wrongPin, false},
      {"right pin", ", tls-cert-sha256 = " + trojan.certificate.sha256, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route("final, P\n", "", line + c.options + ", tag = P\n");
    auto client = std::make_shared<RecordingClient>();
    auto path = tcpPath(client);
    testFlows()["pinned"] = path->addOutboundConnection(std::nullopt, "pinned", "127.0.0.1", echo.port);
    path->writeData(flowNamed("pinned"), plm_data("hello"));
    ASSERT_TRUE(client->waitFor("pinned", [](const FlowLog& f) { return f.received.size() >= 5 || f.disconnects; }));
    const FlowLog f = client->log("pinned");
    EXPECT_EQ(f.received == plm_data("hello"), c.carries);
    EXPECT_EQ(f.disconnects > 0, !c.carries);
    path->close(flowNamed("pinned"));
    ASSERT_TRUE(client->waitForDisconnect("pinned"));
  }
}

TEST_F(TCPPathPeersTest, WritesHeldDuringTheHandshakeFollowTheOpeningBytesInOrder) {
  PLM_REQUIRE_PROGRAM("v2ray");
  EchoServer echo;
  V2RayPeers v2ray;
  route("final, P\n", "",
        "vmess = " + v2ray.at("vmess-tls") + ", method = aes-128-gcm, password = " + std::string(kTestUUID) +
            ", obfs = over-tls, tls-host=localhost, tls-cert-sha256=" + v2ray.certificate->sha256 + ", tag = P\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["held"] = path->addOutboundConnection(std::nullopt, "held", "127.0.0.1", echo.port);
  std::string expected;
  for (int i = 0; i < 3; i++) {
    const std::string chunk = "chunk-" + std::to_string(i) + ";";
    path->writeData(flowNamed("held"), plm_data(chunk));
    expected += chunk;
  }
  ASSERT_TRUE(client->waitFor("held", [&](const FlowLog& f) { return f.received.size() >= expected.size(); }));
  const FlowLog f = client->log("held");
  EXPECT_EQ(std::string(f.received.begin(), f.received.end()), expected);
  EXPECT_EQ(f.writesDone, 3u);
  path->close(flowNamed("held"));
  ASSERT_TRUE(client->waitForDisconnect("held"));
}

// While the server's socket connects, the client's writes wait; the opening goes at the
// connect, with them when there are any (one write; AEAD methods seal them into the
// address's chunk), alone when there are none (a destination that speaks first must not
// wait for the client).
TEST_F(TCPPathPeersTest, WritesMadeWhileTheServerConnectsLeaveWithTheOpeningInOneWrite) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo("hello;");
  for (const std::string method : {"aes-128-gcm", "chacha20-ietf-poly1305", "aes-256-cfb"}) {
    ShadowsocksLibev ss(method, "ss-pw");
    uint64_t openingAlone = 0;
    for (const int writes : {0, 1, 3}) {
      SCOPED_TRACE(method + ", " + std::to_string(writes) + " writes");
      HeldDoor door(ss.port);
      route("final, P\n", "",
            "shadowsocks = 127.0.0.1:" + std::to_string(door.port) + ", method = " + method +
                ", password = ss-pw, tag = P\n");
      auto client = std::make_shared<RecordingClient>();
      auto path = tcpPath(client);
      const std::string info = "early-" + method + "-" + std::to_string(writes);
      testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
      // By now the route is found and the server's socket waits at the door.
      std::this_thread::sleep_for(300ms);
      std::string expected = "hello;";
      size_t payload = 0;
      for (int i = 0; i < writes; i++) {
        const std::string chunk = "chunk-" + std::to_string(i) + ";";
        path->writeData(flowNamed(info), plm_data(chunk));
        expected += chunk;
        payload += chunk.size();
      }
      door.open();
      ASSERT_TRUE(client->waitFor(
          info, [&](const FlowLog& f) { return f.received.size() >= expected.size() || f.disconnects; }, 10s));
      const FlowLog f = client->log(info);
      EXPECT_EQ(std::string(f.received.begin(), f.received.end()), expected);
      EXPECT_EQ(f.writesDone, uint64_t(writes));
      EXPECT_EQ(f.disconnects, 0);
      const HeldDoor::Received in = door.received();
      EXPECT_EQ(in.segments, 1u);
      // The opening alone, then the same with the payload inside (no chunk of its own).
      if (writes == 0) openingAlone = in.bytes;
      EXPECT_EQ(in.bytes, openingAlone + payload);
      path->close(flowNamed(info));
      ASSERT_TRUE(client->waitForDisconnect(info));
    }
  }
}

// A ShadowsocksR obfs plugin heads the first bytes it takes with its HTTP request or
// TLS hello: writes the client made before the server's connection started (its name
// still being resolved) must go behind the opening, not be taken first (the
// independent server then drops the connection). tls1.2_ticket_auth sends them only
// with its answer to the server's hello, so a client's end must wait for that.
TEST_F(TCPPathPeersTest, WritesHeldBeforeAShadowsocksRServerConnectsFollowTheObfsOpening) {
  PLM_REQUIRE_PYTHON_MODULE("Cryptodome");
  EchoServer echo;
  struct Case {
    std::string obfs;
    bool halfClose;
  };
  const Case cases[] = {{"http_simple", false}, {"tls1.2_ticket_auth", false}, {"tls1.2_ticket_auth", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obfs + (c.halfClose ? ", half-closed" : ""));
    const uint16_t port = freePort();
    auto ssr = startPeer({kSystemPython3, checkoutPath("tests/outbound/ssr/peers/ssr_server.py"), "ssr-pw",
                          std::to_string(port) + ":aes-256-cfb:auth_aes128_md5:" + c.obfs},
                         port, "ssr_server.py");
    resolver->add("ssr.test", "127.0.0.1");
    route("final, P\n", "",
          "shadowsocks = ssr.test:" + std::to_string(port) + ", method = aes-256-cfb, password = ssr-pw, obfs = " +
              c.obfs + ", ssr-protocol = auth_aes128_md5, tag = P\n");
    auto client = std::make_shared<RecordingClient>(c.halfClose);
    auto path = tcpPath(client);
    const std::string info = "ssr-held-" + c.obfs + (c.halfClose ? "-half" : "");
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
    std::string expected;
    for (int i = 0; i < 2; i++) {
      const std::string chunk = "chunk-" + std::to_string(i) + ";";
      path->writeData(flowNamed(info), plm_data(chunk));
      expected += chunk;
    }
    if (c.halfClose) path->shutdownWrite(flowNamed(info));
    ASSERT_TRUE(client->waitFor(
        info, [&](const FlowLog& f) { return f.received.size() >= expected.size() || f.disconnects; }, 10s));
    const FlowLog f = client->log(info);
    EXPECT_EQ(std::string(f.received.begin(), f.received.end()), expected);
    if (!c.halfClose) {
      EXPECT_EQ(f.disconnects, 0);
      path->close(flowNamed(info));
    }
    ASSERT_TRUE(client->waitForDisconnect(info));
  }
}

TEST_F(TCPPathPeersTest, APolicyChangeInterruptsTheFlowsItNames) {
  PLM_REQUIRE_PROGRAM("ss-server");
  EchoServer echo;
  ShadowsocksLibev a("aes-128-gcm", "pw-a");
  ShadowsocksLibev b("aes-128-gcm", "pw-b");
  route("ip-cidr, 127.0.0.1/32, CHOICE\nfinal, direct\n", "static = CHOICE, A, B\n",
        "shadowsocks = " + a.at() + ", method = aes-128-gcm, password = pw-a, tag = A\n" + "shadowsocks = " + b.at() +
            ", method = aes-128-gcm, password = pw-b, tag = B\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  for (const std::string info : {"one", "two"}) {
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
    path->writeData(flowNamed(info), plm_data("hello"));
    ASSERT_TRUE(client->waitFor(info, [](const FlowLog& f) { return f.received.size() == 5; }));
  }
  // Nothing changed: nothing is interrupted.
  std::promise<uint64_t> first;
  path->checkConnectionForInterruptionWithCompletionHandler([&](uint64_t n) { first.set_value(n); });
  EXPECT_EQ(first.get_future().get(), 0u);

  std::promise<bool> selected;
  policies->reloadPolicyMap(PLMPolicyManager::SelectionMap{{"CHOICE", "B"}}, [&](bool) { selected.set_value(true); });
  selected.get_future().get();
  std::promise<uint64_t> second;
  path->checkConnectionForInterruptionWithCompletionHandler([&](uint64_t n) { second.set_value(n); });
  EXPECT_EQ(second.get_future().get(), 2u);
  for (const std::string info : {"one", "two"}) {
    ASSERT_TRUE(client->waitForDisconnect(info));
    const FlowLog f = client->log(info);
    EXPECT_EQ(f.disconnects, 1);
    // A cut mid-stream: the client is told it broke (a reset), with the reason.
    ASSERT_TRUE(f.error) << info;
    EXPECT_EQ(f.error->code, PLMTCPPathErrorBrokenError);
    EXPECT_EQ(f.error->message, PLMTCPPath::kInterruptedReason);
  }
}

// A destination that answers its request only after `delay` (a slow backend, or the
// answer of a server busy relaying hundreds of flows).
class LateAnswer {
 public:
  uint16_t port = 0;
  explicit LateAnswer(std::chrono::milliseconds delay) {
    listener_ = listenLoopback(&port);
    thread_ = std::thread([this, delay] {
      pollfd ready{listener_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&ready, 1, 100) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        char request[4096];
        if (::recv(fd, request, sizeof request, 0) > 0) {
          std::this_thread::sleep_for(delay);
          ::send(fd, "late answer", 11, MSG_NOSIGNAL);
        }
        accepted_.push_back(fd);
      }
    });
  }
  ~LateAnswer() {
    stop_ = true;
    thread_.join();
    for (int fd : accepted_) close(fd);
    close(listener_);
  }

 private:
  int listener_ = -1;
  std::vector<int> accepted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A destination that takes longer than the first read's 5 s to answer still gets its
// answer to the client through a server, as it does directly; the flow was cut before.
TEST_F(TCPPathPeersTest, AnAnswerLaterThanTheFirstReadsTimeOutArrivesThroughAServer) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  LateAnswer late(6500ms);
  ShadowsocksLibev ss("aes-128-gcm", "ss-pw");
  V2RayPeers v2ray;
  struct Case {
    std::string name, line;
  };
  const std::vector<Case> cases = {
      {"ss-server", "shadowsocks = " + ss.at() + ", method = aes-128-gcm, password = ss-pw, tag = P"},
      {"v2ray VLESS over TLS",
       "vless = " + v2ray.at("vless-tls") + ", method = none, password = " + std::string(kTestUUID) +
           ", obfs = over-tls, tls-host=localhost, tls-cert-sha256=" + v2ray.certificate->sha256 + ", tag = P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string info = "late-" + c.name;
    auto [client, path] = flowThrough(c.line, info, late.port);
    path->writeData(flowNamed(info), plm_data("request"));
    ASSERT_TRUE(client->waitFor(
        info, [](const FlowLog& f) { return !f.received.empty() || f.disconnects; }, 20s));
    const FlowLog f = client->log(info);
    EXPECT_EQ(f.disconnects, 0) << (f.error ? f.error->message : "no reason");
    EXPECT_EQ(std::string(f.received.begin(), f.received.end()), "late answer");
    path->close(flowNamed(info));
    ASSERT_TRUE(client->waitForDisconnect(info));
  }
}

TEST_F(TCPPathPeersTest, AServerThatClosesBeforeAnsweringIsReportedForItsCheckablePolicy) {
  // A listener that takes the client's bytes and closes without a word. It waits for
  // more than the 63-byte opening (salt, then the sealed length and address header):
  // a server that closes before any payload came refused nothing the client sent, and
  // on a loaded machine the opening can go out before the request is written.
  uint16_t port = 0;
  const int listener = listenLoopback(&port);
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    char buffer[512];
    size_t received = 0;
    pollfd readable{fd, POLLIN, 0};
    while (received <= 63 && ::poll(&readable, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received += size_t(n);
    }
    close(fd);
  });
  route("final, AUTO\n", "available = AUTO, S, T\n",
        "shadowsocks = " + at(port) + ", method = aes-128-gcm, password = pw, tag = S\n" + "shadowsocks = " + at(port) +
            ", method = aes-128-gcm, password = pw, tag = T\n");
  auto client = std::make_shared<RecordingClient>();
  auto path = tcpPath(client);
  testFlows()["silent"] = path->addOutboundConnection(std::nullopt, "silent", "127.0.0.1", 80);
  path->writeData(flowNamed("silent"), plm_data("request"));
  ASSERT_TRUE(client->waitForDisconnect("silent"));
  server.join();
  close(listener);
  EXPECT_EQ(rechecksOnceThere(1), std::vector<std::string>{"AUTO"});
  // The peer's orderly close carries no reason.
  EXPECT_FALSE(client->log("silent").error);
}

// How the destination's or the server's end reaches the client. An orderly end carries
// no error; a destination that resets, or ss-server killed mid-stream (its cipher
// stream cut inside a chunk: the flow's client reads nothing for a while, so ss-server
// is left holding part of a chunk it could not send), broke the flow, so the client
// can end its own side with a reset. Trojan, VLESS and an HTTP or SOCKS5 tunnel have no
// end of their own: their servers end TLS with its closing alert (v2ray, trojan and
// stunnel in front of a plain server or proxy all do), and a server killed mid-stream
// leaves a bare TCP end, which broke the flow. An AnyTLS stream ends with the server's
// end frame: a session whose connection ends while the stream is open was cut, and a
// session that fails (an alert) once the stream carried bytes broke it.
TEST_F(TCPPathPeersTest, AResetOrACutStreamBreaksTheFlowAndAnOrderlyEndDoesNot) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("stunnel4");
  PLM_REQUIRE_PROGRAM("tinyproxy");
  PLM_REQUIRE_PROGRAM("danted");
  enum class Destination { kCloses, kResets, kStreams };
  enum class Server {
    kNone,
    kSS,
    kV2RayVLESS,
    kV2RayTrojan,
    kTrojan,
    kStunnel12,
    kStunnel,
    kStunnelHTTP,
    kStunnel12HTTP,
    kStunnelSOCKS5,
    kStunnel12SOCKS5,
    kAnyTLS,
    kAnyTLSAlert
  };
  struct Case {
    const char* name;
    Destination destination;
    Server server;
    std::optional<std::string> reason;  // nullopt: an orderly end
  };
  const Case cases[] = {
      {"direct, the destination closes", Destination::kCloses, Server::kNone, std::nullopt},
      {"direct, the destination resets", Destination::kResets, Server::kNone, "Connection reset by peer"},
      {"through ss-server, the destination closes", Destination::kCloses, Server::kSS, std::nullopt},
      {"through ss-server, killed mid-stream", Destination::kStreams, Server::kSS, PLMOutboundRelay::kCutStreamReason},
      {"v2ray VLESS over TLS, the destination closes", Destination::kCloses, Server::kV2RayVLESS, std::nullopt},
      {"v2ray VLESS over TLS, killed mid-stream", Destination::kStreams, Server::kV2RayVLESS,
       PLMOutboundRelay::kBareTLSEndReason},
      {"v2ray Trojan over TLS, the destination closes", Destination::kCloses, Server::kV2RayTrojan, std::nullopt},
      {"v2ray Trojan over TLS, killed mid-stream", Destination::kStreams, Server::kV2RayTrojan,
       PLMOutboundRelay::kBareTLSEndReason},
      {"trojan, the destination closes", Destination::kCloses, Server::kTrojan, std::nullopt},
      {"trojan, killed mid-stream", Destination::kStreams, Server::kTrojan, PLMOutboundRelay::kBareTLSEndReason},
      {"stunnel at TLS 1.2 before plain VLESS, the destination closes", Destination::kCloses, Server::kStunnel12,
       std::nullopt},
      {"stunnel before plain VLESS, the destination closes", Destination::kCloses, Server::kStunnel, std::nullopt},
      {"stunnel before plain VLESS, killed mid-stream", Destination::kStreams, Server::kStunnel,
       PLMOutboundRelay::kBareTLSEndReason},
      {"stunnel before tinyproxy, the destination closes", Destination::kCloses, Server::kStunnelHTTP, std::nullopt},
      {"stunnel at TLS 1.2 before tinyproxy, the destination closes", Destination::kCloses, Server::kStunnel12HTTP,
       std::nullopt},
      {"stunnel before tinyproxy, killed mid-stream", Destination::kStreams, Server::kStunnelHTTP,
       PLMOutboundRelay::kBareTLSEndReason},
      {"stunnel at TLS 1.2 before tinyproxy, killed mid-stream", Destination::kStreams, Server::kStunnel12HTTP,
       PLMOutboundRelay::kBareTLSEndReason},
      {"stunnel before danted, the destination closes", Destination::kCloses, Server::kStunnelSOCKS5, std::nullopt},
      {"stunnel at TLS 1.2 before danted, the destination closes", Destination::kCloses, Server::kStunnel12SOCKS5,
       std::nullopt},
      {"stunnel before danted, killed mid-stream", Destination::kStreams, Server::kStunnelSOCKS5,
       PLMOutboundRelay::kBareTLSEndReason},
      {"stunnel at TLS 1.2 before danted, killed mid-stream", Destination::kStreams, Server::kStunnel12SOCKS5,
       PLMOutboundRelay::kBareTLSEndReason},
      {"AnyTLS, the destination closes", Destination::kCloses, Server::kAnyTLS, std::nullopt},
      {"AnyTLS, killed mid-stream", Destination::kStreams, Server::kAnyTLS, PLMOutboundRelay::kCutAnyTLSStreamReason},
      {"AnyTLS, an alert mid-stream", Destination::kStreams, Server::kAnyTLSAlert, "overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int listener = listenLoopback(&port);
    std::thread destination([&] {
      const int fd = accept(listener, nullptr, nullptr);
      // The request is taken first: a close with unread bytes would be a reset.
      char request[64];
      ::recv(fd, request, sizeof request, 0);
      const std::string block(64 * 1024, 'd');
      if (c.destination == Destination::kStreams) {
        while (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
      } else {
        ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(300ms);
        if (c.destination == Destination::kResets) {
          linger hard{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
      }
      close(fd);
    });
    std::unique_ptr<ShadowsocksLibev> ss;
    std::unique_ptr<V2RayPeers> v2ray;
    std::unique_ptr<TrojanGFW> trojan;
    std::unique_ptr<Stunnel> stunnel;
    std::unique_ptr<TinyProxy> tinyproxy;
    std::unique_ptr<Dante> dante;
    std::unique_ptr<AnyTLSStreamsServer> anytls;
    std::string line, policy = "direct";
    std::function<void()> kill;
    switch (c.server) {
      case Server::kNone:
        break;
      case Server::kSS:
        ss = std::make_unique<ShadowsocksLibev>("aes-128-gcm", "ss-pw");
        line = "shadowsocks = " + ss->at() + ", method = aes-128-gcm, password = ss-pw, tag = P";
        kill = [&] { ss.reset(); };
        break;
      case Server::kV2RayVLESS:
      case Server::kV2RayTrojan: {
        v2ray = std::make_unique<V2RayPeers>();
        const std::string pin = ", tls-host=localhost, tls-cert-sha256=" + v2ray->certificate->sha256;
        line =
            c.server == Server::kV2RayVLESS
                ? "vless = " + v2ray->at("vless-tls") + ", method = none, password = " + std::string(kTestUUID) +
                      ", obfs = over-tls" + pin + ", tag = P"
                : "trojan = " + v2ray->at("trojan-tls") + ", password = trojan-pw, over-tls = true" + pin + ", tag = P";
        kill = [&] { ::kill(v2ray->peer->pid(), SIGKILL); };
        break;
      }
      case Server::kTrojan:
        trojan = std::make_unique<TrojanGFW>("trojan-pw");
        line = "trojan = " + trojan->at() + ", password = trojan-pw, over-tls = true, tls-host=localhost" +
               ", tls-cert-sha256=" + trojan->certificate.sha256 + ", tag = P";
        kill = [&] { ::kill(trojan->peer->pid(), SIGKILL); };
        break;
      case Server::kStunnel12:
      case Server::kStunnel: {
        v2ray = std::make_unique<V2RayPeers>();
        const uint16_t back = v2ray->ports.at("vless-tcp");
        stunnel = std::make_unique<Stunnel>(std::vector<uint16_t>{back}, c.server == Server::kStunnel12);
        line = "vless = " + at(stunnel->ports.at(back)) + ", method = none, password = " + std::string(kTestUUID) +
               ", obfs = over-tls, tls-host=localhost, tls-cert-sha256=" + stunnel->certificate.sha256 + ", tag = P";
        kill = [&] { ::kill(stunnel->peer->pid(), SIGKILL); };
        break;
      }
      case Server::kStunnelHTTP:
      case Server::kStunnel12HTTP:
      case Server::kStunnelSOCKS5:
      case Server::kStunnel12SOCKS5: {
        const bool http = c.server == Server::kStunnelHTTP || c.server == Server::kStunnel12HTTP;
        if (http)
          tinyproxy = std::make_unique<TinyProxy>();
        else
          dante = std::make_unique<Dante>();
        const uint16_t back = http ? tinyproxy->port : dante->port;
        stunnel = std::make_unique<Stunnel>(std::vector<uint16_t>{back},
                                            c.server == Server::kStunnel12HTTP || c.server == Server::kStunnel12SOCKS5);
        line = std::string(http ? "http" : "socks5") + " = " + at(stunnel->ports.at(back)) +
               ", over-tls = true, tls-host=localhost, tls-cert-sha256=" + stunnel->certificate.sha256 + ", tag = P";
        kill = [&] { ::kill(stunnel->peer->pid(), SIGKILL); };
        break;
      }
      case Server::kAnyTLS:
      case Server::kAnyTLSAlert:
        anytls = c.server == Server::kAnyTLS ? std::make_unique<AnyTLSStreamsServer>("anytls-pw")
                                             : std::make_unique<AnyTLSStreamsServer>("anytls-pw", "alert:1048576");
        line = anytls->line("anytls-pw");
        policy = "A";
        kill = [&] {
          if (c.server == Server::kAnyTLS) ::kill(anytls->peer->pid(), SIGKILL);
        };
        break;
    }
    if (c.server != Server::kNone && policy == "direct") policy = "P";
    route("final, " + policy + "\n", "", line.empty() ? "" : line + "\n");
    auto client = std::make_shared<RecordingClient>();
    client->autoRead = false;
    auto path = tcpPath(client);
    testFlows()["flow"] = path->addOutboundConnection(std::nullopt, "flow", "127.0.0.1", port);
    path->writeData(flowNamed("flow"), plm_data("request"));
    ASSERT_TRUE(client->waitFor("flow", [](const FlowLog& f) { return f.reads > 0 || f.disconnects > 0; }));
    if (c.destination == Destination::kStreams) {
      // Every buffer on the way fills while the client reads nothing.
      std::this_thread::sleep_for(500ms);
      kill();
    }
    // The client reads on until the flow ends.
    for (int i = 0; i < 2000 && client->log("flow").disconnects == 0; i++) {
      const int reads = client->log("flow").reads;
      path->readData(flowNamed("flow"));
      client->waitFor(
          "flow", [&](const FlowLog& f) { return f.reads > reads || f.disconnects > 0; }, 2s);
    }
    destination.join();
    close(listener);
    const FlowLog f = client->log("flow");
    ASSERT_EQ(f.disconnects, 1);
    EXPECT_GE(f.received.size(), 64u * 1024);
    if (!c.reason) {
      // The AnyTLS stream's end frame reaches the client as a close with that reason.
      if (c.server == Server::kAnyTLS && f.error) {
        EXPECT_EQ(f.error->code, PLMTCPPathErrorClosedWithReason) << f.error->message;
      } else {
        EXPECT_FALSE(f.error) << f.error->message;
      }
      EXPECT_EQ(f.received.size(), 64u * 1024);
      continue;
    }
    ASSERT_TRUE(f.error);
    EXPECT_EQ(f.error->domain, PLMTCPPathErrorDomain);
    EXPECT_EQ(f.error->code, PLMTCPPathErrorBrokenError);
    EXPECT_NE(f.error->message.find(*c.reason), std::string::npos) << f.error->message;
  }
}

}  // namespace
}  // namespace plm::test
