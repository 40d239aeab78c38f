// DNS over HTTP/3 with prefer-doh3, against caddy (HTTP/3, HTTP/2 and HTTP/1.1 with a test
// certificate) reverse-proxying /dns-query to a small DoH backend (fixtures/doh_backend.py)
// that asks dnsmasq, in the test namespace; the fall-back to HTTP/2 with UDP blocked by
// iptables.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "EncryptedDNSTest.h"
#include "PLMDnsmasq.h"
#include "dns/PLMDoHSession.h"
#include "platform/PLMDownloadSession.h"
#include "platform/PLMSocketMark.h"

using namespace plm::test;

namespace {

const std::string kURL = "https://doh3.test/dns-query";

// caddy on 192.0.2.18:443 (TCP and UDP), its access log as JSON lines; the backend on
// 192.0.2.18:8053 and dnsmasq on 192.0.2.18:5353 answering *.h3.zone.test with
// 192.0.2.170.
class CaddyStack {
 public:
  explicit CaddyStack(const std::string& dir) : dir_(dir) {
    dnsmasq_ =
        std::make_unique<Dnsmasq>(testIPv4(18), std::vector<std::string>{"--address=/h3.zone.test/192.0.2.170"}, 5353);
    std::vector<std::string> backend = {kSystemPython,     fixturePath("fixtures/doh_backend.py"),
                                        "--listen",        testIPv4(18),
                                        "--port",          "8053",
                                        "--upstream",      testIPv4(18),
                                        "--upstream-port", "5353",
                                        "--ready",         dir_ + "/backend.ready",
                                        "--log",           dir_ + "/backend.log"};
    backend_ = std::make_unique<Peer>(backend);
    std::ofstream(dir_ + "/Caddyfile") << "{\n  admin off\n  auto_https off\n  storage file_system " << dir_
                                       << "/caddy-data\n}\nhttps://doh3.test:443 {\n  bind " << testIPv4(18)
                                       << "\n  tls " << dir_ << "/cert.pem " << dir_ << "/key.pem\n"
                                       << "  log {\n    output file " << dir_ << "/access.log\n    format json\n  }\n"
                                       << "  reverse_proxy /dns-query " << testIPv4(18)
                                       << ":8053 {\n    header_up X-Client-Protocol {http.request.proto}\n  }\n}\n";
    startCaddy();
  }
  bool ready() const { return ready_; }
  void startCaddy() {
    // caddy keeps its state (and the configuration it saves) under these.
    caddy_ =
        std::make_unique<Peer>("exec caddy run --adapter caddyfile --config " + dir_ + "/Caddyfile",
                               SpawnPlace{"", {"HOME=" + dir_, "XDG_DATA_HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_}});
    ready_ = dnsmasq_->ready() &&
             SocketTable().waitFor(SocketTable::Kind::tcpListener, 8053, testIPv4(18), std::chrono::seconds(30)) &&
             SocketTable().waitFor(SocketTable::Kind::tcpListener, 443, testIPv4(18), std::chrono::seconds(30)) &&
             SocketTable().waitFor(SocketTable::Kind::udpReceiver, 443, testIPv4(18), std::chrono::seconds(30));
  }
  // Ends caddy with the signal.
  void stopCaddy(int signal) {
    if (signal != SIGTERM) kill(caddy_->pid(), signal);
    caddy_.reset();
  }
  // The requests caddy served, from its access log, once there are at least `count`.
  std::vector<nlohmann::json> requests(size_t count = 0) const { return lines(dir_ + "/access.log", "request", count); }
  // The requests the backend got.
  std::vector<nlohmann::json> backendRequests(size_t count = 0) const {
    return lines(dir_ + "/backend.log", "", count);
  }

 private:
  static std::vector<nlohmann::json> lines(const std::string& path, const std::string& key, size_t count) {
    std::vector<nlohmann::json> out;
    // caddy writes its access log line once the response is out: a moment after our answer.
    for (int i = 0; i < 100; i++) {
      out.clear();
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && (key.empty() || json.contains(key))) out.push_back(key.empty() ? json : json[key]);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<Dnsmasq> dnsmasq_;
  std::unique_ptr<Peer> backend_;
  std::unique_ptr<Peer> caddy_;
  bool ready_ = false;
};

// iptables rules in the test namespace, removed with the object.
class Firewall {
 public:
  explicit Firewall(std::vector<std::string> rules) : rules_(std::move(rules)) {
    for (const auto& rule : rules_) ok_ = ok_ && runCommand("iptables -A " + rule + " 2>&1", &output_) == 0;
  }
  ~Firewall() {
    for (const auto& rule : rules_) runCommand("iptables -D " + rule + " 2>/dev/null");
  }
  bool ok() const { return ok_; }
  const std::string& output() const { return output_; }

 private:
  std::vector<std::string> rules_;
  bool ok_ = true;
  std::string output_;
};

class DoH3Test : public EncryptedDNSTest {
 protected:
  void SetUp() override {
    EncryptedDNSTest::SetUp();
    PLM_REQUIRE_PROGRAM("caddy");
    PLM_REQUIRE_PROGRAM("dnsmasq");
    PLM_REQUIRE_PROGRAM("iptables");
    caddy_ = std::make_unique<CaddyStack>(dir_);
    ASSERT_TRUE(caddy_->ready()) << "caddy, its backend or dnsmasq did not start";
  }
  void TearDown() override {
    // The resolver goes first: its connections end while caddy still listens.
    if (resolver_) drain(*resolver_);
    resolver_.reset();
    caddy_.reset();
    EncryptedDNSTest::TearDown();
  }
  PLMDomainResolver& startDoH(bool preferHTTP3) {
    std::vector<std::string> lines = {"no-system", "doh-server=" + kURL};
    if (preferHTTP3) lines.push_back("prefer-doh3");
    auto settings = settingsFromLines(lines);
    settings.userAgent = "pellumo-doh-test";
    return startWithSettings(settings, network(), true);
  }

  std::unique_ptr<CaddyStack> caddy_;
};

}  // namespace

// With prefer-doh3 the query goes over HTTP/3 (caddy and its backend see it so) on one
// kept QUIC connection whose packets carry the engine's mark; without it nothing changes.
TEST_F(DoH3Test, PreferDoH3AsksOverHTTP3AndWithoutItHTTP2Stays) {
  // Unmarked UDP to caddy is dropped: a query over QUIC only gets through marked.
  const uint32_t mark = 0x504c33;
  PLMSocketMark::setEngineMark(mark);
  Firewall firewall(
      {"OUTPUT -p udp -d " + testIPv4(18) + " --dport 443 -m mark ! --mark " + std::to_string(mark) + " -j DROP"});
  ASSERT_TRUE(firewall.ok()) << firewall.output();
  struct Case {
    bool preferHTTP3;
    std::string protocol, caddyProtocol;
  };
  const std::vector<Case> cases = {{true, "h3", "HTTP/3.0"}, {false, "h2", "HTTP/2.0"}};
  size_t served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    startDoH(c.preferHTTP3);
    auto first = A("one.h3.zone.test");
    EXPECT_EQ(first.addresses, "192.0.2.170");
    EXPECT_EQ(first.server, "<" + c.protocol + "> " + kURL);
    EXPECT_LT(first.seconds, 2.0);
    auto second = A("two.h3.zone.test");
    EXPECT_EQ(second.addresses, "192.0.2.170");
    EXPECT_EQ(second.server, "<" + c.protocol + "> " + kURL);
    // What the DNS panel shows comes from the cache.
    auto record = resolver_->cachedRecord(V4, "one.h3.zone.test");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->answerServer, "<" + c.protocol + "> " + kURL);

    auto requests = caddy_->requests(served + 2);
    ASSERT_EQ(requests.size(), served + 2);
    std::set<std::string> ports;
    for (size_t i = served; i < requests.size(); i++) {
      const auto& r = requests[i];
      EXPECT_EQ(r["proto"], c.caddyProtocol);
      EXPECT_EQ(r["method"], "POST");
      EXPECT_EQ(r["uri"], "/dns-query");
      EXPECT_EQ(r["headers"]["User-Agent"][0], "pellumo-doh-test");
      ports.insert(r["remote_port"].get<std::string>());
    }
    EXPECT_EQ(ports.size(), 1u) << "both queries go on one connection";
    auto backend = caddy_->backendRequests(served + 2);
    ASSERT_EQ(backend.size(), served + 2);
    for (size_t i = served; i < backend.size(); i++) {
      EXPECT_EQ(backend[i]["protocol"], c.caddyProtocol);
      EXPECT_EQ(backend[i]["content_type"], "application/dns-message");
      EXPECT_EQ(backend[i]["accept"], "application/dns-message");
      EXPECT_EQ(backend[i]["length"].get<int>() % 128, 0) << "the query is padded";
    }
    served = requests.size();
    drain(*resolver_);
    resolver_.reset();
  }
  PLMSocketMark::setEngineMark(0);
}

// UDP to caddy dropped (nothing answers) or refused (nothing listens): the query goes
// over HTTP/2 within the race's time-out, once the handshake has had its second or at
// once; the server's next query goes over HTTP/2 straight away; one log line per server.
TEST_F(DoH3Test, WithUDPBlockedTheQueryFallsBackToHTTP2AndItIsLoggedOnce) {
  struct Case {
    std::string what, target;
    double atLeast, below;
  };
  const std::vector<Case> cases = {{"dropped", "DROP", 0.9, 2.5},
                                   {"refused", "REJECT --reject-with icmp-port-unreachable", 0.0, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Firewall firewall({"INPUT -p udp -d " + testIPv4(18) + " --dport 443 -j " + c.target});
    ASSERT_TRUE(firewall.ok()) << firewall.output();
    const std::string fallBack = "[PLMDomainResolver] DoH " + kURL + " does not answer over HTTP/3";
    const size_t logged = log_->count(fallBack);
    const size_t before = caddy_->requests().size();
    startDoH(true);
    auto first = A("first.h3.zone.test");
    EXPECT_EQ(first.addresses, "192.0.2.170");
    EXPECT_EQ(first.server, "<h2> " + kURL);
    EXPECT_GE(first.seconds, c.atLeast);
    EXPECT_LT(first.seconds, c.below) << "within the race's 4 seconds";
    auto second = A("second.h3.zone.test");
    EXPECT_EQ(second.server, "<h2> " + kURL);
    EXPECT_LT(second.seconds, 0.5) << "the server is asked over HTTP/2 straight away";
    drain(*resolver_);
    EXPECT_EQ(log_->count(fallBack), logged + 1);
    auto requests = caddy_->requests(before + 2);
    ASSERT_EQ(requests.size(), before + 2);
    for (size_t i = before; i < requests.size(); i++) EXPECT_EQ(requests[i]["proto"], "HTTP/2.0");
    resolver_.reset();
  }
}

// caddy stops or dies and comes back: the new caddy neither knows nor resets our kept
// QUIC connection, which stays silent; the next query goes once more on a new one, still
// over HTTP/3 and well within the race. A caddy just started on a loaded machine can
// take more than the second a handshake is given, and the query then rightly falls back
// to HTTP/2 ("no QUIC handshake within a second"): such a round says nothing of the
// rebuild and is run again, up to three times.
TEST_F(DoH3Test, AKeptConnectionIsRebuiltWhenCaddyRestarts) {
  const std::string slowHandshake = "no QUIC handshake within a second";
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
    for (int round = 1; round <= 3; round++) {
      const size_t before = caddy_->requests().size();
      const size_t slowBefore = log_->count(slowHandshake);
      startDoH(true);
      auto first = A("before.h3.zone.test");
      EXPECT_EQ(first.server, "<h3> " + kURL);
      ASSERT_EQ(caddy_->requests(before + 1).size(), before + 1);
      caddy_->stopCaddy(signal);
      caddy_->startCaddy();
      ASSERT_TRUE(caddy_->ready());
      auto second = A("after.h3.zone.test");
      EXPECT_EQ(second.addresses, "192.0.2.170");
      EXPECT_LT(second.seconds, 3.0);
      drain(*resolver_);
      if (second.server != "<h3> " + kURL && log_->count(slowHandshake) > slowBefore && round < 3) {
        std::printf("[ figures ] round %d: the new caddy took more than a second to shake hands\n", round);
        resolver_.reset();
        continue;
      }
      EXPECT_EQ(second.server, "<h3> " + kURL);
      std::printf("[ figures ] caddy %s under a kept HTTP/3 connection: first answer after %.2f s\n",
                  signal == SIGTERM ? "stopped and started" : "killed and started", second.seconds);
      auto requests = caddy_->requests(before + 2);
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before + 1]["proto"], "HTTP/3.0");
      EXPECT_NE(requests[before]["remote_port"], requests[before + 1]["remote_port"]) << "a new connection";
      resolver_.reset();
      break;
    }
  }
}

