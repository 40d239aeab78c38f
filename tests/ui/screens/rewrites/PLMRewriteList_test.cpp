// The rewrite panel, headless on a state hub: its sections in the hub's order, folding,
// the count texts, switching and deleting rules through the menus (the saved
// configuration compared byte for byte, one reload round each), and the resource
// menu's items, share link and QR code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <numbers>

#include "RewriteScreenTest.h"
#include "UIFoldInPlace.h"
#include "UIRowsById.h"
#include "foundation/PLMDefaultsKeys.h"
#include "hub/PLMRewriteStore.h"
#include "hub/PLMScriptFiles.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/screens/resources/PLMConfigurationEditViewController.h"
#include "ui/screens/rewrites/PLMRewriteDetailViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewCell.h"
#include "ui/screens/rewrites/PLMRewriteListViewController.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"
#include "ui/screens/rewrites/PLMRewriteSearchViewController.h"

namespace plm::test {
namespace {

const std::string kListRemote =
    "https://r.example/other, tag=Other, enabled=true\n"
    "https://r.example/off, tag=Off, enabled=false\n"
    "https://r.example/first, tag=First, inserted-resource=true, enabled=true\n";

class RewriteListTest : public RewriteScreenTest {
 protected:
  void SetUp() override {
    RewriteScreenTest::SetUp();
    cacheRewrites("https://r.example/other", "^https://o1/ url reject\n^https://o2/ url reject\n");
    cacheRewrites("https://r.example/off", "^https://off/ url reject\n");
    cacheRewrites("https://r.example/first", "^https://f/ url reject-200\n");
  }
  // The list with its local rules unfolded (`local`), as most tests look at them.
  std::shared_ptr<PLMRewriteListViewController> show(bool local = true) {
    auto screen = std::make_shared<PLMRewriteListViewController>(listStores());
    ui_->setRoot(screen);
    ui_->settle();
    if (local) screen->toggleFold("");
    ui_->settle();
    return screen;
  }
  static std::vector<std::string> titles(PLMRewriteListViewController& screen) {
    std::vector<std::string> out;
    for (const auto& s : screen.shownSections())
      out.push_back(s.header.title.resolved() + ":" + std::to_string(s.rows.size()));
    return out;
  }
  // The rows shown for the section of `key` ("" the local rules), and one of them by its line.
  static const std::vector<PLMListRow>& rowsOf(PLMRewriteListViewController& screen, const std::string& key) {
    return listSection(screen, PLMRewriteListViewController::sectionId(key)).rows;
  }
  static const PLMListRow& ruleRow(PLMRewriteListViewController& screen, const std::string& key,
                                   const std::string& line) {
    return listRow(screen, PLMRewriteListViewController::sectionId(key), line);
  }
  static const PLMListMenuItem* item(const std::vector<PLMListMenuItem>& items, const char* key) {
    for (const auto& i : items) {
      if (i.title.resolved() == rewriteText(key)) return &i;
      for (const auto& g : i.group)
        if (g.title.resolved() == rewriteText(key)) return &g;
    }
    return nullptr;
  }
};

// Sections: inserted resources, the local rules, the other enabled resources; every
// section (the local one too) starts folded, unfolds on a tap, stays unfolded over a
// reload and an empty one never unfolds.
TEST_F(RewriteListTest, SectionsInTheHubsOrderAndFolding) {
  useConfiguration(rewriteConfiguration(kListRemote + "https://r.example/empty, tag=Empty, enabled=true\n",
                                        "^https://l/ url reject\n"));
  cacheRewrites("https://r.example/empty", "# nothing\n");
  auto screen = show(false);
  EXPECT_EQ(screen->numberOfRewritesText(), "4");
  const std::string local = rewriteText("PELLUMO_0572");
  const std::string heading = rewriteText("PELLUMO_0303") + ":0";
  EXPECT_EQ(titles(*screen), (std::vector<std::string>{heading, "First:0", local + ":0", "Other:0", "Empty:0"}));
  screen->toggleFold("https://r.example/other");
  screen->toggleFold("https://r.example/empty");
  screen->toggleFold("");
  EXPECT_EQ(titles(*screen), (std::vector<std::string>{heading, "First:0", local + ":1", "Other:2", "Empty:0"}));
  screen->reloadRewriteDataSource();
  EXPECT_TRUE(screen->isUnfolded("https://r.example/other"));
  EXPECT_TRUE(screen->isUnfolded(""));
  EXPECT_EQ(ruleRow(*screen, "https://r.example/other", "^https://o2/ url reject").text.resolved(),
            "^https://o2/ url reject");
  screen->foldSection("https://r.example/other");
  EXPECT_EQ(rowsOf(*screen, "https://r.example/other").size(), 0u);
  EXPECT_EQ(rowsOf(*screen, "").size(), 1u) << "the other sections keep their folds";
}

// A fold animates in place: a header's tap unfolds its section and the rule menu's Fold
// (or another tap) folds it; only that section's rules (by their lines, a doubled line
// told apart) fade in or out, the rest of the list keeps its cells and headers, and the
// header's fold mark turns.
TEST_F(RewriteListTest, AFoldInsertsOrDeletesOnlyItsSectionsRulesInPlace) {
  const std::string other = "https://r.example/other";
  cacheRewrites(other, "^https://o1/ url reject\n^https://o2/ url reject\n^https://o1/ url reject\n");
  useConfiguration(rewriteConfiguration(kListRemote, "^https://l1/ url reject\n^https://l2/ url reject-200\n"));
  auto screen = show(false);
  const std::vector<std::string> local{"^https://l1/ url reject", "^https://l2/ url reject-200"};
  const std::vector<std::string> remote{"^https://o1/ url reject", "^https://o2/ url reject",
                                        "^https://o1/ url reject#2"};
  const std::string localId = PLMRewriteListViewController::sectionId("");
  const std::string remoteId = PLMRewriteListViewController::sectionId(other);
  auto foldFromMenu = [&](const std::string& key) {
    return [&, key] {
      for (const auto& section : screen->rewriteSections())
        if (section.key == key) item(screen->menus().ruleMenu(section.rules.front(), key), "PELLUMO_0580")->handler();
    };
  };
  auto tap = [&](const std::string& id) { return [&, id] { ASSERT_TRUE(tapHeaderOf(*ui_, *screen, id)); }; };
  const struct {
    const char* name;
    std::string id;
    std::function<void()> fold;
    bool unfolds;
    std::vector<std::string> rows;
  } cases[] = {
      {"the local rules unfold", localId, tap(localId), true, local},
      {"a resource unfolds", remoteId, tap(remoteId), true, remote},
      {"the local rules fold from a rule's menu", localId, foldFromMenu(""), false, local},
      {"the resource folds by a tap", remoteId, tap(remoteId), false, remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFoldInPlace(*ui_, *screen, c.id, c.fold, c.unfolds ? c.rows : std::vector<std::string>(),
                      c.unfolds ? std::vector<std::string>() : c.rows);
    auto header = std::dynamic_pointer_cast<PLMRewriteListViewSectionHeaderView>(
        screen->tableView().headerViewForSection(*screen->sectionWithId(c.id)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->foldMark()->transform(),
              c.unfolds ? PLMAffineTransform::rotation(std::numbers::pi / 2) : PLMAffineTransform::identity());
  }
}

// A rule's row in the panel and in the browser, in each state of its script or data
// file: none, a download that failed (its error under the line, the time "never
// downloaded"), one on its way (the arc instead of the mark and the time), a resource's
// rule (the link mark), a local file that is missing, a rule switched off (dimmed).
TEST_F(RewriteListTest, ARulesRowTellsItsFilesState) {
  // Connections are taken by the backlog and never answered: that download stays on its way.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string held = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/held.js";
  // Nothing listens on the discard port: that download fails at once.
  const std::string refused = "http://127.0.0.1:9/refused.js";
  useConfiguration(rewriteConfiguration("https://r.example/first, tag=First, inserted-resource=true, enabled=true\n",
                                        "^https://ok/ url reject\n"
                                        "^https://failed/ url script-response-body " +
                                            refused +
                                            "\n"
                                            "^https://held/ url script-response-body " +
                                            held +
                                            "\n"
                                            "^https://missing/ url script-response-body missing.js\n"
                                            "^https://off/ -url reject\n"));
  auto resources = hub_->sharedResources();
  resources->updateScriptResources({refused}, PLMResourceUpdater::kRewriteScript);
  ASSERT_TRUE(eventually([&] { return resources->scriptResourceErrorMutableDictionary().contains(refused); }));
  const std::string error = resources->scriptResourceErrorMutableDictionary().at(refused);
  EXPECT_FALSE(error.empty());
  resources->updateScriptResources({held}, PLMResourceUpdater::kRewriteScript);
  ASSERT_TRUE(resources->updatingScriptResourceURLMutableSet().contains(held));
  struct Case {
    const char* line;  // as the row shows it
    std::string error, time;
    bool updating, remote, enabled;
  } cases[] = {
      {"^https://f/ url reject-200", "", "", false, true, true},
      {"^https://ok/ url reject", "", "", false, false, true},
      {"^https://failed/ url script-response-body http://127.0.0.1:9/refused.js", error, rewriteText("PELLUMO_0208"),
       false, false, true},
      {nullptr, "", "", true, false, true},
      {"^https://missing/ url script-response-body missing.js", "", rewriteText("PELLUMO_0207"), false, false, true},
      {"^https://off/ url reject", "", "", false, false, false},
  };
  auto panel = show();
  panel->toggleFold("https://r.example/first");
  ui_->settle();
  auto browser = made<PLMRewriteSearchViewController>(PLMTo::RewriteBrowser{});
  for (PLMListSheetViewController* screen :
       std::initializer_list<PLMListSheetViewController*>{panel.get(), browser.get()}) {
    SCOPED_TRACE(screen->className());
    if (screen == browser.get()) {
      ui_->setRoot(browser);
      ui_->settle();
    }
    std::vector<std::shared_ptr<PLMRewriteListViewCell>> cells;
    for (int64_t s = 0; s < int64_t(screen->shownSections().size()); s++)
      for (int64_t r = 0; r < screen->shownSections()[size_t(s)].size(); r++) {
        screen->tableView().scrollToRow({s, r}, PLMUITableViewScrollPosition::Middle, false);
        ui_->settle();
        if (auto cell =
                std::dynamic_pointer_cast<PLMRewriteListViewCell>(screen->tableView().cellForRowAtIndexPath({s, r})))
          cells.push_back(cell);
      }
    ASSERT_EQ(cells.size(), std::size(cases));
    for (size_t i = 0; i < cells.size(); i++) {
      const auto& c = cases[i];
      const auto& cell = *cells[i];
      SCOPED_TRACE(cell.matchLabel()->text());
      if (c.line) EXPECT_EQ(cell.matchLabel()->text(), c.line);
      EXPECT_EQ(cell.inset(), screen == panel.get());
      EXPECT_EQ(cell.errorLabel()->text(), c.error);
      EXPECT_EQ(cell.updatingResource(), c.updating);
      EXPECT_EQ(cell.timeLabel()->isHidden(), c.updating);
      EXPECT_EQ(cell.sourceMarkButton()->isHidden(), c.updating);
      if (!c.updating) EXPECT_EQ(cell.timeLabel()->text(), c.time);
      EXPECT_EQ(cell.loadFromRemote(), c.remote);
      EXPECT_EQ(cell.rewriteEnabled(), c.enabled);
    }
  }
  // The download given up: the row shows its failure and the mark again.
  ::close(listener);
  ASSERT_TRUE(eventually([&] { return !resources->updatingScriptResourceURLMutableSet().contains(held); }, 60s));
  ui_->settle();
  const auto state = PLMRewriteRowState::of(browser->shownRewrites()[3], resources.get());
  EXPECT_FALSE(state.updating);
  EXPECT_FALSE(state.error.empty());
}

// A section's card shows the icon the user chose for its resource, else the rewrites'
// own, drawn in the rewrite colour.
TEST_F(RewriteListTest, ASectionsCardShowsItsResourcesIcon) {
  cacheRewrites("https://r.example/globe", "^https://g/ url reject\n");
  useConfiguration(
      rewriteConfiguration("https://r.example/other, tag=Other, enabled=true\n"
                           "https://r.example/globe, tag=Globe, img-url=globe.system, enabled=true\n",
                           "^https://l/ url reject\n"));
  auto screen = show(false);
  struct Case {
    std::string key;
    const char* image;
  } cases[] = {{"", "rewrite"}, {"https://r.example/other", "rewrite"}, {"https://r.example/globe", "globe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto card =
        screen->headerWithId<PLMRewriteListViewSectionHeaderView>(PLMRewriteListViewController::sectionId(c.key));
    ASSERT_NE(card, nullptr);
    auto image = card->resourceImageView()->image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name(), c.image);
    EXPECT_EQ(image->renderingMode(), PLMUIImage::RenderingMode::AlwaysTemplate);
    EXPECT_EQ(card->resourceImageView()->tintColor()->cgColor(), PLMColorPanel::rewriteColor()->cgColor());
  }
}

TEST(RewriteListCount, PastNineHundredNinetyNineTheCountIsCapped) {
  EXPECT_EQ(PLMRewriteStore::countText(999), "999");
  EXPECT_EQ(PLMRewriteStore::countText(1000), PLMLanguageManager::text("PELLUMO_0732"));
}

// Switching a local rule rewrites its line in place (the keyword's "-" dropped or added) and sends one
// reload round; a resource's rule offers no switch and a disabled delete.
TEST_F(RewriteListTest, SwitchingARuleRewritesItsLineInPlace) {
  const std::string local = "^https://k/ url reject\n^https://a\\.example/ -url reject\n^https://z/ url reject-img\n";
  useConfiguration(rewriteConfiguration(kListRemote, local));
  startConnected();
  const size_t rounds = reloadRounds();
  auto screen = show();
  const auto& rules = screen->rewriteSections()[1].rules;
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_FALSE(rules[1].enabled);
  EXPECT_EQ(ruleRow(*screen, "", rules[1].line).text.resolved(), "^https://a\\.example/ url reject");
  const auto menu = screen->menus().ruleMenu(rules[1], "");
  const PLMListMenuItem* on = item(menu, "PELLUMO_0184");
  ASSERT_TRUE(on);
  on->handler();
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(),
            rewriteConfiguration(
                kListRemote, "^https://k/ url reject\n^https://a\\.example/ url reject\n^https://z/ url reject-img\n"));
  EXPECT_EQ(reloadRounds(), rounds + 1);
  ASSERT_TRUE(eventually([&] { return screen->rewriteSections()[1].rules[1].enabled; }));

  // And off again, from the rule sheet of the now enabled rule's menu.
  const auto enabledMenu = screen->menus().ruleMenu(screen->rewriteSections()[1].rules[1], "");
  const PLMListMenuItem* off = item(enabledMenu, "PELLUMO_0185");
  ASSERT_TRUE(off);
  off->handler();
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kListRemote, local));

