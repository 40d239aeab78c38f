#pragma once
// PLMContainerDomainResolver: the application's own DNS client, for the connections the
// application opens itself (server checks, location checks).
//
// Contract
// --------
// * Queue. All state lives on one serial queue ("com.ambrelio.pellumo.domain-resolver.
//   domain-resolver-queue", user-initiated). Public calls may come from any thread and
//   go on there; completions run there, exactly once.
// * The engine first. While the engine's session is connected (PLMTunnelMessaging), a
//   two-family lookup asks the engine (message 45) and answers what it says, with the
//   engine's DNS address as the server of both families; nothing is cached then.
// * Own lookups. Otherwise the [dns] entries apply (fixed addresses, aliases, servers per
//   domain pattern, Wi-Fi gates), else the configured servers, else the public default
//   servers. A query goes to every server at once over UDP (PLMDNSUDPTransport) from the
//   network's own address, bound to the interface that holds it, so it never enters the
//   engine's tunnel. It carries a random identifier; only an answer from a server asked,
//   with that identifier and question, counts. Names are checked before a query is built
//   (PLMDNSMessage::isValidQueryName): an invalid name answers nothing.
// * Cache. Per family in memory (PLMDNSRecordCache), every answer at least 60 seconds; an
//   expired answer is given at once while one query refreshes it. One query per name and
//   family at a time: later callers wait for it.
// * The engine's cache file (the DNS cache screen) is read, never written.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDNSCacheRecord.h"
#include "dns/PLMDNSLookup.h"
#include "dns/PLMDNSSettings.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"
#include "routing/PLMDomainResolving.h"

class PLMDNSServer;
class PLMDNSRecordCache;
class PLMDNSUDPTransport;
class PLMTunnelMessaging;

// What the client takes from outside; tests give their own.
struct PLMContainerDomainResolverEnvironment {
  using Text = std::optional<std::string>;
  std::function<PLMDNSSettings()> settings;  // the [dns] entries and the IPv6 switch
  // 1 IPv4 only, 2 IPv6 only, 3 both.
  std::function<uint64_t()> networkEnvironment;
  std::function<Text()> localIPv4Address, localIPv6Address;
  // The interface that holds a local address.
  std::function<Text(const std::string& address)> interfaceOfAddress;
  std::function<Text()> currentSSID;
  std::function<double()> now;  // seconds since 2001-01-01 UTC
  std::function<std::shared_ptr<PLMTunnelMessaging>()> tunnel;
  std::function<std::string()> cacheDirectory;  // the engine's dns_cache folder
  // The system's resolver, for preferSystemDNSSettings (blocking; run off the queue).
  std::function<PLMDomainResolving::Answer(const std::string& domain)> systemResolve;
  bool ignoreFastestIPResult = false;
  bool preferSystemDNSSettings = false;
  int logLevel = 0;

  // The application's: the configuration, the interface manager, the system clock, the
  // shared tunnel messenger, getaddrinfo and the process's settings.
  static PLMContainerDomainResolverEnvironment system();
};

