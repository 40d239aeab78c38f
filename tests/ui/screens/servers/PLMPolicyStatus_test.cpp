// The policy status panel: which policies it lists (the proxy first, then the configured
// ones the engine routes, each once), what each row of a route tells, the proxy's chosen
// server standing as its route while the engine is down, and a redraw only when a route
// changed.
#include <gtest/gtest.h>

#include <algorithm>

#include "UIHubTest.h"
#include "UIListById.h"
#include "hub/PLMPolicySelections.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/screens/servers/PLMPolicyStatusViewController.h"
#include "ui/screens/servers/PLMServerListViewController.h"

namespace plm::test {
namespace {

using Status = PLMPolicyStatusViewController;

PLMServerListing policies() {
  PLMServerListing listing;
  listing.policies = {{.name = "Sel", .type = 4, .candidates = {"Inner", "A"}, .imagePath = "hand.raised.system"},
                      {.name = "Inner", .type = 5, .candidates = {"A", "B"}},
                      {.name = "Quiet", .type = 4, .candidates = {"A"}}};
  return listing;
}

// One line per row: the name, then " | " and the detail when there is one, then the
// name of its picture in brackets when it shows one.
std::vector<std::vector<std::string>> rowsOf(Status& screen) {
  std::vector<std::vector<std::string>> out;
  for (const auto& section : screen.shownSections()) {
    out.emplace_back();
    for (const auto& row : section.rows) {
      std::string line = row.text.resolved();
      if (!row.detail.resolved().empty()) line += " | " + row.detail.resolved();
      if (row.image) line += " [" + row.image->name() + "]";
      out.back().push_back(line);
    }
  }
  return out;
}

class PolicyStatusTest : public UIHubTest {
 protected:
  // The application's stores, without statistics: the routes come from the test.
  PLMServerListViewController::Stores storesWithoutStatistics() const {
    auto stores = serverListStores();
    stores.statistics = nullptr;
    return stores;
  }
};

TEST_F(PolicyStatusTest, ARouteRowTellsItsNameAndTheLastWhatServesIt) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    Status::Routes routes;
    std::optional<std::string> proxyChoice;
    Rows rows;
  } cases[] = {
      {"engine down, nothing chosen", {}, std::nullopt, Rows{{}}},
      {"engine down, a server chosen for the proxy",
       {},
       "A",
       Rows{{"PROXY | BUILT-IN [policy-proxy-image]", "A [final-route-dot]"}}},
      // The first row shows the policy's own icon ("Sel"), else the default one.
      {"routes through a policy to direct, and to a policy with its own route",
       {{"proxy", {"proxy", "A"}},
        {"Inner", {"Inner", "direct"}},
        {"Sel", {"Sel", "Inner"}},
        {"Gone", {"Gone", "reject"}}},
       std::nullopt,
       Rows{{"PROXY | BUILT-IN [policy-proxy-image]", "A [final-route-dot]"},
            {"SEL | STATIC [hand.raised]", "INNER [mid-route-dot]"},
            {"INNER | AVAILABLE [policy-image]", "DIRECT [final-direct-route-dot]"}}},
      // A route of the policy alone: its one row shows the policy's picture.
      {"a one-name route", {{"Quiet", {"Quiet"}}}, std::nullopt, Rows{{}, {"QUIET | STATIC [policy-image]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A choice once made stays: the cases without one come first or have routes.
    if (c.proxyChoice) hub_->selections()->selectTargetForProxy(*c.proxyChoice);
    auto screen = std::make_shared<Status>(storesWithoutStatistics(), policies, [&] { return c.routes; });
    ui_->setRoot(screen);
    ui_->settle();
    EXPECT_EQ(rowsOf(*screen), c.rows);
  }
  EXPECT_EQ(Status::resultOf("reject", {"proxy"}), 2);

  // The list's header says what its number counts; a route's last name takes the colour
  // of what serves it, the others stay plain, also in a reused cell.
  auto screen = std::make_shared<Status>(storesWithoutStatistics(), policies, [] {
    return Status::Routes{{"proxy", {"proxy", "A"}}, {"Inner", {"Inner", "direct"}}, {"Sel", {"Sel", "Inner"}}};
  });
  ui_->setRoot(screen);
  ui_->settle();
  auto* caption = dynamic_cast<PLMUILabel*>(ui_->findText(PLMText("PELLUMO_0019").resolved()));
  ASSERT_TRUE(caption);
  EXPECT_FALSE(caption->text().empty());
  EXPECT_EQ(caption->text(), PLMText("PELLUMO_0019").resolved());
  EXPECT_NE(caption->text(), "PELLUMO_0019") << "the caption has its text";
  EXPECT_TRUE(ui_->findText("3"));
  // INNER ends Sel's route and begins its own.
  struct Colour {
    const char* name;
    std::vector<PLMUIColorPtr> colors;  // of its labels, in any order
  } colours[] = {{"A", {PLMColorPanel::serverColor()}},
                 {"INNER", {PLMColorPanel::policyColor(), PLMColorPanel::textColor()}},
                 {"DIRECT", {PLMColorPanel::directColor()}},
                 {"PROXY", {PLMColorPanel::textColor()}}};
  for (const auto& c : colours) {
    SCOPED_TRACE(c.name);
    std::vector<PLMUIView*> labels = ui_->findAll([&](PLMUIView& v) {
      auto* l = dynamic_cast<PLMUILabel*>(&v);
      return l && l->text() == c.name;
    });
    std::vector<PLMRGBA> shown, expected;
    for (auto* l : labels) shown.push_back(static_cast<PLMUILabel*>(l)->textColor()->cgColor());
    for (const auto& color : c.colors) expected.push_back(color->cgColor());
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(std::is_permutation(shown.begin(), shown.end(), expected.begin(), expected.end()));
  }
  EXPECT_EQ(Status::resultOf("server", {"proxy", "Sel"}), 0);
}

// The same routes again redraw nothing; a changed member, or a route that comes or goes,
// does.
TEST_F(PolicyStatusTest, OnlyAChangedRouteRedraws) {
  Status::Routes routes{{"proxy", {"proxy", "A"}}, {"Sel", {"Sel", "A"}}};
  auto screen = std::make_shared<Status>(storesWithoutStatistics(), policies, [&] { return routes; });
  EXPECT_FALSE(screen->updatePolicyInfo());
  routes["Sel"] = {"Sel", "Inner", "A"};
  EXPECT_TRUE(screen->updatePolicyInfo());
  EXPECT_FALSE(screen->updatePolicyInfo());
  routes["Inner"] = {"Inner", "A"};
  EXPECT_TRUE(screen->updatePolicyInfo());
  EXPECT_EQ(screen->names(), (std::vector<std::string>{"proxy", "Sel", "Inner"}));
}

// A route's row opens its policy's own screen: the policy alone, unfolded, under its
// name, where a static policy's member is chosen. The proxy's rows open nothing.
TEST_F(PolicyStatusTest, ARowOfAConfiguredPolicyOpensItsOwnScreen) {
  useConfiguration(
      "[general]\n[dns]\n[policy]\nstatic=Media, A, B\navailable=Auto, A, B\n[server_remote]\n[filter_remote]\n"
      "[rewrite_remote]\n[server_local]\nshadowsocks=192.0.2.1:8388, method=aes-128-gcm, password=pw, tag=A\n"
      "shadowsocks=192.0.2.2:8388, method=aes-128-gcm, password=pw, tag=B\n[filter_local]\nfinal, direct\n"
      "[rewrite_local]\n[mitm]\n");
  hub_->selections()->selectTarget("B", "Media");
  const Status::Routes routes{{"proxy", {"proxy", "A"}}, {"Media", {"Media", "B"}}, {"Auto", {"Auto", "A"}}};
  auto screen = std::make_shared<Status>(storesWithoutStatistics(), nullptr, [&] { return routes; });
  ui_->setRoot(screen);
  ui_->settle();
  ASSERT_TRUE(ui_->tapText("A"));
  ui_->advance(1);
  EXPECT_FALSE(screen->presentedViewController()) << "the proxy's server";
  ASSERT_TRUE(ui_->tapText("MEDIA"));
  ui_->advance(1);
  auto own = std::dynamic_pointer_cast<PLMServerListViewController>(screen->presentedViewController());
  ASSERT_TRUE(own);
  const std::string media = PLMServerListModel::policyId("Media");
  std::vector<std::string> shown;
  for (const auto& section : own->shownSections()) shown.push_back(section.id);
  EXPECT_EQ(shown, (std::vector<std::string>{PLMServerListModel::kTopId, media}))
      << "a gap under the title bar, then the policy";
  EXPECT_EQ(sectionById(*own, media).header.title.resolved(), "Media");
  ASSERT_EQ(sectionById(*own, media).rows.size(), 2u) << "shown unfolded";
  EXPECT_EQ(rowById(*own, media, "B").accessory, PLMListAccessory::kCheckmark);
  auto chooseA = rowById(*own, media, "A").onSelect;
  ASSERT_TRUE(chooseA);
  chooseA();
  EXPECT_EQ(hub_->selections()->selectedTargetForPolicy("Media"), "A");
  own->dismissViewControllerAnimated(false, {});
  ui_->advance(1);
}

// The server list's top header opens the panel from its context menu.
TEST_F(PolicyStatusTest, TheServerListsTopHeaderOpensIt) {
  auto list = std::make_shared<PLMServerListViewController>(serverListStores(), [](bool) {
    // The top header stands over servers.
    auto listing = policies();
    listing.groups = {{.key = PLMServerListing::kLocalKey, .tags = {"A", "B"}}};
    listing.servers = 2;
    return listing;
  });
  ui_->setRoot(list);
  ui_->settle();
  auto header = list->headerWithId<PLMUITableViewHeaderFooterView>(PLMServerListModel::kTopId);
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(ui_->longPress(header.get()));
  ASSERT_TRUE(ui_->chooseMenu(PLMText("PELLUMO_0012").resolved()));
  ui_->advance(1);
  EXPECT_NE(std::dynamic_pointer_cast<Status>(list->presentedViewController()), nullptr);
  list->dismissViewControllerAnimated(false, {});
  ui_->advance(1);
}

}  // namespace
}  // namespace plm::test
