// The server list, driven headless on a state hub: what the configuration lists, the
// choice of a server and of a static policy's member stored through the hub, repeated
// and automatic choices refused, latency tests started from a header and their times
// on the rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>

#include "HubTestSupport.h"
#include "PLMQueuedWorkCheck.h"
#include "PLMTestSupport.h"
#include "UIFoldInPlace.h"
#include "UIHubTest.h"
#include "UIListById.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMServerTrafficReport.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMResourceUpdater.h"
#include "hub/PLMServerEntries.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMFiles.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "script/PLMScripting.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMLatencyText.h"
#include "ui/kit/PLMQRCode.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/platform/PLMUIActivityViewController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/rewrites/PLMRewriteListViewSectionHeaderView.h"
#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"
#include "ui/screens/servers/PLMColorPickerViewController.h"
#include "ui/screens/servers/PLMServerListPolicySectionHeaderView.h"
#include "ui/screens/servers/PLMServerListViewCell.h"
#include "ui/screens/servers/PLMServerListViewController.h"
#include "ui/screens/servers/PLMServerTaskMenu.h"

namespace plm::test {
namespace {

// The sections' ids: the top, the local group, a policy's card.
const std::string kTop = PLMServerListModel::kTopId;
const std::string kLocalGroup = PLMServerListModel::groupId(PLMServerListing::kLocalKey);
std::string policyCard(const std::string& name) {
  return PLMServerListModel::policyId(name);
}

std::string configuration(const std::string& policies, const std::string& remote, const std::string& local) {
  return "[general]\n[dns]\n[policy]\n" + policies + "[server_remote]\n" + remote +
         "[filter_remote]\n[rewrite_remote]\n[server_local]\n" + local +
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

const std::string kLocalServers =
    "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n"
    "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=B\n";
const std::string kPolicies = "static=Media, B, direct\navailable=Auto, A, B\n";

std::vector<std::string> titles(const PLMServerListing& listing) {
  std::vector<std::string> out;
  for (const auto& group : listing.groups) out.push_back(group.key == "local" ? "local" : group.title);
  for (const auto& policy : listing.policies) out.push_back(policy.name);
  return out;
}

class ServerListTest : public UIHubTest {
 protected:
  std::shared_ptr<PLMServerListViewController> show(PLMServerListing listing) {
    auto screen =
        std::make_shared<PLMServerListViewController>(serverListStores(), [listing](bool) { return listing; });
    // Every section open, as most tests look at rows.
    screen->setAllFolded(false);
    ui_->setRoot(screen);
    ui_->settle();
    return screen;
  }
  size_t haptics(PLMUIFeedbackGenerator::Kind kind) const {
    const auto& all = ui_->haptics();
    return std::count(all.begin(), all.end(), PLMUIFeedbackGenerator::name(kind));
  }
  size_t selectionHaptics() const { return haptics(PLMUIFeedbackGenerator::Kind::Selection); }
  // A tap at `x` points from the left edge of the header of the section `id`.
  bool tapHeader(PLMServerListViewController& screen, const std::string& id, double x) {
    auto header = screen.headerWithId<PLMUITableViewHeaderFooterView>(id);
    if (!header) return false;
    const PLMRect frame = ui_->frameInWindow(header.get());
    return ui_->tapAt({frame.origin.x + x, frame.origin.y + frame.size.height / 2});
  }
  // Settles until `done` holds (a check's answer hops to the main queue first).
  bool settleUntil(const std::function<bool()>& done) {
    return PLMMainLoop::runUntil(
        [&] {
          ui_->settle();
          return done();
        },
        std::chrono::seconds(20));
  }
  // Whether each row's cell on screen runs its spinner.
  std::vector<bool> spinning(PLMServerListViewController& screen, const std::string& id) {
    std::vector<bool> out;
    for (const auto& row : sectionById(screen, id).rows) {
      auto shown = cellById<PLMServerListRowCell>(*ui_, screen, id, row.id);
      out.push_back(shown && shown->checkingLatency());
    }
    return out;
  }
  std::vector<std::string> details(PLMServerListViewController& screen, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& row : sectionById(screen, id).rows) out.push_back(row.detail.resolved());
    return out;
  }
};

// The groups: local first, then each enabled server resource (by its tag, else the
// first 16 characters of its hash); disabled resources get none. Policies: only static
// ones unless the others are asked for.
TEST_F(ServerListTest, ListingFollowsTheConfiguration) {
  const std::string remote =
      "https://example.com/a.list, tag=Provider, enabled=true\n"
      "https://example.com/b.list, enabled=true\n"
      "https://example.com/c.list, tag=Off, enabled=false\n";
  const std::string hashB = *PLMDashboardManager::MD5FromString("https://example.com/b.list");
  struct Case {
    const char* name;
    std::string policies, remote;
    bool all;
    std::vector<std::string> titles;
  } cases[] = {
      {"static only", kPolicies, "", false, {"local", "Media"}},
      {"every policy", kPolicies, "", true, {"local", "Media", "Auto"}},
      {"resources", "", remote, false, {"local", "Provider", hashB.substr(0, 16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration(c.policies, c.remote, kLocalServers));
    const auto listing = hub_->servers()->listing(c.all);
    EXPECT_EQ(titles(listing), c.titles);
    EXPECT_EQ(listing.groups.front().tags, (std::vector<std::string>{"A", "B"}));
  }
}

// Each server row tells, under its tag, the protocol with its marks and what the server
// is set up with, as drawn in its row.
TEST_F(ServerListTest, AServerRowTellsItsProtocolAndFeatures) {
  const std::string uuid = "7CE9FFEA-0ABC-5989-8CCC-C8B6FBAF3B54";
  const std::string pin =
      "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";
  const std::string reality = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    std::string line, type, features;
  } cases[] = {
      {"shadowsocks=192.0.2.1:1, method=aes-128-gcm, password=pw, udp-relay=true, udp-over-tcp=sp.v2, "
       "fast-open=true, tag=S1",
       "SHADOWSOCKS\u1D40\u00B2", " UDP TFO "},
      {"shadowsocks=192.0.2.1:2, method=aes-128-gcm, password=pw, udp-relay=true, udp-over-tcp=sp.v1, tag=S2",
       "SHADOWSOCKS\u1D40\u00B9", " UDP "},
      {"shadowsocks=192.0.2.1:3, method=aes-128-gcm, password=pw, udp-relay=true, udp-over-tcp=true, tag=S3",
       "SHADOWSOCKS\u1D40", " UDP "},
      {"shadowsocks=192.0.2.1:4, method=aes-256-cfb, password=pw, ssr-protocol=auth_aes128_md5, tag=SR",
       "SHADOWSOCKS\u1D3F", " "},
      {"vmess=192.0.2.1:5, method=aes-128-gcm, password=" + uuid +
           ", obfs=wss, tls-verification=true, tls-alpn=02:68:32, aead=true, tag=VM",
       "VMESS AEAD", " WS TLS ALPN "},
      {"http=192.0.2.1:6, over-tls=true, tls-verification=false, udp-relay=true, tag=H", "HTTP", " TLS UNVERIFIED "},
      {"trojan=192.0.2.1:7, password=pw, over-tls=true, tls-verification=true, tls-cert-sha256=" + pin +
           ", udp-relay=true, tag=T",
       "TROJAN", " UDP TLS PINNED "},
      {"anytls=192.0.2.1:8, password=pw, over-tls=true, tls-verification=false, tag=AT", "ANYTLS", " TLS UNVERIFIED "},
      {"socks5=192.0.2.1:9, udp-relay=true, tag=S5", "SOCKS5", " "},
      {"vless=192.0.2.1:10, method=none, password=" + uuid +
           ", obfs=over-tls, vless-flow=xtls-rprx-vision, reality-base64-pubkey=" + reality + ", tag=VL",
       "VLESS", " VISION REALITY "},
  };
  std::string lines;
  for (const auto& c : cases) lines += c.line + "\n";
  useConfiguration(configuration("", "", lines));
  auto screen = show(hub_->servers()->listing(false));
  const auto& rows = sectionById(*screen, kLocalGroup).rows;
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].line);
    const auto& features = screen->listing().groups.front().features.at(i);
    EXPECT_EQ(PLMServerRowTexts::typeText(features), cases[i].type);
    EXPECT_EQ(PLMServerRowTexts::featureText(features), cases[i].features);
    auto shown = cellById<PLMServerListViewCell>(*ui_, *screen, kLocalGroup, rows[i].id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->serverNameLabel()->text(), rows[i].text.resolved());
    EXPECT_EQ(shown->serverAddressLabel()->text(), cases[i].type + cases[i].features);
  }
}

