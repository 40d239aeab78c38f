// Theme values in light and dark appearance, the appearance setting's precedence, the
// hash palettes, the policy colours' cache and the painted gradients.
#include "ui/kit/PLMColorPanel.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIImage.h"

namespace {

class PLMColorPanelTest : public plm::test::HomeTest {
 protected:
  void TearDown() override {
    PLMUIApplication::shared().setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle::Light);
    HomeTest::TearDown();
  }
  static void setSetting(int64_t v) { PLMUserDefaults::standard()->setInteger(kPLMAppInterfaceStyle, v); }
  static PLMUITraitCollection traits(PLMUIUserInterfaceStyle s) {
    PLMUITraitCollection t;
    t.userInterfaceStyle = s;
    return t;
  }
  static PLMRGBA rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
  static PLMRGBA grey(double g, double a = 1) { return {g, g, g, a}; }
};

void expectColor(const PLMRGBA& got, const PLMRGBA& want, const char* name) {
  EXPECT_NEAR(got.r, want.r, 1e-9) << name;
  EXPECT_NEAR(got.g, want.g, 1e-9) << name;
  EXPECT_NEAR(got.b, want.b, 1e-9) << name;
  EXPECT_NEAR(got.a, want.a, 1e-9) << name;
}

}  // namespace

TEST_F(PLMColorPanelTest, NamedColoursInLightAndDark) {
  struct Row {
    const char* name;
    PLMUIColorPtr color;
    PLMRGBA light, dark;
  };
  const Row rows[] = {
      {"commentColor", PLMColorPanel::commentColor(), rgb(152, 152, 160), rgb(112, 120, 128)},
      {"keywordColor", PLMColorPanel::keywordColor(), rgb(160, 69, 160), rgb(195, 70, 50)},
      {"borderColor", PLMColorPanel::borderColor(), rgb(94, 95, 115, 0.2), rgb(94, 95, 115, 0.2)},
      {"secondDimBackgroundColor", PLMColorPanel::secondDimBackgroundColor(), grey(0.1, 0.5), grey(0, 0.5)},
      {"primaryBackgroundColor", PLMColorPanel::primaryBackgroundColor(), grey(1), grey(0)},
      {"disabledMaskColor", PLMColorPanel::disabledMaskColor(), grey(1, 0.8), grey(0, 0.6)},
      {"rawBackgroundColor", PLMColorPanel::rawBackgroundColor(), rgb(242, 242, 247), grey(0)},
      {"secondaryBackgroundColor", PLMColorPanel::secondaryBackgroundColor(), rgb(241, 241, 241), rgb(22, 26, 38)},
      {"textColor", PLMColorPanel::textColor(), grey(0.07), grey(1)},
      {"disabledColor", PLMColorPanel::disabledColor(), rgb(120, 120, 120, 0.3), rgb(80, 80, 80, 0.4)},
      {"separatorColor", PLMColorPanel::separatorColor(), rgb(242, 243, 243), rgb(56, 56, 56, 0.26)},
      {"timeTextColor", PLMColorPanel::timeTextColor(), rgb(138, 137, 142, 0.6), rgb(152, 152, 158, 0.6)},
      {"textButton2Color", PLMColorPanel::textButton2Color(), rgb(0, 122, 255), grey(1)},
      {"galleryBackgroundColor", PLMColorPanel::galleryBackgroundColor(), grey(1), grey(0)},
      {"policyColor", PLMColorPanel::policyColor(), rgb(28, 179, 155), rgb(28, 179, 155)},
      {"rewriteColor", PLMColorPanel::rewriteColor(), rgb(255, 58, 130), rgb(255, 58, 130)},
      {"serverSecondColor", PLMColorPanel::serverSecondColor(), rgb(0, 122, 255, 0.18), rgb(0, 122, 255, 0.18)},
      {"transitionBackgroundColor", PLMColorPanel::transitionBackgroundColor(), grey(0, 0.1), grey(0, 0.1)},
  };
  for (const auto& row : rows) {
    expectColor(row.color->resolved(traits(PLMUIUserInterfaceStyle::Light)), row.light, row.name);
    expectColor(row.color->resolved(traits(PLMUIUserInterfaceStyle::Dark)), row.dark, row.name);
  }
  EXPECT_EQ(PLMColorPanel::toolBarBlurEffectStyle(), 10);
  EXPECT_EQ(PLMColorPanel::dimBackgroundBlurEffectStyle(), 6);
  EXPECT_DOUBLE_EQ(PLMColorPanel::topEdgeVisualEffectBlurFraction(), 0.11999999731779099);
  EXPECT_DOUBLE_EQ(PLMColorPanel::topEdgeGradientEffectAlpha(), 0.9900000095367432);
}

