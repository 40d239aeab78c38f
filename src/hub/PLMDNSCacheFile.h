#pragma once
// The engine's DNS cache as the screens read it when the engine keeps it in a file: the
// statistics reply names the file (`DNSCacheName`), and the rows come from the
// container resolver's read of it. Only a bare file name of the engine's cache folder is
// read (the name is outside input).
#include <functional>

#include "hub/PLMTunnelStatistics.h"

class PLMDNSCacheFile {
 public:
  using Completion =
      std::function<void(PLMTunnelStatistics::DNSCacheRows IPv4Rows, PLMTunnelStatistics::DNSCacheRows IPv6Rows)>;
  // Reads off the main queue and completes on the main queue; both lists empty when the
  // file cannot be read.
  static void read(const std::string& name, Completion completion);
};
