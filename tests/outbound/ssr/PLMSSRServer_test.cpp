// Every protocol and obfs plugin pair through the dial tool and an independent
// ShadowsocksR server (peers/ssr_server.py, written from the public descriptions;
// no Debian package serves ShadowsocksR) in front of an echo: 1 MiB out and back
// intact; then users, wrong passwords and wrong parameters. verify_simple and
// auth_simple, which server lines refuse, go through the codec driven as its owner
// drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include "DialTestSupport.h"
#include "SSRTestSupport.h"

using namespace plm::test;

namespace {

const char* kPython = "/usr/bin/python3";

const char* kProtocols[] = {"origin",       "verify_simple",   "auth_simple",      "auth_sha1",    "auth_sha1_v2",
                            "auth_sha1_v4", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
const char* kObfs[] = {"plain", "http_simple", "http_post", "tls1.2_ticket_auth", "tls1.2_ticket_fastauth"};
// The stream ciphers ShadowsocksR servers run, taken in turn by the pairs.
const char* kMethods[] = {"aes-256-cfb", "aes-128-ctr", "rc4-md5", "chacha20-ietf", "none", "aes-128-cfb"};

// One ShadowsocksR server process with a listener per configuration; its standard
// error (the reasons it dropped clients) is kept for failure messages.
struct SSRPeer {
  std::unique_ptr<Peer> peer;
  std::vector<uint16_t> ports;
  std::string log;
  SSRPeer(const std::string& password, const std::vector<std::string>& configurations, const std::string& users = "") {
    char pattern[] = "/tmp/plm-ssr-server-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    log = pattern;
    std::string command = std::string(kPython) + " " + peerScript("ssr_server.py") + " '" + password + "'";
    for (const auto& configuration : configurations) {
      ports.push_back(freePort());
      command += " " + std::to_string(ports.back()) + ":" + configuration;
    }
    if (!users.empty()) command += " --users '" + users + "'";
    peer = std::make_unique<Peer>("exec " + command + " 2>" + log);
    peer->removeWhenDone(log);
    // Python's start is slow on a busy machine; a server that gave up says why.
    for (uint16_t port : ports) {
      if (waitForListener(port, std::chrono::seconds(20))) continue;
      ADD_FAILURE() << "ssr_server.py did not listen on " << port << "; its output:\n" << reasons();
      break;
    }
  }
  std::string reasons() const {
    std::string text;
    runCommand("tail -n 5 " + log, &text);
    return text;
  }
};

std::string serverLine(uint16_t port, const std::string& method, const std::string& password,
                       const std::string& protocol, const std::string& obfs, const std::string& extra = "") {
  std::string line = "shadowsocks=127.0.0.1:" + std::to_string(port) + ", method=" + method + ", password=" + password +
                     ", obfs=" + obfs;
  if (protocol != "origin") line += ", ssr-protocol=" + protocol;
  return line + extra + ", tag=ssr-" + protocol + "-" + obfs;
}

// Server lines refuse these two protocols; the codec still speaks them.
bool lineRefused(const std::string& protocol) {
  return protocol == "verify_simple" || protocol == "auth_simple";
}

struct Outcome {
  bool ok = false;
  std::string failure;
  PLMData received;
};

// Drives one codec the way its owner does (first write through obfsFirstData, every
// payload through encryptData and obfsData, the first answers through
// unwrapHandshakeWithTCPData with send-backs written at once, then unwrapTCPData),
// writing and reading at the same time until the payload came back.
Outcome relay(PLMOutboundConnection& codec, uint16_t port, const PLMData& payload,
              std::chrono::seconds timeout = std::chrono::seconds(60)) {
  Outcome outcome;
  auto fail = [&](std::string why) {
    outcome.failure = std::move(why);
    return outcome;
  };
  int fd = connectLoopback(port);
  if (fd < 0) return fail("connect");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::deque<PLMData> outbox;
  size_t outboxBytes = 0, headOffset = 0;
  auto queue = [&](PLMData d) {
    if (d.empty()) return;
    outboxBytes += d.size();
    outbox.push_back(std::move(d));
  };
  auto handshake = codec.encryptProtocolHandshake();
  if (!handshake) return fail("handshake");
  auto first = codec.obfsFirstData(*handshake);
  if (!first) return fail("first write");
  queue(std::move(*first));

  constexpr size_t kChunk = 16384;
  size_t sent = 0;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  PLMData buffer(65536);
  while (outcome.received.size() < payload.size()) {
    if (std::chrono::steady_clock::now() > deadline) return fail("time-out");
    while (outboxBytes < 262144 && sent < payload.size()) {
      const size_t n = std::min(kChunk, payload.size() - sent);
      auto pieces = codec.encryptData(PLMSSRUtilities::Bytes(payload).subspan(sent, n));
      if (!pieces) return fail("encrypt");
      for (auto& piece : *pieces) {
        auto wrapped = codec.obfsData(piece);
        if (!wrapped) return fail("obfs");
        queue(std::move(*wrapped));
      }
      sent += n;
    }
    pollfd p{fd, short(POLLIN | (outbox.empty() ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 100) < 0) return fail("poll");
    if ((p.revents & POLLOUT) && !outbox.empty()) {
      const PLMData& head = outbox.front();
      ssize_t n = ::send(fd, head.data() + headOffset, head.size() - headOffset, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) return fail("send");
      if (n > 0) {
        headOffset += size_t(n);
        outboxBytes -= size_t(n);
        if (headOffset == head.size()) {
          outbox.pop_front();
          headOffset = 0;
        }
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n == 0) return fail("closed by the server");
      if (n < 0) {
        if (errno == EAGAIN) continue;
        return fail("recv");
      }
      const PLMSSRUtilities::Bytes bytes(buffer.data(), size_t(n));
      bool flag = false;
      auto out = answered ? codec.unwrapTCPData(bytes, &flag) : codec.unwrapHandshakeWithTCPData(bytes, &flag);
      if (!out) return fail("unwrap");
      if (!answered && flag) {
        // The obfs layer's own answer goes straight back.
        for (auto& piece : *out) queue(std::move(piece));
        continue;
      }
      for (const auto& piece : *out) outcome.received.insert(outcome.received.end(), piece.begin(), piece.end());
      if (!out->empty()) answered = true;
    }
  }
  outcome.ok = true;
  return outcome;
}

bool haveCryptodome() {
  return havePythonModule("Cryptodome");
}

struct Pair {
  std::string method, protocol, obfs;
};

void PrintTo(const Pair& pair, std::ostream* out) {
  *out << pair.method << " " << pair.protocol << " " << pair.obfs;
}

std::vector<Pair> allPairs() {
  std::vector<Pair> pairs;
  size_t index = 0;
  for (const char* protocol : kProtocols) {
    for (const char* obfs : kObfs) pairs.push_back({kMethods[index++ % std::size(kMethods)], protocol, obfs});
  }
  return pairs;
}

std::string pairName(const ::testing::TestParamInfo<Pair>& info) {
  std::string name = info.param.protocol + "_" + info.param.obfs;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// One echo and one ShadowsocksR server for the suite, with a listener for every pair:
// a Python start costs more than a pair's relay, and a ctest shard runs a dozen pairs.
class PLMSSRServerPairs : public ::testing::TestWithParam<Pair> {
 protected:
  static void SetUpTestSuite() {
    echo_ = new EchoServer();
    std::vector<std::string> configurations;
    for (const auto& pair : allPairs()) configurations.push_back(pair.method + ":" + pair.protocol + ":" + pair.obfs);
    ssr_ = new SSRPeer("secret pw", configurations);
  }
  static void TearDownTestSuite() {
    delete ssr_;
    ssr_ = nullptr;
    delete echo_;
    echo_ = nullptr;
  }
  // The suite server's port for the pair.
  static uint16_t portOf(const Pair& pair) {
    const auto pairs = allPairs();
    for (size_t i = 0; i < pairs.size() && i < ssr_->ports.size(); i++)
      if (pairs[i].protocol == pair.protocol && pairs[i].obfs == pair.obfs) return ssr_->ports[i];
    return 0;
  }
  static EchoServer* echo_;
  static SSRPeer* ssr_;
};

EchoServer* PLMSSRServerPairs::echo_ = nullptr;
SSRPeer* PLMSSRServerPairs::ssr_ = nullptr;

}  // namespace

TEST_P(PLMSSRServerPairs, RelaysOneMebibyte) {
  ASSERT_TRUE(haveCryptodome()) << "python3-pycryptodome is not installed (run scripts/install-deps.sh)";
  const Pair& pair = GetParam();
  const SSRPeer& ssr = *ssr_;
  const uint16_t port = portOf(pair);
  ASSERT_NE(port, 0);
  const size_t size = 1 << 20;
  if (!lineRefused(pair.protocol)) {
    DialRun run;
    run.line = serverLine(port, pair.method, "secret pw", pair.protocol, pair.obfs);
    run.port = echo_->port;
    expectEcho(run, size);
    if (HasFailure()) ADD_FAILURE() << "server: " << ssr.reasons();
    return;
  }
  auto server = ssrServer(pair.protocol, pair.obfs, std::nullopt, std::nullopt,
                          PLMServer::methodFromString(pair.method), "secret pw");
  server->setPort(port);
  auto codec = PLMOutboundConnection::initWithTargetAddress("127.0.0.1", echo_->port, "test", kPLMTransportTypeTCP);
  codec->setServer(server);
  const PLMData payload = patternData(size, 3);
  Outcome outcome = relay(*codec, port, payload);
  ASSERT_TRUE(outcome.ok) << outcome.failure << " after " << outcome.received.size()
                          << " bytes; server: " << ssr.reasons();
  EXPECT_TRUE(outcome.received == payload);
}

INSTANTIATE_TEST_SUITE_P(All, PLMSSRServerPairs, ::testing::ValuesIn(allPairs()), pairName);

TEST(PLMSSRServer, UsersAndWrongSecrets) {
  ASSERT_TRUE(haveCryptodome()) << "python3-pycryptodome is not installed (run scripts/install-deps.sh)";
  struct Case {
    std::string protocol, obfs, password, param;
    bool relays;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"auth_aes128_md5", "plain", "secret pw", "1234:user secret", true, "a user of the server"},
      {"auth_chain_b", "http_simple", "secret pw", "1234:user secret", true, "a user of the server"},
      {"auth_aes128_sha1", "plain", "secret pw", "1234:wrong", false, "a user with a wrong password"},
      {"auth_chain_a", "plain", "secret pw", "1234:wrong", false, "a user with a wrong password"},
      {"auth_chain_a", "tls1.2_ticket_fastauth", "secret pw", "77:user secret", false, "an unknown user"},
      {"auth_sha1_v4", "plain", "wrong pw", "", false, "a wrong password"},
      {"auth_aes128_md5", "http_post", "wrong pw", "", false, "a wrong password"},
      {"auth_chain_b", "plain", "wrong pw", "", false, "a wrong password"},
      {"auth_sha1_v2", "tls1.2_ticket_auth", "wrong pw", "", false, "a wrong password (the hello fails)"},
      {"auth_chain_a", "tls1.2_ticket_fastauth", "wrong pw", "", false, "a wrong password (the hello fails)"},
  };
  std::vector<std::string> configurations;
  for (const auto& c : cases) configurations.push_back("aes-256-cfb:" + c.protocol + ":" + c.obfs);
  EchoServer echo;
  SSRPeer ssr("secret pw", configurations, "1234:user secret");
  std::vector<size_t> indices(cases.size());
  for (size_t i = 0; i < indices.size(); i++) indices[i] = i;
  forEachConcurrently(indices, [&](size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.protocol + " " + c.obfs + ": " + c.why);
    DialRun run;
    run.line = serverLine(ssr.ports[i], "aes-256-cfb", c.password, c.protocol, c.obfs,
                          c.param.empty() ? "" : ", ssr-protocol-param=" + c.param);
    run.port = echo.port;
    const auto started = std::chrono::steady_clock::now();
    if (c.relays) {
      expectEcho(run, 100000);
    } else {
      expectRefused(run);
      // Refused, not left to the dial's 15-second time-out: a sanitizer build of the
      // dial on a busy machine takes seconds of its own to start.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "refused at once";
    }
  });
}

TEST(PLMSSRServer, AChainSegmentSizeAtOrBelowTheOverheadEndsTheConnection) {
  // The server's first packet names the size of our later packets; one that leaves no
  // room for data would make every write pack nothing, forever.
  ASSERT_TRUE(haveCryptodome()) << "python3-pycryptodome is not installed (run scripts/install-deps.sh)";
  const std::vector<std::pair<std::string, int>> cases = {
      {"auth_chain_a", 4}, {"auth_chain_b", 4}, {"auth_chain_a", 1}, {"auth_chain_b", 0}};
  std::vector<std::string> configurations;
  for (const auto& [protocol, mss] : cases)
    configurations.push_back("aes-256-cfb:" + protocol + ":plain:" + std::to_string(mss));
  // And a segment size just above the overhead still relays.
  configurations.push_back("aes-256-cfb:auth_chain_a:plain:5");
  EchoServer echo;
  SSRPeer ssr("secret pw", configurations);
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].first + " announcing " + std::to_string(cases[i].second));
    DialRun run;
    run.line = serverLine(ssr.ports[i], "aes-256-cfb", "secret pw", cases[i].first, "plain", "");
    run.port = echo.port;
    expectRefused(run);
  }
  DialRun small;
  small.line = serverLine(ssr.ports.back(), "aes-256-cfb", "secret pw", "auth_chain_a", "plain", "");
  small.port = echo.port;
  expectEcho(small, 3000);
}

