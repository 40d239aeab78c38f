#include "foundation/PLMInterfaceManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"
#include "foundation/PLMInterfaceAddresses.h"
#include "foundation/PLMNetlink.h"
#include "foundation/PLMNetworkReachability.h"

namespace {

// One RTM_NEWROUTE message built by hand, with its attributes.
struct RouteMessage {
  std::vector<uint8_t> bytes;
  RouteMessage(uint8_t family, uint8_t dstLen, uint8_t table = RT_TABLE_MAIN, uint16_t type = RTM_NEWROUTE) {
    bytes.resize(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)));
    auto* h = reinterpret_cast<nlmsghdr*>(bytes.data());
    h->nlmsg_type = type;
    auto* r = reinterpret_cast<rtmsg*>(bytes.data() + NLMSG_HDRLEN);
    r->rtm_family = family;
    r->rtm_dst_len = dstLen;
    r->rtm_table = table;
    r->rtm_type = RTN_UNICAST;
    finish();
  }
  RouteMessage& attr(uint16_t type, const void* data, size_t n) {
    size_t at = bytes.size();
    bytes.resize(at + RTA_SPACE(n));
    auto* a = reinterpret_cast<rtattr*>(bytes.data() + at);
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    std::memcpy(RTA_DATA(a), data, n);
    finish();
    return *this;
  }
  RouteMessage& address(uint16_t type, int family, const char* text) {
    uint8_t b[16];
    inet_pton(family, text, b);
    return attr(type, b, family == AF_INET ? 4 : 16);
  }
  RouteMessage& u32(uint16_t type, uint32_t v) { return attr(type, &v, 4); }
  void finish() { reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = static_cast<uint32_t>(bytes.size()); }
};

std::vector<plm::netlink::Route> parse(const std::vector<uint8_t>& b) {
  // A copy of exactly this size, so the sanitizer sees any read past the end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() ? b.size() : 1]);
  if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
  return plm::netlink::parseRouteMessages(exact.get(), b.size());
}

}  // namespace

