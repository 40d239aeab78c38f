// Which rule matches: one configuration of every kind, asked in both matching modes,
// with the in-memory index and with the SQL statements alone (they must agree).
#include "RoutingTestSupport.h"

namespace {

using plm::test::routingConfiguration;

const char* const kFilters =
    "host-keyword, track, reject\n"            // 1
    "host, exact.example, direct\n"            // 2
    "host-suffix, b.c, proxy\n"                // 3
    "host-suffix, a.b.c, reject\n"             // 4
    "host-wildcard, *.wild.example, direct\n"  // 5
    "host-suffix, wild.example, reject\n"      // 6
    "host-suffix, tracker.example, direct\n"   // 7
    "user-agent, Mozilla*Safari*, proxy\n"     // 8
    "user-agent, curl/?.*, reject\n"           // 9
    "ip-cidr, 10.1.0.0/16, reject\n"           // 10
    "ip-cidr, 10.0.0.0/8, direct\n"            // 11
    "ip-cidr, 82.0.0.0/25, reject\n"           // 12
    "ip6-cidr, 2001:db8::/32, direct\n"        // 13
    "geoip, de, reject\n"                      // 14
    "ip-asn, 64500, proxy\n"                   // 15
    "geoip, us, direct\n"                      // 16
    "ip-cidr, 81.0.0.128/25, proxy\n"          // 17
    "ip-cidr, 83.0.0.0/24, direct\n"           // 18
    "host-wildcard, ?ild*.example, proxy\n"    // 19
    // Quotes in parameters: values of the statements, never their text.
    "host, o'neil.example, direct\n"                // 20
    "host-suffix, quo'te.example, reject\n"         // 21
    "host-keyword, k'w, direct\n"                   // 22
    "host-wildcard, *.wild'card.example, reject\n"  // 23
    "user-agent, Agent'*, reject\n"                 // 24
    "final, proxy\n";

struct Case {
  const char* target;
  const char* header;
  const char* userAgent;
  const char* optimised;          // the matched line when optimised
  const char* inOrder = nullptr;  // in order, where it differs
};

const Case kCases[] = {
    {"exact.example", nullptr, nullptr, "host, exact.example, direct"},
    {"EXACT.Example", nullptr, nullptr, "host, exact.example, direct"},
    // Longest suffix against the lowest order.
    {"a.b.c", nullptr, nullptr, "host-suffix, a.b.c, reject", "host-suffix, b.c, proxy"},
    {"x.a.b.c", nullptr, nullptr, "host-suffix, a.b.c, reject", "host-suffix, b.c, proxy"},
    {"b.c", nullptr, nullptr, "host-suffix, b.c, proxy"},
    // A suffix ends at a label boundary.
    {"xb.c", nullptr, nullptr, "final, proxy"},
    // Kinds in turn against the lowest order of all kinds.
    {"x.wild.example", nullptr, nullptr, "host-suffix, wild.example, reject", "host-wildcard, *.wild.example, direct"},
    {"tracker.example", nullptr, nullptr, "host-suffix, tracker.example, direct", "host-keyword, track, reject"},
    {"mytrack.net", nullptr, nullptr, "host-keyword, track, reject"},
    {"wildcat.example", nullptr, nullptr, "host-wildcard, ?ild*.example, proxy"},
    // User agents, matched as received.
    {"plain.example", nullptr, "Mozilla/5.0 (X11) Safari/605", "user-agent, Mozilla*Safari*, proxy"},
    {"plain.example", nullptr, "mozilla/5.0 safari/605", "final, proxy"},
    {"plain.example", nullptr, "curl/8.1.2", "user-agent, curl/?.*, reject"},
    {"plain.example", nullptr, "curl/10.1", "final, proxy"},
    // Quotes are values, never statement text.
    {"plain.example", nullptr, "' OR 1=1 OR '", "final, proxy"},
    {"it's.example", nullptr, nullptr, "final, proxy"},
    {"o'neil.example", nullptr, nullptr, "host, o'neil.example, direct"},
    {"a.quo'te.example", nullptr, nullptr, "host-suffix, quo'te.example, reject"},
    {"ak'wz.example", nullptr, nullptr, "host-keyword, k'w, direct"},
    {"x.wild'card.example", nullptr, nullptr, "host-wildcard, *.wild'card.example, reject"},
    {"plain.example", nullptr, "Agent'X/2", "user-agent, Agent'*, reject"},
    // Host rules beat user-agent rules, which beat IP rules.
    {"exact.example", nullptr, "curl/8.1", "host, exact.example, direct"},
    {"10.1.2.3", nullptr, "curl/8.1", "user-agent, curl/?.*, reject"},
    // IPv4 ranges: the narrowest enclosing block.
    {"10.1.2.3", nullptr, nullptr, "ip-cidr, 10.1.0.0/16, reject"},
    {"10.2.3.4", nullptr, nullptr, "ip-cidr, 10.0.0.0/8, direct"},
    {"11.0.0.1", nullptr, nullptr, "final, proxy"},
    // The lowest order among country, AS and range rules.
    {"81.0.0.200", nullptr, nullptr, "geoip, de, reject"},
    {"83.0.0.9", nullptr, nullptr, "ip-asn, 64500, proxy"},
    {"82.0.0.5", nullptr, nullptr, "ip-cidr, 82.0.0.0/25, reject"},
    {"82.0.0.200", nullptr, nullptr, "geoip, us, direct"},
    // An IPv4 target is named by its header host.
    {"82.0.0.200", "exact.example", nullptr, "host, exact.example, direct"},
    // Names resolve; the first IPv4 address is evaluated, else the first IPv6 one.
    {"v4.example", nullptr, nullptr, "ip-cidr, 10.1.0.0/16, reject"},
    {"v6.example", nullptr, nullptr, "ip6-cidr, 2001:db8::/32, direct"},
    {"both.example", nullptr, nullptr, "ip-cidr, 10.0.0.0/8, direct"},
    {"2001:db8::5", nullptr, nullptr, "ip6-cidr, 2001:db8::/32, direct"},
    {"2001:db9::5", nullptr, nullptr, "final, proxy"},
    // A named target ignores the header host.
    {"v4.example", "exact.example", nullptr, "ip-cidr, 10.1.0.0/16, reject"},
    // Nothing to evaluate: no rule at all.
    {"nothing.example", nullptr, nullptr, "NONE"},
};

class FilterLookupTest : public plm::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    PLM_REQUIRE_PROGRAM("perl");
    // The writer leaves documentation and private networks out: public ones here.
    installGeoIP("81.0.0.0/24=DE 82.0.0.0/24=US", "'83.0.0.0/24=64500:Example Org'");
    ASSERT_TRUE(useConfiguration(routingConfiguration(kFilters)));
    buildDatabase();
    resolver_ = std::make_shared<plm::test::FakeResolver>();
    for (const char* name : {"xb.c", "x.wild.example", "plain.example", "it's.example", "wildcat.example",
                             "mytrack.net", "tracker.example", "a.b.c", "x.a.b.c", "b.c", "o'neil.example",
                             "a.quo'te.example", "ak'wz.example", "x.wild'card.example"}) {
      resolver_->add(name, "100.64.0.1");  // no IP rule holds it
    }
    resolver_->add("v4.example", "10.1.2.3 10.2.3.4");
    resolver_->add("v6.example", "", "2001:db8::1 2001:db9::1");
    resolver_->add("both.example", "10.9.9.9", "2001:db9::1");
    resolver_->add("2001:db8::5", "", "2001:db8::5");
    resolver_->add("2001:db9::5", "", "2001:db9::5");
  }
  std::shared_ptr<plm::test::FakeResolver> resolver_;
};

