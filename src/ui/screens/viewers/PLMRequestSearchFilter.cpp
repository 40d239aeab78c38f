#include "ui/screens/viewers/PLMRequestSearchFilter.h"

#include <cmath>

#include "foundation/PLMRequestInfo.h"
#include "platform/PLMStrings.h"

namespace {
struct Position {
  int64_t threshold;
  const char* label;
};
constexpr Position kPositions[] = {{0, "0 B"},        {10240, "10 KB"},  {102400, "100 KB"},
                                   {1048576, "1 MB"}, {2097152, "2 MB"}, {3145728, "3 MB"},
                                   {4194304, "4 MB"}, {5242880, "5 MB"}, {10485760, "10 MB"}};
constexpr int64_t kLastPosition = std::size(kPositions) - 1;

bool contains(const std::optional<std::string>& field, const std::string& q) {
  return field && field->find(q) != std::string::npos;
}
bool containsIgnoringCase(const std::optional<std::string>& field, const std::string& lowered) {
  return field && plm_lowercase(*field).find(lowered) != std::string::npos;
}
template <class Test>
bool any(const std::vector<std::string>& list, Test test) {
  for (const auto& item : list)
    if (test(item)) return true;
  return false;
}
}  // namespace

int64_t PLMRequestSearchFilter::thresholdOfPosition(double value) {
  const double whole = std::trunc(value);
  return whole >= 1 && whole <= kLastPosition ? kPositions[static_cast<size_t>(whole)].threshold : 0;
}

const char* PLMRequestSearchFilter::sizeLabelOfPosition(double value) {
  const double whole = std::round(value);
  return whole >= 0 && whole <= kLastPosition ? kPositions[static_cast<size_t>(whole)].label : nullptr;
}

bool PLMRequestSearchFilter::matches(const PLMRequestInfo& r) const {
  if (r.receivedBytes < threshold && r.sentBytes < threshold) return false;
  if (rewriteOnly && !any(r.rewriteExpressions, [](const std::string& e) { return !e.empty(); }) &&
      r.applicationType != 2)
    return false;
  if (query.empty()) return true;
  const std::string& q = query;
  const std::string lowered = plm_lowercase(q);
  if (contains(r.targetAddress, q) || containsIgnoringCase(r.filter, lowered) || contains(r.host, q) ||
      contains(r.userAgent, q))
    return true;
  if (any(r.requestMethods, [&](const std::string& m) { return plm_equalsIgnoringCase(m, q); })) return true;
  if (any(r.absoluteURLs, [&](const std::string& u) { return u.find(q) != std::string::npos; })) return true;
  if (r.policyRoute &&
      any(*r.policyRoute, [&](const std::string& p) { return plm_lowercase(p).find(lowered) != std::string::npos; }))
    return true;
  if (!rewriteOnly && any(r.rewriteExpressions, [&](const std::string& e) { return e.find(q) != std::string::npos; }))
    return true;
  return (lowered == "fetch" && r.neHTTPClient()) || (lowered == "checker" && r.checkerClient()) ||
         (lowered == "mitm" && r.mitmEnabled);
}
