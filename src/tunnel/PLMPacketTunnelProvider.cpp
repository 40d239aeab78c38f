// The provider's start and stop.
#include "tunnel/PLMPacketTunnelProvider.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/PLMConfigurationManager.h"
#include "crypto/PLMOpenSSL.h"
#include "dns/PLMDomainResolver.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMJQWrapper.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMNotificationManager.h"
#include "foundation/PLMPersistentDatabaseManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "foundation/PLMSQLiteStatement.h"
#include "foundation/PLMSystemInfo.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "outbound/PLMOutboundConnection.h"
#include "paths/PLMTCPPath.h"
#include "paths/PLMUDPPath.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "rewrite/PLMRewriteManager.h"
#include "routing/PLMURLChecker.h"
#include "tls/PLMSSLObject.h"
#include "tunnel/PLMICMPStack.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMTunnelScriptHooks.h"

namespace {

std::string localized(const std::string& key) {
  return PLMLanguageManager::text(key);
}

}  // namespace

std::shared_ptr<PLMPacketTunnelProvider> PLMPacketTunnelProvider::create(
    std::shared_ptr<PLMTunnelProviderPlatform> platform, Services services) {
  return std::make_shared<PLMPacketTunnelProvider>(std::move(platform), std::move(services));
}

PLMPacketTunnelProvider::PLMPacketTunnelProvider(std::shared_ptr<PLMTunnelProviderPlatform> platform, Services services)
    : platform_(std::move(platform)), services_(std::move(services)) {
  if (!services_.createSingletons)
    services_.createSingletons = [] {
      PLMTunnelAddressPool::setExcludedDomainsProvider(
          [] { return PLMConfigurationManager::sharedManager().general().excludedDomains(); });
      PLMDomainResolver::defaultResolver();
      PLMTunnelAddressPool::defaultPool();
      PLMPersistentDatabaseManager::sharedManager();
      PLMRoutingServices::createPolicyManager();
      PLMRewriteManager::sharedManager();
      // A new flow's rows never hold the flow up: they are committed in batches.
      PLMRequestLogManager::sharedManager().setWritesQueued(true);
    };
  if (!services_.systemDNS)
    services_.systemDNS = [] {
      return std::make_pair(PLMInterfaceManager::currentNetworkIPv4DNSSettings(),
                            PLMInterfaceManager::currentNetworkIPv6DNSSettings());
    };
  if (!services_.updateSSID)
    services_.updateSSID = [](std::function<void(std::optional<std::string>)> completion) {
      PLMInterfaceManager::sharedManager().updateSSIDWithCompletionHandler(std::move(completion));
    };
}

PLMPacketTunnelProvider::~PLMPacketTunnelProvider() = default;

bool PLMPacketTunnelProvider::VPNStatusHidden() const {
  return PLMUserDefaults::group()->boolForKey(kPLMVPNIconHidden);
}

void PLMPacketTunnelProvider::warningDisplayMessage(const std::string&, std::function<void(bool)> completion) {
  if (completion) completion(true);
}

void PLMPacketTunnelProvider::storeFailureText(const std::string& text) {
  PLMUserDefaults::group()->setObject(kPLMTunnelProviderSessionLastDisconnectError, text);
}

bool PLMPacketTunnelProvider::startCompletionDelivered() {
  std::lock_guard guard(lock_);
  return startDelivered_;
}

// The platform hears of the start once: a refusal or failure, the first stage, or the
// watchdog, whichever comes first.
void PLMPacketTunnelProvider::completeStart(const std::optional<PLMError>& error) {
  StartCompletion completion;
  {
    std::lock_guard guard(lock_);
    if (startDelivered_) return;
    startDelivered_ = true;
    completion = std::move(startCompletion_);
  }
  if (completion) completion(error);
}

void PLMPacketTunnelProvider::failStart(int64_t lastErrorCode, const PLMError& error, const std::string& storedText) {
  PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, lastErrorCode);
  storeFailureText(storedText);
  warningDisplayMessage(storedText, [this, error](bool) { completeStart(error); });
}

