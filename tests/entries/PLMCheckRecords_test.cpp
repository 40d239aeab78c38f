// The records of server checks and policies that cross between the application and
// the engine: what a new result says, what its archive keeps, and the policy snapshot.
#include <gtest/gtest.h>

#include "entries/PLMPolicy.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMURLCheckerResult.h"
#include "platform/PLMArchiver.h"

namespace {

std::shared_ptr<const PLMURLCheckerResult> roundTrip(const std::shared_ptr<PLMURLCheckerResult>& result) {
  auto data = PLMArchiver::archivedDataWithRootObject(PLMValue(result));
  auto read = PLMArchiver::unarchiveObjectWithData(data);
  return read ? read->objectAs<PLMURLCheckerResult>() : nullptr;
}

TEST(PLMURLCheckerResult, ANewResultIsStillBeingCheckedAndMeasuresNothing) {
  auto result = PLMURLCheckerResult::initWithServerTag("A", 700);
  EXPECT_EQ(result->serverTag(), "A");
  EXPECT_EQ(result->birthTime(), 700);
  for (double time : {result->connectingTime(), result->connectedTime(), result->writeTime(), result->readTime()}) {
    EXPECT_EQ(time, -1);
  }
  EXPECT_FALSE(result->isAnswered());
  EXPECT_EQ(result->connectMilliseconds(), -1);
  EXPECT_EQ(result->latencyMilliseconds(), -1);
  EXPECT_GT(PLMURLCheckerResult::initWithServerTag("B")->birthTime(), 700);
}

TEST(PLMURLCheckerResult, DurationsCountOnlyStepsThatHappened) {
  struct Case {
    const char* name;
    double connecting, connected, write, read;
    int32_t connect, latency;
    bool answered;
  };
  const Case cases[] = {
      {"answered", 10, 10.0125, 10.02, 10.1509, 12, 130, true},
      {"connected, no answer", 10, 10.5, 0, 0, 500, -1, false},
      {"never connected", 10, 0, 0, 0, -1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = PLMURLCheckerResult::initWithServerTag("A");
    result->setConnectingTime(c.connecting);
    result->setConnectedTime(c.connected);
    result->setWriteTime(c.write);
    result->setReadTime(c.read);
    EXPECT_EQ(result->connectMilliseconds(), c.connect);
    EXPECT_EQ(result->latencyMilliseconds(), c.latency);
    EXPECT_EQ(result->isAnswered(), c.answered);
  }
}

TEST(PLMURLCheckerResult, TheArchiveKeepsTheNineSharedFieldsOnly) {
  auto result = PLMURLCheckerResult::initWithServerTag("A", 1.5);
  result->setTargetURLString("http://192.0.2.1/generate_204");
  result->setRelayAddress("192.0.2.7");
  result->setRelayPort(8388);
  result->setConnectingTime(2);
  result->setConnectedTime(3);
  result->setWriteTime(4);
  result->setReadTime(5);
  result->setHTTPResponse("HTTP/1.1 204 No Content\r\n\r\n");
  result->setFastOpenSucceed(true);
  result->setTLSVersion("TLSv1.3");
  result->setTLSCipher("TLS_AES_128_GCM_SHA256");

  PLMCoder coder;
  result->encodeWithCoder(coder);
  std::vector<std::string> keys;
  for (const auto& [key, value] : coder.fields()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"birthTime", "connectedTime", "connectingTime", "readTime", "relayAddress",
                                            "relayPort", "serverTag", "targetURLString", "writeTime"}));

  auto back = roundTrip(result);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->serverTag(), "A");
  EXPECT_EQ(back->targetURLString(), "http://192.0.2.1/generate_204");
  EXPECT_EQ(back->relayAddress(), "192.0.2.7");
  EXPECT_EQ(back->relayPort(), 8388);
  EXPECT_EQ(back->birthTime(), 1.5);
  EXPECT_EQ(back->connectingTime(), 2);
  EXPECT_EQ(back->connectedTime(), 3);
  EXPECT_EQ(back->writeTime(), 4);
  EXPECT_EQ(back->readTime(), 5);
  EXPECT_FALSE(back->HTTPResponse());
  EXPECT_FALSE(back->isFastOpenSucceed());
  EXPECT_FALSE(back->TLSVersion());
  EXPECT_FALSE(back->TLSCipher());

  // A pending result reads back pending.
  auto pending = roundTrip(PLMURLCheckerResult::initWithServerTag("B", 9));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->connectingTime(), -1);
  EXPECT_FALSE(pending->relayAddress());
}

TEST(PLMPolicyInfo, ConfiguredPoliciesHaveASnapshotThatArchivesWhole) {
  const std::vector<std::pair<PLMPolicyType, const char*>> builtIns = {
      {kPLMPolicyTypeProxy, "proxy"}, {kPLMPolicyTypeDirect, "Direct"}, {kPLMPolicyTypeReject, "REJECT"}};
  for (const auto& [type, name] : builtIns) {
    auto policy = PLMPolicy::initWithType(type, name, {}, std::nullopt);
    ASSERT_TRUE(policy) << name;
    EXPECT_FALSE(PLMPolicyInfo::initWithPolicy(*policy)) << name;
  }
  auto ssid = PLMPolicy::policyWithConfigurationString("ssid = Net, A, B, Home:C");
  ASSERT_TRUE(ssid);
  auto info = PLMPolicyInfo::initWithPolicy(*ssid);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type(), uint64_t(kPLMPolicyTypeSSID));
  EXPECT_EQ(info->policyName(), "Net");
  EXPECT_EQ(info->candidates(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(info->networkCandidates(), (std::map<std::string, std::string>{{"Home", "C"}}));
  EXPECT_EQ(*info->copy(), *info);

  auto read = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(PLMValue(info)));
  ASSERT_TRUE(read);
  auto back = read->objectAs<PLMPolicyInfo>();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *info);
}

}  // namespace
