#pragma once
// The provider's and the UDP stack's calls into the routing decision (the filter and
// policy managers), in one place.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"
#include "tunnel/PLMUDPStack.h"

namespace PLMRoutingServices {

// The time stamp of a filter database that serves the current configuration, building
// one first when none does (a home that holds only a configuration); 0, with the reason
// in `error`, when the configuration gives none: a configuration error (a rule naming
// an unknown policy, say) never falls back on an older database's rules. The count of
// duplicated rules of a new database goes to `duplicated` (0 for one reused). Reads the
// rules as the current process does: only the application's reading holds every rule.
double prepareFilterDatabase(PLMError* error = nullptr, int64_t* duplicated = nullptr);
// Opens the engine's filter database for the time stamp (0 or less: the newest) and
// answers the count of duplicated filters (-1 when loading failed).
int64_t openFilterDatabase(double databaseDate);
// Reloads the filters for the time stamp; the completion gets the new count.
void reloadFilterPool(double databaseDate, std::function<void(int64_t duplicated)> completion);
void updateOutboundMode(int64_t mode, std::function<void()> completion);

void createPolicyManager();
void reloadPolicies(std::function<void()> completion);
void reloadPolicyMap(const PLMDictionary& map, std::function<void()> completion);
void reloadCheckablePolicy(const std::string& policy, const std::string& candidate, std::function<void()> completion);
void updateSSID(const std::optional<std::string>& SSID);
void dumpLatencyBenchmarkResults(std::function<void()> completion);
// The application's latency results for the members of a url-latency-benchmark
// policy: member name -> result record (other values are passed over).
void reloadLatencyBenchmarkPolicy(const std::string& policy, const PLMValue& results, std::function<void()> completion);
// The servers by source and the configured policies, as archivable records.
void fetchAllServersAndPolicies(std::function<void(PLMValue::Array servers, PLMValue::Array policies)> completion);
// Policy name -> the names along its route, and whether new latency results arrived.
void allPolicyRoutes(std::function<void(std::optional<PLMDictionary> routes, bool newResults)> completion);

// The DNS handler's check: the route of a name's filter (domain rules alone) when it
// ends in the reject policy without a substitution.
PLMUDPStack::RejectCheck rejectCheck();

}  // namespace PLMRoutingServices
