// The filter rule editor, driven headless on a state hub: the checks in their order,
// what a new rule writes (first in [filter_local], byte for byte) and announces, an
// edit in place that keeps the interface binding, an unchanged rule that writes
// nothing, a final rule that changes only its policy, a value whose line would not read
// back, a failed replacement that is told, and the type picker.
#include <gtest/gtest.h>

#include "FilterScreenTest.h"
#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMText.h"
#include "ui/screens/filters/PLMFilterDetailViewController.h"

namespace plm::test {
namespace {

std::string detailText(const char* key) {
  return PLMText(key).resolved();
}

class FilterDetailTest : public FilterScreenTest {
 protected:
  // The editor presented over a plain screen, as the panel presents it.
  std::shared_ptr<PLMFilterDetailViewController> open(std::optional<PLMFilterRecord> rule = std::nullopt,
                                                      bool editEnabled = true) {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto editor =
        made<PLMFilterDetailViewController>(PLMTo::FilterEditor{.rule = std::move(rule), .editable = editEnabled});
    ui_->present(editor);
    return editor;
  }
  PLMFilterRecord localRule(const std::string& line) {
    for (const auto& r : hub_->filters()->filters())
      if (r.line == line) return r;
    ADD_FAILURE() << "no rule " << line;
    return {};
  }
  std::shared_ptr<PLMUIViewController> root_;
};

TEST_F(FilterDetailTest, ChecksRunInOrderAndRefuseWhatDoesNotFitTheType) {
  useConfiguration(configurationWithFilters("final, direct\n"));
  const std::string before = savedConfiguration();
  // A refused value says which value and what the type takes.
  struct Case {
    const char* type;
    std::string param;
    const char* policy;
    std::string says;
  } cases[] = {
      {"", "", "", detailText("PELLUMO_0062")},
      {"HOST", "", "",
       "The rule's value is empty. A HOST rule takes a host name, such as example.com, with no scheme, path or port."},
      {"HOST", "a.com", "", detailText("PELLUMO_0064")},
      {"NOTATYPE", "a.com", "PROXY", detailText("PELLUMO_0062")},
      {"IP-CIDR", "10.0.0.0/33", "PROXY",
       "The value \"10.0.0.0/33\" does not fit this rule type. An IP-CIDR rule takes an IPv4 address range written "
       "address/prefix length, such as 10.0.0.0/8."},
      {"IP-ASN", "12a", "PROXY",
       "The value \"12a\" does not fit this rule type. An IP-ASN rule takes an AS number, digits only, such as 64500."},
      {"HOST", "a.com/x", "PROXY",
       "The value \"a.com/x\" does not fit this rule type. A HOST rule takes a host name, such as example.com, with "
       "no scheme, path or port."},
      {"HOST-SUFFIX", ".a.com", "PROXY",
       "The value \".a.com\" does not fit this rule type. A HOST-SUFFIX rule takes a domain, such as example.com, "
       "without a leading dot."},
      // Longer than any host name: told by its length, not quoted.
      {"HOST-KEYWORD", std::string(8000, 'k'), "PROXY",
       "The rule's value is 8000 characters long: it takes at most 253, as a host name does. A HOST-KEYWORD rule "
       "takes a word found in host names, without commas."},
      {"HOST", std::string(254, 'a'), "PROXY",
       "The rule's value is 254 characters long: it takes at most 253, as a host name does. A HOST rule takes a "
       "host name, such as example.com, with no scheme, path or port."},
      // The line would end the value at its comma and take "Bar" as the policy.
      {"USER-AGENT", "Foo, Bar", "PROXY",
       "The value \"Foo, Bar\" does not fit this rule type. A USER-AGENT rule takes a user agent, with * for any "
       "text, without commas."},
  };
  auto editor = open();
  for (const auto& c : cases) {
    editor->typeText = c.type;
    editor->paramText = c.param;
    editor->policyText = c.policy;
    editor->doneButtonClicked();
    auto shown = answer(detailText("ACTION_DONE"));
    EXPECT_EQ(shown.first, detailText("TITLE_ERROR")) << c.type << " " << c.param;
    EXPECT_EQ(shown.second, c.says) << c.type << " " << c.param;
    // The editor stays open with what was typed.
    EXPECT_EQ(root_->presentedViewController(), editor);
    EXPECT_EQ(editor->paramText, c.param);
  }
  EXPECT_EQ(savedConfiguration(), before);
}

TEST_F(FilterDetailTest, NewRuleGoesFirstInTheLocalSectionAndIsToldAfterClosing) {
  useConfiguration(configurationWithFilters("final, direct\n"));
  startConnected();
  const size_t rounds = reloadRounds();
  const std::string before = savedConfiguration();
  EditCounter added(hub_, PLMConfigurationEdit::FilterAdded);
  auto editor = open();
  editor->typeText = "HOST-SUFFIX";
  editor->paramText = "  Example.COM ";
  editor->policyText = "PROXY";
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(root_->presentedViewController() == editor, false) << "the editor closes before the success is told";
  auto shown = answer(detailText("ACTION_DONE"));
  EXPECT_EQ(shown.first, detailText("TITLE_SUCCESS"));
  EXPECT_EQ(shown.second, "host-suffix, example.com, proxy");
  EXPECT_EQ(added.count(), 1);
  EXPECT_EQ(reloadRounds(), rounds + 1) << "one reload round";
  std::string expected = before;
  const std::string section = "[filter_local]\n";
  expected.insert(expected.find(section) + section.size(), "host-suffix, example.com, proxy\n");
  EXPECT_EQ(savedConfiguration(), expected);
}

// A new rule for a snippet goes to the top of that file: the configuration is untouched
// and nothing is announced. A snippet whose file is gone is told and keeps the editor.
TEST_F(FilterDetailTest, ANewRuleForASnippetGoesToTheTopOfItsFileOrIsToldItFailed) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  const std::string mine = PLMFiles::joinPath(folder, "mine.snippet");
  ASSERT_TRUE(PLMFiles::writeFileAtomically(mine, std::string("host, old.test, direct\n")));
  useConfiguration(configurationWithFilters(
      "final, direct\n", "mine.snippet, tag=Mine, enabled=true\ngone.snippet, tag=Gone, enabled=true\n"));
  EXPECT_EQ(hub_->filters()->snippetOptions(), (std::vector<std::string>{"gone.snippet", "mine.snippet"}));
  const std::string before = savedConfiguration();
  EditCounter added(hub_, PLMConfigurationEdit::FilterAdded);
  for (const char* snippet : {"mine.snippet", "gone.snippet"}) {
    SCOPED_TRACE(snippet);
    auto editor = open();
    editor->typeText = "HOST";
    editor->paramText = "new.test";
    editor->policyText = "REJECT";
    editor->snippetText = snippet;
    editor->doneButtonClicked();
    ui_->advance(1);
    const bool written = std::string(snippet) == "mine.snippet";
    auto shown = answer(detailText("ACTION_DONE"));
    EXPECT_EQ(shown.first, detailText(written ? "TITLE_SUCCESS" : "TITLE_ERROR"));
    EXPECT_EQ(shown.second, written ? "host, new.test, reject" : detailText("MESSAGE_UNKNOWN_ERROR_MESSAGE"));
    EXPECT_EQ(root_->presentedViewController() == editor, !written) << "a failure keeps the editor";
    EXPECT_EQ(savedConfiguration(), before);
  }
  EXPECT_EQ(PLMFiles::readText(mine).value_or(""), "host, new.test, reject\nhost, old.test, direct\n");
  EXPECT_FALSE(PLMFiles::exists(PLMFiles::joinPath(folder, "gone.snippet")));
  EXPECT_EQ(added.count(), 0);
}

// A value as long as the longest host name is still taken.
TEST_F(FilterDetailTest, AValueAsLongAsAHostNameIsTaken) {
  useConfiguration(configurationWithFilters("final, direct\n"));
  auto editor = open();
  editor->typeText = "HOST-KEYWORD";
  editor->paramText = std::string(253, 'k');
  editor->policyText = "PROXY";
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(answer(detailText("ACTION_DONE")).first, detailText("TITLE_SUCCESS"));
  EXPECT_NE(savedConfiguration().find("host-keyword, " + std::string(253, 'k') + ", proxy\n"), std::string::npos);
}

TEST_F(FilterDetailTest, GeoIPShowsUpperCaseAndSavesLowerCase) {
  useConfiguration(configurationWithFilters("final, direct\n"));
  auto editor = open();
  editor->typeText = "GEOIP";
  editor->paramText = "cn";
  editor->policyText = "Media";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(detailText("ACTION_DONE")).second, "geoip, cn, Media");
  EXPECT_NE(savedConfiguration().find("[filter_local]\ngeoip, cn, Media\n"), std::string::npos);
  auto reopened = made<PLMFilterDetailViewController>(PLMTo::FilterEditor{.rule = localRule("geoip, cn, Media")});
  EXPECT_EQ(reopened->paramText, "CN");
}