  const PLMRewriteRecord resourceRule = screen->rewriteSections()[0].rules[0];
  const auto resourceMenu = screen->menus().ruleMenu(resourceRule, "https://r.example/first");
  EXPECT_FALSE(item(resourceMenu, "PELLUMO_0184") || item(resourceMenu, "PELLUMO_0185"));
  ASSERT_TRUE(item(resourceMenu, "PELLUMO_0183"));
  EXPECT_TRUE(item(resourceMenu, "PELLUMO_0183")->attributes & PLMUIMenuElementAttributes::Disabled);
}

// Deleting from the menu asks first, naming the line (Cancel keeps it), then takes the
// line out; a tap on an enabled rule opens the editor, read-only for a resource's rule.
TEST_F(RewriteListTest, DeletingAndOpeningRules) {
  const std::string both = rewriteConfiguration(kListRemote, "^https://k/ url reject\n^https://z/ url reject-img\n");
  useConfiguration(both);
  auto screen = show();
  const auto rules = screen->rewriteSections()[1].rules;
  const auto menu = screen->menus().ruleMenu(rules[0], "");
  for (const char* answer : {"ACTION_CANCEL", "PELLUMO_0183"}) {
    SCOPED_TRACE(answer);
    item(menu, "PELLUMO_0183")->handler();
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    EXPECT_EQ(ui_->alert()->message(), "^https://k/ url reject");
    EXPECT_EQ(savedConfiguration(), both) << "nothing removed before the answer";
    EXPECT_TRUE(ui_->answerAlert(PLMText(answer).resolved()));
    ui_->advance(0.5);
  }
  EXPECT_EQ(savedConfiguration(), rewriteConfiguration(kListRemote, "^https://z/ url reject-img\n"));

  screen->openRule(screen->rewriteSections()[0].rules[0]);
  ui_->settle();
  auto editor = std::dynamic_pointer_cast<PLMRewriteDetailViewController>(screen->presentedViewController());
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->editEnabled());
}