TEST(PLMNetlinkRoutes, ParsesRoutesAndSkipsMalformedMessages) {
  auto def4 =
      RouteMessage(AF_INET, 0).address(RTA_GATEWAY, AF_INET, "192.0.2.1").u32(RTA_OIF, 7).u32(RTA_PRIORITY, 100);
  auto net6 = RouteMessage(AF_INET6, 64).address(RTA_DST, AF_INET6, "2001:db8::").u32(RTA_OIF, 3);
  auto def6 = RouteMessage(AF_INET6, 0).address(RTA_GATEWAY, AF_INET6, "fe80::1").u32(RTA_OIF, 3);

  auto route = parse(def4.bytes);
  ASSERT_EQ(route.size(), 1u);
  EXPECT_TRUE(route[0].isDefault());
  EXPECT_EQ(route[0].gateway, "192.0.2.1");
  EXPECT_EQ(route[0].outputInterface, 7u);
  EXPECT_EQ(route[0].priority, 100u);
  EXPECT_EQ(route[0].table, uint32_t(RT_TABLE_MAIN));

  std::vector<uint8_t> several = def4.bytes;
  several.insert(several.end(), net6.bytes.begin(), net6.bytes.end());
  several.insert(several.end(), def6.bytes.begin(), def6.bytes.end());
  auto all = parse(several);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].destination, "2001:db8::");
  EXPECT_EQ(all[1].prefixLength, 64);
  EXPECT_EQ(all[2].gateway, "fe80::1");

  auto shortened = [](std::vector<uint8_t> b, size_t cut) {
    b.resize(b.size() - cut);
    return b;
  };
  auto lying = def4.bytes;  // header claims more than there is
  reinterpret_cast<nlmsghdr*>(lying.data())->nlmsg_len += 64;
  auto headerOnly = RouteMessage(AF_INET, 0).bytes;
  headerOnly.resize(NLMSG_HDRLEN);
  reinterpret_cast<nlmsghdr*>(headerOnly.data())->nlmsg_len = NLMSG_HDRLEN;
  auto badAttr = def4.bytes;  // an attribute longer than its message
  reinterpret_cast<rtattr*>(badAttr.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)))->rta_len = 200;
  auto wrongSize = RouteMessage(AF_INET, 24).attr(RTA_DST, "\x01\x02\x03", 3);  // 3-byte IPv4 destination
  auto shortOif = RouteMessage(AF_INET, 0).attr(RTA_OIF, "\x01\x02", 2);
  auto badPrefix = RouteMessage(AF_INET, 40).address(RTA_DST, AF_INET, "192.0.2.0");
  auto otherType = RouteMessage(AF_INET, 0, RT_TABLE_MAIN, RTM_NEWLINK);
  // A last message whose length is not a multiple of 4: stepping over it by its aligned
  // length would leave the data.
  auto oddLength = def4.bytes;
  oddLength.resize(oddLength.size() + NLMSG_HDRLEN + 1);
  auto* odd = reinterpret_cast<nlmsghdr*>(oddLength.data() + def4.bytes.size());
  odd->nlmsg_len = NLMSG_HDRLEN + 1;
  odd->nlmsg_type = RTM_NEWROUTE;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t routes;
  } cases[] = {
      {"empty", {}, 0},
      {"three bytes", {1, 2, 3}, 0},
      {"cut in the header", shortened(def4.bytes, def4.bytes.size() - 10), 0},
      {"cut in the attributes", shortened(def4.bytes, 3), 0},
      {"length beyond the data", lying, 0},
      {"no route header", headerOnly, 0},
      {"attribute longer than its message", badAttr, 0},
      {"destination of the wrong size", wrongSize.bytes, 0},
      {"interface index of two bytes", shortOif.bytes, 1},
      {"prefix longer than the address", badPrefix.bytes, 0},
      {"not a route message", otherType.bytes, 0},
      {"odd length at the end", oddLength, 1},
  };
  for (auto& c : cases) EXPECT_EQ(parse(c.bytes).size(), c.routes) << c.name;
  EXPECT_EQ(parse(shortOif.bytes)[0].outputInterface, 0u);
}

