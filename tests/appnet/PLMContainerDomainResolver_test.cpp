// The application's DNS client against the resolver tests' DNS fixture server and
// dnsmasq, on the test addresses of this program's own network namespace: the query
// bytes, which answers count, truncation, silence, the engine's answers through its
// control socket, the cache's time rules, joined callers and the engine's cache file.
#include "appnet/PLMContainerDomainResolver.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "DNSTestSupport.h"
#include "appnet/PLMTunnelMessaging.h"
#include "dns/PLMDNSCacheDatabase.h"
#include "dns/PLMDNSMessage.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProviderMessageChannel.h"

namespace {

using namespace plm::test;
using Text = std::optional<std::string>;

// The network as the client sees it: the local address its queries leave from is a test
// address of the loopback, so a query's source tells the binding held.
constexpr int kLocalAddress = 19;

struct Network {
  std::shared_ptr<PLMDNSSettings> settings = std::make_shared<PLMDNSSettings>();
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000);
  std::shared_ptr<PLMTunnelMessaging> tunnel;
  uint64_t environment = 1;
  std::string cacheDirectory;

  PLMContainerDomainResolverEnvironment environmentFor() const {
    PLMContainerDomainResolverEnvironment env;
    env.settings = [s = settings] { return *s; };
    env.networkEnvironment = [e = environment] { return e; };
    env.localIPv4Address = [] { return testIPv4(kLocalAddress); };
    env.localIPv6Address = [] { return Text(); };
    env.interfaceOfAddress = [](const std::string&) { return Text("lo"); };
    env.currentSSID = [] { return Text(); };
    env.now = [n = now] { return n->load(); };
    env.tunnel = [t = tunnel] { return t; };
    env.cacheDirectory = [d = cacheDirectory] { return d; };
    env.logLevel = 31;
    return env;
  }
};

struct Answer {
  bool timedOut = false;
  Text addresses, server;
};

Answer lookupA(PLMContainerDomainResolver& resolver, const std::string& name) {
  std::promise<Answer> done;
  resolver.resolveIPv4AddressForDomain(name, [&done](bool timedOut, Text addresses, Text server) {
    done.set_value({timedOut, addresses, server});
  });
  auto future = done.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  return future.get();
}

PLMDomainResolving::Answer resolveBoth(PLMContainerDomainResolver& resolver, const std::string& name) {
  std::promise<PLMDomainResolving::Answer> done;
  resolver.resolveIPAddressForDomain(name, [&done](PLMDomainResolving::Answer a) { done.set_value(a); });
  auto future = done.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  return future.get();
}

class ContainerDomainResolverTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLM_REQUIRE_DNSPYTHON();
  }
  // [dns] lines for the servers of the given test addresses, in order.
  void servers(std::initializer_list<int> addresses) {
    std::vector<std::string> lines;
    for (int n : addresses) lines.push_back("server=" + testIPv4(n));
    *network_.settings = settingsFromLines(lines);
  }
  std::shared_ptr<PLMContainerDomainResolver> resolver() {
    return PLMContainerDomainResolver::create(network_.environmentFor());
  }
  Network network_;
};

