#include "paths/PLMPathServices.h"

#include <mutex>

#include "dns/PLMDomainResolver.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMSystemInfo.h"
#include "foundation/PLMTunnelAddressPool.h"
#include "routing/PLMEngineDomainResolver.h"
#include "routing/PLMPolicyManager.h"
#include "routing/PLMSystemDomainResolver.h"

namespace {

std::mutex& echoMutex() {
  static std::mutex mutex;
  return mutex;
}

PLMPathServices::EchoScriptResponse& echoResponder() {
  static PLMPathServices::EchoScriptResponse& responder = *new PLMPathServices::EchoScriptResponse();
  return responder;
}

}  // namespace

PLMPathServices PLMPathServices::standard() {
  PLMPathServices s;
  s.filterLookup = [](const std::string& target, const std::optional<std::string>& headerHost,
                      const std::optional<std::string>& userAgent, FilterPtr specificFilter,
                      PLMFilterManager::LookupCompletion completion) {
    // Answered on the asking thread when the rules in memory can: the shards decide
    // their new flows side by side, without the manager's queue.
    PLMFilterManager::sharedManager().filterForTargetAddressHere(target, headerHost, userAgent,
                                                                 std::move(specificFilter), std::move(completion));
  };
  s.policyRoute = [](const std::string& target, FilterPtr filter, std::function<void(PLMPolicyRoute)> done) {
    // A filter naming a server or direct/reject is routed on the asking thread too.
    PLMPolicyManager::defaultManager().policyRouteHere(target, std::move(filter), std::move(done));
  };
  s.filterLookupNow = [](const std::string& target, const std::optional<std::string>& headerHost,
                         const std::optional<std::string>& userAgent, const FilterPtr& specificFilter) {
    return PLMFilterManager::sharedManager().filterForTargetAddressNow(target, headerHost, userAgent, specificFilter);
  };
  s.policyRouteNow = [](const PLMFilter* filter) { return PLMPolicyManager::defaultManager().policyRouteNow(filter); };
  s.fetchServer = [](const std::string& tag) { return PLMPolicyManager::defaultManager().fetchServerWithTag(tag); };
  s.recheckPolicy = [](const std::string& policyName, ServerPtr server, std::function<void(bool)> completion) {
    PLMPolicyManager::defaultManager().updatePolicy(
        policyName, std::move(server),
        [completion = std::move(completion)](bool finished, std::optional<std::string>, int32_t) {
          if (completion) completion(finished);
        });
  };
  const bool engine = PLMSystemInfo::isPacketTunnelExtensionApp();
  if (engine) {
    s.resolver = std::make_shared<PLMEngineDomainResolver>();
    s.updateFastestConnectedIP = [](const std::string& address, const std::string& domain) {
      PLMDomainResolver::defaultResolver()->updateFastestConnectedIP(address, domain);
    };
    s.removeFailedFastestConnectedIP = [](const std::string& address, const std::string& domain) {
      PLMDomainResolver::defaultResolver()->removeFailedFastestConnectedIP(address, domain);
    };
    s.domainForTunnelIP = [](const std::string& address) -> std::optional<std::string> {
      if (!PLMTunnelAddressPool::isTunnelAddress(address)) return std::nullopt;
      return PLMTunnelAddressPool::defaultPool().domainForTunnelIP(address);
    };
  } else {
    s.resolver = std::make_shared<PLMSystemDomainResolver>();
    s.updateFastestConnectedIP = [](const std::string&, const std::string&) {};
    s.removeFailedFastestConnectedIP = [](const std::string&, const std::string&) {};
    s.domainForTunnelIP = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  }
  s.cellularInterfaceName = [] { return PLMInterfaceManager::sharedManager().currentCellularInterfaceName(); };
  s.preferInterfaceName = [] { return PLMInterfaceManager::sharedManager().currentPreferInterfaceName(); };
  s.tunnelInterfaceName = [] { return PLMInterfaceManager::sharedManager().currentTUNInterfaceName(); };
  s.interfaceNameFromIPAddress = [](const std::string& address) {
    return PLMInterfaceManager::interfaceNameFromIPAddress(address);
  };
  s.isCellularInterface = [](const std::string& name) {
    return PLMInterfaceManager::sharedManager().isCellularInterface(name);
  };
  s.echoScriptResponse = [](std::shared_ptr<const PLMRewrite> rewrite, const std::string& url, const std::string& path,
                            const std::string& scheme, const std::string& method,
                            const std::optional<std::string>& headers,
                            std::function<void(std::optional<std::string>)> engineStarted,
                            std::function<void(std::optional<PLMData>)> completion) {
    EchoScriptResponse responder;
    {
      std::lock_guard lock(echoMutex());
      responder = echoResponder();
    }
    if (!responder) {
      if (completion) completion(std::nullopt);
      return;
    }
    responder(std::move(rewrite), url, path, scheme, method, headers, std::move(engineStarted), std::move(completion));
  };
  return s;
}

void PLMPathServices::installEchoScriptResponse(EchoScriptResponse responder) {
  std::lock_guard lock(echoMutex());
  echoResponder() = std::move(responder);
}