TEST(PLMInterfaceManagerChoice, LocalAddressesByRole) {
  using R = PLMInterfaceRole;
  using I = PLMNetworkSnapshot::Interface;
  auto snap = [](std::vector<I> interfaces) {
    PLMNetworkSnapshot s;
    s.interfaces = std::move(interfaces);
    return s;
  };
  I lo{"lo", 1, R::Loopback, {"127.0.0.1"}, {"::1"}};
  I eth{"eth0", 2, R::Primary, {"192.0.2.10"}, {"fe80::1", "2001:db8::10"}};
  I wwan{"wwan0", 3, R::Cellular, {"10.1.2.3"}, {"2001:db8:1::3"}};
  I tun{"tun0", 4, R::Tunnel, {"198.18.0.1"}, {"fd00::1"}};
  I linkLocal{"eth1", 5, R::Primary, {"169.254.3.4"}, {"fe80::2"}};
  I noV4{"eth2", 6, R::Other, {}, {"2001:db8:2::1"}};
  I v6only{"eth0", 2, R::Primary, {}, {"2001:db8::10"}};

  struct Case {
    const char* name;
    PLMNetworkSnapshot snapshot;
    std::string prefer;
    PLMLocalAddresses expected;
  } cases[] = {
      {"wired with both families", snap({lo, eth, tun}), "", {"192.0.2.10", "2001:db8::10", "eth0"}},
      {"cellular only", snap({lo, wwan}), "", {"10.1.2.3", "2001:db8:1::3", "wwan0"}},
      {"primary wins over cellular", snap({wwan, eth}), "", {"192.0.2.10", "2001:db8::10", "eth0"}},
      {"link-local only contributes nothing", snap({lo, linkLocal}), "", {}},
      {"preferred interface", snap({eth, wwan}), "wwan0", {"10.1.2.3", "2001:db8:1::3", "wwan0"}},
      {"preferred without IPv4 is ignored", snap({eth, noV4}), "eth2", {"192.0.2.10", "2001:db8::10", "eth0"}},
      {"IPv6-only primary", snap({lo, v6only}), "", {std::nullopt, "2001:db8::10", "eth0"}},
      {"nothing", snap({lo, tun}), "", {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(PLMInterfaceManager::selectLocalAddresses(c.snapshot, c.prefer), c.expected) << c.name;

  PLMLocalAddresses both{"10.1.2.3", "2001:db8::1", "wwan0"};
  EXPECT_EQ(PLMInterfaceManager::environmentFor(both, 0), 3u);
  EXPECT_EQ(PLMInterfaceManager::environmentFor(both, 2), 1u);  // no IPv6 gateway
  EXPECT_EQ(PLMInterfaceManager::environmentFor({std::nullopt, "2001:db8::1", "eth0"}, 0), 2u);
  EXPECT_EQ(PLMInterfaceManager::environmentFor({}, 0), 1u);
}

TEST(PLMInterfaceManagerDNS, ResolverConfiguration) {
  std::string resolved = "# upstream\nnameserver 192.0.2.53\nnameserver 2001:db8::53\nsearch example\n";
  struct Case {
    const char* name;
    std::string conf;
    std::optional<std::string> upstream;
    std::vector<std::string> servers;
  } cases[] = {
      {"plain", "nameserver 192.0.2.1\nnameserver 2001:db8::1\n", std::nullopt, {"192.0.2.1", "2001:db8::1"}},
      {"filters loopback and link-local",
       "nameserver 127.0.0.1\nnameserver 169.254.1.1\nnameserver fe80::1%eth0\n"
       "nameserver ::1\nnameserver 192.0.2.2\n",
       std::nullopt,
       {"192.0.2.2"}},
      {"stub replaced by the upstream list",
       "nameserver 127.0.0.53\noptions edns0\n",
       resolved,
       {"192.0.2.53", "2001:db8::53"}},
      {"stub without upstream list", "nameserver 127.0.0.53\n", std::nullopt, {}},
      {"stub beside another server stays", "nameserver 127.0.0.53\nnameserver 192.0.2.9\n", resolved, {"192.0.2.9"}},
      {"comments and junk",
       "#nameserver 192.0.2.7\nnameserver\nnameserver not-an-address\n  nameserver 192.0.2.8\n",
       std::nullopt,
       {"192.0.2.8"}},
  };
  for (auto& c : cases)
    EXPECT_EQ(PLMInterfaceManager::DNSServersFromResolverConfiguration(c.conf, c.upstream), c.servers) << c.name;
  EXPECT_EQ(PLMInterfaceManager::cidrMaskFromMask(0xffffff00u), 24u);
}

TEST(PLMInterfaceManagerLocal, LoopbackFactsOfThisMachine) {
  EXPECT_EQ(PLMInterfaceManager::mtuOfAddress("192.0.2.123"), -1);
  EXPECT_EQ(PLMInterfaceManager::interfaceNameFromIPAddress(""), std::nullopt);
  EXPECT_EQ(PLMInterfaceManager::interfaceNameOfIPAddress("127.0.0.1"), "lo");
  EXPECT_EQ(PLMInterfaceManager::mtuOfInterface("lo"), PLMInterfaceManager::mtuOfAddress("127.0.0.1"));
  EXPECT_EQ(PLMInterfaceManager::mtuOfInterface("no-such-interface-name-at-all"), -1);
  auto all = PLMInterfaceManager::allInterfaces();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  EXPECT_NE(PLMInterfaceManager::formattedInterfaceString().find("LO\n127.0.0.1\n"), std::string::npos);
}

TEST(PLMNetworkReachability, StatusForFlags) {
  using R = PLMNetworkReachability;
  struct Case {
    uint32_t flags;
    R::Status status;
  } cases[] = {
      {0, R::kNotReachable},
      {R::kFlagReachable, R::kReachableViaWiFi},
      {R::kFlagReachable | R::kFlagIsWWAN, R::kReachableViaWWAN},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnDemand, R::kReachableViaWiFi},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnTraffic, R::kReachableViaWiFi},
      {R::kFlagReachable | R::kFlagConnectionRequired | R::kFlagConnectionOnDemand | R::kFlagInterventionRequired,
       R::kNotReachable},
      {R::kFlagReachable | R::kFlagConnectionRequired, R::kNotReachable},
  };
  for (auto& c : cases) EXPECT_EQ(R::networkStatusForFlags(c.flags), c.status) << c.flags;
  EXPECT_EQ(R::reachabilityWithHostName(""), nullptr);
  EXPECT_EQ(R::reachabilityWithHostName("127.0.0.1")->currentReachabilityStatus(), R::kReachableViaWiFi);
}

// A network namespace of our own with a veth pair: both ends stay inside it.
class PLMInterfaceManagerNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plm::test::isRoot()) << "network namespaces need root";
    PLM_REQUIRE_PROGRAM("ip");
    std::string out;
    ASSERT_TRUE(ns_.make("plmfnd" + std::to_string(getpid()), &out)) << out;
    std::string n = "ip -n " + ns_.name() + " ";
    ASSERT_EQ(run(n + "link add plma type veth peer name plmb"), 0);
    ASSERT_EQ(run(n + "link set plma mtu 1380 up"), 0);
    ASSERT_EQ(run(n + "link set plmb up"), 0);
    ASSERT_EQ(run(n + "addr add 192.0.2.2/24 dev plma"), 0);
    ASSERT_EQ(run(n + "addr add 192.0.2.1/24 dev plmb"), 0);
    ASSERT_EQ(run(n + "-6 addr add 2001:db8::2/64 dev plma nodad"), 0);
    ASSERT_EQ(run(n + "route add default via 192.0.2.1 dev plma"), 0);
    ASSERT_EQ(run(n + "-6 route add default via 2001:db8::1 dev plma"), 0);
  }
  static int run(const std::string& command) { return plm::test::runWords(command); }
  // The probe, started inside the namespace, its output and errors to `output`.
  pid_t probe(const std::string& mode, int output) {
    return plm::test::spawnProcess({plm::test::binaryPath("plm-foundation-probe"), mode}, output, output, false,
                                   ns_.inside());
  }
  plm::test::NetworkNamespace ns_;
};

