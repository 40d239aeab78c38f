#include "tunnel/PLMRoutingServices.h"

#include "config/PLMConfigurationError.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMFilter.h"
#include "entries/PLMPolicyInfo.h"
#include "entries/PLMServerPackage.h"
#include "entries/PLMURLCheckerResult.h"
#include "platform/PLMLog.h"
#include "routing/PLMFilterDatabaseBuilder.h"
#include "routing/PLMFilterManager.h"
#include "routing/PLMPolicyManager.h"

namespace PLMRoutingServices {

double prepareFilterDatabase(PLMError* error, int64_t* duplicated) {
  double stamp = 0;
  if (duplicated) *duplicated = 0;
  if (PLMFilterDatabaseBuilder::reusableLatestDatabaseWithTimestamp(&stamp)) return stamp;
  auto& configuration = PLMConfigurationManager::sharedManager();
  PLMError failure;
  if (!configuration.reloadDefaultConfigurationWithError(&failure)) {
    PLMLogError("[PLMPacketTunnelProvider] No filter database was built: {}", failure.localizedDescription());
    if (error) *error = failure;
    return 0;
  }
  auto filters = configuration.rules().filters();
  if (!filters) {
    if (error) *error = PLMError(PLMConfigurationErrorDomain, PLMConfigurationErrorLoadingFilters, "no filters");
    return 0;
  }
  const int64_t count = PLMFilterDatabaseBuilder::setupFilterDatabaseForFilters(*filters, &stamp, &failure);
  if (count < 0) {
    PLMLogError("[PLMPacketTunnelProvider] No filter database was built: {}", failure.localizedDescription());
    if (error) *error = failure;
    return 0;
  }
  if (duplicated) *duplicated = count;
  PLMLogInfo("[PLMPacketTunnelProvider] Built the filter database of the configuration.");
  return stamp;
}

int64_t openFilterDatabase(double databaseDate) {
  return PLMFilterManager::sharedManagerWithDatabaseDate(databaseDate).numberOfDuplicatedFilters();
}

void reloadFilterPool(double databaseDate, std::function<void(int64_t duplicated)> completion) {
  auto& manager = PLMFilterManager::sharedManagerWithDatabaseDate(databaseDate);
  manager.reloadFilterPoolWithDatabaseDate(databaseDate, [&manager, completion = std::move(completion)](bool) {
    // The count is read off the manager's queue, which this completion runs on.
    PLMDispatchQueue::global()->async([&manager, completion] { completion(manager.numberOfDuplicatedFilters()); });
  });
}

void updateOutboundMode(int64_t mode, std::function<void()> completion) {
  PLMFilterManager::sharedManager().updateOutboundMode(mode, [completion = std::move(completion)](bool) {
    if (completion) completion();
  });
}

void createPolicyManager() {
  PLMPolicyManager::defaultManager();
}

void reloadPolicies(std::function<void()> completion) {
  PLMPolicyManager::defaultManager().reloadPolicesWithCompletionHandler(
      [completion = std::move(completion)](bool) { completion(); });
}

void reloadPolicyMap(const PLMDictionary& map, std::function<void()> completion) {
  PLMPolicyManager::SelectionMap selections;
  for (const auto& [policy, member] : map)
    if (member.string()) selections[policy] = *member.string();
  PLMPolicyManager::defaultManager().reloadPolicyMap(selections,
                                                     [completion = std::move(completion)](bool) { completion(); });
}

void reloadCheckablePolicy(const std::string& policy, const std::string& candidate, std::function<void()> completion) {
  PLMPolicyManager::defaultManager().reloadCheckablePolicy(
      policy, candidate, [completion = std::move(completion)](bool) { completion(); });
}

void updateSSID(const std::optional<std::string>& SSID) {
  PLMPolicyManager::defaultManager().updateSSID(SSID, nullptr);
}

void dumpLatencyBenchmarkResults(std::function<void()> completion) {
  PLMPolicyManager::defaultManager().dumpLatencyBenchmarkResultsWithCompletionHandler(
      [completion = std::move(completion)](bool) { completion(); });
}

void reloadLatencyBenchmarkPolicy(const std::string& policy, const PLMValue& results,
                                  std::function<void()> completion) {
  std::map<std::string, std::shared_ptr<PLMURLCheckerResult>> table;
  if (const auto* members = results.dictionary()) {
    for (const auto& [member, value] : *members) {
      if (auto result = value.objectAs<PLMURLCheckerResult>())
        table[member] = std::const_pointer_cast<PLMURLCheckerResult>(result);
    }
  }
  PLMPolicyManager::defaultManager().reloadLatencyBenchmarkPolicy(
      policy, table, [completion = std::move(completion)](bool) { completion(); });
}

void fetchAllServersAndPolicies(std::function<void(PLMValue::Array servers, PLMValue::Array policies)> completion) {
  PLMPolicyManager::defaultManager().fetchAllServerAndPolicyWithCompletionHandler(
      [completion = std::move(completion)](auto packages, auto policies) {
        PLMValue::Array servers, infos;
        for (auto& package : packages) servers.emplace_back(std::move(package));
        for (auto& info : policies) infos.emplace_back(std::move(info));
        completion(std::move(servers), std::move(infos));
      });
}

void allPolicyRoutes(std::function<void(std::optional<PLMDictionary> routes, bool newResults)> completion) {
  PLMPolicyManager::defaultManager().getAllPolicyRoutesWithCompletionHandler(
      [completion = std::move(completion)](const std::map<std::string, std::vector<std::string>>& routes,
                                           bool newResults) {
        PLMDictionary answer;
        for (const auto& [policy, names] : routes)
          answer[policy] = PLMValue(PLMValue::Array(names.begin(), names.end()));
        completion(std::move(answer), newResults);
      });
}

PLMUDPStack::RejectCheck rejectCheck() {
  return [](const std::string& domain, std::function<void(std::optional<PLMUDPStack::RejectedRoute>)> completion) {
    PLMFilterManager::sharedManager().filterForDomainWithoutQuery(
        domain, [completion = std::move(completion)](std::optional<PLMError>, PLMFilterManager::FilterPtr filter) {
          if (!filter) return completion(std::nullopt);
          const std::string description = filter->filterConfigurationString();
          PLMPolicyManager::defaultManager().policyDetectRejectRouteForFilter(
              filter, [completion, description](const PLMPolicyRoute& route) {
                if (route.policyErrorReason || route.decision() != PLMPolicyNameReject) return completion(std::nullopt);
                completion(PLMUDPStack::RejectedRoute{description, route.matchedPolicyRoute});
              });
        });
  };
}

}  // namespace PLMRoutingServices
