// Fields of filter, policy, DNS, port and inspection-host entries (their written
// forms are in the lines/*.tsv tables).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "PLMTestSupport.h"
#include "entries/PLMDNSServer.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHost.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPort.h"

TEST(PLMFilter, FieldsAndTypes) {
  auto f = PLMFilter::filterWithConfigurationString("-DOMAIN-SUFFIX, Shop.TEST, Proxy", 12);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type(), 2u);
  EXPECT_EQ(*f->param(), "shop.test");
  EXPECT_EQ(*f->policy(), "proxy");
  EXPECT_TRUE(f->disabled());
  EXPECT_EQ(f->rowInConfiguration(), 12);
  auto final = PLMFilter::filterWithConfigurationString("final, MyPolicy, via-interface=en0", 0);
  ASSERT_TRUE(final);
  EXPECT_FALSE(final->param());
  EXPECT_EQ(final->boundInterface(), 3u);
  EXPECT_EQ(*final->interfaceName(), "en0");
  bool disabled = false;
  EXPECT_EQ(PLMFilter::typeFromString("-IP6-CIDR", &disabled), 7u);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(PLMFilter::supportedTypeStringArray().size(), 9u);
  EXPECT_FALSE(PLMFilter::stringFromType(16));
  EXPECT_TRUE(plm_filterHostContainsUnsupportedString("a^b"));
  EXPECT_FALSE(plm_filterHostContainsUnsupportedString(""));
}

// ip-cidr ranges match Python's ipaddress.ip_network(strict=False).
TEST(PLMFilter, IPv4RangesMatchPython) {
  std::ifstream in(plm::test::fixturePath("fixtures/ip_table.txt"));
  int compared = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("net4\t", 0) != 0) continue;
    size_t b = line.rfind('\t');
    std::string text = line.substr(5, b - 5), python = line.substr(b + 1);
    if (text.find('/') == std::string::npos) continue;  // a rule needs its prefix
    auto f = PLMFilter::filterWithType(kPLMFilterTypeIPCIDR, text, std::string("direct"));
    EXPECT_EQ(bool(f), python != "invalid") << text;
    if (!f) continue;
    char range[32];
    std::snprintf(range, sizeof range, "%08x-%08x", f->beginIP(), f->endIP());
    EXPECT_EQ(range, python) << text;
    EXPECT_EQ(*f->param(), text);  // stored as written, not normalised
    compared++;
  }
  EXPECT_GE(compared, 4);
}

TEST(PLMFilter, TunnelRulesPrint) {
  PLMFilter rule;
  rule.setType(12);
  rule.setPolicy("direct");
  EXPECT_EQ(rule.filterConfigurationString(), "all, direct");
  rule.setType(13);
  rule.setPolicy("p");
  rule.setDisabled(true);
  rule.setBoundInterface(1);
  EXPECT_EQ(rule.description(), "-fetch, p, force-cellular");
  rule.setType(0);
  EXPECT_EQ(rule.filterConfigurationString(), "");
  rule.setType(1);
  rule.setParam("a.test\nhost, b.test");
  EXPECT_EQ(rule.filterConfigurationString(), "");  // never a second line
}

