// The filter panel's list, driven headless on a state hub: the policy kinds of rows and
// headers, sections and counts, folding (animated up to 1,000 rules, reloaded past
// that), a resource's forced policy shown only while unfolded, and the row actions
// (switch and delete) with what they write, announce and send the engine; the local
// section's Edit, a local resource's Edit file and a rewrite resource's Update.
#include <gtest/gtest.h>

#include <set>

#include "FilterScreenTest.h"
#include "UIFoldInPlace.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/kit/PLMTextView.h"
#include "ui/screens/filters/PLMFilterListViewController.h"
#include "ui/screens/filters/PLMFilterViews.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"

namespace plm::test {
namespace {

class FilterListTest : public FilterScreenTest {
 protected:
  std::shared_ptr<PLMFilterListViewController> open() {
    auto list = std::make_shared<PLMFilterListViewController>(hub_->filters(), hub_->configurationEvents(),
                                                              hub_->sharedImages());
    ui_->setRoot(list);
    ui_->settle();
    return list;
  }
  // How many rules the local section shows now.
  static int64_t localRows(PLMFilterListViewController& list) {
    return list.tableView().numberOfRowsInSection(list.sectionWithId("local").value());
  }
  PLMFilterRecord localRule(const std::string& line) {
    for (const auto& r : hub_->filters()->filters())
      if (r.line == line) return r;
    ADD_FAILURE() << "no rule " << line;
    return {};
  }
  static std::string hosts(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) out += "host, h" + std::to_string(i) + ".test, direct\n";
    return out;
  }
};

TEST_F(FilterListTest, PolicyKindsTestPoliciesFirstOnRowsAndServersFirstOnHeaders) {
  const PLMFilterEntries::Names names{.servers = {"HK", "Both"}, .policies = {"Media", "Both"}};
  using Order = PLMFilterEntries::Order;
  struct Case {
    const char* name;
    int row, header;
  } cases[] = {
      {"direct", 1, 1}, {"DIRECT", 1, 1}, {"Proxy", 2, 2}, {"REJECT", 3, 3}, {"reject", 3, 3},
      {"HK", 4, 4},     {"Media", 5, 5},  {"Both", 5, 4},  {"hk", 0, 0},     {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PLMFilterEntries::policyKind(c.name, names, Order::PoliciesFirst), c.row) << c.name;
    EXPECT_EQ(PLMFilterEntries::policyKind(c.name, names, Order::ServersFirst), c.header) << c.name;
  }
  useConfiguration(configurationWithFilters("host, a.test, Media\nhost, b.test, HK\nfinal, direct\n"));
  auto list = open();
  EXPECT_EQ(list->rowKind(localRule("host, a.test, Media")), 5);
  EXPECT_EQ(list->rowKind(localRule("host, b.test, HK")), 4);
}

// A rule's row tells where the rule comes from by its source mark (a resource's: the
// link; a local one: more; the final rule: none), the interface it binds to by its mark,
// and a switched-off rule is dimmed; the mark opens the rule's sheet.
TEST_F(FilterListTest, ARulesRowShowsItsMarks) {
  // The resource's rules are read with the configuration.
  auto& caches = PLMConfigurationManager::sharedManager().caches();
  auto cache =
      caches.remoteCachedFiltersFileURLWithHashString(PLMDashboardManager::MD5FromString("https://f.example/list"));
  ASSERT_TRUE(cache);
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*cache), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*cache, std::string_view("host, remote.test, direct\n")));
  useConfiguration(
      configurationWithFilters("host, ok.test, direct\n"
                               "host, cell.test, direct, force-cellular\n"
                               "host, multi.test, direct, multi-interface\n"
                               "host, named.test, direct, via-interface=en0\n"
                               "host, pdp.test, direct, via-interface=pdp_ip0\n"
                               "host, balance.test, direct, multi-interface-balance\n"
                               "-host, off.test, direct\n"
                               "final, direct\n",
                               "https://f.example/list, tag=Remote, enabled=true\n"));
  auto list = open();
  struct Case {
    const char* param;
    const char* mark;  // the interface mark's picture
    uint64_t bound;
    bool remote, enabled, sourceMark;
  } cases[] = {
      {"ok.test", "", 0, false, true, true},
      {"cell.test", "force-cellular", 1, false, true, true},
      {"multi.test", "multiple-interface", 2, false, true, true},
      {"named.test", "customized-interface", 3, false, true, true},
      {"pdp.test", "force-cellular", 1, false, true, true},
      {"balance.test", "multiple-interface", 4, false, true, true},
      {"off.test", "", 0, false, false, true},
      {"FINAL", "", 0, false, true, false},
      {"remote.test", "", 0, true, true, true},
  };
  std::vector<std::shared_ptr<PLMFilterListViewCell>> cells;
  // Every rule of each section in turn, found by its line.
  for (const auto& section : list->filterSections()) {
    list->toggleSection(section.key);
    ui_->settle();
    for (const auto& rule : section.rules) {
      const auto at = list->rowWithId(PLMFilterListViewController::sectionId(section.key), rule.line);
      ASSERT_TRUE(at) << rule.line;
      list->tableView().scrollToRow(*at, PLMUITableViewScrollPosition::Middle, false);
      ui_->settle();
      if (auto cell = std::dynamic_pointer_cast<PLMFilterListViewCell>(list->tableView().cellForRowAtIndexPath(*at)))
        cells.push_back(cell);
    }
  }
  ASSERT_EQ(cells.size(), std::size(cases));
  for (size_t i = 0; i < cells.size(); i++) {
    const auto& c = cases[i];
    const auto& cell = *cells[i];
    SCOPED_TRACE(c.param);
    EXPECT_EQ(cell.paramLabel()->text(), c.param);
    EXPECT_EQ(cell.interfaceMarkName(), c.mark);
    EXPECT_EQ(cell.boundInterface(), c.bound);
    EXPECT_EQ(cell.interfaceMark()->image() != nullptr, *c.mark != 0);
    EXPECT_EQ(cell.loadFromRemote(), c.remote);
    EXPECT_EQ(cell.filterEnabled(), c.enabled);
    EXPECT_EQ(!cell.sourceMarkButton()->isHidden(), c.sourceMark);
  }
  // The local rule's mark opens its sheet, whatever its switch.
  ASSERT_TRUE(ui_->tap(cells[0]->sourceMarkButton().get()));
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), "host, ok.test, direct");
  ui_->answerAlert(PLMText("ACTION_CANCEL").resolved());
  ui_->advance(1);
  // Unfolded sections stay so while the application runs.
  for (const auto& section : list->filterSections()) list->foldSection(section.key);
}