// A failure once the start has completed: the tunnel is cancelled with the error.
void PLMPacketTunnelProvider::failAfterStart(std::optional<int64_t> lastErrorCode, const PLMError& error,
                                             const std::string& storedText) {
  if (lastErrorCode) PLMUserDefaults::group()->setInteger(kPLMVPNLastErrorCode, *lastErrorCode);
  storeFailureText(storedText);
  warningDisplayMessage(storedText, [](bool) {});
  platform_->cancelTunnelWithError(error);
}

bool PLMPacketTunnelProvider::configureSQLitePageCache() {
  static std::once_flag once;
  static bool configured = false;
  std::call_once(once, [] {
    PLMSQLite::disableMemoryStatistics();
    // Each slot holds a page and SQLite's header for it: slots of the bare page size are
    // never used, and SQLite then takes every page from the heap beside the mapping.
    constexpr size_t kPageSize = 4096, kPages = 20480;
    int headerSize = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &headerSize) != SQLITE_OK || headerSize < 0) return;
    const size_t slotSize = (kPageSize + size_t(headerSize) + 7) & ~size_t(7);
    const size_t length = slotSize * kPages;
    // A file mapping, so its pages are the kernel's page cache: written back and
    // dropped under memory pressure instead of staying the engine's own memory. The
    // file has no name (or loses it at once): only this process can reach it, and
    // nothing is left behind.
    const std::string directory = PLMProcessInfo::temporaryDirectory();
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::string path = directory + "/sqlite-page-cache-XXXXXX";
      fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(path.c_str());
    }
    if (fd < 0) {
      PLMLogWarning("[PLMPacketTunnelProvider] No SQLite page cache: {} has no room for it.", directory);
      return;
    }
    void* mapping = MAP_FAILED;
    if (::ftruncate(fd, off_t(length)) == 0) mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return;
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, mapping, int(slotSize), int(kPages)) != SQLITE_OK) {
      munmap(mapping, length);
      return;
    }
    configured = true;
  });
  return configured;
}

void PLMPacketTunnelProvider::logStartFacts(uint64_t footprint) {
  const std::string system =
      fmt::format("{} {} ({}) v{}-build{}", PLMSystemInfo::systemName(), PLMSystemInfo::systemVersion(),
                  PLMSystemInfo::systemVersionBuild().value_or(""), PLMSystemInfo::shortVersionString(),
                  PLMSystemInfo::bundleVersion());
  const int level = PLMLogHelper::defaultHelper().currentLogLevel();
  std::string levelName = PLMLogHelper::levelName(level);
  if (levelName.empty()) levelName = "info";
  PLMLogConsole("[PLMPacketTunnelProvider] {} | log level - {}.", system, levelName);
  PLMLogConsole("[PLMPacketTunnelProvider] Processing cores {}.", std::thread::hardware_concurrency());
  PLMLogConsole("[PLMPacketTunnelProvider] Physical memory {}.", PLMSystemInfo::physicalMemoryDescription());
  PLMLogConsole("[PLMPacketTunnelProvider] Free storage {}.", PLMSystemInfo::freeStorageDescription());
  if (int32_t limit = memoryLimit(); limit != 0)
    PLMLogConsole("[PLMPacketTunnelProvider] Memory limitation (tunnel) {} MB.", limit);
  PLMLogConsole("[PLMPacketTunnelProvider] Memory footprint (initial) {:.2f} MB.", double(footprint) / 1048576.0);
  auto defaults = PLMUserDefaults::group();
  if (defaults->boolForKey(kPLMEnhancedCompatibility))
    PLMLogConsole("[PLMPacketTunnelProvider] Option 「Enhanced Compatibility」 is On.");
  if (VPNStatusHidden()) PLMLogConsole("[PLMPacketTunnelProvider] Option 「Excluded Routes 0.0.0.0/31」 is On.");
  PLMLogConsole("[PLMPacketTunnelProvider] Prefer outbound interface setting - {}.",
                defaults->integerForKey(kPLMBoundInterface));
}

