#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "platform/PLMNotificationCenter.h"

using plm::test::configurationOf;

namespace {

// Resources: an inserted rewrite resource, an inserted filter resource, a filter
// resource forcing a policy, and a rewrite resource without a cache.
const std::map<std::string, std::string> kSections = {
    {"filter_remote",
     "https://f.test/in, tag=FIn, inserted-resource=true\n"
     "https://f.test/forced, tag=Forced, force-policy=PROXY\n"},
    {"rewrite_remote", "https://r.test/in, tag=RIn, inserted-resource=true\nhttps://r.test/none, tag=None\n"},
    {"filter_local",
     "host, local.test, direct\n-host-suffix, off.test, direct\nuser-agent, App*, reject\n"
     "final, direct\nfinal, reject\nhost-keyword, after, direct\n"},
};

std::vector<std::string> lines(const PLMEntryList<PLMFilter>& filters) {
  std::vector<std::string> out;
  for (auto& f : *filters) out.push_back(std::to_string(f->loadedIndex()) + " " + f->filterConfigurationString());
  return out;
}

template <class Base>
class FilterFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    Base::writeConfiguration(configurationOf(kSections));
    Base::writeFilterCache("https://f.test/in", "host, in1.test, A\nhost-wildcard, *.in.test, A\nnot a filter\n");
    Base::writeFilterCache("https://f.test/forced", "ip-cidr, 1.0.0.0/8, B\nfinal, B\n");
    Base::writeFilterCache("https://r.test/in", "host, rw.test, C\n", true);
    PLMError error;
    ASSERT_TRUE(Base::manager().entries().reloadRemoteFiltersWithError(&error)) << error.message;
    ASSERT_TRUE(Base::manager().entries().reloadRemoteRewritesWithError(&error)) << error.message;
  }
};

using PLMFilterSectionsTest = FilterFixture<plm::test::ConfigTest>;
using PLMFilterSectionsTunnelTest = FilterFixture<plm::test::TunnelConfigTest>;
using PLMFilterSectionsIntentsTest = FilterFixture<plm::test::IntentsConfigTest>;

}  // namespace

TEST_F(PLMFilterSectionsTest, ApplicationKeepsEverythingInLoadOrder) {
  PLMError error;
  ASSERT_TRUE(manager().rules().reloadFiltersWithError(&error)) << error.message;
  // Inserted rewrite resource, inserted filter resource, [filter_local], the others;
  // the second final consumes a load number and is dropped.
  EXPECT_EQ(lines(manager().rules().filters()), (std::vector<std::string>{
                                                    "1 host, rw.test, C",
                                                    "2 host, in1.test, A",
                                                    "3 host-wildcard, *.in.test, A",
                                                    "4 host, local.test, direct",
                                                    "5 -host-suffix, off.test, direct",
                                                    "6 user-agent, App*, reject",
                                                    "7 final, direct",
                                                    "9 host-keyword, after, direct",
                                                    "10 ip-cidr, 1.0.0.0/8, proxy",
                                                    "11 final, proxy",
                                                }));
  auto filters = manager().rules().filters();
  EXPECT_EQ((*filters)[9]->remoteResourceURL(), "https://f.test/forced");
  EXPECT_TRUE((*filters)[9]->forcedPolicy());
  EXPECT_EQ((*filters)[9]->remoteResourceTag(), "Forced");
  EXPECT_FALSE((*filters)[1]->forcedPolicy());

  // One holder per source, in the same order; the rewrite resource without a cache
  // gets no filter holder.
  auto separated = manager().rules().separatedFilters();
  ASSERT_EQ(separated->size(), 4u);
  EXPECT_EQ((*separated)[0]->remoteResource()->tag(), "RIn");
  EXPECT_EQ((*separated)[0]->resourceType(), 2u);
  EXPECT_EQ((*separated)[1]->filterContents().size(), 2u);
  EXPECT_FALSE((*separated)[2]->remoteResource());
  EXPECT_EQ((*separated)[2]->filterContents().size(), 5u);
  EXPECT_EQ((*separated)[3]->remoteResource()->tag(), "Forced");
}

