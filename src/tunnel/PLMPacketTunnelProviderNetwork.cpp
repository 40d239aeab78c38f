// Network changes: every new path becomes a network event; after 3 seconds of quiet the
// newest is handled: it may switch the outbound mode by the running-mode trigger,
// clear the settings on a suspended Wi-Fi, and when the system DNS must be learned
// again it reloads the resolver, re-applies the settings and closes the TCP
// connections of the old network.
#include <algorithm>
#include <set>

#include "config/PLMConfigurationManager.h"
#include "dns/PLMDomainResolver.h"
#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMNotificationManager.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTCPStack.h"
#include "tunnel/PLMTunnelLogText.h"
#include "tunnel/PLMTunnelScriptHooks.h"

namespace {

constexpr auto kEnvironmentRefreshDelay = std::chrono::seconds(3);

bool contains(const std::vector<std::string>& list, const std::optional<std::string>& item) {
  return item && std::find(list.begin(), list.end(), *item) != list.end();
}

bool differAsSets(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::set<std::string>(a.begin(), a.end()) != std::set<std::string>(b.begin(), b.end());
}

std::string nowText() {
  static const PLMDateFormatter formatter("yyyy'-'MM'-'dd' 'HH':'mm':'ss", "en_GB");
  return formatter.stringFromDate(PLMDate::now());
}

}  // namespace

std::shared_ptr<const PLMNetworkEvent> PLMPacketTunnelProvider::lastNetworkEvent() {
  if (!networkEnvironmentDetectionQueue_) return nullptr;
  return networkEnvironmentDetectionQueue_->syncValue(
      [this]() -> std::shared_ptr<const PLMNetworkEvent> { return lastNetworkEvent_; });
}

// ---- sources of path events

void PLMPacketTunnelProvider::defaultPathChanged(const PLMNetworkPath& path) {
  if (fallbackToRegularPathMonitor_) return;
  PLMLogDebug("[PLMPacketTunnelProvider] Network changes event received.");
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  services_.updateSSID([weak, path](std::optional<std::string> SSID) {
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, path, SSID] {
      auto self = weak.lock();
      if (!self) return;
      std::optional<std::vector<std::string>> IPv4, IPv6;
      if (path.status == PLMNetworkPath::Satisfied) {
        auto [v4, v6] = splitDNS(path.dnsServers);
        if (!v4.empty() || !v6.empty()) IPv4 = std::move(v4), IPv6 = std::move(v6);
      }
      self->handlePathEvent(path, std::move(IPv4), std::move(IPv6), SSID);
    });
  });
}

void PLMPacketTunnelProvider::pathMonitorFallbackUpdate(const PLMNetworkPath& path) {
  if (!fallbackToRegularPathMonitor_) return;
  PLMLogDebug("[PLMPacketTunnelProvider] Network changes event (legacy) received.");
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  services_.updateSSID([weak, path](std::optional<std::string> SSID) {
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, path, SSID] {
      if (auto self = weak.lock()) self->handlePathEvent(path, std::nullopt, std::nullopt, SSID);
    });
  });
}

void PLMPacketTunnelProvider::handlePathEvent(const PLMNetworkPath& path, std::optional<std::vector<std::string>> IPv4,
                                              std::optional<std::vector<std::string>> IPv6,
                                              std::optional<std::string> SSID) {
  auto event = std::make_shared<PLMNetworkEvent>(PLMNetworkEvent::networkEventWithPath(path, IPv4, IPv6, SSID));
  hasValidInterface_ = event->pathHasValidInterface;
  auto& interfaces = PLMInterfaceManager::sharedManager();
  if (event->preferInterfaceName) interfaces.updatePreferInterfaceName(*event->preferInterfaceName);
  if (event->cellularInterfaceName) interfaces.updateCellularInterfaceName(*event->cellularInterfaceName);
  interfaces.updateGatewayIPv4(event->gatewayIPv4);
  interfaces.updateGatewayIPv6(event->gatewayIPv6);
  const bool wasEmpty = networkEventMutableArray_.empty();
  networkEventMutableArray_.push_back(std::move(event));
  if (!wasEmpty) return;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  networkEnvironmentDetectionQueue_->after(services_.eventSettleTime, [weak] {
    if (auto self = weak.lock()) self->handleNetworkEvent();
  });
}