// Requests a race no longer needs are cancelled on the kept connection: each completes
// once, as cancelled, and the connection carries the next request.
TEST_F(DoH3Test, CancelledRequestsCompleteOnceAndTheConnectionStays) {
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doh3");
  auto session = queue->syncValue([&] { return PLMDoHSession::create(queue); });
  struct Pending {
    std::shared_ptr<std::promise<PLMDoHSession::Reply>> reply = std::make_shared<std::promise<PLMDoHSession::Reply>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  };
  // Starts a request for the name, cancelled in the same turn of the queue when `cancel`.
  auto start = [&](const std::string& name, bool cancel) {
    Pending p;
    queue->sync([&] {
      PLMDoHSession::Request request;
      request.URL = kURL;
      request.body = PLMDNSMessage::queryPayload(name, PLMDNSMessage::kTypeA, 0, PLMDNSMessage::Form::DoH);
      request.address = testIPv4(18);
      request.preferHTTP3 = true;
      const uint64_t identifier = session->start(request, [reply = p.reply, calls = p.calls](PLMDoHSession::Reply got) {
        if (calls->fetch_add(1) == 0) reply->set_value(std::move(got));
      });
      if (cancel) session->cancel({identifier});
    });
    return p;
  };
  auto wait = [](Pending& p) {
    auto future = p.reply->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(6)), std::future_status::ready);
    return future.get();
  };
  auto first = start("first.h3.zone.test", false);
  auto reply = wait(first);
  EXPECT_FALSE(reply.error) << reply.error->message;
  EXPECT_EQ(reply.statusCode, 200);
  EXPECT_EQ(reply.protocolName, "h3");
  EXPECT_TRUE(reply.newConnection);

  std::vector<Pending> cancelled;
  for (int i = 0; i < 3; i++) cancelled.push_back(start("cancelled" + std::to_string(i) + ".h3.zone.test", true));
  for (auto& p : cancelled) {
    auto r = wait(p);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, PLMURLErrorCancelled);
  }
  auto after = start("after.h3.zone.test", false);
  reply = wait(after);
  EXPECT_EQ(reply.statusCode, 200);
  EXPECT_EQ(reply.protocolName, "h3");
  EXPECT_FALSE(reply.newConnection) << "the connection outlives the cancelled streams";
  EXPECT_EQ(queue->syncValue([&] { return session->HTTP3ConnectionCount(); }), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second completion would show here
  EXPECT_EQ(*first.calls, 1);
  for (auto& p : cancelled) EXPECT_EQ(*p.calls, 1);
  EXPECT_EQ(*after.calls, 1);
  queue->sync([&] { session.reset(); });
}