TEST(PLMPolicy, FieldsOfParsedPolicies) {
  auto ssid = PLMPolicy::policyWithConfigurationString("ssid=S, Direct, B, Home:Proxy, Work : C, Home:D");
  ASSERT_TRUE(ssid);
  EXPECT_EQ(ssid->type(), kPLMPolicyTypeSSID);
  EXPECT_EQ(ssid->candidates(), (PLMPolicy::Candidates{"direct", "B"}));
  ASSERT_TRUE(ssid->networkCandidates());
  EXPECT_EQ(ssid->networkCandidates()->at("Home"), "proxy");
  EXPECT_EQ(ssid->networkCandidates()->at("Work"), "C");
  EXPECT_FALSE(PLMPolicy::policyWithConfigurationString("ssid=S, A, B")->networkCandidates());

  auto regex = PLMPolicy::policyWithConfigurationString("static=P, A, resource-tag-regex=R, server-tag-regex=^HK");
  ASSERT_TRUE(regex);
  EXPECT_TRUE(regex->policyFromRemoteServer());
  EXPECT_EQ(regex->specificCandidates(), (PLMPolicy::Candidates{"A"}));
  EXPECT_EQ(*regex->serverTagRegxString(), "^HK");
  EXPECT_EQ(*regex->resourceTagRegxString(), "R");

  auto url = PLMPolicy::policyWithConfigurationString("url-latency-benchmark=U, A, B, check-interval=30s, tolerance=");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->checkInterval(), 30);
  EXPECT_EQ(url->tolerance(), 0);
  EXPECT_FALSE(url->aliveChecking());
  EXPECT_FALSE(url->policyFromRemoteServer());
}

TEST(PLMPolicy, BuiltInsInitialiserAndBuilders) {
  auto proxy = PLMPolicy::proxyPolicy();
  EXPECT_EQ(proxy->type(), 1u);
  EXPECT_EQ(*proxy->policyName(), "proxy");
  EXPECT_EQ(proxy->checkInterval(), 600);
  EXPECT_EQ(*proxy->policyConfigurationString(), "proxy");
  EXPECT_EQ(*PLMPolicy::rejectPolicy()->policyConfigurationString(), "reject");
  EXPECT_FALSE(PLMPolicy::initWithType(kPLMPolicyTypeStatic, std::string("Direct"), {"A"}, std::nullopt));
  EXPECT_FALSE(PLMPolicy::initWithType(kPLMPolicyTypeAvailable, std::string("P"), {"A"}, std::nullopt));
  EXPECT_FALSE(PLMPolicy::initWithType(kPLMPolicyTypeSSID, std::string("P"), {"A", "B", "C"}, std::nullopt));
  EXPECT_FALSE(PLMPolicy().policyConfigurationString());  // type 0
  auto noCandidates = PLMPolicy::initWithType(kPLMPolicyTypeStatic, std::string("P"), {"A"}, std::nullopt);
  noCandidates->setCandidates({});
  EXPECT_FALSE(noCandidates->policyConfigurationString());
  EXPECT_EQ(PLMPolicy::stringFromType(7).value_or(""), "dest-hash");
  EXPECT_EQ(PLMPolicy::typeFromString("Static"), 0u);
  EXPECT_EQ(PLMPolicy::typeFromString("least-conn"), 8u);
  EXPECT_EQ(PLMPolicy::staticPolicy("N", {"A", "B"}), "static=N, A, B");
  EXPECT_EQ(PLMPolicy::urlLatencyBenchmarkPolicy("N", {"A"}), "url-latency-benchmark=N, A");
  EXPECT_EQ(PLMPolicy::staticPolicySampleFromCandidates({"A"}), ";static=Policy Name, A");
  EXPECT_EQ(*PLMPolicy::staticSimplePolicyWithName("N"), "static=N, direct, proxy, reject");
  EXPECT_FALSE(PLMPolicy::staticSimplePolicyWithName(""));
  EXPECT_EQ(PLMPolicy::policyWithConfigurationString("static=P, A")->description(), "(static=P, A)");
}