// A section's card shows the icon the user chose for its resource, else the filters'
// own, drawn in the filter colour.
TEST_F(FilterListTest, ASectionsCardShowsItsResourcesIcon) {
  useConfiguration(
      configurationWithFilters("final, direct\n",
                               "https://f.example/plain, tag=Plain, enabled=true\n"
                               "https://f.example/globe, tag=Globe, img-url=globe.system, enabled=true\n"));
  auto list = open();
  struct Case {
    const char* key;
    const char* image;
  } cases[] = {{"", "filter"}, {"https://f.example/plain", "filter"}, {"https://f.example/globe", "globe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto header = list->headerWithId<PLMFilterListViewSectionHeaderView>(PLMFilterListViewController::sectionId(c.key));
    ASSERT_NE(header, nullptr);
    auto image = header->resourceImageView()->image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name(), c.image);
    EXPECT_EQ(image->renderingMode(), PLMUIImage::RenderingMode::AlwaysTemplate);
    EXPECT_EQ(header->resourceImageView()->tintColor()->cgColor(), PLMColorPanel::filterColor()->cgColor());
  }
}

// A fold animates in place: a header's tap unfolds its section and the rule menu's Fold
// (or another tap) folds it; only that section's rules (by their lines, a doubled line
// told apart) fade in or out, the rest of the list keeps its cells and headers, and the
// header's fold mark and forced policy follow.
TEST_F(FilterListTest, AFoldInsertsOrDeletesOnlyItsSectionsRulesInPlace) {
  const std::string resource = "https://f.example/list";
  useConfiguration(configurationWithFilters("host, a.test, direct\nhost, b.test, proxy\nfinal, direct\n",
                                            resource + ", tag=List, force-policy=Media, enabled=true\n"));
  fillCache(resource, {"host-suffix, r.test, direct", "host, s.test, direct", "host-suffix, r.test, direct"});
  auto list = open();
  const std::vector<std::string> local{"host, a.test, direct", "host, b.test, proxy", "final, direct"};
  // The resource forces its policy on its rules.
  const std::vector<std::string> remote{"host-suffix, r.test, Media", "host, s.test, Media",
                                        "host-suffix, r.test, Media#2"};
  const std::string localId = PLMFilterListViewController::sectionId("");
  const std::string remoteId = PLMFilterListViewController::sectionId(resource);
  auto foldFromMenu = [&](const std::string& key) {
    return [&, key] {
      for (const auto& section : list->filterSections())
        if (section.key == key)
          for (const auto& item : list->menus().ruleMenu(section, section.rules.front()))
            for (const auto& entry : item.group)
              if (entry.title.resolved() == PLMText("PELLUMO_0580").resolved()) entry.handler();
    };
  };
  auto tap = [&](const std::string& id) { return [&, id] { ASSERT_TRUE(tapHeaderOf(*ui_, *list, id)); }; };
  const struct {
    const char* name;
    std::string id;
    std::function<void()> fold;
    bool unfolds;
    std::vector<std::string> rows;
  } cases[] = {
      {"the local rules unfold", localId, tap(localId), true, local},
      {"the resource unfolds", remoteId, tap(remoteId), true, remote},
      {"the local rules fold from a rule's menu", localId, foldFromMenu(""), false, local},
      {"the resource folds by a tap", remoteId, tap(remoteId), false, remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFoldInPlace(*ui_, *list, c.id, c.fold, c.unfolds ? c.rows : std::vector<std::string>(),
                      c.unfolds ? std::vector<std::string>() : c.rows);
    EXPECT_FALSE(list->lastFoldReloaded);
    auto header = list->headerWithId<PLMFilterListViewSectionHeaderView>(c.id);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->unfolded(), c.unfolds);
    if (c.id == remoteId) EXPECT_EQ(header->descriptionLabelText(), c.unfolds ? "Media" : "");
  }
}

