// The [dns] rules: per-domain servers, the network's own servers, fixed addresses,
// aliases, forced time-outs, Wi-Fi limits, and the network's families.
#include <gtest/gtest.h>

#include <future>

#include "ResolverTestSupport.h"

using namespace plm::test;

namespace {}  // namespace

TEST_F(ResolverTest, EachNameGoesWhereTheFirstMatchingRuleSends) {
  PLM_START_SERVER(corp, server(4, "answer", {{"a.corp.test", "A", "192.0.2.104", "60"}}));
  PLM_START_SERVER(own, server(5, "answer", {{"b.sys.test", "A", "192.0.2.105", "60"}}));
  PLM_START_SERVER(global, server(6, "answer",
                                  {{"c.test", "A", "192.0.2.106", "60"},
                                   {"slow4.test", "AAAA", "2001:db8::6", "60"},
                                   {"slow6.test", "A", "192.0.2.116", "60"}}));
  TestNetwork network;
  network.systemIPv4 = {testIPv4(5)};
  // no-system: the network's own server answers only for the system rule.
  start(
      {"no-system", "server=" + testIPv4(6), "server=/*.corp.test/" + testIPv4(4), "address=/x.corp.test/192.0.2.201",
       "server=/*.sys.test/system", "address=/fixed.test/192.0.2.200", "address=/fixed6.test/[2001:db8::200]",
       "alias=/alias.test/c.test", "alias=/alias2.test/mid.test", "alias=/mid.test/c.test",
       "alias=/mapped.test/fixed.test", "address=/slow4.test/force-timeout-v4", "address=/slow6.test/force-timeout-v6"},
      network);
  const std::string own4 = "198.19.0.3";
  struct Case {
    const char* name;
    PLMDNSFamily family;
    bool timedOut;
    std::optional<std::string> addresses, server;
  } cases[] = {
      {"a.corp.test", V4, false, "192.0.2.104", testIPv4(4)},
      {"x.corp.test", V4, false, std::nullopt, testIPv4(4)},  // the earlier rule decides
      {"b.sys.test", V4, false, "192.0.2.105", testIPv4(5)},
      {"alias.test", V4, false, "192.0.2.106", testIPv4(6)},
      {"c.test", V4, false, "192.0.2.106", testIPv4(6)},  // from the cache the alias filled
      {"fixed.test", V4, false, "192.0.2.200", own4},
      {"fixed.test", V6, false, std::nullopt, std::nullopt},
      {"fixed6.test", V6, false, "2001:db8::200", own4},
      {"fixed6.test", V4, false, std::nullopt, std::nullopt},
      {"alias2.test", V4, false, std::nullopt, testIPv4(6)},  // alias of an alias: the default servers
      {"mapped.test", V4, false, "192.0.2.200", own4},
      {"mapped.test", V6, false, std::nullopt, std::nullopt},
      {"slow4.test", V4, true, "", own4},
      {"slow4.test", V6, false, "2001:db8::6", testIPv4(6)},
      {"slow6.test", V6, true, "", own4},
      {"slow6.test", V4, false, "192.0.2.116", testIPv4(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.family == V4 ? " A" : " AAAA"));
    auto r = lookup(*resolver_, c.family, c.name);
    EXPECT_EQ(r.timedOut, c.timedOut);
    if (c.addresses && c.addresses->empty()) {
      EXPECT_EQ(r.addresses, c.addresses);
    } else if (c.addresses) {
      EXPECT_EQ(r.addresses, c.addresses);
    } else {
      EXPECT_TRUE(!r.addresses || r.addresses->empty());
    }
    EXPECT_EQ(r.server, c.server);
  }
  drain(*resolver_);
  auto asked = [](const FixtureServer& s, const std::string& name) {
    for (const auto& q : s.queries())
      if (q["name"] == name) return true;
    return false;
  };
  EXPECT_FALSE(asked(global, "a.corp.test"));
  EXPECT_FALSE(asked(global, "b.sys.test"));
  EXPECT_FALSE(asked(global, "alias.test"));
  EXPECT_TRUE(asked(global, "c.test"));
  EXPECT_TRUE(asked(global, "mid.test"));
  EXPECT_FALSE(asked(global, "fixed.test"));
  EXPECT_EQ(log_->count("DNS alias is another alias: alias2.test -> mid.test -> c.test"), 1u);
  // An alias answer is kept under both names; fixed answers are not kept at all.
  EXPECT_EQ(resolver_->cachedRecord(V4, "alias.test")->addresses, "192.0.2.106");
  EXPECT_EQ(resolver_->cachedRecord(V4, "c.test")->addresses, "192.0.2.106");
  EXPECT_EQ(resolver_->cachedRecord(V4, "mapped.test"), std::nullopt);
  EXPECT_EQ(resolver_->cachedRecord(V4, "slow4.test"), std::nullopt);
}

TEST_F(ResolverTest, AnAliasToANameNoQueryCanCarryAnswersNothingAndAsksNobody) {
  PLM_START_SERVER(global, server(6, "answer", {{"c.test", "A", "192.0.2.106", "60"}}));
  // A [dns] line cannot name such a target, but an entry that reaches the resolver
  // another way (decoded from an archive) can: the resolver checks the target itself.
  const std::string longLabel(64, 'l');
  PLMDNSSettings settings = settingsFromLines({"no-system", "server=" + testIPv4(6), "alias=/empty-label.test/a.test",
                                               "alias=/long-label.test/a.test", "alias=/good.test/c.test"});
  for (auto& entry : settings.entries) {
    const auto domain = entry->specialDomain().value_or("");
    if (domain != "empty-label.test" && domain != "long-label.test") continue;
    auto decoded = std::make_shared<PLMDNSServer>(*entry);
    decoded->setMapDomain(domain == "empty-label.test" ? "bad..c.test" : longLabel + ".c.test");
    entry = decoded;
  }
  startWithSettings(std::move(settings));
  for (const std::string& name : {std::string("empty-label.test"), std::string("long-label.test")}) {
    SCOPED_TRACE(name);
    auto r = A(name);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.addresses, std::nullopt);
    EXPECT_EQ(r.server, std::nullopt);
  }
  EXPECT_EQ(log_->count("Invalid name bad..c.test for A query."), 1u);
  EXPECT_EQ(log_->count("Invalid name " + longLabel + ".c.test for A query."), 1u);
  // The check refuses the target only: a good alias beside them still answers.
  EXPECT_EQ(A("good.test").addresses, "192.0.2.106");
  drain(*resolver_);
  for (const auto& q : global.queries()) EXPECT_EQ(q["name"], "c.test") << q.dump();
}

