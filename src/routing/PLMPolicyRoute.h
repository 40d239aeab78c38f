#pragma once
// A route: the names walked from a filter's policy through nested policies to the
// decision (a server tag, "direct" or "reject") as the last element, possibly after
// the warning marker that flags a substituted "direct" or "reject".
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* PLMPolicyNameProxy = "proxy";
inline constexpr const char* PLMPolicyNameDirect = "direct";
inline constexpr const char* PLMPolicyNameReject = "reject";
inline constexpr const char* PLMPolicyNameWarning = "\u26A0\uFE0F";
inline constexpr const char* PLMPolicyErrorNoServer = "No server";
inline constexpr const char* PLMPolicyErrorEndlessPolicy = "Endless loop policy";

struct PLMPolicyRoute {
  std::vector<std::string> matchedPolicyRoute;
  // nullopt, "No server" or "Endless loop policy".
  std::optional<std::string> policyErrorReason;
  // The available or url-latency-benchmark policy whose selection chose the member.
  std::optional<std::string> checkablePolicyName;
  // The balancing or checkable policy the route ends in, else the decision.
  std::string policyNameForInterruption;

  const std::string& decision() const {
    static const std::string none;
    return matchedPolicyRoute.empty() ? none : matchedPolicyRoute.back();
  }
};
