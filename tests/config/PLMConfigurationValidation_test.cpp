#include <gtest/gtest.h>

#include "PLMConfigTestSupport.h"
#include "PLMFakeTaskEntry.h"

using plm::test::configurationWith;

namespace {

constexpr const char* kGrammar = "Configuration error";

struct Case {
  const char* name;
  std::string text;
  int64_t code;         // 0: valid
  std::string message;  // exact description when code != 0
};

class PLMConfigurationValidationTest : public plm::test::ConfigTest {
 protected:
  void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      PLMError error;
      bool ok = manager().validation().validateConfiguration(c.text, &error);
      if (c.code == 0) {
        EXPECT_TRUE(ok) << c.name << ": " << error.message;
      } else {
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error.domain, PLMConfigurationErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
      }
    }
  }
};

std::string general(const std::string& lines) {
  return configurationWith(lines);
}

}  // namespace

TEST_F(PLMConfigurationValidationTest, SectionsAndStructure) {
  expectCases({
      {"no text", "", 3, "Missing section [general]"},
      {"comments only", "; a\n\n# b\n", 3, "Missing section [general]"},
      {"sample shape", configurationWith(), 0, ""},
      {"task and backend sections optional", configurationWith() + "[task_local]\n[http_backend]\n", 0, ""},
      {"content before the first header", "; p\nkey = 1\n[general]\n", 2,
       std::string(kGrammar) + ": the line stands before the first section header, line 2, key = 1"},
      {"server check URL with https", "; p\n[general]\nserver_check_url = https://example.com/generate_204", 2,
       std::string(kGrammar) +
           ",  malformed server check URL, line 3, server_check_url = https://example.com/generate_204"},
      {"duplicated section", "[general]\n[mitm]\n  [general]  \n", 2,
       std::string(kGrammar) + ", duplicated section, line 3, [general]"},
      {"duplicated section met in [dns]", "[general]\n[dns]\n[general]\n", 2,
       std::string(kGrammar) + ", duplicated section, line 3"},
      {"duplicated section met in [policy]", "[policy]\n\n[policy]\n", 2,
       std::string(kGrammar) + ", duplicated section, line 3"},
      {"missing [mitm]",
       "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n"
       "[server_local]\n[filter_local]\nfinal, direct\n[rewrite_local]\n",
       3, "Missing section [mitm]"},
      {"missing sections reported in the fixed order", "[mitm]\n[general]\n", 3, "Missing section [dns]"},
      {"capitalised header is an ordinary line", "[general]\n[DNS]\n", 2,
       std::string(kGrammar) + ": a line of [general] is \"key = value\", line 2, [DNS]"},
  });
  PLMError error;
  EXPECT_FALSE(manager().validation().validateConfiguration(std::nullopt, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "The configuration is empty or cannot be read");
}

TEST_F(PLMConfigurationValidationTest, GeneralKeys) {
  std::string g = kGrammar;
  expectCases({
      {"every key with a good value",
       general("http_parse_port_list = 80, 8080-8090, quic\nudp_whitelist = STUN, 53\nudp_drop_list = 443\n"
               "excluded_routes = 10.0.0.0/8, 0.0.0.0/8\nincluded_routes = 1.2.3.0/24\n"
               "dns_exclusion_list = ,a.example,,\nssid_suspended_list =\nenhanced_compatibility_ssid_list = x\n"
               "geo_location_checker = disabled\nrunning_mode_trigger = filter, all_proxy, Home:all_direct\n"
               "tcp_experimental_options = ON\nicmp_auto_reply = False\ntcp_max_receive_buffer = TRUE\n"
               "dns_reject_domain_behavior = NXDOMAIN\nprofile_img_url = https://example.com/a.png\n"
               "resource_parser_url = https://example.com/parser.js\nserver_check_url = HTTP://example.com/204\n"
               "network_check_url = http://example.com\nserver_check_timeout = 0\n"
               "server_check_user_agent = agent=1\ndoh_user_agent = doh\nfallback_udp_policy = Direct\n"),
       0, ""},
      {"key in capitals, then again in small letters",
       general("SERVER_CHECK_URL = http://a.example\nserver_check_url = http://b.example\n"), 2,
       g + ", duplicated field, line 3, server_check_url = http://b.example"},
      {"unknown key", general("colour = blue\n"), 2, g + ": unknown setting \"colour\", line 2, colour = blue"},
      {"line without =", general("just words\n"), 2,
       g + ": a line of [general] is \"key = value\", line 2, just words"},
      {"network check URL https", general("network_check_url = https://example.com\n"), 2,
       g + ",  malformed network check URL, line 2, network_check_url = https://example.com"},
      {"empty timeout", general("server_check_timeout =\n"), 2,
       g + ",  malformed server check timeout, line 2, server_check_timeout ="},
      {"empty user agent", general("server_check_user_agent =  \n"), 2,
       g + ",  malformed server check user agent, line 2, server_check_user_agent ="},
      {"empty DoH user agent", general("doh_user_agent=\n"), 2,
       g + ",  malformed DoH user agent, line 2, doh_user_agent="},
      {"switch on/off given true", general("tcp_experimental_options = true\n"), 2,
       g + ",  wrong param, line 2, tcp_experimental_options = true"},
      {"icmp switch given yes", general("icmp_auto_reply = yes\n"), 2,
       g + ",  wrong param, line 2, icmp_auto_reply = yes"},
      {"unknown reject behaviour", general("dns_reject_domain_behavior = drop\n"), 2,
       g + ",  wrong param, line 2, dns_reject_domain_behavior = drop"},
      {"bad running mode", general("running_mode_trigger = filter\n"), 2,
       g + ": \"filter\" is not a running-mode trigger, line 2, running_mode_trigger = filter"},
      {"bad route", general("included_routes = 10.0.0.0/33\n"), 2,
       g + ": \"10.0.0.0/33\" is not a list of address ranges written address/prefix length, line 2, included_routes = "
           "10.0.0.0/33"},
      {"fallback policy proxy", general("fallback_udp_policy = PROXY\n"), 2,
       g + ",  malformed fallback UDP policy, line 2, fallback_udp_policy = PROXY"},
      {"empty fallback policy", general("fallback_udp_policy =\n"), 2,
       g + ",  malformed fallback UDP policy, line 2, fallback_udp_policy ="},
      {"profile image with a space", general("profile_img_url = https://example.com/a b.png\n"), 2,
       g + ",  malformed profile image URL, line 2, profile_img_url = https://example.com/a b.png"},
      {"parser URL that does not parse", general("resource_parser_url = http://exa mple.com\n"), 2,
       g + ",  malformed resource parser URL, line 2, resource_parser_url = http://exa mple.com"},
      {"empty locations read as none", general("profile_img_url =\nresource_parser_url =\n"), 0, ""},
      {"location checker Disabled", general("geo_location_checker = Disabled\n"), 2,
       g + ": the value of geo_location_checker is not valid, line 2, geo_location_checker = Disabled"},
      {"location checker over https", general("geo_location_checker = https://ip.example/json, geo.js\n"), 2,
       g + ": the value of geo_location_checker is not valid, line 2, geo_location_checker = https://ip.example/json, "
           "geo.js"},
      {"location checker over http", general("geo_location_checker = http://ip.example/json, geo.js\n"), 0, ""},
  });
}

TEST_F(PLMConfigurationValidationTest, PortLists) {
  for (const char* good : {"80", "stun", "Quic, 1-65535", "8080 - 8090", "1", "65535"}) {
    PLMError error;
    EXPECT_TRUE(
        manager().validation().validateConfiguration(general(std::string("udp_whitelist = ") + good + "\n"), &error))
        << good << ": " << error.message;
  }
  for (const char* bad : {"90-80", "0", "1-2-3", "80-", "70000", "-5", "53,", "", "http", "1,,2"}) {
    PLMError error;
    std::string line = std::string("udp_drop_list = ") + bad;
    EXPECT_FALSE(manager().validation().validateConfiguration(general(line + "\n"), &error)) << bad;
    EXPECT_EQ(error.message, std::string(kGrammar) + ": \"" + bad +
                                 "\" is not a list of ports from 1 to 65535, port ranges, STUN or QUIC, line 2, " +
                                 PLMConfigurationText::trimmed(line))
        << bad;
  }
}

TEST_F(PLMConfigurationValidationTest, DNSAndMitMLines) {
  std::string g = kGrammar;
  expectCases({
      {"flags once each", configurationWith("", "no-system\nno-ipv6\nprefer-doh3\n"), 0, ""},
      {"flag twice", configurationWith("", "no-ipv6\nno-ipv6\n"), 2, g + ", duplicated field, line 4, no-ipv6"},
      {"circumvent lines", configurationWith("", "circumvent-ipv4-answer = 1.2.3.4\ncircumvent-ipv6-answer = ::1\n"), 0,
       ""},
      {"circumvent without =", configurationWith("", "circumvent-ipv4-answer 1.2.3.4\n"), 2,
       g + ": the line is \"circumvent-ipv4-answer = <addresses>\", line 3, circumvent-ipv4-answer 1.2.3.4"},
      {"circumvent with a longer key", configurationWith("", "circumvent-ipv4-answers = 1.2.3.4\n"), 2,
       g + ": the line is \"circumvent-ipv4-answer = <addresses>\", line 3, circumvent-ipv4-answers = 1.2.3.4"},
      {"second circumvent line", configurationWith("", "circumvent-ipv6-answer = ::1\ncircumvent-ipv6-answer = ::2\n"),
       2, g + ", duplicated field, line 4, circumvent-ipv6-answer = ::2"},
      {"mitm keys",
       configurationWith("", "", "hostname = a.example\np12 = MII==\npassphrase =\nSKIP_VALIDATING_CERT = TRUE\n"), 0,
       ""},
      {"mitm switch with another word", configurationWith("", "", "empty_sni_enabled = yes\n"), 2,
       g + ": the value must be true or false, line 12, empty_sni_enabled = yes"},
      {"mitm unknown key", configurationWith("", "", "colour = red\n"), 2,
       g + ": unknown setting \"colour\", line 12, colour = red"},
      {"mitm key twice", configurationWith("", "", "hostname = a\nHostName = b\n"), 2,
       g + ", duplicated field, line 13, HostName = b"},
      {"mitm line without =", configurationWith("", "", "hostname\n"), 2,
       g + ": a line of [mitm] is \"key = value\", line 12, hostname"},
  });
}

TEST_F(PLMConfigurationValidationTest, CommentsCountInLineNumbers) {
  PLMError error;
  std::string text = "// head\n\n# more\n[general]\n  ; inside\nbad\n";
  EXPECT_FALSE(manager().validation().validateConfiguration(text, &error));
  EXPECT_EQ(error.message, std::string(kGrammar) + ": a line of [general] is \"key = value\", line 6, bad");
}

TEST_F(PLMConfigurationValidationTest, EntrySectionsRefuseWhatTheReadersRefuse) {
  using plm::test::configurationOf;
  PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  std::string g = kGrammar;
  std::string server = "http=192.0.2.10:80, tag=A\n";
  expectCases({
      {"every entry section",
       configurationOf({{"server_local", server},
                        {"policy", "static=P, A, direct\n"},
                        {"server_remote", "https://s.test, tag=S, as-policy=static\n"},
                        {"filter_remote", "https://f.test, force-policy=P\n"},
                        {"rewrite_remote", "https://r.test\n"},
                        {"rewrite_local", "^x url reject\n"},
                        {"task_local", "daily\n"},
                        {"http_backend", "api.js, path=^/api\n"},
                        {"dns",
                         "server = 192.0.2.53\ndoh-server = https://a.test/q\n"
                         "doh-server = /corp.lan/https://b.test/q\n"}}),
       0, ""},
      {"repeated server tag", configurationOf({{"server_local", server + server}}), 5,
       "Duplicated or reserved server name, line 9, " + server.substr(0, server.size() - 1)},
      {"repeated policy name", configurationOf({{"policy", "static=P, direct\nstatic=P, reject\n"}}), 5,
       "Duplicated policy name, line 5, static=P, reject"},
      {"server resource forcing a policy", configurationOf({{"server_remote", "https://s.test, force-policy=P\n"}}), 2,
       g + ": the option force-policy does not belong on this line, line 5, https://s.test, force-policy=P"},
      {"filter resource declaring a policy",
       configurationOf({{"filter_remote", "https://f.test, tag=F, as-policy=static\n"}}), 2,
       g + ": the option as-policy does not belong on this line, line 6, https://f.test, tag=F, as-policy=static"},
      {"repeated server resource", configurationOf({{"server_remote", "https://s.test\nhttps://s.test, tag=B\n"}}), 6,
       "Duplicated server resource, line 6, https://s.test, tag=B"},
      {"repeated rewrite resource", configurationOf({{"rewrite_remote", "https://r.test\nhttps://r.test\n"}}), 7,
       "Duplicated filter or rewrite resource, line 8, https://r.test"},
      {"no final filter", configurationOf({{"filter_local", "host, a.test, direct\n"}}), 22,
       "The filters have no final filter"},
      {"bad filter", configurationOf({{"filter_local", "host, a.test\nfinal, direct\n"}}), 2,
       g + ": a filter line is \"type, value, policy\" (a final filter \"final, policy\"), line 9, host, a.test"},
      {"two DoH lists", configurationOf({{"dns", "doh-server = https://a.test/q\ndoh-server = https://b.test/q\n"}}), 2,
       "Only one doh-server line may list URLs, line 4, doh-server = https://b.test/q"},
      {"bad task", configurationOf({{"task_local", "BAD\n"}}), 2,
       g + ": this is not a line [task_local] reads, line 12, BAD"},
      {"bad backend", configurationOf({{"http_backend", "BAD\n"}}), 2,
       g + ": this is not a line [http_backend] reads, line 12, BAD"},
  });
}

TEST_F(PLMConfigurationValidationTest, APolicyLineWithItsEqualsSignPastTheFirstCommaIsRefused) {
  // Found by the config_text fuzz target: naming the policy a refused line meant read
  // past the end of the line's first field and threw.
  for (const char* line : {"static, P=direct", "static,=", "a,b,c=d"}) {
    PLMError error;
    EXPECT_FALSE(manager().validation().validateConfiguration(
        plm::test::configurationOf({{"policy", std::string(line) + "\n"}}), &error))
        << line;
    EXPECT_NE(error.message.find(line), std::string::npos) << error.message;
  }
}
