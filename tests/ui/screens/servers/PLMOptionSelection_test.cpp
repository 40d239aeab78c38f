// The option picker: the current value stands apart from the options, a tap hands its
// string over once and closes the sheet, closing it otherwise chooses nothing; the quick
// editor's method row opens it and takes the chosen method.
#include <gtest/gtest.h>

#include "UIHubTest.h"
#include "UIListById.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMOptionSelectionViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"

namespace plm::test {
namespace {

using Picker = PLMOptionSelectionViewController;

class OptionSelectionTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMUIViewController> root_ = std::make_shared<PLMUIViewController>();
  std::vector<std::string> picked_;
  std::shared_ptr<PLMOptionSelectionViewController> open(std::optional<std::string> current) {
    ui_->setRoot(root_);
    auto picker = std::make_shared<PLMOptionSelectionViewController>(
        "PELLUMO_0133", std::vector<std::string>{"a", "b", "c"}, std::move(current),
        [this](const std::string& option) { picked_.push_back(option); });
    ui_->present(picker);
    ui_->advance(1);
    return picker;
  }
  std::vector<std::vector<std::string>> shown(PLMOptionSelectionViewController& picker) {
    std::vector<std::vector<std::string>> out;
    for (const auto& section : picker.shownSections()) {
      out.emplace_back();
      for (const auto& row : section.rows) out.back().push_back(row.text.resolved());
    }
    return out;
  }
};

// A tap hands over what its row shows (the current value apart, or an option), and a
// second tap while the sheet closes hands over nothing more.
TEST_F(OptionSelectionTest, ATapHandsTheOptionOverOnceAndCloses) {
  using Sections = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::optional<std::string> current;
    Sections sections;
    const char* section;
    const char* row;
    std::string picked;
  } cases[] = {
      {"the current value apart", "b", Sections{{"b"}, {"a", "b", "c"}}, Picker::kCurrentId, "b", "b"},
      {"another option beside the current value", "b", Sections{{"b"}, {"a", "b", "c"}}, Picker::kOptionsId, "c", "c"},
      {"the current value among the options", "b", Sections{{"b"}, {"a", "b", "c"}}, Picker::kOptionsId, "b", "b"},
      {"no current value: the third row", std::nullopt, Sections{{"a", "b", "c"}}, Picker::kOptionsId, "c", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    picked_.clear();
    auto picker = open(c.current);
    EXPECT_EQ(shown(*picker), c.sections);
    auto cell = cellById(*ui_, *picker, c.section, c.row);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(ui_->tap(cell.get()));
    ui_->tap(cell.get());
    ui_->advance(1);
    EXPECT_EQ(picked_, std::vector<std::string>{c.picked});
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "the picker closed";
  }
}

TEST_F(OptionSelectionTest, ClosingWithoutATapChoosesNothing) {
  auto picker = open(std::nullopt);
  ASSERT_TRUE(ui_->tap(picker->container().dismissButton().get()));
  ui_->advance(1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(picked_.empty());
}

// The method row of the quick editor opens the picker on the current method; the
// chosen one shows on the row and is what Done writes.
TEST_F(OptionSelectionTest, TheQuickEditorsMethodComesFromThePicker) {
  ui_->setRoot(root_);
  auto editor = made<PLMServerDetailViewController>(PLMTo::ServerEditor{});
  ui_->present(editor);
  ui_->advance(1);
  editor->fields.method = "aes-128-gcm";
  editor->reload();
  ui_->settle();
  ASSERT_TRUE(ui_->tapText(PLMText("PELLUMO_0127").resolved()));
  ui_->advance(1);
  auto picker = std::dynamic_pointer_cast<PLMOptionSelectionViewController>(editor->presentedViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->rowWithId(Picker::kCurrentId, "aes-128-gcm")) << "the current method apart";
  const std::string first = sectionById(*picker, Picker::kOptionsId).rows.at(0).id;
  auto cell = cellById(*ui_, *picker, Picker::kOptionsId, first);
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(ui_->tap(cell.get()));
  ui_->advance(1);
  EXPECT_EQ(editor->presentedViewController(), nullptr);
  EXPECT_EQ(editor->fields.method, first);
  EXPECT_NE(ui_->findText(first), nullptr) << "the row shows the chosen method";
}

}  // namespace
}  // namespace plm::test