void PLMPacketTunnelProvider::startTunnelWithOptions(const std::optional<PLMDictionary>& options,
                                                     StartCompletion completion) {
  {
    std::lock_guard guard(lock_);
    startCompletion_ = std::move(completion);
  }
  const uint64_t footprint = PLMSystemInfo::memoryUsedBytes();
  auto& configuration = PLMConfigurationManager::sharedManager();

  double databaseDate = 0;
  if (startRefused(options, &databaseDate)) return;

  PLMSystemInfo::maximizeFileDescriptorLimit();
  fallbackToRegularPathMonitor_ = false;
  armStartWatchdog();

  logStartFacts(footprint);
  PLMLogDebug("[PLMFileManager] Start purging temporary files.");
  PLMFileManager::removeContentsOfTemporaryDirectoryBeforeDate(std::nullopt, [](bool finished, int64_t count) {
    PLMLogDebug("[PLMFileManager] Purged {} temporary files, interrupted {}.", count, finished ? "NO" : "YES");
  });

  networkEnvironmentDetectionQueue_ = PLMDispatchQueue::serial(
      "com.ambrelio.pellumo.packet-tunnel-provider.network-environment-detection-queue", PLMQos::UserInitiated);
  watchMemoryPressure();
  configureSQLitePageCache();

  PLMLogConsole("[PLMPacketTunnelProvider] Starting tunnel...");
  PLMError reloadError;
  if (!configuration.reloadDefaultConfigurationWithError(&reloadError))
    return failStart(PLMVPNLastErrorConfiguration, reloadError, reloadError.localizedDescription());
  if (!openFilterDatabase(databaseDate)) return;

  {
    std::lock_guard guard(lock_);
    configurationReloadEvents_.clear();
    runningModeTrigger_ = configuration.general().runningModeTrigger();
  }
  networkEventMutableArray_.clear();

  if (!initializeLibraries()) return;

  if (!protocolStackDelegateQueue_)
    protocolStackDelegateQueue_ = PLMDispatchQueue::serial(
        "com.ambrelio.pellumo.packet-tunnel-provider.protocol-stack-delegate-queue", PLMQos::UserInitiated);
  createStacks();
  startMitM();

  if (services_.createSingletons) services_.createSingletons();
  createLocalProxyServers();
  if (PLMMEMHelper::isMemoryPoolAvailable()) detectMemoryUsage();

  prepareNetworkSettings();
  waitForFirstPath();
}

// Refusals: nothing is set up. The database date comes with the options.
bool PLMPacketTunnelProvider::startRefused(const std::optional<PLMDictionary>& options, double* databaseDate) {
  auto defaults = PLMUserDefaults::group();
  if (!options) {
    completeStart(PLMError(PLMVPNErrorDomain, -2, localized("PELLUMO_0316")));
    return true;
  }
  if (int64_t code = defaults->integerForKey(kPLMVPNLastErrorCode); code != 0) {
    completeStart(PLMError(PLMVPNErrorDomain, code, ""));
    return true;
  }
  *databaseDate = 0;
  if (auto it = options->find(kPLMGroupSuiteMessageKeyDatabaseDate); it != options->end())
    *databaseDate = it->second.doubleValue();
  if (*databaseDate <= 0) defaults->setBool(kPLMVPNIconHidden, false);
  if (!PLMConfigurationManager::sharedManager().canLoadDefaultConfiguration()) {
    completeStart(PLMError(PLMVPNErrorDomain, -2, ""));
    return true;
  }
  return false;
}

