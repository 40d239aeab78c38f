#include "foundation/PLMRequestInfo.h"

#include <gtest/gtest.h>

#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMJSEngineInfo.h"

namespace {

TEST(RequestInfo, ArchiveCarriesOnlyTheReplyFields) {
  auto r = PLMRequestInfo::initWithType(1);
  r->mitmEnabled = true;
  r->mitmErrorCode = 7;
  r->mitmPattern = "*.example";
  r->boundAddress = "10.0.0.2";
  r->boundInterface = "eth0";
  r->applicationType = 3;
  r->index = 12;
  r->originalIndex = 11;
  r->sentBytes = -1;
  r->receivedBytes = 1 << 20;
  r->TLSInfo = "TLS 1.3";
  r->forwardEngineIdentifier = "f";
  r->backwardEngineIdentifier = "b";
  r->fetchEngineIdentifier = "x";
  r->targetAddress = "t.example";
  r->absoluteURLs = {"http://t.example/"};

  auto data = PLMFoundation::archivedDataWithRootObject(PLMValue(r));
  auto back = PLMFoundation::unarchiveObjectWithData(data);
  ASSERT_TRUE(back);
  auto c = back->objectAs<PLMRequestInfo>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->type, 1u);
  EXPECT_TRUE(c->mitmEnabled);
  EXPECT_EQ(c->mitmErrorCode, 7);
  EXPECT_EQ(c->mitmPattern, "*.example");
  EXPECT_EQ(c->boundAddress, "10.0.0.2");
  EXPECT_EQ(c->boundInterface, "eth0");
  EXPECT_TRUE(c->checkerClient());
  EXPECT_EQ(c->index, 12);
  EXPECT_EQ(c->originalIndex, 11);
  EXPECT_EQ(c->sentBytes, -1);
  EXPECT_EQ(c->receivedBytes, 1 << 20);
  EXPECT_EQ(c->TLSInfo, "TLS 1.3");
  EXPECT_EQ(c->forwardEngineIdentifier, "f");
  EXPECT_EQ(c->backwardEngineIdentifier, "b");
  EXPECT_EQ(c->fetchEngineIdentifier, "x");
  EXPECT_FALSE(c->targetAddress) << "not archived";
  EXPECT_TRUE(c->absoluteURLs.empty());
}

TEST(RequestInfo, EngineInfoRoundTrips) {
  auto e = std::make_shared<PLMJSEngineInfo>();
  e->engineIndex = 3;
  e->engineIdentifier = "engine-3";
  e->createdTimestamp = 1700000000;
  auto back = PLMFoundation::unarchiveObjectWithData(PLMFoundation::archivedDataWithRootObject(PLMValue(e)));
  ASSERT_TRUE(back);
  auto c = back->objectAs<PLMJSEngineInfo>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->engineIdentifier, "engine-3");
  EXPECT_EQ(c->createdTimestamp, 1700000000);
  EXPECT_FALSE(c->engineLogs);
}

TEST(RequestInfo, BirthDateShowsTheSourceAddress) {
  PLMRequestInfo r(1);
  r.setBirthDate("10:01:02");
  EXPECT_EQ(r.birthDate(), "10:01:02");
  r.connectonFromAddress = "";
  EXPECT_EQ(r.birthDate(), "10:01:02");
  r.connectonFromAddress = "192.168.1.2:50000";
  EXPECT_EQ(r.birthDate(), "10:01:02  @192.168.1.2:50000");
}

TEST(RequestInfo, MethodMarks) {
  EXPECT_EQ(PLMRequestInfo::markStringFromHTTPMethod("get"), PLMRequestInfo::markStringFromHTTPMethod("GET"));
  EXPECT_EQ(PLMRequestInfo::markStringFromHTTPMethod("GET"), "\U0001F176");
  EXPECT_EQ(PLMRequestInfo::markStringFromHTTPMethod("patch"), "\U0001F17F\uFE0E");
  EXPECT_FALSE(PLMRequestInfo::markStringFromHTTPMethod("PROPFIND"));
  EXPECT_EQ(PLMRequestInfo::markStringFromUDPOverTCP(), "\U0001F184");
}

}  // namespace