// The resource menu: items in their order; the share link is the add-resource link of
// the resource's line and its QR code reads back as the same text.
TEST_F(RewriteListTest, TheResourceMenuAndItsShareLink) {
  PLM_REQUIRE_PROGRAM("zbarimg");
  useConfiguration(rewriteConfiguration(kListRemote, ""));
  auto screen = show();
  const auto& first = screen->rewriteSections()[0];
  std::vector<std::string> titles;
  const auto menu = screen->menus().resourceMenu(first);
  for (const auto& i : menu[0].group) titles.push_back(i.title.resolved());
  titles.push_back(menu.back().title.resolved());
  EXPECT_EQ(titles, (std::vector<std::string>{rewriteText("ACTION_EDIT"), rewriteText("PELLUMO_0500"),
                                              rewriteText("PELLUMO_0073"), rewriteText("ACTION_UPDATE"),
                                              rewriteText("PELLUMO_0146"), rewriteText("ACTION_SHARE"),
                                              rewriteText("PELLUMO_0150"), rewriteText("ACTION_DELETE")}));
  // The local section's menu is the configuration editor alone.
  const auto local = screen->menus().resourceMenu(screen->rewriteSections()[1]);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].title.resolved(), rewriteText("ACTION_EDIT"));
  PLMUserDefaults::group()->setBool(kPLMFirstEditConfiguration, false);
  local[0].handler();
  ui_->settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<PLMConfigurationEditViewController>(screen->presentedViewController()));
  screen->dismissViewControllerAnimated(false);
  ui_->settle();

  const auto link = hub_->rewrites()->shareLink("https://r.example/first");
  ASSERT_TRUE(link);
  const std::string prefix = "pellumo:///add-resource?remote-resource=";
  ASSERT_EQ(link->rfind(prefix, 0), 0u);
  const std::string encoded = link->substr(prefix.size());
  for (char c : encoded)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("-_.!~*'()%").find(c) != std::string::npos)
        << c;
  const auto json = nlohmann::json::parse(plm_percentDecode(encoded).value_or(""), nullptr, false);
  ASSERT_TRUE(json.is_object());
  ASSERT_EQ(json["rewrite_remote"].size(), 1u);
  const std::string line = json["rewrite_remote"][0].get<std::string>();
  EXPECT_EQ(line.rfind("https://r.example/first, tag=First, ", 0), 0u) << line;
  EXPECT_NE(line.find("inserted-resource=true"), std::string::npos) << line;

  screen->menus().shareResourceQRCode("https://r.example/first");
  ui_->settle();
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(screen->presentedViewController());
  ASSERT_TRUE(sheet);
  const auto image = std::get<PLMUIImagePtr>(sheet->activityItems().at(0));
  const std::string path = home_->path() + "/code.png";
  const auto png = image->pngData();
  ASSERT_TRUE(PLMFiles::writeFileAtomically(path, std::string(png.begin(), png.end())));
  std::string decoded;
  ASSERT_EQ(runCommand("zbarimg --quiet --raw -Sbinary '" + path + "' 2>/dev/null", &decoded), 0);
  EXPECT_EQ(decoded, *link);
}

