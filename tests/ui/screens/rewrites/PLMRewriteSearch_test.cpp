// The rewrite browser, headless on a state hub: the search (on the search key only, any
// case, over URL pattern, action name, script and body location), a resource's cached
// rules, host names and filters under their numbers, and the export of its files, whose
// name stays unique within one second.
#include <gtest/gtest.h>

#include <filesystem>

#include "RewriteScreenTest.h"
#include "hub/PLMRewriteStore.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"

namespace plm::test {
namespace {

const std::string kLocalRules =
    "^https://a\\.example/ url reject\n"
    "^https://b\\.example/ url jsonjq-response-body '.data'\n"
    "^https://c\\.example/ url script-response-body shaper.js\n"
    "^https://d\\.example/ url echo-response text/html echo-response page.html\n";

class RewriteSearchTest : public RewriteScreenTest {
 protected:
  std::shared_ptr<PLMRewriteSearchViewController> show(std::shared_ptr<PLMRewriteSearchViewController> screen) {
    ui_->setRoot(screen);
    ui_->settle();
    return screen;
  }
  static std::vector<std::string> patterns(const PLMRewriteSearchViewController& screen) {
    std::vector<std::string> out;
    for (const auto& r : screen.shownRewrites()) out.push_back(r.urlPattern);
    return out;
  }
};

TEST_F(RewriteSearchTest, TheSearchKeyNarrowsTheRulesIgnoringCase) {
  useConfiguration(rewriteConfiguration("", kLocalRules));
  auto screen = show(made<PLMRewriteSearchViewController>(PLMTo::RewriteBrowser{}));
  ASSERT_EQ(screen->shownRewrites().size(), 4u);
  EXPECT_EQ(screen->headerTitles(), std::vector<std::string>{rewriteText("PELLUMO_0487")});
  struct Case {
    const char* text;
    std::vector<std::string> shown;
  } cases[] = {
      {"JQ", {"^https://b\\.example/"}},  // the action's name, not its short type
      {"A\\.EXAMPLE", {"^https://a\\.example/"}},
      {"SHAPER", {"^https://c\\.example/"}},
      {"page.html", {"^https://d\\.example/"}},
      {"example", {"^https://a\\.example/", "^https://b\\.example/", "^https://c\\.example/", "^https://d\\.example/"}},
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    screen->searchButtonClicked(c.text);
    EXPECT_EQ(patterns(*screen), c.shown) << c.text;
  }
  // Typing narrows as it goes; an emptied field shows all.
  screen->searchTextDidChange("SHAPER");
  EXPECT_EQ(patterns(*screen), cases[2].shown);
  screen->searchTextDidChange("");
  EXPECT_EQ(screen->shownRewrites().size(), 4u);
}

// The browser follows the configuration: a rule switched off from its sheet shows
// switched off; a resource's rule opens read-only in the editor.
TEST_F(RewriteSearchTest, TheListFollowsEditsAndResourceRulesOpenReadOnly) {
  cacheRewrites("https://r.example/set", "^https://r/ url reject\n");
  useConfiguration(rewriteConfiguration("https://r.example/set, tag=Set, enabled=true\n", kLocalRules));
  auto screen = show(made<PLMRewriteSearchViewController>(PLMTo::RewriteBrowser{}));
  ASSERT_EQ(screen->shownRewrites().size(), 5u);
  const auto first = screen->shownRewrites()[0];
  screen->presentRuleSheet(first);
  answer(rewriteText("PELLUMO_0185"));
  ui_->advance(0.5);
  ASSERT_TRUE(eventually([&] { return !screen->shownRewrites().empty() && !screen->shownRewrites()[0].enabled; }));
  EXPECT_NE(savedConfiguration().find("[rewrite_local]\n^https://a\\.example/ -url reject\n"), std::string::npos)
      << savedConfiguration();

  const auto resourceRule = screen->shownRewrites().back();
  ASSERT_EQ(resourceRule.resourceURL, "https://r.example/set");
  screen->openRewrite(resourceRule);
  ui_->settle();
  auto editor = std::dynamic_pointer_cast<PLMRewriteDetailViewController>(screen->presentedViewController());
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->editEnabled());
}

// A resource's cache in the browser: rules under the tag, host names, the filters it
// carries, each titled with its whole number; the search narrows all three; the export
// is the rule file's bytes and then the filter file's, and a second export within the
// same second gets a name of its own.
TEST_F(RewriteSearchTest, AResourcesCacheIsBrowsedSearchedAndExported) {
  const std::string address = "https://r.example/set";
  const std::string rules =
      "hostname = api.example.com, cdn.example.com\n^https://x/ url reject\n^https://y/ url reject-200\n";
  const std::string filters = "host-suffix, ads.example, reject\n";
  cacheRewrites(address, rules);
  auto& caches = PLMConfigurationManager::sharedManager().caches();
  const auto filterFile =
      caches.remoteCachedFiltersFileURLWithHashString(PLMDashboardManager::MD5FromString(address), true);
  ASSERT_TRUE(filterFile);
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*filterFile), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(*filterFile, filters));
  useConfiguration(rewriteConfiguration(address + ", tag=Set, enabled=true\n", ""));

  auto list = std::make_shared<PLMRewriteListViewController>(listStores());
  ui_->setRoot(list);
  ui_->settle();
  list->menus().viewContent(address);
  ui_->settle();
  auto screen = std::dynamic_pointer_cast<PLMRewriteSearchViewController>(list->presentedViewController());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(screen->resourceMode());
  EXPECT_EQ(screen->headerTitles(), (std::vector<std::string>{"Set  2", rewriteText("PELLUMO_0594") + "  2",
                                                              rewriteText("PELLUMO_0571") + "  1"}));
  ASSERT_EQ(screen->shownHosts().size(), 2u);
  EXPECT_EQ(screen->shownHosts()[0].resourceTag, "Set");
  ASSERT_EQ(screen->shownFilters().size(), 1u);

  screen->searchButtonClicked("CDN");
  EXPECT_TRUE(screen->shownRewrites().empty());
  ASSERT_EQ(screen->shownHosts().size(), 1u);
  EXPECT_EQ(screen->shownHosts()[0].hostname, "cdn.example.com");
  EXPECT_TRUE(screen->shownFilters().empty());
  screen->searchButtonClicked("reject-200");
  EXPECT_EQ(patterns(*screen), std::vector<std::string>{"^https://y/"});
  EXPECT_EQ(screen->headerTitles()[0], "Set  2") << "the resource's own number, whatever the search shows";

  const auto one = screen->exportButtonClicked();
  ui_->settle();
  ASSERT_TRUE(one);
  EXPECT_EQ(PLMFiles::readText(*one).value_or(""), rules + filters);
  EXPECT_TRUE(std::filesystem::path(*one).filename().string().ends_with(".snippet")) << *one;
  // Made again with the same stamp, as two exports within one second are.
  const std::string stamp = std::filesystem::path(*one).stem().string();
  const auto two = hub_->rewrites()->exportSnippet(
      *PLMConfigurationManager::sharedManager().caches().remoteCachedRewritesFileURLWithHashString(
          PLMDashboardManager::MD5FromString(address)),
      filterFile, stamp);
  ASSERT_TRUE(two);
  EXPECT_NE(*two, *one);
  EXPECT_EQ(std::filesystem::path(*two).filename().string(), stamp + "-2.snippet");
  EXPECT_EQ(PLMFiles::readText(*one).value_or(""), rules + filters) << "the first copy is kept";
  PLMFiles::removeItem(*two);
  // The sheet closes: the copy goes.
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  answer("Cancel");
  EXPECT_TRUE(eventually([&] { return !PLMFiles::exists(*one); })) << "the shared copy goes when the sheet closes";
}

}  // namespace
}  // namespace plm::test