TEST_F(FilterDetailTest, EditingReplacesInPlaceKeepingTheBindingOrWritesNothing) {
  useConfiguration(configurationWithFilters("host, a.com, proxy, via-interface=en0\nfinal, direct\n"));
  const std::string before = savedConfiguration();
  EditCounter changed(hub_, PLMConfigurationEdit::Saved);
  EditCounter added(hub_, PLMConfigurationEdit::FilterAdded);

  // Unchanged: closes, writes nothing.
  auto same = open(localRule("host, a.com, proxy, via-interface=en0"));
  EXPECT_EQ(same->policyText, "PROXY");
  same->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(ui_->alert(), nullptr);
  EXPECT_EQ(savedConfiguration(), before);
  EXPECT_EQ(changed.count(), 0);

  auto editor = open(localRule("host, a.com, proxy, via-interface=en0"));
  editor->policyText = "DIRECT";
  editor->doneButtonClicked();
  auto shown = answer(detailText("ACTION_DONE"));
  EXPECT_EQ(shown.first, detailText("TITLE_SUCCESS"));
  EXPECT_EQ(shown.second, "host, a.com, direct, via-interface=en0");
  std::string expected = before;
  expected.replace(expected.find("host, a.com, proxy"), 18, "host, a.com, direct");
  EXPECT_EQ(savedConfiguration(), expected);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(added.count(), 0);
}