TEST_F(ContainerDomainResolverTest, TheQueryHasTheBytesOfTheMessageTable) {
  const PLMData plain = PLMDNSMessage::constructIPv4QueryPayloadWithDomain("a.bc", 258, false);
  EXPECT_EQ(plain, (PLMData{0x01, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x01, 0x61, 0x02, 0x62, 0x63, 0x00, 0x00, 0x01, 0x00, 0x01}));
  const PLMData edns = PLMDNSMessage::constructIPv4QueryPayloadWithDomain("a.bc", 258, true);
  ASSERT_EQ(edns.size(), 33u);
  EXPECT_EQ(edns[11], 1);  // ARCOUNT
  EXPECT_EQ(PLMData(edns.end() - 11, edns.end()), (PLMData{0, 0, 0x29, 0x10, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ContainerDomainResolverTest, AnEmptyAnswerWaitsForTheServerThatHasAddresses) {
  FixtureServer empty({.address = testIPv4(1), .mode = "empty"});
  FixtureServer full({.address = testIPv4(2),
                      .records = {{"www.test", "CNAME", "edge.test.", "50"},
                                  {"edge.test", "A", "192.0.2.101", "100"},
                                  {"edge.test", "A", "192.0.2.102", "300"}}});
  ASSERT_TRUE(empty.ready() && full.ready());
  servers({1, 2});
  auto client = resolver();
  auto answer = lookupA(*client, "www.test");
  EXPECT_FALSE(answer.timedOut);
  EXPECT_EQ(answer.addresses, "192.0.2.101 192.0.2.102");
  EXPECT_EQ(answer.server, testIPv4(2));
  auto record = client->cachedRecord(PLMDNSFamily::IPv4, "www.test");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ttl, 300);
  // Both servers were asked once, from the network's own address, with one identifier
  // (the empty one may log its query after the full one's answer ended the lookup).
  for (int i = 0; i < 500 && empty.queries().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto asked = empty.queries();
  const auto second = full.queries();
  asked.insert(asked.end(), second.begin(), second.end());
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& q : asked) {
    EXPECT_EQ(q["from"], testIPv4(kLocalAddress));
    EXPECT_EQ(q["length"], 8 + 18);  // "www.test" without EDNS0
    EXPECT_EQ(q["id"], asked[0]["id"]);
  }
}

TEST_F(ContainerDomainResolverTest, OnlyTheServerAskedWithTheQuerysIdentifierAndQuestionAnswers) {
  // Forged answers arrive first: from another port, with another identifier, for another
  // question and without the response bit. None of them may win.
  FixtureServer spoofing({.address = testIPv4(3),
                          .mode = "spoof",
                          .delayMilliseconds = 100,
                          .records = {{"bank.test", "A", "192.0.2.55", "60"}}});
  ASSERT_TRUE(spoofing.ready());
  servers({3});
  auto client = resolver();
  std::vector<int> identifiers;
  for (const std::string& name : std::vector<std::string>{"bank.test", "a.bank.test", "b.bank.test", "c.bank.test"}) {
    auto answer = lookupA(*client, name);
    if (name == "bank.test") {
      EXPECT_EQ(answer.addresses, "192.0.2.55");
    } else {
      EXPECT_FALSE(answer.addresses && answer.addresses->find("203.0.113.") != std::string::npos) << name;
    }
  }
  for (const auto& q : spoofing.queries()) identifiers.push_back(q["id"].get<int>());
  ASSERT_EQ(identifiers.size(), 4u);
  EXPECT_TRUE(unpredictableIdentifiers(identifiers));
}

TEST_F(ContainerDomainResolverTest, QueriesCarryUnpredictableIdentifiers) {
  FixtureServer empty({.address = testIPv4(15), .mode = "empty"});
  ASSERT_TRUE(empty.ready());
  servers({15});
  auto client = resolver();
  for (int i = 0; i < 8; i++) lookupA(*client, "n" + std::to_string(i) + ".ids.test");
  std::vector<int> identifiers;
  for (const auto& q : empty.queries()) identifiers.push_back(q["id"].get<int>());
  EXPECT_EQ(identifiers.size(), 8u);
  EXPECT_TRUE(unpredictableIdentifiers(identifiers));
}

TEST_F(ContainerDomainResolverTest, ATruncatedEmptyAnswerIsAskedOnceMoreWithEDNS0AndTheSameIdentifier) {
  FixtureServer truncating(
      {.address = testIPv4(4), .mode = "truncate-plain", .records = {{"big.test", "A", "192.0.2.44", "60"}}});
  ASSERT_TRUE(truncating.ready());
  servers({4});
  auto client = resolver();
  EXPECT_EQ(lookupA(*client, "big.test").addresses, "192.0.2.44");
  auto asked = truncating.queries();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0]["edns"]);
  EXPECT_TRUE(asked[1]["edns"]);
  EXPECT_EQ(asked[1]["payload"], 4096);
  EXPECT_EQ(asked[1]["id"], asked[0]["id"]);
  EXPECT_EQ(asked[1]["length"], 8 + 29);
}

TEST_F(ContainerDomainResolverTest, SilenceAnswersNothingAfterThreeSeconds) {
  FixtureServer silent({.address = testIPv4(5), .mode = "silent"});
  ASSERT_TRUE(silent.ready());
  servers({5});
  auto client = resolver();
  const auto start = std::chrono::steady_clock::now();
  auto answer = lookupA(*client, "quiet.test");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(answer.timedOut);
  EXPECT_FALSE(answer.addresses);
  EXPECT_GE(seconds, 2.9);
  EXPECT_LT(seconds, 6);
  EXPECT_FALSE(client->cachedRecord(PLMDNSFamily::IPv4, "quiet.test"));  // nothing cached
}

