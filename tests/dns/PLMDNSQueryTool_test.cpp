// The dns-query test tool, run in the namespace as the engine would run there: the
// configuration through the configuration manager, the network's own servers from the
// namespace's resolv.conf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DNSTestSupport.h"

using namespace plm::test;

namespace {

class DNSQueryTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dnsNamespace().empty());
    PLM_REQUIRE_PROGRAM("dnsmasq");
    char pattern[] = "/tmp/plm-dns-query-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    std::filesystem::remove("/etc/netns/" + dnsNamespace() + "/resolv.conf");
  }
  static void setResolvConf(const std::string& text) {
    std::ofstream("/etc/netns/" + dnsNamespace() + "/resolv.conf") << text;
  }
  std::string configuration(const std::string& dns) const {
    const std::string path = dir_ + "/default.conf";
    std::ofstream(path) << "[general]\nserver_check_timeout = 3000\n[dns]\n"
                        << dns
                        << "[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
                           "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
    return path;
  }
  int run(const std::string& args, std::string* out) const {
    return runWords(binaryPath("dns-query") + " " + args, out, {dnsNamespace(), {}});
  }
  std::string dir_;
};

}  // namespace

TEST_F(DNSQueryTool, ResolvesThroughTheNetworksServersAndShowsTheCache) {
  Dnsmasq dnsmasq(testIPv4(1), {"--host-record=tool.test,192.0.2.81", "--local-ttl=300"});
  ASSERT_TRUE(dnsmasq.ready());
  setResolvConf("nameserver 127.0.0.53\nnameserver " + testIPv4(1) + "\n");
  std::string out;
  EXPECT_EQ(run(configuration("") + " tool.test A --twice", &out), 0) << out;
  EXPECT_EQ(out,
            "A tool.test\naddresses: 192.0.2.81\nserver: 192.0.2.1\nttl: 300\nfrom: network\n"
            "\n"
            "A tool.test\naddresses: 192.0.2.81\nserver: 192.0.2.1\nttl: 300\nfrom: cache\n");
}

TEST_F(DNSQueryTool, ConfiguredServersRulesAndErrors) {
  Dnsmasq dnsmasq(testIPv4(1), {"--host-record=tool.test,192.0.2.81", "--local-ttl=300"});
  ASSERT_TRUE(dnsmasq.ready());
  setResolvConf("nameserver " + testIPv4(18) + "\n");  // nobody answers there
  std::string out;
  EXPECT_EQ(
      run(configuration("no-system\nserver = " + testIPv4(1) + "\naddress = /fixed.test/192.0.2.9\n") + " fixed.test A",
          &out),
      0);
  EXPECT_EQ(out, "A fixed.test\naddresses: 192.0.2.9\nserver: 198.19.0.3\nttl: -\nfrom: network\n");
  EXPECT_EQ(run(configuration("no-system\nserver = " + testIPv4(1) + "\n") + " tool.test", &out), 0) << out;
  EXPECT_NE(out.find("A tool.test\naddresses: 192.0.2.81\nserver: 192.0.2.1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("AAAA tool.test\n"), std::string::npos) << out;

  EXPECT_EQ(run(configuration("") + " silent.test A", &out), 1);
  EXPECT_EQ(out, "A silent.test\nerror: timed out\n");
  EXPECT_EQ(run(configuration("server = not-an-address\n") + " tool.test A", &out), 2);
  EXPECT_NE(out.find("configuration error"), std::string::npos) << out;
  EXPECT_EQ(run("", &out), 2);
}
