// The relay, the reloads, the cache file as the application reads it, and the cache
// services for paths and scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "ResolverTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "dns/PLMDNSCacheDatabase.h"
#include "dns/PLMDNSMessage.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

using namespace plm::test;

namespace {

template <class F>
void waitFor(F&& call) {
  std::promise<void> done;
  call([&](auto&&...) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// The rows of both tables of the cache file the application's screen shows, as sqlite3
// prints them.
std::vector<std::string> validFileRows(const std::string& dir, const std::string& name) {
  std::string out;
  for (const char* table : {kPLMDNSCacheTableIPv4, kPLMDNSCacheTableIPv6}) {
    std::string rows;
    runCommand("sqlite3 -separator '|' '" + dir + "/" + name + "' \"SELECT * FROM " + table +
                   " WHERE (ip_addresses != '') AND (invalidated_record = 0)\" 2>&1",
               &rows);
    out += rows;
  }
  std::vector<std::string> rows;
  for (auto& row : plm_split(out, "\n"))
    if (!row.empty()) rows.push_back(row);
  return rows;
}

}  // namespace

TEST_F(ResolverTest, TheRelayPassesTheDevicesQueryAndTheFirstAnswerFromAServerItAsked) {
  PLM_START_SERVER(own, server(2, "spoof-port", {{"device.test", "A", "192.0.2.70", "30"}}, 100));
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2)};
  start({"no-system"}, network);
  const PLMData query =
      PLMDNSMessage::queryPayload("device.test", PLMDNSMessage::kTypeA, 0x4321, PLMDNSMessage::Form::PlainEDNS0);
  auto r = relay(*resolver_, query);
  EXPECT_FALSE(r.timedOut);
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(r.server, testIPv4(2));
  EXPECT_TRUE(PLMDNSMessage::isAnswerToQuestion(r.answer->data(), r.answer->size(), 0x4321, "device.test",
                                                PLMDNSMessage::kTypeA))
      << "the answer from another port was dropped";
  EXPECT_EQ(resolver_->descriptionOfDNSAnswer(*r.answer), "192.0.2.70 ttl=30");
  drain(*resolver_);
  auto queries = own.queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["id"], 0x4321) << "the device's message goes unchanged";
  EXPECT_EQ(queries[0]["length"], int(query.size()));
  EXPECT_EQ(resolver_->cachedRecord(V4, "device.test"), std::nullopt) << "the relay caches nothing";
}

// Without the network's own servers the relay takes the [dns] section's plain servers
// of a family the network has; with none it fails at once, not as a time-out.
TEST_F(ResolverTest, WithoutOwnServersTheRelayTakesTheDNSSectionsServers) {
  PLM_START_SERVER(configured, server(3, "answer", {{"relayed.test", "A", "192.0.2.72", "30"}}));
  struct Case {
    const char* what;
    uint64_t environment;
    std::vector<std::string> systemIPv4, dns;
    std::optional<std::string> answeredBy;
  } cases[] = {
      {"no own servers", 1, {}, {"server=" + testIPv4(3)}, testIPv4(3)},
      {"IPv6 only, the section's server IPv4", 2, {testIPv4(2)}, {"server=" + testIPv4(3)}, std::nullopt},
      {"no server anywhere", 1, {}, {}, std::nullopt},
  };
  size_t failures = 0;
  for (const auto& c : cases) {
    TestNetwork network;
    network.environment = c.environment;
    network.systemIPv4 = c.systemIPv4;
    start(c.dns, network, true);
    const PLMData query =
        PLMDNSMessage::queryPayload("relayed.test", PLMDNSMessage::kTypeA, 0x2222, PLMDNSMessage::Form::Plain);
    const auto begin = std::chrono::steady_clock::now();
    auto r = relay(*resolver_, query);
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.server, c.answeredBy) << c.what;
    if (c.answeredBy) {
      ASSERT_TRUE(r.answer) << c.what;
      EXPECT_EQ(resolver_->descriptionOfDNSAnswer(*r.answer), "192.0.2.72 ttl=30") << c.what;
    } else {
      failures++;
      EXPECT_EQ(r.answer, std::nullopt) << c.what;
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1)) << c.what << ": not at once";
    }
  }
  EXPECT_EQ(log_->count("No DNS servers for relaying query."), failures);
}

