// DNS over HTTPS, the DoH-only queries and the hybrid race, against unbound (HTTP/2 DoH with a test CA),
// knot-resolver and an HTTP/1.1-only DoH server, in the test namespace. Server names
// are found through the fixture server standing in for the network's own DNS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "EncryptedDNSTest.h"
#include "dns/PLMDNSHybridTransport.h"
#include "dns/PLMDoHSession.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMUserDefaults.h"

using namespace plm::test;

namespace {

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
      request.address = testIPv4(11);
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

// DoH alone: every address of the entry at once, no timer of the query's own; the first
// answer with addresses wins, a failure that is not the last only waits, and the last
// reply decides when nothing won.
TEST_F(DoHTest, ADoHOnlyQueryRacesItsAddressesAndTheLastReplyDecides) {
  startUnbound();
  auto http1 = [&](int address, const std::string& mode, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {kSystemPython, fixturePath("fixtures/doh_http1_server.py"),
                                     "--listen",    testIPv4(address),
                                     "--cert",      dir_ + "/cert.pem",
                                     "--key",       dir_ + "/key.pem",
                                     "--ready",     dir_ + "/http1-" + std::to_string(address) + ".ready"};
    if (mode == "empty") argv.push_back("--empty");
    if (mode == "500") argv.insert(argv.end(), {"--status", "500"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto peer = std::make_unique<Peer>(argv);
    EXPECT_TRUE(waitForTCP(testIPv4(address), 443));
    return peer;
  };
  auto failing = http1(13, "500");  // doh1.test
  auto empty = http1(16, "empty");  // doq.test
  // doq2.test answers a second late, after the failure.
  auto late = http1(17, "", {"--delay", "1", "--record", "late.zone.test", "A", "192.0.2.162", "60"});
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.doh-only");
  PLMDNSHybridContext context;
  const std::map<std::string, int> addresses = {
      {"doh.test", 11}, {"doh1.test", 13}, {"doq.test", 16}, {"doq2.test", 17}};
  context.bootstrap = [addresses](const std::string& host, std::function<void(std::optional<std::string>)> done) {
    auto it = addresses.find(host);
    done(it == addresses.end() ? std::nullopt : std::optional<std::string>(testIPv4(it->second)));
  };
  auto transport = queue->syncValue([&] { return PLMDNSHybridTransport::create(queue, context); });
  auto entry = [](std::vector<std::string> URLs) -> std::shared_ptr<const PLMDNSServer> {
    std::vector<PLMURL> urls;
    for (const auto& u : URLs) urls.push_back(*PLMURL::URLWithString(u));
    return PLMDNSServer::initWithType(kPLMDNSServerDoH, urls);
  };
  const std::string unbound = "https://doh.test/dns-query", status500 = "https://doh1.test/dns-query",
                    emptyBody = "https://doq.test/dns-query", lateAnswer = "https://doq2.test/dns-query";
  struct Case {
    std::string what, name;
    std::shared_ptr<const PLMDNSServer> server;
    bool success;
    std::optional<std::string> addresses;
    std::vector<std::string> answerServers;  // one of them
    std::string log;
  };
  const std::vector<Case> cases = {
      {"status 500, then an answer",
       "late.zone.test",
       entry({status500, lateAnswer}),
       true,
       "192.0.2.162",
       {"<http/1.1> " + lateAnswer},
       "DoH " + status500 +
           " query error for late.zone.test with response status 500, waiting for other DoH responses."},
      {"the first answer wins",
       "a.zone.test",
       entry({lateAnswer, unbound}),
       true,
       "192.0.2.150",
       {"<h2> " + unbound},
       ""},
      {"both fail: the last decides",
       "a.zone.test",
       entry({status500, "https://slow.test/dns-query"}),
       false,
       std::nullopt,
       {status500, "https://slow.test/dns-query"},
       ""},
      {"an empty body that comes last",
       "a.zone.test",
       entry({emptyBody}),
       true,
       std::nullopt,
       {emptyBody},
       "DoH " + emptyBody + " query error for a.zone.test with empty payload"},
      {"no address of the family", "a.zone.test", entry({unbound}), true, std::nullopt, {unbound}, ""},
      {"no DoH address",
       "a.zone.test",
       nullptr,
       false,
       std::nullopt,
       {kPLMDomainResolverOwnAddress},
       "DoH query error for a.zone.test with reason no DoH server is set for (null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto result =
        std::make_shared<std::promise<std::tuple<bool, std::optional<std::string>, std::optional<std::string>>>>();
    const uint16_t qtype = c.what == "no address of the family" ? PLMDNSMessage::kTypeAAAA : PLMDNSMessage::kTypeA;
    const std::string name = c.what == "no address of the family" ? "no-aaaa.zone.test" : c.name;
    queue->async([&] {
      transport->dohQuery(name, qtype, 7, c.server,
                          [calls, result](bool success, auto addresses, auto server, int64_t) {
                            if (calls->fetch_add(1) == 0) result->set_value({success, addresses, server});
                          });
    });
    auto future = result->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    auto [success, addresses, server] = future.get();
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(addresses, c.addresses);
    ASSERT_TRUE(server);
    EXPECT_NE(std::find(c.answerServers.begin(), c.answerServers.end(), *server), c.answerServers.end()) << *server;
    if (!c.log.empty()) {
      EXPECT_EQ(log_->count("[PLMDomainResolver] " + c.log), 1u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second completion would show here
    EXPECT_EQ(*calls, 1);
  }
  // The message form hands the answer over unchanged, named by protocol and URL.
  std::promise<std::tuple<bool, std::optional<PLMData>, std::optional<std::string>>> answered;
  const PLMData query =
      PLMDNSMessage::queryPayload("a.zone.test", PLMDNSMessage::kTypeA, 0x1234, PLMDNSMessage::Form::DoH);
  queue->async([&] {
    transport->dohQueryMessage(query, entry({status500, unbound}), [&](bool success, auto answer, auto server) {
      answered.set_value({success, answer, server});
    });
  });
  auto [success, answer, server] = answered.get_future().get();
  EXPECT_TRUE(success);
  ASSERT_TRUE(answer && answer->size() > 12);
  EXPECT_EQ((*answer)[0], 0x12);
  EXPECT_EQ((*answer)[1], 0x34);
  EXPECT_EQ(server, "<h2> " + unbound);
  queue->sync([&] { transport.reset(); });
}