// Deleting a resource asks first; cancelling changes nothing; deleting removes its line.
TEST_F(RewriteListTest, DeletingAResourceAsksFirst) {
  useConfiguration(rewriteConfiguration(kListRemote, ""));
  auto screen = show();
  const std::string before = savedConfiguration();
  screen->menus().deleteResource(screen->rewriteSections()[2]);
  EXPECT_EQ(answer(rewriteText("ACTION_CANCEL")).first,
            rewriteText("PELLUMO_0583") + " Other " + rewriteText("TITLE_QUESTION_MARK"));
  EXPECT_EQ(savedConfiguration(), before);
  screen->menus().deleteResource(screen->rewriteSections()[2]);
  answer(rewriteText("ACTION_DELETE"));
  ui_->advance(0.5);
  EXPECT_EQ(savedConfiguration(),
            rewriteConfiguration("https://r.example/off, tag=Off, enabled=false\n"
                                 "https://r.example/first, tag=First, inserted-resource=true, enabled=true\n",
                                 ""));
}

// The list follows the rewrite store's own signals: a rule the store adds shows, a
// refused edit (a record gone stale) sends nothing, and a deleted resource goes with its
// last error.
TEST_F(RewriteListTest, TheListFollowsTheStoresEdits) {
  useConfiguration(rewriteConfiguration(kListRemote, "^https://k/ url reject\n"));
  auto screen = show();
  auto store = hub_->rewrites();
  size_t ruleEdits = 0;
  std::vector<std::string> resourceEdits;
  PLMConnections seen;
  seen.push_back(store->rulesChanged.connect([&] { ruleEdits++; }));
  seen.push_back(store->resourceChanged.connect([&](const std::string& key) { resourceEdits.push_back(key); }));

  const auto added = PLMRewriteStore::parse("^https://n/ url reject-200");
  ASSERT_TRUE(added && store->prepend(*added));
  ASSERT_TRUE(eventually([&] {
    ui_->settle();
    return screen->rewriteSections()[1].rules.size() == 2;
  }));
  EXPECT_EQ(screen->rewriteSections()[1].rules[0].urlPattern, "^https://n/");
  EXPECT_EQ(ruleEdits, 1u);

  const std::string before = savedConfiguration();
  const auto stale = PLMRewriteStore::parse("^https://gone/ url reject", 3);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(store->replace(*stale, *added));
  EXPECT_FALSE(store->remove(*stale, {}));
  ui_->settle();
  EXPECT_EQ(savedConfiguration(), before);
  EXPECT_EQ(ruleEdits, 1u) << "a refused edit sends nothing";

  const std::string other = "https://r.example/other";
  hub_->resources().rewriteResourceErrorMutableDictionary()[other] = "unreachable";
  ASSERT_TRUE(store->deleteResource(other));
  ASSERT_TRUE(eventually([&] {
    ui_->settle();
    return resourceEdits.size() == 1;
  }));
  EXPECT_EQ(resourceEdits[0], other);
  EXPECT_FALSE(hub_->resources().rewriteResourceErrorMutableDictionary().contains(other));
  for (const auto& section : screen->rewriteSections()) EXPECT_NE(section.key, other);
}

