// The mapping of unknown policy names of downloaded filters, driven headless on a state
// hub: first choices from the stored map, the local filters written byte for byte with
// the choices (built-in names lower-cased) and a final filter only when none came, the
// map merged once written, and a refused write that stores nothing.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "UIHubTest.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMPolicyReplacement.h"
#include "hub/PLMPolicySelections.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMPolicyReplaceViewController.h"

namespace plm::test {
namespace policy_replace {

std::string configuration(const std::string& policies, const std::string& filterSection) {
  return "[general]\n[dns]\n[policy]\n" + policies +
         "[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=s1\n" +
         filterSection + "[rewrite_local]\n[mitm]\n";
}
const std::string kPolicies = "static=Media, s1, direct\n";

std::string defaultConf() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

using Choices = std::map<std::string, std::string>;

class PolicyReplaceTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMPolicyReplaceViewController> open(std::shared_ptr<PLMPolicyReplacement> replacement) {
    ui_->setRoot(std::make_shared<PLMUIViewController>());
    auto screen = made<PLMPolicyReplaceViewController>(PLMTo::PolicyMapping{replacement});
    ui_->present(screen);
    ui_->advance(1);
    return screen;
  }
  std::pair<std::string, std::string> answer() {
    ui_->advance(1);
    auto* alert = ui_->alert();
    if (!alert) return {"(none)", ""};
    std::pair<std::string, std::string> shown{alert->title(), alert->message()};
    EXPECT_TRUE(ui_->answerAlert(PLMText("ACTION_DONE").resolved()));
    ui_->advance(1);
    return shown;
  }
  PLMDictionary storedMap() {
    return PLMUserDefaults::group()->dictionaryForKey(kPLMPolicyReplacement).value_or(PLMDictionary{});
  }
};

// Unknown X and Y with X stored as DIRECT: X starts at DIRECT, Y at PROXY; the filters
// are written with "direct" and "proxy", a final filter to proxy is added, and the map
// keeps both choices. A list with its own final filter gets none added.
TEST_F(PolicyReplaceTest, ChoicesRewriteTheFiltersAndAreRemembered) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string written;
  } cases[] = {
      {"no final filter",
       {"host-suffix, a.com, X", "host, b.com, Media", "ip-cidr, 10.0.0.0/8, Y", "host, c.com, REJECT"},
       "host-suffix, a.com, direct\nhost, b.com, Media\nip-cidr, 10.0.0.0/8, proxy\nhost, c.com, reject\n"
       "final, proxy\n"},
      {"a final filter of its own",
       {"host-suffix, a.com, X", "final, Y"},
       "host-suffix, a.com, direct\nfinal, proxy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration(kPolicies, "[filter_local]\nfinal, direct\n"));
    hub_->selections()->setPolicyReplacementMap({{"X", PLMValue("DIRECT")}, {"Old", PLMValue("Media")}});
    auto replacement = hub_->resourceInput()->replacementOf(c.lines);
    EXPECT_TRUE(replacement->needed());
    EXPECT_EQ(replacement->unknownPolicies(), (std::vector<std::string>{"X", "Y"}));
    auto screen = open(replacement);
    EXPECT_EQ(screen->policyMaps(), (Choices{{"X", "DIRECT"}, {"Y", "PROXY"}}));
    screen->doneButtonClicked();
    const size_t count = std::count(c.written.begin(), c.written.end(), '\n');
    EXPECT_EQ(answer(), std::make_pair(PLMText("TITLE_SUCCESS").resolved(),
                                       std::to_string(count) + " " + PLMText("PELLUMO_0046").resolved()));
    // The section's lines, then an empty line before the next section.
    EXPECT_EQ(defaultConf(), configuration(kPolicies, "[filter_local]\n" + c.written + "\n"));
    EXPECT_EQ(storedMap(),
              (PLMDictionary{{"X", PLMValue("DIRECT")}, {"Y", PLMValue("PROXY")}, {"Old", PLMValue("Media")}}));
    EXPECT_FALSE(screen->presentingViewController());
  }
}

// A stored choice naming a policy that is gone starts at PROXY; a choice made on the
// screen is what is written.
TEST_F(PolicyReplaceTest, AStaleStoredChoiceStartsAtProxyAndAChoiceIsWritten) {
  useConfiguration(configuration(kPolicies, "[filter_local]\nfinal, direct\n"));
  hub_->selections()->setPolicyReplacementMap({{"X", PLMValue("Gone")}});
  auto screen = open(hub_->resourceInput()->replacementOf(std::vector<std::string>{"host, a.com, X"}));
  EXPECT_EQ(screen->policyMaps(), (Choices{{"X", "PROXY"}}));
  ASSERT_TRUE(ui_->tapText("X"));
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert("Media"));
  ui_->advance(1);
  EXPECT_EQ(screen->policyMaps(), (Choices{{"X", "Media"}}));
  screen->doneButtonClicked();
  answer();
  EXPECT_EQ(defaultConf(), configuration(kPolicies, "[filter_local]\nhost, a.com, Media\nfinal, proxy\n\n"));
}

// The policy chosen was removed from the configuration before Done: the filters would
// route to nothing, the configuration refuses them, the error is told and the stored
// map stays as it was.
TEST_F(PolicyReplaceTest, ARefusedWriteStoresNothing) {
  useConfiguration(configuration(kPolicies, "[filter_local]\nfinal, direct\n"));
  const PLMDictionary stored{{"X", PLMValue("DIRECT")}};
  hub_->selections()->setPolicyReplacementMap(stored);
  auto screen = open(hub_->resourceInput()->replacementOf(std::vector<std::string>{"host, a.com, X", "final, Y"}));
  screen->choose("X", "Media");
  useConfiguration(configuration("static=Other, s1, direct\n", "[filter_local]\nfinal, direct\n"));
  const std::string before = defaultConf();
  screen->doneButtonClicked();
  EXPECT_EQ(answer(),
            std::make_pair(PLMText("TITLE_ERROR").resolved(), PLMText("MESSAGE_UNKNOWN_ERROR_MESSAGE").resolved()));
  EXPECT_EQ(defaultConf(), before);
  EXPECT_EQ(storedMap(), stored);
  EXPECT_EQ(hub_->selections()->policyReplacementMap(), stored);
}

}  // namespace policy_replace
}  // namespace plm::test
