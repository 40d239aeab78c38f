// The two stages that complete the start: first no settings at all (the platform shows
// the tunnel as connected and the system's own DNS servers can be read), then, once the
// resolver has taken those servers, the satisfied or no-default-route settings, after
// which packets are read.
#include "config/PLMConfigurationManager.h"
#include "dns/PLMDomainResolver.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"
#include "tunnel/PLMPacketTunnelProvider.h"
#include "tunnel/PLMRoutingServices.h"
#include "tunnel/PLMTunnelLogText.h"
#include "tunnel/PLMTunnelMap.h"
#include "tunnel/PLMTunnelScriptHooks.h"

// IPv4 without link-local, loopback and the tunnel's own DNS address; IPv6 without
// the unspecified and link-local ranges.
std::vector<std::string> PLMPacketTunnelProvider::filteredIPv4DNS(const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers)
    if (PLMIPHelper::isIPv4Address(s) && s.rfind("169.", 0) != 0 && s.rfind("127.", 0) != 0 && s != "198.19.0.3")
      out.push_back(s);
  return out;
}

std::vector<std::string> PLMPacketTunnelProvider::filteredIPv6DNS(const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers)
    if (PLMIPHelper::isIPv6Address(s) && s.rfind("::", 0) != 0 && s.rfind("fe80:", 0) != 0) out.push_back(s);
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> PLMPacketTunnelProvider::splitDNS(
    const std::vector<std::string>& servers) {
  return {filteredIPv4DNS(servers), filteredIPv6DNS(servers)};
}

void PLMPacketTunnelProvider::initializeTunnelNetworkSettings() {
  tunnelNetworkSettingsIsNil_ = true;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  platform_->setTunnelNetworkSettings(std::nullopt, [weak](std::optional<PLMError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, error] {
      if (auto self = weak.lock()) self->stageOneApplied(error);
    });
  });
}

void PLMPacketTunnelProvider::stageOneApplied(const std::optional<PLMError>& error) {
  // The platform answered the first stage before the watchdog gave up on the start.
  if (!startCompletionDelivered()) PLMLogConsole("[PLMPacketTunnelProvider] Tunnel started.");
  if (stopping_) return;
  if (error) {
    PLMLogError("[PLMPacketTunnelProvider] Update tunnel network settings with error {}", error->message);
    failStart(PLMVPNLastErrorNetworkSettings, *error, error->localizedDescription());
    return;
  }
  auto defaults = PLMUserDefaults::group();
  defaults->setObject(kPLMVPNStartDate, PLMDate::now());
  PLMLogInfo("[PLMPacketTunnelProvider] Update tunnel network settings completed - stage 1.");
  completeStart(std::nullopt);
  defaults->setInteger(kPLMVPNLastErrorCode, 0);
  if (const auto& started = PLMTunnelScriptHooks::hooks().started) started();

  auto& interfaces = PLMInterfaceManager::sharedManager();
  const PLMNetworkPath path = platform_->defaultPath();
  std::vector<std::string> IPv4, IPv6;
  if (path.dnsServers.empty()) {
    std::tie(IPv4, IPv6) = services_.systemDNS();
  } else {
    std::tie(IPv4, IPv6) = splitDNS(path.dnsServers);
  }
  const auto SSID = interfaces.currentSSID();
  auto event = std::make_shared<PLMNetworkEvent>(PLMNetworkEvent::networkEventWithPath(path, IPv4, IPv6, SSID));
  if (event->preferInterfaceName) interfaces.updatePreferInterfaceName(*event->preferInterfaceName);
  if (event->cellularInterfaceName) interfaces.updateCellularInterfaceName(*event->cellularInterfaceName);
  interfaces.updateGatewayIPv4(event->gatewayIPv4);
  interfaces.updateGatewayIPv6(event->gatewayIPv6);
  event->cellularAddress = interfaces.updateCellularAddress();
  event->systemIPv4DNSCount = int32_t(IPv4.size());
  event->systemIPv6DNSCount = int32_t(IPv6.size());
  PLMLogInfo("[PLMPacketTunnelProvider] The system DNS: IPv4 {}, IPv6 {}.", plm_logListText(IPv4),
             plm_logListText(IPv6));
  bool enhanced = defaults->boolForKey(kPLMEnhancedCompatibility);
  if (!enhanced && event->SSID) {
    std::lock_guard guard(lock_);
    enhanced = std::find(enhancedCompatibilitySSIDs_.begin(), enhancedCompatibilitySSIDs_.end(), *event->SSID) !=
               enhancedCompatibilitySSIDs_.end();
  }
  lastNetworkEvent_ = event;
  if (event->isSatisfied()) lastSatisfiedNetworkEvent_ = event;

  PLMRoutingServices::updateSSID(SSID);
  PLMLogInfo("[PLMPacketTunnelProvider] Current network status {}.", path.description());
  auto resolver = services_.udp.resolver ? services_.udp.resolver() : nullptr;
  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  auto applyStageTwo = [weak, enhanced] {
    auto self = weak.lock();
    if (!self) return;
    self->networkEnvironmentDetectionQueue_->async([weak, enhanced] {
      auto self = weak.lock();
      if (!self) return;
      self->tunnelNetworkSettingsIsNil_ = false;
      self->applySatisfiedSettings(enhanced, [weak](std::optional<PLMError> error) {
        auto self = weak.lock();
        if (!self) return;
        self->networkEnvironmentDetectionQueue_->async([weak, error] {
          if (auto self = weak.lock()) self->stageTwoApplied(error);
        });
      });
    });
  };
  if (!resolver) return applyStageTwo();
  resolver->updateSSID(SSID, [](bool) {});
  resolver->reloadDNSServers(
      IPv4, IPv6, [applyStageTwo](bool, std::vector<std::string>, std::vector<std::string>) { applyStageTwo(); });
}