TEST_F(ContainerDomainResolverTest, NamesTheQuestionCannotCarryAreNeverSent) {
  FixtureServer server({.address = testIPv4(6)});
  ASSERT_TRUE(server.ready());
  servers({6});
  auto client = resolver();
  const std::vector<std::string> names = {"a..b", ".lead.test", std::string(64, 'x') + ".test", "bad name.test",
                                          "\xc3\xbc.test"};
  for (const auto& name : names) {
    auto answer = lookupA(*client, name);
    EXPECT_FALSE(answer.timedOut) << name;
    EXPECT_FALSE(answer.addresses) << name;
  }
  EXPECT_TRUE(server.queries().empty());
}

TEST_F(ContainerDomainResolverTest, ALiteralAnswersItselfWithoutAQuery) {
  FixtureServer server({.address = testIPv4(7)});
  ASSERT_TRUE(server.ready());
  servers({7});
  auto client = resolver();
  auto v4 = resolveBoth(*client, "203.0.113.9");
  EXPECT_EQ(v4.ipv4Addresses, "203.0.113.9");
  EXPECT_FALSE(v4.ipv4Server || v4.ipv6Addresses || v4.ipv6Server);
  auto v6 = resolveBoth(*client, "2001:db8::9");
  EXPECT_EQ(v6.ipv6Addresses, "2001:db8::9");
  EXPECT_FALSE(v6.ipv4Addresses);
  EXPECT_TRUE(server.queries().empty());
}

TEST_F(ContainerDomainResolverTest, WhileTheEngineRunsItsResolverAnswers) {
  const std::string path = home_->path() + "/engine.socket";
  std::atomic<int> asked{0};
  std::mutex lock;
  std::string askedName;
  auto engine = PLMProviderMessageServer::listen({.path = path}, [&](PLMData request, auto reply) {
    auto message = PLMFoundation::unarchiveMessage(request);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type(), 45u);
    {
      std::lock_guard guard(lock);
      askedName = *message->message()->at("dns-domain").string();
    }
    asked++;
    PLMValue::Array result{askedName == "both.test" ? "10.1.2.3 10.1.2.4" : "",
                           askedName == "both.test" ? "fd00::3" : ""};
    reply(PLMFoundation::archivedDataWithRootObject(PLMValue(
        std::make_shared<PLMGroupSuiteMessage>(46, PLMDictionary{{"dns-result", PLMValue(std::move(result))}}))));
  });
  ASSERT_TRUE(engine);
  network_.tunnel = std::make_shared<PLMControlSocketMessenger>(path);
  auto client = resolver();

  auto both = resolveBoth(*client, "both.test");
  EXPECT_EQ(both.ipv4Addresses, "10.1.2.3 10.1.2.4");
  EXPECT_EQ(both.ipv4Server, "198.19.0.3");
  EXPECT_EQ(both.ipv6Addresses, "fd00::3");
  EXPECT_EQ(both.ipv6Server, "198.19.0.3");
  // Two empty texts: nothing, with the engine's address as the server.
  auto none = resolveBoth(*client, "none.test");
  EXPECT_FALSE(none.ipv4Addresses || none.ipv6Addresses);
  EXPECT_EQ(none.ipv4Server, "198.19.0.3");
  EXPECT_EQ(asked, 2);
  // A literal never goes to the engine; an engine that stopped is not asked.
  EXPECT_EQ(resolveBoth(*client, "192.0.2.9").ipv4Addresses, "192.0.2.9");
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(client->cachedRecord(PLMDNSFamily::IPv4, "both.test"));  // the engine's answers are not cached
  engine->close();
  FixtureServer own({.address = testIPv4(8), .records = {{"both.test", "A", "192.0.2.88", "60"}}});
  ASSERT_TRUE(own.ready());
  servers({8});
  client->reloadDNSServersWithCompletionHandler();
  EXPECT_EQ(resolveBoth(*client, "both.test").ipv4Addresses, "192.0.2.88");
}