TEST(PLMSSRServer, CodecDriverSeesRefusals) {
  // The same refusals through the codec alone: the server drops us (a close, or a
  // reset while our bytes were unread) or the codec refuses what it sent.
  ASSERT_TRUE(haveCryptodome()) << "python3-pycryptodome is not installed (run scripts/install-deps.sh)";
  EchoServer echo;
  SSRPeer ssr("secret pw", {"aes-256-cfb:auth_simple:http_simple", "none:verify_simple:tls1.2_ticket_auth"});
  const std::pair<std::string, std::string> pairs[] = {{"auth_simple", "http_simple"},
                                                       {"verify_simple", "tls1.2_ticket_auth"}};
  for (size_t i = 0; i < std::size(pairs); i++) {
    auto server = ssrServer(pairs[i].first, pairs[i].second, std::nullopt, std::nullopt,
                            i == 0 ? PLMCipherMethod::kAES256CFB : PLMCipherMethod::kNone, "wrong");
    server->setPort(ssr.ports[i]);
    auto codec = PLMOutboundConnection::initWithTargetAddress("127.0.0.1", echo.port, "test", kPLMTransportTypeTCP);
    codec->setServer(server);
    // More than the longest packet the server takes (8191 bytes): the length a wrong key
    // garbles is then always complete, so the server checks it and refuses at once
    // rather than waiting for bytes that never come.
    Outcome outcome = relay(*codec, ssr.ports[i], PLMData(20000, 1), std::chrono::seconds(10));
    EXPECT_FALSE(outcome.ok) << pairs[i].first;
    EXPECT_TRUE(outcome.failure == "closed by the server" || outcome.failure == "recv" || outcome.failure == "send" ||
                outcome.failure == "unwrap")
        << outcome.failure;
    EXPECT_TRUE(outcome.received.empty());
  }
}