// A start that has not completed within the watchdog's time fails with a warning.
void PLMPacketTunnelProvider::armStartWatchdog() {
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  PLMDispatchQueue::global()->after(services_.startWatchdog, [weak] {
    auto self = weak.lock();
    if (!self || self->startCompletionDelivered()) return;
    PLMLogConsole("[PLMPacketTunnelProvider] Tunnel failed to start with reseaon timed out.");
    const std::string text = localized("PELLUMO_0278");
    self->storeFailureText(text);
    self->warningDisplayMessage(text, [](bool) {});
    self->completeStart(PLMError(PLMVPNErrorDomain, -1, text));
  });
}

// Free pages go back at every pressure change; the warning is logged at most every 4 seconds.
void PLMPacketTunnelProvider::watchMemoryPressure() {
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  lastMemoryWarningTimestamp_ = int64_t(PLMDate::now().unixSeconds());
  platform_->startMemoryPressureSource(networkEnvironmentDetectionQueue_, [weak](uint64_t level) {
    PLMMEMHelper::releaseFreePages();
    if (auto self = weak.lock()) {
      const int64_t now = int64_t(PLMDate::now().unixSeconds());
      if (now - self->lastMemoryWarningTimestamp_ < 4) return;
      self->lastMemoryWarningTimestamp_ = now;
      PLMLogWarning("[PLMLogHelper] Memory pressure condition has changed to level {}.", level);
    }
  });
}

// False when the start failed: a profile with too many duplicated filters, or filters
// that would not load.
bool PLMPacketTunnelProvider::openFilterDatabase(double databaseDate) {
  PLMMMDB::sharedDB();
  const int64_t duplicated = PLMRoutingServices::openFilterDatabase(databaseDate);
  if (duplicated >= (int64_t(1) << 31)) {
    PLMLogError("[PLMPacketTunnelProvider] Too many duplicated filters ({}), maybe wrong configured profile.",
                duplicated);
    failStart(PLMVPNLastErrorConfiguration,
              PLMError(PLMConfigurationErrorDomain, 19, localized("ERROR_CONFIGURATION_TOO_MANY_DUPLICATED_FILTERS")),
              fmt::format("{} {}", localized("PELLUMO_0310"), duplicated));
    return false;
  }
  if (duplicated == -1) {
    PLMLogError("[PLMPacketTunnelProvider] Load filter with error -1");
    const std::string text = localized("ERROR_CONFIGURATION_ERROR_LOADING_FILTERS");
    failStart(PLMVPNLastErrorConfiguration, PLMError(PLMConfigurationErrorDomain, 21, text), text);
    return false;
  }
  return true;
}

// False when the start failed: outside a Mac the engine cannot run without its memory pool.
bool PLMPacketTunnelProvider::initializeLibraries() {
  PLMMEMHelperInit();
  PLMOpenSSLInit();
  PLMSSLObjectInit();
  PLMJQWrapperInit();
  if (!PLMSystemInfo::isRunningOnMac() && !PLMMEMHelper::isMemoryPoolAvailable()) {
    PLMLogError("[PLMPacketTunnelProvider] Initialization failed. Try cleaning up storage then rebooting your device.");
    failStart(PLMVPNLastErrorMemoryPool, PLMError(PLMVPNErrorDomain, 4, ""), localized("PELLUMO_0646"));
    return false;
  }
  return true;
}

// The settings the stages apply, from the freshly loaded configuration.
void PLMPacketTunnelProvider::prepareNetworkSettings() {
  auto& configuration = PLMConfigurationManager::sharedManager();
  {
    std::lock_guard guard(lock_);
    suspendedSSIDs_ = configuration.general().suspendedSSIDs();
    enhancedCompatibilitySSIDs_ = configuration.general().enhancedCompatibilitySSIDs();
  }
  const auto included = configuration.general().includedRoutes();
  const auto excluded = configuration.general().excludedRoutes();
  const bool hidden = VPNStatusHidden();
  unsatisfied_ = PLMTunnelNetworkSettings::unsatisfiedSettings(excluded, hidden);
  satisfied_ = PLMTunnelNetworkSettings::satisfiedSettings(included, excluded, hidden);
  noDefaultRoute_ = PLMTunnelNetworkSettings::noDefaultRouteSettings(included, excluded);
}