// ---- handling

void PLMPacketTunnelProvider::networkEventDone() {
  if (!networkEventMutableArray_.empty()) networkEventMutableArray_.erase(networkEventMutableArray_.begin());
  if (!networkEventMutableArray_.empty()) handleNetworkEvent();
}

void PLMPacketTunnelProvider::networkUpdateOutboundMode(uint64_t mode) {
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, int64_t(mode));
  PLMRoutingServices::updateOutboundMode(int64_t(mode), [] {});
}

void PLMPacketTunnelProvider::handleNetworkEvent() {
  if (networkEventMutableArray_.empty() || stopping_) return;
  if (networkEventMutableArray_.size() > 1) {
    std::vector<std::string> dropped;
    for (size_t i = 0; i + 1 < networkEventMutableArray_.size(); i++)
      dropped.push_back(networkEventMutableArray_[i]->eventID);
    PLMLogDebug("[PLMPacketTunnelProvider] Ignore expired events {}.", plm_logListText(dropped));
    networkEventMutableArray_.erase(networkEventMutableArray_.begin(), networkEventMutableArray_.end() - 1);
  }
  std::shared_ptr<PLMNetworkEvent> E = networkEventMutableArray_.front();
  std::shared_ptr<PLMNetworkEvent> P = lastSatisfiedNetworkEvent_;
  lastNetworkEvent_ = E;
  if (E->isSatisfied()) lastSatisfiedNetworkEvent_ = E;

  auto& interfaces = PLMInterfaceManager::sharedManager();
  std::optional<std::string> N;
  if (E->cellular) {
    interfaces.updateSSIDWithNil();
    E->cellularAddress = interfaces.updateCellularAddress();
  } else {
    N = E->SSID;
  }
  const bool C = E->cellular;

  switch (E->pathStatus) {
    case PLMNetworkPath::Satisfied:
      break;
    case PLMNetworkPath::Invalid:
      PLMLogInfo("[PLMPacketTunnelProvider] Network path status changed to invalid {}.", E->eventID);
      return networkEventDone();
    case PLMNetworkPath::Unsatisfied:
      PLMLogInfo("[PLMPacketTunnelProvider] Network path status changed to unsatisfied {}.", E->eventID);
      return networkEventDone();
    case PLMNetworkPath::Satisfiable:
      PLMLogInfo("[PLMPacketTunnelProvider] Network path status changed to satisfiable {}.", E->eventID);
      return networkEventDone();
    default:
      PLMLogInfo("[PLMPacketTunnelProvider] Network path status changed to status {} {}.", E->pathStatus, E->eventID);
      return networkEventDone();
  }
  PLMLogInfo("[PLMPacketTunnelProvider] Network path status changed to satisfied {}.", E->eventID);
  if (!N && !E->cellular) E->cellular = true;  // a wired path without a name counts as cellular

  auto defaults = PLMUserDefaults::group();
  if (networkChangedBetween(P, *E)) {
    if (const auto& networkChanged = PLMTunnelScriptHooks::hooks().networkChanged) networkChanged(N);
    applyRunningModeTrigger(*E, N, C);
  }

  std::vector<std::string> suspended, enhancedList;
  {
    std::lock_guard guard(lock_);
    suspended = suspendedSSIDs_;
    enhancedList = enhancedCompatibilitySSIDs_;
  }
  if (contains(suspended, N)) return suspendForSSID(*N);
  const bool enhanced = defaults->boolForKey(kPLMEnhancedCompatibility) || contains(enhancedList, N);

  // S: same network, only its DNS changed.
  bool S = false;
  if (!systemDNSNeedsUpdate(P, *E, N, &S)) {
    E->systemIPv4DNSCount = P->systemIPv4DNSCount;
    E->systemIPv6DNSCount = P->systemIPv6DNSCount;
    interfaces.updateNetworkEnvironment();
    networkEnvironmentDetectionQueue_->after(kEnvironmentRefreshDelay,
                                             [] { PLMInterfaceManager::sharedManager().updateNetworkEnvironment(); });
    return networkEventDone();
  }
  updateSystemDNS(E, N, S, C, enhanced);
}

