// Lookups over UDP against dnsmasq and the fixture server in the test namespace: the
// race, empty and truncated answers, silence, forged answers, joined lookups.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ResolverTestSupport.h"
#include "dns/PLMDNSLookup.h"
#include "dns/PLMDNSMessage.h"
#include "dns/PLMDNSUDPTransport.h"
#include "entries/PLMDNSServer.h"

using namespace plm::test;

TEST_F(ResolverTest, TheFirstAnswerWithRecordsWinsAndAnEmptyOneIsLogged) {
  PLM_REQUIRE_PROGRAM("dnsmasq");
  // dnsmasq forwards to a slow upstream, so the empty answer of .2 comes first.
  PLM_START_SERVER(upstream, server(9, "answer", {{"race.test", "A", "192.0.2.80", "120"}}, 200));
  Dnsmasq dnsmasq(testIPv4(1), {"--server=" + testIPv4(9), "--no-negcache"});
  ASSERT_TRUE(dnsmasq.ready());
  PLM_START_SERVER(empty, server(2, "empty"));
  start({"server=" + testIPv4(1), "server=" + testIPv4(2)});
  auto r = A("race.test");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.addresses, "192.0.2.80");
  EXPECT_EQ(r.server, testIPv4(1));
  EXPECT_EQ(log_->count("server " + testIPv4(2) + " replied with 0 A record for race.test, waiting for other results."),
            1u);
  auto cached = resolver_->cachedRecord(PLMDNSFamily::IPv4, "race.test");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->ttl, 120);
  EXPECT_EQ(cached->answerServer, testIPv4(1));
}

TEST_F(ResolverTest, DnsmasqAnswersBothFamiliesAndTheCacheAnswersAgain) {
  PLM_REQUIRE_PROGRAM("dnsmasq");
  Dnsmasq dnsmasq(testIPv4(1), {"--host-record=host.test,192.0.2.81,2001:db8::81", "--local-ttl=300"});
  ASSERT_TRUE(dnsmasq.ready());
  start({"server=" + testIPv4(1)});
  auto four = A("host.test");
  auto six = AAAA("host.test");
  EXPECT_EQ(four.addresses, "192.0.2.81");
  EXPECT_EQ(six.addresses, "2001:db8::81");
  EXPECT_EQ(six.server, testIPv4(1));
  EXPECT_EQ(resolver_->cachedRecord(PLMDNSFamily::IPv6, "host.test")->ttl, 300);
  const size_t sent = log_->count("Send type A query packet for host.test");
  EXPECT_EQ(A("host.test").addresses, "192.0.2.81");
  EXPECT_EQ(log_->count("Send type A query packet for host.test"), sent) << "the second answer is the cache's";
  EXPECT_EQ(log_->count("Hit cached record host.test 192.0.2.81"), 1u);
}

TEST_F(ResolverTest, EveryServerEmptyEndsWithAnEmptyAnswerFromTheLastOne) {
  PLM_START_SERVER(first, server(2, "empty"));
  PLM_START_SERVER(second, server(3, "empty", {}, 150));
  start({"server=" + testIPv4(2), "server=" + testIPv4(3)});
  auto r = A("nothing.test");
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(!r.addresses || r.addresses->empty());
  EXPECT_EQ(r.server, testIPv4(3));
  auto cached = resolver_->cachedRecord(PLMDNSFamily::IPv4, "nothing.test");
  ASSERT_TRUE(cached) << "an answer without records is remembered";
  EXPECT_EQ(cached->addresses, "");
  EXPECT_EQ(cached->ttl, 60);
}