// The machine pointed at the engine: a network change that names only the engine's
// address keeps the servers seen before; real servers replace them again.
TEST_F(ResolverTest, ASystemResolverNamingOnlyTheEngineKeepsTheServersSeenBefore) {
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2)};
  start({}, network, true);
  auto reloadIPv4 = [&](std::vector<std::string> IPv4) {
    std::promise<std::vector<std::string>> taken;
    resolver_->reloadDNSServers(std::move(IPv4), std::vector<std::string>{},
                                [&](bool, auto v4, auto) { taken.set_value(v4); });
    return taken.get_future().get();
  };
  auto ownIPv4 = [&] {
    std::vector<std::string> out;
    for (const auto& entry : resolver_->serverLists().systemIPv4Servers) out.push_back(*entry->serverAddress());
    return out;
  };
  EXPECT_EQ(reloadIPv4({"198.19.0.3"}), std::vector<std::string>{testIPv4(2)});
  EXPECT_EQ(ownIPv4(), std::vector<std::string>{testIPv4(2)});
  EXPECT_EQ(resolver_->serverLists().IPv4Servers.size(), 1u) << "lookups keep the servers too";
  EXPECT_EQ(log_->count("The system's DNS is the engine itself: the servers seen before stay (" + testIPv4(2) + ")."),
            1u);
  EXPECT_EQ(reloadIPv4({testIPv4(4)}), std::vector<std::string>{testIPv4(4)});
  EXPECT_EQ(ownIPv4(), std::vector<std::string>{testIPv4(4)});
  EXPECT_TRUE(reloadIPv4({}).empty()) << "a network without DNS has none";

  // Made while the system names only the engine: nothing seen before, nothing kept.
  network.systemIPv4 = {"198.19.0.3"};
  start({}, network, true);
  EXPECT_TRUE(ownIPv4().empty());
  EXPECT_EQ(log_->count("no server was seen before it"), 1u);
}

// A query the device asked over TCP: a truncated UDP answer goes again, unchanged,
// over TCP to the server that answered (dnsmasq), and comes back whole; asked as a
// datagram the truncated answer is handed back as it came.
TEST_F(ResolverTest, AStreamQueryWithATruncatedAnswerIsAskedAgainOverTCP) {
  std::string txt = "--txt-record=big.test";
  for (int i = 0; i < 6; i++) txt += "," + std::string(200, char('a' + i));
  Dnsmasq dnsmasq(testIPv4(5), {txt});
  ASSERT_TRUE(dnsmasq.ready());
  TestNetwork network;
  network.systemIPv4 = {testIPv4(5)};
  start({}, network, true);
  const PLMData query = PLMDNSMessage::queryPayload("big.test", /* TXT */ 16, 0x5151, PLMDNSMessage::Form::Plain);
  auto truncated = [](const PLMData& answer) { return answer.size() >= 4 && (answer[2] & 0x02); };

  auto datagram = relay(*resolver_, query);
  ASSERT_TRUE(datagram.answer);
  EXPECT_TRUE(truncated(*datagram.answer));
  EXPECT_LE(datagram.answer->size(), 512u);

  auto stream = relay(*resolver_, query, PLMDomainResolver::RelayRoad::Stream);
  EXPECT_FALSE(stream.timedOut);
  ASSERT_TRUE(stream.answer);
  EXPECT_FALSE(truncated(*stream.answer));
  EXPECT_GT(stream.answer->size(), 1200u);
  EXPECT_EQ((*stream.answer)[0] << 8 | (*stream.answer)[1], 0x5151) << "the device's identifier";
  EXPECT_EQ(stream.server, testIPv4(5));
}

