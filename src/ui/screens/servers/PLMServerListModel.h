#pragma once
// What the server list shows, as a value: its sections in order, each with an id that
// stays from one reading to the next, the fold of each group and policy, and the rows of
// what is unfolded with the ones marked. Worked out from the listing, the folds, the
// engine's routes, the choices and the latency states alone (no store, no view), so the
// list's shape, what each row and header shows and what
// comes and goes between two readings are tested without either; the screen maps the
// value to rows.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMDashboardLook.h"
#include "hub/PLMLatencyTests.h"
#include "hub/PLMServerListing.h"

class PLMServerListModel {
 public:
  // Each policy's route as the engine reports it, the policy first.
  using Routes = std::map<std::string, std::vector<std::string>>;
  struct Folds {
    std::set<std::string> groups;    // the keys of the folded groups
    std::set<std::string> policies;  // the names of the folded policies
    bool wholeList = false;          // the groups folded as a whole (with two or more)
  };
  struct Input {
    PLMServerListing listing;
    Folds folds;
    Routes routes;
    // The server chosen for "proxy".
    std::optional<std::string> chosenServer;
    // The stored choice of each static policy; a missing or stale one shows the first
    // member.
    std::map<std::string, std::string> staticChoices;
    // One policy's own screen: a margin, then that policy unfolded.
    std::optional<std::string> onlyPolicy;
    // The latest test of a server (`policy` none) or of a member of a policy; none: no
    // test ran.
    std::function<PLMLatencyTests::State(const std::optional<std::string>& policy, const std::string& name)> latency;
  };
  enum class Kind { Margin, Empty, Top, Group, PoliciesTitle, Policy };
  struct Row {
    std::string id;  // the server's tag, or the member's name
    bool marked = false;
    PLMLatencyTests::State latency;
    bool operator==(const Row&) const = default;
  };
  struct Section {
    Kind kind = Kind::Top;
    std::string id;
    // What a group's or a policy's section shows (none for the other kinds).
    std::optional<PLMServerListing::Group> group;
    std::optional<PLMServerListing::Policy> policy;
    bool folded = false;
    // A policy header's subtitle (routeText).
    std::string route;
    std::vector<Row> rows;
  };

  static std::vector<Section> of(const Input& input);
  // The folds of a new reading: `kept`'s for what is still listed, the groups and
  // policies new to the list folded, the groups as a whole not, those of what is gone
  // dropped. `every` is each policy of the configuration, shown or not: a hidden one
  // keeps its fold.
  static PLMServerListFolds keptFolds(const PLMServerListFolds& kept, const PLMServerListing& listing,
                                      const std::vector<PLMServerListing::Policy>& every);
  // The folds as the model reads them.
  static Folds foldsOf(const PLMServerListFolds& folds);
  // The key of the group whose row shows the chosen server (the last holding it).
  static std::optional<std::string> groupShowing(const PLMServerListing& listing, const std::string& tag);
  // Whether the row of `name` (a server, a member, "proxy") shows the test result of the
  // server `tag`: the server itself, or a member whose route ends at it.
  static bool rowShows(const std::string& name, const std::string& tag, const Routes& routes,
                       const std::optional<std::string>& chosenServer);
  static std::vector<std::string> ids(const std::vector<Section>& sections);
  // Whether the groups are folded as a whole: one group has nothing to fold away.
  static bool wholeListFolded(const PLMServerListing& listing, const Folds& folds);
  // The member a policy routes through now ("proxy" aside).
  static std::optional<std::string> currentRoute(const Routes& routes, const std::string& policy);
  // The static policy's choice as shown.
  static std::optional<std::string> staticChoice(const PLMServerListing::Policy& policy,
                                                 const std::map<std::string, std::string>& choices);
  // A policy header's subtitle: its choice (static; where that is a policy, its whole
  // route), the member it routes through now (checked kinds), its whole route (network
  // kinds), or nothing (a member per connection).
  static std::string routeText(const PLMServerListing::Policy& policy, const Routes& routes,
                               const std::map<std::string, std::string>& choices);
  // The count shown in a group's header: the number, or the capped text past 999.
  static std::string countText(size_t count);
  // A name as the list writes it: the built-in ones upper-cased.
  static std::string described(const std::string& name);
  // The key of the groups as a whole (and the policy its routes are not shown for).
  static constexpr const char* kWholeListKey = "proxy";
  // The ids of the list's top (or an own screen's margin, or the add button alone), of the
  // policies' title, of a group's and of a policy's card.
  static constexpr const char* kTopId = "top";
  static constexpr const char* kPoliciesTitleId = "policies";
  // The one row of a list without servers: its add button.
  static constexpr const char* kAddServerId = "add server";
  static std::string groupId(const std::string& key) { return "group " + key; }
  static std::string policyId(const std::string& name) { return "policy " + name; }
};