TEST_F(ResolverTest, ATruncatedAnswerIsAskedAgainOnceWithEDNS0) {
  struct Case {
    const char* mode;
    std::optional<std::string> addresses;
  } cases[] = {{"truncate-plain", "192.0.2.82"}, {"truncate-always", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    PLM_START_SERVER(big, server(2, c.mode, {{"big.test", "A", "192.0.2.82", "60"}}));
    start({"server=" + testIPv4(2)});
    const std::string requery =
        "server " + testIPv4(2) + " replied with truncated message for big.test, requery with EDNS0.";
    const size_t before = log_->count(requery);
    auto r = A("big.test");
    EXPECT_FALSE(r.timedOut);
    if (c.addresses) {
      EXPECT_EQ(r.addresses, c.addresses);
    } else {
      EXPECT_TRUE(!r.addresses || r.addresses->empty());
    }
    EXPECT_EQ(r.server, testIPv4(2));
    drain(*resolver_);
    auto queries = big.queries();
    ASSERT_EQ(queries.size(), 2u) << "one question and exactly one requery";
    EXPECT_FALSE(queries[0]["edns"].get<bool>());
    EXPECT_TRUE(queries[1]["edns"].get<bool>());
    EXPECT_EQ(queries[1]["payload"], 4096);
    EXPECT_EQ(queries[1]["id"], queries[0]["id"]);
    EXPECT_EQ(queries[1]["name"], "big.test");
    EXPECT_EQ(queries[1]["type"], "A");
    EXPECT_EQ(log_->count(requery), before + 1);
    resolver_.reset();
  }
}

TEST_F(ResolverTest, SilentServersFailAfterThreeSecondsAndNothingIsCached) {
  PLM_START_SERVER(first, server(2, "silent"));
  PLM_START_SERVER(second, server(3, "silent"));
  start({"server=" + testIPv4(2), "server=" + testIPv4(3)});
  auto r = A("quiet.test");
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.addresses, std::nullopt);
  EXPECT_EQ(r.server, std::nullopt);
  EXPECT_GE(r.seconds, 2.5) << "the limit is 3 seconds";
  EXPECT_EQ(resolver_->cachedRecord(PLMDNSFamily::IPv4, "quiet.test"), std::nullopt);
  EXPECT_EQ(first.queries().size(), 1u);
  EXPECT_EQ(second.queries().size(), 1u);
  EXPECT_EQ(log_->count("End A query for quiet.test timeout."), 1u);
}

TEST_F(ResolverTest, ForgedAnswersNeitherWinNorEndTheQuery) {
  // Before the real answer: one from another port, one with another identifier, one
  // for another question, one without the answer bit (all naming 203.0.113.x).
  PLM_START_SERVER(spoofed, server(2, "spoof", {{"bank.test", "A", "192.0.2.83", "60"}}, 100));
  start({"server=" + testIPv4(2)});
  auto r = A("bank.test");
  EXPECT_EQ(r.addresses, "192.0.2.83");
  EXPECT_EQ(r.server, testIPv4(2));
  EXPECT_EQ(resolver_->cachedRecord(PLMDNSFamily::IPv4, "bank.test")->addresses, "192.0.2.83");
}

TEST_F(ResolverTest, OnlyForgedAnswersEndAsATimeOut) {
  PLM_START_SERVER(spoofed, server(2, "spoof-only"));
  start({"server=" + testIPv4(2)});
  auto r = A("bank.test");
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.addresses, std::nullopt);
  EXPECT_EQ(resolver_->cachedRecord(PLMDNSFamily::IPv4, "bank.test"), std::nullopt);
}

TEST_F(ResolverTest, QueriesCarryUnpredictableIdentifiers) {
  PLM_START_SERVER(ids, server(2, "empty"));
  start({"server=" + testIPv4(2)});
  for (int i = 0; i < 8; i++) A("n" + std::to_string(i) + ".ids.test");
  drain(*resolver_);
  std::vector<int> identifiers;
  for (const auto& q : ids.queries()) identifiers.push_back(q["id"].get<int>());
  EXPECT_EQ(identifiers.size(), 8u);
  EXPECT_TRUE(unpredictableIdentifiers(identifiers));
}

// The source every resolver of the engine and the application takes its identifiers
// from: 256 of them, as an off-path sender would collect them to guess the next.
TEST(DNSTransactionIdentifiers, TheSourceHasNoStepNoRepeatAndEveryBitInPlay) {
  std::vector<int> identifiers;
  for (int i = 0; i < 256; i++) {
    const auto id = PLMDNSLookup::randomTransactionID();
    ASSERT_TRUE(id);
    identifiers.push_back(*id);
  }
  std::set<int> distinct(identifiers.begin(), identifiers.end()), steps;
  for (size_t i = 1; i < identifiers.size(); i++) steps.insert((identifiers[i] - identifiers[i - 1] + 65536) % 65536);
  // Random draws repeat half a time in 256 on average (two or more repeats in about one
  // run of eleven, so no check here may refuse a second one); a counter or a short cycle
  // repeats far more.
  EXPECT_GE(distinct.size(), 249u);
  EXPECT_GE(steps.size(), 249u);
  // Each bit set about half the time: not a narrow range, not a fixed byte.
  for (int bit = 0; bit < 16; bit++) {
    const auto set = std::count_if(identifiers.begin(), identifiers.end(), [bit](int id) { return id >> bit & 1; });
    EXPECT_GT(set, 64) << "bit " << bit;
    EXPECT_LT(set, 192) << "bit " << bit;
  }
}

