#pragma once
// The fixture of the resolver tests: a resolver over the namespace's test addresses,
// its cache in a temporary folder, the log captured.
#include <gtest/gtest.h>

#include <filesystem>

#include "DNSTestSupport.h"

namespace plm::test {

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dnsNamespace().empty());
    PLM_REQUIRE_DNSPYTHON();
    char pattern[] = "/tmp/plm-dns-resolver-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    if (resolver_) drain(*resolver_);
    resolver_.reset();
    log_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A resolver with these [dns] lines on this network; the cache in the file unless
  // `inMemory`.
  PLMDomainResolver& start(const std::vector<std::string>& lines, TestNetwork network = {}, bool inMemory = false) {
    return startWithSettings(settingsFromLines(lines), std::move(network), inMemory);
  }
  PLMDomainResolver& startWithSettings(PLMDNSSettings settings, TestNetwork network = {}, bool inMemory = false) {
    settings_ = std::make_shared<PLMDNSSettings>(std::move(settings));
    auto environment = testEnvironment(settings_, std::move(network), inMemory ? "" : dir_);
    if (transactionIDs_) environment.transactionID = transactionIDs_;
    environment.cacheWriteDelay = cacheWriteDelay_;
    resolver_ = PLMDomainResolver::create(std::move(environment));
    return *resolver_;
  }
  FamilyResult A(const std::string& name, bool ignoreCache = false) {
    return lookup(*resolver_, PLMDNSFamily::IPv4, name, ignoreCache);
  }
  FamilyResult AAAA(const std::string& name, bool ignoreCache = false) {
    return lookup(*resolver_, PLMDNSFamily::IPv6, name, ignoreCache);
  }
  static FixtureServer::Options server(int n, const std::string& mode = "answer",
                                       std::vector<std::array<std::string, 4>> records = {}, int delay = 0) {
    FixtureServer::Options o;
    o.address = testIPv4(n);
    o.mode = mode;
    o.records = std::move(records);
    o.delayMilliseconds = delay;
    return o;
  }

  std::string dir_;
  std::unique_ptr<LogCapture> log_;
  std::shared_ptr<PLMDNSSettings> settings_;
  std::shared_ptr<PLMDomainResolver> resolver_;
  // The resolver's source of query identifiers, when a test gives one.
  std::function<std::optional<uint16_t>()> transactionIDs_;
  // How long answers wait before the cache file gets them, when a test says.
  std::optional<std::chrono::milliseconds> cacheWriteDelay_;
};

#define PLM_START_SERVER(var, options) \
  FixtureServer var(options);          \
  ASSERT_TRUE(var.ready()) << "the fixture server " #var " did not start"

}  // namespace plm::test