TEST_F(ContainerDomainResolverTest, AnAnswerWithTTLZeroLivesSixtySecondsAndThenRefreshesOnce) {
  FixtureServer server({.address = testIPv4(9), .records = {{"short.test", "A", "192.0.2.99", "0"}}});
  ASSERT_TRUE(server.ready());
  servers({9});
  auto client = resolver();
  EXPECT_EQ(lookupA(*client, "short.test").addresses, "192.0.2.99");
  ASSERT_TRUE(client->cachedRecord(PLMDNSFamily::IPv4, "short.test"));
  EXPECT_EQ(client->cachedRecord(PLMDNSFamily::IPv4, "short.test")->ttl, 60);

  *network_.now = 1000 + 60;  // exactly 60 seconds: still fresh
  EXPECT_EQ(lookupA(*client, "short.test").addresses, "192.0.2.99");
  EXPECT_EQ(server.queries().size(), 1u);

  *network_.now = 1000 + 60.5;  // expired: answered at once from the record, refreshed by one query
  EXPECT_EQ(lookupA(*client, "short.test").addresses, "192.0.2.99");
  for (int i = 0; i < 300 && client->cachedRecord(PLMDNSFamily::IPv4, "short.test")->birthDate < 1060; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.queries().size(), 2u);
  EXPECT_EQ(client->cachedRecord(PLMDNSFamily::IPv4, "short.test")->birthDate, 1060.5);
}

TEST_F(ContainerDomainResolverTest, TwoCallersInFlightShareOneQuery) {
  FixtureServer slow(
      {.address = testIPv4(10), .delayMilliseconds = 400, .records = {{"shared.test", "A", "192.0.2.10", "60"}}});
  ASSERT_TRUE(slow.ready());
  servers({10});
  auto client = resolver();
  std::promise<Text> first, second;
  client->resolveIPv4AddressForDomain("shared.test", [&](bool, Text a, Text) { first.set_value(a); });
  client->resolveIPv4AddressForDomain("shared.test", [&](bool, Text a, Text) { second.set_value(a); });
  EXPECT_EQ(first.get_future().get(), "192.0.2.10");
  EXPECT_EQ(second.get_future().get(), "192.0.2.10");
  EXPECT_EQ(slow.queries().size(), 1u);
}

TEST_F(ContainerDomainResolverTest, DNSEntriesMapAliasAndChooseServers) {
  FixtureServer general({.address = testIPv4(11), .records = {{"real.test", "A", "192.0.2.111", "60"}}});
  FixtureServer special({.address = testIPv4(12), .records = {{"inside.corp.test", "A", "192.0.2.112", "60"}}});
  ASSERT_TRUE(general.ready() && special.ready());
  *network_.settings = settingsFromLines({"server=" + testIPv4(11), "server=/*.corp.test/" + testIPv4(12),
                                          "address=/fixed.test/192.0.2.200", "alias=/nick.test/real.test"});
  auto client = resolver();
  auto fixed = lookupA(*client, "fixed.test");
  EXPECT_EQ(fixed.addresses, "192.0.2.200");
  EXPECT_EQ(fixed.server, "127.0.0.1");
  EXPECT_FALSE(client->cachedRecord(PLMDNSFamily::IPv4, "fixed.test"));
  EXPECT_EQ(lookupA(*client, "inside.corp.test").addresses, "192.0.2.112");
  EXPECT_EQ(special.queries().size(), 1u);
  EXPECT_EQ(lookupA(*client, "nick.test").addresses, "192.0.2.111");
  // The alias is asked, and the answer is kept under both names.
  EXPECT_EQ(general.queries().at(0)["name"], "real.test");
  EXPECT_TRUE(client->cachedRecord(PLMDNSFamily::IPv4, "nick.test"));
  EXPECT_TRUE(client->cachedRecord(PLMDNSFamily::IPv4, "real.test"));
}

TEST_F(ContainerDomainResolverTest, AnAddressThatConnectedIsGivenAloneUntilItFails) {
  FixtureServer server({.address = testIPv4(13),
                        .records = {{"many.test", "A", "192.0.2.131", "60"}, {"many.test", "A", "192.0.2.132", "60"}}});
  ASSERT_TRUE(server.ready());
  servers({13});
  auto client = resolver();
  EXPECT_EQ(resolveBoth(*client, "many.test").ipv4Addresses, "192.0.2.131 192.0.2.132");
  client->updateFastestConnectedIP("192.0.2.250", "many.test");  // not among them: nothing
  EXPECT_EQ(resolveBoth(*client, "many.test").ipv4Addresses, "192.0.2.131 192.0.2.132");
  client->updateFastestConnectedIP("192.0.2.132", "many.test");
  EXPECT_EQ(resolveBoth(*client, "many.test").ipv4Addresses, "192.0.2.132");
  client->removeFailedFastestConnectedIP("192.0.2.132", "many.test");
  EXPECT_EQ(resolveBoth(*client, "many.test").ipv4Addresses, "192.0.2.131 192.0.2.132");
}

