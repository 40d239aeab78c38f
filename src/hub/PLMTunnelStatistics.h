#pragma once
// One snapshot of what the engine reported in its statistics reply (type 5): traffic,
// live requests, policy routes, script engines, DNS caches and its network path. The
// state hub replaces its snapshot whole with every reply; a key the reply leaves out
// leaves the value empty.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

struct PLMTunnelStatistics {
  std::optional<PLMArray> trafficInfoArray;
  // The engine's path status 0 (invalid) or 2 (unsatisfied), also when it sent none.
  bool pathStatusUnsatisfied = true;
  std::optional<PLMDictionary> policyRoutes;
  std::optional<PLMDictionary> UDPRequestInfos, TCPRequestInfos;
  std::optional<PLMArray> DNS4Cache, DNS6Cache;
  std::optional<std::string> DNSCacheName;
  PLMArray activeEngineInfos;
  uint64_t numberOfActiveEngineIdentifiers = 0;
  std::optional<PLMArray> configurationReloadEvents;
  // The reply asked to clear the latency benchmarks (not stored by the hub).
  bool clearPolicyBenchmark = false;

  // The snapshot a reply's dictionary (or none) gives.
  static PLMTunnelStatistics fromReply(const std::optional<PLMDictionary>& reply);
};