// Identifiers a test hands the resolver, far apart and in no order a counter keeps.
struct IdentifierSource {
  std::mutex mutex;
  std::vector<int> given;
  std::optional<uint16_t> next() {
    std::lock_guard lock(mutex);
    given.push_back(int((given.size() + 1) * 40503u % 65521u));
    return uint16_t(given.back());
  }
  std::vector<int> all() {
    std::lock_guard lock(mutex);
    return given;
  }
};

TEST_F(ResolverTest, EveryQueryAndBootstrapCarriesTheNextIdentifierOfItsSource) {
  PLM_START_SERVER(ids, server(2, "empty"));
  auto source = std::make_shared<IdentifierSource>();
  transactionIDs_ = [source] { return source->next(); };
  start({"server=" + testIPv4(2)});
  for (int i = 0; i < 6; i++) A("n" + std::to_string(i) + ".ids.test");
  drain(*resolver_);
  // The address of an encrypted server is asked by the resolver itself, with an
  // identifier of the same source.
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2)};
  start({"no-system", "doh-server=https://boot.ids.test/dns-query"}, network, true);
  A("after.ids.test");
  drain(*resolver_);
  // The encrypted query itself takes an identifier too, but never reaches this server.
  const std::vector<int> given = source->all();
  std::vector<int> seen, expected(given.begin(), given.begin() + std::min<size_t>(6, given.size()));
  for (const auto& q : ids.queries()) {
    seen.push_back(q["id"].get<int>());
    if (q["name"] == "boot.ids.test") {
      ASSERT_GE(given.size(), 7u);
      EXPECT_TRUE(seen.back() == given[6] || (given.size() > 7 && seen.back() == given[7])) << seen.back();
      expected.push_back(seen.back());
    }
  }
  EXPECT_EQ(expected.size(), 7u) << "no bootstrap query";
  EXPECT_EQ(seen, expected);
}

TEST_F(ResolverTest, AnEncryptedServerWhoseNameIsNoQueryNameIsNeverLookedUp) {
  PLM_START_SERVER(watch, server(2, "empty"));
  TestNetwork network;
  network.systemIPv4 = {testIPv4(2)};
  start({"no-system", "doh-server=https://bad..doh.test/dns-query"}, network, true);
  A("through.bad.doh.test");
  drain(*resolver_);
  EXPECT_TRUE(watch.queries().empty()) << watch.queries().size() << " queries";
}

TEST_F(ResolverTest, CallersOfOneNameShareOneQueryAndLaterOnesTheCache) {
  PLM_START_SERVER(slow, server(2, "answer", {{"shared.test", "A", "192.0.2.84", "0"}}, 300));
  start({"server=" + testIPv4(2)});
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::optional<std::string>> answers;
  };
  auto slot = std::make_shared<Slot>();
  for (int i = 0; i < 2; i++) {
    resolver_->resolveIPv4AddressForDomain("shared.test", [slot](bool, auto addresses, auto) {
      std::lock_guard lock(slot->m);
      slot->answers.push_back(addresses);
      slot->cv.notify_all();
    });
  }
  {
    std::unique_lock lock(slot->m);
    ASSERT_TRUE(slot->cv.wait_for(lock, std::chrono::seconds(5), [&] { return slot->answers.size() == 2; }));
    EXPECT_EQ(slot->answers[0], "192.0.2.84");
    EXPECT_EQ(slot->answers[1], "192.0.2.84");
  }
  EXPECT_EQ(A("shared.test").addresses, "192.0.2.84");
  EXPECT_EQ(slow.queries().size(), 1u);
  EXPECT_EQ(log_->count("Already in A query for shared.test, waiting for result."), 1u);
  EXPECT_EQ(resolver_->cachedRecord(PLMDNSFamily::IPv4, "shared.test")->ttl, 60) << "TTL 0 is kept as 60";
}

