// DNS over HTTPS and the hybrid race, against unbound (HTTP/2 DoH with a test CA) and
// an HTTP/1.1-only DoH server, in the test namespace. Server names are found through
// the fixture server standing in for the network's own DNS server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ResolverTestSupport.h"
#include "dns/PLMDoHSession.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMUserDefaults.h"

using namespace plm::test;

namespace {

constexpr auto V4 = PLMDNSFamily::IPv4;

class DoHTest : public ResolverTest {
 protected:
  void SetUp() override {
    ResolverTest::SetUp();
    PLM_REQUIRE_PROGRAM("openssl");
    PLM_REQUIRE_PROGRAM("unbound");
    home_ = std::make_unique<TemporaryHome>();
    ASSERT_EQ(
        runCommand(
            "cd " + dir_ +
            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=plm-test-ca -keyout ca.key "
            "-out ca.pem >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -subj /CN=doh.test "
            "-keyout key.pem -out req.pem >/dev/null 2>&1 && printf "
            "'subjectAltName=DNS:doh.test,DNS:doh1.test,DNS:slow.test,DNS:kr.test\\n' > ext && openssl x509 -req -in "
            "req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out cert.pem "
            ">/dev/null 2>&1"),
        0);
    setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
    // Server names: doh.test (unbound), doh1.test (HTTP/1.1), slow.test (never answers),
    // kr.test (knot-resolver).
    FixtureServer::Options names = server(12, "answer",
                                          {{"doh.test", "A", testIPv4(11), "300"},
                                           {"doh1.test", "A", testIPv4(13), "300"},
                                           {"slow.test", "A", testIPv4(14), "300"},
                                           {"kr.test", "A", testIPv4(15), "300"}});
    names_ = std::make_unique<FixtureServer>(names);
    ASSERT_TRUE(names_->ready());
  }
  void TearDown() override {
    unbound_.reset();
    ResolverTest::TearDown();
    unsetenv("SSL_CERT_FILE");
    home_.reset();
  }
  void startUnbound() {
    const std::string conf = dir_ + "/unbound.conf";
    std::ofstream(conf) << "server:\n  interface: " << testIPv4(11) << "@443\n  https-port: 443\n"
                        << "  tls-service-key: \"" << dir_ << "/key.pem\"\n  tls-service-pem: \"" << dir_
                        << "/cert.pem\"\n  http-endpoint: \"/dns-query\"\n  do-daemonize: no\n  use-syslog: no\n"
                        << "  username: \"\"\n  chroot: \"\"\n  directory: \"" << dir_
                        << "\"\n  pidfile: \"\"\n  do-ip6: no\n  access-control: 0.0.0.0/0 allow\n"
                        << "  module-config: \"iterator\"\n  local-zone: \"zone.test.\" static\n"
                        << "  local-data: \"a.zone.test. 300 IN A 192.0.2.150\"\n"
                        << "  local-data: \"a.zone.test. 300 IN AAAA 2001:db8::150\"\n";
    unbound_ = std::make_unique<Peer>(std::vector<std::string>{"unbound", "-d", "-c", conf});
    ASSERT_TRUE(waitForTCP(testIPv4(11), 443)) << "unbound did not start";
  }
  static bool waitForTCP(const std::string& address, uint16_t port) {
    for (int i = 0; i < 250; i++) {
      if (runCommand("ss -H -tln 'sport = :" + std::to_string(port) + "' | grep -q '" + address + "'") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  TestNetwork network() const {
    TestNetwork n;
    n.systemIPv4 = {testIPv4(12)};
    return n;
  }
  std::unique_ptr<TemporaryHome> home_;
  std::unique_ptr<FixtureServer> names_;
  std::unique_ptr<Peer> unbound_;
};

}  // namespace

TEST_F(DoHTest, UnboundAnswersOverHTTP2AndTheAnswerNamesTheProtocol) {
  startUnbound();
  start({"no-system", "doh-server=https://doh.test/dns-query"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_EQ(r.server, "<h2> https://doh.test/dns-query");
  auto six = AAAA("a.zone.test");
  EXPECT_EQ(six.addresses, "2001:db8::150");
  EXPECT_EQ(resolver_->cachedRecord(V4, "a.zone.test")->ttl, 300);
  drain(*resolver_);
  size_t bootstraps = 0;
  for (const auto& q : names_->queries()) bootstraps += q["name"] == "doh.test";
  EXPECT_EQ(bootstraps, 1u) << "the server's address is found once, through the network's server";
}

TEST_F(DoHTest, KnotResolverAnswersOverHTTP2) {
  PLM_REQUIRE_PROGRAM("kresd");
  // Names under .test are refused by its standard policy; the hints module answers.
  std::ofstream(dir_ + "/kresd.conf") << "net.listen('" << testIPv4(15) << "', 443, { kind = 'doh2' })\n"
                                      << "net.tls('" << dir_ << "/cert.pem', '" << dir_ << "/key.pem')\n"
                                      << "modules.load('hints > iterate')\n"
                                      << "hints.set('a.pellumo-kr.net 192.0.2.151')\n";
  std::filesystem::create_directories(dir_ + "/kresd");
  Peer kresd(std::vector<std::string>{"kresd", "-n", "-c", dir_ + "/kresd.conf", dir_ + "/kresd"});
  ASSERT_TRUE(waitForTCP(testIPv4(15), 443)) << "kresd did not start";
  start({"no-system", "doh-server=https://kr.test/dns-query"}, network(), true);
  auto r = A("a.pellumo-kr.net");
  EXPECT_EQ(r.addresses, "192.0.2.151");
  EXPECT_EQ(r.server, "<h2> https://kr.test/dns-query");
}

TEST_F(DoHTest, TheConnectionIsKeptAndRebuiltAfterARestart) {
  startUnbound();
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doh");
  auto session = queue->syncValue([&] { return PLMDoHSession::create(queue); });
  auto ask = [&](const std::string& name) {
    std::promise<PLMDoHSession::Reply> reply;
    queue->async([&] {
      PLMDoHSession::Request request;
      request.URL = "https://doh.test/dns-query";
      request.body = PLMDNSMessage::queryPayload(name, PLMDNSMessage::kTypeA, 0, PLMDNSMessage::Form::DoH);
      request.resolve = {"doh.test:443:" + testIPv4(11)};
      session->start(request, [&](PLMDoHSession::Reply r) { reply.set_value(std::move(r)); });
    });
    return reply.get_future().get();
  };
  auto first = ask("a.zone.test");
  EXPECT_FALSE(first.error) << first.error->message;
  EXPECT_EQ(first.statusCode, 200);
  EXPECT_EQ(first.protocolName, "h2");
  EXPECT_TRUE(first.newConnection);
  auto second = ask("a.zone.test");
  EXPECT_EQ(second.statusCode, 200);
  EXPECT_FALSE(second.newConnection) << "the connection is reused";

  unbound_.reset();
  startUnbound();
  auto third = ask("a.zone.test");
  EXPECT_FALSE(third.error) << third.error->message;
  EXPECT_EQ(third.statusCode, 200);
  EXPECT_TRUE(third.newConnection) << "a new connection after the restart";
  queue->sync([&] { session.reset(); });
}

TEST_F(DoHTest, AnHTTP1ServerAnswersAndWarnsOncePerRun) {
  PLMUserDefaults::group()->setBool(kPLMNotificationIdentifierWarning, true);
  std::vector<std::string> argv = {kSystemPython, fixturePath("fixtures/doh_http1_server.py"),
                                   "--listen",    testIPv4(13),
                                   "--cert",      dir_ + "/cert.pem",
                                   "--key",       dir_ + "/key.pem",
                                   "--ready",     dir_ + "/http1.ready",
                                   "--record",    "old.test",
                                   "A",           "192.0.2.160",
                                   "60"};
  Peer http1(argv);
  ASSERT_TRUE(waitForTCP(testIPv4(13), 443));
  start({"no-system", "doh-server=https://doh1.test/dns-query"}, network(), true);
  EXPECT_EQ(A("old.test").server, "<http/1.1> https://doh1.test/dns-query");
  EXPECT_EQ(A("other.old.test").server, "https://doh1.test/dns-query") << "an empty answer names the URL alone";
  EXPECT_EQ(log_->count("[PLMDomainResolver] DoH https://doh1.test/dns-query is currently over HTTP/1.1."), 2u);
  size_t warnings = 0;
  for (const auto& n : PLMNotificationManager::deliveredNotifications())
    warnings += n.body.find("is currently over HTTP/1.1") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(DoHTest, TheRaceEndsOnceWhenEverythingIsSilent) {
  // A listener that never accepts: TLS never starts, nothing ever answers.
  Peer blackhole(std::vector<std::string>{
      kSystemPython, "-c",
      "import socket,time\ns=socket.socket()\ns.bind(('" + testIPv4(14) + "',443))\ns.listen(64)\ntime.sleep(60)"});
  ASSERT_TRUE(waitForTCP(testIPv4(14), 443));
  start({"no-system", "doh-server=https://slow.test/dns-query", "doq-server=quic://slow.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.addresses && !r.addresses->empty());
  EXPECT_GE(r.seconds, 3.5) << "the race lasts 4 seconds";
  EXPECT_LT(r.seconds, 6.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second completion would fail the test
}

TEST_F(DoHTest, WithDoQDownTheDoHAnswerWins) {
  startUnbound();
  start({"no-system", "doh-server=https://doh.test/dns-query", "doq-server=quic://doh.test"}, network(), true);
  auto r = A("a.zone.test");
  EXPECT_EQ(r.addresses, "192.0.2.150");
  EXPECT_EQ(r.server, "<h2> https://doh.test/dns-query");
}
