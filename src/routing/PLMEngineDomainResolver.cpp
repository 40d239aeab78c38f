#include "routing/PLMEngineDomainResolver.h"

#include "dns/PLMDomainResolver.h"
#include "foundation/PLMSystemInfo.h"
#include "routing/PLMSystemDomainResolver.h"

PLMEngineDomainResolver::PLMEngineDomainResolver(std::shared_ptr<PLMDomainResolver> resolver)
    : resolver_(resolver ? std::move(resolver) : PLMDomainResolver::defaultResolver()) {}

void PLMEngineDomainResolver::resolveIPAddressForDomain(const std::string& domain, Completion completion) {
  resolver_->resolveIPAddressForDomain(
      domain, [completion = std::move(completion)](PLMDomainResolver::Text v4, PLMDomainResolver::Text v4Server,
                                                   PLMDomainResolver::Text v6, PLMDomainResolver::Text v6Server) {
        completion({std::move(v4), std::move(v4Server), std::move(v6), std::move(v6Server)});
      });
}

void PLMEngineDomainResolver::updateFastestConnectedIP(const std::string& address, const std::string& domain) {
  resolver_->updateFastestConnectedIP(address, domain);
}

void PLMEngineDomainResolver::removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) {
  resolver_->removeFailedFastestConnectedIP(address, domain);
}

std::shared_ptr<PLMDomainResolving> PLMDomainResolving::processDefault() {
  if (PLMSystemInfo::isPacketTunnelExtensionApp()) return std::make_shared<PLMEngineDomainResolver>();
  return std::make_shared<PLMSystemDomainResolver>();
}