// Stage 1 waits for the first network path.
void PLMPacketTunnelProvider::waitForFirstPath() {
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  initialPath_.reset();
  platform_->startPathMonitor(networkEnvironmentDetectionQueue_, [weak](const PLMNetworkPath& path) {
    auto self = weak.lock();
    if (!self || self->initialPath_) return;
    PLMLogDebug("[PLMPacketTunnelProvider] Network Path: {}", path.description());
    self->initialPath_ = path;
    self->services_.updateSSID([weak](std::optional<std::string>) {
      if (auto self = weak.lock()) self->initializeTunnelNetworkSettings();
    });
  });
}

void PLMPacketTunnelProvider::createStacks() {
  std::weak_ptr<PLMProtocolStackDelegate> delegate =
      std::static_pointer_cast<PLMProtocolStackDelegate>(shared_from_this());
  if (!tcpStack_) {
    auto tcp = PLMTCPStack::Services::engine();
    tcp.inspection = services_.inspection;
    const auto devices = platform_->packetDevices();
    // One shard per device queue beyond the first, each on a loop of its own with its
    // own TCP/IP stack and path; the once-a-second duties and the checker's requests
    // stay with the first. The engine's budgets of queued bytes are split among them.
    if (devices.size() > 1) {
      tcp.towardDeviceBudget /= devices.size();
      tcp.towardServerBudget /= devices.size();
    }
    std::vector<std::shared_ptr<PLMTCPStack>> shards;
    for (size_t i = 1; i < devices.size(); i++) {
      auto shard = tcp;
      shard.everySecond.clear();
      shard.everyFiveSeconds.clear();
      shard.checkerRequestInfo = nullptr;
      shard.queue = PLMDispatchQueue::loop("com.ambrelio.pellumo.data-parser.parser-queue-" + std::to_string(i));
      shards.push_back(PLMTCPStack::stackWithDelegate(delegate, protocolStackDelegateQueue_, std::move(shard)));
      shards.back()->setPacketDevice(devices[i]);
    }
    tcpStack_ = PLMTCPStack::stackWithDelegate(delegate, protocolStackDelegateQueue_, std::move(tcp));
    tcpStack_->setPacketDevice(devices.empty() ? nullptr : devices.front());
    tcpStack_->setShards(std::move(shards));
  }
  if (!udpStack_) udpStack_ = PLMUDPStack::stackWithDelegate(delegate, protocolStackDelegateQueue_, services_.udp);
  if (!icmpStack_) icmpStack_ = PLMICMPStack::stackWithDelegate(delegate, protocolStackDelegateQueue_);
  // DNS over TCP at the engine's DNS address is answered by the datagrams' DNS road.
  tcpStack_->setDNSAnswerer(
      [udp = std::weak_ptr<PLMUDPStack>(udpStack_)](PLMData query, std::function<void(std::optional<PLMData>)> reply) {
        if (auto stack = udp.lock()) return stack->answerStreamDNSQuery(std::move(query), std::move(reply));
        reply(std::nullopt);
      });
  // Servers that carry UDP over TCP take the TCP stack's path for it.
  auto udpPath = std::dynamic_pointer_cast<PLMUDPPath>(udpStack_->getCurrentOutboundPath());
  auto tcpPath = std::dynamic_pointer_cast<PLMTCPPath>(tcpStack_->getCurrentOutboundPath());
  if (udpPath && tcpPath) udpPath->updateUDPOverTCPPath(tcpPath);
}