// The panel lists every policy unless the user hid the automatic ones; the policies'
// title's arrow shows or hides them and stores the choice; while a check runs it is
// refused with the error haptic.
TEST_F(ServerListTest, ThePoliciesTitleShowsOrHidesTheAutomaticPolicies) {
  const std::string policies = PLMText("PELLUMO_0578").resolved();
  useConfiguration(configuration(kPolicies + "round-robin=RR, A, B\nstatic=Last, A\n", "", kLocalServers));
  struct Case {
    const char* name;
    std::optional<bool> stored;  // kPLMUICollapseNonInteractivePolicy
    bool checking;               // a check runs when the title is tapped
    std::vector<std::string> before, after;
    std::optional<bool> storedAfter;
  } cases[] = {
      {"nothing stored: all", std::nullopt, false, {"Media", "Auto", "RR", "Last"}, {"Media", "Last"}, true},
      {"hidden", true, false, {"Media", "Last"}, {"Media", "Auto", "RR", "Last"}, false},
      {"shown", false, false, {"Media", "Auto", "RR", "Last"}, {"Media", "Last"}, true},
      {"while a check runs", true, true, {"Media", "Last"}, {"Media", "Last"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto defaults = PLMUserDefaults::standard();
    if (c.stored)
      defaults->setBool(kPLMUICollapseNonInteractivePolicy, *c.stored);
    else
      defaults->removeObjectForKey(kPLMUICollapseNonInteractivePolicy);
    auto checks = std::make_shared<HeldChecks>();
    hub_->checkResults().setService(checks);
    auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
    ui_->setRoot(screen);
    ui_->settle();
    auto shown = [&] {
      std::vector<std::string> out;
      bool after = false;
      for (const auto& section : screen->shownSections()) {
        if (after) out.push_back(section.header.title.resolved());
        after = after || section.id == PLMServerListModel::kPoliciesTitleId;
      }
      return out;
    };
    EXPECT_EQ(shown(), c.before);
    if (c.checking) {
      screen->setAllFolded(false);
      ASSERT_TRUE(screen->testGroup(PLMServerListing::kLocalKey));
      ui_->settle();
    }
    const auto title = screen->sectionWithId(PLMServerListModel::kPoliciesTitleId);
    ASSERT_TRUE(title);
    screen->tableView().scrollRectToVisible(screen->tableView().rectForHeaderInSection(*title), false);
    ui_->settle();
    auto header = screen->headerWithId<PLMTableViewHeaderView>(PLMServerListModel::kPoliciesTitleId);
    ASSERT_NE(header, nullptr);
    ASSERT_FALSE(header->titleButton()->isHidden()) << "the configuration has automatic policies";
    EXPECT_EQ(header->titleButton()->accessibilityLabel(), policies);
    PLMUIApplication::shared().clearHaptics();
    ASSERT_TRUE(ui_->tap(header->titleButton().get()));
    ui_->settle();
    EXPECT_EQ(shown(), c.after);
    EXPECT_EQ(defaults->objectForKey(kPLMUICollapseNonInteractivePolicy).boolValue(), *c.storedAfter);
    EXPECT_EQ(haptics(PLMUIFeedbackGenerator::Kind::Error), c.checking ? 1u : 0u);
    ui_->setRoot(nullptr);
  }
}

// The policies' title brings the automatic policies' sections in or takes them out in
// place: the list is then the one a panel opened afresh shows, laid out alike, the
// reader's offset stays, and the other sections keep their cells and headers. With no
// automatic policy the flag still flips and nothing comes or goes.
TEST_F(ServerListTest, ThePoliciesTitleTogglesOnlyTheAutomaticSections) {
  const std::string policies = PLMText("PELLUMO_0578").resolved();
  const std::string statics = "static=Media, B, direct\nstatic=Last, A\n";
  const std::string one = "static=Media, B, direct\navailable=Auto, A, B\nstatic=Last, A\n";
  const std::string two = one + "round-robin=RR, A, B\n";
  const std::string remote = "https://example.com/a.list, tag=R1, enabled=true\n";
  struct Case {
    const char* name;
    std::string policies;
    bool shownBefore, groupsFolded;
    size_t comeOrGo;
  } cases[] = {
      {"none automatic, hide", statics, true, false, 0},
      {"none automatic, show", statics, false, false, 0},
      {"one, hide", one, true, false, 1},
      {"one, show", one, false, false, 1},
      {"two, hide", two, true, false, 2},
      {"two, show", two, false, false, 2},
      {"two, hide, groups folded", two, true, true, 2},
      {"two, show, groups folded", two, false, true, 2},
      {"one, show, groups folded", one, false, true, 1},
  };
  struct Shown {
    std::vector<std::string> ids;
    std::vector<PLMRect> frames;  // headers, then rows, section by section
    PLMSize content;
  };
  auto shownOf = [](PLMServerListViewController& screen) {
    Shown out;
    PLMUITableView& table = screen.tableView();
    for (int64_t s = 0; s < table.numberOfSections(); s++) {
      out.ids.push_back(screen.shownSections().at(size_t(s)).id);
      out.frames.push_back(table.rectForHeaderInSection(s));
      for (int64_t r = 0; r < table.numberOfRowsInSection(s); r++)
        out.frames.push_back(table.rectForRowAtIndexPath({s, r}));
    }
    out.content = table.contentSize();
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration(c.policies, remote, kLocalServers));
    auto defaults = PLMUserDefaults::standard();
    defaults->setBool(kPLMUICollapseNonInteractivePolicy, !c.shownBefore);
    auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
    screen->setAllFolded(false);
    if (screen->isWholeListFolded() != c.groupsFolded) ASSERT_TRUE(screen->toggleWholeList());
    ui_->setRoot(screen);
    ui_->settle();
    PLMUITableView& table = screen->tableView();
    const auto titleAt = screen->sectionWithId(PLMServerListModel::kPoliciesTitleId);
    ASSERT_TRUE(titleAt);
    const int64_t title = *titleAt;
    table.scrollRectToVisible(table.rectForHeaderInSection(title), false);
    ui_->settle();
    auto header = screen->headerWithId<PLMTableViewHeaderView>(PLMServerListModel::kPoliciesTitleId);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->titleButton()->isHidden(), c.comeOrGo == 0);
    // The cells and headers above the title, and the title itself, where they stand.
    std::map<PLMUIView*, PLMRect> above;
    for (int64_t s = 0; s <= title; s++) {
      if (auto view = table.headerViewForSection(s)) above[view.get()] = ui_->frameInWindow(view.get());
      for (int64_t r = 0; r < table.numberOfRowsInSection(s); r++)
        if (auto cell = table.cellForRowAtIndexPath({s, r})) above[cell.get()] = ui_->frameInWindow(cell.get());
    }
    // The first static policy's first cell (above every automatic one), which stays.
    std::map<std::string, PLMUITableViewCell*> staticCells;
    if (auto at = screen->rowWithId(policyCard("Media"), "B"))
      if (auto cell = table.cellForRowAtIndexPath(*at)) staticCells[policyCard("Media")] = cell.get();
    ASSERT_FALSE(staticCells.empty()) << "Media's row in view";
    const double offset = table.contentOffset().y;
    const size_t sectionsBefore = size_t(table.numberOfSections());

    if (c.comeOrGo > 0)
      ASSERT_TRUE(ui_->tap(header->titleButton().get()));
    else
      ASSERT_TRUE(screen->toggleNonInteractivePolicies());
    ui_->advance(1);

    EXPECT_EQ(screen->showNonInteractivePolicies, !c.shownBefore);
    EXPECT_EQ(defaults->objectForKey(kPLMUICollapseNonInteractivePolicy).boolValue(), c.shownBefore);
    EXPECT_EQ(size_t(table.numberOfSections()),
              c.shownBefore ? sectionsBefore - c.comeOrGo : sectionsBefore + c.comeOrGo);
    if (c.comeOrGo > 0) {
      EXPECT_EQ(table.headerViewForSection(title), header) << "the title stays";
      EXPECT_EQ(header->titleButton()->imageView()->transform(),
                c.shownBefore ? PLMAffineTransform::identity() : PLMAffineTransform::rotation(std::numbers::pi / 2));
      EXPECT_TRUE(header->isUserInteractionEnabled());
    }
    if (offset <= table.maximumContentOffset().y) {
      EXPECT_EQ(table.contentOffset().y, offset);
      for (const auto& [view, frame] : above) {
        EXPECT_EQ(ui_->frameInWindow(view), frame) << view->className();
        EXPECT_NE(view->superview(), nullptr) << "kept, not made again";
      }
    }
    for (const auto& [name, cell] : staticCells) {
      auto ip = table.indexPathForCell(cell);
      ASSERT_TRUE(ip) << name << " keeps its cell";
      EXPECT_EQ(screen->shownSections().at(size_t(ip->section)).id, name);
    }
    const Shown toggled = shownOf(*screen);

    // A panel opened afresh on the stored choice.
    auto fresh = std::make_shared<PLMServerListViewController>(serverListStores());
    ui_->setRoot(fresh);
    ui_->settle();
    const Shown built = shownOf(*fresh);
    EXPECT_EQ(toggled.ids, built.ids);
    EXPECT_EQ(toggled.frames, built.frames);
    EXPECT_EQ(toggled.content, built.content);
    ui_->setRoot(nullptr);
  }
}

// Folds and the policies' title, tapped one after another as a reader does on a panel
// opened with its folds as stored: after each the list is laid out as a panel opened
// afresh on the same folds, its end too, so every row it came to hold can be scrolled
// to and the tap on a header after it lands on that header.
TEST_F(ServerListTest, TapsOneAfterAnotherLeaveTheListAsAFreshPanelLaysItOut) {
  const std::string local =
      "shadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n"
      "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=B\n"
      "shadowsocks=192.0.2.3:8388, method=aes-128-gcm, password=pw, tag=C\n"
      "shadowsocks=192.0.2.4:8388, method=aes-128-gcm, password=pw, tag=D\n";
  useConfiguration(configuration("static=Sel, A, direct\navailable=Auto, A, B, C\n", "", local));
  PLMUserDefaults::standard()->removeObjectForKey(kPLMUICollapseNonInteractivePolicy);
  struct Shown {
    std::vector<std::string> ids;
    std::vector<PLMRect> frames;  // headers, then rows, section by section
    PLMSize content;
    bool operator==(const Shown&) const = default;
  };
  auto shownOf = [](PLMServerListViewController& screen) {
    Shown out;
    PLMUITableView& table = screen.tableView();
    for (int64_t s = 0; s < table.numberOfSections(); s++) {
      out.ids.push_back(screen.shownSections().at(size_t(s)).id);
      out.frames.push_back(table.rectForHeaderInSection(s));
      for (int64_t r = 0; r < table.numberOfRowsInSection(s); r++)
        out.frames.push_back(table.rectForRowAtIndexPath({s, r}));
    }
    out.content = table.contentSize();
    return out;
  };
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  ASSERT_TRUE(screen->isGroupFolded("local"));
  ASSERT_TRUE(screen->isPolicyFolded("Auto"));
  const double foldSide = PLMServerListViewController::kTestRegionWidth + 40;
  auto tapTitleArrow = [&] {
    auto title = screen->headerWithId<PLMTableViewHeaderView>(PLMServerListModel::kPoliciesTitleId);
    return title && ui_->tap(title->titleButton().get());
  };
  const struct {
    const char* name;
    std::function<bool()> tap;
    std::function<bool()> done;
  } steps[] = {
      {"Local unfolds", [&] { return tapHeader(*screen, kLocalGroup, foldSide); },
       [&] { return !screen->isGroupFolded("local") && screen->showNonInteractivePolicies; }},
      {"Auto unfolds", [&] { return tapHeader(*screen, policyCard("Auto"), foldSide); },
       [&] { return !screen->isPolicyFolded("Auto") && screen->showNonInteractivePolicies; }},
      {"the title hides Auto", tapTitleArrow, [&] { return !screen->showNonInteractivePolicies; }},
      {"and shows it again", tapTitleArrow, [&] { return screen->showNonInteractivePolicies; }},
      {"Auto folds", [&] { return tapHeader(*screen, policyCard("Auto"), foldSide); },
       [&] { return screen->isPolicyFolded("Auto"); }},
      {"Local folds", [&] { return tapHeader(*screen, kLocalGroup, foldSide); },
       [&] { return screen->isGroupFolded("local"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The header in view, as a reader scrolls to it before the tap.
    PLMUITableView& table = screen->tableView();
    table.setContentOffset(table.maximumContentOffset(), false);
    ui_->settle();
    ASSERT_TRUE(step.tap());
    ui_->advance(1);
    EXPECT_TRUE(step.done());
    const Shown now = shownOf(*screen);
    auto fresh = std::make_shared<PLMServerListViewController>(serverListStores());
    ui_->setRoot(fresh);
    ui_->settle();
    EXPECT_EQ(now, shownOf(*fresh));
    ui_->setRoot(screen);
    ui_->settle();
  }
}

// Without a server the panel is one add button with the words of what it adds, which opens the quick editor, under the
// check history's button; with only static policies the policies' title is no control.
TEST_F(ServerListTest, WithoutServersThePanelIsItsAddButton) {
  useConfiguration(configuration("static=Media, direct, reject\n", "", ""));
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  ASSERT_EQ(screen->shownSections().size(), 1u);
  ASSERT_EQ(sectionById(*screen, kTop).rows.size(), 1u);
  auto cell = cellById<PLMServerListViewNoServerCell>(*ui_, *screen, kTop, PLMServerListModel::kAddServerId);
  ASSERT_NE(cell, nullptr);
  // The button is not alone: words under it say what it adds, shown whole.
  const std::string words = PLMText("MESSAGE_NO_SERVER").resolved();
  auto* caption = ui_->findText(words);
  ASSERT_NE(caption, nullptr);
  EXPECT_GT(ui_->frameInWindow(caption).minY(), ui_->frameInWindow(cell->addButton().get()).maxY());
  EXPECT_LE(ui_->frameInWindow(caption).maxY(), ui_->frameInWindow(cell.get()).maxY());
  ASSERT_TRUE(ui_->tap(cell->addButton().get()));
  ui_->advance(1);
  EXPECT_TRUE(lastOpened<PLMTo::ServerEditor>().has_value());
  EXPECT_EQ(screen->presentedViewController()->className(), "PLMServerDetailViewController");
  screen->dismissViewControllerAnimated(false, {});
  ui_->advance(1);

  useConfiguration(configuration("static=Media, A, direct\n", "", kLocalServers));
  screen->reloadServerDataSource();
  ui_->settle();
  const auto title = screen->sectionWithId(PLMServerListModel::kPoliciesTitleId);
  ASSERT_TRUE(title) << "no policies' title";
  screen->tableView().scrollRectToVisible(screen->tableView().rectForHeaderInSection(*title), false);
  ui_->settle();
  auto header = screen->headerWithId<PLMTableViewHeaderView>(PLMServerListModel::kPoliciesTitleId);
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->titleButton()->isHidden());
}

// A server tap stores it as the choice of "proxy" with one haptic; tapping it again, or
// a member of an automatic policy, changes nothing.
TEST_F(ServerListTest, ChoosingAServerStoresItOnceAndAutomaticMembersDoNotReact) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  auto screen = show(hub_->servers()->listing(true));
  PLMUIApplication::shared().clearHaptics();
  // "A" is the first row under the local group; the one under "Auto" is disabled.
  ASSERT_TRUE(ui_->tapText("A"));
  EXPECT_EQ(hub_->selections()->selectedTargetForProxy(), "A");
  EXPECT_EQ(selectionHaptics(), 1u);
  ASSERT_TRUE(ui_->tapText("A"));
  EXPECT_EQ(selectionHaptics(), 1u) << "choosing the chosen server again";
  ASSERT_EQ(screen->shownSections().size(), 5u);
  const auto& local = sectionById(*screen, kLocalGroup);
  EXPECT_EQ(local.rows[0].accessory, PLMListAccessory::kCheckmark);
  EXPECT_EQ(local.rows[1].accessory, PLMListAccessory::kNone);
  const auto& automatic = sectionById(*screen, policyCard("Auto"));
  ASSERT_EQ(automatic.rows.size(), 2u);
  EXPECT_FALSE(automatic.rows[0].acts());
}

// A static policy shown without a valid choice gets its first member; choosing another
// member stores it; a policy without members (as a resource may leave one) chooses nothing.
TEST_F(ServerListTest, StaticPolicyChoices) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  hub_->selections()->selectTarget("Gone", "Media");
  auto listing = hub_->servers()->listing(false);
  listing.policies.push_back({.name = "Empty", .type = PLMServerListing::kStaticType});
  auto screen = show(listing);
  ASSERT_EQ(screen->shownSections().size(), 5u);
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "B");
  EXPECT_FALSE(hub_->selections()->selectedTargetForPolicy("Empty"));
  const auto& media = sectionById(*screen, policyCard("Media"));
  ASSERT_EQ(media.rows.size(), 2u);
  // A copy: the reload the choice sets off replaces the shown rows.
  auto chooseDirect = media.rows[1].onSelect;
  chooseDirect();
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "direct");
  EXPECT_EQ(sectionById(*screen, policyCard("Media")).rows[1].accessory, PLMListAccessory::kCheckmark);
  EXPECT_EQ(sectionById(*screen, policyCard("Media")).header.detail.resolved(), "DIRECT")
      << "built-in names upper-cased";
}