// The rule sheet's script actions: Edit file opens the script editor on the local file,
// its cached copy now holding the file's text, or says the file cannot be read; View
// file shows a remote script's cached copy, or says there is none yet.
TEST_F(RewriteListTest, TheRuleSheetsScriptActions) {
  const std::string remote = "http://127.0.0.1:9/view.js";
  useConfiguration(rewriteConfiguration("",
                                        "^https://e/ url script-response-body edit.js\n"
                                        "^https://m/ url script-response-body missing.js\n"
                                        "^https://v/ url script-response-body " +
                                            remote + "\n"));
  const std::string script = "$done({});\n";
  ASSERT_TRUE(PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(PLMTaskStore::localScriptPath("e.js"))));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(PLMTaskStore::localScriptPath("edit.js"), script));
  auto screen = show();
  std::vector<PLMRewriteRecord> rules;
  for (const auto& section : screen->rewriteSections())
    if (section.local()) rules = section.rules;
  ASSERT_EQ(rules.size(), 3u);
  auto dismiss = [&] {
    screen->dismissViewControllerAnimated(false);
    ui_->settle();
  };

  screen->presentRuleSheet(rules[0]);
  answer(rewriteText("PELLUMO_0466"));
  auto editor = lastOpened<PLMTo::ScriptEditor>();
  ASSERT_TRUE(editor && editor->path);
  EXPECT_EQ(*editor->path, PLMTaskStore::localScriptPath("edit.js"));
  EXPECT_EQ(editor->cachedMD5, PLMTaskStore::cacheName("edit.js"));
  EXPECT_EQ(hub_->scripts()->cached("edit.js"), script);
  dismiss();

  PLMScreenTable::application().forgetMade();
  screen->presentRuleSheet(rules[1]);
  answer(rewriteText("PELLUMO_0466"));
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")),
            std::pair(rewriteText("TITLE_ERROR"), rewriteText("PELLUMO_0371") + "\nmissing.js"));
  EXPECT_FALSE(lastOpened<PLMTo::ScriptEditor>());

  screen->presentRuleSheet(rules[2]);
  answer(rewriteText("PELLUMO_0465"));
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::pair(rewriteText("TITLE_TIPS"), rewriteText("PELLUMO_0208")));
  ASSERT_TRUE(hub_->tasks()->updateScriptCache("var cached;\n", PLMTaskStore::cacheName(remote)));
  screen->presentRuleSheet(rules[2]);
  answer(rewriteText("PELLUMO_0465"));
  auto document = lastOpened<PLMTo::Document>();
  ASSERT_TRUE(document);
  EXPECT_EQ(document->text, "var cached;\n");
  dismiss();
}