TEST_F(FilterListTest, SectionsFoldAndLargeOnesReloadInsteadOfAnimating) {
  useConfiguration(configurationWithFilters(hosts(1001) + "final, direct\n"));
  auto list = open();
  ASSERT_EQ(list->filterSections().size(), 1u);
  const auto& local = list->filterSections()[0];
  EXPECT_TRUE(local.local());
  EXPECT_EQ(local.rules.size(), 1002u);
  auto header = list->headerWithId<PLMFilterListViewSectionHeaderView>("local");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->titleLabel()->text(), PLMText("PELLUMO_0572").resolved());
  EXPECT_EQ(header->subtitleLabel()->text(), PLMText("PELLUMO_0732").resolved());
  EXPECT_EQ(localRows(*list), 0) << "folded at first";

  list->toggleSection("");
  EXPECT_TRUE(list->lastFoldReloaded);
  EXPECT_EQ(localRows(*list), 1002);
  list->foldSection("");
  EXPECT_EQ(localRows(*list), 0);

  EXPECT_TRUE(PLMFilterListViewController::animatesFold(1000));
  EXPECT_FALSE(PLMFilterListViewController::animatesFold(1001));
  useConfiguration(configurationWithFilters(hosts(999) + "final, direct\n"));
  list->reloadFilterDataSource();
  list->toggleSection("");
  EXPECT_FALSE(list->lastFoldReloaded);
  EXPECT_EQ(localRows(*list), 1000);
  // The fold is kept for a new panel while the application runs.
  auto again = open();
  EXPECT_EQ(localRows(*again), 1000);
  again->foldSection("");
}

