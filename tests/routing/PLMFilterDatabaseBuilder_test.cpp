#include "routing/PLMFilterDatabaseBuilder.h"

#include <sys/stat.h>

#include "RoutingTestSupport.h"
#include "routing/PLMFilterPoolTables.h"

namespace {

using plm::test::routingConfiguration;

class FilterDatabaseBuilderTest : public plm::test::RoutingTest {
 protected:
  // The only database file of filter_pool.
  static std::string onlyDatabase() {
    std::string pool = PLMFileManager::filterPoolDatabaseURL();
    std::vector<std::string> found;
    for (const auto& name : PLMFiles::listDirectory(pool).value_or(std::vector<std::string>{})) {
      found.push_back(PLMFiles::joinPath(pool, name));
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? "" : found.front();
  }
  // Rows as the sqlite3 program prints them.
  static std::string sql(const std::string& database, const std::string& statement) {
    std::string out;
    EXPECT_EQ(plm::test::runCommand("sqlite3 -separator '|' '" + database + "' \"" + statement + "\" 2>&1", &out), 0)
        << out;
    return out;
  }
  static std::string rowsOf(const std::string& database, const char* table) {
    return sql(database, std::string("SELECT type, param, policy, description, ifnull(resource_tag,'NULL'), "
                                     "order_id FROM ") +
                             table + " ORDER BY id");
  }
};

TEST_F(FilterDatabaseBuilderTest, EveryRuleKindLandsInItsTableAndTheSqliteProgramReadsIt) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  ASSERT_TRUE(useConfiguration(
      routingConfiguration("host, Example.COM, direct\n"
                           "host, example.com, reject\n"        // same parameter: dropped, counted
                           "host-suffix, example.com, proxy\n"  // another kind: kept
                           "domain-suffix, b.example, direct\n"
                           "host-wildcard, a*b?c.example, reject\n"
                           "host-keyword, tracker, reject\n"
                           "user-agent, Agent*/1.?, direct\n"
                           "-host, disabled.example, reject\n"  // disabled: neither stored nor counted
                           "-host, b.example, reject\n"
                           "ip-cidr, 10.0.0.0/8, direct\n"
                           "ip-cidr, 10.1.0.0/16, reject\n"  // inside 10/8: dropped, not counted
                           "ip-cidr, 10.0.0.1/8, reject\n"   // the same block written otherwise: dropped, not counted
                           "ip-cidr, 10.0.0.0/8, proxy\n"    // the same text: a duplicate
                           "ip6-cidr, 2001:db8::/32, direct\n"
                           "ip6-cidr, 2001:db8:1::/48, reject\n"  // inside: dropped
                           "geoip, DE, reject\n"
                           "ip-asn, 13335, proxy\n"
                           "final, direct\n")));
  int64_t duplicates = -1;
  double stamp = buildDatabase(&duplicates);
  EXPECT_EQ(duplicates, 2);
  std::string db = onlyDatabase();
  EXPECT_EQ(PLMFiles::lastPathComponent(db).rfind("v3-2-", 0), 0u);
  EXPECT_NEAR(PLMFiles::creationDate(db)->unixSeconds(), stamp, 1e-6);
  EXPECT_TRUE(PLMFiles::isExcludedFromBackup(db));

