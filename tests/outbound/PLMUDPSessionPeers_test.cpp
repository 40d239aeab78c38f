// Whole UDP sessions against real peers: DNS through ss-server's UDP relay to a local
// dnsmasq, datagram echoes through v2ray (VMess, VLESS) and trojan, the Shadowsocks 2022
// relay and the UDP-over-TCP versions against the independent servers of peers/, a
// burst read whole, malformed carrier frames, and the idle timer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "DialPeers.h"
#include "PLMDnsmasq.h"
#include "entries/PLMServer.h"
#include "outbound/PLMUDPSession.h"
#include "tls/PLMSSLObject.h"

namespace plm::test {
namespace {

// How long a peer may take to listen: on a loaded two-core machine a Python peer alone
// spent over 6 seconds importing its modules.
constexpr auto kPeerStart = std::chrono::seconds(30);

class SessionRecorder : public PLMUDPSessionClient {
 public:
  PLMDispatchQueuePtr queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-session", PLMQos::UserInitiated);

  void udpSessionDidReceive(PLMUDPSession&, PLMUDPPayload datagram) override {
    std::lock_guard<std::mutex> lock(lock_);
    received_.push_back(std::move(datagram));
    changed_.notify_all();
  }
  void udpSessionDidClose(PLMUDPSession&, const std::optional<std::string>& reason) override {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    closeCount_++;
    reason_ = reason;
    changed_.notify_all();
  }

  // The first `count` datagrams once they all came, else nullopt. The Python relays
  // answer slowly on a loaded machine.
  std::optional<std::vector<PLMUDPPayload>> waitFor(size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; })) return std::nullopt;
    return std::vector<PLMUDPPayload>(received_.begin(), received_.begin() + long(count));
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_.size();
  }
  // The close reason ("" for an orderly close), or nullopt while still open.
  std::optional<std::string> waitClosed(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, timeout, [&] { return closed_; })) return std::nullopt;
    return reason_.value_or("");
  }
  int closeCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return closeCount_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PLMUDPPayload> received_;
  bool closed_ = false;
  int closeCount_ = 0;
  std::optional<std::string> reason_;
};

std::shared_ptr<PLMServer> serverOf(const std::string& line) {
  auto server = PLMServer::serverWithConfigurationString(line, 0);
  EXPECT_TRUE(server) << line;
  return server;
}

struct Opened {
  std::shared_ptr<SessionRecorder> recorder = std::make_shared<SessionRecorder>();
  std::shared_ptr<PLMUDPSession> session;
};

Opened openSession(const std::string& line, const std::string& host, uint16_t port, PLMUDPSessionOptions options = {}) {
  Opened o;
  options.verifyCertificates = false;
  o.session =
      PLMUDPSession::open(line.empty() ? nullptr : serverOf(line), host, port, o.recorder, o.recorder->queue, options);
  return o;
}