TEST_F(FilterListTest, ForcedPolicyShowsOnlyWhileUnfolded) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, "mine.snippet"),
                                            std::string("host, x.test, direct\nhost-suffix, y.test, proxy\n")));
  useConfiguration(configurationWithFilters("final, direct\n", "mine.snippet, tag=Mine, force-policy=reject\n"));
  fillCache("mine.snippet", {"host, x.test, direct", "host-suffix, y.test, proxy"});
  auto list = open();
  const std::string id = PLMFilterListViewController::sectionId("mine.snippet");
  ASSERT_TRUE(list->sectionWithId(id));
  const size_t index = size_t(*list->sectionWithId(id));
  EXPECT_EQ(list->headerKind(list->filterSections()[index]), 3);
  auto header = [&] { return list->headerWithId<PLMFilterListViewSectionHeaderView>(id); };
  ASSERT_NE(header(), nullptr);
  EXPECT_EQ(header()->titleLabel()->text(), "Mine");
  EXPECT_EQ(header()->descriptionLabelText(), "");
  list->toggleSection("mine.snippet");
  ui_->settle();
  EXPECT_EQ(header()->descriptionLabelText(), "REJECT");
  list->toggleSection("mine.snippet");
  ui_->settle();
  EXPECT_EQ(header()->descriptionLabelText(), "");
  // A resource's rule: the menu greys delete and offers no switch.
  const auto& section = list->filterSections()[index];
  auto menu = list->menus().ruleMenu(section, section.rules[0]);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].group.size(), 2u) << "share and fold only";
  EXPECT_EQ(menu[1].attributes, unsigned(PLMUIMenuElementAttributes::Disabled));
  EXPECT_EQ(section.rules[0].policy, "reject") << "the forced policy replaces the rule's";
}

TEST_F(FilterListTest, SwitchingAndDeletingEditTheLineInPlaceAndReloadTheEngine) {
  startConnected();
  useConfiguration(configurationWithFilters("-host, a.com, proxy\nhost, b.com, direct\nfinal, direct\n"));
  const std::string before = savedConfiguration();
  EditCounter deleted(hub_, PLMConfigurationEdit::FilterDeleted);
  size_t rounds = reloadRounds();
  auto list = open();
  PLMFilterRecord off = localRule("-host, a.com, proxy");
  EXPECT_EQ(off.enabledLine, "host, a.com, proxy") << "what is shared is the rule switched on";

  // A tap on a switched-off rule opens its sheet, whose first action switches it on.
  list->menus().presentRuleSheet(off);
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  EXPECT_EQ(ui_->alert()->message(), "host, a.com, proxy");
  EXPECT_TRUE(ui_->answerAlert(PLMText("PELLUMO_0184").resolved()));
  ui_->advance(1);
  std::string expected = before;
  expected.replace(expected.find("-host, a.com"), 12, "host, a.com");
  EXPECT_EQ(savedConfiguration(), expected);
  EXPECT_EQ(deleted.count(), 1);
  ASSERT_TRUE(eventually([&] { return messagesOfType(2).size() == rounds + 1; }));
  rounds = reloadRounds();
  EXPECT_EQ(rounds, messagesOfType(2).size());

  // Remove asks first, naming the line: Cancel keeps it, Remove takes it out.
  auto menu = list->menus().ruleMenu(list->filterSections()[0], localRule("host, b.com, direct"));
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].group.size(), 3u);
  for (const char* answer : {"ACTION_CANCEL", "PELLUMO_0183"}) {
    SCOPED_TRACE(answer);
    menu[1].handler();
    ui_->advance(1);
    ASSERT_NE(ui_->alert(), nullptr);
    EXPECT_EQ(ui_->alert()->title(), PLMText("TITLE_REMOVE_RULE").resolved());
    EXPECT_EQ(ui_->alert()->message(), "host, b.com, direct");
    EXPECT_EQ(savedConfiguration(), expected) << "nothing removed before the answer";
    EXPECT_TRUE(ui_->answerAlert(PLMText(answer).resolved()));
    ui_->advance(1);
  }
  expected.erase(expected.find("host, b.com, direct\n"), 20);
  EXPECT_EQ(savedConfiguration(), expected);
  EXPECT_EQ(deleted.count(), 2);

  // The final rule cannot be switched or deleted.
  auto finalMenu = list->menus().ruleMenu(list->filterSections()[0], localRule("final, direct"));
  EXPECT_EQ(finalMenu[0].group.size(), 2u);
  EXPECT_EQ(finalMenu[1].attributes, unsigned(PLMUIMenuElementAttributes::Disabled));
}

