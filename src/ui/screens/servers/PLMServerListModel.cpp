#include "ui/screens/servers/PLMServerListModel.h"

#include "platform/PLMStrings.h"
#include "ui/screens/PLMScreenText.h"

bool PLMServerListModel::wholeListFolded(const PLMServerListing& listing, const Folds& folds) {
  return listing.groups.size() >= 2 && folds.wholeList;
}

std::optional<std::string> PLMServerListModel::currentRoute(const Routes& routes, const std::string& policy) {
  auto it = routes.find(policy);
  if (policy == kWholeListKey || it == routes.end() || it->second.size() < 2) return std::nullopt;
  return it->second[1];
}

std::optional<std::string> PLMServerListModel::staticChoice(const PLMServerListing::Policy& policy,
                                                            const std::map<std::string, std::string>& choices) {
  auto choice = choices.find(policy.name);
  if (choice != choices.end() && plm_holdsName(policy.candidates, choice->second)) return choice->second;
  // Stored at the next reading; the engine takes the first member meanwhile.
  if (policy.candidates.empty()) return std::nullopt;
  return policy.candidates.front();
}

std::string PLMServerListModel::countText(size_t count) {
  constexpr size_t kLargestCountShown = 999;
  return count > kLargestCountShown ? PLMText("PELLUMO_0732").resolved() : std::to_string(count);
}

std::string PLMServerListModel::described(const std::string& name) {
  const std::string lower = plm_lowercase(name);
  return lower == "proxy" || lower == "direct" || lower == "reject" ? plm_uppercase(name) : name;
}

namespace {

// A route from its second name on, each joined by an arrow.
std::string routeChain(const std::vector<std::string>& route) {
  std::string chain = route.size() > 1 ? PLMServerListModel::described(route[1]) : "";
  for (size_t i = 2; i < route.size(); i++) chain += "  \u27A4  " + PLMServerListModel::described(route[i]);
  return chain;
}

}  // namespace

std::string PLMServerListModel::routeText(const PLMServerListing::Policy& policy, const Routes& routes,
                                          const std::map<std::string, std::string>& choices) {
  if (policy.perConnection) return "";
  auto it = routes.find(policy.name);
  const std::vector<std::string> route = it == routes.end() ? std::vector<std::string>() : it->second;
  if (policy.network) return route.size() >= 2 ? routeChain(route) : "";
  if (policy.type != PLMServerListing::kStaticType) return described(currentRoute(routes, policy.name).value_or(""));
  auto choice = staticChoice(policy, choices);
  if (!choice) return "";
  // Where the choice is a policy, the route shows what it leads to.
  if (route.size() >= 3 && route[1] == *choice) return routeChain(route);
  return described(*choice);
}

namespace {

PLMLatencyTests::State latencyOf(const PLMServerListModel::Input& input, const std::optional<std::string>& policy,
                                 const std::string& name) {
  return input.latency ? input.latency(policy, name) : PLMLatencyTests::State{};
}

PLMServerListModel::Section policySection(const PLMServerListModel::Input& input,
                                          const PLMServerListing::Policy& policy) {
  const bool chooses = policy.type == PLMServerListing::kStaticType;
  const auto route = PLMServerListModel::currentRoute(input.routes, policy.name);
  PLMServerListModel::Section section{
      .kind = PLMServerListModel::Kind::Policy,
      .id = PLMServerListModel::policyId(policy.name),
      .policy = policy,
      // An own screen is there to show the members.
      .folded = !input.onlyPolicy && input.folds.policies.count(policy.name),
      .route = PLMServerListModel::routeText(policy, input.routes, input.staticChoices)};
  if (section.folded) return section;
  // A policy that follows the network shows the one member it routes through now.
  std::vector<std::string> members = policy.network ? std::vector<std::string>() : policy.candidates;
  if (policy.network && route) members.push_back(*route);
  const auto chosen = chooses ? PLMServerListModel::staticChoice(policy, input.staticChoices) : route;
  for (auto& member : members) {
    const bool marked = policy.perConnection || chosen == member;
    auto latency = latencyOf(input, policy.name, member);
    section.rows.push_back({.id = std::move(member), .marked = marked, .latency = std::move(latency)});
  }
  return section;
}

}  // namespace

std::vector<PLMServerListModel::Section> PLMServerListModel::of(const Input& input) {
  const PLMServerListing& listing = input.listing;
  if (input.onlyPolicy) {
    for (const auto& policy : listing.policies)
      if (policy.name == *input.onlyPolicy) return {{.kind = Kind::Margin, .id = kTopId}, policySection(input, policy)};
    return {};
  }
  // Without servers the list is its add button alone.
  if (listing.servers == 0) return {{.kind = Kind::Empty, .id = kTopId}};
  std::vector<Section> out{{.kind = Kind::Top, .id = kTopId}};
  if (!wholeListFolded(listing, input.folds))
    for (const auto& group : listing.groups) {
      Section section{.kind = Kind::Group,
                      .id = groupId(group.key),
                      .group = group,
                      .folded = input.folds.groups.count(group.key) > 0};
      if (!section.folded)
        for (const auto& tag : group.tags)
          section.rows.push_back(
              {.id = tag, .marked = input.chosenServer == tag, .latency = latencyOf(input, std::nullopt, tag)});
      out.push_back(std::move(section));
    }
  out.push_back({.kind = Kind::PoliciesTitle, .id = kPoliciesTitleId});
  for (const auto& policy : listing.policies) out.push_back(policySection(input, policy));
  return out;
}

std::vector<std::string> PLMServerListModel::ids(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const auto& section : sections) out.push_back(section.id);
  return out;
}

PLMServerListFolds PLMServerListModel::keptFolds(const PLMServerListFolds& kept, const PLMServerListing& listing,
                                                 const std::vector<PLMServerListing::Policy>& every) {
  PLMServerListFolds out;
  auto keep = [](const PLMListFolds& from, PLMListFolds& to, const std::string& key, bool fresh) {
    to.set(key, from.isFolded(key, fresh));
  };
  keep(kept.groups, out.groups, PLMServerListing::kLocalKey, true);
  keep(kept.groups, out.groups, kWholeListKey, false);
  for (const auto& group : listing.groups) keep(kept.groups, out.groups, group.key, true);
  for (const auto& policy : every) keep(kept.policies, out.policies, policy.name, true);
  for (const auto& policy : listing.policies) keep(kept.policies, out.policies, policy.name, true);
  return out;
}

PLMServerListModel::Folds PLMServerListModel::foldsOf(const PLMServerListFolds& folds) {
  return {.groups = folds.groups.folded,
          .policies = folds.policies.folded,
          .wholeList = folds.groups.isFolded(kWholeListKey, false)};
}

std::optional<std::string> PLMServerListModel::groupShowing(const PLMServerListing& listing, const std::string& tag) {
  std::optional<std::string> key;
  for (const auto& group : listing.groups)
    if (plm_holdsName(group.tags, tag)) key = group.key;
  return key;
}

bool PLMServerListModel::rowShows(const std::string& name, const std::string& tag, const Routes& routes,
                                  const std::optional<std::string>& chosenServer) {
  if (name == tag) return true;
  if (plm_lowercase(name) == kWholeListKey) return chosenServer == tag;
  auto route = routes.find(name);
  return route != routes.end() && route->second.size() >= 2 && route->second.back() == tag;
}
