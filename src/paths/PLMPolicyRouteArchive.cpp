#include "paths/PLMPolicyRouteArchive.h"

#include <cmath>

#include "foundation/PLMGroupSuiteMessage.h"

std::optional<PLMData> PLMPolicyRouteArchive::archivedRoute(const std::vector<std::string>& route) {
  PLMValue::Array names;
  names.reserve(route.size());
  for (const auto& name : route) names.emplace_back(name);
  return PLMFoundation::archivedDataWithRootObject(PLMValue(std::move(names)));
}

int32_t PLMPolicyRouteArchive::evaluationMilliseconds(double seconds) {
  return seconds < 0.001 ? 0 : static_cast<int32_t>(std::lround(seconds * 1000));
}

std::string PLMPolicyRouteArchive::routeLines(const std::vector<std::string>& route) {
  std::string text;
  for (const auto& name : route) text += name + "\n";
  return text;
}
