// The stand-in resolver against dnsmasq in a second network namespace that only marked
// packets can reach, as in the engine, whose own traffic must carry its mark.
#include "routing/PLMSystemDomainResolver.h"

#include <unistd.h>

#include "RoutingTestSupport.h"

namespace {

using plm::test::runCommand;

class SystemDomainResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plm::test::isRoot()) << "the resolver test makes network namespaces and needs root";
    PLM_REQUIRE_PROGRAM("ip");
    PLM_REQUIRE_PROGRAM("dnsmasq");
    std::string id = std::to_string(getpid());
    client_ = "plm-rc-" + id;
    server_ = "plm-rs-" + id;
    etc_ = "/etc/netns/" + client_;
    pidFile_ = "/tmp/plm-rs-" + id + ".pid";
    ASSERT_EQ(runCommand("ip netns add " + client_ + " && ip netns add " + server_ + " 2>&1"), 0);
    made_ = true;
    const std::string c = "ip -n " + client_ + " ", s = "ip -n " + server_ + " ";
    for (const std::string& step : {
             c + "link add vc type veth peer name vs netns " + server_,
             c + "link set lo up",
             c + "addr add 10.99.0.1/32 dev vc",
             c + "link set vc up",
             // Only marked packets find the server: table 100 holds its route, main none.
             c + "route add 10.99.0.2 dev vc table 100",
             c + "rule add fwmark 0x77 lookup 100",
             s + "addr add 10.99.0.2/32 dev vs",
             s + "link set vs up",
             s + "route add 10.99.0.1 dev vs",
         }) {
      ASSERT_EQ(runCommand(step + " 2>&1"), 0) << step;
    }
    ASSERT_TRUE(PLMFiles::createDirectories(etc_));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(etc_ + "/resolv.conf", std::string("nameserver 10.99.0.2\n")));
    ASSERT_TRUE(PLMFiles::writeFileAtomically(etc_ + "/hosts", std::string("127.0.0.1 localhost\n")));
    ASSERT_EQ(runCommand("ip netns exec " + server_ +
                         " dnsmasq --no-resolv --no-hosts --listen-address=10.99.0.2 --bind-interfaces --port=53 "
                         "--address=/dns.test/192.0.2.77 --address=/v6.test/2001:db8::77 --pid-file=" +
                         pidFile_ + " 2>&1"),
              0);
  }
  void TearDown() override {
    if (auto pid = PLMFiles::readText(pidFile_)) runCommand("kill " + *pid + " 2>/dev/null");
    PLMFiles::removeItem(pidFile_);
    if (made_) runCommand("ip netns del " + client_ + "; ip netns del " + server_ + " 2>&1");
    PLMFiles::removeItem(etc_);
  }
  std::string resolve(const std::string& name, const std::string& mark) {
    std::string out;
    EXPECT_EQ(runCommand("ip netns exec " + client_ + " " + plm::test::binaryPath("plm-routing-resolve") + " " + name +
                             " " + mark + " 2>&1",
                         &out),
              0);
    return out;
  }
  std::string client_, server_, etc_, pidFile_;
  bool made_ = false;
};

TEST_F(SystemDomainResolverTest, TheEngineAsksWithMarkedSocketsAndGetsBothFamilies) {
  struct Case {
    const char* name;
    const char* mark;
    const char* answer;
  };
  const Case cases[] = {
      {"dns.test", "0x77", "192.0.2.77\t-\n"},
      {"v6.test", "0x77", "-\t2001:db8::77\n"},
      {"nothing.test", "0x77", "-\t-\n"},
      {"2001:db8::1", "0x77", "-\t2001:db8::1\n"},
      {"192.0.2.9", "", "192.0.2.9\t-\n"},
      // Unmarked queries find no route to the server.
      {"dns.test", "", "-\t-\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.name, c.mark), c.answer) << c.name << " mark " << c.mark;
  }
}

}  // namespace