// A satisfied path changed network: the first one, a switch between Wi-Fi and cellular,
// another SSID, or another cellular address.
bool PLMPacketTunnelProvider::networkChangedBetween(const std::shared_ptr<PLMNetworkEvent>& P,
                                                    const PLMNetworkEvent& E) {
  if (!P) return true;
  if (P->cellular != E.cellular) return true;
  if (!P->cellular && !E.cellular) return P->SSID && E.SSID && *P->SSID != *E.SSID;
  return P->cellularAddress && E.cellularAddress && *P->cellularAddress != *E.cellularAddress;
}

// After a network change (not in the first seconds of a start): the notice of the new
// network, and the outbound mode the running-mode trigger gives it.
void PLMPacketTunnelProvider::applyRunningModeTrigger(const PLMNetworkEvent& E, const std::optional<std::string>& N,
                                                      bool C) {
  auto defaults = PLMUserDefaults::group();
  const uint64_t currentMode = uint64_t(defaults->integerForKey(kPLMOutboundMode));
  const PLMValue startDate = defaults->objectForKey(kPLMVPNStartDate);
  const auto* date = startDate.date();
  if (!date || PLMDate::now().secondsSinceReferenceDate - date->secondsSinceReferenceDate <= 5) {
    PLMLogDebug("[PLMPacketTunnelProvider] Skip notifying network change event.");
    return;
  }
  PLMRunningMode trigger;
  {
    std::lock_guard guard(lock_);
    trigger = runningModeTrigger_;
  }
  std::optional<uint64_t> state;
  if (N) {
    auto entry = trigger.SSIDState().find(*N);
    state = entry != trigger.SSIDState().end() ? entry->second : trigger.cheapState();
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork,
                                             PLMLanguageManager::text("PELLUMO_0284"),
                                             PLMLanguageManager::text("PELLUMO_0285") + ", " + *N,
                                             PLMLanguageManager::text("PELLUMO_0290") + " " + nowText());
  } else if (C) {
    state = trigger.expensiveState();
    std::string subtitle = PLMLanguageManager::text("PELLUMO_0286");
    if (E.cellularAddress) subtitle += ", " + *E.cellularAddress;
    PLMNotificationManager::postNotification(kPLMNotificationIdentifierNetwork,
                                             PLMLanguageManager::text("PELLUMO_0284"), subtitle,
                                             PLMLanguageManager::text("PELLUMO_0290") + " " + nowText());
  }
  if (!state || *state == 0) return;
  const uint64_t mode = PLMRunningMode::outboundModeFromRunningModeState(*state);
  if (mode == currentMode) return;
  networkUpdateOutboundMode(mode);
  static const char* const kLines[] = {"all direct", "all proxy", "based on filter"};
  static const char* const kKeys[] = {"PELLUMO_0034", "PELLUMO_0033", "PELLUMO_0035"};
  const size_t i = std::min<uint64_t>(mode, 2);
  PLMLogInfo("[PLMPacketTunnelProvider] current running mode changed to {} by running mode trigger.", kLines[i]);
  const std::string key = PLMLanguageManager::text(kKeys[i]);
  PLMNotificationManager::postNotification(kPLMNotificationIdentifierInfo, PLMLanguageManager::text("PELLUMO_0036"),
                                           N ? *N + " " + key : key, PLMLanguageManager::text("PELLUMO_0446"));
}

// A suspended SSID: the tunnel's network settings are cleared until another network.
void PLMPacketTunnelProvider::suspendForSSID(const std::string& N) {
  PLMLogInfo("[PLMPacketTunnelProvider] Suspended SSID {}, clear tunnel network settings.", N);
  PLMRoutingServices::updateSSID(N);
  tunnelNetworkSettingsIsNil_ = true;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  platform_->setTunnelNetworkSettings(std::nullopt, [weak, N](std::optional<PLMError> error) {
    if (error)
      PLMLogError(
          "[PLMPacketTunnelProvider] Update tunnel network settings for suspended SSID {}, path status error {}.", N,
          error->message);
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak] {
      if (auto self = weak.lock()) self->networkEventDone();
    });
  });
}