TEST(PLMDNSServer, FieldsOfParsedEntries) {
  auto plain = PLMDNSServer::DNSServerWithConfigurationString("server=192.0.2.53, excluded_ssids=Home, Office ,Home");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->serverType(), 0u);
  EXPECT_EQ(*plain->serverAddress(), "192.0.2.53");
  EXPECT_EQ(plain->serverPort(), 53);
  EXPECT_FALSE(plain->specialDomain());
  EXPECT_EQ(*plain->excludedSSIDs(), (std::vector<std::string>{"Home", "Office"}));
  EXPECT_TRUE(plain->includedSSIDs()->empty());

  auto six = PLMDNSServer::DNSServerWithConfigurationString("address=/corp.lan/[::1]");
  EXPECT_EQ(six->serverType(), 6u);
  EXPECT_EQ(*six->mapIP(), "::1");
  EXPECT_EQ(six->serverPort(), 0);
  auto system = PLMDNSServer::DNSServerWithConfigurationString("server=/corp.lan/system");
  EXPECT_EQ(system->serverType(), 4u);
  EXPECT_EQ(system->description(), "(server=/corp.lan/system)");
  auto doh = PLMDNSServer::DNSServerWithConfigurationString("doh-server=https://a.test/q, https://b.test/q");
  ASSERT_TRUE(doh && doh->dohURLArray());
  EXPECT_EQ(doh->dohURLArray()->size(), 2u);
  EXPECT_EQ(doh->dohURLArray()->at(1).host().value_or(""), "b.test");
  auto doq = PLMDNSServer::DNSServerWithConfigurationString("doq-server=/corp.lan/quic://a.test:853");
  EXPECT_EQ(doq->serverType(), 15u);
  EXPECT_EQ(*doq->specialDomain(), "corp.lan");
  EXPECT_EQ(doq->doqURLArray()->front().port().value_or(0), 853);
}

TEST(PLMDNSServer, KindConstructors) {
  EXPECT_EQ(PLMDNSServer::initWithType(0, "192.0.2.53")->serverPort(), 53);
  EXPECT_FALSE(PLMDNSServer::initWithType(0, "127.0.0.1"));
  EXPECT_TRUE(PLMDNSServer::initWithType(2, "127.0.0.1"));  // a domain may use a local server
  EXPECT_FALSE(PLMDNSServer::initWithType(0, "192.0.2.53", 0));
  EXPECT_FALSE(PLMDNSServer::initWithType(1, "::1", 0));
  EXPECT_FALSE(PLMDNSServer::initWithType(3, "::1", 0));
  EXPECT_EQ(PLMDNSServer::initWithType(4, "anything")->serverPort(), 0);
  EXPECT_FALSE(PLMDNSServer::initWithType(7, "192.0.2.1"));
  EXPECT_FALSE(PLMDNSServer::initWithType(10, "https://a.test/"));
  EXPECT_FALSE(PLMDNSServer::initWithType(16, "x"));
  auto u = *PLMURL::URLWithString("quic://a.test");
  EXPECT_EQ(PLMDNSServer::initWithType(13, std::vector<PLMURL>{u, u})->doqURLArray()->size(), 1u);
  EXPECT_FALSE(PLMDNSServer::initWithType(13, std::vector<PLMURL>{*PLMURL::URLWithString("quic://a.test/x")}));
  EXPECT_FALSE(PLMDNSServer::initWithType(10, std::vector<PLMURL>{}));
  EXPECT_FALSE(PLMDNSServer::initWithType(12, std::vector<PLMURL>{u}));
  // Only the excluded list is written when both are set.
  auto entry = PLMDNSServer::initWithType(0, "192.0.2.53", 5353);
  entry->setExcludedSSIDs(std::vector<std::string>{"A", "B"});
  entry->setIncludedSSIDs(std::vector<std::string>{"C"});
  EXPECT_EQ(*entry->DNSServerConfigurationString(), "server=192.0.2.53:5353, excluded_ssids=A,B");
  PLMDNSServer unknown;
  unknown.setServerType(20);
  EXPECT_FALSE(unknown.DNSServerConfigurationString());
}

TEST(PLMDNSServer, ValidateDomain) {
  const std::string good[] = {"a.b.test", "MX.Corp.LAN", "x_y-z.test", "a.bc", std::string(63, 'a') + ".test"};
  for (const auto& name : good) EXPECT_TRUE(PLMDNSServer::validateDomain(name)) << name;
  for (const char* bad : {"intranet", "b.c", "a..b", "a.b.", "-", "a b.test", "", "\xC3\xA4.test"})
    EXPECT_FALSE(PLMDNSServer::validateDomain(std::string(bad))) << bad;
  EXPECT_FALSE(PLMDNSServer::validateDomain(std::string(64, 'a') + ".test"));
  EXPECT_FALSE(PLMDNSServer::validateDomain(std::nullopt));
}

