// The statistics reply is parsed once into records; what another process sends in a
// shape of no row is dropped, never trusted.
#include "hub/PLMTunnelStatistics.h"

#include <gtest/gtest.h>

#include "foundation/PLMGroupSuiteMessageKeys.h"
#include "foundation/PLMJSEngineInfo.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMSmallRecords.h"

namespace {

PLMValue traffic(const std::string& name, uint64_t up) {
  auto info = std::make_shared<PLMTrafficInfo>(name, 0);
  info->upload = up;
  return PLMValue(std::shared_ptr<const PLMTrafficInfo>(info));
}

PLMValue request(int64_t index, int64_t received) {
  auto info = std::make_shared<PLMRequestInfo>(1);
  info->index = index;
  info->receivedBytes = received;
  return PLMValue(std::shared_ptr<const PLMRequestInfo>(info));
}

TEST(PLMTunnelStatisticsTest, RowsOfEachKindAreParsedAndStrangersDropped) {
  auto engine = std::make_shared<PLMJSEngineInfo>();
  engine->engineIdentifier = "e1";
  const PLMDictionary reply{
      {kPLMGroupSuiteMessageKeyTrafficInfo, PLMArray{traffic("A", 5), PLMValue("not a record"), traffic("B", 7)}},
      {kPLMGroupSuiteMessageKeyTCPActiveConnectionInfo,
       PLMDictionary{{"12", request(12, 100)}, {"x1", request(1, 1)}, {"13", PLMValue(3)}}},
      {kPLMGroupSuiteMessageKeyUDPActiveSessionInfo, PLMDictionary{}},
      {kPLMGroupSuiteMessageKeyDNS4Cache,
       PLMArray{PLMArray{"a.test", "192.0.2.1 192.0.2.2", "198.51.100.1", 700000000.5, 60, 0.0129},
                PLMArray{"b.test", "", "", 700000000, -1, -1, "192.0.2.9"}, PLMArray{"short.test", "192.0.2.3"},
                PLMArray{"typed.test", 5, "", 1, 1, 1}, PLMValue("not an entry")}},
      {kPLMGroupSuiteMessageKeyPolicyStatusInfo,
       PLMDictionary{{"Group", PLMArray{"Group", "Sub", "server"}}, {"Broken", PLMValue(1)}}},
      {kPLMGroupSuiteMessageKeyActiveJSEngineInfo,
       PLMArray{PLMValue(std::shared_ptr<const PLMJSEngineInfo>(engine)), PLMValue(2)}},
      {kPLMGroupSuiteMessageKeyConfigurationReloadEvents, PLMArray{1712345678.25, "later"}},
      {kPLMGroupSuiteMessageKeyPathStatusInfo, 1},
  };
  const auto s = PLMTunnelStatistics::fromReply(reply);

  ASSERT_TRUE(s.trafficInfoArray);
  ASSERT_EQ(s.trafficInfoArray->size(), 2u);
  EXPECT_EQ((*s.trafficInfoArray)[1]->trafficName, "B");
  EXPECT_EQ((*s.trafficInfoArray)[1]->upload, 7u);

  ASSERT_TRUE(s.TCPRequestInfos);
  ASSERT_EQ(s.TCPRequestInfos->size(), 1u) << "a key that is no number and a value that is no record go";
  EXPECT_EQ(s.TCPRequestInfos->at(12)->receivedBytes, 100);
  ASSERT_TRUE(s.UDPRequestInfos);
  EXPECT_TRUE(s.UDPRequestInfos->empty());

  ASSERT_TRUE(s.DNS4Cache);
  ASSERT_EQ(s.DNS4Cache->size(), 2u);
  const PLMDNSCacheRow& a = (*s.DNS4Cache)[0];
  EXPECT_EQ(a.domain, "a.test");
  EXPECT_EQ(a.answer, "192.0.2.1 192.0.2.2");
  EXPECT_EQ(a.server, "198.51.100.1");
  EXPECT_DOUBLE_EQ(a.stored, 700000000.5);
  EXPECT_EQ(a.ttl, 60);
  EXPECT_DOUBLE_EQ(a.queryDuration, 0.0129);
  EXPECT_FALSE(a.preferredAddress);
  EXPECT_EQ((*s.DNS4Cache)[1].ttl, -1);
  EXPECT_EQ((*s.DNS4Cache)[1].preferredAddress, "192.0.2.9");
  EXPECT_FALSE(s.DNS6Cache) << "a key the reply leaves out stays empty";

  ASSERT_TRUE(s.policyRoutes);
  EXPECT_EQ(*s.policyRoutes, (PLMTunnelStatistics::PolicyRoutes{{"Group", {"Group", "Sub", "server"}}}));
  ASSERT_EQ(s.activeEngineInfos.size(), 1u);
  EXPECT_EQ(s.numberOfActiveEngineIdentifiers(), 1u);
  EXPECT_EQ(s.activeEngineInfos[0]->engineIdentifier, "e1");
  EXPECT_EQ(s.configurationReloadEvents, (std::vector<double>{1712345678.25}));
  EXPECT_FALSE(s.pathStatusUnsatisfied);
}

// Path status 0 (invalid) and 2 (unsatisfied), and a reply without one, are unusable
// paths; 1 and 3 are usable.
TEST(PLMTunnelStatisticsTest, PathStatus) {
  for (const auto& [status, unsatisfied] : {std::pair{PLMValue(), true},
                                            {PLMValue(0), true},
                                            {PLMValue(1), false},
                                            {PLMValue(2), true},
                                            {PLMValue(3), false}}) {
    PLMDictionary reply;
    if (!status.isNull()) reply[kPLMGroupSuiteMessageKeyPathStatusInfo] = status;
    EXPECT_EQ(PLMTunnelStatistics::fromReply(reply).pathStatusUnsatisfied, unsatisfied) << status.description();
  }
  EXPECT_TRUE(PLMTunnelStatistics::fromReply(std::nullopt).pathStatusUnsatisfied);
}

}  // namespace