TEST_F(PLMInterfaceManagerNamespace, ReportsTheVethAddressMTUAndGateway) {
  std::string out;
  ASSERT_EQ(plm::test::runCommand(plm::test::binaryPath("plm-foundation-probe") + " interfaces", &out, ns_.inside()), 0)
      << out;
  std::map<std::string, std::string> facts;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    if (auto eq = line.find('='); eq != std::string::npos && line.rfind("all=", 0) != 0)
      facts[line.substr(0, eq)] = line.substr(eq + 1);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(facts["interface"], "plma") << out;
  EXPECT_EQ(facts["ipv4"], "192.0.2.2");
  EXPECT_EQ(facts["ipv6"], "2001:db8::2");
  EXPECT_EQ(facts["environment"], "3");
  EXPECT_EQ(facts["mtu"], "1380");
  EXPECT_EQ(facts["mtu-of-address"], "1380");
  EXPECT_EQ(facts["gateway4"], "192.0.2.1");
  EXPECT_EQ(facts["gateway6"], "2001:db8::1");
  EXPECT_EQ(facts["kind"], "1");  // cheap: a wired interface
  EXPECT_EQ(facts["owner"], "plma");
  EXPECT_EQ(facts["reachable"], "1");
  EXPECT_EQ(facts["reach-local"], "1");
  EXPECT_NE(out.find("all=plmb "), std::string::npos) << out;
}

