#pragma once
// What the screens know of the engine's traffic: the last statistics reply, parsed once
// into records (traffic rows, live request rows, DNS cache rows, policy routes, script
// engines), the network path's state, the traffic usage the server lists' providers
// report, and the device's interfaces.
//
// Contract: main queue only; requests to the engine complete there. Each successful
// reply replaces the snapshot whole and is announced with it; a snapshot handed out
// stays valid and unchanged while the caller keeps it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/PLMDashboardKinds.h"
#include "hub/PLMTunnelStatistics.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMTunnelCommands;
class PLMServerCheckResults;
class PLMInterface;

class PLMStatisticsStore : public std::enable_shared_from_this<PLMStatisticsStore> {
 public:
  using Snapshot = std::shared_ptr<const PLMTunnelStatistics>;

  // `status` answers the engine's status (the poll asks only while it is up).
  static std::shared_ptr<PLMStatisticsStore> create(std::shared_ptr<PLMTunnelCommands> commands,
                                                    std::shared_ptr<PLMServerCheckResults> checkResults,
                                                    std::function<PLMEngineStatus()> status);
  ~PLMStatisticsStore();

  // ---- the snapshot
  const Snapshot& statistics() const { return statistics_; }
  const std::optional<PLMTunnelStatistics::TrafficRows>& trafficInfoArray() const {
    return statistics_->trafficInfoArray;
  }
  // None forgets the traffic (the engine went down).
  void setTrafficInfoArray(std::optional<PLMTunnelStatistics::TrafficRows> rows);
  bool pathStatusUnsatisfied() const { return statistics_->pathStatusUnsatisfied; }
  void setPathStatusUnsatisfied(bool value);
  const std::optional<PLMTunnelStatistics::PolicyRoutes>& policyRoutes() const { return statistics_->policyRoutes; }
  const std::optional<PLMTunnelStatistics::RequestRows>& TCPRequestInfos() const {
    return statistics_->TCPRequestInfos;
  }
  const std::optional<PLMTunnelStatistics::RequestRows>& UDPRequestInfos() const {
    return statistics_->UDPRequestInfos;
  }
  const std::optional<PLMTunnelStatistics::DNSCacheRows>& DNS4Cache() const { return statistics_->DNS4Cache; }
  const std::optional<PLMTunnelStatistics::DNSCacheRows>& DNS6Cache() const { return statistics_->DNS6Cache; }
  const std::optional<std::string>& DNSCacheName() const { return statistics_->DNSCacheName; }
  const PLMTunnelStatistics::EngineRows& activeEngineInfos() const { return statistics_->activeEngineInfos; }
  uint64_t numberOfActiveEngineIdentifiers() const { return statistics_->numberOfActiveEngineIdentifiers(); }
  const std::optional<std::vector<double>>& configurationReloadEvents() const {
    return statistics_->configurationReloadEvents;
  }

  // ---- asking the engine
  // One statistics request; on a reply the snapshot is replaced (and announced) before
  // the completion runs with true; false when the engine did not answer.
  void retrieveTunnelStatisticsWithCompletionHandler(std::function<void(bool success)> completion);
  // Asks once a second (100 ms leeway) while the engine is connected or reasserting;
  // `tick` runs after each answer. Stopped by stopStatisticsPolling or the store going.
  void startStatisticsPolling(std::function<void(bool success)> tick = {});
  void stopStatisticsPolling();
  // The engine's status changed: a down engine has no routes and runs no scripts.
  void engineStatusChanged(PLMEngineStatus status);

  // ---- traffic usage of the server lists, by the MD5 of the list's address: the Used
  // and Total numbers and, when reported, the Date text
  PLMDictionary& serverResourceTrafficUsageDictionary() { return serverResourceTrafficUsageDictionary_; }
  void saveServerResourceTrafficUsage();
  // A provider reported usage ({list address: {Used, Total, Date}}); stored and announced.
  void serverResourceTrafficUsageChanged(const PLMValue& userInfo);
  // The lists still configured: the usage of the others is dropped.
  void keepServerResourceTrafficUsage(const std::set<std::string>& keys);

  // ---- the device's interfaces with addresses, by name (read now)
  static std::vector<PLMInterface> interfaces();

  // The snapshot was replaced by a reply.
  PLMSignal<Snapshot> statisticsChanged;
  // A reply said the engine cleared its policy benchmarks, and no check was running: the
  // check results were filed and the policies' ones dropped.
  PLMSignal<> policyBenchmarkCleared;
  // The usage of one list (its key) changed.
  PLMSignal<std::string> serverResourceTrafficUsageUpdated;

 private:
  PLMStatisticsStore(std::shared_ptr<PLMTunnelCommands> commands, std::shared_ptr<PLMServerCheckResults> checkResults,
                     std::function<PLMEngineStatus()> status);
  void applyStatistics(PLMTunnelStatistics statistics);
  void replaceStatistics(const std::function<void(PLMTunnelStatistics&)>& change);

  std::shared_ptr<PLMTunnelCommands> commands_;
  std::shared_ptr<PLMServerCheckResults> checkResults_;
  std::function<PLMEngineStatus()> status_;
  Snapshot statistics_;
  PLMDictionary serverResourceTrafficUsageDictionary_;
  std::shared_ptr<PLMDispatchTimer> statisticsTimer_;
};
