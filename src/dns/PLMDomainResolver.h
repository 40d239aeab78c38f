#pragma once
// PLMDomainResolver: the engine's own DNS resolver (one per engine process).
//
// Contract
// --------
// * Queue. All state lives on one serial queue ("com.ambrelio.pellumo.domain-resolver.
//   domain-resolver-queue", user-initiated). Every operation may be called from any
//   thread, hops onto the queue and calls its completion there, exactly once. Callers
//   must not wait on the queue from inside a completion's caller; they move results to
//   their own queue.
// * Settings. Taken from the environment (PLMDNSSettings.h): the [dns] entries and
//   switches, the network's own DNS servers and the Wi-Fi name. Server lists are
//   rebuilt whole by the two reloads, never edited, so a lookup keeps the list it took.
// * Lookups. One query per name and family at a time (later callers join it); answers
//   are cached per family (PLMDNSRecordCache) at least 60 seconds, in memory, and written
//   behind to the cache file; an expired answer is served at once while a refresh runs.
//   Every query carries a random identifier. Names are checked first
//   (PLMDNSMessage::isValidQueryName): an invalid name answers nothing and caches nothing.
// * Answer servers. Each answer names its server as a text: an address for UDP, the
//   URL form for DoH, the server key for DoQ, kPLMDomainResolverOwnAddress for answers
//   the resolver makes itself (literals, fixed addresses, forced time-outs).
// * Transports. UDP (PLMDNSUDPTransport); DoH and DoQ through the encrypted transport
//   (PLMDNSHybridTransport unless another is installed with setEncryptedTransport).
//   The host names of DoH and DoQ servers are resolved by the resolver's own UDP query
//   to the network's servers, never by the system resolver (which may be the engine).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dns/PLMDNSCacheRecord.h"
#include "dns/PLMDNSMessage.h"
#include "dns/PLMDNSSettings.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMValue.h"

class PLMDNSServer;
class PLMDNSRecordCache;
class PLMDNSTCPTransport;
class PLMDNSUDPTransport;

// The engine's own DNS address; names answers the resolver makes itself.
inline constexpr const char* kPLMDomainResolverOwnAddress = "198.19.0.3";

// DNS over HTTPS and over QUIC, raced under one timer. Called on the resolver queue;
// each completion exactly once, on that queue.
class PLMDNSEncryptedTransport {
 public:
  virtual ~PLMDNSEncryptedTransport() = default;
  using AddressCompletion = std::function<void(bool success, std::optional<std::string> addresses,
                                               std::optional<std::string> server, int64_t ttl)>;
  using MessageCompletion =
      std::function<void(bool success, std::optional<PLMData> answer, std::optional<std::string> server)>;
  // Either entry may be null.
  virtual void hybridQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                           std::shared_ptr<const PLMDNSServer> doqServer, std::shared_ptr<const PLMDNSServer> dohServer,
                           AddressCompletion completion) = 0;
  virtual void hybridQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> doqServer,
                                  std::shared_ptr<const PLMDNSServer> dohServer, MessageCompletion completion) = 0;
  // DoH alone: every DoH address of the entry at once; a transport without DoH fails.
  virtual void dohQuery(const std::string& domain, uint16_t qtype, uint16_t identifier,
                        std::shared_ptr<const PLMDNSServer> dohServer, AddressCompletion completion) {
    completion(false, std::nullopt, "198.19.0.3", 0);
  }
  virtual void dohQueryMessage(const PLMData& message, std::shared_ptr<const PLMDNSServer> dohServer,
                               MessageCompletion completion) {
    completion(false, std::nullopt, "198.19.0.3");
  }
};

class PLMDomainResolver : public std::enable_shared_from_this<PLMDomainResolver> {
 public:
  using ServerList = std::vector<std::shared_ptr<const PLMDNSServer>>;
  using Text = std::optional<std::string>;
  // IPv4 addresses, their server, IPv6 addresses, their server.
  using ResolveCompletion = std::function<void(Text IPv4, Text IPv4Server, Text IPv6, Text IPv6Server)>;
  // Timed out, addresses (blank-separated; empty text: an answer without records), server.
  using FamilyCompletion = std::function<void(bool timedOut, Text addresses, Text server)>;
  // Timed out, the answer message as the server sent it, server.
  using RelayCompletion = std::function<void(bool timedOut, std::optional<PLMData> answer, Text server)>;
  using CacheCompletion = std::function<void(Text databaseName, std::vector<PLMDNSCacheRecord> IPv4Records,
                                             std::vector<PLMDNSCacheRecord> IPv6Records)>;
  using SuccessCompletion = std::function<void(bool success)>;
  using NetworkReloadCompletion =
      std::function<void(bool success, std::vector<std::string> IPv4Servers, std::vector<std::string> IPv6Servers)>;