// The server that answered is found by its address and port, whatever way `[dns]` writes
// them: dnsmasq on port 5353 of an IPv6 address, nothing on port 53 there.
TEST_F(ResolverTest, TheTCPRetryFindsTheAnsweringServerByAddressAndPort) {
  std::string txt = "--txt-record=big.test";
  for (int i = 0; i < 6; i++) txt += "," + std::string(200, char('a' + i));
  Dnsmasq dnsmasq(testIPv6(5), {txt}, 5353);
  ASSERT_TRUE(dnsmasq.ready());
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"as the server prints it", {"server=[2001:db8:53::5]:5353"}},
      {"upper case", {"server=[2001:DB8:53::5]:5353"}},
      {"every zero written out", {"server=[2001:0db8:0053:0000:0000:0000:0000:0005]:5353"}},
      {"the same address on another port after it", {"server=[2001:db8:53::5]:5353", "server=[2001:db8:53::5]"}},
  };
  const PLMData query = PLMDNSMessage::queryPayload("big.test", /* TXT */ 16, 0x5252, PLMDNSMessage::Form::Plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No own servers: the relay asks the [dns] section's servers.
    start(c.lines, TestNetwork{}, true);
    auto r = relay(*resolver_, query, PLMDomainResolver::RelayRoad::Stream);
    EXPECT_FALSE(r.timedOut);
    ASSERT_TRUE(r.answer);
    EXPECT_FALSE((*r.answer)[2] & 0x02) << "the truncated answer came back";
    EXPECT_GT(r.answer->size(), 1200u);
    EXPECT_EQ(r.server, testIPv6(5));
    drain(*resolver_);
  }
}

TEST_F(ResolverTest, AStreamQueryKeepsTheTruncatedAnswerWhenTCPFails) {
  PLM_START_SERVER(udpOnly, server(6, "truncate-always"));
  TestNetwork network;
  network.systemIPv4 = {testIPv4(6)};
  start({}, network, true);
  const PLMData query =
      PLMDNSMessage::queryPayload("cut.test", PLMDNSMessage::kTypeA, 0x6161, PLMDNSMessage::Form::Plain);
  auto r = relay(*resolver_, query, PLMDomainResolver::RelayRoad::Stream);
  EXPECT_FALSE(r.timedOut);
  ASSERT_TRUE(r.answer) << "the server has no TCP: its truncated answer is what there is";
  EXPECT_TRUE((*r.answer)[2] & 0x02);
  EXPECT_EQ(r.server, testIPv4(6));
}

TEST_F(ResolverTest, ANetworkChangePurgesAndKeepsTheListItWasGiven) {
  PLM_START_SERVER(s, server(2, "answer", {{"n.test", "A", "192.0.2.71", "300"}}));
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2), "198.19.0.3"};
  start({}, network);
  auto lists = resolver_->serverLists();
  ASSERT_EQ(lists.systemIPv4Servers.size(), 1u) << "the engine's own DNS address is never a server";
  EXPECT_EQ(lists.IPv4Servers.size(), 1u);
  EXPECT_EQ(A("n.test").addresses, "192.0.2.71");

  std::promise<std::pair<std::vector<std::string>, std::vector<std::string>>> reloaded;
  resolver_->reloadDNSServers(std::nullopt, std::vector<std::string>{testIPv6(1)}, [&](bool ok, auto v4, auto v6) {
    reloaded.set_value({v4, v6});
  });
  auto given = reloaded.get_future().get();
  EXPECT_TRUE(given.first.empty());
  EXPECT_EQ(given.second, std::vector<std::string>{testIPv6(1)});
  lists = resolver_->serverLists();
  EXPECT_TRUE(lists.systemIPv4Servers.empty());
  ASSERT_EQ(lists.systemIPv6Servers.size(), 1u) << "an absent IPv4 list leaves the IPv6 one";
  EXPECT_EQ(lists.systemIPv6Servers[0]->serverAddress(), testIPv6(1));
  EXPECT_EQ(lists.IPv6Servers.size(), 1u);
  EXPECT_EQ(resolver_->cachedRecord(V4, "n.test"), std::nullopt);
  EXPECT_EQ(log_->count("Purge all cached results (network changed)."), 1u);
}

TEST_F(ResolverTest, NoSystemKeepsTheOwnServersForSystemRules) {
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2)};
  start({"no-system", "server=/corp.test/system"}, network, true);
  auto lists = resolver_->serverLists();
  EXPECT_TRUE(lists.IPv4Servers.empty());
  EXPECT_EQ(lists.systemIPv4Servers.size(), 1u);
  EXPECT_EQ(lists.specialDomainArray.size(), 1u);
  EXPECT_EQ(log_->count("System IPv4 (" + testIPv4(2) + ") and IPv6 DNS has been disabled by keyword no-system"), 1u);
}

