#include "hub/PLMStatisticsStore.h"

#include "config/PLMServerTrafficReport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMInterfaceManager.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMTunnelCommands.h"
#include "platform/PLMUserDefaults.h"

std::shared_ptr<PLMStatisticsStore> PLMStatisticsStore::create(std::shared_ptr<PLMTunnelCommands> commands,
                                                               std::shared_ptr<PLMServerCheckResults> checkResults,
                                                               std::function<PLMEngineStatus()> status) {
  return std::shared_ptr<PLMStatisticsStore>(
      new PLMStatisticsStore(std::move(commands), std::move(checkResults), std::move(status)));
}

PLMStatisticsStore::PLMStatisticsStore(std::shared_ptr<PLMTunnelCommands> commands,
                                       std::shared_ptr<PLMServerCheckResults> checkResults,
                                       std::function<PLMEngineStatus()> status)
    : commands_(std::move(commands)),
      checkResults_(std::move(checkResults)),
      status_(std::move(status)),
      statistics_(std::make_shared<PLMTunnelStatistics>()),
      serverResourceTrafficUsageDictionary_(
          PLMUserDefaults::standard()->dictionaryForKey(kPLMServerResourceTrafficUsage).value_or(PLMDictionary{})) {}

PLMStatisticsStore::~PLMStatisticsStore() {
  if (statisticsTimer_) statisticsTimer_->cancel();
}

void PLMStatisticsStore::replaceStatistics(const std::function<void(PLMTunnelStatistics&)>& change) {
  auto next = std::make_shared<PLMTunnelStatistics>(*statistics_);
  change(*next);
  statistics_ = std::move(next);
}

void PLMStatisticsStore::setPathStatusUnsatisfied(bool value) {
  replaceStatistics([value](PLMTunnelStatistics& s) { s.pathStatusUnsatisfied = value; });
}

void PLMStatisticsStore::setTrafficInfoArray(std::optional<PLMTunnelStatistics::TrafficRows> rows) {
  replaceStatistics([&rows](PLMTunnelStatistics& s) { s.trafficInfoArray = std::move(rows); });
}

void PLMStatisticsStore::applyStatistics(PLMTunnelStatistics statistics) {
  const bool clear = statistics.clearPolicyBenchmark;
  statistics_ = std::make_shared<PLMTunnelStatistics>(std::move(statistics));
  // While a check runs the engine's request to clear is ignored.
  if (clear && checkResults_->checkingInQueue() == 0) {
    checkResults_->cacheAllLastCheckedServerResults();
    checkResults_->clearPolicyRelatedServerStatusResults();
    policyBenchmarkCleared.emit();
  }
  statisticsChanged.emit(statistics_);
}

void PLMStatisticsStore::retrieveTunnelStatisticsWithCompletionHandler(std::function<void(bool)> completion) {
  std::weak_ptr<PLMStatisticsStore> weak = shared_from_this();
  commands_->retrieveTunnelStatistics([weak, completion](bool success, std::optional<PLMDictionary> reply) {
    auto self = weak.lock();
    if (!self) return;
    if (success) self->applyStatistics(PLMTunnelStatistics::fromReply(reply));
    if (completion) completion(success);
  });
}

void PLMStatisticsStore::startStatisticsPolling(std::function<void(bool)> tick) {
  stopStatisticsPolling();
  std::weak_ptr<PLMStatisticsStore> weak = shared_from_this();
  statisticsTimer_ = PLMDispatchTimer::create(PLMDispatchQueue::main(), [weak, tick] {
    auto self = weak.lock();
    if (!self) return;
    const PLMEngineStatus status = self->status_();
    if (status != PLMEngineStatus::Connected && status != PLMEngineStatus::Reasserting) return;
    self->retrieveTunnelStatisticsWithCompletionHandler([tick](bool success) {
      if (tick) tick(success);
    });
  });
  statisticsTimer_->schedule(std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::milliseconds(100));
  statisticsTimer_->resume();
}

void PLMStatisticsStore::stopStatisticsPolling() {
  if (statisticsTimer_) statisticsTimer_->cancel();
  statisticsTimer_.reset();
}

void PLMStatisticsStore::engineStatusChanged(PLMEngineStatus status) {
  if (status != PLMEngineStatus::Disconnected && status != PLMEngineStatus::Invalid) return;
  replaceStatistics([](PLMTunnelStatistics& s) {
    s.policyRoutes = PLMTunnelStatistics::PolicyRoutes{};
    s.activeEngineInfos.clear();
  });
}

void PLMStatisticsStore::saveServerResourceTrafficUsage() {
  PLMUserDefaults::standard()->setObject(kPLMServerResourceTrafficUsage, serverResourceTrafficUsageDictionary_);
}

void PLMStatisticsStore::serverResourceTrafficUsageChanged(const PLMValue& userInfo) {
  const auto* info = userInfo.dictionary();
  if (!info || info->empty()) return;
  const auto& [url, value] = *info->begin();
  const auto* usage = value.dictionary();
  if (!usage || !usage->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed) ||
      !usage->count(PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal))
    return;
  const auto key = PLMFileManager::MD5FromString(url);
  if (!key) return;
  PLMDictionary entry{{PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed,
                       plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed)},
                      {PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal,
                       plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal)}};
  if (const auto& date = plm_value(*usage, PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate);
      !date.isNull())
    entry[PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate] = date;
  serverResourceTrafficUsageDictionary_[*key] = entry;
  serverResourceTrafficUsageUpdated.emit(*key);
}

void PLMStatisticsStore::keepServerResourceTrafficUsage(const std::set<std::string>& keys) {
  auto& usage = serverResourceTrafficUsageDictionary_;
  for (auto it = usage.begin(); it != usage.end();) it = keys.count(it->first) ? std::next(it) : usage.erase(it);
}

std::vector<PLMInterface> PLMStatisticsStore::interfaces() {
  return PLMInterfaceManager::allInterfaces();
}
