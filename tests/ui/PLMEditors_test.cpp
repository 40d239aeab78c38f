// Every editor as a user meets it. Its success: opened from the main screen's panel,
// filled in and saved, then the alert that tells the saved line is answered; the save
// reloads the configuration, which swaps the main screen's panel, and the alert and the
// editor still close, leaving nothing on the screen. Its close: however it is closed
// (its close button, Escape, a swipe from the edge), what was typed is kept or dropped as
// the person answers "Discard your changes?", and nothing changed closes it at once.
#include <gtest/gtest.h>

#include <functional>

#include "HubTestSupport.h"
#include "UIDiscardQuestion.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMRewriteStore.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"
#include "ui/screens/resources/PLMFieldInputViewController.h"
#include "ui/screens/rewrites/PLMHTTPBackendDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"
#include "ui/screens/servers/PLMRegPolicyDetailViewController.h"
#include "ui/screens/servers/PLMServerDetailViewController.h"
#include "ui/screens/tasks/PLMTaskDetailViewController.h"
#include "ui/shell/PLMMainViewController.h"

namespace plm::test {
namespace {

constexpr const char* kEditorsConfiguration =
    "[general]\n[dns]\n[policy]\nstatic=Media, direct, proxy\n[server_remote]\n"
    "https://r.test/cn, tag=CN, enabled=true\n[filter_remote]\n"
    "[rewrite_remote]\n[server_local]\n"
    "shadowsocks = 192.0.2.1:8388, method = aes-128-gcm, password = p, tag = A\n"
    "[filter_local]\nhost-suffix, a.test, direct\nfinal, direct\n"
    "[rewrite_local]\n^https://a\\.test/ url reject\n[task_local]\n[http_backend]\n[mitm]\n";

struct SaveCase {
  const char* name;
  PLMPanelKind panel;  // the panel shown when the editor opens
  std::function<PLMDestination()> opens;
  // Fills the editor in and presses its save button.
  std::function<void(PLMUIViewController&)> save;
  const char* line;  // what the configuration holds afterwards
};

template <class Editor>
std::function<void(PLMUIViewController&)> saving(std::function<void(Editor&)> fill) {
  return [fill](PLMUIViewController& screen) {
    auto* editor = dynamic_cast<Editor*>(&screen);
    ASSERT_TRUE(editor) << screen.className();
    fill(*editor);
    editor->doneButtonClicked();
  };
}

class EditorsTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    PLMScripting::install();
    PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  }
  // The server list's servers, as its download leaves them.
  void cacheListServers() {
    auto& manager = PLMConfigurationManager::sharedManager();
    bool changed = false;
    ASSERT_TRUE(manager.caches().createRemoteServerCache(
        {PLMServer::serverWithConfigurationString(
            "shadowsocks=198.51.100.1:8388, method=aes-128-gcm, password=pw, tag=CN-A", 0)},
        PLMFileManager::MD5FromString("https://r.test/cn"), &changed));
    PLMError error;
    ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
  }
  static std::string savedConfiguration() {
    return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
  }
};