TEST_F(ResolverTest, OnlyTheFirstGlobalDoHServerCounts) {
  start({"doh-server=https://one.test/dns-query", "doh-server=https://two.test/dns-query"}, {}, true);
  auto lists = resolver_->serverLists();
  ASSERT_TRUE(lists.dohServer);
  EXPECT_EQ(lists.dohServer->dohURLArray()->front().absoluteString(), "https://one.test/dns-query");
}

TEST_F(ResolverTest, TheCacheFileIsReadableWhileTheResolverWrites) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  PLM_START_SERVER(
      s, server(2, "answer", {{"file.test", "A", "192.0.2.72", "300"}, {"file.test", "AAAA", "2001:db8::72", "300"}}));
  cacheWriteDelay_ = std::chrono::hours(1);  // only a flush writes the file
  start({"server=" + testIPv4(2)});
  start({"server=" + testIPv4(2)});  // a second start replaces the first file
  std::vector<std::string> databases;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().extension() == ".db") databases.push_back(e.path().filename());
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(resolver_->databaseCacheName(), databases[0]);

  A("file.test");
  AAAA("file.test");
  A("empty.file.test");
  EXPECT_EQ(validFileRows(dir_, databases[0]), std::vector<std::string>()) << "the answers wait in memory";
  const size_t asked = s.queries().size();
  EXPECT_EQ(A("file.test").addresses, "192.0.2.72");
  EXPECT_EQ(s.queries().size(), asked) << "answered from memory while its write waits";

  // The application is handed the name only once the file holds every answer.
  std::promise<std::optional<std::string>> snapshot;
  resolver_->getDNSCache([&](auto name, auto v4, auto v6) {
    EXPECT_TRUE(v4.empty() && v6.empty());
    snapshot.set_value(name);
  });
  EXPECT_EQ(snapshot.get_future().get(), databases[0]);
  const auto rows = validFileRows(dir_, databases[0]);
  ASSERT_EQ(rows.size(), 2u) << "the empty answer is not shown";
  auto v4 = plm_split(rows[0], "|");
  ASSERT_EQ(v4.size(), 9u);
  EXPECT_EQ(v4[1], "file.test");
  EXPECT_EQ(v4[3], "192.0.2.72");
  EXPECT_EQ(v4[4], testIPv4(2));
  EXPECT_EQ(v4[6], "300");
  EXPECT_EQ(plm_split(rows[1], "|")[3], "2001:db8::72");
}

TEST_F(ResolverTest, StoppingWritesTheAnswersStillWaiting) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  PLM_START_SERVER(
      s, server(2, "answer", {{"flushed.test", "A", "192.0.2.73", "300"}, {"closed.test", "A", "192.0.2.74", "300"}}));
  cacheWriteDelay_ = std::chrono::hours(1);
  start({"server=" + testIPv4(2)});
  const std::string name = *resolver_->databaseCacheName();
  auto domains = [&] {
    std::vector<std::string> out;
    for (const auto& row : validFileRows(dir_, name)) out.push_back(plm_split(row, "|")[1]);
    return out;
  };

  A("flushed.test");
  waitFor([&](auto done) { resolver_->flushCacheFile(done); });  // the engine's stop
  EXPECT_EQ(domains(), std::vector<std::string>{"flushed.test"});

  A("closed.test");
  drain(*resolver_);
  std::weak_ptr<PLMDomainResolver> weak = resolver_;
  resolver_.reset();
  ASSERT_TRUE(weak.expired());
  EXPECT_EQ(domains(), (std::vector<std::string>{"flushed.test", "closed.test"}))
      << "a resolver that goes writes first";
}