TEST_F(ResolverTest, ServersOfBothFamiliesAreAskedTogether) {
  FixtureServer::Options six;
  six.address = testIPv6(1);
  six.records = {{"dual.test", "AAAA", "2001:db8::85", "60"}};
  PLM_START_SERVER(v6server, six);
  PLM_START_SERVER(v4server, server(2, "empty", {}, 100));
  start({"server=" + testIPv4(2), "server=[" + testIPv6(1) + "]"});
  auto r = AAAA("dual.test");
  EXPECT_EQ(r.addresses, "2001:db8::85");
  EXPECT_EQ(r.server, testIPv6(1));
  EXPECT_EQ(v4server.waitForQueries(1).size(), 1u);
}

TEST_F(ResolverTest, InvalidNamesSendNothingAndCacheNothing) {
  PLM_START_SERVER(watch, server(2, "empty"));
  start({"server=" + testIPv4(2)});
  const std::string tooLong(64, 'a');
  const std::vector<std::string> names = {"",
                                          "bad..test",
                                          ".lead.test",
                                          "trail.test.",
                                          tooLong + ".test",
                                          "sp ace.test",
                                          "b\xC3\xBC"
                                          "cher.test"};
  for (const auto& name : names) {
    for (auto family : {PLMDNSFamily::IPv4, PLMDNSFamily::IPv6}) {
      auto r = lookup(*resolver_, family, name);
      EXPECT_TRUE(r.completed) << name;
      EXPECT_FALSE(r.timedOut) << name;
      EXPECT_EQ(r.addresses, std::nullopt) << name;
      EXPECT_EQ(r.server, std::nullopt) << name;
      EXPECT_EQ(resolver_->cachedRecord(family, name), std::nullopt) << name;
    }
  }
  drain(*resolver_);
  EXPECT_TRUE(watch.queries().empty());
}

TEST_F(ResolverTest, LiteralsAnswerThemselves) {
  start({});
  auto four = A("192.0.2.7");
  EXPECT_EQ(four.addresses, "192.0.2.7");
  EXPECT_EQ(four.server, "198.19.0.3");
  auto six = AAAA("2001:db8::7");
  EXPECT_EQ(six.addresses, "2001:db8::7");
  auto both = resolve(*resolver_, "198.19.0.3");
  EXPECT_EQ(both.IPv4, "198.19.0.3");
  EXPECT_EQ(both.IPv4Server, "198.19.0.3");
  EXPECT_EQ(both.IPv6, std::nullopt);
}

TEST_F(ResolverTest, QueriesCarryTheEnginesMark) {
  // In the namespace only marked packets reach 192.0.2.19: its local route is looked up
  // for marked packets alone, everything else to it is unreachable.
  const uint32_t mark = 0x504c4d;
  MarkedRoute route(testIPv4(19), mark);
  ASSERT_TRUE(route.ok()) << route.output();
  FixtureServer::Options o = server(19, "answer", {{"marked.test", "A", "192.0.2.95", "60"}});
  o.mark = mark;  // its answers must come back too
  PLM_START_SERVER(marked, o);

  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, testIPv4(19).c_str(), &to.sin_addr);
  EXPECT_LT(sendto(probe, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "an unmarked packet passed";
  close(probe);

  start({"server=" + testIPv4(19)});
  auto r = A("marked.test");
  EXPECT_EQ(r.addresses, "192.0.2.95");
  EXPECT_EQ(r.server, testIPv4(19));
}

TEST_F(ResolverTest, AnAnsweredQueryLetsGoOfItsSocketAtOnce) {
  // One server answers, the other stays silent: the answer ends the query, and its
  // socket goes with it instead of lingering until the 3-second limit.
  PLM_START_SERVER(answering, server(2, "answer", {{"gone.test", "A", "192.0.2.84", "60"}}));
  PLM_START_SERVER(silent, server(3, "silent"));
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-transport");
  auto transport = PLMDNSUDPTransport::create(queue, "PLMDNSUDPTransportTest");
  PLMDNSUDPTransport::ServerList servers;
  for (const auto& line : {"server=" + testIPv4(2), "server=" + testIPv4(3)})
    servers.push_back(PLMDNSServer::DNSServerWithConfigurationString(line));
  const PLMData message =
      PLMDNSMessage::queryPayload("gone.test", PLMDNSMessage::kTypeA, 0x5150, PLMDNSMessage::Form::Plain);
  for (const bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "a relayed message" : "an address query");
    PLMSemaphore answered;
    bool succeeded = false;
    queue->async([&] {
      if (relayed) {
        transport->queryMessage(message, servers, false, [&](bool success, auto, auto, auto) {
          succeeded = success;
          answered.signal();
        });
      } else {
        transport->queryAddresses("gone.test", PLMDNSMessage::kTypeA, 0x5150, servers, {},
                                  [&](bool success, auto, auto, int64_t) {
                                    succeeded = success;
                                    answered.signal();
                                  });
      }
    });
    ASSERT_TRUE(answered.wait(std::chrono::seconds(5)));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(queue->syncValue([&] { return transport->liveSourceCount(); }), 0u);
  }
  queue->sync([&] { transport.reset(); });
}