// The fallback choice is stored when the list is read, not when it is drawn: a choice
// gone stale later shows the first member, but only the next reading stores it.
TEST_F(ServerListTest, AStaleChoiceIsStoredAtTheNextReadingNotAtADraw) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  hub_->selections()->selectTarget("Gone", "Media");
  auto screen = std::make_shared<PLMServerListViewController>(
      serverListStores(), [servers = hub_->servers()](bool) { return servers->listing(false); });
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "B") << "read at creation, before any draw";
  screen->setAllFolded(false);
  ui_->setRoot(screen);
  ui_->settle();
  hub_->selections()->selectTarget("Gone", "Media");
  screen->reload();
  ui_->settle();
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "Gone") << "a draw stores nothing";
  EXPECT_EQ(sectionById(*screen, policyCard("Media")).header.detail.resolved(), "B");
  EXPECT_EQ(sectionById(*screen, policyCard("Media")).rows[0].accessory, PLMListAccessory::kCheckmark);
  screen->reloadServerDataSource();
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "B");
}

// The fallback choice reaches the engine once, from the reading that stores it: opening
// the policy's section, folding and unfolding it and drawing the list again send nothing
// more. A later choice of another policy is the fence: the engine gets its messages in
// the order they were sent.
TEST_F(ServerListTest, AFallbackChoiceIsSentToTheEngineOnce) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  hub_->selections()->selectTarget("Gone", "Media");
  ASSERT_TRUE(eventually([&] {
    for (const auto& m : TestEngineFiles::messages())
      if (m["type"].integerValue() == 0 && m["message"]["Media"].stringValue() == "Gone") return true;
    return false;
  }));
  const size_t before = TestEngineFiles::messages().size();
  auto screen = std::make_shared<PLMServerListViewController>(
      serverListStores(), [servers = hub_->servers()](bool) { return servers->listing(false); });
  ui_->setRoot(screen);
  ui_->settle();
  screen->setAllFolded(false);
  screen->reload();
  ui_->settle();
  ASSERT_EQ(sectionById(*screen, policyCard("Media")).header.title.resolved(), "Media");
  for (int tap = 0; tap < 2; tap++) {
    ASSERT_TRUE(tapHeader(*screen, policyCard("Media"), PLMServerListViewController::kTestRegionWidth + 0.5));
    ui_->settle();
  }
  screen->reload();
  ui_->settle();
  EXPECT_EQ(sectionById(*screen, policyCard("Media")).header.detail.resolved(), "B");
  hub_->selections()->selectTarget("A", "Fence");
  // Only choices count: the hub's own statistics requests (message 4) may come between.
  ASSERT_TRUE(eventually([&] {
    const auto messages = TestEngineFiles::messages();
    for (size_t i = before; i < messages.size(); i++)
      if (messages[i]["type"].integerValue() == 0 && messages[i]["message"]["Fence"].stringValue() == "A") return true;
    return false;
  }));
  std::vector<std::string> sent;
  const auto messages = TestEngineFiles::messages();
  for (size_t i = before; i < messages.size(); i++) {
    const auto& m = messages[i];
    if (m["type"].integerValue() != 0) continue;
    sent.push_back(std::to_string(m["type"].integerValue()) + " Media=" + m["message"]["Media"].stringValue() +
                   " Fence=" + m["message"]["Fence"].stringValue());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"0 Media=B Fence=", "0 Media=B Fence=A"}));
}

// Fold flags: a fresh install folds the local group, every resource and every policy
// (shown or not) but not the resources as a whole, and stores them on the hub; a flag
// set by a tap is kept at the next reading, one of a policy gone is dropped, and the
// add-server button of a header keeps its own tap.
TEST_F(ServerListTest, FoldFlagsStartFoldedAndFollowTheConfiguration) {
  const std::string remote =
      "https://example.com/a.list, tag=R1, enabled=true\n"
      "https://example.com/b.list, enabled=true\n";
  const std::string r1 = *PLMDashboardManager::MD5FromString("https://example.com/a.list");
  const std::string r2 = *PLMDashboardManager::MD5FromString("https://example.com/b.list");
  useConfiguration(configuration(kPolicies, remote, kLocalServers));
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  // As stored: a dictionary of integer flags each, the groups' in the app group's defaults.
  using Flags = std::map<std::string, int64_t>;
  auto flags = [](const PLMValue& stored) {
    Flags out;
    if (stored.dictionary())
      for (const auto& [key, value] : *stored.dictionary()) {
        EXPECT_TRUE(value.isInteger()) << key;
        out[key] = value.integerValue();
      }
    return out;
  };
  auto groupFlags = [&] { return flags(PLMUserDefaults::group()->objectForKey(kPLMServerListFoldingStatus)); };
  auto policyFlags = [&] { return flags(PLMUserDefaults::standard()->objectForKey(kPLMPolicyListFoldingStatus)); };
  const auto& look = hub_->look();
  EXPECT_EQ(groupFlags(), (Flags{{"local", 1}, {"proxy", 0}, {r1, 1}, {r2, 1}}));
  EXPECT_EQ(policyFlags(), (Flags{{"Media", 1}, {"Auto", 1}}));
  EXPECT_EQ(look->serverListFolds(), (PLMServerListFolds{.groups = {.folded = {"local", r1, r2}, .unfolded = {"proxy"}},
                                                         .policies = {.folded = {"Media", "Auto"}}}));
  EXPECT_EQ(ui_->findText("A"), nullptr) << "folded: no server rows";

  // The add-server button stands past the icon side and opens the editor, folding nothing.
  ASSERT_TRUE(ui_->tapText(PLMText("PELLUMO_0809").resolved()));
  ui_->advance(1);
  EXPECT_TRUE(screen->isGroupFolded("local"));
  ASSERT_NE(screen->presentedViewController(), nullptr);
  screen->dismissViewControllerAnimated(false, {});
  ui_->advance(1);

  ASSERT_TRUE(screen->togglePolicyFold("Media"));
  useConfiguration(configuration("static=Renamed, B, direct\navailable=Auto, A, B\n", remote, kLocalServers));
  screen->reloadServerDataSource();
  EXPECT_EQ(policyFlags(), (Flags{{"Renamed", 1}, {"Auto", 1}}));
  ASSERT_TRUE(screen->toggleGroupFold("local"));
  screen->reloadServerDataSource();
  EXPECT_EQ(groupFlags()["local"], 0);
  EXPECT_TRUE(look->serverListFolds().groups.unfolded.contains("local"));
  EXPECT_NE(ui_->findText("A"), nullptr);
}

// The top header folds the server groups as a whole: with two groups or more they all
// leave the list (the policies stay) and the flag is stored under "proxy"; one group has
// nothing to fold away, so its title shows no arrow and a tap stores nothing. A second
// tap brings the groups back.
TEST_F(ServerListTest, TheTopHeaderFoldsTheGroupsAsAWhole) {
  const std::string local = PLMText("PELLUMO_0572").resolved(), policies = PLMText("PELLUMO_0578").resolved();
  struct Case {
    const char* name;
    std::string remote;
    std::vector<std::string> folded, open;  // the headers shown
    int64_t flag;                           // stored under "proxy" after one tap
  } cases[] = {
      {"a resource beside the local group",
       "https://example.com/a.list, tag=R1, enabled=true\n",
       {"PROXY", policies, "Media"},
       {"PROXY", local, "R1", policies, "Media"},
       1},
      {"the local group alone", "", {"PROXY", local, policies, "Media"}, {"PROXY", local, policies, "Media"}, 0},
  };
  auto headers = [](PLMServerListViewController& screen) {
    std::vector<std::string> out;
    for (const auto& section : screen.shownSections()) out.push_back(section.header.title.resolved());
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration(kPolicies, c.remote, kLocalServers));
    auto screen = show(hub_->servers()->listing(false));
    EXPECT_EQ(headers(*screen), c.open);
    auto header = screen->headerWithId<PLMTableViewHeaderView>(kTop);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->titleButton()->isHidden(), c.flag == 0) << "the arrow shows only where it folds";
    // The header takes the next tap once its arrow has turned.
    ASSERT_TRUE(tapHeader(*screen, kTop, 200));
    ui_->advance(1);
    EXPECT_EQ(headers(*screen), c.folded);
    EXPECT_EQ(hub_->look()->serverListFolds().groups.isFolded("proxy", false), c.flag == 1);
    ASSERT_TRUE(tapHeader(*screen, kTop, 200));
    ui_->advance(1);
    EXPECT_EQ(headers(*screen), c.open);
  }
}

