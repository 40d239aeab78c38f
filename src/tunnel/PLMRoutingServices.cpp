#include "tunnel/PLMRoutingServices.h"

namespace PLMRoutingServices {

double prepareFilterDatabase() {
  return 0;
}

int64_t openFilterDatabase(double) {
  return 0;
}

void reloadFilterPool(double, std::function<void(int64_t)> completion) {
  completion(0);
}

void updateOutboundMode(int64_t, std::function<void()> completion) {
  completion();
}

void createPolicyManager() {}

void reloadPolicies(std::function<void()> completion) {
  completion();
}

void reloadPolicyMap(const PLMDictionary&, std::function<void()> completion) {
  completion();
}

void reloadCheckablePolicy(const std::string&, const std::string&, std::function<void()> completion) {
  completion();
}

void updateSSID(const std::optional<std::string>&) {}

void dumpLatencyBenchmarkResults(std::function<void()> completion) {
  completion();
}

void allPolicyRoutes(std::function<void(std::optional<PLMDictionary>, bool)> completion) {
  completion(std::nullopt, false);
}

PLMUDPStack::RejectCheck rejectCheck() {
  return [](const std::string&, std::function<void(std::optional<PLMUDPStack::RejectedRoute>)> completion) {
    completion(std::nullopt);
  };
}

}  // namespace PLMRoutingServices