class PLMContainerDomainResolver : public PLMDomainResolving,
                                   public std::enable_shared_from_this<PLMContainerDomainResolver> {
 public:
  using Text = std::optional<std::string>;
  using ServerList = std::vector<std::shared_ptr<const PLMDNSServer>>;
  using ResolveCompletion = PLMDNSLookup::ResolveCompletion;
  using FamilyCompletion = PLMDNSLookup::FamilyCompletion;
  // Failed, the answer message, its server.
  using RelayCompletion = std::function<void(bool failed, std::optional<PLMData> answer, Text server)>;
  using CacheCompletion =
      std::function<void(std::vector<PLMDNSCacheRecord> IPv4Records, std::vector<PLMDNSCacheRecord> IPv6Records)>;

  // The engine's DNS address: the server of every answer the engine gave.
  static constexpr const char* kTunnelDNSAddress = "198.19.0.3";
  // The server named for fixed addresses of the [dns] section.
  static constexpr const char* kMapServer = "127.0.0.1";
  static constexpr int64_t kMinimumTTL = 60;

  static const std::shared_ptr<PLMContainerDomainResolver>& defaultResolver();
  static std::shared_ptr<PLMContainerDomainResolver> create(PLMContainerDomainResolverEnvironment environment);
  ~PLMContainerDomainResolver() override;

  const PLMDispatchQueuePtr& domainResolverQueue() const { return queue_; }

  // ---- lookups
  void resolveIPAddressForDomain(const std::string& domain, ResolveCompletion completion);
  void resolveIPv4AddressForDomain(const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  void resolveIPv6AddressForDomain(const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  void resolveIPv4AddressForDomain(const std::string& domain, FamilyCompletion completion) {
    resolveIPv4AddressForDomain(domain, false, std::move(completion));
  }
  void resolveIPv6AddressForDomain(const std::string& domain, FamilyCompletion completion) {
    resolveIPv6AddressForDomain(domain, false, std::move(completion));
  }
  // PLMDomainResolving, for the checkers.
  void resolveIPAddressForDomain(const std::string& domain, PLMDomainResolving::Completion completion) override;
  void updateFastestConnectedIP(const std::string& address, const std::string& domain) override;
  void removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) override;

  // A ready query to the default servers of the network's family; the first reply wins.
  void relayTunnelDNSQuery(const PLMData& query, RelayCompletion completion);

  // ---- settings and cache
  // Takes the servers from the configuration again and empties the caches.
  void reloadDNSServersWithCompletionHandler(std::function<void()> completion = {});
  void clearCache();
  // The engine's cache file of that name (in its dns_cache folder): valid rows only.
  void getDNSCacheFromDatabaseFileName(const std::string& name, CacheCompletion completion);

  // ---- state, read on the queue (tests, tools)
  ServerList publicIPv4Servers();
  ServerList publicIPv6Servers();
  std::optional<PLMDNSCacheRecord> cachedRecord(PLMDNSFamily family, const std::string& domain);

 private:
  explicit PLMContainerDomainResolver(PLMContainerDomainResolverEnvironment environment);

  // ---- on the queue
  void loadServers();
  bool applies(const PLMDNSServer& entry) const;
  void resolveOwn(const std::string& domain, ResolveCompletion completion);
  void resolveThroughSystem(const std::string& domain, ResolveCompletion completion);
  void lookup(PLMDNSFamily family, const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  std::string aliasedName(const std::string& domain) const;
  // None: not cached; Fresh: answered, done; Expired: answered, a query refreshes it.
  enum class CacheAnswer { None, Fresh, Expired };
  CacheAnswer answerFromCache(PLMDNSFamily family, const std::string& name, const FamilyCompletion& completion);
  std::shared_ptr<const PLMDNSServer> decidingEntry(const std::string& name) const;
  void startQuery(PLMDNSFamily family, const std::string& name, const std::string& domain,
                  const std::shared_ptr<const PLMDNSServer>& chosen);
  void finishLookup(PLMDNSFamily family, const std::string& name, const std::string& askedName, double start,
                    bool replied, Text addresses, Text server, int64_t ttl);
  std::map<std::string, std::vector<FamilyCompletion>>& inFlight(PLMDNSFamily family) {
    return family == PLMDNSFamily::IPv4 ? resolveIPv4CompletionHandlers_ : resolveIPv6CompletionHandlers_;
  }

  PLMContainerDomainResolverEnvironment env_;
  PLMDispatchQueuePtr queue_;
  bool logLevelDebug_ = false;

  // Queue only.
  ServerList publicIPv4Servers_, publicIPv6Servers_, specialDomainArray_;
  bool IPv6Disabled_ = false;
  Text currentSSID_;
  std::unique_ptr<PLMDNSRecordCache> cache_;
  std::shared_ptr<PLMDNSUDPTransport> udp_;
  std::map<std::string, std::vector<FamilyCompletion>> resolveIPv4CompletionHandlers_, resolveIPv6CompletionHandlers_;
};