TEST_F(ResolverTest, ACompletionNeverRunsInsideTheCallersCall) {
  // An idle resolver runs a caller's lookup on the caller's thread; what it answers at
  // once (here from the cache, and a refused name) still comes on the resolver queue,
  // after the call has returned, for one family and for both.
  PLM_START_SERVER(answering, server(2, "answer", {{"again.test", "A", "192.0.2.86", "60"}}));
  start({"server=" + testIPv4(2)});
  ASSERT_EQ(A("again.test").addresses, "192.0.2.86");
  drain(*resolver_);
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::string name : {"again.test", "not a name"}) {
    for (const bool both : {false, true}) {
      SCOPED_TRACE(name + (both ? ", both families" : ", IPv4"));
      std::atomic<bool> inCall{true}, ranInside{false}, onQueue{false};
      PLMSemaphore done;
      auto check = [&](auto...) {
        ranInside = inCall && std::this_thread::get_id() == caller;
        onQueue = resolver_->domainResolverQueue()->isCurrent();
        done.signal();
      };
      if (both)
        resolver_->resolveIPAddressForDomain(name, check);
      else
        resolver_->resolveIPv4AddressForDomain(name, check);
      inCall = false;
      ASSERT_TRUE(done.wait(std::chrono::seconds(5)));
      EXPECT_FALSE(ranInside);
      EXPECT_TRUE(onQueue);
    }
  }
}