TEST_F(PLMFilterSectionsTunnelTest, TunnelKeepsFinalAndEnabledNonDatabaseFilters) {
  PLMError error;
  ASSERT_TRUE(manager().rules().reloadFiltersWithError(&error)) << error.message;
  // No cache is read; host, suffix, wildcard, keyword, user-agent and CIDR kinds come
  // from the filter database. Load numbers count the local lines only.
  EXPECT_EQ(lines(manager().rules().filters()), (std::vector<std::string>{"4 final, direct"}));
  EXPECT_TRUE(manager().rules().separatedFilters()->empty());
}

// Every one of the nine database kinds stays out of the tunnel's list, disabled or not.
TEST_F(PLMFilterSectionsTunnelTest, TunnelDropsEveryDatabaseKind) {
  writeConfiguration(configurationOf({{"filter_local",
                                       "host, a.test, direct\nhost-suffix, b.test, direct\n"
                                       "host-wildcard, *.c.test, direct\nhost-keyword, d, direct\n"
                                       "user-agent, App*, direct\nip-cidr, 10.0.0.0/8, direct\n"
                                       "ip6-cidr, 2001:db8::/32, direct\ngeoip, cn, direct\n"
                                       "ip-asn, 13335, direct\n-geoip, us, direct\nfinal, reject\n"}}));
  PLMError error;
  ASSERT_TRUE(manager().rules().reloadFiltersWithError(&error)) << error.message;
  EXPECT_EQ(lines(manager().rules().filters()), (std::vector<std::string>{"11 final, reject"}));
}

TEST_F(PLMFilterSectionsIntentsTest, IntentsKeepFiltersWithoutSeparatedLists) {
  ASSERT_TRUE(manager().rules().reloadFiltersWithError(nullptr));
  EXPECT_EQ(manager().rules().filters()->size(), 10u);
  EXPECT_EQ((*manager().rules().filters())[3]->loadedIndex(), 4);
  EXPECT_TRUE(manager().rules().separatedFilters()->empty());
}

TEST_F(PLMFilterSectionsTest, FinalFilterIsRequiredAndBadLinesFail) {
  PLMError error;
  writeConfiguration(configurationOf({{"filter_local", "host, a.test, direct\n"}}));
  writeFilterCache("https://f.test/in", "final, direct\n");
  EXPECT_FALSE(manager().rules().reloadFiltersWithError(&error));
  EXPECT_EQ(error.code, 22);
  EXPECT_EQ(error.message, "The filters have no final filter");
  EXPECT_TRUE(manager().rules().filters()->empty());

  writeConfiguration(configurationOf({{"filter_local", "host, a.test\nfinal, direct\n"}}));
  EXPECT_FALSE(manager().rules().reloadFiltersWithError(&error));
  EXPECT_EQ(error.message,
            "Configuration error: a filter line is \"type, value, policy\" (a final filter \"final, policy\"), line 9, "
            "host, a.test");
  EXPECT_TRUE(manager().rules().separatedFilters()->empty());
}

TEST_F(PLMFilterSectionsTest, ManyHostWildcardsWarnButLoad) {
  plm::test::NotificationRecorder recorder;
  // One wildcard comes from the inserted filter resource's cache.
  for (int local : {199, 200}) {
    std::string body;
    for (int i = 0; i < local; i++) body += "host-wildcard, *.w" + std::to_string(i) + ".test, direct\n";
    writeConfiguration(
        configurationOf({{"filter_remote", kSections.at("filter_remote")},
                         {"filter_local", body + "-host-wildcard, *.off.test, direct\nfinal, direct\n"}}));
    recorder.clear();
    ASSERT_TRUE(manager().rules().reloadFiltersWithError(nullptr));
    EXPECT_EQ(recorder.posted.size(), local == 200 ? 1u : 0u) << local;
    EXPECT_EQ(recorder.improperSettings, local == 200 ? 1 : 0) << local;
  }
}

namespace {

const std::map<std::string, std::string> kRewriteSections = {
    {"rewrite_remote",
     "https://r.test/in, tag=RIn, inserted-resource=true\nhttps://r.test/late, tag=Late\n"
     "https://r.test/none, tag=None\n"},
    {"rewrite_local",
     "^https://a\\.test url reject\n^https://a\\.test url script-request-body s.js\n"
     "^https://a\\.test url response-body a response-body b\n^https://off\\.test -url reject\n"
     "^https://h\\.test X-A url-and-header reject\n"},
};

std::vector<std::string> rewriteLines(const PLMEntryList<PLMRewrite>& rewrites) {
  std::vector<std::string> out;
  for (auto& r : *rewrites) out.push_back(r->description());
  return out;
}

template <class Base>
class RewriteFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    Base::writeConfiguration(configurationOf(kRewriteSections));
    Base::writeRewriteCache("https://r.test/in", "hostname = in.test\n^https://h\\.test X-A url-and-header reject\n");
    Base::writeRewriteCache("https://r.test/late",
                            "^https://a\\.test url reject\n^https://late\\.test -url script-response-body s.js\n"
                            "^https://late\\.test url script-response-body s.js\n");
    ASSERT_TRUE(Base::manager().entries().reloadRemoteRewritesWithError(nullptr));
  }
};

