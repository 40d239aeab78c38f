#include <gtest/gtest.h>

#include "TunnelEngineTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "tunnel/PLMUDPPacket.h"

namespace plm::test {
namespace {

struct Answer {
  uint16_t id = 0, flags = 0, answers = 0, authority = 0;
  std::string address;  // of the last A record
  bool hasSOA = false;
  std::string from;
  uint16_t fromPort = 0;
};

Answer readAnswer(const PLMData& packet) {
  Answer a;
  auto udp = PLMUDPPacket::initWithIPv4Data(packet);
  if (!udp || udp->payload().size() < 12) return a;
  const PLMData& d = udp->payload();
  a.from = udp->sourceIP();
  a.fromPort = udp->sourcePort();
  a.id = uint16_t(d[0] << 8 | d[1]);
  a.flags = uint16_t(d[2] << 8 | d[3]);
  a.answers = uint16_t(d[6] << 8 | d[7]);
  a.authority = uint16_t(d[8] << 8 | d[9]);
  if (a.answers)
    a.address = std::to_string(d[d.size() - 4]) + "." + std::to_string(d[d.size() - 3]) + "." +
                std::to_string(d[d.size() - 2]) + "." + std::to_string(d[d.size() - 1]);
  // The SOA record's type follows its two-byte owner pointer.
  for (size_t i = 12; i + 4 <= d.size(); i++)
    if (d[i] == 0xC0 && d[i + 2] == 0x00 && d[i + 3] == 0x06) a.hasSOA = true;
  return a;
}

class PLMUDPStackDNSTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    PLMTunnelAddressPool::setExcludedDomainsProvider(
        [] { return PLMConfigurationManager::sharedManager().general().excludedDomains(); });
  }
  void TearDown() override {
    PLMTunnelAddressPool::setExcludedDomainsProvider(nullptr);
    PLMUserDefaults::group()->removeObjectForKey(kPLMDNSHijack);
    EngineTest::TearDown();
  }
  void makeStack(PLMUDPStack::RejectCheck check = nullptr) {
    auto s = services(&path_);
    s.rejectCheck = std::move(check);
    s.recordRejection = [this](const std::string& filter, const PLMData& route, const std::string& domain) {
      std::lock_guard lock(mutex_);
      rejections_.push_back(filter + " " + domain);
      auto value = PLMFoundation::unarchiveObjectWithData(route);
      routeLength_ = value && value->array() ? value->array()->size() : 0;
    };
    stack_ = PLMUDPStack::stackWithDelegate(delegate_, PLMDispatchQueue::serial("test.delegate"), s);
  }
  // Sends one query and answers what came back (none after a short wait).
  std::optional<Answer> ask(const std::string& name, uint16_t type, const char* server = "198.19.0.3",
                            std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const size_t before = delegate_->count();
    stack_->writeIPData(deviceDatagram("198.19.0.1", 45000, server, 53, dnsQuery(0x1234, name, type)));
    auto packets = delegate_->waitForPackets(before + 1, wait);
    if (packets.size() <= before) return std::nullopt;
    return readAnswer(packets.back());
  }
  static PLMUDPStack::RejectCheck rejecting(const std::string& name) {
    return [name](const std::string& domain, std::function<void(std::optional<PLMUDPStack::RejectedRoute>)> done) {
      if (domain == name)
        done(PLMUDPStack::RejectedRoute{"DOMAIN-SUFFIX," + name + ",blocked", {"blocked", "reject"}});
      else
        done(std::nullopt);
    };
  }

  std::shared_ptr<CollectingDelegate> delegate_ = std::make_shared<CollectingDelegate>();
  std::shared_ptr<FakeUDPPath> path_;
  std::shared_ptr<PLMUDPStack> stack_;
  std::mutex mutex_;
  std::vector<std::string> rejections_;
  size_t routeLength_ = 0;
};

TEST_F(PLMUDPStackDNSTest, ANamesGetAFakeAddressThatStays) {
  makeStack();
  auto first = ask("api.example.test", 1);
  auto second = ask("API.example.test", 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 0x1234);
  EXPECT_EQ(first->flags, 0x8180);
  EXPECT_EQ(first->answers, 1);
  EXPECT_EQ(first->address, *pool().tunnelIPForDomain("api.example.test"));
  EXPECT_EQ(first->address.rfind("198.18.", 0), 0u);
  EXPECT_EQ(second->address, first->address);
  EXPECT_EQ(first->from, "198.19.0.3");
  EXPECT_EQ(first->fromPort, 53);
}

