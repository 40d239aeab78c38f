// The subscription traffic report: the header grammar, the size and date texts and
// the two notifications.
#include "config/PLMServerTrafficReport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMSharedDefaults.h"
#include "platform/PLMNotificationCenter.h"

namespace {

TEST(PLMServerTrafficReport, HeaderGrammar) {
  struct Case {
    const char* value;
    PLMSubscriptionFigures figures;
  } cases[] = {
      {"upload=1073741824; download=536870912; total=10737418240; expire=1735689600",
       {1073741824, 536870912, 10737418240, 1735689600}},
      {"Upload=10;Download=20;Total=3000", {10, 20, 3000, 0}},
      // Blanks around "=" make the name "total " or the value " 5": the name matches nothing.
      {"total = 5; upload= 7", {7, 0, 0, 0}},
      {"\tupload=1 ;total=9;total=12", {1, 0, 12, 0}},
      {"total=1=2; expire=x; download=12abc", {0, 12, 0, 0}},
      {"", {}},
      {"total=99999999999999999999", {0, 0, INT64_MAX, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PLMServerTrafficReport::figuresFromHeaderValue(c.value), c.figures);
  }
}

TEST(PLMServerTrafficReport, SizeTexts) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1048575, "1023KB"},
      {1048576, "1MB"},
      {1073741823, "1023MB"},
      {1073741824, "1.00GB"},
      {1610612736, "1.50GB"},
      {10737418240, "10.00GB"},
      {-5, "0B"},
  };
  for (auto& c : cases) EXPECT_EQ(PLMServerTrafficReport::sizeText(c.bytes), c.text) << c.bytes;
}

TEST(PLMServerTrafficReport, ExpiryDateFollowsTimeZoneAndCalendar) {
  struct Case {
    const char* locale;
    const char* zone;
    const char* text;
  } cases[] = {
      {"en_GB", "UTC", "2025-01-01"},
      {"en_GB", "Asia/Tokyo", "2025-01-01"},
      {"en_US", "America/New_York", "2024-12-31"},
      {"th_TH@calendar=buddhist", "UTC", "2568-01-01"},
  };
  for (auto& c : cases)
    EXPECT_EQ(PLMServerTrafficReport::expiryDateText(1735689600, c.locale, c.zone), c.text) << c.locale << c.zone;
}

class TrafficNotificationTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMSharedDefaults::registerApplicationDefaults();
    token_ = PLMNotificationCenter::defaultCenter().addObserver(
        PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged, nullptr,
        [this](const std::string&, const PLMValue& info) {
          std::lock_guard<std::mutex> lock(m_);
          posted_.push_back(info);
        });
  }
  void TearDown() override {
    PLMNotificationCenter::defaultCenter().removeObserver(token_);
    HomeTest::TearDown();
  }
  std::vector<PLMValue> posted() {
    std::lock_guard<std::mutex> lock(m_);
    return posted_;
  }

  uint64_t token_ = 0;
  std::mutex m_;
  std::vector<PLMValue> posted_;
};

TEST_F(TrafficNotificationTest, HeaderReportPostsBothNotifications) {
  const std::string link = "https://example.com/sub#tag";
  PLMServerTrafficReport::reportHeaderValue(
      "upload=1073741824; download=536870912; total=10737418240; expire=1735689600", link, "Provider",
      "https://u:p@example.com/sub", false);
  std::string date = PLMServerTrafficReport::expiryDateText(1735689600);
  auto info = posted();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], PLMServerTrafficReport::notificationUserInfo(link, 1610612736, 10737418240, date));

  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].category, kPLMNotificationIdentifierServerRemoteResourceDataFlow);
  EXPECT_EQ(delivered[0].title, PLMLanguageManager::text("PELLUMO_0294"));
  EXPECT_EQ(delivered[0].subtitle, "Provider");
  EXPECT_EQ(delivered[0].body, PLMLanguageManager::text("PELLUMO_0295") + ": " + date + "\n" +
                                   PLMLanguageManager::text("PELLUMO_0296") + ": 10.00GB, " +
                                   PLMLanguageManager::text("PELLUMO_0297") + ": 1.50GB");
}

TEST_F(TrafficNotificationTest, WithoutTagTheSubtitleIsTheURLWithoutCredentials) {
  PLMServerTrafficReport::reportHeaderValue("Upload=10;Download=20;Total=3000", "link", "",
                                            "https://user:secret@example.com/sub", false);
  auto info = posted();
  ASSERT_EQ(info.size(), 1u);
  // No expiry: no date entry.
  EXPECT_EQ(info[0], PLMServerTrafficReport::notificationUserInfo("link", 30, 3000, std::nullopt));
  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].subtitle, "https://***@example.com/sub");
  EXPECT_EQ(delivered[0].body,
            PLMLanguageManager::text("PELLUMO_0296") + ": 2KB, " + PLMLanguageManager::text("PELLUMO_0297") + ": 30B");
}

TEST_F(TrafficNotificationTest, WhatEachSourcePosts) {
  // With the parser on, a header report stays in-process.
  PLMServerTrafficReport::reportHeaderValue("total=100; upload=1", "a", "A", "https://a", true);
  // A total of 0 posts nothing.
  PLMServerTrafficReport::reportHeaderValue("total=0; upload=1", "b", "B", "https://b", false);
  // Negative use (upload + download below 0): only the user notification.
  PLMServerTrafficReport::reportHeaderValue("total=100; upload=-50", "c", "C", "https://c", false);
  // Parser figures: used and remaining as texts; only in-process.
  PLMServerTrafficReport::reportParserFigures("2048", "1024", "1735689600", "d");
  PLMServerTrafficReport::reportParserFigures("-1", "1024", "", "e");
  PLMServerTrafficReport::reportParserFigures("0", "0", "", "f");

  auto info = posted();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], PLMServerTrafficReport::notificationUserInfo("a", 1, 100, std::nullopt));
  EXPECT_EQ(info[1], PLMServerTrafficReport::notificationUserInfo("d", 2048, 3072,
                                                                  PLMServerTrafficReport::expiryDateText(1735689600)));
  auto delivered = PLMNotificationManager::deliveredNotifications();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].subtitle, "C");
}

}  // namespace
