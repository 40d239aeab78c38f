#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "PLMTestSupport.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMSmallRecords.h"
#include "platform/PLMFiles.h"

using plm::test::binaryPath;
using plm::test::runCommand;

class PLMMessageEnvelopeTest : public plm::test::HomeTest {};

TEST_F(PLMMessageEnvelopeTest, EnvelopeWithNestedTrafficInfoCrossesProcesses) {
  auto info = std::make_shared<PLMTrafficInfo>("example.com:443", 0);
  info->upload = 5000000000ULL;
  info->download = 42;
  info->connectionCount = 3;
  auto message = std::make_shared<PLMGroupSuiteMessage>(
      10, PLMDictionary{{"traffic-info", PLMValue(info)}, {"database-date", PLMValue(1734567890)}});
  auto data = PLMFoundation::archivedDataWithRootObject(PLMValue(message));
  std::string in = home_->path() + "/request.archive", out = home_->path() + "/reply.archive";
  ASSERT_TRUE(PLMFiles::writeFile(in, data.data(), data.size()));
  ASSERT_EQ(runCommand("'" + binaryPath("plm-foundation-helper") + "' < '" + in + "' > '" + out + "'"), 0);

  auto reply = PLMFoundation::unarchiveMessage(*PLMFiles::readFile(out));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type(), 11u);
  auto back = plm_value(*reply->message(), "traffic-info").objectAs<PLMTrafficInfo>();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->trafficName, "example.com:443");
  EXPECT_EQ(back->upload, 5000000001ULL);
  EXPECT_EQ(back->download, 42u);
  EXPECT_EQ(back->connectionCount, 0u) << "not archived";
  EXPECT_EQ(plm_value(*reply->message(), "database-date").integerValue(), 1734567890);

  // The archive is an ordinary binary property list.
  PLM_REQUIRE_PROGRAM("plistutil");
  std::string xml;
  ASSERT_EQ(runCommand("plistutil -i '" + out + "' -f xml 2>/dev/null || plistutil -i '" + out + "'", &xml), 0);
  EXPECT_NE(xml.find("PLMGroupSuiteMessage"), std::string::npos);
  EXPECT_NE(xml.find("example.com:443"), std::string::npos);
}

TEST_F(PLMMessageEnvelopeTest, EmptyAndAbsentDictionariesRoundTrip) {
  auto withEmpty = PLMFoundation::unarchiveMessage(
      PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(4, PLMDictionary{}))));
  ASSERT_TRUE(withEmpty);
  EXPECT_EQ(withEmpty->type(), 4u);
  ASSERT_TRUE(withEmpty->message());
  EXPECT_TRUE(withEmpty->message()->empty());
  auto withNone = PLMFoundation::unarchiveMessage(
      PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(4, std::nullopt))));
  ASSERT_TRUE(withNone);
  EXPECT_FALSE(withNone->message());
}

TEST_F(PLMMessageEnvelopeTest, GarbageIsNotAMessage) {
  EXPECT_FALSE(PLMFoundation::unarchiveMessage({}));
  EXPECT_FALSE(PLMFoundation::unarchiveMessage(plm_data("not an archive")));
  // A record where the envelope's dictionary should be.
  PLMDictionary forged{{"$archiver", PLMValue("PLMKeyedArchiver")},
                       {"$top", PLMDictionary{{"$class", PLMValue("PLMGroupSuiteMessage")},
                                              {"type", PLMValue(2)},
                                              {"message", PLMValue("text")}}}};
  EXPECT_FALSE(PLMFoundation::unarchiveMessage(PLMPropertyList::binaryData(PLMValue(forged))));
}