// The local section's header offers only Edit: the configuration editor, its section
// jump on, the caret at the local rules' header.
TEST_F(FilterListTest, TheLocalSectionsEditOpensTheConfigurationAtItsRules) {
  PLMUserDefaults::group()->setBool(kPLMFirstEditConfiguration, false);
  useConfiguration(configurationWithFilters("host, a.com, proxy\nfinal, direct\n"));
  auto list = open();
  ASSERT_TRUE(list->filterSections()[0].local());
  auto menu = list->menus().resourceMenu(list->filterSections()[0]);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].title.resolved(), PLMText("ACTION_EDIT").resolved());
  menu[0].handler();
  ui_->advance(1);
  auto editor = std::dynamic_pointer_cast<PLMConfigurationEditViewController>(list->presentedViewController());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->quickJumpEnabled());
  const std::string text = savedConfiguration();
  EXPECT_EQ(editor->text(), text);
  EXPECT_EQ(editor->editorView().textView()->selectedRange(), std::make_pair(text.find("\n[filter_local]"), size_t(0)));
}

// A local resource's Edit file opens its file in the snippet editor; a save has the
// resource read again as what it is: a rewrite resource's filters show here too, and
// its file is read as a rewrite resource's. A downloaded resource has no file to edit.
TEST_F(FilterListTest, ALocalResourcesEditFileOpensItsSnippetAndASaveReadsItAgain) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  const std::string remote = "https://127.0.0.1:9/filters.list";
  struct Case {
    std::string key, text, added;  // `added`: a rule the save puts first; "" for no file
  } cases[] = {
      {"mine.snippet", "host, x.test, direct\n", "host, y.test, direct\n"},
      // The address's fragment is part of the file's name, as the resource is read.
      {"frag.snippet#a=1", "host, z.test, direct\n", "host, w.test, direct\n"},
      {"rw.snippet", "host, r.test, reject\n^https://r/ url reject\n", "host, s.test, reject\n"},
      {remote, "", ""},
  };
  for (const auto& c : cases)
    if (!c.text.empty()) ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, c.key), c.text));
  std::string text = configurationWithFilters(
      "final, direct\n", "mine.snippet, tag=Mine, enabled=true\nfrag.snippet#a=1, tag=Frag, enabled=true\n" + remote +
                             ", tag=F, enabled=true\n");
  text.insert(text.find("[rewrite_remote]\n") + 17, "rw.snippet, tag=RW, enabled=true\n");
  useConfiguration(text);
  fillCache("mine.snippet", {"host, x.test, direct"});
  fillCache("frag.snippet#a=1", {"host, z.test, direct"});
  fillCache(remote, {"host, f.test, proxy"});
  bool changed = false;
  auto& manager = PLMConfigurationManager::sharedManager();
  ASSERT_TRUE(manager.caches().updateRemoteRewriteCache(
      {PLMRewrite::rewriteWithConfigurationString("^https://r/ url reject", 0)}, "",
      std::vector{PLMFilter::filterWithConfigurationString("host, r.test, reject", 0)},
      PLMFileManager::MD5FromString("rw.snippet"), &changed));
  PLMError error;
  ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;

  auto list =
      std::make_shared<PLMFilterListViewController>(hub_->filters(), hub_->configurationEvents(), hub_->sharedImages());
  ui_->setRoot(list);
  ui_->settle();
  auto rulesOf = [this](const std::string& key) {
    for (const auto& s : hub_->filters()->sections())
      if (s.key == key) return s.rules.size();
    return size_t(0);
  };
  for (const auto& c : cases) {
    const PLMFilterSection* section = nullptr;
    for (const auto& s : list->filterSections())
      if (s.key == c.key) section = &s;
    ASSERT_NE(section, nullptr) << c.key;
    const auto menu = list->menus().resourceMenu(*section);
    ASSERT_GE(menu[0].group.size(), 2u) << c.key;
    const bool offered = menu[0].group[1].title.resolved() == PLMText("PELLUMO_0886").resolved();
    EXPECT_EQ(offered, !c.text.empty()) << c.key;
    if (!offered) continue;
    menu[0].group[1].handler();
    ui_->advance(1);
    auto editor = std::dynamic_pointer_cast<PLMSectionConfigurationViewController>(list->presentedViewController());
    ASSERT_NE(editor, nullptr) << c.key;
    EXPECT_EQ(editor->text(), c.text);
    ASSERT_EQ(rulesOf(c.key), 1u) << c.key;
    editor->setText(c.added + c.text);
    editor->saveButtonClicked();
    ui_->advance(1);
    EXPECT_FALSE(editor->presentingViewController()) << c.key;
    EXPECT_EQ(PLMFiles::readText(PLMFiles::joinPath(folder, c.key)).value_or(""), c.added + c.text);
    EXPECT_TRUE(settleUntil([&] { return rulesOf(c.key) == 2; })) << c.key << " was not read again";
    ui_->settle();
  }
}

