#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "config/PLMConfigurationTextEntries.h"
#include "entries/PLMDNSServer.h"

using plm::test::configurationOf;

namespace {
class PLMDNSSectionTest : public plm::test::ConfigTest {};
class PLMInterceptionTest : public plm::test::ConfigTest {};
class PLMInterceptionTunnelTest : public plm::test::TunnelConfigTest {};
}  // namespace

TEST_F(PLMDNSSectionTest, EntriesSwitchesAndFingerprint) {
  std::string dns =
      "server = 192.0.2.53\nno-system\nprefer-doh3\ncircumvent-ipv4-answer = 1.2.3.4, , 1.2.3.4, 5.6.7.8\n"
      "doh-server = https://a.test/dns-query, https://b.test/q, https://c.test/q\n"
      "doh-server = /corp.lan/https://d.test/dns-query\n";
  writeConfiguration(configurationOf({{"dns", dns}}));
  PLMError error;
  ASSERT_TRUE(manager().dns().reloadDNSServersWithError(&error)) << error.message;
  auto entries = manager().dns().DNSServers();
  ASSERT_EQ(entries->size(), 3u);
  // Three URLs and a domain-limited DoH server: the newest platform's rules.
  EXPECT_EQ((*entries)[1]->serverType(), 10u);
  EXPECT_EQ((*entries)[1]->dohURLArray()->size(), 3u);
  EXPECT_FALSE(manager().dns().systemDNSEnabled());
  EXPECT_TRUE(manager().dns().IPv6Enabled());
  EXPECT_TRUE(manager().dns().DoH3Enabled());
  EXPECT_EQ(manager().dns().circumventIPv4AnswerList(), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_TRUE(manager().dns().circumventIPv6AnswerList().empty());
  std::string fingerprint = manager().dns().hashOfDNSSection();
  EXPECT_EQ(fingerprint.size(), 64u);

  // Comments, blank lines and blanks at the ends of lines leave the fingerprint alone.
  writeConfiguration(configurationOf({{"dns", "; resolvers\n\n  " + dns.substr(0, 20) + "  \n" + dns.substr(20)}}));
  ASSERT_TRUE(manager().dns().reloadDNSServersWithError(nullptr));
  EXPECT_EQ(manager().dns().hashOfDNSSection(), fingerprint);
  // Changing an entry changes it.
  writeConfiguration(configurationOf({{"dns", "server = 192.0.2.54\n" + dns.substr(20)}}));
  ASSERT_TRUE(manager().dns().reloadDNSServersWithError(nullptr));
  EXPECT_NE(manager().dns().hashOfDNSSection(), fingerprint);
}

TEST_F(PLMDNSSectionTest, FailuresStoreTheFailureValues) {
  struct Case {
    std::string dns;
    std::string message;
  } cases[] = {
      {"no-system\nNo-System\n",
       "Configuration error: \"No-System\" is not a [dns] line: it begins with server, address, alias, doh-server or "
       "doq-server, line 5, No-System"},
      {"circumvent-ipv4-answers = 1.2.3.4\n",
       "Configuration error: the line is \"circumvent-ipv4-answer = <addresses>\", line 4, circumvent-ipv4-answers = "
       "1.2.3.4"},
      {"circumvent-ipv6-answer = ::1\ncircumvent-ipv6-answer = ::2\n",
       "Configuration error, duplicated field, line 5, circumvent-ipv6-answer = ::2"},
      {"doh-server = https://a.test/q\nno-ipv6\ndoh-server = https://b.test/q\n",
       "ERROR_CONFIGURATION_MULTI_DOH_GRAMMAR"},
  };
  for (auto& c : cases) {
    writeConfiguration(configurationOf({{"dns", "no-system\nno-ipv6\nprefer-doh3\nserver = 192.0.2.53\n"}}));
    ASSERT_TRUE(manager().dns().reloadDNSServersWithError(nullptr));
    ASSERT_FALSE(manager().dns().IPv6Enabled());
    writeConfiguration(configurationOf({{"dns", "prefer-doh3\n" + c.dns}}));
    PLMError error;
    EXPECT_FALSE(manager().dns().reloadDNSServersWithError(&error)) << c.dns;
    if (c.message.starts_with("ERROR_")) {
      EXPECT_EQ(error.message, PLMConfigurationError::localized(c.message) + ", line 6, doh-server = https://b.test/q");
    } else {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_TRUE(manager().dns().systemDNSEnabled());
    EXPECT_TRUE(manager().dns().IPv6Enabled());
    EXPECT_FALSE(manager().dns().DoH3Enabled());
    EXPECT_EQ(manager().dns().hashOfDNSSection(), "");
    EXPECT_TRUE(manager().dns().DNSServers()->empty());
  }
}

TEST_F(PLMInterceptionTest, HostNamesFromResourcesAndSection) {
  writeConfiguration(configurationOf({
      {"rewrite_remote", "https://r.test/late, tag=L\nhttps://r.test/in, tag=I, inserted-resource=true\n"},
      {"mitm",
       "HOSTNAME = a.test, , a.test, b.test\nhostname = ignored.test\nskip_src_ip = 10.0.0.1, 10.0.0.1\n"
       "simple_cert_hostname = s.test, s.test\nskip_validating_cert = TRUE\np12 = MIIB==\n"},
  }));
  writeRewriteCache("https://r.test/in", "hostname = in.test, a.test\n^x url reject\n");
  writeRewriteCache("https://r.test/late", "; c\nhostname = old.test\nhostname = late.test\n");
  PLMError error;
  ASSERT_TRUE(manager().entries().reloadRemoteRewritesWithError(&error)) << error.message;
  ASSERT_TRUE(manager().mitm().reloadMitMDomainsWithError(&error)) << error.message;
  // The application lists every item, repeats included.
  EXPECT_EQ(manager().mitm().mitmDomains(),
            (std::vector<std::string>{"in.test", "a.test", "a.test", "a.test", "b.test", "late.test"}));
  EXPECT_EQ(manager().mitm().mitmSkipSourceIPList(), (std::vector<std::string>{"10.0.0.1", "10.0.0.1"}));
  EXPECT_EQ(manager().mitm().simpleCertificateMitmDomains(), (std::vector<std::string>{"s.test"}));
  EXPECT_TRUE(manager().mitm().mitmSkipDestinationIPList().empty());
  // The switch is true before any read, false after a read without the key.
  EXPECT_FALSE(manager().mitm().forceSNIDomainName());
  ASSERT_TRUE(manager().mitm().reloadMitMSkipCertificateWith(nullptr));
  EXPECT_TRUE(manager().mitm().skipEvaluatingCertificate());
  EXPECT_EQ(manager().mitm().mitmP12(), "MIIB==");
  EXPECT_FALSE(manager().mitm().mitmPassphrase());
}

TEST_F(PLMInterceptionTunnelTest, TunnelListsEachHostOnce) {
  writeConfiguration(configurationOf({{"mitm", "hostname = a.test, a.test\nbroken\np12 = x\n"}}));
  ASSERT_TRUE(manager().mitm().reloadMitMDomainsWithError(nullptr));
  EXPECT_EQ(manager().mitm().mitmDomains(), (std::vector<std::string>{"a.test"}));
  // A line without "=" before a reader's key fails that reader only.
  PLMError error;
  EXPECT_FALSE(manager().mitm().reloadMitMP12WithError(&error));
  EXPECT_EQ(error.message, "Configuration error: a line of [mitm] is \"key = value\", line 13, broken");
  writeConfiguration(configurationOf({{"mitm", "empty_sni_enabled = yes\n"}}));
  EXPECT_FALSE(manager().mitm().reloadMitMEmptySNIEnabledWith(&error));
  EXPECT_EQ(error.message, "Configuration error,  wrong param, line 12, empty_sni_enabled = yes");
  EXPECT_TRUE(manager().mitm().skipEvaluatingCertificate());  // never read yet
  ASSERT_TRUE(manager().mitm().reloadMitMSkipCertificateWith(&error));
  EXPECT_FALSE(manager().mitm().skipEvaluatingCertificate());  // read, key absent
}

TEST_F(PLMInterceptionTest, FetchOperations) {
  std::vector<std::string> seen;
  auto record = [&](std::optional<std::string> value, const PLMError* error) {
    seen.push_back(error ? "error " + error->message : value.value_or("<none>"));
  };
  PLMConfigurationTextEntries::fetchMitMDomainsFromString(std::string_view("[mitm]\nHostName = a.test\n"), record);
  PLMConfigurationTextEntries::fetchSimpleCertificateMitMDomainsFromString(
      std::string_view("[mitm]\nbroken\nsimple_cert_hostname = x\n"), record);
  PLMConfigurationTextEntries::fetchMitMDomainsFromString(std::string_view("[general]\n"), record);
  PLMConfigurationTextEntries::fetchMitMDomainsFromString(std::string_view(""), record);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "a.test", "error Configuration error: a line of [mitm] is \"key = value\", line 2, broken",
                      "<none>", "error The configuration is empty or cannot be read"}));
}
