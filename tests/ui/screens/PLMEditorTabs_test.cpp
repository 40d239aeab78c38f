// The tabs of the editors of a new entry (server, filter, rewrite), driven headless
// through the application's table of screens: which editors show them and which tab is
// current, the bar's spring on the first appearance only where the editor fades in, a tap
// on the current tab, and the hand-over on a wide page, where sheets fade.
#include <gtest/gtest.h>

#include <algorithm>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMRewriteStore.h"
#include "ui/kit/PLMSwitchBar.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUITableView.h"
#include "ui/platform/PLMUITextInput.h"
#include "ui/screens/PLMScreenTable.h"

namespace plm::test {
namespace {

const char* const kConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n"
    "[filter_local]\nhost-suffix, a.test, direct\nfinal, direct\n"
    "[rewrite_local]\n^https://a\\.test/ url reject\n[mitm]\n";

const char* const kTabNames[] = {"ACCESSIBILITY_NEW_SERVER", "ACCESSIBILITY_NEW_FILTER", "ACCESSIBILITY_NEW_REWRITE"};

class EditorTabsTest : public ScreenFamilyTest {
 protected:
  void SetUp() override {
    ScreenFamilyTest::SetUp();
    useConfiguration(kConfiguration);
    ui_->setRoot(root_);
    ui_->advance(1);
  }
  PLMSwitchBar* bar() { return ui_->findKind<PLMSwitchBar>(); }
  PLMUIView* tab(size_t kind) {
    const std::string name = PLMText(kTabNames[kind]).resolved();
    return ui_->find([&](PLMUIView& v) { return v.accessibilityLabel() == name; });
  }
  std::shared_ptr<PLMUIViewController> root_ = std::make_shared<PLMUIViewController>();
};

TEST_F(EditorTabsTest, NewEntriesHaveTabsThatSpringUpOnlyWhereTheEditorFadesIn) {
  const auto filters = hub_->filters()->filters();
  const auto rewrites = hub_->rewrites()->rewrites();
  ASSERT_FALSE(filters.empty());
  ASSERT_FALSE(rewrites.empty());
  struct Case {
    const char* editor;
    PLMDestination to;
    // The current tab (0 server, 1 filter, 2 rewrite); none: no tabs.
    std::optional<size_t> current;
    bool springs = false;
  };
  const Case cases[] = {
      {"a new server", PLMTo::ServerEditor{}, 0, true},
      {"a new server in another editor's place", PLMTo::ServerEditor{.fadeIn = false}, 0, false},
      {"a new filter rule", PLMTo::FilterEditor{}, 1, true},
      {"a new filter rule in another editor's place", PLMTo::FilterEditor{.fadeIn = false}, 1, false},
      {"a filter rule", PLMTo::FilterEditor{.rule = filters.front()}, std::nullopt},
      {"a rule for a request's host", PLMTo::FilterEditor{.target = "b.test"}, std::nullopt},
      {"a new rewrite rule", PLMTo::RewriteEditor{}, 2, true},
      {"a new rewrite rule in another editor's place", PLMTo::RewriteEditor{.fadeIn = false}, 2, false},
      {"a rewrite rule", PLMTo::RewriteEditor{.rule = rewrites.front()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor);
    auto editor = PLMOpen(*root_, c.to);
    ASSERT_NE(editor, nullptr);
    if (!c.current) {
      ui_->advance(1);
      EXPECT_EQ(bar(), nullptr);
      for (size_t kind = 0; kind < 3; kind++) EXPECT_EQ(tab(kind), nullptr) << kTabNames[kind];
    } else {
      ASSERT_NE(bar(), nullptr);
      // Until the editor has appeared, a bar that springs waits below the bottom edge.
      EXPECT_EQ(bar()->transform() == PLMAffineTransform::identity(), !c.springs);
      ui_->advance(1);
      EXPECT_EQ(bar()->transform(), PLMAffineTransform::identity());
      const PLMRect frame = ui_->frameInWindow(bar());
      EXPECT_TRUE(ui_->isVisible(bar()));
      EXPECT_LE(frame.maxY(), ui_->window().bounds().height());
      for (size_t kind = 0; kind < 3; kind++) {
        auto* button = dynamic_cast<PLMUIButton*>(tab(kind));
        ASSERT_NE(button, nullptr) << kTabNames[kind];
        EXPECT_EQ(button->isSelected(), kind == *c.current) << kTabNames[kind];
      }
      // The current tab leaves the editor where it is.
      PLMScreenTable::application().forgetMade();
      EXPECT_TRUE(ui_->tap(tab(*c.current)));
      ui_->advance(1);
      EXPECT_EQ(root_->presentedViewController(), editor);
      EXPECT_FALSE(PLMScreenTable::application().lastMade());
    }
    root_->dismissViewControllerAnimated(false);
    ui_->settle();
  }
}

TEST_F(EditorTabsTest, OnAWidePageTheOtherEditorComesOnceThisOneHasGone) {
  ui_->setScreenSize({1280, 800});
  ui_->advance(1);
  auto server = PLMOpen(*root_, PLMTo::ServerEditor{});
  ui_->advance(1);
  ASSERT_TRUE(ui_->tap(tab(2)));
  ui_->advance(1);
  const auto& shown = root_->presentedViewController();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->className(), "PLMRewriteDetailViewController");
  EXPECT_EQ(server->presentingViewController(), nullptr);
  ASSERT_NE(bar(), nullptr);
  EXPECT_EQ(bar()->transform(), PLMAffineTransform::identity());
  ui_->setScreenSize({390, 844});
}

// A field being typed in stands clear of the tabs: on a desktop's card the server form
// is taller than the room above the bar, so its last field rests under it until the
// list scrolls it up; the same form on a phone fits.
TEST_F(EditorTabsTest, AFieldBeingTypedInStandsClearOfTheTabs) {
  struct Case {
    PLMSize size;
    PLMUIUserInterfaceIdiom idiom;
  };
  const Case cases[] = {{{1280, 800}, PLMUIUserInterfaceIdiom::Pad}, {{390, 844}, PLMUIUserInterfaceIdiom::Phone}};
  for (const auto& [size, idiom] : cases) {
    SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    PLMUIApplication::shared().setIdiom(idiom);
    ui_->setScreenSize(size);
    ui_->advance(1);
    auto editor = PLMOpen(*root_, PLMTo::ServerEditor{});
    ASSERT_NE(editor, nullptr);
    ui_->advance(1);
    ASSERT_NE(bar(), nullptr);
    auto fields = ui_->findAll(
        [&](PLMUIView& v) { return dynamic_cast<PLMUITextField*>(&v) && v.isDescendantOfView(editor->view().get()); });
    ASSERT_EQ(fields.size(), 4u);  // address, port, password, tag
    // From the last field up: the list moves for the last one, and the others stay shown.
    std::sort(fields.begin(), fields.end(),
              [&](PLMUIView* a, PLMUIView* b) { return ui_->frameInWindow(a).minY() > ui_->frameInWindow(b).minY(); });
    for (PLMUIView* field : fields) {
      SCOPED_TRACE(dynamic_cast<PLMUITextField*>(field)->placeholder());
      ASSERT_TRUE(ui_->type(field, "x"));
      ui_->advance(1);
      // The field's row, its underline with it, ends above the bar.
      const PLMUIView* row = field;
      while (row->superview() && !dynamic_cast<const PLMUITableViewCell*>(row)) row = row->superview();
      ASSERT_NE(dynamic_cast<const PLMUITableViewCell*>(row), nullptr);
      const PLMRect shown = ui_->frameInWindow(row);
      const PLMRect tabs = ui_->frameInWindow(bar());
      EXPECT_LE(shown.maxY(), tabs.minY()) << shown.maxY() << " under the tabs from " << tabs.minY();
      // And below the editor's title bar.
      const PLMRect sheet = ui_->frameInWindow(editor->view().get());
      EXPECT_GE(shown.minY(), sheet.minY() + PLMWireframePanel::titleBarHeight());
    }
    editor->view()->endEditing(true);
    root_->dismissViewControllerAnimated(false);
    ui_->settle();
  }
  PLMUIApplication::shared().setIdiom(PLMUIUserInterfaceIdiom::Phone);
}

}  // namespace
}  // namespace plm::test