  EXPECT_EQ(sql(db, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'filter_pool_%' ORDER BY rowid"),
            "filter_pool_host_table\nfilter_pool_host_suffix_table\nfilter_pool_host_wildcard_table\n"
            "filter_pool_host_keyword_table\nfilter_pool_user_agent_table\nfilter_pool_ipv4_cidr_table\n"
            "filter_pool_ipv6_cidr_table\nfilter_pool_ip_country_table\nfilter_pool_ip_asn_table\n");
  EXPECT_EQ(
      sql(db, "SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND name LIKE 'search_%' ORDER BY name"),
      "search_host_index|filter_pool_host_table\n"
      "search_host_keyword_index|filter_pool_host_keyword_table\n"
      "search_host_suffix_index|filter_pool_host_suffix_table\n"
      "search_host_wildcard_index|filter_pool_host_wildcard_table\n"
      "search_ip_asn_index|filter_pool_ip_asn_table\n"
      "search_ip_country_index|filter_pool_ip_country_table\n"
      "search_ipv4_cidr_index|filter_pool_ipv4_cidr_table\n"
      "search_ipv6_cidr_index|filter_pool_ipv6_cidr_table\n"
      "search_user_agent_index|filter_pool_user_agent_table\n");
  EXPECT_EQ(sql(db, "PRAGMA page_size"), "4096\n");

  EXPECT_EQ(rowsOf(db, "filter_pool_host_table"), "1|example.com|direct|host, example.com, direct|NULL|1\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_suffix_table"),
            "2|example.com|proxy|host-suffix, example.com, proxy|NULL|3\n"
            "2|b.example|direct|host-suffix, b.example, direct|NULL|4\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_wildcard_table"),
            "3|a%b_c.example|reject|host-wildcard, a*b?c.example, reject|NULL|5\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_keyword_table"), "4|tracker|reject|host-keyword, tracker, reject|NULL|6\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_user_agent_table"), "5|Agent%/1._|direct|user-agent, Agent*/1.?, direct|NULL|7\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_ipv4_cidr_table"), "6|10.0.0.0/8|direct|ip-cidr, 10.0.0.0/8, direct|NULL|10\n");
  EXPECT_EQ(sql(db, "SELECT min_ip, max_ip FROM filter_pool_ipv4_cidr_table"), "167772160|184549375\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_ipv6_cidr_table"),
            "7|2001:db8::/32|direct|ip6-cidr, 2001:db8::/32, direct|NULL|14\n");
  EXPECT_EQ(sql(db, "SELECT hex(min_ip), hex(max_ip) FROM filter_pool_ipv6_cidr_table"),
            "20010DB8000000000000000000000000|20010DB8FFFFFFFFFFFFFFFFFFFFFFFF\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_ip_country_table"), "8|de|reject|geoip, de, reject|NULL|16\n");
  EXPECT_EQ(sql(db, "SELECT param, typeof(param) FROM filter_pool_ip_asn_table"), "13335|integer\n");
}

TEST_F(FilterDatabaseBuilderTest, QuotesInRulesAreStoredAsTheyAre) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  // Parameters and descriptions go in as bound values: a quote is a character of the
  // rule, never the end of the statement's text.
  ASSERT_TRUE(
      useConfiguration(routingConfiguration("host, o'neil.example, direct\n"
                                            "host-suffix, it's.example, reject\n"
                                            "host-keyword, k'w, proxy\n"
                                            "host-wildcard, *.wild'card.example, direct\n"
                                            "user-agent, Agent'*, reject\n"
                                            "host, x');drop table filter_pool_host_table;--, reject\n"
                                            "final, direct\n")));
  int64_t duplicates = -1;
  buildDatabase(&duplicates);
  EXPECT_EQ(duplicates, 0);
  const std::string db = onlyDatabase();
  EXPECT_EQ(rowsOf(db, "filter_pool_host_table"),
            "1|o'neil.example|direct|host, o'neil.example, direct|NULL|1\n"
            "1|x');drop table filter_pool_host_table;--|reject|host, x');drop table filter_pool_host_table;--, "
            "reject|NULL|6\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_suffix_table"),
            "2|it's.example|reject|host-suffix, it's.example, reject|NULL|2\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_keyword_table"), "4|k'w|proxy|host-keyword, k'w, proxy|NULL|3\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_host_wildcard_table"),
            "3|%.wild'card.example|direct|host-wildcard, *.wild'card.example, direct|NULL|4\n");
  EXPECT_EQ(rowsOf(db, "filter_pool_user_agent_table"), "5|Agent'%|reject|user-agent, Agent'*, reject|NULL|5\n");
}

TEST_F(FilterDatabaseBuilderTest, DuplicatesAndBlocksInsideEarlierBlocks) {
  struct Case {
    const char* filters;
    int64_t duplicates;
    const char* ipv4Params;  // the stored ip-cidr parameters
  };
  const Case cases[] = {
      {"", 0, ""},
      {"host, a.example, direct\nhost, a.example, reject\n", 1, ""},
      {"host, a.example, direct\nhost-suffix, a.example, direct\n", 0, ""},
      {"ip-cidr, 10.0.0.0/8, direct\nip-cidr, 10.1.0.0/16, reject\n", 0, "10.0.0.0/8\n"},
      {"ip-cidr, 10.1.0.0/16, reject\nip-cidr, 10.0.0.0/8, direct\n", 0, "10.1.0.0/16\n10.0.0.0/8\n"},
      {"ip-cidr, 10.0.0.0/8, direct\nip-cidr, 10.0.0.1/8, direct\n", 0, "10.0.0.0/8\n"},
      {"ip-cidr, 0.0.0.0/0, direct\nip-cidr, 192.0.2.0/24, direct\nip-cidr, 1.1.1.1/32, reject\n", 0, "0.0.0.0/0\n"},
      {"ip-cidr, 192.0.2.1/32, direct\nip-cidr, 192.0.2.2/32, direct\nip-cidr, 192.0.2.0/31, direct\n", 0,
       "192.0.2.1/32\n192.0.2.2/32\n192.0.2.0/31\n"},
      // The IP kinds share one set of parameters.
      {"geoip, us, direct\nip-asn, 64500, direct\nip-asn, 64500, reject\n", 1, ""},
      {"host, a.example, direct\n-host, a.example, reject\n", 0, ""},
  };
  PLM_REQUIRE_PROGRAM("sqlite3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters);
    PLMFiles::removeItem(PLMFileManager::filterPoolDatabaseURL());
    ASSERT_TRUE(useConfiguration(routingConfiguration(std::string(c.filters) + "final, direct\n")));
    int64_t duplicates = -1;
    buildDatabase(&duplicates);
    EXPECT_EQ(duplicates, c.duplicates);
    std::string db = onlyDatabase();
    EXPECT_EQ(sql(db, "SELECT param FROM filter_pool_ipv4_cidr_table ORDER BY id"), c.ipv4Params);
  }
}

