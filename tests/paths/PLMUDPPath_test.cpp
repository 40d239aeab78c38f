// The UDP path fed datagrams as the UDP stack feeds them: a DNS query answered by
// dnsmasq directly, through ss-server's UDP relay and over UDP over TCP (VMess through
// v2ray, Shadowsocks through the independent UDP-over-TCP server); the 32-datagram
// queue; eviction of idle sessions on an injected clock and the session limit; the
// routes (reject, the fallback UDP policy, fake addresses); a burst to a ready session
// arriving whole, directly and over TCP; a failed carrier's pause; the drops counted by
// why.
#include "paths/PLMUDPPath.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "DialPeers.h"
#include "PLMDnsmasq.h"
#include "PathTestSupport.h"
#include "outbound/PLMUDPSession.h"

namespace plm::test {
namespace {

// A UDP server on loopback that records every datagram and, unless told not to,
// sends it back.
class UDPEcho {
 public:
  explicit UDPEcho(bool reply = true) : reply_(reply) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for a burst that arrives faster than one thread reads it.
    const int room = 8 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UDPEcho() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port = 0;
  std::vector<PLMData> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // The source port of each datagram, in the order they came.
  std::vector<uint16_t> senderPorts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return senderPorts_;
  }
  bool waitForCount(size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (received().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void run() {
    uint8_t buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.emplace_back(buffer, buffer + n);
        senderPorts_.push_back(ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port));
      }
      if (reply_) ::sendto(fd_, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  bool reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<PLMData> received_;
  std::vector<uint16_t> senderPorts_;
};

bool answersWithAddress(const PLMData& answer, const PLMData& address) {
  return answer.size() > 12 && answer[0] == 0x51 && answer[1] == 0x50 && (answer[3] & 0x0F) == 0 &&
         std::search(answer.begin(), answer.end(), address.begin(), address.end()) != answer.end();
}

const PLMData kAnswerAddress = {192, 0, 2, 77};

PLMUDPPayload datagram(const PLMData& bytes, uint16_t port, const std::string& ip = "127.0.0.1") {
  return PLMUDPPayload::initWithPayload(bytes, std::nullopt, ip, port);
}

class UDPPathTest : public PathTest {
 protected:
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  double clock = 1000;

  std::shared_ptr<PLMUDPPath> udpPath(PLMPathServices with) {
    auto path = PLMUDPPath::initWithPathType(kPLMOutboundPathTypeUDP, client, client->queue, std::move(with));
    client->path = path;
    return path;
  }
  std::shared_ptr<PLMUDPPath> udpPath() { return udpPath(services()); }
  // The configuration routed, then a UDP path whose UDP-over-TCP carriers go on a TCP
  // path of their own (`carriers`), both with a fresh client.
  std::shared_ptr<PLMUDPPath> pathOverTCP(const std::string& filters, const std::string& servers) {
    route(filters, "", servers);
    client = std::make_shared<RecordingClient>();
    carriers = tcpPath(client);
    auto path = udpPath();
    path->updateUDPOverTCPPath(carriers);
    return path;
  }
  // A Shadowsocks server at `port` that carries UDP over TCP, tagged P.
  static std::string overTCPServer(uint16_t port) {
    return "shadowsocks = " + at(port) +
           ", method = aes-128-gcm, password = uot-pw, udp-relay = true, udp-over-tcp = true, tag = P\n";
  }
  std::shared_ptr<PLMTCPPath> carriers;
  // A path on the test's clock (seconds, moved by hand).
  std::shared_ptr<PLMUDPPath> clockedPath() {
    auto path = udpPath();
    path->setClockForTesting([this] { return clock; });
    return path;
  }
  // Two relaying sessions: "answered" heard back from `echo`, "unanswered" never from
  // `silent`.
  bool startAnsweredAndUnanswered(PLMUDPPath& path, UDPEcho& echo, UDPEcho& silent) {
    testFlows()["answered"] = path.addOutboundConnection(std::nullopt, "answered", "127.0.0.1", echo.port);
    path.writeUDPPayload(flowNamed("answered"), datagram(plm_data("ping"), echo.port));
    if (!waitForDatagrams("answered", 1)) return false;
    testFlows()["unanswered"] = path.addOutboundConnection(std::nullopt, "unanswered", "127.0.0.1", silent.port);
    path.writeUDPPayload(flowNamed("unanswered"), datagram(plm_data("ping"), silent.port));
    return silent.waitForCount(1) && waitForState(path, "unanswered", PLMFlowState::kRelaying);
  }
  bool waitForState(PLMUDPPath& path, const std::string& info, PLMFlowState state) {
    for (int i = 0; i < 500; i++) {
      if (path.stateOf(flowNamed(info)) == std::optional(state)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool waitForDatagrams(const std::string& info, size_t n, std::chrono::milliseconds timeout = 10s) {
    return client->waitFor(
        info, [n](const FlowLog& f) { return f.datagrams.size() >= n; }, timeout);
  }
};

TEST_F(UDPPathTest, ADNSQueryIsAnsweredDirectlyThroughSSServerAndOverUDPOverTCP) {
  PLM_REQUIRE_PROGRAM("dnsmasq");
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  Dnsmasq dns("127.0.0.1", {"--address=/udp.test/192.0.2.77"}, freePort());
  ASSERT_TRUE(dns.ready()) << "dnsmasq did not answer";
  const uint16_t gcmPort = freePort(), cfbPort = freePort();
  Peer gcm({"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(gcmPort), "-k", "udp-pw", "-m", "aes-128-gcm"});
  Peer cfb({"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(cfbPort), "-k", "udp-pw", "-m", "aes-256-cfb"});
  ASSERT_TRUE(waitForListener(gcmPort) && waitForListener(cfbPort)) << "ss-server did not start";
  V2RayPeers v2ray;
  // The independent UDP-over-TCP server of the outbound suites (Shadowsocks carrier).
  const uint16_t uotPort = freePort();
  Peer uot({kSystemPython3, checkoutPath("tests/outbound/peers/uot_server.py"), std::to_string(uotPort), "uot-pw"});
  ASSERT_TRUE(waitForListener(uotPort)) << "uot_server.py did not start";
  struct Case {
    std::string name, filters, servers;
    bool overTCP;
  };
  const std::vector<Case> cases = {
      {"direct", "final, direct\n", "", false},
      {"ss-server aes-128-gcm", "final, P\n",
       "shadowsocks = " + at(gcmPort) + ", method = aes-128-gcm, password = udp-pw, udp-relay = true, tag = P\n",
       false},
      {"ss-server aes-256-cfb", "final, P\n",
       "shadowsocks = " + at(cfbPort) + ", method = aes-256-cfb, password = udp-pw, udp-relay = true, tag = P\n",
       false},
      {"VMess through v2ray (UDP over TCP)", "final, P\n",
       "vmess = " + v2ray.at("vmess-tcp") + ", method = aes-128-gcm, password = " + std::string(kTestUUID) +
           ", udp-relay = true, tag = P\n",
       true},
      {"Shadowsocks UDP over TCP (sp.v2)", "final, P\n",
       "shadowsocks = " + at(uotPort) +
           ", method = aes-128-gcm, password = uot-pw, udp-relay = true, udp-over-tcp = sp.v2, tag = P\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = pathOverTCP(c.filters, c.servers);
    const std::string info = "dns-" + c.name;
    testFlows()[info] = path->addOutboundConnection(std::string("10.0.0.2:5353"), info, "127.0.0.1", dns.port());
    path->writeUDPPayload(flowNamed(info), datagram(dnsQuery(0x5150, "udp.test"), dns.port()));
    ASSERT_TRUE(waitForDatagrams(info, 1)) << "no answer";
    FlowLog f = client->log(info);
    EXPECT_TRUE(answersWithAddress(f.datagrams[0], kAnswerAddress));
    if (!c.overTCP) {
      // Directly the sender itself; through the relay the sender the server names.
      EXPECT_EQ(f.senders[0].first, std::optional<std::string>("127.0.0.1"));
      EXPECT_EQ(f.senders[0].second, dns.port());
    }
    EXPECT_EQ(carriers->numberOfFlows(), c.overTCP ? 1u : 0u);
    // A second query on the same session.
    path->writeUDPPayload(flowNamed(info), datagram(dnsQuery(0x5150, "udp.test"), dns.port()));
    ASSERT_TRUE(waitForDatagrams(info, 2));
    path->closeAllOutboundConnections();
    ASSERT_TRUE(client->waitForDisconnect(info));
    EXPECT_EQ(path->numberOfSessions(), 0u);
    ASSERT_TRUE(client->waitFor(info, [&](const FlowLog&) { return carriers->numberOfFlows() == 0; }));
  }
}

TEST_F(UDPPathTest, ASessionEndsWithItsUDPOverTCPCarrier) {
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  UDPEcho echo;
  const uint16_t uotPort = freePort();
  auto uot = std::make_unique<Peer>(std::vector<std::string>{
      kSystemPython3, checkoutPath("tests/outbound/peers/uot_server.py"), std::to_string(uotPort), "uot-pw"});
  ASSERT_TRUE(waitForListener(uotPort)) << "uot_server.py did not start";
  auto path = pathOverTCP("final, P\n", overTCPServer(uotPort));
  testFlows()["carried"] = path->addOutboundConnection(std::nullopt, "carried", "127.0.0.1", echo.port);
  path->writeUDPPayload(flowNamed("carried"), datagram(plm_data("over-tcp"), echo.port));
  ASSERT_TRUE(waitForDatagrams("carried", 1));
  EXPECT_EQ(client->log("carried").datagrams[0], plm_data("over-tcp"));
  uot.reset();  // the server goes, and with it the carrier
  ASSERT_TRUE(client->waitForDisconnect("carried"));
  EXPECT_EQ(path->numberOfSessions(), 0u);
  EXPECT_EQ(client->log("carried").disconnects, 1);
}

TEST_F(UDPPathTest, FortyDatagramsWrittenWhileDecidingLeaveThirtyTwoInOrder) {
  UDPEcho echo(false);
  route("final, direct\n");
  auto with = services();
  std::mutex gate;
  std::vector<std::function<void()>> held;
  auto lookup = with.filterLookup;
  with.filterLookup = [&, lookup](const std::string& target, const std::optional<std::string>& host,
                                  const std::optional<std::string>& agent, PLMPathServices::FilterPtr specific,
                                  PLMFilterManager::LookupCompletion done) {
    std::lock_guard<std::mutex> lock(gate);
    held.push_back([=] { lookup(target, host, agent, specific, done); });
  };
  auto path = udpPath(with);
  testFlows()["forty"] = path->addOutboundConnection(std::nullopt, "forty", "127.0.0.1", echo.port);
  for (int i = 0; i < 40; i++)
    path->writeUDPPayload(flowNamed("forty"), datagram(plm_data("d" + std::to_string(i)), echo.port));
  EXPECT_EQ(path->stateOf(flowNamed("forty")), std::optional(PLMFlowState::kRouting));
  {
    std::lock_guard<std::mutex> lock(gate);
    ASSERT_EQ(held.size(), 1u);
    held[0]();
  }
  ASSERT_TRUE(echo.waitForCount(32));
  std::this_thread::sleep_for(300ms);
  const auto got = echo.received();
  ASSERT_EQ(got.size(), 32u);
  for (int i = 0; i < 32; i++) EXPECT_EQ(got[size_t(i)], plm_data("d" + std::to_string(i)));
  EXPECT_EQ(path->drops().queueFull, 8u);
  EXPECT_EQ(path->drops().total(), 8u);
  // Once the queue has drained, a new datagram goes out at once.
  path->writeUDPPayload(flowNamed("forty"), datagram(plm_data("later"), echo.port));
  ASSERT_TRUE(echo.waitForCount(33));
  EXPECT_EQ(echo.received().back(), plm_data("later"));
}

// A ready session hands every datagram on as it comes: a burst written at once arrives
// whole and in order, none held back behind a send in progress. Over TCP the burst is
// one a UDP socket's send buffer would take (200 of 1.2 KB).
TEST_F(UDPPathTest, ABurstToAReadySessionArrivesWholeAndInOrder) {
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  const uint16_t uotPort = freePort();
  Peer uot({kSystemPython3, checkoutPath("tests/outbound/peers/uot_server.py"), std::to_string(uotPort), "uot-pw"});
  ASSERT_TRUE(waitForListener(uotPort)) << "uot_server.py did not start";
  struct Case {
    const char* name;
    std::string filters;
    int burst;
  };
  const Case cases[] = {
      {"direct", "final, direct\n", 1000},
      {"over TCP", "final, P\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UDPEcho echo(false);
    auto path = pathOverTCP(c.filters, overTCPServer(uotPort));
    const std::string info = std::string("burst-") + c.name;
    testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
    path->writeUDPPayload(flowNamed(info), datagram(plm_data("first"), echo.port));
    ASSERT_TRUE(echo.waitForCount(1));
    ASSERT_TRUE(waitForState(*path, info, PLMFlowState::kRelaying));
    const PLMData filler(1200, 0x5a);
    for (int i = 0; i < c.burst; i++) {
      PLMData bytes = plm_data(std::to_string(i) + ":");
      bytes.insert(bytes.end(), filler.begin(), filler.end());
      path->writeUDPPayload(flowNamed(info), datagram(bytes, echo.port));
    }
    ASSERT_TRUE(echo.waitForCount(size_t(c.burst) + 1))
        << echo.received().size() - 1 << " of " << c.burst << " arrived";
    const auto got = echo.received();
    for (int i = 0; i < c.burst; i++) {
      const std::string text(got[size_t(i + 1)].begin(), got[size_t(i + 1)].begin() + 8);
      ASSERT_EQ(text.substr(0, text.find(':')), std::to_string(i));
    }
    EXPECT_EQ(path->drops().total(), 0u);
    path->closeAllOutboundConnections();
  }
}

// A UDP-over-TCP server that is down, or that ends each carrier before a word: the
// client goes on sending (every 10 ms, as a stream would), re-adding its flow whenever
// the path ends it, as the UDP stack does. The session stays, one carrier is tried
// and the next only after a pause; once the server is back the datagrams flow again.
TEST_F(UDPPathTest, ACarrierThatFailsIsTriedAgainAfterAPauseWithTheSessionKept) {
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  struct Case {
    const char* name;
    bool accepts;  // the port accepts and closes at once; else nothing listens
  };
  const Case cases[] = {{"nothing listens", false}, {"each carrier closed at once", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UDPEcho echo;
    uint16_t port = 0;
    int listener = -1;
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread closer;
    if (c.accepts) {
      listener = listenLoopback(&port);
      closer = std::thread([&] {
        while (!stop) {
          pollfd p{listener, POLLIN, 0};
          if (::poll(&p, 1, 20) <= 0) continue;
          const int fd = ::accept(listener, nullptr, nullptr);
          if (fd < 0) continue;
          accepted++;
          ::close(fd);
        }
      });
    } else {
      port = freePort();
    }
    auto path = pathOverTCP("final, P\n", overTCPServer(port));
    const std::string info = std::string("down-") + c.name;
    int adds = 0, seen = 0;
    auto send = [&](const std::string& text) {
      const int disconnects = client->log(info).disconnects;
      if (adds == 0 || disconnects > seen) {
        seen = disconnects;
        adds++;
        testFlows()[info] = path->addOutboundConnection(std::nullopt, info, "127.0.0.1", echo.port);
      }
      path->writeUDPPayload(flowNamed(info), datagram(plm_data(text), echo.port));
    };
    // 0.6 s of datagrams, about the first pause (a loaded machine stretches it).
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; i++) {
      send("down-" + std::to_string(i));
      std::this_thread::sleep_for(10ms);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(adds, 1) << "the session was ended " << adds - 1 << " times";
    if (c.accepts) {
      EXPECT_GE(accepted.load(), 1);
      EXPECT_LE(accepted.load(), 1 + int(seconds)) << "carriers in " << seconds << " s";
    }
    EXPECT_GE(path->drops().refused, 50u);
    EXPECT_EQ(path->numberOfSessions(), 1u);
    if (c.accepts) {
      stop = true;
      closer.join();
      ::close(listener);
    }
    // The server comes back on its port.
    Peer uot({kSystemPython3, checkoutPath("tests/outbound/peers/uot_server.py"), std::to_string(port), "uot-pw"});
    ASSERT_TRUE(waitForListener(port)) << "uot_server.py did not start";
    bool answered = false;
    for (int i = 0; i < 200 && !answered; i++) {
      send("up-" + std::to_string(i));
      answered = waitForDatagrams(info, 1, 50ms);
    }
    EXPECT_TRUE(answered) << "no answer after the server came back";
    EXPECT_EQ(adds, 1);
    path->closeAllOutboundConnections();
  }
}

TEST_F(UDPPathTest, ADirectSessionSendsEachDatagramToItsOwnDestinationPort) {
  UDPEcho one, two;
  route("final, direct\n");
  auto path = udpPath();
  testFlows()["ports"] = path->addOutboundConnection(std::nullopt, "ports", "127.0.0.1", one.port);
  path->writeUDPPayload(flowNamed("ports"), datagram(plm_data("to-one"), one.port));
  ASSERT_TRUE(waitForDatagrams("ports", 1));
  path->writeUDPPayload(flowNamed("ports"), datagram(plm_data("to-two"), two.port));
  ASSERT_TRUE(waitForDatagrams("ports", 2));
  EXPECT_EQ(one.received(), std::vector<PLMData>{plm_data("to-one")});
  EXPECT_EQ(two.received(), std::vector<PLMData>{plm_data("to-two")});
  const FlowLog f = client->log("ports");
  EXPECT_EQ(f.senders[0].second, one.port);
  EXPECT_EQ(f.senders[1].second, two.port);
}

// A datagram its socket refuses (here the kernel's EACCES for a broadcast without
// SO_BROADCAST, as a firewall's EPERM) is dropped alone: the next one leaves from the
// same source port, and the flow is not ended.
TEST_F(UDPPathTest, ADatagramItsSocketRefusesIsDroppedAndTheSessionKeepsItsPort) {
  UDPEcho echo;
  route("final, direct\n");
  auto path = udpPath();
  testFlows()["kept"] = path->addOutboundConnection(std::nullopt, "kept", "127.0.0.1", echo.port);
  path->writeUDPPayload(flowNamed("kept"), datagram(plm_data("before"), echo.port));
  ASSERT_TRUE(waitForDatagrams("kept", 1));
  path->writeUDPPayload(flowNamed("kept"), datagram(plm_data("refused"), 9, "255.255.255.255"));
  path->writeUDPPayload(flowNamed("kept"), datagram(plm_data("after"), echo.port));
  ASSERT_TRUE(waitForDatagrams("kept", 2));
  EXPECT_EQ(echo.received(), (std::vector<PLMData>{plm_data("before"), plm_data("after")}));
  const auto ports = echo.senderPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(client->log("kept").disconnects, 0);
  EXPECT_EQ(path->drops().sendFailed, 1u);
  EXPECT_EQ(path->drops().total(), 1u);
}

// The path's lines of a session carry the flow's id, as the TCP path's do.
TEST_F(UDPPathTest, ThePathsLinesOfASessionCarryItsFlowsId) {
  UDPEcho echo;
  route("final, direct\n");
  auto path = udpPath();
  LogCapture logs;
  const PLMFlowId flow = path->addOutboundConnection(std::nullopt, "logged", "127.0.0.1", echo.port);
  path->writeUDPPayload(flow, datagram(plm_data("ping"), echo.port));
  ASSERT_TRUE(waitForDatagrams("logged", 1));
  path->closeAllOutboundConnections();
  const std::string id = fmt::format("{}", flow);
  size_t named = 0;
  for (const auto& line : logs.lines()) {
    if (line.find("[PLMUDPPath]") == std::string::npos) continue;
    if (line.find("session-") == std::string::npos && line.find("connection-") == std::string::npos) continue;
    EXPECT_NE(line.find("[PLMUDPPath] " + id + " "), std::string::npos) << line;
    named++;
  }
  // New, the filter's look-up and answer, the route, the removal.
  EXPECT_GE(named, 5u);
}

TEST_F(UDPPathTest, IdleSessionsAreEvictedAtTheNextAddAfterFiveOrSixtySeconds) {
  UDPEcho echo, silent(false);
  route("final, direct\n");
  auto path = clockedPath();
  // Only the adds evict here: the sweep waits longer than the case runs.
  path->setIdleSweepIntervalForTesting(3600);
  ASSERT_TRUE(startAnsweredAndUnanswered(*path, echo, silent));

  struct Step {
    double advance;
    std::string add;
    bool answeredLeft, unansweredLeft;
  };
  // Nothing is evicted without an add; the limits are "more than".
  const std::vector<Step> steps = {
      {4.9, "", true, true}, {0, "a", true, true},     {0.2, "", true, true},
      {0, "b", true, false}, {54.8, "c", true, false}, {5.2, "d", false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("add " + step.add + " at " + std::to_string(clock + step.advance));
    path->setClockForTesting([t = clock += step.advance] { return t; });
    if (!step.add.empty()) path->addOutboundConnection(std::nullopt, step.add, "127.0.0.1", silent.port);
    EXPECT_EQ(path->stateOf(flowNamed("answered")).has_value(), step.answeredLeft);
    EXPECT_EQ(path->stateOf(flowNamed("unanswered")).has_value(), step.unansweredLeft);
  }
  ASSERT_TRUE(client->waitForDisconnect("unanswered"));
  ASSERT_TRUE(client->waitForDisconnect("answered"));
  EXPECT_EQ(client->log("answered").disconnects, 1);
  EXPECT_EQ(client->log("unanswered").disconnects, 1);
}

// A quiet machine adds no flow: the sweep evicts the dead sessions by itself, so their
// sockets close and their rows end.
TEST_F(UDPPathTest, IdleSessionsAreEvictedBySweepWithoutALaterAdd) {
  UDPEcho echo, silent(false);
  route("final, direct\n");
  auto path = clockedPath();
  path->setIdleSweepIntervalForTesting(0.05);
  ASSERT_TRUE(startAnsweredAndUnanswered(*path, echo, silent));

  struct Step {
    double advance;
    bool answeredLeft, unansweredLeft;
  };
  const std::vector<Step> steps = {{5, true, true}, {0.2, true, false}, {54.8, true, false}, {0.2, false, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE("at " + std::to_string(clock + step.advance));
    path->setClockForTesting([t = clock += step.advance] { return t; });
    const auto settled = [&] {
      return path->stateOf(flowNamed("answered")).has_value() == step.answeredLeft &&
             path->stateOf(flowNamed("unanswered")).has_value() == step.unansweredLeft;
    };
    // Several sweeps pass in a wait; a session that must stay is checked after them.
    bool ok = false;
    for (int i = 0; i < 200 && !(ok = settled()); i++) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ok && settled());
  }
  ASSERT_TRUE(client->waitForDisconnect("unanswered"));
  ASSERT_TRUE(client->waitForDisconnect("answered"));
  EXPECT_EQ(client->log("answered").disconnects, 1);
  EXPECT_EQ(client->log("unanswered").disconnects, 1);
  EXPECT_EQ(path->numberOfSessions(), 0u);
}

TEST_F(UDPPathTest, AboveTheSessionLimitTheLongestIdleSessionMakesRoom) {
  UDPEcho echo;
  route("final, direct\n");
  auto path = clockedPath();
  const uint64_t base = PLMUDPSession::activeSessionCount();
  path->setMaxNumberOfUDPSessions(base + 2);
  for (int i = 0; i < 4; i++) {
    path->setClockForTesting([t = clock += 1] { return t; });
    testFlows()["s" + std::to_string(i)] =
        path->addOutboundConnection(std::nullopt, "s" + std::to_string(i), "127.0.0.1", echo.port);
  }
  ASSERT_TRUE(client->waitForDisconnect("s0"));
  EXPECT_EQ(path->numberOfSessions(), 3u);
  for (const char* kept : {"s1", "s2", "s3"}) EXPECT_TRUE(path->stateOf(flowNamed(kept))) << kept;
}

TEST_F(UDPPathTest, RoutesDecideBetweenDropDirectAndTheFallbackUDPPolicy) {
  PLM_REQUIRE_PROGRAM("ss-server");
  UDPEcho echo;
  const uint16_t ssPort = freePort();
  Peer ss({"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(ssPort), "-k", "udp-pw", "-m", "aes-128-gcm"});
  ASSERT_TRUE(waitForListener(ssPort));
  const std::string noRelay = "http = 127.0.0.1:9, tag = H\n";
  const std::string relay =
      "shadowsocks = " + at(ssPort) + ", method = aes-128-gcm, password = udp-pw, udp-relay = true, tag = SS\n";
  struct Case {
    std::string name, fallback, filters;
    PLMFlowState state;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"reject", "", "final, reject\n", PLMFlowState::kClosing, false},
      {"no relay, fallback reject", "reject", "final, H\n", PLMFlowState::kClosing, false},
      {"no relay, fallback direct", "direct", "final, H\n", PLMFlowState::kRelaying, true},
      {"no relay, fallback a relay server", "SS", "final, H\n", PLMFlowState::kRelaying, true},
      {"unknown address of the filter's name", "", "final, direct\n", PLMFlowState::kClosing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = routingConfiguration(c.filters, "", noRelay + relay);
    if (!c.fallback.empty()) text.replace(0, 10, "[general]\nfallback_udp_policy = " + c.fallback + "\n");
    ASSERT_TRUE(useConfiguration(text));
    const double stamp = buildDatabase();
    filters = PLMFilterManager::create(stamp, resolver);
    policies = PLMPolicyManager::create();
    client = std::make_shared<RecordingClient>();
    auto path = udpPath();
    const std::string info = "route-" + c.name;
    const bool byName = c.name.rfind("unknown", 0) == 0;
    testFlows()[info] =
        path->addOutboundConnection(std::nullopt, info, byName ? "nowhere.test" : "127.0.0.1", echo.port);
    const size_t before = echo.received().size();
    path->writeUDPPayload(flowNamed(info), datagram(plm_data("x"), echo.port));
    ASSERT_TRUE(waitForState(*path, info, c.state));
    if (c.delivered) {
      ASSERT_TRUE(waitForDatagrams(info, 1));
    } else {
      path->writeUDPPayload(flowNamed(info), datagram(plm_data("y"), echo.port));
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(echo.received().size(), before);
      EXPECT_EQ(path->stateOf(flowNamed(info)), std::optional(c.state));
      // The datagram that waited for the route and the one written after the refusal:
      // both dropped, and counted as the refused session's.
      EXPECT_EQ(path->drops().refused, 2u);
    }
  }
}

TEST_F(UDPPathTest, AFakeAddressStandsForItsDomainAndOneWithoutIsRefused) {
  UDPEcho echo;
  fakeAddresses["198.18.0.9"] = "echo.test";
  resolver->add("echo.test", "127.0.0.1");
  route("final, direct\n");
  auto path = udpPath();
  testFlows()["unknown-fake"] = path->addOutboundConnection(std::nullopt, "unknown-fake", "198.18.0.77", echo.port);
  ASSERT_TRUE(client->waitForDisconnect("unknown-fake"));
  EXPECT_EQ(path->numberOfSessions(), 0u);
  path->writeUDPPayload(flowNamed("unknown-fake"), datagram(plm_data("lost"), echo.port));
  EXPECT_EQ(path->numberOfSessions(), 0u);  // waits for the write on the path's queue
  EXPECT_EQ(path->drops().noSession, 1u);

  testFlows()["fake"] = path->addOutboundConnection(std::nullopt, "fake", "198.18.0.9", echo.port);
  path->addOutboundConnection(std::nullopt, "fake", "198.18.0.9", echo.port);  // only logs
  path->writeUDPPayload(
      flowNamed("fake"),
      PLMUDPPayload::initWithPayload(plm_data("via-name"), std::string("echo.test"), std::nullopt, echo.port));
  ASSERT_TRUE(waitForDatagrams("fake", 1));
  EXPECT_EQ(client->log("fake").datagrams[0], plm_data("via-name"));
  EXPECT_EQ(path->numberOfSessions(), 1u);
  path->closeAllOutboundConnections();
  ASSERT_TRUE(client->waitForDisconnect("fake"));
  EXPECT_EQ(client->log("fake").disconnects, 1);
  ASSERT_TRUE(client->waitFor("fake", [&](const FlowLog&) { return client->closedAll == 1; }));
}

}  // namespace
}  // namespace plm::test
