#include "paths/PLMPolicyRouteArchive.h"

#include <cmath>

#include "foundation/PLMGroupSuiteMessage.h"

const std::optional<PLMData>& PLMPolicyRouteArchive::archivedRoute(const std::vector<std::string>& route) {
  // Flows of one thread mostly take the same route one after the other: its archive is
  // kept, and made again only for another route.
  thread_local std::vector<std::string> lastRoute;
  thread_local std::optional<PLMData> lastArchive;
  if (lastArchive && route == lastRoute) return lastArchive;
  PLMValue::Array names;
  names.reserve(route.size());
  for (const auto& name : route) names.emplace_back(name);
  lastArchive = PLMFoundation::archivedDataWithRootObject(PLMValue(std::move(names)));
  lastRoute = route;
  return lastArchive;
}

int32_t PLMPolicyRouteArchive::evaluationMilliseconds(double seconds) {
  return seconds < 0.001 ? 0 : static_cast<int32_t>(std::lround(seconds * 1000));
}

std::string PLMPolicyRouteArchive::routeLines(const std::vector<std::string>& route) {
  std::string text;
  for (const auto& name : route) text += name + "\n";
  return text;
}