void PLMPacketTunnelProvider::applySatisfiedSettings(bool enhancedCompatibility,
                                                     std::function<void(std::optional<PLMError>)> completion) {
  if (enhancedCompatibility) PLMLogInfo("[PLMPacketTunnelProvider] Enhanced Compatibility is Active.");
  platform_->setTunnelNetworkSettings(enhancedCompatibility ? noDefaultRoute_ : satisfied_, std::move(completion));
}

void PLMPacketTunnelProvider::stageTwoApplied(const std::optional<PLMError>& error) {
  if (stopping_) return;
  if (error) {
    PLMLogError("[PLMPacketTunnelProvider] Update tunnel network settings with error {}", error->message);
    failAfterStart(PLMVPNLastErrorNetworkSettings, *error, error->localizedDescription());
    return;
  }
  PLMLogInfo("[PLMPacketTunnelProvider] Update tunnel network settings completed - stage 2.");
  PLMLogInfo("[PLMPacketTunnelProvider] Current network status {}.", platform_->defaultPath().description());
  const int64_t MTU = PLMInterfaceManager::mtuOfAddress(kPLMTunnelInterfaceAddress);
  if (MTU >= 1 && MTU <= 3999) PLMLogDebug("[PLMPacketTunnelProvider] Effective MTU {}.", MTU);
  if (MTU >= 1) udpStack_->updateTunnelMTU(int32_t(MTU));
  tunnelStartCompletion_ = true;
  hasValidInterface_ = true;
  PLMInterfaceManager::sharedManager().updateTunnelInterfaceNameWithTunnelIP(std::string(kPLMTunnelInterfaceAddress));

  std::weak_ptr<PLMPacketTunnelProvider> weak = weakSelf();
  PLMDispatchQueue::global()->after(services_.packetReadDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->readPacketFlow();
    self->startLocalProxyServers();
  });
  platform_->setPathMonitorHandler([weak](const PLMNetworkPath& path) {
    if (auto self = weak.lock()) self->pathMonitorFallbackUpdate(path);
  });
  platform_->observeDefaultPath(networkEnvironmentDetectionQueue_, [weak](const PLMNetworkPath& path) {
    if (auto self = weak.lock()) self->defaultPathChanged(path);
  });
}
