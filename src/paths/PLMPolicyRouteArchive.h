#pragma once
// The request log keeps a flow's policy route as the keyed archive of its array of
// names (the application reads it back).
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMPolicyRouteArchive {
 public:
  static std::optional<PLMData> archivedRoute(const std::vector<std::string>& route);
};