TEST_F(FilterDetailTest, FinalRuleChangesOnlyItsPolicy) {
  useConfiguration(configurationWithFilters("host, a.com, proxy\nfinal, direct\n"));
  const std::string before = savedConfiguration();
  auto editor = open(localRule("final, direct"));
  EXPECT_EQ(editor->typeText, "FINAL");
  EXPECT_EQ(editor->paramText, "-");
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(savedConfiguration(), before) << "an unchanged final rule writes nothing";

  editor = open(localRule("final, direct"));
  editor->policyText = "PROXY";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(detailText("ACTION_DONE")).second, "final, proxy");
  std::string expected = before;
  expected.replace(expected.find("final, direct"), 13, "final, proxy");
  EXPECT_EQ(savedConfiguration(), expected);
}

TEST_F(FilterDetailTest, FailedReplacementIsToldAndKeepsTheEditor) {
  useConfiguration(configurationWithFilters("host, a.com, proxy\nfinal, direct\n"));
  const PLMFilterRecord rule = localRule("host, a.com, proxy");
  // The file changed behind the editor: the opened rule's row holds another line now.
  useConfiguration(configurationWithFilters("host, b.com, proxy\nfinal, direct\n"));
  const std::string before = savedConfiguration();
  auto editor = open(rule);
  editor->policyText = "REJECT";
  editor->doneButtonClicked();
  auto shown = answer(detailText("ACTION_DONE"));
  EXPECT_EQ(shown.first, detailText("TITLE_ERROR"));
  EXPECT_EQ(shown.second, detailText("MESSAGE_UNKNOWN_ERROR_MESSAGE"));
  EXPECT_EQ(root_->presentedViewController(), editor);
  EXPECT_EQ(savedConfiguration(), before);
}

TEST_F(FilterDetailTest, TypePickerOffersNineTypesAndRemoteRulesAreReadOnly) {
  const auto types = PLMFilterEntries::typeOptions();
  EXPECT_EQ(types, (std::vector<std::string>{"HOST", "HOST-SUFFIX", "HOST-WILDCARD", "HOST-KEYWORD", "USER-AGENT",
                                             "IP-CIDR", "IP6-CIDR", "GEOIP", "IP-ASN"}));
  useConfiguration(configurationWithFilters("final, direct\n"));
  auto editor = open();
  editor->paramText = "typed";
  editor->presentTypePicker();
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_TRUE(ui_->answerAlert("IP6-CIDR"));
  ui_->advance(1);
  EXPECT_EQ(editor->typeText, "IP6-CIDR");
  EXPECT_EQ(editor->paramText, "typed") << "a value already typed stays";

  PLMFilterRecord remote = *PLMFilterEntries::parse("host, b.com, reject");
  remote.resourceURL = "https://example.com/list.txt";
  auto readOnly = open(remote, false);
  readOnly->policyText = "DIRECT";
  const std::string before = savedConfiguration();
  readOnly->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(savedConfiguration(), before);
}

}  // namespace
}  // namespace plm::test