TEST_F(ResolverTest, ScriptsAddAndRemoveRecords) {
  start({}, {}, true);
  waitFor([&](auto done) {
    resolver_->apiAddIPv4RecordsForMultipleDomain({"s1.test", "s2.test"}, {"192.0.2.1 192.0.2.2", "192.0.2.3"},
                                                  {PLMValue(0), PLMValue("600")}, done);
  });
  EXPECT_EQ(resolver_->cachedRecord(V4, "s1.test")->ttl, 60);
  EXPECT_EQ(resolver_->cachedRecord(V4, "s2.test")->ttl, 600);
  auto r = A("s1.test");
  EXPECT_EQ(r.addresses, "192.0.2.1 192.0.2.2");
  EXPECT_EQ(r.server, "api");

  waitFor([&](auto done) {
    resolver_->apiAddIPv4RecordsForMultipleDomain({"s1.test"}, {"192.0.2.9"}, {PLMValue(5), PLMValue(5)}, done);
  });
  EXPECT_EQ(resolver_->cachedRecord(V4, "s1.test")->addresses, "192.0.2.1 192.0.2.2") << "lists of other lengths";

  waitFor([&](auto done) { resolver_->apiAddIPv4RecordsForMultipleDomain({"s1.test"}, {""}, {PLMValue(-1)}, done); });
  EXPECT_EQ(resolver_->cachedRecord(V4, "s1.test"), std::nullopt);
  waitFor([&](auto done) { resolver_->apiClearCache(done); });
  EXPECT_EQ(resolver_->cachedRecord(V4, "s2.test"), std::nullopt);
}

TEST_F(ResolverTest, TheFastestAddressAnswersAlone) {
  start({}, {}, false);
  waitFor([&](auto done) {
    resolver_->apiAddIPv4RecordsForMultipleDomain({"fast.test"}, {"192.0.2.1 192.0.2.11"}, {PLMValue(300)}, done);
  });
  resolver_->updateFastestConnectedIP("192.0.2.1", "fast.test");
  auto both = resolve(*resolver_, "fast.test");
  EXPECT_EQ(both.IPv4, "192.0.2.1");
  EXPECT_EQ(both.IPv6, std::nullopt);
  resolver_->removeFailedFastestConnectedIP("192.0.2.1", "fast.test");
  drain(*resolver_);
  EXPECT_EQ(A("fast.test").addresses, "192.0.2.1 192.0.2.11");
}

// The reload of a changed configuration, through the configuration manager as the
// engine reads it.
class ResolverConfigurationTest : public HomeTest {
 protected:
  std::string bundleIdentifier() const override { return kPLMBundleIdentifierTunnel; }
  static void write(const std::string& general, const std::string& dns) {
    const std::string text = "[general]\n" + general + "[dns]\n" + dns +
                             "[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
                             "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMError error;
    ASSERT_TRUE(PLMConfigurationManager::sharedManager().reloadDefaultConfigurationWithError(&error)) << error.message;
  }
};

TEST_F(ResolverConfigurationTest, OnlyAChangedDNSSectionPurgesTheCache) {
  ASSERT_FALSE(dnsNamespace().empty());
  PLM_REQUIRE_DNSPYTHON();
  FixtureServer::Options o;
  o.address = testIPv4(2);
  o.records = {{"kept.test", "A", "192.0.2.73", "300"}};
  FixtureServer s(o);
  ASSERT_TRUE(s.ready());
  write("server_check_timeout = 3000\n", "server = " + testIPv4(2) + "\n");
  auto env = PLMDomainResolverEnvironment::system();
  env.networkEnvironment = [] { return uint64_t(3); };
  env.systemIPv4DNSServers = [] { return std::vector<std::string>(); };
  env.systemIPv6DNSServers = [] { return std::vector<std::string>(); };
  auto resolver = PLMDomainResolver::create(env);
  ASSERT_EQ(resolver->serverLists().IPv4Servers.size(), 1u);
  EXPECT_EQ(lookup(*resolver, V4, "kept.test").addresses, "192.0.2.73");

  write("server_check_timeout = 5000\n", "server = " + testIPv4(2) + "\n");
  waitFor([&](auto done) { resolver->reloadCustomizedDNSServers(done); });
  EXPECT_TRUE(resolver->cachedRecord(V4, "kept.test")) << "a [general] change keeps the records";

  write("server_check_timeout = 5000\n", "server = " + testIPv4(2) + "\nserver = " + testIPv4(3) + "\n");
  waitFor([&](auto done) { resolver->reloadCustomizedDNSServers(done); });
  EXPECT_EQ(resolver->cachedRecord(V4, "kept.test"), std::nullopt) << "a [dns] change purges them";
  EXPECT_EQ(resolver->serverLists().IPv4Servers.size(), 2u);
  drain(*resolver);
}
