// The rewrite editor, headless on a state hub: the rows each action shows, the fields it
// requires, the lines it writes (the saved configuration compared byte for byte),
// values the rule refuses, edits in place and rules written into a snippet file.
#include <gtest/gtest.h>

#include "RewriteScreenTest.h"
#include "UIRowsById.h"
#include "hub/PLMRewriteStore.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteRuleRows.h"

namespace plm::test {
namespace {

using Fields = PLMRewriteStore::Fields;

class RewriteDetailTest : public RewriteScreenTest {
 protected:
  std::shared_ptr<PLMRewriteDetailViewController> show(std::optional<PLMRewriteRecord> rule = std::nullopt,
                                                       bool editEnabled = true) {
    root_ = std::make_shared<PLMUIViewController>();
    ui_->setRoot(root_);
    auto editor =
        made<PLMRewriteDetailViewController>(PLMTo::RewriteEditor{.rule = std::move(rule), .editable = editEnabled});
    ui_->present(editor);
    return editor;
  }
  std::shared_ptr<PLMUIViewController> root_;
};

// Section 0's rows follow the action: three for none and the rejects, four or five with
// the action's own fields; a new rule adds the destination section.
TEST_F(RewriteDetailTest, RowsFollowTheAction) {
  struct Case {
    uint64_t action;
    size_t rows;
  } cases[] = {{0, 3},  {1, 3},  {5, 3},  {6, 4},  {8, 5},  {9, 5}, {10, 4},
               {11, 5}, {13, 4}, {14, 5}, {15, 4}, {20, 4}, {21, 0}};
  for (const auto& c : cases) {
    const size_t rows = c.action > 20 ? 0 : PLMRewriteRuleRows::ofAction(c.action).size() + 1;
    EXPECT_EQ(rows, c.rows) << c.action;
  }
  useConfiguration(rewriteConfiguration("", ""));
  auto editor = show();
  ASSERT_EQ(editor->shownSections().size(), 2u) << "the destination row of a new rule";
  // Its default is the configuration's rewrite section, in the row and in the picker.
  EXPECT_EQ(listRow(*editor, "destination", "destination").detail.resolved(), "[rewrite_local]");
  editor->presentDestinationPicker();
  ui_->advance(1);
  ASSERT_TRUE(ui_->alert());
  EXPECT_EQ(ui_->alert()->actions()[0]->title(), rewriteText("PELLUMO_0844") + " ( [rewrite_local] )");
  answer(rewriteText("ACTION_CANCEL"));
  EXPECT_EQ(listRowIds(*editor, "rule"), (std::vector<std::string>{"action", "url", "header"}));
  editor->fields.url = "^https://a/";
  editor->chooseAction("request-header");
  ASSERT_EQ(listRowIds(*editor, "rule"), (std::vector<std::string>{"action", "url", "header", "param", "alternate"}));
  EXPECT_EQ(listRow(*editor, "rule", "param").field->placeholder.resolved(), "(\\r\\n)User-Agent:.+(\\r\\n)");
  EXPECT_EQ(listRow(*editor, "rule", "alternate").field->placeholder.resolved(), "$1User-Agent: Mozilla$2");
  EXPECT_EQ(editor->fields.url, "^https://a/") << "typed text stays across an action change";
}

// What each action needs before a rule is made, the line it writes, and for fields
// that make none what the editor says: the field by its title and what it must hold.
TEST_F(RewriteDetailTest, RequiredFieldsAndWrittenLines) {
  struct Case {
    const char* name;
    Fields fields;
    const char* line;  // nullptr: refused, with what the editor says
    const char* says = nullptr;
  } cases[] = {
      {"no action",
       {.action = 0, .url = "^https://a/"},
       nullptr,
       "Choose the rule's action first: it decides which fields the rule needs."},
      {"blank URL", {.action = 1, .url = "   "}, nullptr, "URL is empty: this action needs it."},
      {"reject", {.action = 1, .url = " ^https://a\\.example/ "}, "^https://a\\.example/ url reject"},
      {"reject-200", {.action = 5, .url = "^https://a/"}, "^https://a/ url reject-200"},
      {"302 without target",
       {.action = 6, .url = "^https://a/"},
       nullptr,
       "Redirect to is empty: this action needs it."},
      {"302", {.action = 6, .url = "^https://a/", .param = "https://b/"}, "^https://a/ url 302 https://b/"},
      {"jq without filter", {.action = 10, .url = "^https://a/"}, nullptr, "JQ filter is empty: this action needs it."},
      {"request-header without replacement",
       {.action = 8, .url = "^https://x/", .param = "(\\r\\n)User-Agent:.+(\\r\\n)"},
       nullptr,
       "Replace with is empty: this action needs it."},
      {"request-header",
       {.action = 8,
        .url = "^https://x/",
        .param = "(\\r\\n)User-Agent:.+(\\r\\n)",
        .alternate = "$1User-Agent: Mozilla$2"},
       "^https://x/ url request-header (\\r\\n)User-Agent:.+(\\r\\n) request-header $1User-Agent: Mozilla$2"},
      {"request-header with a broken match",
       {.action = 8, .url = "^https://x/", .param = "(User-Agent", .alternate = "x"},
       nullptr,
       "Match is not a regular expression: check its brackets, parentheses and backslashes."},
      {"echo without body",
       {.action = 14, .url = "^https://a/", .param = "text/html"},
       nullptr,
       "Body file is empty: this action needs it."},
      {"echo without type",
       {.action = 14, .url = "^https://a/", .location = "index.html"},
       nullptr,
       "Content type is empty: this action needs it."},
      {"script without script",
       {.action = 18, .url = "^https://a/"},
       nullptr,
       "Script is empty: this action needs it."},
      {"non-ASCII URL",
       {.action = 1, .url = "^https://bücher/"},
       nullptr,
       "URL is not plain ASCII: patterns are written in ASCII characters."},
      {"unclosed bracket",
       {.action = 1, .url = "[a"},
       nullptr,
       "URL is not a regular expression: check its brackets, parentheses and backslashes."},
      {"broken header pattern",
       {.action = 1, .url = "^https://a/", .header = "(POST"},
       nullptr,
       "Header is not a regular expression: check its brackets, parentheses and backslashes."},
      {"ftp body",
       {.action = 14, .url = "^https://a/", .param = "text/html", .location = "ftp://h/x"},
       nullptr,
       "Body file is neither a file name nor an http or https address."},
      {"bad jq filter",
       {.action = 13, .url = "^https://a/", .param = ".[[["},
       nullptr,
       "JQ filter does not compile: check the filter's syntax."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = PLMRewriteStore::make(c.fields);
    const auto refusal = PLMRewriteStore::refusalOf(c.fields);
    if (!c.line) {
      EXPECT_FALSE(rule) << rule->line;
      ASSERT_TRUE(refusal);
      EXPECT_EQ(PLMRewriteRuleRows::refusalMessage(c.fields.action, *refusal), c.says);
      continue;
    }
    EXPECT_FALSE(refusal);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->line, c.line);
  }
}

// Saving: a refused rule says which field is wrong and writes nothing; a new rule goes first in
// [rewrite_local], is announced once (one reload round) and its line shows in the
// success alert over the opener once the editor has gone.
TEST_F(RewriteDetailTest, ANewRuleGoesFirstInTheLocalSectionAndReloadsTheEngine) {
  const std::string before = rewriteConfiguration("", "^https://old/ url reject\n");
  useConfiguration(before);
  startConnected();
  const size_t rounds = reloadRounds();
  auto editor = show();
  const std::string saved = savedConfiguration();
  const std::pair<Fields, const char*> refusals[] = {
      {{.action = 0, .url = "^https://a/"}, "Choose the rule's action first: it decides which fields the rule needs."},
      {{.action = 1, .url = "  "}, "URL is empty: this action needs it."},
      {{.action = 1, .url = "^https://bücher/"}, "URL is not plain ASCII: patterns are written in ASCII characters."},
      {{.action = 14, .url = "^a", .param = "text/html", .location = "ftp://h/x"},
       "Body file is neither a file name nor an http or https address."},
      {{.action = 10, .url = "^a", .param = ".[[["}, "JQ filter does not compile: check the filter's syntax."}};
  for (const auto& [refused, says] : refusals) {
    editor->fields = refused;
    editor->doneButtonClicked();
    EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::make_pair(rewriteText("TITLE_ERROR"), std::string(says)));
    EXPECT_EQ(savedConfiguration(), saved);
  }
  editor->fields = {.action = 1, .url = "^https://a\\.example/"};
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(savedConfiguration(),
            rewriteConfiguration("", "^https://a\\.example/ url reject\n^https://old/ url reject\n"));
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_SUCCESS"), std::string("^https://a\\.example/ url reject")));
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_EQ(reloadRounds(), rounds + 1);
}

// An opened local rule: saved unchanged, nothing is written; changed, its line is
// replaced in place and the engine reloads. A resource's rule is read-only.
TEST_F(RewriteDetailTest, EditingReplacesTheLineInPlace) {
  useConfiguration(rewriteConfiguration("", "^https://a/ url reject\n^https://b/ url reject-img\n"));
  startConnected();
  const size_t rounds = reloadRounds();
  const auto sections = hub_->rewrites()->sections();
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].rules.size(), 2u);
  const PLMRewriteRecord second = sections[0].rules[1];

  auto editor = show(second);
  EXPECT_EQ(editor->shownSections().size(), 1u) << "no destination when editing";
  const std::string unchanged = savedConfiguration();
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_EQ(savedConfiguration(), unchanged);
  EXPECT_EQ(reloadRounds(), rounds);

  editor = show(second);
  editor->fields.url = "^https://c/";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_SUCCESS"), std::string("^https://c/ url reject-img")));
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration("", "^https://a/ url reject\n^https://c/ url reject-img\n"));
  EXPECT_EQ(reloadRounds(), rounds + 1);

  // A stale rule (its row now holds another line) is refused with a message, the editor
  // keeping what was typed.
  PLMRewriteRecord stale = second;
  stale.row += 5;
  editor = show(stale);
  editor->fields.url = "^https://d/";
  editor->doneButtonClicked();
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_ERROR"), rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_TRUE(root_->presentedViewController());
  EXPECT_EQ(editor->fields.url, "^https://d/");
}

