#include "ui/screens/servers/PLMServerListState.h"

#include <algorithm>

#include "hub/PLMLatencyTests.h"
#include "hub/PLMPolicySelections.h"
#include "hub/PLMStatisticsStore.h"
#include "ui/screens/PLMScreenText.h"

using Model = PLMServerListModel;

PLMServerListState::PLMServerListState(Stores stores, ListingSource source, std::optional<std::string> onlyPolicy)
    : stores_(std::move(stores)), source_(std::move(source)), onlyPolicy_(std::move(onlyPolicy)) {}

void PLMServerListState::read(bool showNonInteractivePolicies) {
  listing_ = source_(showNonInteractivePolicies);
  routes_ = currentRoutes();
  readUsage();
  const PLMServerListFolds kept = foldsRead_ ? folds_ : stores_.look->serverListFolds();
  foldsRead_ = true;
  folds_ = Model::keptFolds(kept, listing_, (showNonInteractivePolicies ? listing_ : source_(true)).policies);
  stores_.look->setServerListFolds(folds_);
  for (const auto& policy : listing_.policies) {
    if (policy.type != PLMServerListing::kStaticType || policy.candidates.empty()) continue;
    auto choice = stores_.selections->selectedTargetForPolicy(policy.name);
    if (!choice || !plm_holdsName(policy.candidates, *choice))
      stores_.selections->selectTarget(policy.candidates.front(), policy.name);
  }
}

void PLMServerListState::readUsage() {
  if (!stores_.statistics) return;
  for (auto& group : listing_.groups)
    if (group.key != PLMServerListing::kLocalKey)
      group.usage = PLMServerListing::usageIn(stores_.statistics->serverResourceTrafficUsageDictionary(), group.key);
}

PLMServerListState::Routes PLMServerListState::currentRoutes() const {
  if (routesSource) return routesSource();
  if (!stores_.statistics || !stores_.statistics->policyRoutes()) return {};
  return *stores_.statistics->policyRoutes();
}

bool PLMServerListState::readRoutes() {
  auto routes = currentRoutes();
  if (routes == routes_) return false;
  routes_ = std::move(routes);
  return true;
}

PLMServerListModel::Input PLMServerListState::input() const {
  Model::Input input{
      .listing = listing_, .folds = Model::foldsOf(folds_), .routes = routes_, .onlyPolicy = onlyPolicy_};
  input.chosenServer = stores_.selections->selectedTargetForProxy();
  input.latency = [latency = stores_.latency](const std::optional<std::string>& policy, const std::string& name) {
    return policy ? latency->stateOfMember(*policy, name) : latency->stateOfServer(name);
  };
  for (const auto& policy : listing_.policies)
    if (policy.type == PLMServerListing::kStaticType)
      if (auto choice = stores_.selections->selectedTargetForPolicy(policy.name))
        input.staticChoices[policy.name] = *choice;
  return input;
}

bool PLMServerListState::wholeListFolded() const {
  return Model::wholeListFolded(listing_, Model::foldsOf(folds_));
}

void PLMServerListState::setGroupFolded(const std::string& key, bool folded) {
  folds_.groups.set(key, folded);
  stores_.look->setServerListFolds(folds_);
}

void PLMServerListState::setPolicyFolded(const std::string& name, bool folded) {
  folds_.policies.set(name, folded);
  stores_.look->setServerListFolds(folds_);
}

void PLMServerListState::setAllFolded(bool folded) {
  for (const auto& group : listing_.groups) folds_.groups.set(group.key, folded);
  for (const auto& policy : listing_.policies) folds_.policies.set(policy.name, folded);
  stores_.look->setServerListFolds(folds_);
}

bool PLMServerListState::flipGroupFold(const std::string& key) {
  const auto& groups = listing_.groups;
  return flip(folds_.groups, key, std::any_of(groups.begin(), groups.end(), [&](const auto& group) {
                return group.key == key && !group.tags.empty();
              }));
}

bool PLMServerListState::flipPolicyFold(const std::string& name) {
  const auto& policies = listing_.policies;
  return flip(folds_.policies, name, std::any_of(policies.begin(), policies.end(), [&](const auto& policy) {
                return policy.name == name && !policy.candidates.empty();
              }));
}

bool PLMServerListState::flip(PLMListFolds& folds, const std::string& key, bool hasRows) {
  if (!hasRows) return false;
  folds.set(key, !folds.isFolded(key, false));
  stores_.look->setServerListFolds(folds_);
  return true;
}