// A fold animates in place: a header's tap (past its icon side) folds or unfolds a group
// or a policy, and a row's Fold folds its section; only that section's rows (servers by
// tag, members by name) fade in or out, and the rest of the list keeps its cells and
// headers. Folding the groups as a whole takes just the groups' sections out and brings
// them back, the top header's arrow turning.
TEST_F(ServerListTest, AFoldInsertsOrDeletesOnlyItsSectionsRowsInPlace) {
  useConfiguration(configuration(kPolicies, "https://example.com/a.list, tag=R1, enabled=true\n", kLocalServers));
  auto screen = show(hub_->servers()->listing(false));
  const std::string local = PLMServerListModel::groupId("local"), media = PLMServerListModel::policyId("Media");
  auto tap = [&](const std::string& id) {
    return [&, id] { ASSERT_TRUE(tapHeaderOf(*ui_, *screen, id, PLMServerListViewController::kTestRegionWidth + 40)); };
  };
  auto fromMenu = [](std::vector<PLMListMenuItem> items) {
    return [items] {
      for (const auto& item : items)
        for (const auto& entry : item.group.empty() ? std::vector<PLMListMenuItem>{item} : item.group)
          if (entry.title.resolved() == PLMText("PELLUMO_0580").resolved()) entry.handler();
    };
  };
  const struct {
    const char* name;
    std::string id;
    std::function<void()> fold;
    std::vector<std::string> inserted, deleted;
  } cases[] = {
      {"the local group folds by a tap", local, tap(local), {}, {"A", "B"}},
      {"and unfolds", local, tap(local), {"A", "B"}, {}},
      {"a server's Fold", local, fromMenu(screen->menus().serverMenu("B")), {}, {"A", "B"}},
      {"a policy folds by a tap", media, tap(media), {}, {"B", "direct"}},
      {"and unfolds", media, tap(media), {"B", "direct"}, {}},
      {"a member's Fold", media, fromMenu(screen->menus().memberMenu("Media", "direct")), {}, {"B", "direct"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFoldInPlace(*ui_, *screen, c.id, c.fold, c.inserted, c.deleted);
  }

  // The groups as a whole: only their sections go, and come back.
  const std::vector<std::string> groups{local, PLMServerListModel::groupId(screen->listing().groups.at(1).key)};
  for (bool folding : {true, false}) {
    SCOPED_TRACE(folding ? "the groups fold as a whole" : "and come back");
    auto top = screen->headerWithId<PLMTableViewHeaderView>(kTop);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(tapHeaderOf(*ui_, *screen, PLMServerListModel::kTopId));
    ui_->advance(1);
    const PLMListChange& change = screen->lastChange();
    EXPECT_FALSE(change.reloaded);
    EXPECT_EQ(change.deleted, folding ? groups : std::vector<std::string>());
    EXPECT_EQ(change.inserted, folding ? std::vector<std::string>() : groups);
    EXPECT_EQ(screen->headerWithId<PLMTableViewHeaderView>(kTop), top) << "the top header stays";
    EXPECT_EQ(top->titleButton()->imageView()->transform(),
              folding ? PLMAffineTransform::identity() : PLMAffineTransform::rotation(std::numbers::pi / 2));
  }
}

// While a check runs the whole-list fold is refused with the error haptic; the top
// header's history button is not drawn before a run is filed.
TEST_F(ServerListTest, WhileACheckRunsTheTopHeaderRefusesItsFoldAndItsHistory) {
  // Two groups: the top header folds them as a whole.
  useConfiguration(configuration(kPolicies, "https://example.com/a.list, tag=R1, enabled=true\n", kLocalServers));
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto screen = show(hub_->servers()->listing(false));
  auto historyButton = [&] {
    auto header = screen->headerWithId<PLMTableViewHeaderView>(kTop);
    return header ? header->rightButton() : nullptr;
  };
  ASSERT_NE(historyButton(), nullptr);
  EXPECT_TRUE(historyButton()->isHidden()) << "no history yet";
  ASSERT_TRUE(screen->testGroup(PLMServerListing::kLocalKey));
  ui_->settle();
  PLMUIApplication::shared().clearHaptics();
  ASSERT_TRUE(tapHeader(*screen, kTop, 200));
  ui_->settle();
  EXPECT_EQ(haptics(PLMUIFeedbackGenerator::Kind::Error), 1u);
  EXPECT_FALSE(screen->isGroupFolded("proxy"));
  EXPECT_FALSE(historyButton()->isEnabled());
}

// A tap on a header's icon side tests its servers (one light haptic); the rows show
// checking, then each time as it comes; a tap past the icon side tests nothing.
TEST_F(ServerListTest, AHeaderTapOnTheIconSideTestsTheGroupAndTheRowsShowTheTimes) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto screen = show(hub_->servers()->listing(false));
  PLMUIApplication::shared().clearHaptics();
  // Past the icon side a tap folds the section; the icon side of a folded one refuses
  // the test with the error haptic; a second tap past it unfolds.
  ASSERT_TRUE(tapHeader(*screen, kLocalGroup, PLMServerListViewController::kTestRegionWidth + 0.5));
  ui_->settle();
  EXPECT_TRUE(screen->isGroupFolded("local"));
  EXPECT_TRUE(sectionById(*screen, kLocalGroup).rows.empty());
  ASSERT_TRUE(tapHeader(*screen, kLocalGroup, PLMServerListViewController::kTestRegionWidth));
  ui_->settle();
  EXPECT_TRUE(checks->pending.empty()) << "a folded section is not tested";
  EXPECT_EQ(haptics(PLMUIFeedbackGenerator::Kind::Error), 1u);
  EXPECT_TRUE(screen->isGroupFolded("local")) << "the icon side does not unfold";
  ASSERT_TRUE(tapHeader(*screen, kLocalGroup, PLMServerListViewController::kTestRegionWidth + 0.5));
  ui_->settle();
  EXPECT_EQ(sectionById(*screen, kLocalGroup).rows.size(), 2u);
  ASSERT_TRUE(tapHeader(*screen, kLocalGroup, PLMServerListViewController::kTestRegionWidth));
  ui_->settle();
  ASSERT_EQ(checks->pending.size(), 2u);
  EXPECT_EQ(haptics(PLMUIFeedbackGenerator::Kind::ImpactLight), 1u);
  EXPECT_EQ(details(*screen, kLocalGroup), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(spinning(*screen, kLocalGroup), (std::vector<bool>{true, true}));
  PLMServerCheckService::Report report;
  report.connectingTime = 1, report.connectedTime = 1.00390625, report.writeTime = 2, report.readTime = 2.125;
  checks->pending[1](report);
  ASSERT_TRUE(settleUntil([&] { return !details(*screen, kLocalGroup)[1].empty(); }));
  const std::string figure = "\u2007";
  EXPECT_EQ(
      details(*screen, kLocalGroup),
      (std::vector<std::string>{"", figure + figure + figure + "3" + PLMLatencyText::kSeparator + figure + "125 ms"}));
  EXPECT_EQ(spinning(*screen, kLocalGroup), (std::vector<bool>{true, false}));
  auto second = cellById<PLMServerListViewCell>(*ui_, *screen, kLocalGroup, "B");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->totalLatencyLabel()->text(), details(*screen, kLocalGroup)[1]) << "the row drawn again";
}

// A failed test's "✕" tells why when tapped: the check's own reason, or that it gave
// none, which the row's accessible name holds too; a test that answered offers no tap
// and its row is named by its texts.
TEST_F(ServerListTest, AFailedTestsMarkTellsWhyWhenTapped) {
  useConfiguration(configuration(kPolicies, "", kLocalServers));
  struct Case {
    const char* name;
    PLMServerCheckService::Report report;
    const char* told;  // none: no tap
  } cases[] = {
      {"refused", {.connectingTime = 1, .failure = "connection refused"}, "connection refused"},
      {"no reason", {.connectingTime = 1}, "The check gave no reason."},
      {"answered", {.connectingTime = 1, .connectedTime = 1.5, .writeTime = 2, .readTime = 2.25}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checks = std::make_shared<HeldChecks>();
    hub_->checkResults().setService(checks);
    auto screen = show(hub_->servers()->listing(false));
    ASSERT_TRUE(tapHeader(*screen, kLocalGroup, PLMServerListViewController::kTestRegionWidth));
    ui_->settle();
    ASSERT_EQ(checks->pending.size(), 2u);
    checks->pending[0](c.report);
    ASSERT_TRUE(settleUntil([&] { return details(*screen, kLocalGroup)[0] != "\u2026"; }));
    const PLMListRow& row = sectionById(*screen, kLocalGroup).rows[0];
    EXPECT_EQ(bool(row.onDetail), c.told != nullptr);
    auto cell = cellById(*ui_, *screen, kLocalGroup, row.id);
    ASSERT_NE(cell, nullptr);
    if (!c.told) {
      EXPECT_EQ(cell->accessibilityLabel(), "");
      continue;
    }
    EXPECT_EQ(cell->accessibilityLabel(), "The test of " + row.text.resolved() + " failed: " + c.told);
    EXPECT_NE(row.detail.resolved().find("\u2715"), std::string::npos) << row.detail.resolved();
    // The mark itself takes the tap.
    auto* mark = ui_->find([](PLMUIView& v) {
      auto* label = dynamic_cast<PLMUILabel*>(&v);
      return label && label->text().find("\u2715") != std::string::npos;
    });
    ASSERT_TRUE(mark);
    ASSERT_TRUE(ui_->tap(mark));
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    EXPECT_EQ(ui_->alert()->message(), c.told);
    EXPECT_NE(ui_->alert()->title().find(row.text.resolved()), std::string::npos) << ui_->alert()->title();
    ASSERT_TRUE(ui_->answerAlert(PLMText("ACTION_OK").resolved()));
    ui_->advance(1);
    checks->pending[1](PLMServerCheckService::Report{});
    ui_->settle();
  }
}

// A member row shows its own result in the policy's results; a test of a policy that
// reaches no server, or of an empty group, is refused with the error haptic alone.
TEST_F(ServerListTest, PolicyTestsShowOnMembersAndEmptyTestsAreRefused) {
  useConfiguration(configuration(kPolicies + "static=Nothing, direct, reject\n", "", kLocalServers));
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto listing = hub_->servers()->listing(false);
  listing.groups.push_back({.key = "empty resource", .title = "Empty"});
  auto screen = show(listing);
  PLMUIApplication::shared().clearHaptics();
  EXPECT_FALSE(screen->testPolicy("Nothing"));
  EXPECT_FALSE(screen->testGroup("empty resource"));
  EXPECT_EQ(haptics(PLMUIFeedbackGenerator::Kind::Error), 2u);
  EXPECT_TRUE(checks->pending.empty());
  ASSERT_TRUE(screen->testPolicy("Media"));
  ASSERT_EQ(checks->pending.size(), 1u) << "B; direct is not measured";
  checks->pending[0](
      PLMServerCheckService::Report{.connectingTime = 1, .connectedTime = 2, .writeTime = 3, .readTime = 3.5});
  ASSERT_TRUE(settleUntil([&] { return details(*screen, policyCard("Media"))[0] != "\u2026"; }));
  EXPECT_EQ(details(*screen, policyCard("Media")), (std::vector<std::string>{PLMLatencyText::text(1, 0.5), ""}));
}

// A test that starts springs the header's icon: the policy's round backdrop grows by
// half at once and is back at its size once the spring ends; a refused test leaves it.
TEST_F(ServerListTest, AStartedTestBouncesTheHeadersIcon) {
  useConfiguration(configuration(kPolicies + "static=Nothing, direct, reject\n", "", kLocalServers));
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  auto screen = show(hub_->servers()->listing(false));
  auto backdrop = [&](const std::string& id) -> std::shared_ptr<PLMUIView> {
    auto header = screen->headerWithId<PLMServerListPolicySectionHeaderView>(id);
    if (!header || !header->resourceImageView()->superview()) return nullptr;
    return header->resourceImageView()->superview()->shared_from_this();
  };
  const std::string media = policyCard("Media"), nothing = policyCard("Nothing");
  ASSERT_TRUE(backdrop(media) && backdrop(nothing));
  ASSERT_TRUE(tapHeader(*screen, nothing, PLMServerListViewController::kTestRegionWidth));
  EXPECT_TRUE(backdrop(nothing)->transform().isIdentity()) << "a refused test does not bounce";
  auto icon = backdrop(media);
  ASSERT_TRUE(tapHeader(*screen, media, PLMServerListViewController::kTestRegionWidth));
  ASSERT_EQ(checks->pending.size(), 1u);
  EXPECT_EQ(icon->transform(), PLMAffineTransform::scale(1.5, 1.5));
  ui_->advance(0.1);
  ui_->advance(0.6);
  EXPECT_TRUE(icon->transform().isIdentity());
}

// What a resource's card tells of its traffic: the amount used in its unit (whole below
// a gigabyte, two decimals from there) and its share of the total, full once past it;
// nothing when nothing is used.
TEST(ServerListUsage, TheAmountUsedAndItsShare) {
  struct Case {
    int64_t used, total;
    std::optional<std::string> shown;
    double fraction;
  } cases[] = {
      {512, 1024, "512 Bytes", 0.5},
      {2047, 4094, "1 KB", 0.5},
      {3500000, 7000000, "3 MB", 0.5},
      {5368709120, 10737418240, "5.00 GB", 0.5},
      {1099511626752, 1099511626752, "1024.00 GB", 1},
      {1099511626753, 2199023255552, "1.00 TB", 1099511626753.0 / 2199023255552.0},
      {128849018880, 107374182400, "120.00 GB", 1},
      {0, 107374182400, std::nullopt, 0},
      {-1, 100, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    const auto usage = PLMServerListing::usageOf(c.used, c.total);
    ASSERT_EQ(usage.has_value(), c.shown.has_value());
    if (!usage) continue;
    EXPECT_EQ(usage->used, *c.shown);
    EXPECT_DOUBLE_EQ(usage->fraction, c.fraction);
  }

  // The card's text from what the provider told: the date stands also alone, or beside
  // nothing used; a resource that told nothing has none.
  using K = std::pair<const char*, PLMValue>;
  struct Stored {
    const char* name;
    std::vector<K> entry;
    std::optional<std::string> text;
    bool exhausted;
  } stored[] = {
      {"amount and date",
       {{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed, PLMValue(int64_t(512))},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(int64_t(1024))},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate, PLMValue(std::string("2027-01-31"))}},
       "512 Bytes \u00B7 2027-01-31",
       false},
      {"the date alone",
       {{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate, PLMValue(std::string("2027-01-31"))}},
       "2027-01-31",
       false},
      {"nothing used yet",
       {{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed, PLMValue(int64_t(0))},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(int64_t(1024))},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate, PLMValue(std::string("2027-01-31"))}},
       "2027-01-31",
       false},
      {"used up, no date",
       {{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed, PLMValue(int64_t(2048))},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(int64_t(1024))}},
       "2 KB",
       true},
      {"a total alone",
       {{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(int64_t(1024))}},
       std::nullopt,
       false},
  };
  for (const auto& c : stored) {
    SCOPED_TRACE(c.name);
    PLMDictionary entry;
    for (const auto& [key, value] : c.entry) entry[key] = value;
    const auto usage = PLMServerListing::usageIn(PLMDictionary{{"h", PLMValue(entry)}}, "h");
    ASSERT_EQ(usage.has_value(), c.text.has_value());
    if (!usage) continue;
    EXPECT_EQ(usage->text(), *c.text);
    EXPECT_EQ(usage->exhausted(), c.exhausted);
  }
  EXPECT_FALSE(PLMServerListing::usageIn({}, "h"));
}