// Update script and Update data wait behind the overlay: a script that came is cached
// and the rows are drawn again; a download that failed is told in an alert and stays
// on the rule's row. A local rule's menu folds its section too.
TEST_F(RewriteListTest, UpdatingARulesFileWaitsAndTellsItsFailure) {
  PLM_REQUIRE_PROGRAM("python3");
  const std::string site = home_->path() + "/site";
  ASSERT_TRUE(PLMFiles::createDirectories(site));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(site + "/fresh.js", "$done({fresh: 1});\n"));
  const uint16_t port = freePort();
  Peer origin("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" + site +
              "' >/dev/null 2>&1");
  ASSERT_TRUE(waitForListener(port, std::chrono::seconds(20)));
  const std::string script = "http://127.0.0.1:" + std::to_string(port) + "/fresh.js";
  const std::string body = "http://127.0.0.1:9/gone.txt";
  useConfiguration(rewriteConfiguration("", "^https://s/ url script-response-body " + script +
                                                "\n^https://b/ url echo-response text/plain echo-response " + body +
                                                "\n"));
  auto screen = show();
  std::vector<PLMRewriteRecord> rules;
  for (const auto& section : screen->rewriteSections())
    if (section.local()) rules = section.rules;
  ASSERT_EQ(rules.size(), 2u);

  const uint64_t overlays = PLMLoadingIndicatorView::shownCount();
  screen->presentRuleSheet(rules[0]);
  answer(rewriteText("PELLUMO_0443"));
  EXPECT_EQ(PLMLoadingIndicatorView::shownCount(), overlays + 1);
  ASSERT_TRUE(settleUntil([&] { return hub_->scripts()->cached(script).has_value(); }));
  EXPECT_EQ(hub_->scripts()->cached(script), "$done({fresh: 1});\n");
  ui_->advance(1);
  EXPECT_FALSE(ui_->alert());

  screen->presentRuleSheet(rules[1]);
  answer(rewriteText("PELLUMO_0444"));
  ASSERT_TRUE(settleUntil([&] { return ui_->alert() != nullptr; }));
  const auto& errors = hub_->resources().dataResourceErrorMutableDictionary();
  ASSERT_TRUE(errors.contains(body));
  EXPECT_FALSE(errors.at(body).empty());
  EXPECT_EQ(answer(rewriteText("ACTION_DONE")), std::pair(rewriteText("TITLE_ERROR"), errors.at(body)));

  const auto menu = screen->menus().ruleMenu(rules[0], "");
  const PLMListMenuItem* fold = item(menu, "PELLUMO_0580");
  ASSERT_TRUE(fold);
  fold->handler();
  ui_->settle();
  EXPECT_EQ(titles(*screen).back(), rewriteText("PELLUMO_0572") + ":0");
}

}  // namespace
}  // namespace plm::test

namespace plm::test {
namespace {

// The section card's process bar shows 0 and 1 as they are and every share between
// them within 0.1 and 0.9; an empty badge text hides the badge.
TEST_F(RewriteListTest, TheSectionCardsProcessAndBadge) {
  PLMRewriteListViewSectionHeaderView header("h");
  const double full = PLMWireframePanel::serverContentGroupSectionHeaderHeight() -
                      2 * PLMWireframePanel::verticalSeparatorVerticalMargin();
  struct Case {
    double given, shown;
  } cases[] = {{0.05, 0.1}, {0.95, 0.9}, {1.5, 1}, {0, 0}, {1, 1}, {0.5, 0.5}, {-2, 0}};
  for (const auto& c : cases) {
    header.setProcess(c.given);
    EXPECT_DOUBLE_EQ(header.process(), c.shown) << c.given;
    EXPECT_DOUBLE_EQ(header.processBarHeight(), c.shown * full) << c.given;
  }
  header.setDescriptionLabelText("PROXY");
  EXPECT_TRUE(header.badgeShown());
  header.setDescriptionLabelText("");
  EXPECT_FALSE(header.badgeShown());
  EXPECT_EQ(header.descriptionLabelText(), "");
}

}  // namespace
}  // namespace plm::test
