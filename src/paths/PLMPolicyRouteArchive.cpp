#include "paths/PLMPolicyRouteArchive.h"

#include "foundation/PLMGroupSuiteMessage.h"

std::optional<PLMData> PLMPolicyRouteArchive::archivedRoute(const std::vector<std::string>& route) {
  PLMValue::Array names;
  names.reserve(route.size());
  for (const auto& name : route) names.emplace_back(name);
  return PLMFoundation::archivedDataWithRootObject(PLMValue(std::move(names)));
}