TEST_F(PLMInterfaceManagerNamespace, NoticesRouteChanges) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t monitor = probe("monitor", ends[1]);
  close(ends[1]);
  ASSERT_GT(monitor, 0);
  FILE* p = fdopen(ends[0], "r");
  ASSERT_NE(p, nullptr);
  auto line = [&] {
    char buf[256] = {0};
    return std::string(fgets(buf, sizeof buf, p) ? buf : "");
  };
  EXPECT_EQ(line(), "ready status=1\n");
  std::string n = "ip -n " + ns_.name() + " ";
  ASSERT_EQ(run(n + "route del default"), 0);
  ASSERT_EQ(run(n + "-6 route del default"), 0);
  EXPECT_EQ(line(), "changed status=0 gateway=none\n");
  ASSERT_EQ(run(n + "route add default via 192.0.2.254 dev plma"), 0);
  EXPECT_EQ(line(), "changed status=1 gateway=192.0.2.254\n");
  fclose(p);
  int status = 0;
  waitpid(monitor, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The interface address list a connection asks about: kept between questions, listed
// again after the kernel's news of an address or a link. The list is made on a thread
// that entered a namespace of our own, so `ip -n` changes are the only news it gets.
class PLMInterfaceAddressesNamespace : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ASSERT_TRUE(plm::test::isRoot()) << "network namespaces need root";
    PLM_REQUIRE_PROGRAM("ip");
    std::string out;
    ASSERT_TRUE(ns_.make("plmadr" + std::to_string(getpid()), &out)) << out;
    // No link-local addresses of its own: their arrival would be news in the middle.
    ASSERT_EQ(plm::test::runWords("sysctl -qw net.ipv6.conf.all.addr_gen_mode=1 net.ipv6.conf.default.addr_gen_mode=1",
                                  nullptr, ns_.inside()),
              0);
    ASSERT_EQ(run("ip -n " + ns_.name() + " link add plma type veth peer name plmb"), 0);
    ASSERT_EQ(run("ip -n " + ns_.name() + " link set plma up"), 0);
    ASSERT_EQ(run("ip -n " + ns_.name() + " link set plmb up"), 0);
  }
  static int run(const std::string& command) { return plm::test::runWords(command); }
  // Runs `body` on a thread inside the namespace.
  void inside(const std::function<void()>& body) {
    std::thread([&] {
      const int fd = open(("/run/netns/" + ns_.name()).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
      body();
    }).join();
  }
  // Each change is known to the first question after its news, asked through `ask`.
  // The kernel sends an IPv4 address's news before `ip` returns; an IPv6 address's comes
  // from its address work queue afterwards, so that step may wait for it (a loaded host
  // delays it).
  void checkChanges(PLMInterfaceAddresses& addresses,
                    const std::function<std::optional<std::string>(const std::string&)>& ask) {
    struct Step {
      std::vector<std::string> changes;
      std::string address;
      std::optional<std::string> owner;
      bool newsAfterReturn = false;
    };
    const std::vector<Step> steps = {
        {{"addr add 192.0.2.9/24 dev plma"}, "192.0.2.9", "plma"},
        {{"-6 addr add 2001:db8::9/64 dev plmb nodad"}, "2001:db8::9", "plmb", true},
        {{"addr add 10.1.2.3/8 dev plmb"}, "10.1.2.3", "plmb"},
        {{"addr del 192.0.2.9/24 dev plma"}, "192.0.2.9", std::nullopt},
        {{"addr del 10.1.2.3/8 dev plmb"}, "10.1.2.3", std::nullopt},
        {{"addr add 10.1.2.3/8 dev plma"}, "10.1.2.3", "plma"},
        // Moved with no question between: the list still holds it, on the other link.
        {{"addr del 10.1.2.3/8 dev plma", "addr add 10.1.2.3/8 dev plmb"}, "10.1.2.3", "plmb"},
    };
    for (const auto& step : steps) {
      for (const auto& change : step.changes) ASSERT_EQ(run("ip -n " + ns_.name() + " " + change), 0) << change;
      auto owner = ask(step.address);
      for (int i = 0; step.newsAfterReturn && owner != step.owner && i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        owner = ask(step.address);
      }
      EXPECT_EQ(owner, step.owner) << step.changes.back();
    }
    auto entryOf = [&](const std::string& text) -> std::optional<PLMInterfaceAddresses::Entry> {
      for (const auto& entry : *addresses.current())
        if (entry.text == text) return entry;
      return std::nullopt;
    };
    const auto entry = entryOf("10.1.2.3");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->family, AF_INET);
    EXPECT_EQ(entry->prefix, 8u);
    EXPECT_EQ(entry->address[0], 10);
    EXPECT_EQ(entry->address[3], 3);
    EXPECT_TRUE(entry->flags & IFF_UP);
    EXPECT_EQ(entryOf("2001:db8::9").value_or(PLMInterfaceAddresses::Entry{}).prefix, 64u);
    // A link going down is news too: its addresses stay, no longer up.
    ASSERT_EQ(run("ip -n " + ns_.name() + " link set plmb down"), 0);
    ASSERT_TRUE(entryOf("10.1.2.3"));
    EXPECT_FALSE(entryOf("10.1.2.3")->flags & IFF_UP);
  }
  // Lets the links' own late news (carrier) pass; answers the listings made by then.
  static uint64_t settle(PLMInterfaceAddresses& addresses) {
    uint64_t listed = addresses.listings();
    for (int i = 0; i < 50; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      addresses.current();
      if (addresses.listings() == listed) break;
      listed = addresses.listings();
    }
    return listed;
  }
  plm::test::NetworkNamespace ns_;
};