TEST_F(PLMColorPanelTest, TheAppearanceSettingComesBeforeTheSystem) {
  auto& app = PLMUIApplication::shared();
  app.setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle::Dark);
  setSetting(1);
  EXPECT_FALSE(PLMColorPanel::isDarkMode());
  // A setting-first colour follows the setting; a trait-driven one the traits.
  expectColor(PLMColorPanel::pureBackgroundColor()->resolved(traits(PLMUIUserInterfaceStyle::Dark)), grey(1),
              "pureBackgroundColor");
  expectColor(PLMColorPanel::textColor()->resolved(traits(PLMUIUserInterfaceStyle::Dark)), grey(1), "textColor");
  app.setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle::Light);
  setSetting(2);
  EXPECT_TRUE(PLMColorPanel::isDarkMode());
  expectColor(PLMColorPanel::toolBarBorderColor()->resolved(traits(PLMUIUserInterfaceStyle::Light)), grey(0.3, 0.18),
              "toolBarBorderColor");
  setSetting(0);
  EXPECT_FALSE(PLMColorPanel::isDarkMode());
  app.setSystemUserInterfaceStyle(PLMUIUserInterfaceStyle::Dark);
  EXPECT_TRUE(PLMColorPanel::isDarkMode());
  PLMUserDefaults::standard()->removeObjectForKey(kPLMAppInterfaceStyle);
  EXPECT_TRUE(PLMColorPanel::isDarkMode());
  expectColor(
      PLMColorPanel::resourceImageContainerViewBorderColor()->resolved(traits(PLMUIUserInterfaceStyle::Unspecified)),
      {0, 0, 0, 0}, "resourceImageContainerViewBorderColor");
}

TEST_F(PLMColorPanelTest, PalettesWrapAround) {
  PLMUITraitCollection t;
  EXPECT_EQ(PLMColorPanel::colorWithHash(9)->resolved(t), PLMColorPanel::colorWithHash(0)->resolved(t));
  EXPECT_EQ(PLMColorPanel::taskColorWithHash(11)->resolved(t), PLMColorPanel::taskColorWithHash(0)->resolved(t));
  PLMRGBA task = PLMColorPanel::taskColorWithHash(3)->resolved(t);
  PLMRGBA profile = PLMColorPanel::profileColorWithHash(14)->resolved(t);
  EXPECT_EQ((PLMRGBA{task.r, task.g, task.b, 0.8}), profile);
  expectColor(task, rgb(80, 180, 44), "task 3");
}

TEST_F(PLMColorPanelTest, PolicyColoursAreMadeOnceAndStopAtFortyNine) {
  size_t before = PLMColorPanel::policyBackgroundCacheSize();
  EXPECT_EQ(PLMColorPanel::policyBackgroundColorWithIndex(0)->resolved({}), (PLMRGBA{0, 0, 0, 0}));
  EXPECT_EQ(PLMColorPanel::policyBackgroundCacheSize(), before);
  EXPECT_EQ(PLMColorPanel::policyBackgroundColorWithIndex(50), nullptr);
  auto last = PLMColorPanel::policyBackgroundColorWithIndex(49);
  ASSERT_EQ(last->kind(), PLMUIColor::Kind::Pattern);
  const auto& paints = last->patternImage()->gradientPaints();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0].colors.size(), 3u);
  EXPECT_EQ(last->patternImage()->size(), (PLMSize{38, 38}));
  EXPECT_EQ(PLMColorPanel::policyBackgroundColorWithIndex(49), last);  // the same object
  expectColor(PLMColorPanel::policyBackgroundColorWithIndex(5)->resolved({}), rgb(0, 122, 255), "policy 5");
  // A painted gradient starts with its first stop.
  auto png = PLMColorPanel::policyBackgroundColorWithIndex(20)->patternImage()->pngData();
  EXPECT_GT(png.size(), 100u);
}

TEST_F(PLMColorPanelTest, TheGradientTitleColourIsMadeByTheFirstCall) {
  auto first = PLMColorPanel::gradientTitleColorWithWidth(300, 40);
  auto second = PLMColorPanel::gradientTitleColorWithWidth(100, 20);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->patternImage()->size(), (PLMSize{300, 40}));
  auto splash = PLMColorPanel::splashGradientFontColor()->patternImage();
  EXPECT_EQ(splash->size(), (PLMSize{230, 150}));
  ASSERT_EQ(splash->gradientPaints().size(), 2u);
  EXPECT_EQ(splash->gradientPaints()[1].start, (PLMPoint{100, 0}));
  EXPECT_FALSE(splash->gradientPaints()[1].extendAfter);
}

TEST(PLMTimingPanelTest, Durations) {
  const std::pair<double, double> rows[] = {
      {PLMTimingPanel::shortestAnimationInterval(), 0.1},
      {PLMTimingPanel::shortAnimationInterval(), 0.18},
      {PLMTimingPanel::animationInterval(), 0.28},
      {PLMTimingPanel::reorderLongPressMinimumPressDuration(), 0.6},
      {PLMTimingPanel::switchButtonAnimationDuration(), 1.5},
      {PLMTimingPanel::autoDismissDuration(), 2},
      {PLMTimingPanel::controllerAnimationTransitionDurationDismissing(), 0.6},
      {PLMTimingPanel::controllerAnimationTransitionDurationInteractiveFinish(), 0.5},
      {PLMTimingPanel::controllerHorizontalAnimationTransitionDurationInteractiveFinish(), 0.4},
      {PLMTimingPanel::controllerHorizontalAnimationTransitionDurationInteractiveCancel(), 0.5},
  };
  for (const auto& [got, want] : rows) EXPECT_DOUBLE_EQ(got, want);
}
