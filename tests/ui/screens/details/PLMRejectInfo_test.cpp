// The refused requests headless: every row of the newest database, newest first; the
// search over the newest 3,600; the rows' texts and the copy of a domain.
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "UIListById.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMRequestInfo.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/details/PLMRejectInfoViewController.h"

namespace plm::test {
namespace reject_info {

class RejectInfoTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    PLMUserDefaults::group()->setBool(kPLMVPNNetworkActivityIsOn, true);
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  // A run's database with `count` refusals: id i refused "host<i>.example.com", the
  // ids of `upper` in capitals.
  std::unique_ptr<PLMRequestLogManager> writeRefusals(int count, std::function<bool(int)> upper = {}) {
    auto log = std::make_unique<PLMRequestLogManager>();
    EXPECT_TRUE(log->setupRequestDatabase());
    log->setWritesQueued(true);
    const PLMData route =
        PLMArchiver::archivedDataWithRootObject(PLMValue(PLMArray{PLMValue("Ads"), PLMValue("reject")}));
    for (int i = 1; i <= count; i++) {
      std::string domain = "host" + std::to_string(i) + ".example.com";
      if (upper && upper(i)) domain = "HOST" + std::to_string(i) + ".EXAMPLE.COM";
      log->addDomainRejectedRecordWithFilter("domain-suffix, example.com, Ads", route, domain);
    }
    log->waitForQueuedWrites();
    return log;
  }
  // The screen as the application's table makes it, once its records came in.
  std::shared_ptr<PLMRejectInfoViewController> show() {
    auto screen = std::dynamic_pointer_cast<PLMRejectInfoViewController>(
        PLMScreenTable::application().make(PLMTo::RejectedRequests{}));
    EXPECT_NE(screen, nullptr);
    ui_->present(screen);
    EXPECT_TRUE(eventually([&] {
      ui_->settle();
      return screen->loaded();
    }));
    ui_->advance(1);
    return screen;
  }
  // A row's record once its page was read.
  std::shared_ptr<PLMRequestInfo> recordOfRow(PLMRejectInfoViewController& screen, int64_t row) {
    std::shared_ptr<PLMRequestInfo> record;
    EXPECT_TRUE(eventually([&] { return (record = screen.requestInfoForRow(row)) != nullptr; })) << row;
    return record ? record : std::make_shared<PLMRequestInfo>();
  }
};

// 5,000 rows show whole, newest first; a search is trimmed, ignores case and covers
// ids 5000 down to 1401 only; a cleared field shows every row again.
TEST_F(RejectInfoTest, SearchCoversTheNewest3600Trimmed) {
  auto log = writeRefusals(5000, [](int i) { return i % 2 == 0; });
  auto screen = show();
  EXPECT_EQ(screen->numberOfStackRows(), 5000);
  EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("rejections").value()), 5000);
  EXPECT_EQ(recordOfRow(*screen, 0)->domain, "HOST5000.EXAMPLE.COM");
  EXPECT_EQ(recordOfRow(*screen, 4999)->domain, "host1.example.com");
  ASSERT_EQ(screen->rejectedInfoList().size(), 3600u);

  struct Case {
    std::string text;
    std::vector<std::string> firstAndLast;  // the first and last domain found
    size_t found;
  };
  const Case cases[] = {
      {" EXAMPLE ", {"HOST5000.EXAMPLE.COM", "host1401.example.com"}, 3600},
      {"\thost1401.example.com ", {"host1401.example.com", "host1401.example.com"}, 1},
      {"host1400.", {}, 0},  // older than the newest 3,600
      {"HOST4999", {"host4999.example.com", "host4999.example.com"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    screen->searchButtonClicked(c.text);
    EXPECT_EQ(screen->searchString(), std::string(plm_trimSpacesAndTabs(c.text)));
    const auto& found = screen->searchResultRejectedInfoList();
    ASSERT_EQ(found.size(), c.found);
    EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("rejections").value()), int64_t(c.found));
    if (!found.empty()) {
      EXPECT_EQ(found.front()->domain, c.firstAndLast[0]);
      EXPECT_EQ(found.back()->domain, c.firstAndLast[1]);
    }
  }
  // Typing a text searches nothing; clearing the field shows everything.
  screen->searchBarTextDidChange(*screen->container().searchBar(), "host1");
  EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("rejections").value()), 1);
  screen->searchBarTextDidChange(*screen->container().searchBar(), "");
  EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("rejections").value()), 5000);

  // The oldest row, scrolled to, shows its record in the cell on screen.
  EXPECT_TRUE(eventually([&] {
    ui_->settle();
    auto cell = cellById(*ui_, *screen, "rejections", "1");
    if (!cell) return false;
    const auto& title = cell->textLabel()->attributedText();
    return title && title->string().ends_with("  host1.example.com");
  }));
}

// A row: time and domain over the filter and the route; copying takes the domain.
TEST_F(RejectInfoTest, RowsShowTheFilterAndRouteAndCopyTheDomain) {
  auto log = writeRefusals(2);
  auto screen = show();
  // The row is drawn again once its page came in.
  const PLMListRow* row = nullptr;
  ASSERT_TRUE(eventually([&] {
    ui_->settle();
    row = screen->rowAt({screen->sectionWithId("rejections").value(), 0});
    return row && row->configure;
  }));
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->configure);
  PLMUITableViewCell cell(PLMUITableViewCellStyle::Subtitle, "probe");
  row->configure(cell);
  const std::string title = cell.textLabel()->attributedText()->string();
  EXPECT_TRUE(title.ends_with("  host2.example.com")) << title;
  EXPECT_EQ(cell.detailTextLabel()->attributedText()->string(),
            "DOMAIN-SUFFIX, EXAMPLE.COM, ADS\n\n\u27A4 ADS \u27A4 REJECT ");
  ASSERT_EQ(row->menu.size(), 1u);
  row->menu[0].handler();
  EXPECT_EQ(PLMUIPasteboard::general().string(), "host2.example.com");
}

// Without a database the list is empty and says what it would hold.
TEST_F(RejectInfoTest, NoDatabaseShowsAnEmptyList) {
  auto screen = show();
  EXPECT_EQ(screen->numberOfStackRows(), 0);
  EXPECT_EQ(screen->tableView().numberOfRowsInSection(screen->sectionWithId("rejections").value()), 0);
  EXPECT_NE(ui_->findText(PLMLanguageManager::text("PELLUMO_0053")), nullptr);
}

}  // namespace reject_info
}  // namespace plm::test