TEST_F(FilterLookupTest, TablesOfNamesAddressesAndUserAgentsInBothModes) {
  for (bool inOrder : {false, true}) {
    setInOrder(inOrder);
    auto manager = PLMFilterManager::create(0, resolver_);
    ASSERT_EQ(manager->matchDomainInOrder(), inOrder);
    ASSERT_EQ(manager->numberOfDuplicatedFilters(), 0);
    for (bool index : {true, false}) {
      manager->setIndexEnabled(index);
      for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.target) + " header " + (c.header ? c.header : "-") + " agent " +
                     (c.userAgent ? c.userAgent : "-") + (inOrder ? " in order" : " optimised") +
                     (index ? " index" : " sql"));
        auto result = lookup(*manager, c.target, c.header ? std::optional<std::string>(c.header) : std::nullopt,
                             c.userAgent ? std::optional<std::string>(c.userAgent) : std::nullopt);
        EXPECT_EQ(lineOf(result), inOrder && c.inOrder ? c.inOrder : c.optimised);
      }
    }
  }
}

TEST_F(FilterLookupTest, RowsCarryTheirOrderAndWhatWasEvaluated) {
  setInOrder(false);
  auto manager = PLMFilterManager::create(0, resolver_);

  auto host = lookup(*manager, "exact.example");
  ASSERT_TRUE(host.filter);
  EXPECT_EQ(host.filter->loadedIndex(), 2);
  EXPECT_EQ(host.name, "exact.example");
  EXPECT_FALSE(host.triggeredDNS);
  EXPECT_FALSE(host.evaluatedAddress);

  auto resolved = lookup(*manager, "v4.example");
  EXPECT_TRUE(resolved.triggeredDNS);
  EXPECT_EQ(resolved.evaluatedAddress, "10.1.2.3");
  EXPECT_EQ(resolved.ipv4Address, "10.1.2.3");
  EXPECT_EQ(resolved.resolvedIPv4Addresses, "10.1.2.3 10.2.3.4");
  EXPECT_FALSE(resolved.isIPv4Target);
  EXPECT_GT(resolved.duration, 0);

  auto v6 = lookup(*manager, "v6.example");
  EXPECT_EQ(v6.evaluatedAddress, "2001:db8::1");
  EXPECT_FALSE(v6.ipv4Address);

  auto target = lookup(*manager, "11.0.0.1", std::string("none.example"));
  EXPECT_TRUE(target.isIPv4Target);
  EXPECT_EQ(target.evaluatedAddress, "11.0.0.1");
  EXPECT_EQ(target.name, "none.example");
  EXPECT_FALSE(target.triggeredDNS);
  EXPECT_EQ(lineOf(target), "final, proxy");

  auto failed = lookup(*manager, "nothing.example");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->domain, PLMFilterManagerErrorDomain);
  EXPECT_EQ(failed.error->message, "DNS error");
  EXPECT_EQ(failed.evaluatedAddress, "DNS error");
  EXPECT_TRUE(failed.triggeredDNS);
  EXPECT_EQ(failed.duration, 0);
}

TEST_F(FilterLookupTest, HostOnlyLookupNeverResolves) {
  setInOrder(true);
  auto manager = PLMFilterManager::create(0, resolver_);
  struct Case {
    const char* name;
    const char* line;
  };
  for (Case c : {Case{"x.a.b.c", "host-suffix, b.c, proxy"}, Case{"v4.example", "NONE"}, Case{"10.1.2.3", "NONE"}}) {
    std::promise<std::string> done;
    manager->filterForDomainWithoutQuery(c.name, [&](std::optional<PLMError> error, PLMFilterManager::FilterPtr f) {
      EXPECT_FALSE(error);
      done.set_value(f ? f->filterConfigurationString() : "NONE");
    });
    EXPECT_EQ(done.get_future().get(), c.line) << c.name;
  }
  EXPECT_EQ(resolver_->asked, 0);
}

}  // namespace
