// route-check end to end, in a network namespace of its own whose names come from a
// hosts file and a dnsmasq on its loopback, so the system resolver gives known answers.
#include <unistd.h>

#include <chrono>
#include <memory>

#include "PLMNetworkNamespace.h"
#include "RoutingTestSupport.h"

namespace {

using plm::test::routingConfiguration;
using plm::test::runCommand;

class RouteCheckTest : public plm::test::RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    ASSERT_TRUE(plm::test::isRoot()) << "route-check tests make a network namespace and need root";
    PLM_REQUIRE_PROGRAM("ip");
    PLM_REQUIRE_PROGRAM("dnsmasq");
    std::string out;
    ASSERT_TRUE(ns_.make("plm-route-" + std::to_string(getpid()), &out)) << out;
    // `ip netns exec` shows these files as /etc/hosts and /etc/resolv.conf inside.
    ASSERT_TRUE(ns_.writeEtcFile("hosts", "127.0.0.1 localhost\n85.0.0.7 hosts.test\n"));
    ASSERT_TRUE(ns_.writeEtcFile("resolv.conf", "nameserver 127.0.0.1\n"));
    dnsmasq_ = std::make_unique<plm::test::Peer>(
        std::vector<std::string>{"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                 "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
                                 "--pid-file=", "--address=/dns.test/192.0.2.77", "--address=/v6.test/2001:db8::77"},
        ns_.inside());
    ASSERT_TRUE(plm::test::SocketTable(ns_.name())
                    .waitFor(plm::test::SocketTable::Kind::udpReceiver, 53, "127.0.0.1", std::chrono::seconds(10)))
        << "dnsmasq did not start";
  }
  void TearDown() override {
    dnsmasq_.reset();
    RoutingTest::TearDown();
  }

  // Runs route-check on a configuration with query lines; answers its output lines.
  std::vector<std::string> check(const std::string& configuration, const std::string& queries, bool inOrder = false,
                                 int* status = nullptr) {
    std::string conf = home_->path() + "/check.conf", input = home_->path() + "/queries.txt";
    EXPECT_TRUE(PLMFiles::writeFileAtomically(conf, configuration));
    EXPECT_TRUE(PLMFiles::writeFileAtomically(input, queries));
    std::string output;
    int rc = runCommand(
        plm::test::binaryPath("route-check") + " " + conf + (inOrder ? " --in-order" : "") + " < " + input + " 2>&1",
        &output, {ns_.name(), {"PELLUMO_HOME=" + home_->path()}});
    if (status)
      *status = rc;
    else
      EXPECT_EQ(rc, 0) << output;
    std::vector<std::string> lines;
    for (size_t start = 0; start < output.size();) {
      size_t end = output.find('\n', start);
      lines.push_back(output.substr(start, end - start));
      start = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
  }

  plm::test::NetworkNamespace ns_;
  std::unique_ptr<plm::test::Peer> dnsmasq_;
};

