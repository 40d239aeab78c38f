#pragma once
// One snapshot of what the engine reported in its statistics reply (type 5), parsed
// once into records: traffic rows, live request rows, policy routes, script engines,
// DNS cache rows and its network path. The statistics store replaces its snapshot whole
// with every reply; a key the reply leaves out leaves the value empty, and an element
// that is not of its row's shape is dropped (the reply comes from another process).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

class PLMTrafficInfo;
class PLMRequestInfo;
class PLMJSEngineInfo;

// One answer of the engine's DNS cache, as the reply lists it: [domain, answer,
// server, stored, TTL, query time(, preferred address)].
struct PLMDNSCacheRow {
  std::string domain;
  // The addresses, separated by single blanks; empty for an answer without records.
  std::string answer;
  std::string server;
  double stored = 0;  // seconds since 2001-01-01 UTC
  int64_t ttl = 0;
  double queryDuration = 0;  // seconds; negative when not measured
  std::optional<std::string> preferredAddress;

  // None unless the first six values have their types (numbers may be integer or real).
  static std::optional<PLMDNSCacheRow> fromValue(const PLMValue& entry);
  bool operator==(const PLMDNSCacheRow&) const = default;
};

struct PLMTunnelStatistics {
  using TrafficRows = std::vector<std::shared_ptr<const PLMTrafficInfo>>;
  // The live connections by their connection number.
  using RequestRows = std::map<int64_t, std::shared_ptr<const PLMRequestInfo>>;
  using DNSCacheRows = std::vector<PLMDNSCacheRow>;
  // Policy name to its route: the policy, then each member chosen down to the server.
  using PolicyRoutes = std::map<std::string, std::vector<std::string>>;
  using EngineRows = std::vector<std::shared_ptr<const PLMJSEngineInfo>>;

  std::optional<TrafficRows> trafficInfoArray;
  // The engine's path status 0 (invalid) or 2 (unsatisfied), also when it sent none.
  bool pathStatusUnsatisfied = true;
  std::optional<PolicyRoutes> policyRoutes;
  std::optional<RequestRows> UDPRequestInfos, TCPRequestInfos;
  std::optional<DNSCacheRows> DNS4Cache, DNS6Cache;
  std::optional<std::string> DNSCacheName;
  EngineRows activeEngineInfos;
  // When the engine reloaded its configuration (seconds since 1970).
  std::optional<std::vector<double>> configurationReloadEvents;
  // The reply asked to clear the latency benchmarks (not kept by the store).
  bool clearPolicyBenchmark = false;

  uint64_t numberOfActiveEngineIdentifiers() const { return activeEngineInfos.size(); }
  // The answers of both caches that hold addresses, newest stored first; answers stored
  // at the same moment keep their order (IPv4 before IPv6).
  DNSCacheRows answeredDNSCacheNewestFirst() const;

  // The snapshot a reply's dictionary (or none) gives.
  static PLMTunnelStatistics fromReply(const std::optional<PLMDictionary>& reply);
};
