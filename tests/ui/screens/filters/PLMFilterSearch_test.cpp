// The filter browser, driven headless on a state hub: the search key over value, type
// keyword and policy (typing narrows as the search key does), a resource's read-only rules with
// its total in the header, and the export as a byte copy that goes once shared.
#include <gtest/gtest.h>

#include "FilterScreenTest.h"
#include "hub/PLMFilterEntries.h"
#include "ui/kit/PLMText.h"
#include "ui/screens/filters/PLMFilterSearchViewController.h"

namespace plm::test {
namespace {

class FilterSearchTest : public FilterScreenTest {
 protected:
  static std::vector<std::string> lines(const std::vector<PLMFilterRecord>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.line);
    return out;
  }
};

TEST_F(FilterSearchTest, TheSearchKeyMatchesValueTypeOrPolicyInAnyCase) {
  useConfiguration(configurationWithFilters(
      "host-suffix, a.test, DIRECT\nhost, direct.test, proxy\nhost-suffix, b.test, Media\nip-cidr, 10.0.0.0/8, "
      "reject\nfinal, proxy\n"));
  auto screen = made<PLMFilterSearchViewController>(PLMTo::FilterBrowser{});
  ui_->setRoot(screen);
  ui_->settle();
  EXPECT_EQ(screen->shownFilters().size(), 5u);
  struct Case {
    const char* text;
    std::vector<std::string> shown;
  } cases[] = {
      {"suffix", {"host-suffix, a.test, direct", "host-suffix, b.test, Media"}},
      {"DIRECT", {"host-suffix, a.test, direct", "host, direct.test, proxy"}},
      {"media", {"host-suffix, b.test, Media"}},
      {"10.0", {"ip-cidr, 10.0.0.0/8, reject"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    screen->searchButtonClicked(c.text);
    EXPECT_EQ(lines(screen->shownFilters()), c.shown) << c.text;
  }
  // Typing narrows as it goes; emptying the field shows every rule.
  screen->searchTextDidChange("suf");
  EXPECT_EQ(lines(screen->shownFilters()), cases[0].shown);
  screen->searchTextDidChange("");
  EXPECT_EQ(screen->shownFilters().size(), 5u);
  EXPECT_EQ(screen->headerTitle(), PLMText("PELLUMO_0571").resolved()) << "no count for the configuration";
}

TEST_F(FilterSearchTest, AResourceShowsItsTotalAndExportsAByteCopy) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMFiles::joinPath(folder, "mine.snippet"),
                                            std::string("host, x.test, direct\nhost-suffix, y.test, proxy\n"
                                                        "host-suffix, z.test, proxy\n")));
  useConfiguration(configurationWithFilters("final, direct\n", "mine.snippet, tag=Mine\n"));
  fillCache("mine.snippet", {"host, x.test, direct", "host-suffix, y.test, proxy", "host-suffix, z.test, proxy"});
  const PLMFilterEntries::Cached cached = hub_->filters()->cachedRules("mine.snippet");
  ASSERT_EQ(cached.rules.size(), 3u);
  ASSERT_TRUE(cached.file);
  EXPECT_EQ(cached.rules[0].resourceTag, "Mine");
  EXPECT_TRUE(cached.rules[0].remote());

  auto screen = PLMFilterSearchViewController::forResource(hub_->filters(), "Mine");
  ui_->setRoot(screen);
  ui_->settle();
  EXPECT_FALSE(screen->exportButtonClicked()) << "nothing to export before the rules arrive";
  screen->updateReadOnlyFilters(cached.rules, cached.file);
  EXPECT_EQ(screen->headerTitle(), "Mine  3");
  screen->searchButtonClicked("host-suffix");
  EXPECT_EQ(screen->shownFilters().size(), 2u);
  EXPECT_EQ(screen->headerTitle(), "Mine  3") << "the resource's total, not the matches";

  auto copy = screen->exportButtonClicked();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(PLMFiles::lastPathComponent(*copy).ends_with(".snippet"));
  EXPECT_EQ(PLMFiles::lastPathComponent(*copy).size(), std::string("20261216_004800.snippet").size());
  EXPECT_EQ(PLMFiles::readFile(*copy), PLMFiles::readFile(*cached.file));
  // The sheet closes: the copy goes.
  ui_->advance(1);
  ASSERT_NE(ui_->alert(), nullptr);
  answer("Cancel");
  ASSERT_TRUE(eventually([&] { return !PLMFiles::exists(*copy); }));
}

}  // namespace
}  // namespace plm::test
