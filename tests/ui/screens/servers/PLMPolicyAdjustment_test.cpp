// The editor of a policy whose members are named one by one, driven headless on a state
// hub: the names on offer, a new static policy written first in [policy] (byte for
// byte), names that may not be used, refusals that keep every edit, an unchanged line
// that writes nothing, a rename the configuration refuses, and the editor opened from a
// policy header's context menu of the server list.
#include <gtest/gtest.h>

#include <regex>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMPolicyEntries.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMPolicyAdjustmentViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

namespace plm::test {
namespace policy_adjustment {

const std::string kPolicies = "static=P1, s1, direct\navailable=Auto, s1, s2\nstatic=P2, P1, s2\n";
const std::string kLocal =
    "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=s1\n"
    "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=s2\n";

std::string configuration(const std::string& policies, const std::string& final = "final, direct\n") {
  return "[general]\n[dns]\n[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n" + kLocal + "[filter_local]\n" + final +
         "[rewrite_local]\n[mitm]\n";
}

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

using Strings = std::vector<std::string>;

class PolicyAdjustmentTest : public UIHubTest {
 protected:
  void SetUp() override {
    UIHubTest::SetUp();
    saves_.emplace(hub_, PLMConfigurationEdit::Saved);
  }
  void TearDown() override {
    saves_.reset();
    UIHubTest::TearDown();
  }
  // The saves the policy store announced.
  int posts() const { return saves_->count(); }
  std::shared_ptr<PLMPolicyAdjustmentViewController> open(const std::string& policy, const std::string& name = "") {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto editor = made<PLMPolicyAdjustmentViewController>(
        PLMTo::PolicyEditor{.policy = policy.empty() ? std::nullopt : hub_->policies()->policy(policy), .name = name});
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
  std::optional<EditCounter> saves_;
};

// New and static policies are offered the servers, the built-ins and the other
// policies; other groups the servers only. Built-in members show upper-cased.
TEST_F(PolicyAdjustmentTest, TheNamesOnOfferFollowTheKindOfPolicy) {
  useConfiguration(configuration(kPolicies));
  struct Case {
    const char* policy;
    Strings used, unused;
  } cases[] = {
      {"", {}, {"s1", "s2", "PROXY", "DIRECT", "REJECT", "P1", "Auto", "P2"}},
      {"P1", {"s1", "DIRECT"}, {"s2", "PROXY", "REJECT", "Auto", "P2"}},
      {"Auto", {"s1", "s2"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto editor = open(c.policy);
    EXPECT_EQ(editor->usedPolicyNames(), c.used);
    EXPECT_EQ(editor->unusedPolicyNames(), c.unused);
  }
}

// A new policy without a name gets "Policy-<seconds>"; DIRECT then s1 go first in
// [policy] as written by the policy writer, the change is announced once, and the
// editor closes with the line told by the screen below.
TEST_F(PolicyAdjustmentTest, ANewPolicyIsWrittenFirstAndAnnounced) {
  useConfiguration(configuration(kPolicies));
  const double before = PLMDate::now().unixSeconds();
  auto editor = open("");
  std::smatch m;
  const std::string name = editor->policyName();
  ASSERT_TRUE(std::regex_match(name, m, std::regex("Policy-(\\d+)"))) << name;
  EXPECT_NEAR(std::stod(m[1].str()), before, 2);
  editor->addMember("DIRECT");
  editor->addMember("s1");
  editor->doneButtonClicked();
  const std::string line = "static=" + name + ", direct, s1";
  EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_SUCCESS").resolved(), line));
  EXPECT_EQ(defaultConf(), configuration(line + "\n" + kPolicies));
  EXPECT_EQ(posts(), 1);
  EXPECT_FALSE(editor->presentingViewController()) << "the editor closed";
}

// Names that may not be used: Done does nothing, says nothing and writes nothing.
TEST_F(PolicyAdjustmentTest, NamesThatMayNotBeUsedDoNothing) {
  useConfiguration(configuration(kPolicies));
  const std::string before = defaultConf();
  struct Case {
    const char* name;
    const char* policy;
    std::string typed;
  } cases[] = {
      {"empty", "", "  "},
      {"a built-in", "", "reject"},
      {"a built-in in capitals", "", "ReJeCt"},
      {"a server's tag", "", "s2"},
      {"another policy", "", "Auto"},
      {"a static group renamed to another policy", "P2", "P1"},
      // The pool of other groups holds servers only; the names of policies count all the same.
      {"another group renamed to a policy", "Auto", "P2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = open(c.policy);
    editor->addMember("s1");
    editor->nameText = c.typed;
    editor->doneButtonClicked();
    ui_->advance(1);
    EXPECT_EQ(ui_->alert(), nullptr);
    EXPECT_TRUE(editor->presentingViewController());
  }
  EXPECT_EQ(defaultConf(), before);
  EXPECT_EQ(posts(), 0);
}

// Too few members for the kind, new or existing, is refused with a message naming the
// kind and what it needs, and keeps the editor with its edits (an existing group no
// longer closes as if saved); so is a name that would not read back as one policy,
// which the message quotes.
TEST_F(PolicyAdjustmentTest, RefusalsKeepTheEditorAndItsEdits) {
  useConfiguration(configuration(kPolicies));
  const std::string before = defaultConf();
  const std::string oneMember = "A policy of type static needs at least one member: add a server or a policy.";
  struct Case {
    const char* name;
    const char* policy;
    Strings remove;
    std::string typed;
    std::string message;
  } cases[] = {
      {"a new policy without members", "", {}, "New", oneMember},
      {"a static group left empty", "P1", {"s1", "DIRECT"}, "P1", oneMember},
      {"an available group left with one",
       "Auto",
       {"s2"},
       "Auto",
       "A policy of type available chooses among its members and needs at least two: add another."},
      {"a name holding a separator",
       "P1",
       {},
       "P1, s2",
       "The name \"P1, s2\" does not read back as one policy: a policy name holds no \",\" and no line break."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = open(c.policy);
    for (const auto& member : c.remove) editor->removeMember(member);
    editor->nameText = c.typed;
    const Strings used = editor->usedPolicyNames();
    editor->doneButtonClicked();
    EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_ERROR").resolved(), c.message));
    EXPECT_TRUE(editor->presentingViewController());
    EXPECT_EQ(editor->usedPolicyNames(), used);
  }
  EXPECT_EQ(defaultConf(), before);
  EXPECT_EQ(posts(), 0);
}

// An edited group replaces its own line where it stands: renamed, a member removed,
// one added and the order changed. A member removed from a server-only group goes back
// to the offered servers.
TEST_F(PolicyAdjustmentTest, AnEditedGroupReplacesItsLine) {
  useConfiguration(configuration(kPolicies + "round-robin=Turn, s1, s2\n"));
  auto editor = open("P2");
  editor->removeMember("s2");
  editor->addMember("REJECT");
  editor->moveMember(1, 0);
  editor->nameText = " P3 ";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_SUCCESS").resolved(), std::string("static=P3, reject, P1")));
  EXPECT_EQ(defaultConf(), configuration("static=P1, s1, direct\navailable=Auto, s1, s2\nstatic=P3, reject, P1\n"
                                         "round-robin=Turn, s1, s2\n"));
  EXPECT_EQ(posts(), 1);

  auto turn = open("Turn");
  EXPECT_EQ(turn->unusedPolicyNames(), Strings{});
  turn->removeMember("s1");
  EXPECT_EQ(turn->unusedPolicyNames(), Strings{"s1"});
  EXPECT_EQ(turn->usedPolicyNames(), Strings{"s2"});
}

// Done on a line as it was closes the editor and neither writes nor announces.
TEST_F(PolicyAdjustmentTest, AnUnchangedLineClosesWithoutWriting) {
  useConfiguration(configuration(kPolicies));
  const std::string before = defaultConf();
  auto editor = open("P1");
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_FALSE(editor->presentingViewController());
  EXPECT_EQ(defaultConf(), before);
  EXPECT_EQ(posts(), 0);
}

// A rename the configuration's check refuses (a filter still names the old name) says
// so and keeps the editor; it no longer closes as if saved.
TEST_F(PolicyAdjustmentTest, ARefusedSaveIsShownAndKeepsTheEditor) {
  useConfiguration(configuration(kPolicies, "final, P1\n"));
  const std::string before = defaultConf();
  auto editor = open("P1");
  editor->nameText = "Renamed";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(), error("MESSAGE_UNKNOWN_ERROR_MESSAGE"));
  EXPECT_TRUE(editor->presentingViewController());
  EXPECT_EQ(defaultConf(), before);
  EXPECT_EQ(posts(), 0);
}

// A policy header's context menu of the server list opens the policy's editor; a policy
// made from a resource's servers, whose members are not named, cannot be edited.
TEST_F(PolicyAdjustmentTest, ThePolicyHeaderMenuOpensTheEditor) {
  useConfiguration(configuration(kPolicies));
  auto list = std::make_shared<PLMServerListViewController>(
      serverListStores(), [servers = hub_->servers()](bool) { return servers->listing(false); });
  ui_->setRoot(list);
  ui_->settle();
  EXPECT_EQ(PLMPolicyEntries::editorOf(*hub_->policies()->policy("P2")), PLMPolicyEntries::Editor::kMembers);
  PLMPolicyEntries::Policy generated{.name = "G", .type = 4, .candidates = {"s1"}, .fromRemoteServer = true};
  EXPECT_EQ(PLMPolicyEntries::editorOf(generated), PLMPolicyEntries::Editor::kNone);
  generated.serverTagPattern = "^s";
  EXPECT_EQ(PLMPolicyEntries::editorOf(generated), PLMPolicyEntries::Editor::kTagPatterns);

  // P2's card, below the local servers, the policies' title and P1.
  auto header = list->headerWithId<PLMUITableViewHeaderFooterView>(PLMServerListModel::policyId("P2"));
  ASSERT_TRUE(header);
  ASSERT_TRUE(ui_->longPress(header.get()));
  ASSERT_TRUE(ui_->chooseMenu(PLMText("ACTION_EDIT").resolved()));
  ui_->advance(1);
  auto editor = std::dynamic_pointer_cast<PLMPolicyAdjustmentViewController>(list->presentedViewController());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->policyName(), "P2");
  EXPECT_EQ(editor->usedPolicyNames(), (Strings{"P1", "s2"}));
}

}  // namespace policy_adjustment
}  // namespace plm::test