void PLMPacketTunnelProvider::startMitM() {
  const bool enabled = PLMUserDefaults::group()->boolForKey(kPLMSettingsMitMEnabled);
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  tcpStack_->enableMitM(
      enabled,
      [weak, enabled](bool installed, bool trusted) {
        auto self = weak.lock();
        if (!self) return;
        if (enabled && (!installed || !trusted)) {
          const std::string text = localized(installed ? "PELLUMO_0143" : "PELLUMO_0142");
          if (installed)
            PLMLogError("[PLMPacketTunnelProvider] {}", text);
          else
            PLMLogError("[PLMPacketTunnelProvider] MitM {}", text);
          self->failAfterStart(PLMVPNLastErrorConfiguration, PLMError(PLMConfigurationErrorDomain, 18, text), text);
          return;
        }
        self->udpStack_->enableMitM(enabled, nullptr);
      },
      /*beforeTraffic=*/true);
}

std::string PLMPacketTunnelProvider::stopReasonText(int64_t reason) {
  static const char* const kTexts[] = {
      "no particular reason",
      "stopped by the user",
      "the engine failed",
      "no network is available",
      "the machine moved to another network the engine cannot follow",
      "the engine was switched off",
      "the authentication was cancelled",
      "the engine could not be configured",
      "the engine was idle for too long",
      "its saved tunnel configuration was switched off",
      "its saved tunnel configuration was removed",
      "another tunnel configuration took over",
      "the user logged out",
      "the active user changed",
      "the connection could not be made",
      "the machine went to sleep",
      "the engine is being updated",
      "an internal error of the engine",
  };
  if (reason >= 0 && reason < int64_t(std::size(kTexts))) return kTexts[reason];
  return "an unknown reason";
}

std::string PLMPacketTunnelProvider::startFailureText(const PLMError& error) {
  if (!error.message.empty()) return error.message;
  if (error.domain == PLMVPNErrorDomain && error.code == -2) return "the configuration cannot be read";
  if (error.domain == PLMVPNErrorDomain && error.code > 0)
    return "the last run stopped with an error that is still recorded (code " + std::to_string(error.code) +
           "); the application clears it once it has seen the engine stop";
  return "no reason was given (code " + std::to_string(error.code) + ")";
}

void PLMPacketTunnelProvider::stopTunnelWithReason(int64_t reason, std::function<void()> completion) {
  if (stopping_.exchange(true)) return;
  const bool started = tunnelStartCompletion_.exchange(false);
  PLMNotificationManager::removeScheduledNotification();
  if (reason == 5 || reason == 9 || reason == 11)
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierTunnelDisabled, localized("TITLE_WARNING_TEXT"),
                                             localized("PELLUMO_0740"), localized("PELLUMO_0742"));
  PLMLogConsole("[PLMPacketTunnelProvider] Tunnel stopped: {} (stop reason {}).", stopReasonText(reason), reason);
  // The live flows end first: the ports' stop closes their clients' flows as well, which
  // would then end without the stop as their reason. The dumps after the flows' ends
  // wait for the rest of this call too.
  struct Gate {
    std::atomic<int> left{2};
    std::function<void()> next;
  };
  auto gate = std::make_shared<Gate>();
  auto pass = [gate] {
    if (gate->left.fetch_sub(1) == 1) gate->next();
  };
  if (started) endLiveFlows(pass);
  stopLocalProxyServers();
  PLMUserDefaults::group()->removeObjectForKey(kPLMVPNStartDate);
  platform_->stopObservingDefaultPath();
  platform_->cancelPathMonitor();

  auto platform = platform_;
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  auto finish = [platform, resolver, completion = std::move(completion)] {
    auto end = [platform, completion] {
      PLMDispatchQueue::main()->async([platform, completion] {
        PLMLogHelper::defaultHelper().removeAllLoggers();
        if (completion) completion();
        platform->endProcess(0);
      });
    };
    // The DNS cache file is written behind the lookups: the answers still waiting go in
    // before the process ends.
    if (!resolver) return end();
    resolver->flushCacheFile(end);
  };
  // A stop before the start completed has nothing to write down, but still finishes:
  // the platform waits for its completion and the process must end.
  if (!started) {
    completeStart(PLMError(PLMVPNErrorDomain, -1, "The tunnel stopped before it started."));
    finish();
    return;
  }
  auto dumpLatencyResults = [finish](bool) { PLMRoutingServices::dumpLatencyBenchmarkResults([finish] { finish(); }); };
  gate->next = [addressPool = services_.udp.addressPool, dumpLatencyResults] {
    if (addressPool)
      addressPool().dumpTunnelAddressPoolWithCompletionHandler(dumpLatencyResults);
    else
      dumpLatencyResults(true);
  };
  pass();
}