TEST_F(PLMInterfaceAddressesNamespace, ListsAgainOnlyAfterTheKernelsNews) {
  inside([&] {
    PLMInterfaceAddresses addresses;
    ASSERT_TRUE(addresses.following());
    EXPECT_EQ(addresses.interfaceNameOf("127.0.0.1"), std::optional<std::string>("lo"));
    const uint64_t listed = settle(addresses);
    for (int i = 0; i < 200; i++) addresses.interfaceNameOf("127.0.0.1");
    EXPECT_EQ(addresses.listings(), listed);
    checkChanges(addresses, [&](const std::string& address) { return addresses.interfaceNameOf(address); });
  });
}

// A loop that watches the news reads it when the socket is readable: its own questions
// read none, and still know every change.
TEST_F(PLMInterfaceAddressesNamespace, ALoopThatWatchesTheNewsAsksWithoutReadingIt) {
  inside([&] {
    PLMInterfaceAddresses addresses;
    auto loop = PLMDispatchQueue::loop("addresses-test-loop");
    auto onLoop = [&](const std::string& address) {
      return loop->syncValue([&] { return addresses.interfaceNameOf(address); });
    };
    auto watch = addresses.watchOn(loop);
    ASSERT_TRUE(watch);
    EXPECT_FALSE(addresses.watchOn(PLMDispatchQueue::serial("addresses-test-serial")));
    EXPECT_EQ(onLoop("127.0.0.1"), std::optional<std::string>("lo"));
    const uint64_t listed = settle(addresses);
    loop->sync([] {});
    const uint64_t reads = addresses.newsReads();
    for (int i = 0; i < 200; i++) onLoop("127.0.0.1");
    EXPECT_EQ(addresses.newsReads(), reads);
    EXPECT_EQ(addresses.listings(), listed);
    checkChanges(addresses, onLoop);

    // Once the watch is gone the loop's questions read the news themselves again.
    watch.reset();
    loop->sync([] {});
    const uint64_t before = addresses.newsReads();
    onLoop("127.0.0.1");
    EXPECT_EQ(addresses.newsReads(), before + 1);
  });
}