TEST_F(ResolverTest, WiFiLimitsChooseTheEntries) {
  PLM_START_SERVER(home, server(7, "answer", {{"w.wifi.test", "A", "192.0.2.107", "60"}}));
  PLM_START_SERVER(global, server(6, "answer", {{"w.wifi.test", "A", "192.0.2.106", "60"}}));
  struct Case {
    std::optional<std::string> ssid;
    std::string line;
    std::string server;
  } cases[] = {
      {"Home", "server=/*.wifi.test/" + testIPv4(7) + ", excluded_ssids=Home", testIPv4(6)},
      {"Cafe", "server=/*.wifi.test/" + testIPv4(7) + ", excluded_ssids=Home", testIPv4(7)},
      {std::nullopt, "server=/*.wifi.test/" + testIPv4(7) + ", excluded_ssids=Home", testIPv4(7)},
      {"Home", "server=/*.wifi.test/" + testIPv4(7) + ", included_ssids=Home, Office", testIPv4(7)},
      {"Cafe", "server=/*.wifi.test/" + testIPv4(7) + ", included_ssids=Home, Office", testIPv4(6)},
      {std::nullopt, "server=/*.wifi.test/" + testIPv4(7) + ", included_ssids=Home", testIPv4(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " on " + c.ssid.value_or("(none)"));
    TestNetwork network;
    network.ssid = c.ssid;
    start({"server=" + testIPv4(6), c.line}, network, true);
    EXPECT_EQ(A("w.wifi.test").server, c.server);
  }
  // The name changes while the resolver runs.
  start({"server=" + testIPv4(6), "server=/*.wifi.test/" + testIPv4(7) + ", excluded_ssids=Home"}, {}, true);
  std::promise<void> updated;
  resolver_->updateSSID("Home", [&](bool) { updated.set_value(); });
  updated.get_future().wait();
  EXPECT_EQ(resolver_->currentSSID(), "Home");
  EXPECT_EQ(A("w.wifi.test").server, testIPv4(6));
}

TEST_F(ResolverTest, TheNetworksFamiliesDecideWhatIsAsked) {
  PLM_START_SERVER(s, server(2, "answer", {{"fam.test", "A", "192.0.2.90", "60"}}));
  struct Case {
    uint64_t environment;
    PLMDNSFamily family;
    std::vector<std::string> lines;
    const char* logged;
  } cases[] = {
      {1, V6, {"server=" + testIPv4(2)}, "Not IPv6 environment for AAAA query."},
      {2, V4, {"server=" + testIPv4(2)}, "Not IPv4 environment for A query."},
      {3, V6, {"server=" + testIPv4(2), "no-ipv6"}, "IPv6 disabled"},
      {2, V6, {"server=/fam.test/" + testIPv4(2)}, "but no IPv4 environment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    TestNetwork network;
    network.environment = c.environment;
    start(c.lines, network, true);
    auto r = lookup(*resolver_, c.family, "fam.test");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.addresses, std::nullopt);
    EXPECT_EQ(r.server, std::nullopt);
    EXPECT_GE(log_->count(c.logged), 1u);
  }
  drain(*resolver_);
  EXPECT_TRUE(s.queries().empty());
}

TEST_F(ResolverTest, BothFamiliesAnswerAsSoonAsIPv4HasAddresses) {
  PLM_START_SERVER(four, server(2, "answer", {{"quick.test", "A", "192.0.2.91", "60"}}));
  PLM_START_SERVER(
      six, server(3, "answer",
                  {{"quick.test", "AAAA", "2001:db8::91", "60"}, {"sixonly.test", "AAAA", "2001:db8::92", "60"}}, 600));
  start({"server=" + testIPv4(2), "server=" + testIPv4(3)});
  auto quick = resolve(*resolver_, "quick.test");
  EXPECT_EQ(quick.IPv4, "192.0.2.91");
  EXPECT_EQ(quick.IPv4Server, testIPv4(2));
  EXPECT_EQ(quick.IPv6, std::nullopt) << "IPv4 with addresses does not wait for IPv6";
  EXPECT_LT(quick.seconds, 0.5);
  auto sixOnly = resolve(*resolver_, "sixonly.test");
  EXPECT_TRUE(!sixOnly.IPv4 || sixOnly.IPv4->empty());
  EXPECT_EQ(sixOnly.IPv6, "2001:db8::92") << "an empty IPv4 answer waits for IPv6";
  EXPECT_EQ(sixOnly.IPv6Server, testIPv4(3));
}

TEST_F(ResolverTest, WithoutServersLookupsEndAtOnce) {
  TestNetwork network;
  start({"no-system"}, network, true);
  auto r = A("lonely.test");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.addresses, std::nullopt);
  EXPECT_EQ(log_->count("No IPv4 DNS servers for A query."), 1u);
  EXPECT_GE(log_->count("Reload DNS Servers, no DNS servers."), 1u);
}
