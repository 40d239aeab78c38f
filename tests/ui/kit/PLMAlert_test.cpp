// Alerts described as data: what the card shows for keys and verbatim texts, the
// actions' order, style and preferred flag, the fields' texts reaching the chosen
// action, and handlers held back once the presenting screen is gone.
#include "ui/kit/PLMAlert.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "foundation/PLMLanguageManager.h"
#include "ui/platform/PLMUIHeadless.h"

namespace {

std::string text(const char* key) {
  return PLMLanguageManager::text(key);
}

class PLMAlertTest : public plm::test::HomeTest {};

TEST_F(PLMAlertTest, KeysAreLookedUpAndVerbatimTextsShownAsTheyAre) {
  struct Case {
    const char* name;
    PLMAlert alert;
    std::string title, message;
  };
  // "TITLE_ERROR" names a text; the same letters given verbatim are shown as they are.
  const Case cases[] = {
      {"keys", {.title = "TITLE_ERROR", .message = "PELLUMO_0821"}, text("TITLE_ERROR"), text("PELLUMO_0821")},
      {"verbatim message",
       {.title = "TITLE_ERROR", .message = PLMText::verbatim("TITLE_ERROR")},
       text("TITLE_ERROR"),
       "TITLE_ERROR"},
      {"no title", {.message = "PELLUMO_0821"}, "", text("PELLUMO_0821")},
      {"key of a built string", {.title = PLMText::key(std::string("TITLE_") + "ERROR")}, text("TITLE_ERROR"), ""},
  };
  ASSERT_NE(text("TITLE_ERROR"), "TITLE_ERROR") << "the string tables are not found";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = c.alert.make();
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
  }
}

TEST_F(PLMAlertTest, ActionsKeepTheirOrderStyleAndPreferredOne) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  std::vector<std::string> ran;
  PLMAlert{.title = "PELLUMO_0782",
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"PELLUMO_0783", PLMUIAlertActionStyle::Default, false, [&] { ran.push_back("small"); }},
                       {"PELLUMO_0785", PLMUIAlertActionStyle::Destructive, false, [&] { ran.push_back("large"); }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*root);
  ui.advance(1);
  auto* alert = ui.alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->preferredStyle(), PLMUIAlertControllerStyle::ActionSheet);
  ASSERT_EQ(alert->actions().size(), 3u);
  const std::pair<const char*, PLMUIAlertActionStyle> expected[] = {
      {"PELLUMO_0783", PLMUIAlertActionStyle::Default},
      {"PELLUMO_0785", PLMUIAlertActionStyle::Destructive},
      {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel},
  };
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(alert->actions()[i]->title(), text(expected[i].first));
    EXPECT_EQ(alert->actions()[i]->style(), expected[i].second);
  }
  EXPECT_EQ(alert->preferredAction(), alert->actions()[2]);
  // A handler runs once the alert has gone.
  ASSERT_TRUE(ui.answerAlert(text("PELLUMO_0785")));
  ui.advance(1);
  EXPECT_EQ(ran, std::vector<std::string>{"large"});
  EXPECT_EQ(ui.alert(), nullptr);
}

TEST_F(PLMAlertTest, FieldsAreConfiguredAndTheirTextsReachTheChosenAction) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  std::vector<std::string> received;
  bool cancelled = false;
  PLMAlert{.title = "PELLUMO_0674",
           .fields = {{.placeholder = PLMText::verbatim("https://example.com/icons.json"),
                       .text = "https://a.test/",
                       .keyboard = PLMUIKeyboardType::URL,
                       .verbatim = true},
                      {.placeholder = "TITLE_ERROR", .secure = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [&](const std::vector<std::string>& texts) { received = texts; }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false, [&] { cancelled = true; }}}}
      .present(*root);
  ui.advance(1);
  auto* alert = ui.alert();
  ASSERT_NE(alert, nullptr);
  ASSERT_EQ(alert->textFields().size(), 2u);
  auto& url = *alert->textFields()[0];
  EXPECT_EQ(url.placeholder(), "https://example.com/icons.json");
  EXPECT_EQ(url.text(), "https://a.test/");
  EXPECT_FALSE(url.isSecureTextEntry());
  auto& secret = *alert->textFields()[1];
  EXPECT_EQ(secret.placeholder(), text("TITLE_ERROR"));
  EXPECT_TRUE(secret.isSecureTextEntry());
  ASSERT_TRUE(ui.type(&secret, "hunter2", true));
  ASSERT_TRUE(ui.answerAlert(text("ACTION_OK")));
  ui.advance(1);
  EXPECT_EQ(received, (std::vector<std::string>{"https://a.test/", "hunter2"}));
  EXPECT_FALSE(cancelled);
}

// The screen that presented the alert has gone (closed under it): its handlers, which
// hold it by a plain pointer, must not run.
TEST_F(PLMAlertTest, HandlersWaitForThePresentingScreen) {
  PLMUIHeadless ui;
  auto root = std::make_shared<PLMUIViewController>();
  ui.setRoot(root);
  int ran = 0;
  auto alert = PLMAlert{.actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true, [&] { ran++; }}}};
  {
    auto owner = std::make_shared<PLMUIViewController>();
    root->presentViewController(alert.make(owner.get()), false);
  }
  ui.advance(1);
  ASSERT_TRUE(ui.answerAlert(text("ACTION_OK")));
  ui.advance(1);
  EXPECT_EQ(ran, 0);
  // Without an owner nothing holds the handler back.
  root->presentViewController(alert.make(), false);
  ui.advance(1);
  ASSERT_TRUE(ui.answerAlert(text("ACTION_OK")));
  ui.advance(1);
  EXPECT_EQ(ran, 1);
}

}  // namespace