// A resource's rule opens read-only: no placeholders, rows inert, done closes it.
TEST_F(RewriteDetailTest, AResourcesRuleIsReadOnly) {
  useConfiguration(rewriteConfiguration("https://r.example/list, tag=R, enabled=true\n", ""));
  PLMRewriteRecord rule = *PLMRewriteStore::parse("^https://a/ url reject");
  rule.resourceURL = "https://r.example/list";
  rule.resourceTag = "R";
  auto editor = show(rule, false);
  const PLMListSection& section = listSection(*editor, "rule");
  const auto& rows = section.rows;
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_FALSE(r.acts());
  EXPECT_EQ(listRow(*editor, "rule", "url").field->placeholder.resolved(), "");
  EXPECT_EQ(section.header.detail.resolved(), "R - https://r.example/list\n" + rewriteText("PELLUMO_0218"));
  const std::string saved = savedConfiguration();
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_FALSE(root_->presentedViewController());
  EXPECT_EQ(savedConfiguration(), saved);
}

// A new rule for a snippet goes to the top of that file; the configuration is untouched
// and the editor announces nothing (the resource's own update reloads the engine). The destinations are the enabled
// local snippet resources, sorted; a missing file is refused with a message.
TEST_F(RewriteDetailTest, ANewRuleForASnippetGoesToTheTopOfItsFile) {
  const std::string remote =
      "z.snippet, tag=Z, enabled=true\n"
      "a.snippet#frag, tag=A, enabled=true\n"
      "off.snippet, tag=O, enabled=false\n"
      "https://r.example/list, tag=R, enabled=true\n";
  useConfiguration(rewriteConfiguration(remote, ""));
  EXPECT_EQ(hub_->rewrites()->snippetDestinations(), (std::vector<std::string>{"a.snippet#frag", "z.snippet"}));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profilesFile("z.snippet"), "^https://old/ url reject\n"));
  const std::string saved = savedConfiguration();
  EditCounter added(hub_, PLMConfigurationEdit::RewriteAdded);

  auto editor = show();
  editor->chooseDestination("z.snippet");
  editor->fields = {.action = 2, .url = "^https://img/"};
  editor->doneButtonClicked();
  ui_->advance(1);
  EXPECT_EQ(PLMFiles::readText(profilesFile("z.snippet")).value_or(""),
            "^https://img/ url reject-img\n^https://old/ url reject\n");
  EXPECT_EQ(savedConfiguration(), saved);
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")).first, rewriteText("TITLE_SUCCESS"));
  EXPECT_EQ(added.count(), 0);

  editor = show();
  editor->chooseDestination("a.snippet#frag");
  editor->fields = {.action = 1, .url = "^https://x/"};
  editor->doneButtonClicked();
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::make_pair(rewriteText("TITLE_ERROR"), rewriteText("MESSAGE_UNKNOWN_ERROR_MESSAGE")));
  EXPECT_TRUE(root_->presentedViewController());
}

}  // namespace
}  // namespace plm::test