TEST(PLMPort, RangesAndKinds) {
  PLMPort fallback;
  EXPECT_EQ(fallback.beginPort(), 65535);
  EXPECT_EQ(fallback.description(), "65535");
  EXPECT_FALSE(PLMPort::initWithPortType(0));
  auto quic = PLMPort::initWithPortType(2);
  EXPECT_EQ(quic->endPort(), 65535);
  EXPECT_EQ(quic->description(), "quic");
  EXPECT_EQ(PLMPort::portTypeFromString("sTuN"), 1u);
  EXPECT_FALSE(PLMPort::portTypeStringFromPortType(3));
  auto range = PLMPort::initWithBeginPort(1000, 2000);
  EXPECT_TRUE(range->containsPort(1000));
  EXPECT_TRUE(range->containsPort(2000));
  EXPECT_FALSE(range->containsPort(2001));
  EXPECT_FALSE(quic->containsPort(443));
  EXPECT_FALSE(PLMPort::initWithBeginPort(0, 1));
  EXPECT_FALSE(PLMPort::initWithBeginPort(1, 65536));
  EXPECT_FALSE(PLMPort::initWithBeginPort(2, 1));
}

TEST(PLMHost, LocalAndRemoteEntriesHoldCopies) {
  std::string name = "a.test";
  PLMHost local = PLMHost::initWithHostname(name, std::nullopt);
  name = "changed";
  EXPECT_TRUE(local.isLocal());
  EXPECT_EQ(*local.hostname(), "a.test");
  EXPECT_FALSE(local.remoteResourceTag());
  PLMHost remote = PLMHost::initWithHostname(std::string("b.test"), std::string("https://r.test/x"), std::string("R"));
  EXPECT_FALSE(remote.isLocal());
  EXPECT_EQ(*remote.remoteResourceTag(), "R");
}

TEST(PLMRoutingEntries, HostileLinesAreRefused) {
  std::vector<std::string> hostile = {
      std::string(10240, 'A'),
      std::string(10240, ','),
      std::string(10240, '/'),
      std::string(5000, '=') + std::string(5000, ','),
      std::string("host, a.test\0, proxy", 20),
      "host, a.test, proxy\r",
      "host, a.test, proxy\nfinal, direct",
      "static=P, A\nstatic=Q, B",
      "server=192.0.2.53\n",
      "host, \xff.test, proxy",
      "static=\xC0\x80, A",
      "server=/\xED\xA0\x80/system",
      "ip-cidr, 10.0.0.0/" + std::string(30, '9') + ", proxy",
      "ip-asn, " + std::string(30, '9') + ", proxy",
      "server=192.0.2.53:" + std::string(30, '9'),
      "url-latency-benchmark=U, A, B, check-interval=" + std::string(30, '9') + "x, tolerance=-" + std::string(30, '9'),
      ",",
      "=",
      "/",
      ",=,",
      "server=/,/,",
      "doh-server=/////",
      "ssid=S, A, B, " + std::string(10000, ':'),
  };
  for (const auto& line : hostile) {
    EXPECT_FALSE(PLMFilter::filterWithConfigurationString(line, 0)) << line.substr(0, 40);
    EXPECT_FALSE(PLMDNSServer::DNSServerWithConfigurationString(line)) << line.substr(0, 40);
    auto policy = PLMPolicy::policyWithConfigurationString(line);
    if (line.rfind("url-latency-benchmark", 0) == 0) {
      // Huge numbers saturate instead of overflowing: the interval is huge, the tolerance negative.
      EXPECT_FALSE(policy);
    } else {
      EXPECT_FALSE(policy) << line.substr(0, 40);
    }
    EXPECT_FALSE(PLMPort::portsWithListString(line)) << line.substr(0, 40);
  }
}
