// The read-only text sheets of the menu and the settings: the sample configuration
// (coloured, titled, shared as given), the licences and the privacy statement, each
// opened where a user opens it.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMProfiles.h"
#include "ui/kit/PLMTextDisplayView.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/menu/PLMLicenseViewController.h"
#include "ui/screens/menu/PLMMenuViewController.h"
#include "ui/screens/menu/PLMMoreSettingsViewController.h"
#include "ui/screens/menu/PLMPrivacyViewController.h"
#include "ui/screens/menu/PLMSampleConfigurationViewController.h"

namespace plm::test {
namespace {

std::string sheetText(const char* key) {
  return PLMLanguageManager::text(key);
}

class TextSheetsTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    ui_->setRoot(std::make_shared<PLMUIViewController>());
  }
  template <typename T>
  std::shared_ptr<T> topmost() {
    PLMUIViewController* top = PLMUITopPresentedViewController();
    return top ? std::dynamic_pointer_cast<T>(top->shared_from_this()) : nullptr;
  }
  std::string title(PLMTextDisplayView& view) {
    return view.titleBarButton()->titleForState(PLMUIControlState::Normal).value_or("");
  }
};

// The menu's sample tile opens the bundle's sample under the sample's name, coloured by
// the configuration syntax; sharing offers the text itself.
TEST_F(TextSheetsTest, TheSampleIsShownColouredAndSharedAsGiven) {
  auto menu = made<PLMMenuViewController>(PLMTo::Menu{});
  ui_->present(menu);
  menu->profile().viewSampleProfile();
  ui_->advance(1);
  auto sample = topmost<PLMSampleConfigurationViewController>();
  ASSERT_TRUE(sample);
  ASSERT_FALSE(hub_->profiles()->sampleConfiguration().empty());
  EXPECT_EQ(sample->shownText(), hub_->profiles()->sampleConfiguration());
  EXPECT_EQ(title(sample->displayView()), sheetText("PELLUMO_0123"));
  ASSERT_TRUE(sample->displayView().textView()->attributedText());
  EXPECT_GT(sample->displayView().textView()->attributedText()->runs().size(), 1u) << "coloured";
  sample->exportButtonClicked();
  ui_->advance(1);
  auto* share = dynamic_cast<PLMUIActivityViewController*>(sample->presentedViewController().get());
  ASSERT_NE(share, nullptr);
  ASSERT_EQ(share->activityItems().size(), 1u);
  EXPECT_EQ(std::get<std::string>(share->activityItems()[0]), hub_->profiles()->sampleConfiguration());
}

// A title given before the view loads replaces the default; one given later does not.
TEST_F(TextSheetsTest, ACustomizedTitleIsReadWhenTheViewLoads) {
  auto early = std::make_shared<PLMSampleConfigurationViewController>("[general]\n");
  early->setCustomizedTitle("snippet.conf");
  early->view();
  EXPECT_EQ(title(early->displayView()), "snippet.conf");
  auto late = std::make_shared<PLMSampleConfigurationViewController>("[general]\n");
  late->view();
  late->setCustomizedTitle("later.conf");
  EXPECT_EQ(title(late->displayView()), sheetText("PELLUMO_0123"));
}

// The settings' licence and privacy rows open their sheets: the licences under their
// fixed title without a share button, the statement under "Pellumo & Privacy"; both
// deselect their text when closed.
TEST_F(TextSheetsTest, TheSettingsOpenTheLicencesAndThePrivacyStatement) {
  auto settings = made<PLMMoreSettingsViewController>(PLMTo::Settings{});
  ui_->present(settings);
  ui_->advance(1);
  struct Case {
    const char* row;
    std::string title;
  } cases[] = {{"PELLUMO_0338", "Open Source Licenses"}, {"PELLUMO_0339", "Pellumo & Privacy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    bool opened = false;
    for (const auto& section : settings->shownSections())
      for (const auto& r : section.rows)
        if (r.text.resolved() == sheetText(c.row) && r.onSelect) {
          r.onSelect();
          opened = true;
        }
    ASSERT_TRUE(opened);
    ui_->advance(1);
    PLMTextDisplayView* view = nullptr;
    std::string shown;
    if (auto licence = topmost<PLMLicenseViewController>()) {
      view = &licence->displayView();
      shown = licence->shownText();
      EXPECT_EQ(shown, hub_->profiles()->licenseContent());
      EXPECT_FALSE(shown.empty());
    } else if (auto privacy = topmost<PLMPrivacyViewController>()) {
      view = &privacy->displayView();
      shown = view->textView()->text();
      EXPECT_EQ(shown.rfind("Privacy Policy\n", 0), 0u);
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(title(*view), c.title);
    EXPECT_FALSE(ui_->isVisible(view->rightButton().get())) << "no share";
    EXPECT_FALSE(view->textView()->isEditable());
    view->textView()->setSelectedRange(2, 5);
    ui_->tap(view->dismissButton().get());
    EXPECT_EQ(view->textView()->selectedRange(), (std::pair<size_t, size_t>{0, 0}));
    ui_->advance(1);
    EXPECT_EQ(PLMUITopPresentedViewController(), settings.get());
  }
}

// A privacy sheet without a text shows an empty, read-only text and closes.
TEST_F(TextSheetsTest, AnEmptyPrivacySheetCloses) {
  auto privacy = std::make_shared<PLMPrivacyViewController>();
  ui_->present(privacy);
  ui_->advance(1);
  EXPECT_EQ(privacy->displayView().textView()->text(), "");
  privacy->dismissButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(privacy->presentingViewController(), nullptr);
}

}  // namespace
}  // namespace plm::test
