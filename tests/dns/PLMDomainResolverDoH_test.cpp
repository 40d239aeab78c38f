// DNS over HTTPS and the hybrid race, against unbound (HTTP/2 DoH with a test CA),
// knot-resolver and an HTTP/1.1-only DoH server, in the test namespace. Server names
// are found through the fixture server standing in for the network's own DNS server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "EncryptedDNSTest.h"
#include "dns/PLMDoHSession.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMUserDefaults.h"

using namespace plm::test;

namespace {

constexpr auto V4 = PLMDNSFamily::IPv4;

class DoHTest : public EncryptedDNSTest {};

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
  // And a UDP socket that swallows the QUIC handshake.
  auto udp = udpBlackhole(testIPv4(14), 853);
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