TEST_F(RouteCheckTest, PrintsTheFilterTheRouteAndTheErrorOfEveryQuery) {
  PLM_REQUIRE_PROGRAM("perl");
  // The writer leaves documentation and private networks out: public ones here.
  installGeoIP("84.0.0.0/24=JP", "'85.0.0.0/24=64511:Example Org'");
  const std::string configuration = routingConfiguration(
      "host-suffix, example.com, Group\n"
      "host-keyword, ads, reject\n"
      "user-agent, *Bot*, Blocked\n"
      "ip-cidr, 192.0.2.0/24, Hash\n"
      "ip6-cidr, 2001:db8::/32, direct\n"
      "geoip, jp, Loop\n"
      "ip-asn, 64511, proxy\n"
      "final, proxy\n",
      "static = Group, Inner, direct\nstatic = Inner, A, B\nstatic = Blocked, reject\n"
      "round-robin = Hash, A, B\nstatic = Loop, Loop2\nstatic = Loop2, Loop\n",
      "shadowsocks = 192.0.2.10:8388, method = aes-128-gcm, password = pw, tag = A\n"
      "shadowsocks = 192.0.2.11:8388, method = aes-128-gcm, password = pw, tag = B\n");
  const std::string queries =
      "www.Example.com\t-\n"
      "ads.example.org\t-\n"
      "plain.test\tMy Bot/1.0\n"
      "plain.test\t' OR 1=1 OR '\n"
      "dns.test\t-\n"
      "v6.test\t-\n"
      "hosts.test\t-\n"
      "84.0.0.5\t-\n"
      "nothing.test\t-\n";
  auto lines = check(configuration, queries);
  const std::vector<std::string> expected = {
      "host-suffix, example.com, Group\tGroup -> Inner -> A\t-",
      "host-keyword, ads, reject\treject\t-",
      "user-agent, *Bot*, Blocked\tBlocked -> reject\t-",
      "NONE\t-\tDNS error",
      "ip-cidr, 192.0.2.0/24, Hash\tHash -> A\t-",
      "ip6-cidr, 2001:db8::/32, direct\tdirect\t-",
      "ip-asn, 64511, proxy\tproxy -> A\t-",
      "geoip, jp, Loop\tLoop -> Loop2 -> Loop -> \u26A0\uFE0F -> direct\tEndless loop policy",
      "NONE\t-\tDNS error",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(RouteCheckTest, InOrderMatchingAndTheFinalRuleLast) {
  const std::string configuration = routingConfiguration(
      "host-keyword, shop, reject\n"
      "host-suffix, shop.example, direct\n"
      "ip-cidr, 192.0.2.0/24, reject\n"
      "final, proxy\n");
  // No server at all: the proxy policy has nothing to use.
  const std::string queries = "my.shop.example\t-\nhosts.test\t-\n";
  const std::string last = "final, proxy\tproxy -> \u26A0\uFE0F -> direct\tNo server";
  EXPECT_EQ(check(configuration, queries),
            (std::vector<std::string>{"host-suffix, shop.example, direct\tdirect\t-", last}));
  EXPECT_EQ(check(configuration, queries, true),
            (std::vector<std::string>{"host-keyword, shop, reject\treject\t-", last}));
}

TEST_F(RouteCheckTest, SelectionCommandsChangeTheRouteAndTheSnapshotTheApplicationReads) {
  const std::string configuration = routingConfiguration(
      "host, pick.test, Pick\nhost, fast.test, Fast\nhost, any.test, Any\nfinal, proxy\n",
      "static = Pick, A, B\nurl-latency-benchmark = Fast, A, B, tolerance = 50, alive-checking = false\n"
      "available = Any, A, B\n",
      "shadowsocks = 192.0.2.10:8388, method = aes-128-gcm, password = pw, tag = A\n"
      "shadowsocks = 192.0.2.11:8388, method = aes-128-gcm, password = pw, tag = B\n");
  const std::string queries =
      "pick.test\t-\n"
      "!select\tPick\tB\n"
      "pick.test\t-\n"
      "!select\tPROXY\tB\n"
      "other.test\t-\n"
      "!select\tproxy\tGhost\n"
      "!latency\tFast\tA=300 B=120\n"
      "fast.test\t-\n"
      "!prefer\tAny\tB\n"
      "any.test\t-\n"
      "!snapshot\n";
  const std::vector<std::string> expected = {
      "host, pick.test, Pick\tPick -> A\t-",
      "select\tyes\t-",
      "host, pick.test, Pick\tPick -> B\t-",
      "select\tyes\t-",
      "final, proxy\tproxy -> B\t-",
      "select\tno\tAPI updating policy proxy with target Ghost failed, no such candidate.",
      "latency\tyes",
      "host, fast.test, Fast\tFast -> B\t-",
      "prefer\tyes",
      "host, any.test, Any\tAny -> B\t-",
      "selected\tPick\tB",
      "selected\tproxy\tB",
      "package\tLocal\tA,B",
      "policy\tPick\t4\tA,B",
      "policy\tFast\t10\tA,B",
      "policy\tAny\t5\tA,B",
      "end",
  };
  EXPECT_EQ(check(configuration, queries), expected);
}

TEST_F(RouteCheckTest, ARefusedConfigurationFailsWithItsReason) {
  int status = 0;
  auto lines = check("[general]\nnot a configuration\n", "a.test\t-\n", false, &status);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
}

}  // namespace