TEST_F(ContainerDomainResolverTest, DnsmasqAnswersAndItsNoSuchNameIsKept) {
  PLM_REQUIRE_PROGRAM("dnsmasq");
  Dnsmasq dnsmasq(testIPv4(14), {"--host-record=peer.test,192.0.2.140", "--cname=alias.peer.test,peer.test"});
  ASSERT_TRUE(dnsmasq.ready());
  servers({14});
  auto client = resolver();
  EXPECT_EQ(lookupA(*client, "peer.test").addresses, "192.0.2.140");
  auto alias = lookupA(*client, "alias.peer.test");
  EXPECT_EQ(alias.addresses, "192.0.2.140");
  EXPECT_EQ(alias.server, testIPv4(14));
  // NXDOMAIN: answered without addresses, and kept so for a minute.
  auto missing = lookupA(*client, "missing.test");
  EXPECT_FALSE(missing.timedOut);
  EXPECT_FALSE(missing.addresses);
  EXPECT_TRUE(client->cachedRecord(PLMDNSFamily::IPv4, "missing.test"));
}

TEST_F(ContainerDomainResolverTest, TheEnginesCacheFileIsReadForItsValidRows) {
  network_.cacheDirectory = home_->path() + "/dns_cache";
  std::filesystem::create_directories(network_.cacheDirectory);
  auto database = PLMDNSCacheDatabase::createDNSCacheDatabase(network_.cacheDirectory);
  ASSERT_TRUE(database);
  PLMDNSCacheRecord kept{"kept.test", "192.0.2.1 192.0.2.2", "192.0.2.53", 700.5, 300, 0.25, std::nullopt};
  PLMDNSCacheRecord gone{"gone.test", "192.0.2.3", "192.0.2.53", 700, 60, 0.1, std::nullopt};
  PLMDNSCacheRecord empty{"empty.test", "", "192.0.2.53", 700, 60, 0.1, std::nullopt};
  PLMDNSCacheRecord six{"six.test", "2001:db8::6", "", 701, 60, 0.1, std::nullopt};
  ASSERT_TRUE(database->addRecord(PLMDNSFamily::IPv4, kept, true));
  ASSERT_TRUE(database->addRecord(PLMDNSFamily::IPv4, gone, true));
  ASSERT_TRUE(database->addRecord(PLMDNSFamily::IPv4, empty, true));
  ASSERT_TRUE(database->addRecord(PLMDNSFamily::IPv6, six, true));
  ASSERT_TRUE(database->invalidateRecord(PLMDNSFamily::IPv4, "gone.test"));
  auto client = resolver();
  auto read = [&](const std::string& name) {
    std::promise<std::pair<std::vector<PLMDNSCacheRecord>, std::vector<PLMDNSCacheRecord>>> done;
    client->getDNSCacheFromDatabaseFileName(name, [&](auto v4, auto v6) { done.set_value({v4, v6}); });
    return done.get_future().get();
  };
  auto [v4, v6] = read(database->databaseCacheName());
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0], kept);
  EXPECT_EQ(v4[0].toValue(),
            (PLMValue(PLMValue::Array{"kept.test", "192.0.2.1 192.0.2.2", "192.0.2.53", 700.5, int64_t(300), 0.25})));
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].answerServer, "");
  // Names of no file, outside the folder or inside a subfolder read nothing and leave
  // nothing behind.
  std::filesystem::create_directories(network_.cacheDirectory + "/sub");
  std::filesystem::copy_file(network_.cacheDirectory + "/" + database->databaseCacheName(),
                             network_.cacheDirectory + "/sub/copy.db");
  for (const std::string& name :
       std::vector<std::string>{"missing.db", "../escape.db", "/etc/passwd", "sub/copy.db", "", "."}) {
    auto [none4, none6] = read(name);
    EXPECT_TRUE(none4.empty() && none6.empty()) << name;
  }
  EXPECT_FALSE(PLMFiles::exists(network_.cacheDirectory + "/missing.db"));
}

}  // namespace
