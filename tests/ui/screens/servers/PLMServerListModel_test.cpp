// The server list's model, without a view or a store: the sections and rows a listing,
// its folds, routes and choices give, and what the list base fades in and out between
// two readings.
#include "ui/screens/servers/PLMServerListModel.h"

#include <gtest/gtest.h>

#include "ui/kit/PLMListRow.h"

namespace plm::test {
namespace {

using Model = PLMServerListModel;

PLMServerListing::Policy policy(std::string name, uint64_t type, std::vector<std::string> members) {
  return {.name = std::move(name), .type = type, .candidates = std::move(members)};
}

// A local group, one resource, a static policy and, when asked, an automatic one that
// follows the network and one that picks a member per connection.
Model::Input input(bool automatic = false) {
  Model::Input in;
  in.listing.groups = {{.key = "local", .tags = {"tokyo", "osaka"}}, {.key = "f00d", .title = "Sub", .tags = {"hk"}}};
  in.listing.policies = {policy("Media", PLMServerListing::kStaticType, {"tokyo", "hk", "DIRECT"})};
  if (automatic) {
    auto network = policy("Auto", 2, {"tokyo", "osaka"});
    network.network = true;
    auto balance = policy("Spread", 3, {"osaka", "hk"});
    balance.perConnection = true;
    in.listing.policies.push_back(network);
    in.listing.policies.push_back(balance);
  }
  in.listing.automaticPolicies = true;
  in.listing.servers = 3;
  in.chosenServer = "osaka";
  in.routes = {{"Auto", {"Auto", "tokyo"}}, {"proxy", {"proxy", "osaka"}}};
  return in;
}

std::vector<std::string> marked(const Model::Section& section) {
  std::vector<std::string> out;
  for (const auto& row : section.rows)
    if (row.marked) out.push_back(row.id);
  return out;
}

const Model::Section* find(const std::vector<Model::Section>& sections, const std::string& id) {
  for (const auto& section : sections)
    if (section.id == id) return &section;
  return nullptr;
}

// Each reading, from the folds and the choices: the sections with their ids, the rows of
// what is unfolded, and the members marked.
TEST(ServerListModel, SectionsAndRowsFollowTheFoldsRoutesAndChoices) {
  const auto whole = Model::of(input(true));
  EXPECT_EQ(Model::ids(whole), (std::vector<std::string>{"top", "group local", "group f00d", "policies", "policy Media",
                                                         "policy Auto", "policy Spread"}));
  // A group's and a policy's section carry what they show; the others nothing.
  EXPECT_EQ(find(whole, "group f00d")->group->title, "Sub");
  EXPECT_EQ(find(whole, "policy Spread")->policy->type, 3u);
  for (const char* other : {"top", "policies"}) {
    EXPECT_FALSE(find(whole, other)->group) << other;
    EXPECT_FALSE(find(whole, other)->policy) << other;
  }
  EXPECT_FALSE(find(whole, "group local")->policy);
  EXPECT_EQ(marked(*find(whole, "group local")), std::vector<std::string>{"osaka"});
  EXPECT_TRUE(marked(*find(whole, "group f00d")).empty());
  // A static policy without a stored choice shows its first member; with a stale one too.
  EXPECT_EQ(marked(*find(whole, "policy Media")), std::vector<std::string>{"tokyo"});
  auto stale = input();
  stale.staticChoices = {{"Media", "gone"}};
  EXPECT_EQ(marked(*find(Model::of(stale), "policy Media")), std::vector<std::string>{"tokyo"});
  auto chosen = input();
  chosen.staticChoices = {{"Media", "DIRECT"}};
  EXPECT_EQ(marked(*find(Model::of(chosen), "policy Media")), std::vector<std::string>{"DIRECT"});
  // Following the network: only the member routed through now; per connection: all marked.
  const auto* network = find(whole, "policy Auto");
  ASSERT_EQ(network->rows.size(), 1u);
  EXPECT_EQ(network->rows[0], (Model::Row{.id = "tokyo", .marked = true}));
  EXPECT_EQ(marked(*find(whole, "policy Spread")), (std::vector<std::string>{"osaka", "hk"}));

  const struct {
    const char* name;
    Model::Folds folds;
    std::vector<std::string> ids;
    std::vector<std::string> folded;
  } cases[] = {
      {"nothing folded", {}, {"top", "group local", "group f00d", "policies", "policy Media"}, {}},
      {"a group folded",
       {.groups = {"f00d"}},
       {"top", "group local", "group f00d", "policies", "policy Media"},
       {"group f00d"}},
      {"a policy folded",
       {.policies = {"Media"}},
       {"top", "group local", "group f00d", "policies", "policy Media"},
       {"policy Media"}},
      {"the groups folded as a whole", {.wholeList = true}, {"top", "policies", "policy Media"}, {}},
      {"flags of what is gone",
       {.groups = {"beef"}, .policies = {"Old"}},
       {"top", "group local", "group f00d", "policies", "policy Media"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input();
    in.folds = c.folds;
    const auto sections = Model::of(in);
    EXPECT_EQ(Model::ids(sections), c.ids);
    std::vector<std::string> folded;
    for (const auto& section : sections) {
      if (section.folded) folded.push_back(section.id);
      if (section.folded) EXPECT_TRUE(section.rows.empty()) << section.id;
    }
    EXPECT_EQ(folded, c.folded);
  }

  // One group has nothing to fold away as a whole; an own screen shows its policy
  // unfolded; without servers the list is its add button.
  auto single = input();
  single.listing.groups.pop_back();
  single.folds.wholeList = true;
  EXPECT_EQ(Model::ids(Model::of(single)),
            (std::vector<std::string>{"top", "group local", "policies", "policy Media"}));
  auto own = input();
  own.folds.policies = {"Media"};
  own.onlyPolicy = "Media";
  const auto ownSections = Model::of(own);
  EXPECT_EQ(Model::ids(ownSections), (std::vector<std::string>{"top", "policy Media"}));
  EXPECT_EQ(find(ownSections, "top")->kind, Model::Kind::Margin);
  EXPECT_FALSE(find(ownSections, "policy Media")->folded);
  EXPECT_EQ(find(ownSections, "policy Media")->rows.size(), 3u);
  own.onlyPolicy = "Unknown";
  EXPECT_TRUE(Model::of(own).empty());
  auto none = input();
  none.listing = {};
  const auto empty = Model::of(none);
  EXPECT_EQ(Model::ids(empty), std::vector<std::string>{"top"});
  EXPECT_EQ(find(empty, "top")->kind, Model::Kind::Empty);
}

// Between two readings the list base fades in and out only the sections whose ids came
// or went; a fold keeps every id (the section redraws with its rows gone).
TEST(ServerListModel, PartialUpdatesInsertAndDeleteTheSectionsThatCameAndWent) {
  auto with = [](auto change) {
    auto in = input();
    change(in);
    return Model::ids(Model::of(in));
  };
  const auto plain = with([](Model::Input&) {});
  const struct {
    const char* name;
    std::vector<std::string> before, after;
    PLMListChange change;
  } cases[] = {
      {"the automatic policies shown",
       plain,
       Model::ids(Model::of(input(true))),
       {.inserted = {"policy Auto", "policy Spread"}}},
      {"the automatic policies hidden",
       Model::ids(Model::of(input(true))),
       plain,
       {.deleted = {"policy Auto", "policy Spread"}}},
      {"the groups folded as a whole",
       plain,
       with([](Model::Input& in) { in.folds.wholeList = true; }),
       {.deleted = {"group local", "group f00d"}}},
      {"the groups unfolded as a whole",
       with([](Model::Input& in) { in.folds.wholeList = true; }),
       plain,
       {.inserted = {"group local", "group f00d"}}},
      {"a group folded", plain, with([](Model::Input& in) { in.folds.groups = {"local"}; }), {}},
      {"a resource added",
       plain,
       with([](Model::Input& in) { in.listing.groups.push_back({.key = "cafe", .tags = {"sg"}}); }),
       {.inserted = {"group cafe"}}},
      {"a policy renamed",
       plain,
       with([](Model::Input& in) { in.listing.policies[0].name = "Video"; }),
       {.inserted = {"policy Video"}, .deleted = {"policy Media"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PLMListChangeOf(c.before, c.after), c.change);
  }
}

// What each row and header shows: a row carries the latest test of its server, or of the
// member within its policy (not the server's own), and a policy header its route as the
// engine reports it.
TEST(ServerListModel, RowsCarryTheirTestsAndPolicyHeadersTheirRoutes) {
  using State = PLMLatencyTests::State;
  const State checking{.kind = State::Kind::Checking};
  const State done{.kind = State::Kind::Done, .connectSeconds = 0.05, .responseSeconds = 0.2};
  const State failed{.kind = State::Kind::Done, .failure = "refused"};
  auto in = input(true);
  in.folds = {};
  in.latency = [&](const std::optional<std::string>& policy, const std::string& name) -> State {
    if (!policy) return name == "tokyo" ? done : name == "hk" ? checking : State{};
    return *policy == "Media" && name == "hk" ? failed : State{};
  };
  const auto sections = Model::of(in);
  auto latency = [&](const std::string& section, const std::string& row) {
    for (const auto& r : find(sections, section)->rows)
      if (r.id == row) return r.latency;
    ADD_FAILURE() << section << " has no row " << row;
    return State{};
  };
  EXPECT_EQ(latency("group local", "tokyo"), done);
  EXPECT_EQ(latency("group local", "osaka"), State{});
  EXPECT_EQ(latency("group f00d", "hk"), checking);
  EXPECT_EQ(latency("policy Media", "hk"), failed) << "the member's own test";
  EXPECT_EQ(latency("policy Media", "tokyo"), State{}) << "not the server's";
  EXPECT_EQ(find(Model::of(input()), "group local")->rows.at(0).latency, State{}) << "no tests given: none ran";

  auto route = [](PLMServerListing::Policy p, Model::Routes routes, std::map<std::string, std::string> choices) {
    return Model::routeText(p, routes, choices);
  };
  auto network = policy("Auto", 2, {"tokyo"});
  network.network = true;
  auto spread = policy("Spread", 3, {"osaka"});
  spread.perConnection = true;
  const auto media = policy("Media", PLMServerListing::kStaticType, {"Inner", "direct"});
  const struct {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"a static choice, built-in names upper-cased", route(media, {}, {{"Media", "direct"}}), "DIRECT"},
      {"a stale choice shows the first member", route(media, {}, {{"Media", "gone"}}), "Inner"},
      {"a choice that is a policy: its whole route",
       route(media, {{"Media", {"Media", "Inner", "tokyo"}}}, {{"Media", "Inner"}}), "Inner  \u27A4  tokyo"},
      {"a checked kind: the member routed through now", route(policy("Best", 1, {"a"}), {{"Best", {"Best", "a"}}}, {}),
       "a"},
      {"following the network: the whole route", route(network, {{"Auto", {"Auto", "Inner", "proxy"}}}, {}),
       "Inner  \u27A4  PROXY"},
      {"following the network, no route yet", route(network, {}, {}), ""},
      {"a member per connection", route(spread, {{"Spread", {"Spread", "osaka"}}}, {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
  EXPECT_EQ(find(Model::of(input(true)), "policy Auto")->route, "tokyo") << "the header's subtitle is the route";
}

// A new reading keeps the folds of what is still listed, folds what is new (the groups
// as a whole excepted) and drops what is gone; a policy hidden with the automatic ones
// keeps its fold. A test's result reaches the rows that show its server.
TEST(ServerListModel, FoldsAreKeptForWhatStaysAndResultsReachTheRowsThatShowThem) {
  const auto listing = input(true).listing;
  PLMServerListFolds kept;
  kept.groups = {.folded = {"beef"}, .unfolded = {"local", "f00d"}};
  kept.policies = {.folded = {"Spread"}, .unfolded = {"Media", "Old"}};
  const struct {
    const char* name;
    PLMServerListFolds kept;
    std::vector<PLMServerListing::Policy> every;
    PLMServerListFolds expected;
  } cases[] = {
      {"nothing kept: new ones folded, the whole list not",
       {},
       listing.policies,
       {.groups = {.folded = {"local", "f00d"}, .unfolded = {"proxy"}},
        .policies = {.folded = {"Media", "Auto", "Spread"}}}},
      {"kept ones stay, gone ones go",
       kept,
       listing.policies,
       {.groups = {.unfolded = {"local", "f00d", "proxy"}},
        .policies = {.folded = {"Auto", "Spread"}, .unfolded = {"Media"}}}},
      {"a hidden policy keeps its fold",
       kept,
       {listing.policies[0], listing.policies[2]},
       {.groups = {.unfolded = {"local", "f00d", "proxy"}}, .policies = {.folded = {"Spread"}, .unfolded = {"Media"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shown = listing;
    if (c.every.size() < listing.policies.size()) shown.policies = {listing.policies[0]};
    EXPECT_EQ(Model::keptFolds(c.kept, shown, c.every), c.expected);
  }
  EXPECT_EQ(Model::groupShowing(listing, "hk"), "f00d");
  EXPECT_EQ(Model::groupShowing(listing, "gone"), std::nullopt);

  const Model::Routes routes{{"Auto", {"Auto", "Inner", "tokyo"}}, {"Short", {"Short"}}};
  const struct {
    const char* row;
    const char* tag;
    bool shows;
  } rows[] = {
      {"tokyo", "tokyo", true}, {"osaka", "tokyo", false}, {"Auto", "tokyo", true},   {"Auto", "Inner", false},
      {"Short", "Short", true}, {"PROXY", "osaka", true},  {"proxy", "tokyo", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(Model::rowShows(r.row, r.tag, routes, "osaka"), r.shows) << r.row << " for " << r.tag;
}

}  // namespace
}  // namespace plm::test
