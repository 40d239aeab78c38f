#pragma once
// What the server list shows, read from its stores for its model (PLMServerListModel):
// the listing with the traffic each resource's provider reported, the engine's routes,
// the folds, the chosen server, the static policies' choices and the latency states.
// The folds are the list's own once read (the look's before), kept from one reading to
// the next (PLMServerListModel::keptFolds) and stored on the look with each change. A
// reading stores the first member as the choice of a static policy whose stored choice is
// missing or stale, once per reading: drawing stores nothing and sends the engine nothing.
//
// Contract: main queue only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMDashboardLook.h"
#include "hub/PLMServerListing.h"
#include "ui/screens/servers/PLMServerListModel.h"

class PLMLatencyTests;
class PLMPolicySelections;
class PLMStatisticsStore;

class PLMServerListState {
 public:
  using ListingSource = std::function<PLMServerListing(bool showNonInteractivePolicies)>;
  using Routes = PLMServerListModel::Routes;
  struct Stores {
    std::shared_ptr<PLMPolicySelections> selections;
    std::shared_ptr<PLMLatencyTests> latency;
    // Keeps the folds.
    std::shared_ptr<PLMDashboardLook> look;
    // The resources' traffic and the engine's routes; none: neither.
    std::shared_ptr<PLMStatisticsStore> statistics;
  };
  // `onlyPolicy`: one policy's own screen.
  PLMServerListState(Stores stores, ListingSource source, std::optional<std::string> onlyPolicy);

  // Reads the listing (every policy, or the static ones alone), the routes and the
  // traffic again.
  void read(bool showNonInteractivePolicies);
  // Reads the resources' traffic again.
  void readUsage();
  // Reads the routes again; false when none changed.
  bool readRoutes();
  const PLMServerListing& listing() const { return listing_; }
  const Routes& routes() const { return routes_; }
  // What the model is given now.
  PLMServerListModel::Input input() const;

  bool groupFolded(const std::string& key) const { return folds_.groups.isFolded(key, false); }
  bool policyFolded(const std::string& name) const { return folds_.policies.isFolded(name, false); }
  // The groups folded as a whole (two or more of them).
  bool wholeListFolded() const;
  // Sets a fold and stores the folds.
  void setGroupFolded(const std::string& key, bool folded);
  void setPolicyFolded(const std::string& name, bool folded);
  // Flips the fold of a listed group or policy with rows and stores it; false for one
  // without rows, which stays as it is.
  bool flipGroupFold(const std::string& key);
  bool flipPolicyFold(const std::string& name);
  // Folds or unfolds every group and policy listed.
  void setAllFolded(bool folded);

  // Where the routes come from; none: the statistics store's.
  std::function<Routes()> routesSource;

 private:
  Routes currentRoutes() const;
  // Flips the fold of `key` in `folds` when its section has rows, and stores the folds.
  bool flip(PLMListFolds& folds, const std::string& key, bool hasRows);

  Stores stores_;
  ListingSource source_;
  std::optional<std::string> onlyPolicy_;
  PLMServerListing listing_;
  Routes routes_;
  PLMServerListFolds folds_;
  bool foldsRead_ = false;
};