TEST_F(PLMUDPStackDNSTest, OtherTypesGetAnEmptyAnswerWithSOA) {
  makeStack();
  for (uint16_t type : {28, 12, 65, 16}) {
    auto answer = ask("api.example.test", type);
    ASSERT_TRUE(answer) << type;
    EXPECT_EQ(answer->flags, 0x8180);
    EXPECT_EQ(answer->answers, 0);
    EXPECT_EQ(answer->authority, 1);
    EXPECT_TRUE(answer->hasSOA);
  }
}

TEST_F(PLMUDPStackDNSTest, OwnNameAndBackendHostsAreLoopback) {
  writeConfiguration(engineConfiguration("", "final, direct\n",
                                         "[http_backend]\non.js, host=api.backend.test, path=^/on, enabled=true\n"
                                         "off.js, host=off.backend.test, path=^/off, enabled=false\n"));
  makeStack();
  struct Case {
    std::string name, address;
  };
  const Case cases[] = {{"PELLUMO", "127.0.0.1"}, {"api.backend.test", "127.0.0.1"}, {"off.backend.test", "198.18."}};
  for (const auto& c : cases) {
    auto answer = ask(c.name, 1);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->address.rfind(c.address, 0), 0u) << c.name << " got " << answer->address;
  }
}

TEST_F(PLMUDPStackDNSTest, RejectedNamesByBehaviour) {
  struct Case {
    std::string behaviour;
    uint16_t flags;
    std::string address;  // empty: no answer record
    bool recorded;
  };
  const Case cases[] = {
      {"nxdomain", 0x8583, "", true},
      {"no-error-no-answer", 0x8180, "", true},
      {"loopback", 0x8180, "127.0.0.1", true},
      {"none", 0x8180, "198.18.", false},
  };
  for (const auto& c : cases) {
    writeConfiguration(engineConfiguration("dns_reject_domain_behavior = " + c.behaviour + "\n"));
    rejections_.clear();
    makeStack(rejecting("ads.example.test"));
    auto answer = ask("ads.example.test", 1);
    ASSERT_TRUE(answer) << c.behaviour;
    EXPECT_EQ(answer->flags, c.flags) << c.behaviour;
    if (c.address.empty()) {
      EXPECT_EQ(answer->answers, 0) << c.behaviour;
      EXPECT_TRUE(answer->hasSOA) << c.behaviour;
    } else {
      EXPECT_EQ(answer->address.rfind(c.address, 0), 0u) << c.behaviour;
    }
    std::lock_guard lock(mutex_);
    EXPECT_EQ(rejections_.size(), c.recorded ? 1u : 0u) << c.behaviour;
    if (c.recorded) {
      EXPECT_EQ(rejections_[0], "DOMAIN-SUFFIX,ads.example.test,blocked ads.example.test");
      EXPECT_EQ(routeLength_, 2u);
    }
  }
  // A name no filter rejects takes the fake-address path.
  auto other = ask("www.example.test", 1);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->address.rfind("198.18.", 0), 0u);
}

TEST_F(PLMUDPStackDNSTest, NamesThatNeedRealDNSGetNoFakeAddress) {
  // Without a resolver they cannot be relayed: SERVFAIL at once, the question as asked,
  // never a fake address.
  writeConfiguration(engineConfiguration("dns_exclusion_list = *.corp.test\n"));
  makeStack();
  for (const auto& [name, type] : std::vector<std::pair<std::string, uint16_t>>{{"printer.local", 1},
                                                                                {"printer.local", 28},
                                                                                {"localhost", 1},
                                                                                {"intranet.corp.test", 1},
                                                                                {"intranet.corp.test", 28},
                                                                                {"bad name.test", 1}}) {
    auto answer = ask(name, type, "198.19.0.3", std::chrono::seconds(2));
    ASSERT_TRUE(answer) << name << " " << type;
    EXPECT_EQ(answer->id, 0x1234);
    EXPECT_EQ(answer->flags, 0x8182) << name << " " << type << ": SERVFAIL with RD and RA";
    EXPECT_EQ(answer->answers, 0u) << name << " " << type;
  }
  EXPECT_TRUE(path_->opened().empty());
}

TEST_F(PLMUDPStackDNSTest, HijackAnswersPort53Anywhere) {
  makeStack();
  EXPECT_FALSE(ask("api.example.test", 1, "192.0.2.53", std::chrono::milliseconds(150)));
  // Relayed like any datagram; the flow opens on the stack's queue, late under load.
  EXPECT_TRUE(path_->waitForOpened(1));
  EXPECT_EQ(path_->opened().size(), 1u);
  PLMUserDefaults::group()->setBool(kPLMDNSHijack, true);
  auto answer = ask("api.example.test", 1, "192.0.2.53");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->from, "192.0.2.53");
  EXPECT_EQ(answer->address.rfind("198.18.", 0), 0u);
}

}  // namespace
}  // namespace plm::test