  // The engine's resolver, made on first use with PLMDomainResolverEnvironment::system().
  static const std::shared_ptr<PLMDomainResolver>& defaultResolver();
  // A resolver of its own (tests, tools): reads its settings and, in database mode,
  // replaces every cache file of the directory with a new one.
  static std::shared_ptr<PLMDomainResolver> create(PLMDomainResolverEnvironment environment);
  ~PLMDomainResolver();
  PLMDomainResolver(const PLMDomainResolver&) = delete;
  PLMDomainResolver& operator=(const PLMDomainResolver&) = delete;

  const PLMDispatchQueuePtr& domainResolverQueue() const { return queue_; }

  // ---- settings
  // A network change: new own servers (an absent list is taken as empty; the other is
  // kept), lists rebuilt, every cached record purged. The engine's own address is never
  // an own server: a system resolver that names only the engine (the machine was
  // pointed at it) keeps the IPv4 servers seen before.
  void reloadDNSServers(std::optional<std::vector<std::string>> defaultIPv4Servers,
                        std::optional<std::vector<std::string>> defaultIPv6Servers, NetworkReloadCompletion completion);
  // A configuration change: settings re-read; cached records purged only when the
  // [dns] section changed.
  void reloadCustomizedDNSServers(SuccessCompletion completion);
  void updateSSID(Text ssid, SuccessCompletion completion);
  Text currentSSID() const;
  static bool validateDomain(const std::string& text);

