#include "routing/PLMEngineDomainResolver.h"

#include "dns/PLMDomainResolver.h"

PLMEngineDomainResolver::PLMEngineDomainResolver(std::shared_ptr<PLMDomainResolver> resolver)
    : resolver_(resolver ? std::move(resolver) : PLMDomainResolver::defaultResolver()) {}

void PLMEngineDomainResolver::resolveIPAddressForDomain(const std::string& domain, Completion completion) {
  resolver_->resolveIPAddressForDomain(
      domain, [completion = std::move(completion)](PLMDomainResolver::Text v4, PLMDomainResolver::Text v4Server,
                                                   PLMDomainResolver::Text v6, PLMDomainResolver::Text v6Server) {
        completion({std::move(v4), std::move(v4Server), std::move(v6), std::move(v6Server)});
      });
}
