#pragma once
// The engine's DNS resolver behind the routing's resolution interface: names for IP
// rules and checks get the answers every other connection of the engine gets (its
// [dns] rules, cache and fake-free servers, from sockets that carry the engine's mark).
#include <memory>
#include <string>

#include "routing/PLMDomainResolving.h"

class PLMDomainResolver;

class PLMEngineDomainResolver : public PLMDomainResolving {
 public:
  // The engine's process-wide resolver when none is given.
  explicit PLMEngineDomainResolver(std::shared_ptr<PLMDomainResolver> resolver = nullptr);
  void resolveIPAddressForDomain(const std::string& domain, Completion completion) override;
  void updateFastestConnectedIP(const std::string& address, const std::string& domain) override;
  void removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) override;

 private:
  std::shared_ptr<PLMDomainResolver> resolver_;
};