  // ---- resolution
  void resolveIPAddressForDomain(const std::string& domain, ResolveCompletion completion);
  void resolveIPv4AddressForDomain(const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  void resolveIPv6AddressForDomain(const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  void resolveIPv4AddressForDomain(const std::string& domain, FamilyCompletion completion) {
    resolveIPv4AddressForDomain(domain, false, std::move(completion));
  }
  void resolveIPv6AddressForDomain(const std::string& domain, FamilyCompletion completion) {
    resolveIPv6AddressForDomain(domain, false, std::move(completion));
  }

  // ---- the tunnel's DNS relay: the device's query, unchanged, to the network's own
  // servers; nothing cached. Without own servers it goes to the [dns] section's plain
  // servers, without those to its DoH and DoQ servers; with none of them it fails at
  // once (not timed out, no answer). A query the device asked over TCP (`Stream`) whose
  // UDP answer comes back truncated is asked again over TCP of the server that answered
  // (PLMDNSTCPTransport); when that fails the truncated answer is handed back.
  enum class RelayRoad { Datagram, Stream };
  void relayTunnelSystemDNSQuery(const PLMData& query, RelayCompletion completion,
                                 RelayRoad road = RelayRoad::Datagram);
  // The same for A queries of excluded names (the name plays no part).
  void relayTunnelIPv4DNSQuery(const PLMData& query, const std::string& domain, RelayCompletion completion,
                               RelayRoad road = RelayRoad::Datagram);
  std::optional<std::string> descriptionOfDNSAnswer(const PLMData& answer) const;

  // ---- cache services
  // Database mode: the file name and empty lists; memory mode: no name and the records.
  // The file holds every answer before its name is handed over.
  void getDNSCache(CacheCompletion completion);
  // Answers wait in memory a short while before they reach the cache file; this writes
  // every one so far (the engine's stop), then calls the completion.
  void flushCacheFile(std::function<void()> completion);
  void updateFastestConnectedIP(const std::string& address, const std::string& domain);
  void removeFailedFastestConnectedIP(const std::string& address, const std::string& domain);
  // Three lists of one length: names, address texts, TTLs (numbers or numeric texts).
  // A TTL below 0 removes the name's records; lists of other lengths change nothing.
  void apiAddIPv4RecordsForMultipleDomain(std::vector<std::string> domains, std::vector<std::string> addresses,
                                          std::vector<PLMValue> ttls, SuccessCompletion completion);
  void apiClearCache(SuccessCompletion completion);

  // ---- DNS over HTTPS alone: the entry's DoH addresses raced, without DoQ and without
  // a timer of the query's own (the DoH session's 5 seconds end a silent request); the
  // completion once, on the resolver queue. An entry without DoH address fails at once
  // with kPLMDomainResolverOwnAddress.
  using DoHAddressCompletion = PLMDNSEncryptedTransport::AddressCompletion;
  using DoHMessageCompletion = PLMDNSEncryptedTransport::MessageCompletion;
  void dohQueryIPv4ForDomain(const std::string& domain, uint16_t transactionID,
                             std::shared_ptr<const PLMDNSServer> server, DoHAddressCompletion completion);
  void dohQueryIPv6ForDomain(const std::string& domain, uint16_t transactionID,
                             std::shared_ptr<const PLMDNSServer> server, DoHAddressCompletion completion);
  void dohQueryForQueryPayload(const PLMData& query, std::shared_ptr<const PLMDNSServer> server,
                               DoHMessageCompletion completion);

  // ---- the encrypted transport (DoH, DoQ); null fails such lookups at once.
  std::shared_ptr<PLMDNSEncryptedTransport> encryptedTransport() const;
  void setEncryptedTransport(std::shared_ptr<PLMDNSEncryptedTransport> transport);

  // ---- state, read on the queue (for the statistics reply, tools and tests)
  struct ServerLists {
    ServerList IPv4Servers, IPv6Servers, systemIPv4Servers, systemIPv6Servers, specialDomainArray;
    std::shared_ptr<const PLMDNSServer> dohServer, doqServer;
  };
  ServerLists serverLists() const;
  bool cacheInDatabase() const;
  Text databaseCacheName() const;
  std::optional<PLMDNSCacheRecord> cachedRecord(PLMDNSFamily family, const std::string& domain) const;
  bool isIPv6Disabled() const;
  bool isHTTP3Enabled() const;
  Text userAgent() const;
  bool logLevelDebug() const { return logLevelDebug_; }
  // Whether an answer address matches a circumvention pattern (and is dropped).
  bool shouldCircumvent(PLMDNSFamily family, const std::string& address) const;

 private:
  explicit PLMDomainResolver(PLMDomainResolverEnvironment environment);
  void setUp();

  // ---- on the queue
  void applySettings(const PLMDNSSettings& settings);
  void rebuildServerLists(const PLMDNSSettings& settings, const std::vector<std::string>& ownIPv4,
                          const std::vector<std::string>& ownIPv6, bool includeSystemLists);
  void logLoading(const PLMDNSSettings& settings, const std::vector<std::string>& ownIPv4,
                  const std::vector<std::string>& ownIPv6) const;
  void logServerLists() const;
  bool applies(const PLMDNSServer& entry) const;
  PLMDNSMessage::ParseOptions parseOptions(PLMDNSFamily family) const;

  void resolveBoth(const std::string& domain, ResolveCompletion completion);
  void lookup(PLMDNSFamily family, const std::string& domain, bool ignoreCache, FamilyCompletion completion);
  // A caller's lookup enters the resolver queue: `start(resolver, completion)` runs at
  // once on the caller's thread when the queue is idle (a cold lookup then sends its
  // query without waking the resolver's thread first), else it is queued. Either way
  // the completion runs on the resolver queue, and never inside the caller's call: what
  // is answered while the call still runs (a cached answer, a refused name) waits for
  // the queue's next turn, as it would have queued. A caller on a loop queue (a TCP
  // shard) has the answers of the queries its lookup sends read on its loop's thread, as
  // the resolver queue's block when that queue is idle: the completion then runs there.
  template <class Completion, class Start>
  void enter(Completion completion, Start start);
  // On the queue: the loop the next address queries answer on (nullptr: the queue).
  void setAskingLoop(PLMDispatchQueuePtr loop);
  // The loop a caller's queries answer on: the caller's own when it runs on one, else
  // the resolver's (made at its first use). Any thread.
  PLMDispatchQueuePtr answeringLoop(PLMDispatchQueue* asking);
  // The pieces of one lookup (PLMDomainResolverLookup.cpp).
  struct FamilyKinds {
    bool v6;
    const char* type;
    uint16_t qtype;
    uint64_t ownMap, otherMap, ownTimeout, otherTimeout, environmentBit;
  };
  struct ServerChoice {
    ServerList servers;
    std::shared_ptr<const PLMDNSServer> doq, doh;
  };
  static FamilyKinds familyKinds(PLMDNSFamily family);
  std::optional<std::string> queryName(const FamilyKinds& kinds, const std::string& domain,
                                       const FamilyCompletion& completion) const;
  bool answerFromCache(PLMDNSFamily family, const std::string& target, const FamilyCompletion& completion,
                       bool* answered);
  bool answeredByEntry(PLMDNSFamily family, const FamilyKinds& kinds, const std::string& domain,
                       const std::string& target, std::shared_ptr<const PLMDNSServer>& chosen, bool answered,
                       const FamilyCompletion& completion);
  ServerChoice chooseServers(const std::shared_ptr<const PLMDNSServer>& chosen, uint64_t environment,
                             const std::string& target) const;
  void startQuery(PLMDNSFamily family, const FamilyKinds& kinds, const std::string& domain, const std::string& target,
                  ServerChoice choice);
  void finishLookup(PLMDNSFamily family, const std::string& target, bool timedOut, Text addresses, Text server);
  void relay(const PLMData& query, bool excludedName, RelayRoad road, RelayCompletion completion);
  // The network's own IPv4 servers as given, unless they name the engine alone.
  std::vector<std::string> ownIPv4Servers(const std::vector<std::string>& given) const;
  void dohQuery(const std::string& domain, uint16_t qtype, uint16_t transactionID,
                std::shared_ptr<const PLMDNSServer> server, DoHAddressCompletion completion);
  // The identifier of a query this resolver sends (the environment's source).
  std::optional<uint16_t> nextTransactionID() const;
  // A DoH or DoQ server's address, by the resolver's own UDP query to the network's servers.
  void bootstrapAddress(const std::string& host, std::function<void(Text address)> done);
  std::map<std::string, std::vector<FamilyCompletion>>& inFlight(PLMDNSFamily family) {
    return family == PLMDNSFamily::IPv4 ? resolveIPv4CompletionHandlers_ : resolveIPv6CompletionHandlers_;
  }

  PLMDomainResolverEnvironment env_;
  PLMDispatchQueuePtr queue_;
  // Watches the query sockets of callers on no loop: their answers are read on its
  // thread as the queue's blocks, not through the pool's reactor and a hop.
  std::mutex answeringLoopLock_;
  PLMDispatchQueuePtr answeringLoop_;
  // Calls of callers on no loop that wait on that loop for the queue.
  std::atomic<int> detours_{0};
  bool logLevelDebug_ = false;
  bool ignoreFastestIPResult_ = false;

  // Settings (queue only).
  bool IPv6Disabled_ = false;
  bool HTTP3Enabled_ = false;
  Text userAgent_;
  std::string dnsSettingProfileHash_;
  std::vector<std::string> circumventIPv4AnswerList_, circumventIPv6AnswerList_;
  std::vector<std::string> lastDefaultIPv4DNSServers_, lastDefaultIPv6DNSServers_;
  Text currentSSID_;
  ServerLists lists_;

  std::unique_ptr<PLMDNSRecordCache> cache_;
  std::shared_ptr<PLMDNSUDPTransport> udp_;
  std::shared_ptr<PLMDNSTCPTransport> tcp_;
  std::shared_ptr<PLMDNSEncryptedTransport> encrypted_;
  std::map<std::string, std::vector<FamilyCompletion>> resolveIPv4CompletionHandlers_, resolveIPv6CompletionHandlers_;
  struct Bootstrapped {
    std::string address;
    double expiry = 0;
  };
  std::map<std::string, Bootstrapped> bootstrapCache_;
};

template <class Completion, class Start>
void PLMDomainResolver::enter(Completion completion, Start start) {
  auto entering = std::make_shared<bool>(true);
  Completion deferring = [entering, queue = queue_, completion](auto... answer) {
    if (!*entering) return completion(std::move(answer)...);
    queue->async([completion, ... answer = std::move(answer)] { completion(answer...); });
  };
  // A caller on a loop gets the answers of the queries its lookup sends on that loop;
  // any other caller's are read on the resolver's own loop.
  PLMDispatchQueue* asking = PLMDispatchQueue::current();
  const bool ownLoop = !(asking && asking->isLoop());
  PLMDispatchQueuePtr loop = answeringLoop(asking);
  // A call behind a detour (below) takes it too, so one caller's calls keep their order.
  const bool behindDetour = ownLoop && detours_.load() > 0;
  // Cleared as the last step on the queue: every later call comes after its release.
  if (!behindDetour && queue_->runIfIdle([&] {
        setAskingLoop(loop);
        start(*this, deferring);
        setAskingLoop(nullptr);
        *entering = false;
      }))
    return;
  auto run = [self = shared_from_this(), loop, start = std::move(start), completion = std::move(completion)]() mutable {
    self->setAskingLoop(loop);
    start(*self, std::move(completion));
    self->setAskingLoop(nullptr);
  };
  if (!ownLoop) return queue_->async(std::move(run));
  // The queue is mostly held by the answer of this caller's last lookup, read on the
  // resolver's loop: the call waits there for that block to end and then runs on that
  // thread, instead of waking the pool for a hop of its own.
  detours_++;
  loop->async([self = shared_from_this(), run = std::move(run)]() mutable {
    auto block = std::make_shared<decltype(run)>(std::move(run));
    if (!self->queue_->runIfIdle([block] { (*block)(); })) self->queue_->async([block] { (*block)(); });
    self->detours_--;
  });
}
