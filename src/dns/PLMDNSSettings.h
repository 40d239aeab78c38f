#pragma once
// What the resolver takes from outside: an immutable snapshot of the [dns] section and
// the DoH user agent, and the machine's network facts. Tests and tools give their own;
// the engine's come from the configuration manager and the interface manager.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PLMDNSServer;

struct PLMDNSSettings {
  std::vector<std::shared_ptr<const PLMDNSServer>> entries;  // [dns] entries in order
  std::string hash;                                          // equal sections, equal texts
  std::optional<std::string> userAgent;                      // DoH User-Agent
  bool IPv6Enabled = true;                                   // no "no-ipv6"
  bool DoH3Enabled = false;                                  // "prefer-doh3"
  bool systemDNSEnabled = true;                              // no "no-system"
  std::vector<std::string> circumventIPv4AnswerList, circumventIPv6AnswerList;

  // Read from PLMConfigurationManager::sharedManager().
  static PLMDNSSettings fromConfiguration();
};

struct PLMDomainResolverEnvironment {
  std::function<PLMDNSSettings()> settings;
  // kIPv4 | kIPv6 bits: 1 IPv4 only, 2 IPv6 only, 3 both.
  static constexpr uint64_t kIPv4 = 1, kIPv6 = 2;
  std::function<uint64_t()> networkEnvironment;
  // Recomputes the environment (a network change) and answers it.
  std::function<uint64_t()> updateNetworkEnvironment;
  // The network's own DNS servers (never the engine's own address).
  std::function<std::vector<std::string>()> systemIPv4DNSServers, systemIPv6DNSServers;
  std::function<std::optional<std::string>()> currentSSID;
  // Seconds since 2001-01-01 UTC, for cache ages.
  std::function<double()> now;
  // The identifier of each query the resolver sends itself; unset, unpredictable
  // random bytes (an off-path sender must not guess the answer's). nullopt: none.
  std::function<std::optional<uint16_t>()> transactionID;
  // Where the cache file goes; computed when the resolver is made.
  std::function<std::string()> cacheDirectory;
  bool cacheInDatabase = true;
  // How long an answer may wait in memory before it is written to the cache file;
  // unset, the writer's own bound.
  std::optional<std::chrono::milliseconds> cacheWriteDelay;
  bool ignoreFastestIPResult = false;
  int logLevel = 0;

  // The engine's: the configuration, the interface manager, the system clock, the
  // group's dns_cache folder, the shared-defaults switch and the process's log level.
  static PLMDomainResolverEnvironment system();
};