void PLMPacketTunnelProvider::endLiveFlows(std::function<void()> then) {
  // The UDP path first: a session carried over TCP then ends as a UDP session, not as
  // the TCP flow under it. Each TCP path goes with its shard's stack.
  std::shared_ptr<PLMOutboundPath> udpPath = udpStack_ ? udpStack_->getCurrentOutboundPath() : nullptr;
  std::vector<std::shared_ptr<PLMTCPStack>> stacks;
  if (tcpStack_) {
    stacks.push_back(tcpStack_);
    stacks.insert(stacks.end(), tcpStack_->shards().begin(), tcpStack_->shards().end());
  }
  const auto& endConnections = PLMTunnelScriptHooks::hooks().endConnectionsForStop;
  // The engine's own connections too: the latency checks in flight and, above the
  // engine, the HTTP backend's.
  const size_t total = stacks.size() + (udpPath ? 1 : 0) + 1 + (endConnections ? 1 : 0);
  struct Round {
    std::atomic<size_t> pathsLeft{0};
    std::atomic<bool> over{false};
    std::function<void()> then;
  };
  auto round = std::make_shared<Round>();
  round->pathsLeft = total;
  round->then = std::move(then);
  const auto started = std::chrono::steady_clock::now();
  auto finishOnce = [round, started, total](bool inTime) {
    if (round->over.exchange(true)) return;
    if (!inTime) {
      const size_t left = round->pathsLeft.load();
      if (left > 0)
        PLMLogWarning(
            "[PLMPacketTunnelProvider] {} of {} paths did not end their flows in time: their ends are not "
            "written.",
            left, total);
      else
        PLMLogWarning(
            "[PLMPacketTunnelProvider] The request log did not commit the flows' ends in time: some are not "
            "written.");
    } else {
      PLMLogDebug(
          "[PLMPacketTunnelProvider] The live flows ended and their rows were written in {} ms.",
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    }
    // Moved out: whatever still holds the round (a late path) holds no part of the stop.
    auto next = std::move(round->then);
    next();
  };
  auto commit = [finishOnce] {
    // Off the paths' queues: the log's queue may be busy with a batch.
    PLMDispatchQueue::global()->async([finishOnce] {
      PLMRequestLogManager::sharedManager().waitForQueuedWrites();
      finishOnce(true);
    });
  };
  PLMDispatchQueue::global()->after(kStopFlowEndsLimit, [finishOnce] { finishOnce(false); });
  if (total == 0) return commit();
  auto oneDone = [round, commit] {
    if (round->pathsLeft.fetch_sub(1) == 1) commit();
  };
  const std::string reason = PLMOutboundConnectionErrorTunnelStopped;
  PLMURLChecker::sharedChecker()->shutdownAllCheckers(reason, oneDone);
  if (endConnections) endConnections(reason, oneDone);
  if (udpPath) udpPath->closeAllOutboundConnectionsWithReason(reason, oneDone);
  for (const auto& stack : stacks) {
    // Then the device's connections are reset, on the same loop behind the path's news
    // of those ends: once the device is gone nothing would tell a client that only
    // reads, and it would wait for ever. A reset first would have the path hear of it
    // as an ordinary close, before the stop's reason is written.
    auto reset = [weak = std::weak_ptr<PLMTCPStack>(stack), oneDone] {
      auto stack = weak.lock();
      if (!stack) return oneDone();
      stack->resetConnectionsForStop(oneDone);
    };
    if (auto path = stack->getCurrentOutboundPath())
      path->closeAllOutboundConnectionsWithReason(reason, reset);
    else
      reset();
  }
}