// A rewrite resource's Update fetches the list and, again, the scripts and bodies its
// cached rules named before it; a filter resource's fetches the list alone.
TEST_F(FilterListTest, ARewriteResourcesUpdateFetchesItsScriptsAndBodiesAgain) {
  const std::string list = "https://127.0.0.1:9/rewrites.list", filters = "https://127.0.0.1:9/filters.list";
  std::string text = configurationWithFilters("final, direct\n", filters + ", tag=F, enabled=true\n");
  text.insert(text.find("[rewrite_remote]\n") + 17, list + ", tag=RW, enabled=true\n");
  useConfiguration(text);
  auto& manager = PLMConfigurationManager::sharedManager();
  std::vector<std::shared_ptr<PLMRewrite>> rewrites;
  for (const char* line : {"^http://a\\.test/ url script-response-body https://127.0.0.1:9/s.js",
                           "^http://b\\.test/ url echo-response text/json echo-response https://127.0.0.1:9/b.json",
                           "^http://c\\.test/ url reject"})
    rewrites.push_back(PLMRewrite::rewriteWithConfigurationString(line, 0));
  bool changed = false;
  ASSERT_TRUE(manager.caches().updateRemoteRewriteCache(rewrites, "", std::nullopt, PLMFileManager::MD5FromString(list),
                                                        &changed));
  auto& updater = hub_->resources();
  hub_->filters()->update(filters);
  EXPECT_TRUE(updater.updatingScriptResourceURLMutableSet().empty());
  EXPECT_TRUE(updater.updatingDataResourceURLMutableSet().empty());
  hub_->filters()->update(list);
  EXPECT_TRUE(updater.updatingRemoteResourceURLMutableSet().count(list));
  EXPECT_EQ(updater.updatingScriptResourceURLMutableSet(), std::set<std::string>{"https://127.0.0.1:9/s.js"});
  EXPECT_EQ(updater.updatingDataResourceURLMutableSet(), std::set<std::string>{"https://127.0.0.1:9/b.json"});
  // The downloads fail at once; their ends run before the test does.
  ASSERT_TRUE(settleUntil([&] {
    return updater.updatingRemoteResourceURLMutableSet().empty() &&
           updater.updatingScriptResourceURLMutableSet().empty() && updater.updatingDataResourceURLMutableSet().empty();
  }));
}

}  // namespace
}  // namespace plm::test