TEST_F(FilterDatabaseBuilderTest, RemoteRulesCarryTheirResourceTag) {
  PLM_REQUIRE_PROGRAM("sqlite3");
  const std::string url = "https://rules.example/list.txt";
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      PLMFileManager::remoteFilterCacheDirectoryURL() + "/" + *PLMFileManager::MD5FromString(url),
      std::string("host-suffix, remote.example, reject\n")));
  ASSERT_TRUE(useConfiguration("[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n" + url +
                               ", tag=Remote, enabled=true\n[rewrite_remote]\n[server_local]\n[filter_local]\n"
                               "host, local.example, direct\nfinal, direct\n[rewrite_local]\n[mitm]\n"));
  buildDatabase();
  std::string db = onlyDatabase();
  EXPECT_EQ(sql(db, "SELECT param, ifnull(resource_tag,'NULL') FROM filter_pool_host_suffix_table"),
            "remote.example|Remote\n");
  EXPECT_EQ(sql(db, "SELECT param, ifnull(resource_tag,'NULL') FROM filter_pool_host_table"), "local.example|NULL\n");
}

TEST_F(FilterDatabaseBuilderTest, AFailedBuildIsReportedAndLeavesNothingBehind) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("host, a.example, direct\nfinal, direct\n")));
  // A plain file where the pool folder belongs: nothing can be created in it.
  std::string pool = PLMFileManager::filterPoolDatabaseURL();
  ASSERT_TRUE(PLMFiles::removeItem(pool));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(pool, std::string("not a folder")));
  double stamp = 42;
  PLMError error;
  EXPECT_EQ(PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(
                *PLMConfigurationManager::sharedManager().rules().filters(), &stamp, &error),
            -1);
  EXPECT_EQ(stamp, 42);
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(PLMFiles::readText(pool), "not a folder");
}

TEST_F(FilterDatabaseBuilderTest, ReuseNeedsTheNewestDatabaseToBeNewerThanTheConfigurationAndTagged) {
  ASSERT_TRUE(useConfiguration(routingConfiguration("final, direct\n")));
  std::string conf = *PLMFileManager::configurationFileURLForName("default.conf");
  double stamp = buildDatabase();
  std::string db = onlyDatabase();
  struct Case {
    double confOffset;  // seconds of the configuration's change relative to the database
    bool reusable;
  };
  for (Case c : {Case{-10, true}, Case{0, false}, Case{10, false}}) {
    SCOPED_TRACE(c.confOffset);
    ASSERT_TRUE(PLMFiles::setModificationDate(conf, PLMDate::fromUnix(stamp + c.confOffset)));
    double reported = 0;
    EXPECT_EQ(PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(&reported), c.reusable);
    EXPECT_EQ(reported, c.reusable ? stamp : 0);
  }
  // A newer file without the format tag hides the tagged one.
  ASSERT_TRUE(PLMFiles::setModificationDate(conf, PLMDate::fromUnix(stamp - 10)));
  std::string other = PLMFiles::joinPath(PLMFileManager::filterPoolDatabaseURL(), "v2-old.db");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(other, std::string("x")));
  PLMFiles::setCreationDate(other, PLMDate::fromUnix(stamp + 5));
  EXPECT_FALSE(PLMFilterDatabaseBuilder::creationDateOfLatestFilterDatabase());
  EXPECT_FALSE(PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(nullptr));
}

}  // namespace