// A resource's card shows the traffic its provider reported, with the gauge of its
// share, and follows a new report; a resource without one shows none.
TEST_F(ServerListTest, AResourceCardShowsItsTraffic) {
  const std::string remote =
      "https://example.com/a.list, tag=R1, enabled=true\n"
      "https://example.com/b.list, tag=R2, enabled=true\n";
  const std::string r1 = *PLMDashboardManager::MD5FromString("https://example.com/a.list");
  useConfiguration(configuration(kPolicies, remote, kLocalServers));
  auto usage = [](int64_t used, int64_t total) {
    return PLMValue(PLMDictionary{
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed, PLMValue(used)},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal, PLMValue(total)},
        {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate, PLMValue(std::string("2027-01-31"))}});
  };
  auto& stored = hub_->statistics()->serverResourceTrafficUsageDictionary();
  stored[r1] = usage(5368709120, 21474836480);
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  auto card = [&](const std::string& title) -> PLMRewriteListViewSectionHeaderView* {
    for (auto* view :
         ui_->findAll([](PLMUIView& v) { return dynamic_cast<PLMRewriteListViewSectionHeaderView*>(&v); })) {
      auto* c = static_cast<PLMRewriteListViewSectionHeaderView*>(view);
      if (c->titleLabel()->text() == title) return c;
    }
    return nullptr;
  };
  ASSERT_NE(card("R1"), nullptr);
  EXPECT_EQ(card("R1")->descriptionLabelText(), "5.00 GB \u00B7 2027-01-31");
  EXPECT_DOUBLE_EQ(card("R1")->process(), 0.25);
  ASSERT_NE(card("R2"), nullptr);
  EXPECT_FALSE(card("R2")->badgeShown());
  EXPECT_EQ(card("R2")->process(), 0);
  hub_->statistics()->serverResourceTrafficUsageChanged(
      PLMValue(PLMDictionary{{"https://example.com/a.list", usage(21474836480, 21474836480)}}));
  ASSERT_TRUE(settleUntil([&] { return card("R1") && card("R1")->process() == 1; }));
  EXPECT_EQ(card("R1")->descriptionLabelText(), "20.00 GB \u00B7 2027-01-31");
  EXPECT_EQ(card("R1")->badgeColor()->cgColor(), PLMColorPanel::deleteColor()->cgColor()) << "used up";
  // A provider whose subscription has carried nothing yet: its date still shows.
  hub_->statistics()->serverResourceTrafficUsageChanged(
      PLMValue(PLMDictionary{{"https://example.com/b.list", usage(0, 21474836480)}}));
  ASSERT_TRUE(settleUntil([&] { return card("R2") && card("R2")->badgeShown(); }));
  EXPECT_EQ(card("R2")->descriptionLabelText(), "2027-01-31");
  EXPECT_EQ(card("R2")->process(), 0);
  EXPECT_EQ(card("R2")->badgeColor()->cgColor(), PLMColorPanel::filterColor()->cgColor());
}

// A local resource whose address is a bare file name of the Profiles folder offers its
// file in the snippet editor; an address reaching out of the folder, or a download,
// offers nothing and opens nothing.
TEST_F(ServerListTest, OnlyABareFileNameOpensTheSnippetEditor) {
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  std::filesystem::create_directories(profiles);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profiles + "/mine.snippet", std::string_view(kLocalServers)));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(profiles + "/../../x", std::string_view(kLocalServers)));
  struct Case {
    const char* address;
    bool offered;
  } cases[] = {{"mine.snippet", true}, {"../../x", false}, {"https://example.com/a.list", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    useConfiguration(configuration("", std::string(c.address) + ", tag=R, enabled=true\n", kLocalServers));
    auto screen = show(hub_->servers()->listing(false));
    const auto& group = screen->listing().groups.at(1);
    bool offered = false;
    for (const auto& item : screen->menus().groupMenu(group))
      for (const auto& inner : item.group) offered |= inner.title.resolved() == PLMText("PELLUMO_0886").resolved();
    EXPECT_EQ(offered, c.offered);
    screen->menus().resourceMenu().editSnippet(c.address);
    ui_->advance(1);
    auto editor = std::dynamic_pointer_cast<PLMSectionConfigurationViewController>(screen->presentedViewController());
    EXPECT_EQ(editor != nullptr, c.offered);
    if (!editor) continue;
    EXPECT_EQ(editor->text(), kLocalServers);
    screen->dismissViewControllerAnimated(false, {});
    ui_->advance(1);
  }
}

TEST(ServerListLatencyText, FiguresLineUpAndFailuresShowTheMark) {
  const std::string f = "\u2007", sep = PLMLatencyText::kSeparator, failed = f + f + f + f + f + "\u00A0\u2715";
  struct Case {
    double connect, response;
    std::string text;
  } cases[] = {
      {0.00390625, 0.125, f + f + f + "3" + sep + f + "125 ms"},
      {0.0042, 0.25, f + f + f + "4" + sep + f + "250 ms"},
      {1.5, 0.05, "1500" + sep + f + f + "50 ms"},
      {0.2, 0, sep + failed},
      {0, 0.3, "\u2715" + sep + failed},
      {-1, -1, "\u2715" + sep + failed},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMLatencyText::text(c.connect, c.response), c.text) << c.connect;
}

// What zbarimg reads in the image (empty when it reads nothing).
std::string decodedQRCode(const PLMUIImagePtr& image, const std::string& folder) {
  if (!image) return "";
  const std::string path = folder + "/code.png";
  const auto png = image->pngData();
  EXPECT_TRUE(PLMFiles::writeFileAtomically(path, std::string(png.begin(), png.end())));
  std::string out;
  if (runCommand("zbarimg --quiet --raw -Sbinary '" + path + "' 2>/dev/null", &out) != 0) return "";
  return out;
}

std::vector<std::string> menuTitles(const std::vector<PLMListMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.title.resolved() + (item.attributes & PLMUIMenuElementAttributes::Disabled ? " (off)" : ""));
  return out;
}

// A server row's menu: the test while nothing is checked, the QR code only for
// Shadowsocks without UDP over TCP, the line to share, and the removal (disabled for a
// resource's server).
TEST_F(ServerListTest, AServerRowsMenuOffersWhatTheServerAllows) {
  const std::string local = kLocalServers +
                            "shadowsocks=192.0.2.3:8388, method=aes-128-gcm, password=pw, udp-relay=true, "
                            "udp-over-tcp=true, tag=C\n"
                            "http=192.0.2.4:8080, tag=D\n";
  const std::string resource = "https://example.com/a.list";
  useConfiguration(configuration("", resource + ", tag=P, enabled=true\n", local));
  // One server of the resource, as its download caches it.
  auto& manager = PLMConfigurationManager::sharedManager();
  bool changed = false;
  ASSERT_TRUE(manager.caches().createRemoteServerCache(
      {PLMServer::serverWithConfigurationString("shadowsocks=198.51.100.1:1, method=aes-128-gcm, password=pw, tag=R",
                                                0)},
      PLMFileManager::MD5FromString(resource), &changed));
  PLMError error;
  ASSERT_TRUE(manager.reloadDefaultConfigurationWithError(&error)) << error.message;
  auto screen = show(hub_->servers()->listing(false));
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  const std::vector<std::string> all{text("PELLUMO_0388"), text("PELLUMO_0146"), text("ACTION_SHARE"),
                                     text("PELLUMO_0580"), text("PELLUMO_0183")};
  const std::vector<std::string> noCode{text("PELLUMO_0388"), text("ACTION_SHARE"), text("PELLUMO_0580"),
                                        text("PELLUMO_0183")};
  // A resource's server is the resource's: its removal is shown disabled.
  const std::vector<std::string> ofResource{text("PELLUMO_0388"), text("PELLUMO_0146"), text("ACTION_SHARE"),
                                            text("PELLUMO_0580"), text("PELLUMO_0183") + " (off)"};
  struct Case {
    const char* tag;
    std::vector<std::string> titles;
  } cases[] = {{"A", all}, {"C", noCode}, {"D", noCode}, {"R", ofResource}};
  for (const auto& c : cases) EXPECT_EQ(menuTitles(screen->menus().serverMenu(c.tag)), c.titles) << c.tag;
  EXPECT_TRUE(screen->menus().serverMenu("unknown").empty());

  // While a check runs the test is not offered.
  auto checks = std::make_shared<HeldChecks>();
  hub_->checkResults().setService(checks);
  ASSERT_TRUE(hub_->latencyTests()->testServer("A", nullptr));
  EXPECT_EQ(menuTitles(screen->menus().serverMenu("A")).front(), text("PELLUMO_0146"));

  // Share hands over the server's line.
  screen->menus().serverMenu("B")[1].handler();
  ui_->settle();
  auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(screen->presentedViewController());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->activityItems().size(), 1u);
  EXPECT_EQ(std::get<std::string>(sheet->activityItems()[0]), hub_->servers()->server("B")->line);
}

// Removing a local server takes its line out of the configuration at once, asking
// nothing; the list shows the configuration without it.
TEST_F(ServerListTest, RemovingALocalServerDeletesItsLineWithoutAsking) {
  useConfiguration(configuration("", "", kLocalServers));
  auto screen = show(hub_->servers()->listing(false));
  auto items = screen->menus().serverMenu("A");
  ASSERT_EQ(items.back().title.resolved(), PLMText("PELLUMO_0183").resolved());
  EXPECT_TRUE(items.back().attributes & PLMUIMenuElementAttributes::Destructive);
  items.back().handler();
  EXPECT_FALSE(ui_->alert());
  ui_->advance(0.5);
  const auto text = PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
  EXPECT_EQ(text.find("tag=A"), std::string::npos) << text;
  EXPECT_NE(text.find("tag=B"), std::string::npos) << text;
  EXPECT_FALSE(hub_->servers()->server("A"));
  // What the removal set going (the reload round) ends within the test.
  EXPECT_TRUE(reloadRoundsSettled());
  QueuedWorkCheck::drain();
}

// The QR codes read back as their links: a server's, and a resource's add link, whose
// query holds {"server_remote": [its line]}.
TEST_F(ServerListTest, QRCodesReadBackAsTheirLinks) {
  PLM_REQUIRE_PROGRAM("zbarimg");
  useConfiguration(configuration("", "https://example.com/a.list, tag=Provider, enabled=true\n", kLocalServers));
  const auto server = hub_->servers()->server("A");
  ASSERT_TRUE(server && server->hasQRCode);
  EXPECT_EQ(decodedQRCode(PLMQRCode::imageOf(server->link, PLMQRCode::kServerLinkScale), home_->path()), server->link);

  const auto hash = *PLMDashboardManager::MD5FromString("https://example.com/a.list");
  const auto resource = hub_->servers()->resource(hash);
  ASSERT_TRUE(resource && resource->shareLink);
  const std::string decoded =
      decodedQRCode(PLMQRCode::imageOf(*resource->shareLink, PLMQRCode::kResourceLinkScale), home_->path());
  EXPECT_EQ(decoded, *resource->shareLink);
  const std::string prefix = "pellumo:///add-resource?remote-resource=";
  ASSERT_EQ(decoded.rfind(prefix, 0), 0u) << decoded;
  const auto query = plm_percentDecode(decoded.substr(prefix.size()));
  ASSERT_TRUE(query);
  const auto json = nlohmann::json::parse(*query, nullptr, false);
  ASSERT_TRUE(json.is_object()) << *query;
  EXPECT_EQ(json.size(), 1u);
  ASSERT_TRUE(json["server_remote"].is_array());
  ASSERT_EQ(json["server_remote"].size(), 1u);
  EXPECT_NE(json["server_remote"][0].get<std::string>().find("https://example.com/a.list"), std::string::npos);
  EXPECT_FALSE(PLMQRCode::imageOf(std::string(8000, 'x'), 8)) << "past what a QR code holds";
}