TEST_F(ResolverTest, ALookupAskedFromALoopIsAnsweredOnTheLoopsThread) {
  // A TCP shard asks from its loop: the query's socket is read on that loop's thread, as
  // the resolver queue's block, and the completion runs there, for one family and for
  // both. A resolver queue busy when the answer comes still reads it, once.
  PLM_START_SERVER(answering, server(2, "answer",
                                     {{"loop-a.test", "A", "192.0.2.87", "60"},
                                      {"loop-b.test", "A", "192.0.2.88", "60"},
                                      {"loop-c.test", "A", "192.0.2.89", "60"}}));
  start({"server=" + testIPv4(2)});
  auto loop = PLMDispatchQueue::loop("com.ambrelio.pellumo.test.dns-asker");
  const std::thread::id loopThread = loop->syncValue([] { return std::this_thread::get_id(); });
  struct Case {
    std::string name, address;
    bool both, busy;
  };
  const Case cases[] = {
      {"loop-a.test", "192.0.2.87", false, false},
      {"loop-b.test", "192.0.2.88", true, false},
      {"loop-c.test", "192.0.2.89", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drain(*resolver_);
    std::mutex m;
    std::vector<std::thread::id> threads;
    std::vector<std::string> answers;
    bool onQueue = true;
    PLMSemaphore done, release;
    auto record = [&](std::optional<std::string> addresses) {
      std::lock_guard lock(m);
      threads.push_back(std::this_thread::get_id());
      answers.push_back(addresses.value_or(""));
      onQueue = onQueue && resolver_->domainResolverQueue()->isCurrent();
      done.signal();
    };
    loop->async([&] {
      if (c.both) {
        resolver_->resolveIPAddressForDomain(c.name, [&](auto v4, auto, auto, auto) { record(v4); });
      } else {
        resolver_->resolveIPv4AddressForDomain(c.name, [&](bool, auto v4, auto) { record(v4); });
      }
      // The resolver queue busy from the send until after the answer has come.
      if (c.busy) resolver_->domainResolverQueue()->async([&] { (void)release.wait(std::chrono::seconds(5)); });
    });
    if (c.busy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      release.signal();
    }
    ASSERT_TRUE(done.wait(std::chrono::seconds(5)));
    drain(*resolver_);
    loop->sync([] {});
    std::lock_guard lock(m);
    EXPECT_EQ(answers, std::vector<std::string>{c.address});
    EXPECT_TRUE(onQueue);
    if (!c.busy) EXPECT_EQ(threads, std::vector<std::thread::id>{loopThread});
  }
}

TEST_F(ResolverTest, QueriesAfterAnAnsweredOneStillEndAtTheirOwnTimeOut) {
  // The time-outs share one wait, armed for the oldest live query: once the answered
  // query has gone, the silent ones behind it must still end, and not before their
  // own limit.
  PLM_START_SERVER(answering, server(2, "answer", {{"first.test", "A", "192.0.2.85", "60"}}));
  PLM_START_SERVER(silent, server(3, "silent"));
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-deadlines");
  auto transport = PLMDNSUDPTransport::create(queue, "PLMDNSUDPTransportTest");
  const PLMDNSUDPTransport::ServerList answeringServer{
      PLMDNSServer::DNSServerWithConfigurationString("server=" + testIPv4(2))};
  const PLMDNSUDPTransport::ServerList silentServer{
      PLMDNSServer::DNSServerWithConfigurationString("server=" + testIPv4(3))};
  PLMSemaphore answered;
  queue->async([&] {
    transport->queryAddresses("first.test", PLMDNSMessage::kTypeA, 1, answeringServer, {},
                              [&](bool, auto, auto, int64_t) { answered.signal(); });
  });
  ASSERT_TRUE(answered.wait(std::chrono::seconds(5)));

  constexpr int kSilent = 3;
  PLMSemaphore ended;
  std::atomic<int> succeeded{0};
  const auto sent = std::chrono::steady_clock::now();
  queue->async([&] {
    for (int i = 0; i < kSilent; i++)
      transport->queryAddresses("quiet" + std::to_string(i) + ".test", PLMDNSMessage::kTypeA, uint16_t(2 + i),
                                silentServer, {}, [&](bool success, auto, auto, int64_t) {
                                  succeeded += success;
                                  ended.signal();
                                });
  });
  for (int i = 0; i < kSilent; i++) ASSERT_TRUE(ended.wait(std::chrono::seconds(10))) << "query " << i;
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500)) << "the limit is 3 seconds";
  EXPECT_EQ(succeeded, 0);
  EXPECT_EQ(queue->syncValue([&] { return transport->liveSourceCount(); }), 0u);
  queue->sync([&] { transport.reset(); });
}

TEST_F(ResolverTest, LiveQueriesNeverShareAPort) {
  // Every query's socket takes the port the kernel picks, here at bind time as when the
  // application binds its queries to the network's address. A port shared with another
  // live query's socket hands that query's answer to the wrong socket, and the query
  // waits for its time-out. The silent server keeps every socket open.
  PLM_START_SERVER(silent, server(3, "silent"));
  constexpr size_t kQueries = 700;  // each holds its socket and the one its read source watches
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4 * kQueries) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kQueries);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.udp-ports");
  auto transport = PLMDNSUDPTransport::create(queue, "PLMDNSUDPTransportTest");
  const PLMDNSUDPTransport::ServerList servers{PLMDNSServer::DNSServerWithConfigurationString("server=" + testIPv4(3))};
  std::vector<uint16_t> ports;
  auto setup = [&](int fd, int) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t length = sizeof any;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0)
      return false;
    ports.push_back(ntohs(any.sin_port));
    return true;
  };
  // One block of the transport's queue: no query can time out and close meanwhile.
  queue->sync([&] {
    for (size_t i = 0; i < kQueries; i++)
      transport->queryAddresses(
          "q" + std::to_string(i) + ".test", PLMDNSMessage::kTypeA, uint16_t(i), servers, {},
          [](bool, auto, auto, int64_t) {}, setup);
  });
  ASSERT_EQ(ports.size(), kQueries);
  std::set<uint16_t> distinct(ports.begin(), ports.end());
  EXPECT_EQ(distinct.size(), ports.size()) << ports.size() - distinct.size() << " ports held by two live queries";
  queue->sync([&] { transport.reset(); });
  queue->sync([] {});  // the cancel handlers close the sockets
}
