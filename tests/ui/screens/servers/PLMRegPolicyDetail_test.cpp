// The editor of a policy whose members are chosen by tag patterns, driven headless on a
// state hub: which servers the patterns select, the order of its refusals, a new
// policy written first in [policy] byte for byte, an edit that keeps the members
// written before its options, an unchanged line that writes nothing, the notification
// a change of kind posts, and the openers (a policy header's menu, the policies' title,
// the switch between the two policy editors).
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMServer.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMPolicyEntries.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"
#include "ui/screens/servers/PLMRegPolicyDetailViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

namespace plm::test {
namespace reg_policy_detail {

using Strings = std::vector<std::string>;

// Four server resources: two enabled and tagged, one disabled, one without a tag; each
// brings its servers.
const std::string kRemote =
    "https://r.test/cn, tag=CN-Main, enabled=true\n"
    "https://r.test/us, tag=US, enabled=true\n"
    "https://r.test/off, tag=CN-Off, enabled=false\n"
    "https://r.test/untagged, enabled=true\n";
const std::string kLocal = "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=CN-local\n";

std::string configuration(const std::string& policies) {
  return "[general]\n[dns]\n[policy]\n" + policies + "[server_remote]\n" + kRemote +
         "[filter_remote]\n[rewrite_remote]\n[server_local]\n" + kLocal +
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

class RegPolicyDetailTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    edits_.emplace(hub_);
  }
  void TearDown() override {
    edits_.reset();
    UIHubTest::TearDown();
  }
  // The saves the policy store announced, as a whole or as a policy's.
  std::vector<PLMConfigurationEdit> posts() {
    std::vector<PLMConfigurationEdit> out;
    for (auto edit : edits_->edits())
      if (edit == PLMConfigurationEdit::Saved || edit == PLMConfigurationEdit::Policy) out.push_back(edit);
    return out;
  }
  // The configuration with the resources' servers cached.
  void use(const std::string& policies) {
    useConfiguration(configuration(policies));
    auto& manager = PLMConfigurationManager::sharedManager();
    const std::pair<const char*, Strings> cached[] = {
        {"https://r.test/cn", {"CN-A", "CN-B", "HK-A"}},
        {"https://r.test/us", {"US-A", "us-cn"}},
        {"https://r.test/off", {"CN-Z"}},
        {"https://r.test/untagged", {"CN-U"}},
    };
    int port = 1;
    for (const auto& [url, tags] : cached) {
      std::vector<std::shared_ptr<PLMServer>> servers;
      for (const auto& tag : tags)
        servers.push_back(PLMServer::serverWithConfigurationString(
            "shadowsocks=198.51.100.1:" + std::to_string(port++) + ", method=aes-128-gcm, password=pw, tag=" + tag, 0));
      bool changed = false;
      ASSERT_TRUE(manager.caches().createRemoteServerCache(servers, PLMFileManager::MD5FromString(url), &changed));
    }
    PLMError error;
    ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
    edits_->clear();
  }
  std::shared_ptr<PLMRegPolicyDetailViewController> open(const std::string& policy) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMRegPolicyDetailViewController>(
        PLMTo::RegexPolicyEditor{.policy = policy.empty() ? std::nullopt : hub_->policies()->policy(policy)});
    ui_->present(editor);
    ui_->advance(1);
    return editor;
  }
  // The alert's title and message once shown, then answered.
  std::pair<std::string, std::string> answer() {
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(PLMText("ACTION_DONE").resolved()));
    ui_->advance(1);
    return shown;
  }
  static std::pair<std::string, std::string> error(const char* key) {
    return {PLMText("TITLE_ERROR").resolved(), PLMText(key).resolved()};
  }
  std::optional<EditLog> edits_;
};