// The titles of a header menu, the group's items first (disabled ones marked).
std::vector<std::string> headerMenuTitles(const std::vector<PLMListMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    const auto inner = menuTitles(item.group);
    out.insert(out.end(), inner.begin(), inner.end());
    if (item.group.empty()) out.push_back(menuTitles({item}).front());
  }
  return out;
}

const std::string kResourceAddress = "https://example.com/a.list";

std::string savedText() {
  return PLMFiles::readText(*PLMFileManager::configurationFileURLForName("default.conf")).value_or("");
}

class ServerResourceMenuTest : public ServerListTest {
 protected:
  void SetUp() override {
    ServerListTest::SetUp();
    edits_.emplace(hub_);
  }
  void TearDown() override {
    edits_.reset();
    ServerListTest::TearDown();
  }
  // The saves the stores announced, to the engine or beside it.
  std::vector<PLMConfigurationEdit> posts() {
    std::vector<PLMConfigurationEdit> out;
    for (auto edit : edits_->edits())
      if (edit == PLMConfigurationEdit::Saved || edit == PLMConfigurationEdit::BesideEngine) out.push_back(edit);
    return out;
  }
  std::shared_ptr<PLMServerListViewController> showResources() {
    auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
    ui_->setRoot(screen);
    ui_->settle();
    return screen;
  }
  static std::string hash() { return *PLMDashboardManager::MD5FromString(kResourceAddress); }
  // The handler of the item titled by the key, in the group or beside it.
  static std::function<void()> handlerOf(const std::vector<PLMListMenuItem>& items, const char* key) {
    for (const auto& item : items) {
      if (item.title.resolved() == PLMText(key).resolved()) return item.handler;
      if (auto inner = handlerOf(item.group, key)) return inner;
    }
    return nullptr;
  }
  std::optional<EditLog> edits_;
};

// The local group's menu opens the configuration's editor; a resource's lists its
// editor, its snippet file only for a bare file name, its tag, its download, its links
// and its deletion, the download disabled while one runs.
TEST_F(ServerResourceMenuTest, EachGroupHeaderOffersItsItems) {
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  const std::vector<std::string> remote{text("ACTION_EDIT"),   text("PELLUMO_0500"), text("PELLUMO_0175"),
                                        text("ACTION_UPDATE"), text("PELLUMO_0146"), text("ACTION_SHARE"),
                                        text("PELLUMO_0150"),  text("ACTION_DELETE")};
  std::vector<std::string> snippet = remote;
  snippet.insert(snippet.begin() + 1, text("PELLUMO_0886"));
  std::vector<std::string> updating = remote;
  updating[3] += " (off)";
  struct Case {
    const char* name;
    std::string address;
    bool running;
    std::vector<std::string> titles;
  } cases[] = {
      {"a download", kResourceAddress, false, remote},
      {"a file of the Profiles folder", "mine.snippet", false, snippet},
      {"while its download runs", "http://127.0.0.1:9/a.list", true, updating},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration("", c.address + ", tag=R, enabled=true\n", kLocalServers));
    auto screen = showResources();
    const auto& groups = screen->listing().groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(headerMenuTitles(screen->menus().groupMenu(groups[0])), std::vector<std::string>{text("ACTION_EDIT")});
    if (c.running) {
      handlerOf(screen->menus().groupMenu(groups[1]), "ACTION_UPDATE")();
      ASSERT_TRUE(hub_->servers()->isUpdating(groups[1].key));
    }
    EXPECT_EQ(headerMenuTitles(screen->menus().groupMenu(groups[1])), c.titles);
    // The failed download (nothing listens there) ends within the case.
    ASSERT_TRUE(settleUntil([&] { return !hub_->servers()->isUpdating(groups[1].key); }));
  }
}

// A new tag is the text trimmed of blanks and tabs; an empty text, the same tag or a ","
// changes nothing and tells nobody. The change reaches the engine only for a resource
// that also makes a policy.
TEST_F(ServerResourceMenuTest, ARenamedResourceKeepsTheRestOfItsLine) {
  const std::string tail = ", update-interval=172800, opt-parser=false, enabled=true\n";
  const std::string plain = kResourceAddress + ", tag=Provider" + tail;
  const std::string asPolicy = kResourceAddress + ", tag=Provider, as-policy=static" + tail;
  struct Case {
    const char* typed;
    std::string line, saved;
    std::vector<PLMConfigurationEdit> posts;
  } cases[] = {
      {"  Fresh\t", plain, kResourceAddress + ", tag=Fresh" + tail, {PLMConfigurationEdit::BesideEngine}},
      {"Fresh", asPolicy, kResourceAddress + ", tag=Fresh, as-policy=static" + tail, {PLMConfigurationEdit::Saved}},
      {"", plain, plain, {}},
      {" \t ", plain, plain, {}},
      {" Provider ", plain, plain, {}},
      {"a,b", plain, plain, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\" for " + c.line);
    useConfiguration(configuration("", c.line, kLocalServers));
    const std::string before = savedText();
    auto screen = showResources();
    edits_->clear();
    handlerOf(screen->menus().groupMenu(screen->listing().groups.at(1)), "PELLUMO_0175")();
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    ASSERT_EQ(ui_->alert()->textFields().size(), 1u);
    EXPECT_EQ(ui_->alert()->textFields()[0]->text(), "Provider");
    ASSERT_TRUE(ui_->type(ui_->alert()->textFields()[0].get(), c.typed, true));
    ASSERT_TRUE(ui_->answerAlert(PLMText("ACTION_OK").resolved()));
    ui_->advance(1);
    std::string expected = before;
    expected.replace(expected.find(c.line), c.line.size(), c.saved);
    EXPECT_EQ(savedText(), expected);
    EXPECT_EQ(posts(), c.posts);
  }
  EXPECT_TRUE(reloadRoundsSettled());
  QueuedWorkCheck::drain();
}

// Deleting asks first: cancelled, nothing changes; confirmed, the line and the last
// download error go and the engine hears of it.
TEST_F(ServerResourceMenuTest, DeletingAResourceAsksFirst) {
  const std::string line = kResourceAddress + ", tag=Provider, opt-parser=false, enabled=true\n";
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "deleted" : "cancelled");
    useConfiguration(configuration("", line, kLocalServers));
    const std::string before = savedText();
    hub_->sharedResources()->serverResourceErrorMutableDictionary()[kResourceAddress] = "timed out";
    auto screen = showResources();
    edits_->clear();
    handlerOf(screen->menus().groupMenu(screen->listing().groups.at(1)), "ACTION_DELETE")();
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    EXPECT_EQ(ui_->alert()->title(),
              PLMText("PELLUMO_0583").resolved() + " Provider " + PLMText("TITLE_QUESTION_MARK").resolved());
    ASSERT_TRUE(ui_->answerAlert(PLMText(confirmed ? "ACTION_DELETE" : "ACTION_CANCEL").resolved()));
    ui_->advance(1);
    std::string expected = before;
    if (confirmed) expected.erase(expected.find(line), line.size());
    EXPECT_EQ(savedText(), expected);
    EXPECT_EQ(hub_->sharedResources()->serverResourceErrorMutableDictionary().contains(kResourceAddress), !confirmed);
    EXPECT_EQ(posts(), confirmed ? std::vector{PLMConfigurationEdit::Saved} : std::vector<PLMConfigurationEdit>{});
  }
  EXPECT_TRUE(reloadRoundsSettled());
  QueuedWorkCheck::drain();
}

// The links: the QR code reads back as the add link, the file holds it and goes once the
// share sheet closes, and the address is shared as it stands.
TEST_F(ServerResourceMenuTest, TheResourceIsSharedAsItsLinks) {
  PLM_REQUIRE_PROGRAM("zbarimg");
  useConfiguration(configuration("", kResourceAddress + ", tag=Provider, enabled=true\n", kLocalServers));
  const auto link = hub_->servers()->resource(hash())->shareLink;
  ASSERT_TRUE(link);
  auto screen = showResources();
  const auto menu = screen->menus().groupMenu(screen->listing().groups.at(1));
  auto shared = [&](const char* key) {
    handlerOf(menu, key)();
    ui_->advance(1);
    auto sheet = std::dynamic_pointer_cast<PLMUIActivityViewController>(screen->presentedViewController());
    EXPECT_TRUE(sheet);
    return sheet;
  };
  auto sheet = shared("PELLUMO_0146");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(decodedQRCode(std::get<PLMUIImagePtr>(sheet->activityItems().at(0)), home_->path()), *link);
  ASSERT_TRUE(ui_->answerAlert("Cancel"));
  ui_->advance(1);

  sheet = shared("ACTION_SHARE");
  ASSERT_TRUE(sheet);
  const std::string path = std::get<PLMUIActivityFile>(sheet->activityItems().at(0)).path;
  EXPECT_TRUE(path.ends_with(".applink")) << path;
  EXPECT_EQ(PLMFiles::readText(path).value_or(""), *link);
  ASSERT_TRUE(ui_->answerAlert("Cancel"));
  ASSERT_TRUE(settleUntil([&] {
    ui_->advance(0.1);
    return !PLMFiles::exists(path);
  }));

  sheet = shared("PELLUMO_0150");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(std::get<std::string>(sheet->activityItems().at(0)), kResourceAddress);
}

// A resource's icon that is not in memory yet comes later: once loaded it lands on the
// card of that resource, not on another resource's card, which keeps the default icon.
TEST_F(ServerResourceMenuTest, ALateIconLandsOnItsOwnResourcesCard) {
  const std::string images = PLMFileManager::sharedImagesDirectoryURL();
  ASSERT_EQ(runCommand("mkdir -p '" + images + "' && python3 '" + checkoutPath("tests/hub/fixtures/write-png.py") +
                       "' '" + images + "/late.png' 108 108"),
            0);
  useConfiguration(configuration("",
                                 "https://example.com/plain.list, tag=Plain, enabled=true\n" + kResourceAddress +
                                     ", tag=Pictured, img-url=late.png, enabled=true\n",
                                 kLocalServers));
  ASSERT_FALSE(PLMDashboardManager::sharedManager()->images().imageForServerImagePath("late.png"))
      << "not in memory when the list first draws";
  auto screen = showResources();
  const auto& groups = screen->listing().groups;
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups[2].imagePath, "late.png");
  // The cards of both resources, as their image views show them.
  const auto icons = [&] {
    std::vector<PLMUIImage::Kind> out;
    for (size_t group : {1, 2}) {
      auto card = screen->headerWithId<PLMRewriteListViewSectionHeaderView>(
          PLMServerListModel::groupId(screen->listing().groups[group].key));
      auto image = card ? card->resourceImageView()->image() : nullptr;
      out.push_back(image ? image->kind() : PLMUIImage::Kind::Empty);
    }
    return out;
  };
  ASSERT_TRUE(settleUntil([&] { return icons()[1] == PLMUIImage::Kind::Bitmap; }));
  EXPECT_EQ(icons()[0], PLMUIImage::Kind::Named) << "the other resource keeps the default icon";
}

// A policy header's menu: the editor and the icon only for policies the user may edit
// (named members, or tag patterns without a built-in member), the colour always, the
// deletion only for a policy line of its own.
TEST_F(ServerResourceMenuTest, EachPolicyHeaderOffersWhatThePolicyAllows) {
  useConfiguration(
      configuration("static=P1, A, direct\navailable=Auto, A, B\nssid=W, direct, A\n"
                    "static=R, resource-tag-regex=^P\nstatic=T, direct, resource-tag-regex=^P\n",
                    kResourceAddress + ", tag=P, enabled=true\n", kLocalServers));
  auto screen = showResources();
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  const auto titles = [&](bool editable, bool deletable) {
    const std::string off = " (off)";
    return std::vector<std::string>{text("PELLUMO_0633"), text("ACTION_EDIT") + (editable ? "" : off),
                                    text("PELLUMO_0500") + (editable ? "" : off), text("PELLUMO_0588"),
                                    text("ACTION_DELETE") + (deletable ? "" : off)};
  };
  struct Case {
    const char* policy;
    bool editable, deletable;
  } cases[] = {{"P1", true, true}, {"Auto", true, true}, {"W", false, true},
               {"R", true, true},  {"T", false, true},   {"unknown", false, false}};
  for (const auto& c : cases) {
    const auto menu = screen->menus().policyMenu(c.policy);
    EXPECT_EQ(headerMenuTitles(menu), titles(c.editable, c.deletable)) << c.policy;
    EXPECT_EQ(bool(menu.back().attributes & PLMUIMenuElementAttributes::Destructive), c.deletable) << c.policy;
  }
}