// Whether the system DNS has to be learned again; `sameNetwork` when only the DNS of the
// same network changed.
bool PLMPacketTunnelProvider::systemDNSNeedsUpdate(const std::shared_ptr<PLMNetworkEvent>& P, const PLMNetworkEvent& E,
                                                   const std::optional<std::string>& N, bool* sameNetwork) {
  bool update = false, S = false;
  if (!P) {
    update = true;
  } else if (E.cellular && !P->cellular) {
    update = true;
  } else if (!E.cellular && N) {
    if (!P->SSID || *P->SSID != *N)
      update = true;
    else
      update = P->systemIPv4DNSCount == 0 && P->systemIPv6DNSCount == 0 && E.pathHasDNS;
  } else if (!E.cellular) {
    update = true;
  } else {
    const auto& p4 = P->defaultIPv4DNSServers;
    const auto& p6 = P->defaultIPv6DNSServers;
    const auto& e4 = E.defaultIPv4DNSServers;
    const auto& e6 = E.defaultIPv6DNSServers;
    const bool p4Empty = !p4 || p4->empty(), p6Empty = !p6 || p6->empty();
    const bool e4Empty = !e4 || e4->empty(), e6Empty = !e6 || e6->empty();
    if ((p4Empty && !e4Empty) || (p6Empty && !e6Empty) || (!p4Empty && !e4Empty && differAsSets(*p4, *e4)) ||
        (!p6Empty && !e6Empty && differAsSets(*p6, *e6))) {
      update = true, S = true;
    } else {
      update = P->systemIPv4DNSCount == 0 && P->systemIPv6DNSCount == 0 && E.pathHasDNS;
    }
  }

  *sameNetwork = S;
  return update;
}

void PLMPacketTunnelProvider::updateSystemDNS(const std::shared_ptr<PLMNetworkEvent>& E,
                                              const std::optional<std::string>& N, bool S, bool C, bool enhanced) {
  PLMLogInfo("[PLMPacketTunnelProvider] Updating system DNS is required.");
  PLMRoutingServices::updateSSID(N);
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  if (E->defaultIPv4DNSServers && E->defaultIPv6DNSServers) {
    takeSystemDNS(E, N, *E->defaultIPv4DNSServers, *E->defaultIPv6DNSServers, -1, [weak, S, C, enhanced] {
      auto self = weak.lock();
      if (!self) return;
      self->reapplySettings(enhanced, [weak, S, C](bool applied) {
        auto self = weak.lock();
        if (self && applied && !S && self->tcpStack_)
          self->tcpStack_->closeAllConnectionsForNetworkChangedToCellular(C);
      });
    });
    return;
  }
  // Nothing to learn under the unsatisfied settings: the resolver is read once and taken
  // at once (naming only the tunnel, the resolver keeps the servers it saw before).
  if (!platform_->systemDNSFollowsTunnelSettings()) return relearnSystemDNS(E, N, enhanced, 0);
  platform_->setIncludeAllNetworks(true);
  tunnelNetworkSettingsIsNil_ = false;
  platform_->setTunnelNetworkSettings(unsatisfied_, [weak, E, N, enhanced](std::optional<PLMError> error) {
    if (error)
      PLMLogError("[PLMPacketTunnelProvider] Update tunnel network settings for changing path status with error {}.",
                  error->message);
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, E, N, enhanced] {
      if (auto self = weak.lock()) self->relearnSystemDNS(E, N, enhanced, 0);
    });
  });
}

