#pragma once
// Shared fixture of the routing tests: a fresh home per case holding a configuration,
// its filter database, and managers made afresh from it.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMMMDB.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "routing/PLMDomainResolving.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyManager.h"

namespace plm::test {

// A policy route as the screens show it: "proxy -> A".
inline std::string joined(const std::vector<std::string>& route) {
  std::string out;
  for (const auto& name : route) out += (out.empty() ? "" : " -> ") + name;
  return out;
}

// Answers from a table; names it does not hold resolve to nothing. Counts the asks.
class FakeResolver : public PLMDomainResolving {
 public:
  std::map<std::string, Answer> answers;
  int asked = 0;
  void resolveIPAddressForDomain(const std::string& domain, Completion completion) override {
    asked++;
    auto it = answers.find(domain);
    Answer answer = it == answers.end() ? Answer() : it->second;
    // Another thread, as a real resolver answers on its own queue.
    std::thread([completion = std::move(completion), answer] { completion(answer); }).detach();
  }
  void add(const std::string& name, const std::string& v4, const std::string& v6 = "") {
    Answer a;
    if (!v4.empty()) a.ipv4Addresses = v4, a.ipv4Server = "192.0.2.53";
    if (!v6.empty()) a.ipv6Addresses = v6, a.ipv6Server = "192.0.2.53";
    answers[name] = a;
  }
};

// A whole configuration with these filter lines, policies and servers.
inline std::string routingConfiguration(const std::string& filters, const std::string& policies = "",
                                        const std::string& servers = "") {
  return "[general]\n[dns]\n[policy]\n" + policies + "[server_remote]\n[filter_remote]\n[rewrite_remote]\n" +
         "[server_local]\n" + servers + "[filter_local]\n" + filters + "[rewrite_local]\n[mitm]\n";
}

class RoutingTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);  // rule based
    PLMMMDB::sharedDB();
    PLMMMDB::closeDatabases();
  }
  void TearDown() override {
    PLMMMDB::closeDatabases();
    PLMConfigurationManager::sharedManager().discardHeldValues();
    HomeTest::TearDown();
  }

  // Writes and loads the configuration; false (with the reason printed) when it is refused.
  static bool useConfiguration(const std::string& text) {
    auto path = *PLMFileManager::configurationFileURLForName("default.conf");
    EXPECT_TRUE(PLMFiles::writeFileAtomically(path, text));
    auto& manager = PLMConfigurationManager::sharedManager();
    manager.discardHeldValues();
    PLMError error;
    bool loaded = manager.reloadDefaultConfigurationWithError(&error);
    EXPECT_TRUE(loaded) << error.message;
    return loaded;
  }

  // Builds the filter database of the loaded configuration; answers its time stamp.
  static double buildDatabase(int64_t* duplicates = nullptr) {
    double stamp = 0;
    PLMError error;
    int64_t result = PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(
        *PLMConfigurationManager::sharedManager().rules().filters(), &stamp, &error);
    EXPECT_GE(result, 0) << error.message;
    if (duplicates) *duplicates = result;
    return stamp;
  }

  static void setInOrder(bool inOrder) { PLMUserDefaults::group()->setBool(kPLMFilterMatchOptimization, !inOrder); }

  static PLMFilterLookupResult lookup(PLMFilterManager& manager, const std::string& target,
                                      std::optional<std::string> headerHost = std::nullopt,
                                      std::optional<std::string> userAgent = std::nullopt,
                                      std::shared_ptr<const PLMFilter> specific = nullptr) {
    std::promise<PLMFilterLookupResult> done;
    auto answer = done.get_future();
    manager.filterForTargetAddress(target, headerHost, userAgent, std::move(specific),
                                   [&done](const PLMFilterLookupResult& r) { done.set_value(r); });
    return answer.get();
  }

  // The line of the matched filter, or "NONE".
  static std::string lineOf(const PLMFilterLookupResult& result) {
    return result.filter ? result.filter->filterConfigurationString() : "NONE";
  }

  static PLMPolicyRoute route(PLMPolicyManager& manager, const std::string& policy,
                              const std::string& target = "example.com") {
    auto filter = PLMFilter::filterWithConfigurationString("final, " + policy, 0);
    std::promise<PLMPolicyRoute> done;
    auto answer = done.get_future();
    manager.policyRouteForTarget(target, filter, [&done](const PLMPolicyRoute& r) { done.set_value(r); });
    return answer.get();
  }

  // Writes a MaxMind database with Debian's writer ("<network>=<value>" entries).
  std::string writeMMDB(const std::string& name, const std::string& type, const std::string& entries) {
    std::string path = home_->path() + "/" + name;
    std::string command = "perl '" + checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + path + "' '" +
                          type + "' " + entries + " 2>&1";
    std::string output;
    EXPECT_EQ(runCommand(command, &output), 0)
        << "writing a test database needs Debian's libmaxmind-db-writer-perl: " << output;
    return path;
  }
  // Country and AS databases for the IP rule tests, opened in this process.
  void installGeoIP(const std::string& countries, const std::string& systems) {
    auto copy = [](const std::string& from, const std::string& to) {
      auto bytes = PLMFiles::readFile(from);
      ASSERT_TRUE(bytes);
      ASSERT_TRUE(PLMFiles::writeFile(to, bytes->data(), bytes->size()));
    };
    copy(writeMMDB("c.mmdb", "GeoLite2-Country", countries),
         PLMFileManager::MMDBDirectoryURL() + "/GeoLite2-Country.mmdb");
    copy(writeMMDB("a.mmdb", "GeoLite2-ASN", systems), PLMFileManager::ASNMMDBDirectoryURL() + "/GeoLite2-ASN.mmdb");
    PLMMMDB::openDatabases();
  }
};

}  // namespace plm::test