TEST_F(EditorsTest, EverySuccessAlertClosesWithItsEditor) {
  const std::string done = PLMText("ACTION_DONE").resolved();
  const SaveCase cases[] = {
      {"a new rule", PLMPanelKind::Filter, [] { return PLMTo::FilterEditor{}; },
       saving<PLMFilterDetailViewController>([](auto& e) {
         e.typeText = "HOST";
         e.paramText = "new.test";
         e.policyText = "REJECT";
       }),
       "host, new.test, reject"},
      {"a rule's policy changed", PLMPanelKind::Filter,
       [this]() -> PLMDestination {
         for (const auto& rule : hub_->filters()->filters())
           if (rule.line == "host-suffix, a.test, direct") return PLMTo::FilterEditor{.rule = rule};
         return PLMTo::FilterEditor{};
       },
       saving<PLMFilterDetailViewController>([](auto& e) { e.policyText = "REJECT"; }), "host-suffix, a.test, reject"},
      {"a new server", PLMPanelKind::Server, [] { return PLMTo::ServerEditor{}; },
       saving<PLMServerDetailViewController>([](auto& e) {
         e.fields = {.address = "192.0.2.9", .port = "8388", .method = "aes-256-gcm", .password = "pw", .tag = "B"};
       }),
       "tag=B"},
      {"a new tag-pattern policy", PLMPanelKind::Server, [] { return PLMTo::RegexPolicyEditor{}; },
       saving<PLMRegPolicyDetailViewController>([](auto& e) {
         e.nameText = "Picked";
         e.resourcePatternText = "^CN";
       }),
       "Picked"},
      {"a new policy group", PLMPanelKind::Server, [] { return PLMTo::PolicyEditor{.name = "Group"}; },
       saving<PLMPolicyAdjustmentViewController>([](auto& e) {
         e.addMember("DIRECT");
         e.addMember("A");
       }),
       "static=Group, direct, A"},
      {"a new rewrite", PLMPanelKind::Rewrite, [] { return PLMTo::RewriteEditor{}; },
       saving<PLMRewriteDetailViewController>([](auto& e) { e.fields = {.action = 1, .url = "^https://b\\.test/"}; }),
       "^https://b\\.test/ url reject\n"},
      {"a rewrite changed", PLMPanelKind::Rewrite,
       [this]() -> PLMDestination {
         return PLMTo::RewriteEditor{.rule = hub_->rewrites()->sections().at(0).rules.at(0)};
       },
       saving<PLMRewriteDetailViewController>([](auto& e) { e.fields.url = "^https://c\\.test/"; }),
       "^https://c\\.test/ url reject\n"},
      {"a new backend", PLMPanelKind::Rewrite, [] { return PLMTo::BackendEditor{}; },
       saving<PLMHTTPBackendDetailViewController>(
           [](auto& e) { e.fields = {.tag = "Echo", .path = "^/echo", .scriptLocation = "echo.js"}; }),
       "echo.js"},
      {"a new task", PLMPanelKind::Activity, [] { return PLMTo::TaskEditor{}; },
       saving<PLMTaskDetailViewController>([](auto& e) {
         e.schedule = "0 8 * * *";
         e.script = "morning.js";
       }),
       "morning.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(kEditorsConfiguration);
    cacheListServers();
    auto main = std::make_shared<PLMMainViewController>(hub_);
    ui_->setRoot(main);
    ui_->settle();
    main->selectPanelOfKind(c.panel);
    ui_->settle();
    auto panel = main->shownContentController();
    ASSERT_TRUE(panel && panel->panelKind() == c.panel);
    // The panel's own list opens it, as its tool bar does.
    PLMUIViewController* from = panel.get();
    if (!panel->childViewControllers().empty()) from = panel->childViewControllers().front().get();
    auto editor = PLMOpen(*from, c.opens());
    ui_->settle();
    ASSERT_TRUE(editor && editor->presentingViewController()) << "the editor did not open";
    c.save(*editor);
    ui_->advance(1);
    ui_->settle();
    auto* alert = ui_->alert();
    ASSERT_TRUE(alert) << "nothing told the save";
    EXPECT_EQ(alert->title(), PLMText("TITLE_SUCCESS").resolved()) << alert->message();
    EXPECT_NE(savedConfiguration().find(c.line), std::string::npos) << savedConfiguration();
    EXPECT_TRUE(ui_->answerAlert(done));
    ui_->advance(2);
    ui_->settle();
    EXPECT_EQ(ui_->alert(), nullptr) << "the alert stays";
    EXPECT_EQ(main->presentedViewController(), nullptr) << "a screen stays over the main screen";
    EXPECT_FALSE(editor->presentingViewController()) << "the editor stays";
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    ui_->settle();
  }
}

// The editor's close button, as a person taps it.
void tapClose(PLMUIViewController& editor) {
  const std::string close = PLMText("ACCESSIBILITY_CLOSE").resolved();
  std::function<PLMUIView*(PLMUIView&)> find = [&](PLMUIView& v) -> PLMUIView* {
    if (v.accessibilityLabel() == close && dynamic_cast<PLMUIControl*>(&v)) return &v;
    for (const auto& sub : v.subviews())
      if (auto* found = find(*sub)) return found;
    return nullptr;
  };
  auto* button = dynamic_cast<PLMUIControl*>(find(*editor.view()));
  ASSERT_NE(button, nullptr) << editor.className() << " has no close button";
  button->simulateTap();
}

struct DiscardCase {
  const char* name;
  std::function<PLMDestination()> opens;
  std::function<void(PLMUIViewController&)> edit;
  std::function<bool(PLMUIViewController&)> held;
  const char* message;
};

template <class Editor>
DiscardCase discarding(const char* name, std::function<PLMDestination()> opens, std::function<void(Editor&)> edit,
                       std::function<bool(Editor&)> held, const char* message) {
  return {name, std::move(opens), [edit](PLMUIViewController& s) { edit(dynamic_cast<Editor&>(s)); },
          [held](PLMUIViewController& s) { return held(dynamic_cast<Editor&>(s)); }, message};
}

TEST_F(EditorsTest, EveryEditorAsksBeforeDroppingWhatWasTyped) {
  useConfiguration(kEditorsConfiguration);
  cacheListServers();
  const std::string before = savedConfiguration();
  const DiscardCase cases[] = {
      discarding<PLMFilterDetailViewController>(
          "a new rule", [] { return PLMTo::FilterEditor{}; }, [](auto& e) { e.paramText = "typed.test"; },
          [](auto& e) { return e.paramText == "typed.test"; }, "MESSAGE_DISCARD_RULE"),
      discarding<PLMFilterDetailViewController>(
          "a rule",
          [this]() -> PLMDestination { return PLMTo::FilterEditor{.rule = hub_->filters()->filters().at(0)}; },
          [](auto& e) { e.policyText = "REJECT"; }, [](auto& e) { return e.policyText == "REJECT"; },
          "MESSAGE_DISCARD_RULE"),
      discarding<PLMServerDetailViewController>(
          "a new server", [] { return PLMTo::ServerEditor{}; }, [](auto& e) { e.fields.address = "192.0.2.7"; },
          [](auto& e) { return e.fields.address == "192.0.2.7"; }, "MESSAGE_DISCARD_SERVER"),
      discarding<PLMRegPolicyDetailViewController>(
          "a new tag-pattern policy", [] { return PLMTo::RegexPolicyEditor{}; },
          [](auto& e) { e.resourcePatternText = "^CN"; }, [](auto& e) { return e.resourcePatternText == "^CN"; },
          "MESSAGE_DISCARD_POLICY"),
      discarding<PLMPolicyAdjustmentViewController>(
          "a policy group",
          [this]() -> PLMDestination { return PLMTo::PolicyEditor{.policy = hub_->policies()->policy("Media")}; },
          [](auto& e) { e.addMember("A"); }, [](auto& e) { return e.usedPolicyNames().size() == 3; },
          "MESSAGE_DISCARD_POLICY"),
      discarding<PLMRewriteDetailViewController>(
          "a rewrite",
          [this]() -> PLMDestination {
            return PLMTo::RewriteEditor{.rule = hub_->rewrites()->sections().at(0).rules.at(0)};
          },
          [](auto& e) { e.fields.url = "^https://typed\\.test/"; },
          [](auto& e) { return e.fields.url == "^https://typed\\.test/"; }, "MESSAGE_DISCARD_REWRITE"),
      discarding<PLMHTTPBackendDetailViewController>(
          "a new backend", [] { return PLMTo::BackendEditor{}; }, [](auto& e) { e.fields.path = "^/typed"; },
          [](auto& e) { return e.fields.path == "^/typed"; }, "MESSAGE_DISCARD_BACKEND"),
      discarding<PLMFieldInputViewController>(
          "a new server list", [] { return PLMTo::ResourceForm{.kind = PLMResourceFormKind::ServerList}; },
          [](auto& e) { e.text = "https://typed.test/list"; },
          [](auto& e) { return e.text == "https://typed.test/list"; }, "MESSAGE_DISCARD_RESOURCE"),
      discarding<PLMFieldInputViewController>(
          "server links", [] { return PLMTo::ResourceForm{.kind = PLMResourceFormKind::ServerLinks}; },
          [](auto& e) { e.text = "ss://typed"; }, [](auto& e) { return e.text == "ss://typed"; },
          "MESSAGE_DISCARD_LINKS"),
      discarding<PLMTaskDetailViewController>(
          "a new task", [] { return PLMTo::TaskEditor{}; }, [](auto& e) { e.script = "typed.js"; },
          [](auto& e) { return e.script == "typed.js"; }, "MESSAGE_DISCARD_TASK"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root);
    ui_->settle();
    checkDiscardQuestion<PLMUIViewController>(
        *ui_,
        [&]() -> std::shared_ptr<PLMUIViewController> {
          auto editor = PLMOpen(*root, c.opens());
          ui_->advance(1);
          return editor;
        },
        c.edit, [](PLMUIViewController& e) { tapClose(e); }, c.held, c.message);
  }
  EXPECT_EQ(savedConfiguration(), before) << "a close wrote something";
}

}  // namespace
}  // namespace plm::test
