#pragma once
// The request log keeps a flow's policy route as the keyed archive of its array of
// names (the application reads it back), and the filter's evaluation time in whole
// milliseconds; the paths' logs write a route one name per line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMPolicyRouteArchive {
 public:
  // The thread's kept archive: valid until the thread's next call (the callers hand it
  // straight to the request log, which records its own copy).
  static const std::optional<PLMData>& archivedRoute(const std::vector<std::string>& route);
  // 0 below a millisecond, else rounded to the nearest.
  static int32_t evaluationMilliseconds(double seconds);
  static std::string routeLines(const std::vector<std::string>& route);
};