using PLMRewriteSectionsTest = RewriteFixture<plm::test::ConfigTest>;
using PLMRewriteSectionsTunnelTest = RewriteFixture<plm::test::TunnelConfigTest>;

}  // namespace

TEST_F(PLMRewriteSectionsTest, ApplicationKeepsRepeatsAndDisabledRewrites) {
  PLMError error;
  ASSERT_TRUE(manager().rules().reloadRewritesWithError(&error)) << error.message;
  EXPECT_EQ(rewriteLines(manager().rules().rewrites()), (std::vector<std::string>{
                                                            "^https://h\\.test X-A url-and-header reject",
                                                            "^https://a\\.test url reject",
                                                            "^https://a\\.test url script-request-body s.js",
                                                            "^https://a\\.test url response-body a response-body b",
                                                            "^https://off\\.test -url reject",
                                                            "^https://h\\.test X-A url-and-header reject",
                                                            "^https://a\\.test url reject",
                                                            "^https://late\\.test -url script-response-body s.js",
                                                            "^https://late\\.test url script-response-body s.js",
                                                        }));
  auto first = (*manager().rules().rewrites())[0];
  EXPECT_EQ(first->remoteResourceURL(), "https://r.test/in");
  EXPECT_EQ(first->remoteResourceTag(), "RIn");
  // Holders: inserted resource, local section, then each other resource, the one
  // without a cache included (empty).
  auto separated = manager().rules().separatedRewrites();
  ASSERT_EQ(separated->size(), 4u);
  EXPECT_EQ((*separated)[1]->rewriteContents().size(), 5u);
  EXPECT_EQ((*separated)[3]->remoteResource()->tag(), "None");
  EXPECT_TRUE((*separated)[3]->rewriteContents().empty());
}

TEST_F(PLMRewriteSectionsTunnelTest, TunnelDropsDisabledAndRepeatedRewrites) {
  ASSERT_TRUE(manager().rules().reloadRewritesWithError(nullptr));
  // The first rewrite of a key and direction wins, in resource then line order; the
  // action plays no part in the key.
  EXPECT_EQ(rewriteLines(manager().rules().rewrites()), (std::vector<std::string>{
                                                            "^https://h\\.test X-A url-and-header reject",
                                                            "^https://a\\.test url reject",
                                                            "^https://a\\.test url response-body a response-body b",
                                                            "^https://late\\.test url script-response-body s.js",
                                                        }));
  // Only script rewrites of a resource carry its tag in the tunnel.
  auto rewrites = manager().rules().rewrites();
  EXPECT_FALSE((*rewrites)[0]->remoteResourceTag());
  EXPECT_EQ((*rewrites)[3]->remoteResourceTag(), "Late");
  EXPECT_TRUE(manager().rules().separatedRewrites()->empty());
}

TEST_F(PLMRewriteSectionsTest, BadLine) {
  PLMError error;
  writeConfiguration(configurationOf({{"rewrite_local", "^x nonsense\n"}}));
  EXPECT_FALSE(manager().rules().reloadRewritesWithError(&error));
  EXPECT_EQ(error.message,
            "Configuration error: a rewrite line is \"<URL pattern> url <action> <arguments>\" (\"-url\" when switched "
            "off), or the url-and-header form, line 11, ^x nonsense");
  EXPECT_TRUE(manager().rules().rewrites()->empty());
  EXPECT_FALSE(
      manager().validation().validateConfiguration(configurationOf({{"rewrite_local", "^x nonsense\n"}}), &error));
  EXPECT_EQ(error.message,
            "Configuration error: a rewrite line is \"<URL pattern> url <action> <arguments>\" (\"-url\" when switched "
            "off), or the url-and-header form, line 11, ^x nonsense");
}