// The path's own servers when it has some; else the resolver state, read again (a few
// times, apart, where the platform's resolver follows the tunnel's settings) while it
// still names the tunnel's own DNS address, then taken as it is.
void PLMPacketTunnelProvider::relearnSystemDNS(const std::shared_ptr<PLMNetworkEvent>& E,
                                               const std::optional<std::string>& N, bool enhanced, int attempt) {
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  auto finish = [weak, enhanced] {
    auto self = weak.lock();
    if (!self) return;
    self->reapplySettings(enhanced, [weak](bool applied) {
      auto self = weak.lock();
      if (self && applied) self->platform_->setIncludeAllNetworks(false);
    });
  };
  if (attempt == 0) {
    auto [IPv4, IPv6] = splitDNS(platform_->defaultPath().dnsServers);
    if (!IPv4.empty() || !IPv6.empty()) return takeSystemDNS(E, N, std::move(IPv4), std::move(IPv6), 0, finish);
  }
  auto [IPv4, IPv6] = services_.systemDNS();
  const bool ownAddressListed = std::find(IPv4.begin(), IPv4.end(), "198.19.0.3") != IPv4.end();
  const int attempts = platform_->systemDNSFollowsTunnelSettings() ? services_.relearnAttempts : 1;
  if (ownAddressListed && attempt + 1 < attempts) {
    networkEnvironmentDetectionQueue_->after(services_.relearnInterval, [weak, E, N, enhanced, attempt] {
      if (auto self = weak.lock()) self->relearnSystemDNS(E, N, enhanced, attempt + 1);
    });
    return;
  }
  if (ownAddressListed && attempts > 1)
    PLMLogWarning(
        "[PLMPacketTunnelProvider] The system DNS still names the tunnel after {} reads; going on without it.",
        attempt + 1);
  // Naming the tunnel alone, the list reaches the resolver as read: it then keeps the
  // servers it saw before instead of having none to relay to.
  std::vector<std::string> taken = filteredIPv4DNS(IPv4);
  if (ownAddressListed && taken.empty()) taken.push_back(kPLMDomainResolverOwnAddress);
  takeSystemDNS(E, N, std::move(taken), filteredIPv6DNS(IPv6), attempt, finish);
}

void PLMPacketTunnelProvider::takeSystemDNS(const std::shared_ptr<PLMNetworkEvent>& E,
                                            const std::optional<std::string>& N, std::vector<std::string> IPv4,
                                            std::vector<std::string> IPv6, int circles, std::function<void()> then) {
  E->systemIPv4DNSCount = int32_t(filteredIPv4DNS(IPv4).size());
  E->systemIPv6DNSCount = int32_t(IPv6.size());
  PLMLogInfo("[PLMPacketTunnelProvider] The system DNS: IPv4 {}, IPv6 {}.", plm_logListText(IPv4),
             plm_logListText(IPv6));
  if (circles >= 0) PLMLogInfo("[PLMPacketTunnelProvider] Circling times({}) for getting system DNS.", circles);
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  auto continueOnQueue = [weak, then] {
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, then] {
      if (weak.lock()) then();
    });
  };
  if (!resolver) return continueOnQueue();
  resolver->updateSSID(N, [](bool) {});
  resolver->reloadDNSServers(
      std::move(IPv4), std::move(IPv6),
      [continueOnQueue](bool, std::vector<std::string>, std::vector<std::string>) { continueOnQueue(); });
}

void PLMPacketTunnelProvider::reapplySettings(bool enhanced, std::function<void(bool)> done) {
  tunnelNetworkSettingsIsNil_ = false;
  if (enhanced) PLMLogInfo("[PLMPacketTunnelProvider] Enhanced Compatibility is Active.");
  PLMLogDebug("[PLMPacketTunnelProvider] Update tunnel network settings for changed path.");
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  platform_->setTunnelNetworkSettings(
      enhanced ? noDefaultRoute_ : satisfied_, [weak, done](std::optional<PLMError> error) {
        if (error)
          PLMLogError(
              "[PLMPacketTunnelProvider] Update tunnel network settings for changing satisfied path status with error "
              "{}.",
              error->message);
        auto self = weak.lock();
        if (!self) return;
        if (!error) self->startLocalProxyServers();
        self->networkEnvironmentDetectionQueue_->async([weak, done, applied = !error] {
          auto self = weak.lock();
          if (!self) return;
          if (done) done(applied);
          self->networkEventDone();
        });
      });
}