// Deleting a policy asks first: cancelled, nothing changes; confirmed, its line goes and
// the engine hears of it.
TEST_F(ServerResourceMenuTest, DeletingAPolicyAsksFirst) {
  const std::string line = "static=Media, B, direct\n";
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "deleted" : "cancelled");
    useConfiguration(configuration(line + "static=Other, A\n", "", kLocalServers));
    const std::string before = savedText();
    auto screen = showResources();
    edits_->clear();
    handlerOf(screen->menus().policyMenu("Media"), "ACTION_DELETE")();
    ui_->advance(1);
    ASSERT_TRUE(ui_->alert());
    EXPECT_EQ(ui_->alert()->title(),
              PLMText("PELLUMO_0584").resolved() + " Media " + PLMText("TITLE_QUESTION_MARK").resolved());
    EXPECT_EQ(ui_->alert()->message(), PLMText("PELLUMO_0582").resolved());
    ASSERT_TRUE(ui_->answerAlert(PLMText(confirmed ? "ACTION_DELETE" : "ACTION_CANCEL").resolved()));
    ui_->advance(1);
    std::string expected = before;
    if (confirmed) expected.erase(expected.find(line), line.size());
    EXPECT_EQ(savedText(), expected);
    EXPECT_EQ(bool(hub_->policies()->policy("Media")), !confirmed);
    EXPECT_EQ(posts(), confirmed ? std::vector{PLMConfigurationEdit::Saved} : std::vector<PLMConfigurationEdit>{});
  }
  EXPECT_TRUE(reloadRoundsSettled());
  QueuedWorkCheck::drain();
}

// The icon picked in the symbol picker goes into the policy's or the resource's line,
// and nobody is told (the engine does not draw icons); the resource's card shows it. The
// icon already set changes nothing.
TEST_F(ServerResourceMenuTest, APickedIconIsWrittenIntoItsLine) {
  const std::string policy = "static=Media, B, direct";
  const std::string resource = kResourceAddress + ", tag=P, enabled=true";
  struct Case {
    const char* name;
    std::function<std::vector<PLMListMenuItem>(PLMServerListViewController&)> menu;
    std::string line;
  } cases[] = {
      {"policy", [](PLMServerListViewController& s) { return s.menus().policyMenu("Media"); }, policy},
      {"resource", [](PLMServerListViewController& s) { return s.menus().groupMenu(s.listing().groups.at(1)); },
       resource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useConfiguration(configuration(policy + "\n", resource + "\n", kLocalServers));
    auto screen = showResources();
    std::string picked;
    for (int round = 0; round < 2; round++) {
      const std::string before = savedText();
      edits_->clear();
      handlerOf(c.menu(*screen), "PELLUMO_0500")();
      ui_->advance(1);
      auto picker = std::dynamic_pointer_cast<PLMSystemSymbolPickerViewController>(screen->presentedViewController());
      ASSERT_TRUE(picker);
      auto& grid = *picker->pickerView()->collectionView();
      const int64_t symbols = grid.numberOfSections() - 1;
      picked = picker->shownGallery(symbols).iconObjects.at(0).name + ".system";
      ASSERT_TRUE(ui_->tap(grid.cellForItemAtIndexPath({symbols, 0}).get()));
      ASSERT_TRUE(settleUntil([&] {
        ui_->advance(0.2);
        return !screen->presentedViewController();
      })) << "the picker closes after one pick";
      const std::string after = savedText();
      if (round == 0) {
        EXPECT_NE(after, before);
        const auto at = after.find(c.line.substr(0, c.line.find(',')));
        ASSERT_NE(at, std::string::npos) << after;
        const std::string written = after.substr(at, after.find('\n', at) - at);
        EXPECT_NE(written.find("img-url=" + picked), std::string::npos) << written;
      } else {
        EXPECT_EQ(after, before) << "the same icon again";
      }
      EXPECT_TRUE(posts().empty());
    }
    if (std::string(c.name) == "resource") {
      EXPECT_EQ(screen->listing().groups.at(1).imagePath, picked);
      auto card = screen->headerWithId<PLMRewriteListViewSectionHeaderView>(
          PLMServerListModel::groupId(screen->listing().groups.at(1).key));
      ASSERT_TRUE(card);
      auto image = card->resourceImageView()->image();
      ASSERT_TRUE(image);
      EXPECT_EQ(image->name(), picked.substr(0, picked.size() - 7));
      EXPECT_EQ(image->renderingMode(), PLMUIImage::RenderingMode::AlwaysTemplate);
    } else {
      EXPECT_EQ(hub_->policies()->policy("Media")->imagePath, picked);
    }
  }
}

TEST(ServerListSizeText, UnitsTruncateAndGigabytesKeepTwoPlaces) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 Bytes"},          {1023, "1023 Bytes"},         {1536, "1 KB"},
               {1048576, "1 MB"},       {1073741823, "1023 MB"},      {1073741824, "1.00 GB"},
               {1610612736, "1.50 GB"}, {1099511626752, "1024.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(PLMServerListMenus::sizeText(c.bytes), c.text) << c.bytes;
}

// A member's row menu: the traffic the engine counted for it when it is a server or
// DIRECT, the server's line to share, and the fold of its policy. Members of automatic
// policies have it too, though they are not chosen.
TEST_F(ServerListTest, AMembersMenuFollowsWhatTheMemberIs) {
  useConfiguration(configuration("static=Media, B, direct, Auto, A\navailable=Auto, A, B\n", "", kLocalServers));
  auto traffic = [](const char* name, uint64_t type, uint64_t up, uint64_t down) {
    auto record = std::make_shared<PLMTrafficInfo>(name, type);
    record->upload = up;
    record->download = down;
    return std::shared_ptr<const PLMTrafficInfo>(record);
  };
  // Only the last TCP and the last UDP record of a name count.
  hub_->statistics()->setTrafficInfoArray(
      PLMTunnelStatistics::TrafficRows{traffic("B", 0, 9, 9), traffic("B", 0, 1536, 0), traffic("B", 1, 0, 2048),
                                       traffic("direct", 0, 5, 0), traffic("Auto", 0, 7, 7)});
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  screen->showNonInteractivePolicies = true;
  screen->reloadServerDataSource();
  screen->setAllFolded(false);
  ui_->setRoot(screen);
  ui_->settle();
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  const std::string up = text("PELLUMO_0003") + " ", down = text("PELLUMO_0004") + " ";
  struct Case {
    const char* member;
    std::vector<std::string> titles;
  } cases[] = {
      {"B", {up + "1 KB (off)", down + "2 KB (off)", text("ACTION_SHARE"), text("PELLUMO_0580")}},
      {"direct", {up + "5 Bytes (off)", down + "0 Bytes (off)", text("PELLUMO_0580")}},
      {"Auto", {text("PELLUMO_0580")}},
      {"A", {text("ACTION_SHARE"), text("PELLUMO_0580")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(menuTitles(screen->menus().memberMenu("Media", c.member)), c.titles) << c.member;
  // A server row's menu starts with the same traffic.
  EXPECT_EQ(menuTitles(screen->menus().serverMenu("B")).front(), up + "1 KB (off)");

  // The automatic policy's member: a touch and hold opens its menu, whose fold folds the policy.
  ASSERT_FALSE(screen->isPolicyFolded("Auto"));
  auto cell = cellById(*ui_, *screen, policyCard("Auto"), "A");
  ASSERT_TRUE(cell);
  ASSERT_TRUE(ui_->longPress(cell.get()));
  ASSERT_TRUE(ui_->chooseMenu(text("PELLUMO_0580")));
  ui_->settle();
  EXPECT_TRUE(screen->isPolicyFolded("Auto"));
  EXPECT_TRUE(sectionById(*screen, policyCard("Auto")).rows.empty());
}

// A server row's fold item folds the group the server stands in.
TEST_F(ServerListTest, AServerRowsFoldFoldsItsGroup) {
  useConfiguration(configuration("", "", kLocalServers));
  auto screen = show(hub_->servers()->listing(false));
  ASSERT_FALSE(screen->isGroupFolded("local"));
  bool found = false;
  for (const auto& item : screen->menus().serverMenu("B"))
    if (item.title.resolved() == PLMText("PELLUMO_0580").resolved()) {
      found = true;
      item.handler();
    }
  ASSERT_TRUE(found);
  EXPECT_TRUE(screen->isGroupFolded("local"));
}

// What a task's answer shows: its title and message, the HTML message only without a
// plain one; an answer with neither (or no dictionary) is the warning.
// With a location checker whose script is at hand, server rows and the members that are
// servers offer their location; a member that is no server shows it disabled; without a
// usable checker no row offers it. A lookup that gets no answer says so.
TEST_F(ServerResourceMenuTest, TheLocationIsOfferedWhileACheckerCanAnswer) {
  const std::string scriptPath = "https://scripts.test/location.js";
  const std::string closed = "shadowsocks=127.0.0.1:9, method=aes-128-gcm, password=pw, tag=Closed\n";
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  const auto withChecker = [&](const std::string& checker) {
    std::string written = configuration(kPolicies, "", kLocalServers + closed);
    written.replace(0, 10, "[general]\ngeo_location_checker = " + checker + "\n");
    useConfiguration(written);
  };
  const auto offered = [&](const std::vector<PLMListMenuItem>& menu) {
    const auto titles = menuTitles(menu);
    for (const auto& title : titles)
      if (title.starts_with(text("PELLUMO_0273"))) return title;
    return std::string("none");
  };
  PLMFiles::createDirectories(PLMFileManager::scriptCacheDirectoryURL(), 0700);
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), *PLMFileManager::MD5FromString(scriptPath)),
      plm_data("({title: 'T', description: 'D'})")));
  struct Case {
    std::string checker;
    bool usable;
  } cases[] = {{"http://127.0.0.1:9/json, " + scriptPath, true},
               {"disabled", false},
               {"http://127.0.0.1:9/json, https://scripts.test/not-cached.js", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checker);
    withChecker(c.checker);
    auto screen = show(hub_->servers()->listing(false));
    const std::string item = c.usable ? text("PELLUMO_0273") : "none";
    EXPECT_EQ(offered(screen->menus().serverMenu("A")), item);
    EXPECT_EQ(menuTitles(screen->menus().serverMenu("A"))[1], c.usable ? item : text("PELLUMO_0146"));
    EXPECT_EQ(offered(screen->menus().memberMenu("Media", "B")), item);
    EXPECT_EQ(offered(screen->menus().memberMenu("Media", "direct")), c.usable ? item + " (off)" : "none");
  }

  withChecker("http://127.0.0.1:9/json, " + scriptPath);
  auto screen = show(hub_->servers()->listing(false));
  handlerOf(screen->menus().serverMenu("Closed"), "PELLUMO_0273")();
  ASSERT_TRUE(settleUntil([&] { return ui_->alert() != nullptr; }));
  EXPECT_EQ(ui_->alert()->title(), text("PELLUMO_0275"));
  EXPECT_EQ(ui_->alert()->message(), text("PELLUMO_0274"));
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
}

