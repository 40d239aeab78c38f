#pragma once
// The engine's DNS cache as the screens read it when the engine keeps it in a file: the
// statistics reply names the file (`DNSCacheName`), and the rows come from the
// container resolver's read of it. Only a bare file name of the engine's cache folder is
// read (the name is outside input). The hub owns one (hub->dnsCacheFile()), on the
// application's resolver.
#include <functional>
#include <memory>

#include "hub/PLMTunnelStatistics.h"

class PLMContainerDomainResolver;

class PLMDNSCacheFile {
 public:
  explicit PLMDNSCacheFile(std::shared_ptr<PLMContainerDomainResolver> resolver) : resolver_(std::move(resolver)) {}
  using Completion =
      std::function<void(PLMTunnelStatistics::DNSCacheRows IPv4Rows, PLMTunnelStatistics::DNSCacheRows IPv6Rows)>;
  // Reads off the main queue and completes on the main queue; both lists empty when the
  // file cannot be read.
  void read(const std::string& name, Completion completion) const;

 private:
  std::shared_ptr<PLMContainerDomainResolver> resolver_;
};