bool containsBytes(const PLMData& haystack, const PLMData& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(PLMUDPSessionPeers, DNSThroughShadowsocksLibevRelayNamesTheSender) {
  PLM_REQUIRE_PROGRAM("ss-server");
  PLM_REQUIRE_PROGRAM("dnsmasq");
  Dnsmasq dns("127.0.0.1", {"--address=/udp-test.example/192.0.2.55"}, freeUDPPort());
  ASSERT_TRUE(dns.ready()) << "dnsmasq did not start";
  for (const char* method : {"aes-256-cfb", "aes-128-gcm"}) {
    SCOPED_TRACE(method);
    const uint16_t port = freePort();
    Peer server(std::vector<std::string>{"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(port), "-k",
                                         "dns-pw", "-m", method});
    ASSERT_TRUE(waitForUDPListener(port, AF_INET, kPeerStart)) << "ss-server did not start its relay";
    const std::string line = "shadowsocks=127.0.0.1:" + std::to_string(port) + ", method=" + method +
                             ", password=dns-pw, udp-relay=true, tag=S";
    auto o = openSession(line, "127.0.0.1", dns.port());
    // As a resolver client does, the query is asked again when no answer came: UDP may
    // lose a datagram on a loaded machine.
    std::optional<std::vector<PLMUDPPayload>> answers;
    for (int attempt = 0; attempt < 6 && !answers; attempt++) {
      o.session->sendDatagram(dnsQuery(0x5eed, "udp-test.example"));
      answers = o.recorder->waitFor(1, 1500ms);
    }
    ASSERT_TRUE(answers) << "no DNS answer";
    const auto& answer = answers->front();
    ASSERT_GE(answer.payload.size(), 12u);
    EXPECT_EQ(answer.payload[0], 0x5e);
    EXPECT_EQ(answer.payload[1], 0xed);
    EXPECT_TRUE(containsBytes(answer.payload, {192, 0, 2, 55})) << "the answer lacks the address";
    // The relay reports the resolver as the sender.
    EXPECT_EQ(answer.fromIP.value_or(""), "127.0.0.1");
    EXPECT_EQ(answer.fromPort, dns.port());
    EXPECT_EQ(o.session->preferredRemotePort(), port);

    // The dial tool asks the same way.
    DialRun run;
    run.options = {"--udp", "--hex"};
    run.line = line;
    run.port = dns.port();
    const std::string query = PLMEncryptor::hexString(dnsQuery(0x5eed, "udp-test.example")) + "\n";
    run.input = PLMData(query.begin(), query.end());
    run.expectOutput = 1;
    auto result = runDial(run);
    EXPECT_EQ(result.exitCode, 0) << result.error;
    const std::string printed(result.output.begin(), result.output.end());
    EXPECT_EQ(printed.substr(0, 4), "5eed");
    EXPECT_NE(printed.find("c0000237"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  }
  // Nobody answers on a port without a resolver: dial gives up after 2 s of silence.
  const uint16_t port = freePort();
  Peer server(std::vector<std::string>{"ss-server", "-u", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "dns-pw",
                                       "-m", "aes-128-gcm"});
  ASSERT_TRUE(waitForUDPListener(port));
  DialRun run;
  run.options = {"--udp"};
  run.line =
      "shadowsocks=127.0.0.1:" + std::to_string(port) + ", method=aes-128-gcm, password=dns-pw, udp-relay=true, tag=S";
  run.port = freeUDPPort();
  run.input = plm_data("anyone?\n");
  const auto started = std::chrono::steady_clock::now();
  auto result = runDial(run);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.error.find("no answer within 2 s"), std::string::npos) << result.error;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(result.output.empty());
}

// Sends `count` datagrams one after another, each once the previous echo came back
// (the echo keeps datagram bounds only so), and compares the digests of both
// sequences.
void expectEchoes(Opened& o, size_t count) {
  PLMData sent, echoed;
  for (size_t i = 0; i < count; i++) {
    PLMData datagram = randomBytes(1 + (i * 37) % 1200);
    sent.insert(sent.end(), datagram.begin(), datagram.end());
    o.session->sendDatagram(datagram);
    auto got = o.recorder->waitFor(i + 1);
    ASSERT_TRUE(got) << "echo " << i << " missing";
    const PLMData& answer = got->back().payload;
    echoed.insert(echoed.end(), answer.begin(), answer.end());
  }
  EXPECT_EQ(sha256Hex(echoed), sha256Hex(sent));
}

// `count` datagrams through a session of `line` to a fresh UDP echo come back whole,
// each named as from the echo, and the session stays open; `overTCP`: it carries them
// over a TCP connection.
void expectEchoedThrough(const std::string& line, size_t count, bool overTCP) {
  const uint16_t echoPort = freeUDPPort();
  auto echo = udpEchoPeer(echoPort);
  auto o = openSession(line, "127.0.0.1", echoPort);
  if (overTCP) EXPECT_TRUE(o.session->carriesOverTCP());
  expectEchoes(o, count);
  auto got = o.recorder->waitFor(count);
  ASSERT_TRUE(got);
  for (const auto& datagram : *got) {
    EXPECT_EQ(datagram.fromIP.value_or(""), "127.0.0.1");
    EXPECT_EQ(datagram.fromPort, echoPort);
  }
  EXPECT_FALSE(o.recorder->waitClosed(0ms));
}

TEST(PLMUDPSessionPeers, HundredDatagramsThroughV2RayAndTrojan) {
  PLM_REQUIRE_PROGRAM("v2ray");
  PLM_REQUIRE_PROGRAM("trojan");
  PLM_REQUIRE_PROGRAM("socat");
  PLMSSLObjectInit();
  V2RayPeers v2ray;
  TrojanGFW trojan("trojan-pw");
  const std::string id = kTestUUID;
  struct Case {
    std::string name, line;
  };
  const std::vector<Case> cases = {
      {"vmess aead", "vmess=" + v2ray.at("vmess-tcp") + ", method=aes-128-gcm, password=" + id + ", udp-relay=true"},
      {"vmess legacy", "vmess=" + v2ray.at("vmess-tcp") + ", method=chacha20-ietf-poly1305, password=" + id +
                           ", aead=false, udp-relay=true"},
      {"vmess over tls", "vmess=" + v2ray.at("vmess-tls") + ", method=none, password=" + id +
                             ", obfs=over-tls, obfs-host=localhost, udp-relay=true"},
      {"vless", "vless=" + v2ray.at("vless-tcp") + ", method=none, password=" + id + ", udp-relay=true"},
      {"trojan", "trojan=" + trojan.at() + ", password=trojan-pw, over-tls=true, tls-host=localhost, udp-relay=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t echoPort = freeUDPPort();
    auto echo = udpEchoPeer(echoPort);
    auto o = openSession(c.line + ", tag=U", "127.0.0.1", echoPort);
    EXPECT_TRUE(o.session->carriesOverTCP());
    expectEchoes(o, 100);
    o.session->closeSession();
    EXPECT_EQ(o.recorder->waitClosed(), "");
  }
}

// The independent 2022 relay (peers/ss2022_udp_server.py) in front of a UDP echo.
struct Relay2022 {
  uint16_t port = freeUDPPort();
  std::unique_ptr<Peer> peer;
  explicit Relay2022(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kSystemPython3, peerScript("ss2022_udp_server.py"), std::to_string(port)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    peer = std::make_unique<Peer>(argv);
    EXPECT_TRUE(waitForUDPListener(port, AF_INET, kPeerStart)) << "the 2022 relay did not start";
  }
};

TEST(PLMUDPSessionPeers, Shadowsocks2022RelayWindowTimeAndSessionSwitch) {
  PLM_REQUIRE_PROGRAM("b3sum");
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  const std::string key128 = "MDEyMzQ1Njc4OWFiY2RlZg==";                      // 16 bytes
  const std::string key256 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";  // 32 bytes
  const std::string identity = "aWRlbnRpdHkta2V5LTAxMjM0NTY3ODlhYmNkZWYhISE=";
  struct Case {
    std::string name, method, password;
    std::vector<std::string> serverArguments;
    size_t answers;  // of 4 datagrams
  };
  const std::vector<Case> cases = {
      {"aes-128", "2022-blake3-aes-128-gcm", key128, {key128}, 4},
      {"aes-256 behind an identity key", "2022-blake3-aes-256-gcm", identity + ":" + key256, {key256, identity}, 4},
      // Every answer twice: the replay window lets each through once.
      {"replayed answers", "2022-blake3-aes-128-gcm", key128, {key128, "--duplicate"}, 4},
      // A new server session every second answer: its identifiers start at 0 again.
      {"session switch", "2022-blake3-aes-128-gcm", key128, {key128, "--switch-after", "2", "--duplicate"}, 4},
      {"server clock 20 s ahead", "2022-blake3-aes-128-gcm", key128, {key128, "--time-offset", "20"}, 4},
      {"server clock 40 s behind", "2022-blake3-aes-128-gcm", key128, {key128, "--time-offset", "-40"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t echoPort = freeUDPPort();
    auto echo = udpEchoPeer(echoPort);
    // The relay takes the user key first, then the identity keys it checks.
    std::vector<std::string> arguments{c.method};
    arguments.insert(arguments.end(), c.serverArguments.begin(), c.serverArguments.end());
    Relay2022 relay(arguments);
    const std::string line = "shadowsocks=127.0.0.1:" + std::to_string(relay.port) + ", method=" + c.method +
                             ", password=" + c.password + ", udp-relay=true, tag=S";
    auto o = openSession(line, "127.0.0.1", echoPort);
    for (size_t i = 0; i < 4; i++) {
      const std::string text = "datagram-" + std::to_string(i);
      o.session->sendDatagram(PLMData(text.begin(), text.end()));
      if (c.answers == 0) continue;
      auto got = o.recorder->waitFor(i + 1);
      ASSERT_TRUE(got) << "answer " << i << " missing";
      EXPECT_EQ(plm_string(got->back().payload), text);
      EXPECT_EQ(got->back().fromIP.value_or(""), "127.0.0.1");
      EXPECT_EQ(got->back().fromPort, echoPort);
    }
    // Replays and refused answers never show up late.
    std::this_thread::sleep_for(c.answers == 0 ? 1500ms : 300ms);
    EXPECT_EQ(o.recorder->count(), c.answers);
  }
}

TEST(PLMUDPSessionPeers, ShadowsocksRRelayThroughIndependentServer) {
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("Cryptodome");
  for (const char* protocol : {"auth_aes128_md5", "auth_aes128_sha1"}) {
    SCOPED_TRACE(protocol);
    const uint16_t port = freeUDPPort();
    Peer relay(std::vector<std::string>{kSystemPython3, peerScript("ssr_udp_server.py"), std::to_string(port), "ssr-pw",
                                        protocol});
    ASSERT_TRUE(waitForUDPListener(port, AF_INET, kPeerStart)) << "ssr_udp_server.py did not start";
    expectEchoedThrough("shadowsocks=127.0.0.1:" + std::to_string(port) +
                            ", method=aes-256-cfb, password=ssr-pw, obfs=plain, ssr-protocol=" + protocol +
                            ", udp-relay=true, tag=R",
                        10, false);
  }
}

// The independent UDP-over-TCP server (peers/uot_server.py) in front of a UDP echo.
struct UoTServer {
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  explicit UoTServer(bool malformed = false) {
    std::vector<std::string> argv{kSystemPython3, peerScript("uot_server.py"), std::to_string(port), "uot-pw"};
    if (malformed) argv.push_back("--malformed");
    peer = std::make_unique<Peer>(argv);
    EXPECT_TRUE(waitForListener(port, kPeerStart)) << "uot_server.py did not start";
  }
  // A shadowsocks server line for it, carrying UDP over TCP in `version`.
  std::string line(const std::string& version) const {
    return "shadowsocks=127.0.0.1:" + std::to_string(port) +
           ", method=aes-128-gcm, password=uot-pw, udp-relay=true, udp-over-tcp=" + version + ", tag=S";
  }
};

TEST(PLMUDPSessionPeers, UDPOverTCPVersionsThroughIndependentServer) {
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  UoTServer server;
  for (const char* version : {"true", "sp.v1", "sp.v2"}) {
    SCOPED_TRACE(version);
    expectEchoedThrough(server.line(version), 20, true);
  }
}

TEST(PLMUDPSessionPeers, AnyTLSAndVLESSVisionThroughIndependentServers) {
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("ssl");
  PLMSSLObjectInit();
  TemporaryFolder folder;
  TestCertificate certificate(folder);
  PythonPeer anytls("anytls_server.py", {"anytls-pw", certificate.cert, certificate.key});
  PythonPeer vision("vless_vision_server.py", {kTestUUID, certificate.cert, certificate.key});
  // Every answer comes behind a keep-alive frame of another session that carries data:
  // the client steps over its data too.
  PythonPeer noisy("vless_vision_server.py", {kTestUUID, certificate.cert, certificate.key, "--xudp-noise"});
  const std::string visionLine = ", method=none, password=" + std::string(kTestUUID) +
                                 ", obfs=over-tls, obfs-host=localhost, vless-flow=xtls-rprx-vision, udp-relay=true";
  struct Case {
    std::string name, line;
  };
  const std::vector<Case> cases = {
      {"anytls", "anytls=" + anytls.at() + ", password=anytls-pw, over-tls=true, tls-host=localhost, udp-relay=true"},
      {"vless vision (XUDP)", "vless=" + vision.at() + visionLine},
      {"vless vision, frames to skip", "vless=" + noisy.at() + visionLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEchoedThrough(c.line + ", tag=U", 20, false);
  }
}

TEST(PLMUDPSessionPeers, UDPOverTCPOnShadowsocks2022ThroughIndependentServer) {
  PLM_REQUIRE_PROGRAM("b3sum");
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  const std::string key = "MDEyMzQ1Njc4OWFiY2RlZg==";
  PythonPeer server("ss2022_server.py", {"2022-blake3-aes-128-gcm", key});
  for (const char* version : {"sp.v1", "sp.v2"}) {
    SCOPED_TRACE(version);
    expectEchoedThrough("shadowsocks=" + server.at() + ", method=2022-blake3-aes-128-gcm, password=" + key +
                            ", udp-relay=true, udp-over-tcp=" + version + ", tag=S",
                        10, true);
  }
}

TEST(PLMUDPSessionPeers, MalformedCarrierFramesEndTheSession) {
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  UoTServer server(true);
  for (const char* version : {"true", "sp.v2"}) {
    SCOPED_TRACE(version);
    const uint16_t echoPort = freeUDPPort();
    auto echo = udpEchoPeer(echoPort);
    auto o = openSession(server.line(version), "127.0.0.1", echoPort);
    o.session->sendDatagram(plm_data("first"));
    // The frame after the good answer ends the carrier and the session, never as a
    // silent "read more". (Should both arrive in one read, the read fails whole.)
    auto reason = o.recorder->waitClosed();
    ASSERT_TRUE(reason) << "the session went on after a malformed frame";
    EXPECT_NE(reason->find("unwrap"), std::string::npos) << *reason;
    EXPECT_LE(o.recorder->count(), 1u);
    EXPECT_EQ(o.recorder->closeCount(), 1);
  }
}

TEST(PLMUDPSessionPeers, OversizeDatagramEndsACarrierSessionAsAnError) {
  PLM_REQUIRE_PROGRAM("socat");
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  UoTServer server;
  const uint16_t echoPort = freeUDPPort();
  auto echo = udpEchoPeer(echoPort);
  auto o = openSession(server.line("sp.v1"), "127.0.0.1", echoPort);
  o.session->sendDatagram(plm_data("small"));
  ASSERT_TRUE(o.recorder->waitFor(1));
  // Two length bytes cannot name it: the carrier ends rather than cutting it.
  o.session->sendDatagram(PLMData(70000, 3));
  auto reason = o.recorder->waitClosed();
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("Encrypt data failed"), std::string::npos) << *reason;
}

TEST(PLMUDPSessionPeers, BurstOfThreeHundredDatagramsArrivesWhole) {
  PlainUDPSocket peer;
  ASSERT_TRUE(peer.valid());
  auto o = openSession("", "127.0.0.1", peer.port());
  o.session->sendDatagram(plm_data("go"));
  uint16_t clientPort = 0;
  auto trigger = peer.receive(5s, &clientPort);
  ASSERT_TRUE(trigger);
  for (uint32_t i = 0; i < 300; i++) {
    PLMData datagram(24, uint8_t(i));
    datagram[0] = uint8_t(i >> 8);
    datagram[1] = uint8_t(i);
    ASSERT_TRUE(peer.sendTo(datagram, "127.0.0.1", clientPort));
  }
  auto got = o.recorder->waitFor(300);
  ASSERT_TRUE(got) << "only " << o.recorder->count() << " of 300 arrived";
  for (uint32_t i = 0; i < 300; i++) {
    ASSERT_EQ((*got)[i].payload.size(), 24u);
    EXPECT_EQ(uint32_t((*got)[i].payload[0] << 8 | (*got)[i].payload[1]), i);
    EXPECT_EQ((*got)[i].fromPort, peer.port());
  }
}

TEST(PLMUDPSessionPeers, IdleSessionEndsOnItsTimerAndFreesItsSocket) {
  PlainUDPSocket peer;
  ASSERT_TRUE(peer.valid());
  PLMUDPSessionOptions options;
  options.idleTimeout = 1.0;
  // Sessions of earlier tests are gone once their last references are.
  ASSERT_TRUE(waitUntil([] { return PLMUDPSession::activeSessionCount() == 0; }, 5s))
      << PLMUDPSession::activeSessionCount() << " sessions outlive their tests";
  auto o = openSession("", "127.0.0.1", peer.port(), options);
  o.session->sendDatagram(plm_data("ping"));
  uint16_t clientPort = 0;
  ASSERT_TRUE(peer.receive(5s, &clientPort));
  ASSERT_TRUE(peer.sendTo(plm_data("pong"), "127.0.0.1", clientPort));
  ASSERT_TRUE(o.recorder->waitFor(1));
  EXPECT_FALSE(PlainUDPSocket("127.0.0.1", clientPort).valid()) << "the session's port should be taken";
  // Activity keeps it open; silence ends it.
  std::this_thread::sleep_for(600ms);
  o.session->sendDatagram(plm_data("again"));
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(o.recorder->waitClosed(0ms)) << "ended although it was active";
  auto reason = o.recorder->waitClosed(3s);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, PLMUDPSessionCloseIdle);
  EXPECT_TRUE(o.session->isClosed());
  // The port is free again (the descriptor closes once its readiness source let go of
  // it), and the session leaves the live count once released.
  EXPECT_TRUE(waitUntil([&] { return PlainUDPSocket("127.0.0.1", clientPort).valid(); }, 3s));
  o.session.reset();
  EXPECT_TRUE(waitUntil([] { return PLMUDPSession::activeSessionCount() == 0; }, 5s));
  EXPECT_EQ(o.recorder->closeCount(), 1);
}

TEST(PLMUDPSessionPeers, InterfaceBindingHoldsForSocketAndCarrier) {
  PLM_REQUIRE_PYTHON_MODULE("cryptography");
  PlainUDPSocket peer;
  ASSERT_TRUE(peer.valid());
  UoTServer carrier;
  const std::string uot = carrier.line("sp.v2");
  struct Case {
    const char* name;
    std::string line, interfaceName;
    bool answered;
  };
  const Case cases[] = {
      {"direct on lo", "", "lo", true},
      {"direct on a missing interface", "", "plm-none0", false},
      {"carrier on a missing interface", uot, "plm-none0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PLMUDPSessionOptions options;
    options.interfaceName = c.interfaceName;
    auto o = openSession(c.line, "127.0.0.1", peer.port(), options);
    o.session->sendDatagram(plm_data("bound"));
    if (c.answered) {
      uint16_t clientPort = 0;
      ASSERT_TRUE(peer.receive(5s, &clientPort));
      ASSERT_TRUE(peer.sendTo(plm_data("back"), "127.0.0.1", clientPort));
      ASSERT_TRUE(o.recorder->waitFor(1));
      continue;
    }
    // Never sent unbound: the session ends with the binding's error.
    auto reason = o.recorder->waitClosed();
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("plm-none0"), std::string::npos) << *reason;
    EXPECT_FALSE(peer.receive(100ms));
  }
}

TEST(PLMUDPSessionPeers, ServersWithoutUDPAreRefused) {
  auto http = proxyServer(kPLMServerProtocolHTTP, std::nullopt, std::nullopt);
  auto socks = proxyServer(kPLMServerProtocolSOCKS5, std::nullopt, std::nullopt);
  auto relayOff = ssServer(PLMCipherMethod::kAES128GCM, "pw");
  for (const auto& server : {http, socks}) server->setUDPRelayEnabled(true);
  relayOff->setUDPRelayEnabled(false);
  for (const auto& server : {http, socks, relayOff}) {
    SCOPED_TRACE(server->protocol());
    EXPECT_TRUE(PLMUDPSession::unsupportedReason(*server));
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = PLMUDPSession::open(server, "127.0.0.1", 53, recorder, recorder->queue);
    session->sendDatagram(plm_data("never sent"));
    auto reason = recorder->waitClosed();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->rfind(PLMUDPSessionCloseUnsupported, 0), 0u) << *reason;
    EXPECT_EQ(recorder->closeCount(), 1);
  }
}

}  // namespace
}  // namespace plm::test