// Tagged servers of enabled, tagged resources only, in the server list's order; the
// patterns match anywhere in the tag and letter case counts; a pattern that does not
// compile selects as if it were absent.
TEST_F(RegPolicyDetailTest, ThePatternsSelectServersOfEnabledTaggedResources) {
  use("");
  struct Case {
    const char* resource;
    const char* server;
    Strings matched;
  } cases[] = {
      {"", "", {"CN-A", "CN-B", "HK-A", "US-A", "us-cn"}},
      {"^CN", "", {"CN-A", "CN-B", "HK-A"}},
      {"", "A$", {"CN-A", "HK-A", "US-A"}},
      {"Main", "CN", {"CN-A", "CN-B"}},
      {"^cn", "", {}},
      {"", "cn", {"us-cn"}},
      {"(", "^CN", {"CN-A", "CN-B"}},
      {"US", "(", {"US-A", "us-cn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " / " + c.server);
    auto editor = open("");
    editor->resourcePatternText = c.resource;
    editor->serverPatternText = c.server;
    editor->refreshResults();
    EXPECT_EQ(editor->matchedResults(), c.matched);
    editor->dismissViewControllerAnimated(false, {});
    ui_->advance(1);
  }
}

// Each refusal in its turn: the first that applies is told, the sheet stays and
// nothing is written.
TEST_F(RegPolicyDetailTest, RefusalsComeInTheirOrder) {
  const std::string policies = "static=Taken, CN-local\n";
  use(policies);
  struct Case {
    const char* name;
    const char* resource;
    const char* server;
    const char* refusal;
  } cases[] = {
      {"  ", "(", "(", "PELLUMO_0617"},
      {"Direct", "", "", "PELLUMO_0240"},
      {"Taken", "(", "", "PELLUMO_0240"},
      {"New", "", "", "PELLUMO_0619"},
      {"New", "(", "(", "PELLUMO_0620"},
      {"New", "^CN", "(", "PELLUMO_0621"},
      {"New", "^CN", "^US", "PELLUMO_0618"},
      {"New", "^US", "", "MESSAGE_POLICY_NAME"},
      // Only the local server's tag holds "local": a local server is never a member, and
      // the refusal says so.
      {"New", "", "local", "PELLUMO_0618"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto editor = open("");
    editor->nameText = c.name;
    editor->resourcePatternText = c.resource;
    editor->serverPatternText = c.server;
    // A name with a separator does not read back as written: the message quotes it.
    const bool unread = std::string(c.refusal) == "MESSAGE_POLICY_NAME";
    if (unread) editor->nameText = "a, b";
    editor->doneButtonClicked();
    EXPECT_EQ(answer(), unread ? std::make_pair(PLMText("TITLE_ERROR").resolved(),
                                                std::string("The name \"a, b\" does not read back as one policy: "
                                                            "a policy name holds no \",\" and no line break."))
                               : error(c.refusal));
    EXPECT_TRUE(editor->presentingViewController()) << "the editor stays";
    editor->dismissViewControllerAnimated(false, {});
    ui_->advance(1);
  }
  EXPECT_EQ(defaultConf(), PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")));
  EXPECT_TRUE(posts().empty());
}

// A new url-latency-benchmark policy goes first in [policy] with the default check
// options, is announced as a configuration change and tells its line.
TEST_F(RegPolicyDetailTest, ANewPolicyIsWrittenFirst) {
  const std::string policies = "static=Taken, CN-local\n";
  use(policies);
  auto editor = open("");
  EXPECT_EQ(editor->policyType(), uint64_t(4)) << "a new policy starts static";
  // The type row offers the group kinds a pattern policy may take.
  editor->presentTypePicker();
  ui_->advance(1);
  ASSERT_TRUE(editor->presentedViewController());
  EXPECT_EQ(editor->presentedViewController()->className(), "PLMOptionSelectionViewController");
  for (const char* kind : {"static", "available", "round-robin", "dest-hash"}) EXPECT_TRUE(ui_->findText(kind)) << kind;
  EXPECT_FALSE(ui_->findText("least-conn"));
  ASSERT_TRUE(ui_->tapText("url-latency-benchmark"));
  ui_->advance(1);
  EXPECT_EQ(editor->policyType(), uint64_t(10));
  editor->nameText = " R ";
  editor->resourcePatternText = "^CN ";
  editor->doneButtonClicked();
  const std::string line =
      "url-latency-benchmark=R, resource-tag-regex=^CN, check-interval=600, tolerance=0, alive-checking=false";
  EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_SUCCESS").resolved(), line));
  EXPECT_EQ(defaultConf(), configuration(line + "\n" + policies));
  EXPECT_EQ(posts(), std::vector{PLMConfigurationEdit::Saved});
  EXPECT_FALSE(editor->presentingViewController()) << "the success's action closed the editor";
}

// An edit keeps the members written before the options and the check options; the
// kind decides the notification; a line as it was writes nothing and closes.
TEST_F(RegPolicyDetailTest, AnEditKeepsItsMembersAndTellsItsKind) {
  const std::string benchmark =
      "url-latency-benchmark=B, resource-tag-regex=^US, check-interval=300, tolerance=50, alive-checking=true\n";
  struct Case {
    const char* name;
    std::string before;
    const char* policy;
    uint64_t type;
    const char* serverPattern;
    std::string after;  // empty: unchanged
    std::optional<PLMConfigurationEdit> post;
  } cases[] = {
      {"static keeps its member", "static=R, CN-local, resource-tag-regex=^CN\n", "R", 4, "A$",
       "static=R, CN-local, resource-tag-regex=^CN, server-tag-regex=A$\n", PLMConfigurationEdit::Policy},
      {"options kept", benchmark, "B", 10, "A$",
       "url-latency-benchmark=B, resource-tag-regex=^US, server-tag-regex=A$, check-interval=300, tolerance=50, "
       "alive-checking=true\n",
       PLMConfigurationEdit::Policy},
      {"kind changed", benchmark, "B", 5, "", "available=B, resource-tag-regex=^US\n", PLMConfigurationEdit::Saved},
      {"made static", benchmark, "B", 4, "", "static=B, resource-tag-regex=^US\n", PLMConfigurationEdit::Policy},
      {"unchanged", "static=R, CN-local, resource-tag-regex=^CN\n", "R", 4, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.before);
    auto editor = open(c.policy);
    editor->chooseType(c.type);
    editor->serverPatternText = c.serverPattern;
    editor->doneButtonClicked();
    if (c.after.empty()) {
      ui_->advance(1);
      EXPECT_FALSE(ui_->alert());
      EXPECT_EQ(defaultConf(), configuration(c.before));
      EXPECT_TRUE(posts().empty());
    } else {
      std::string line = c.after.substr(0, c.after.size() - 1);
      EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_SUCCESS").resolved(), line));
      EXPECT_EQ(defaultConf(), configuration(c.after));
      EXPECT_EQ(posts(), std::vector{*c.post});
    }
    EXPECT_FALSE(editor->presentingViewController());
  }
}

// Keeping an existing policy's name passes; taking another policy's (exact case) does
// not, while a name differing in case only does.
TEST_F(RegPolicyDetailTest, ARenameIsCheckedAgainstTheOtherPolicies) {
  const std::string policies = "static=R, resource-tag-regex=^CN\nstatic=Other, CN-local\n";
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"Other", true}, {"PROXY", true}, {"other", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(policies);
    auto editor = open("R");
    editor->nameText = c.name;
    editor->doneButtonClicked();
    const auto shown = answer();
    if (c.refused)
      EXPECT_EQ(shown, error("PELLUMO_0240"));
    else
      EXPECT_EQ(shown.first, PLMText("TITLE_SUCCESS").resolved());
  }
}

// The server list opens the editor of tag patterns for such a policy from its header's
// menu, and for a new policy from the policies' title; the switch hands a new policy's
// name and icon to the editor of named members and back.
TEST_F(RegPolicyDetailTest, TheEditorsOpenersAndTheSwitch) {
  use("static=R, resource-tag-regex=^CN\nstatic=Named, CN-local\n");
  auto list = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(list);
  ui_->settle();
  auto presented = [&]() -> std::string {
    auto shown = list->presentedViewController();
    return shown ? shown->className() : "";
  };
  auto close = [&] {
    if (auto shown = list->presentedViewController()) shown->dismissViewControllerAnimated(false, {});
    ui_->advance(1);
  };
  struct Case {
    const char* policy;
    const char* editor;
  } cases[] = {{"R", "PLMRegPolicyDetailViewController"}, {"Named", "PLMPolicyAdjustmentViewController"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    for (const auto& entry : list->menus().policyMenu(c.policy))
      for (const auto& item : entry.group)
        if (item.title.resolved() == PLMText("ACTION_EDIT").resolved()) {
          ASSERT_TRUE(item.handler);
          item.handler();
        }
    ui_->advance(1);
    EXPECT_EQ(presented(), c.editor);
    close();
  }

  // The policies' title button.
  ASSERT_TRUE(ui_->tapText(PLMText("ACTION_NEW_POLICY").resolved()));
  ui_->advance(1);
  ASSERT_EQ(presented(), "PLMRegPolicyDetailViewController");
  auto patterns = std::static_pointer_cast<PLMRegPolicyDetailViewController>(list->presentedViewController());
  patterns->nameText = "Mine";
  patterns->imageText = "earth.system";
  patterns->switchOtherStyleClicked();
  ui_->advance(1);
  ASSERT_EQ(presented(), "PLMPolicyAdjustmentViewController");
  auto members = std::static_pointer_cast<PLMPolicyAdjustmentViewController>(list->presentedViewController());
  EXPECT_EQ(members->policyName(), "Mine");
  EXPECT_EQ(members->imagePath(), "earth.system");
  members->switchOtherStyleClicked();
  ui_->advance(1);
  ASSERT_EQ(presented(), "PLMRegPolicyDetailViewController");
  patterns = std::static_pointer_cast<PLMRegPolicyDetailViewController>(list->presentedViewController());
  EXPECT_EQ(patterns->nameText, "Mine");
  close();
}

}  // namespace reg_policy_detail
}  // namespace plm::test
