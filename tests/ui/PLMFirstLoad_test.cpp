// Sheets that read before they show their list: until the first list is on screen a
// spinner as large as the dismiss button stands in its place and the sheet takes no
// touch and cannot be dismissed; then the button grows back as the spinner shrinks away.
#include <gtest/gtest.h>

#include <filesystem>

#include "UIHubTest.h"
#include "platform/PLMDispatch.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/PLMScreenTable.h"

namespace plm::test {
namespace {

class FirstLoadTest : public UIHubTest {};

TEST_F(FirstLoadTest, ASpinnerStandsInTheDismissButtonsPlaceUntilTheFirstListShows) {
  const std::string folder = home_->path() + "/capture/2026-01-01-000000";
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    PLMDestination to;
  } cases[] = {
      {"persistent store", PLMTo::PersistentStore{}},
      {"events", PLMTo::Events{}},
      {"captured sessions", PLMTo::CapturedSessions{.folder = folder}},
  };
  ui_->setRoot(std::make_shared<PLMUIViewController>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::dynamic_pointer_cast<PLMListSheetViewController>(PLMScreenTable::application().make(c.to));
    ASSERT_TRUE(screen);
    // Looked at as it comes, before its reading is back.
    ui_->window().rootViewController()->presentViewController(screen, false);
    screen->view()->layoutIfNeeded();
    auto dismiss = screen->container().dismissButton();
    auto spinner = screen->firstLoadSpinner();
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(spinner->superview(), dismiss->superview());
    EXPECT_EQ(spinner->frame(), dismiss->frame()) << "in the button's place, as large as it";
    EXPECT_EQ(dismiss->alpha(), 0);
    EXPECT_FALSE(screen->view()->isUserInteractionEnabled());
    EXPECT_TRUE(screen->isModalInPresentation());
    for (int i = 0; i < 300 && screen->firstLoadSpinner(); i++) {
      PLMMainLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
      ui_->advance(0.05);
    }
    ASSERT_FALSE(screen->firstLoadSpinner()) << "the first list did not come";
    ui_->advance(PLMTimingPanel::animationInterval() + 0.05);
    EXPECT_FALSE(spinner->superview());
    EXPECT_EQ(dismiss->alpha(), 1);
    EXPECT_TRUE(dismiss->transform().isIdentity());
    EXPECT_TRUE(screen->view()->isUserInteractionEnabled());
    EXPECT_FALSE(screen->isModalInPresentation());
    screen->dismissViewControllerAnimated(false);
    ui_->settle();
  }
}

}  // namespace
}  // namespace plm::test