// A policy's header: its icon (the default artwork without one, else the symbol it
// names) on the colour the user chose for it (the theme's without one, a preset, the
// user's own), and its kind's icon.
TEST_F(ServerListTest, PolicyHeadersShowTheirIconColourAndKind) {
  hub_->look()->customizedColors() = PLMArray{PLMColorPickerViewController::storedColor({1, 0, 0, 1})};
  const PLMRGBA theme = PLMColorPanel::policyColor()->cgColor();
  const PLMRGBA preset = PLMColorPanel::policyBackgroundColorWithIndex(3)->cgColor();
  struct Case {
    std::string line;
    std::optional<int64_t> colour;
    const char* icon;
    PLMRGBA backdrop;
    const char* type;
  } cases[] = {
      {"static=P, A, B", std::nullopt, "proxy-policy-colorful", theme, "policy-static"},
      {"static=P, A, B, img-url=globe.system", std::nullopt, "globe", theme, "policy-static"},
      {"available=P, A, B, img-url=globe.system", 3, "globe", preset, "policy-available"},
      {"round-robin=P, A, B", 50, "proxy-policy-colorful", {1, 0, 0, 1}, "policy-round-robin"},
      {"ssid=P, direct, A", 51, "proxy-policy-colorful", theme, "policy-ssid"},
      {"url-latency-benchmark=P, A, B", std::nullopt, "proxy-policy-colorful", theme, "policy-url-latency-benchmark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    useConfiguration(configuration(c.line + "\n", "", kLocalServers));
    hub_->look()->policyBackgroundColorMap().erase("P");
    if (c.colour) hub_->look()->policyBackgroundColorMap()["P"] = PLMValue(*c.colour);
    auto screen = show(hub_->servers()->listing(true));
    auto header = screen->headerWithId<PLMServerListPolicySectionHeaderView>(policyCard("P"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->titleLabel()->text(), "P");
    ASSERT_TRUE(header->resourceImageView()->image());
    EXPECT_EQ(header->resourceImageView()->image()->name(), c.icon);
    EXPECT_EQ(header->resourceImageContainerView()->backgroundColor()->cgColor(), c.backdrop);
    ASSERT_TRUE(header->policyTypeImage()->image());
    EXPECT_EQ(header->policyTypeImage()->image()->name(), c.type);
  }
}

// A policy's picture that is not in memory yet comes later: once loaded it lands on the
// header of that policy, on the first preset's colour, while the next policy's header
// keeps the default icon.
TEST_F(ServerListTest, ALatePolicyPictureLandsOnItsOwnHeader) {
  const std::string images = PLMFileManager::sharedImagesDirectoryURL();
  ASSERT_EQ(runCommand("mkdir -p '" + images + "' && python3 '" + checkoutPath("tests/hub/fixtures/write-png.py") +
                       "' '" + images + "/late-policy.png' 108 108"),
            0);
  useConfiguration(configuration("static=Pictured, A, img-url=late-policy.png\nstatic=Plain, A\n", "", kLocalServers));
  ASSERT_FALSE(PLMDashboardManager::sharedManager()->images().imageForPolicyImagePath("late-policy.png"));
  auto screen = show(hub_->servers()->listing(false));
  const auto header = [&](const std::string& name) {
    return screen->headerWithId<PLMServerListPolicySectionHeaderView>(policyCard(name));
  };
  const auto icon = [&](const std::string& name) {
    auto shown = header(name);
    auto image = shown ? shown->resourceImageView()->image() : nullptr;
    return image ? image->kind() : PLMUIImage::Kind::Empty;
  };
  ASSERT_TRUE(settleUntil([&] { return icon("Pictured") == PLMUIImage::Kind::Bitmap; }));
  EXPECT_EQ(header("Pictured")->resourceImageContainerView()->backgroundColor()->cgColor(),
            PLMColorPanel::policyBackgroundColorWithIndex(0)->cgColor());
  EXPECT_EQ(icon("Plain"), PLMUIImage::Kind::Named);
}

// Automatic policies mark the member the engine routes through now (every member of one
// that picks a member per connection); the ssid policy shows only that member; each
// header tells the route, built-in names upper-cased. Routes are read again with each
// reply, and the list redrawn only when one changed.
TEST_F(ServerListTest, AutomaticPoliciesFollowTheEnginesRoutes) {
  useConfiguration(
      configuration("static=Media, Auto, B\navailable=Auto, A, B\nround-robin=RR, A, B\nssid=W, direct, Auto\n"
                    "url-latency-benchmark=L, A, B\n",
                    "", kLocalServers));
  hub_->selections()->selectTarget("Auto", "Media");
  PLMServerListModel::Routes routes{{"Media", {"Media", "Auto", "B"}},
                                    {"Auto", {"Auto", "B"}},
                                    {"RR", {"RR", "A"}},
                                    {"W", {"W", "Auto", "B"}},
                                    {"proxy", {"proxy", "A"}}};
  auto screen = std::make_shared<PLMServerListViewController>(
      serverListStores(), [servers = hub_->servers()](bool) { return servers->listing(true); });
  screen->state().routesSource = [&] { return routes; };
  screen->reloadServerDataSource();
  screen->setAllFolded(false);
  ui_->setRoot(screen);
  ui_->settle();
  struct Shown {
    std::string detail;
    std::vector<std::string> rows, marked;
    bool operator==(const Shown&) const = default;
  };
  const auto shown = [&](const std::string& policy) {
    if (!screen->sectionWithId(policyCard(policy))) return Shown{.detail = "not shown"};
    const auto& section = sectionById(*screen, policyCard(policy));
    Shown out{.detail = section.header.detail.resolved()};
    for (const auto& row : section.rows) {
      out.rows.push_back(row.text.resolved());
      if (row.accessory == PLMListAccessory::kCheckmark) out.marked.push_back(row.text.resolved());
    }
    return out;
  };
  struct Case {
    const char* policy;
    Shown expected;
  } cases[] = {
      {"Media", {"Auto  \u27A4  B", {"Auto", "B"}, {"Auto"}}},
      {"Auto", {"B", {"A", "B"}, {"B"}}},
      {"RR", {"", {"A", "B"}, {"A", "B"}}},
      {"W", {"Auto  \u27A4  B", {"Auto"}, {"Auto"}}},
      {"L", {"", {"A", "B"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.policy), c.expected) << c.policy;

  EXPECT_FALSE(screen->refreshRoutes()) << "the same routes again";
  routes["L"] = {"L", "A"};
  routes["W"] = {"W", "direct"};
  EXPECT_TRUE(screen->refreshRoutes());
  EXPECT_EQ(shown("L"), (Shown{"A", {"A", "B"}, {"A"}}));
  EXPECT_EQ(shown("W"), (Shown{"DIRECT", {"DIRECT"}, {"DIRECT"}}));
  routes.clear();
  EXPECT_TRUE(screen->refreshRoutes()) << "the engine went down";
  EXPECT_EQ(shown("W"), (Shown{"", {}, {}}));
  EXPECT_EQ(shown("Media"), (Shown{"Auto", {"Auto", "B"}, {"Auto"}}));
}

TEST(ServerTaskMenuAnswer, TitleAndMessageOrTheWarning) {
  using Answer = PLMServerTaskMenu::Answer;
  struct Case {
    const char* name;
    PLMValue result;
    std::optional<Answer> shown;
  } cases[] = {
      {"title", PLMValue(PLMDictionary{{"title", PLMValue("T")}}), Answer{"T", "", false}},
      {"message", PLMValue(PLMDictionary{{"message", PLMValue("m")}}), Answer{"", "m", false}},
      {"HTML", PLMValue(PLMDictionary{{"title", PLMValue("T")}, {"htmlMessage", PLMValue("<b>h</b>")}}),
       Answer{"T", "<b>h</b>", true}},
      {"both messages", PLMValue(PLMDictionary{{"message", PLMValue("m")}, {"htmlMessage", PLMValue("h")}}),
       Answer{"", "m", false}},
      {"empty", PLMValue(PLMDictionary{}), std::nullopt},
      {"other keys", PLMValue(PLMDictionary{{"note", PLMValue("n")}}), std::nullopt},
      {"no dictionary", PLMValue("text"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = PLMServerTaskMenu::answerOf(c.result);
    ASSERT_EQ(shown.has_value(), c.shown.has_value());
    if (!shown) continue;
    EXPECT_EQ(shown->title, c.shown->title);
    EXPECT_EQ(shown->message, c.shown->message);
    EXPECT_EQ(shown->html, c.shown->html);
  }
}

// The menus offer the enabled interaction tasks only while the engine is connected; a
// task runs with what its menu stands on, and an answer without title or message shows
// the warning.
TEST_F(ServerResourceMenuTest, TasksRunWithWhatTheirMenuStandsOn) {
  PLMScripting::install();  // the task lines are the scripting layer's
  useConfiguration(
      configuration("static=Media, B, direct\n", kResourceAddress + ", tag=P, enabled=true\n", kLocalServers) +
      "[task_local]\nevent-interaction hand.js, tag=Hand, img-url=hand.raised.system, enabled=true\n"
      "event-interaction off.js, tag=Off, enabled=false\n"
      "event-interaction plain.js, enabled=true\n");
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  const auto text = [](const char* key) { return PLMText(key).resolved(); };
  // The submenu's items, or "(none)".
  const auto tasks = [](const std::vector<PLMListMenuItem>& menu) {
    for (const auto& item : menu)
      if (item.symbol == "ellipsis") {
        std::vector<std::string> out;
        for (const auto& task : item.group) out.push_back(task.title.resolved() + " " + task.symbol);
        return out;
      }
    return std::vector<std::string>{"(none)"};
  };
  EXPECT_EQ(tasks(screen->menus().policyMenu("Media")), std::vector<std::string>{"(none)"}) << "not connected";
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return hub_->engine()->tunnelStatus() == PLMEngineStatus::Connected; }));
  const std::vector<std::string> offered{"Hand hand.raised", text("PELLUMO_0186") + " play.circle"};
  EXPECT_EQ(tasks(screen->menus().policyMenu("Media")), offered);
  EXPECT_EQ(tasks(screen->menus().memberMenu("Media", "direct")), offered);
  // A resource's tasks need the server chosen for "proxy" among its own.
  hub_->selections()->selectTargetForProxy("A");
  EXPECT_EQ(tasks(screen->menus().groupMenu(screen->listing().groups.at(1))), std::vector<std::string>{"(none)"});

  // With tasks the server's items are one group, then the tasks, then its removal.
  const auto menu = screen->menus().serverMenu("A");
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_FALSE(menu[0].group.empty());
  EXPECT_EQ(menu[2].title.resolved(), text("PELLUMO_0183"));
  ASSERT_EQ(menu[1].group.size(), 2u);
  menu[1].group[0].handler();
  ASSERT_TRUE(settleUntil([&] { return ui_->alert() != nullptr; }));
  EXPECT_EQ(ui_->alert()->title(), text("TITLE_WARNING"));
  EXPECT_EQ(ui_->alert()->message(), text("PELLUMO_0686"));
  bool sent = false;
  for (const auto& m : TestEngineFiles::messages())
    if (m["type"].integerValue() == 22) {
      EXPECT_EQ(m["message"]["params"].stringValue(), "A");
      EXPECT_NE(m["message"]["test-task"].stringValue().find("hand.js"), std::string::npos);
      sent = true;
    }
  EXPECT_TRUE(sent);
  ui_->advance(1);
  ASSERT_TRUE(ui_->answerAlert(text("ACTION_DONE")));
  ui_->settle();
}

// The local group's header shows its fold as an arrow at its title: pointing right while
// folded, turned down while open; a tap past the icon side turns it.
TEST_F(ServerListTest, TheLocalHeadersArrowShowsItsFold) {
  useConfiguration(configuration("", "", kLocalServers));
  auto screen = std::make_shared<PLMServerListViewController>(serverListStores());
  ui_->setRoot(screen);
  ui_->settle();
  auto arrow = [&]() -> PLMUIButton* {
    auto header = screen->headerWithId<PLMTableViewHeaderView>(kLocalGroup);
    return header ? header->titleButton().get() : nullptr;
  };
  struct Case {
    bool folded;
    PLMAffineTransform transform;
  } cases[] = {{true, PLMAffineTransform::identity()}, {false, PLMAffineTransform::rotation(std::numbers::pi / 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folded ? "folded" : "open");
    if (screen->isGroupFolded("local") != c.folded) ASSERT_TRUE(tapHeader(*screen, kLocalGroup, 200));
    ASSERT_EQ(screen->isGroupFolded("local"), c.folded);
    ASSERT_TRUE(arrow());
    EXPECT_FALSE(arrow()->isHidden());
    EXPECT_FALSE(arrow()->isUserInteractionEnabled()) << "the header takes the taps";
    EXPECT_EQ(arrow()->imageView()->transform(), c.transform);
  }
}

TEST(ServerListCount, PastNineHundredNinetyNineTheCountIsCapped) {
  EXPECT_EQ(PLMServerListViewController::countText(999), "999");
  EXPECT_EQ(PLMServerListViewController::countText(1000), PLMText("PELLUMO_0732").resolved());
}

}  // namespace
}  // namespace plm::test
