// One A or AAAA lookup of the client's own: name check, alias, cache, per-domain entry,
// joining a lookup in flight, servers, the bound socket, and storing the answer.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "appnet/PLMContainerDomainResolver.h"
#include "dns/PLMDNSMessage.h"
#include "dns/PLMDNSRecordCache.h"
#include "dns/PLMDNSUDPTransport.h"
#include "entries/PLMDNSServer.h"
#include "foundation/PLMInterfaceManager.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "socket/PLMSocketDescriptor.h"

namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool matches(const PLMDNSServer& entry, const std::string& domain) {
  return entry.specialDomain() && plm_likeWildcard(domain, *entry.specialDomain());
}

using Text = std::optional<std::string>;

// Binds a query's socket to the network's own interface and address, so the query
// leaves by the network even while the engine's tunnel holds the default route. A
// family whose servers include a loopback address stays unbound: a socket bound to
// the network's interface could not reach it, and loopback never enters the tunnel.
PLMDNSUDPTransport::SocketSetup boundTo(const PLMContainerDomainResolverEnvironment& env, Text IPv4, Text IPv6,
                                        const PLMContainerDomainResolver::ServerList& servers) {
  bool loopback4 = false, loopback6 = false;
  for (const auto& server : servers) {
    if (!PLMIPHelper::isLoopbackAddress(server->serverAddress().value_or(""))) continue;
    (server->serverType() == kPLMDNSServerIPv6 || server->serverType() == kPLMDNSServerDomainIPv6 ? loopback6
                                                                                                  : loopback4) = true;
  }
  auto interfaceOf = env.interfaceOfAddress;
  return [interfaceOf, IPv4, IPv6, loopback4, loopback6](int fd, int family) {
    const Text& local = family == AF_INET6 ? IPv6 : IPv4;
    if ((family == AF_INET6 ? loopback6 : loopback4) || !local || local->empty()) return true;
    // Binding to the interface is best effort; the address binding must hold.
    if (auto name = interfaceOf ? interfaceOf(*local) : std::nullopt) {
      if (unsigned index = if_nametoindex(name->c_str())) plm::socket::bindToInterfaceIndex(fd, index, *name);
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      if (inet_pton(AF_INET6, local->c_str(), &in6->sin6_addr) != 1) return errno = EINVAL, false;
      length = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      if (inet_pton(AF_INET, local->c_str(), &in->sin_addr) != 1) return errno = EINVAL, false;
      length = sizeof *in;
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  };
}

}  // namespace

void PLMContainerDomainResolver::resolveIPv4AddressForDomain(const std::string& domain, bool ignoreCache,
                                                             FamilyCompletion completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, domain, ignoreCache, completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) self->lookup(PLMDNSFamily::IPv4, domain, ignoreCache, std::move(completion));
  });
}

void PLMContainerDomainResolver::resolveIPv6AddressForDomain(const std::string& domain, bool ignoreCache,
                                                             FamilyCompletion completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, domain, ignoreCache, completion = std::move(completion)]() mutable {
    if (auto self = weak.lock()) self->lookup(PLMDNSFamily::IPv6, domain, ignoreCache, std::move(completion));
  });
}

void PLMContainerDomainResolver::lookup(PLMDNSFamily family, const std::string& domain, bool ignoreCache,
                                        FamilyCompletion completion) {
  const bool v6 = family == PLMDNSFamily::IPv6;
  const char* type = v6 ? "AAAA" : "A";
  if (v6 && IPv6Disabled_) {
    PLMLogDebug("[PLMContainerDomainResolver] IPv6 disabled");
    return completion(false, std::nullopt, std::nullopt);
  }
  if (domain.empty() || !plm_isASCII(domain)) return completion(false, std::nullopt, std::nullopt);
  if (v6 ? PLMIPHelper::isIPv6Address(domain) : PLMIPHelper::isIPv4Address(domain)) {
    return completion(false, domain, std::nullopt);
  }
  // A name the question cannot carry (an empty or over-long label) is never sent.
  if (!PLMDNSMessage::isValidQueryName(domain)) {
    PLMLogDebug("[PLMContainerDomainResolver] Invalid name {} for {} query.", domain, type);
    return completion(false, std::nullopt, std::nullopt);
  }

  const std::string name = aliasedName(domain);
  if (name != domain && !PLMDNSMessage::isValidQueryName(name)) {
    PLMLogDebug("[PLMContainerDomainResolver] Invalid name {} for {} query.", name, type);
    return completion(false, std::nullopt, std::nullopt);
  }

  bool answered = false;
  if (!ignoreCache) {
    const CacheAnswer cached = answerFromCache(family, name, completion);
    if (cached == CacheAnswer::Fresh) return;
    answered = cached == CacheAnswer::Expired;
  }

  const std::shared_ptr<const PLMDNSServer> chosen = decidingEntry(name);
  if (chosen && chosen->serverType() == (v6 ? kPLMDNSServerMapIPv6 : kPLMDNSServerMapIPv4)) {
    if (answered) {
      cache_->removeExpiredRecord(family, name);
      if (name != domain) cache_->removeExpiredRecord(family, domain);
      return;
    }
    PLMLogDebug("[PLMContainerDomainResolver] Hit DNS map record {} {}", name, chosen->mapIP().value_or(""));
    return completion(false, chosen->mapIP(), std::string(kMapServer));
  }

  // One query per name and family: later callers wait for it.
  auto& table = inFlight(family);
  if (auto it = table.find(name); it != table.end()) {
    PLMLogDebug("[PLMContainerDomainResolver] Already in {} query for {}, waiting for result.", type, name);
    if (!answered) it->second.push_back(std::move(completion));
    return;
  }
  table[name] = {};
  if (!answered) table[name].push_back(std::move(completion));
  startQuery(family, name, domain, chosen);
}

// One level of alias; the caller's name stays known as the asked name.
std::string PLMContainerDomainResolver::aliasedName(const std::string& domain) const {
  for (const auto& entry : specialDomainArray_) {
    if (entry->serverType() != kPLMDNSServerAlias || !applies(*entry) || !matches(*entry, domain)) continue;
    std::string name = entry->mapDomain().value_or("");
    PLMLogDebug("[PLMContainerDomainResolver] Hit DNS alias record {} -> {}", domain, name);
    return name;
  }
  return domain;
}

// The cache; an expired answer is given while one query refreshes it.
PLMContainerDomainResolver::CacheAnswer PLMContainerDomainResolver::answerFromCache(
    PLMDNSFamily family, const std::string& name, const FamilyCompletion& completion) {
  Text addresses, server;
  bool expired = false;
  if (!cache_->getCachedAddresses(family, name, &addresses, &server, &expired)) return CacheAnswer::None;
  if (!expired) {
    if (addresses) PLMLogDebug("[PLMContainerDomainResolver] Hit cached record {} {}", name, *addresses);
    completion(false, std::move(addresses), std::move(server));
    return CacheAnswer::Fresh;
  }
  if (addresses) {
    PLMLogDebug("[PLMContainerDomainResolver] Hit expired cached record {} {}, start new query...", name, *addresses);
  }
  completion(false, std::move(addresses), std::move(server));
  return CacheAnswer::Expired;
}

// The first entry that applies and matches decides; the search ends there.
std::shared_ptr<const PLMDNSServer> PLMContainerDomainResolver::decidingEntry(const std::string& name) const {
  for (const auto& entry : specialDomainArray_) {
    if (applies(*entry) && matches(*entry, name)) return entry;
  }
  return nullptr;
}

// The servers and the address the query leaves from; the in-flight entry for the name
// is already in place, and finishLookup settles it.
void PLMContainerDomainResolver::startQuery(PLMDNSFamily family, const std::string& name, const std::string& domain,
                                            const std::shared_ptr<const PLMDNSServer>& chosen) {
  const bool v6 = family == PLMDNSFamily::IPv6;
  const char* type = v6 ? "AAAA" : "A";
  const uint64_t ownDomainKind = v6 ? kPLMDNSServerDomainIPv6 : kPLMDNSServerDomainIPv4;
  ServerList servers;
  Text local4 = env_.localIPv4Address ? env_.localIPv4Address() : std::nullopt;
  Text local6 = v6 && env_.localIPv6Address ? env_.localIPv6Address() : std::nullopt;
  Text local = local4;
  if (v6 && local6 && !local6->empty()) {
    // Over IPv6 to IPv6 servers.
    local = local6;
    servers = chosen && chosen->serverType() == ownDomainKind ? ServerList{chosen} : publicIPv6Servers_;
  } else {
    // Over IPv4: A queries, and AAAA queries of a network without an IPv6 address.
    servers = chosen && chosen->serverType() == kPLMDNSServerDomainIPv4 ? ServerList{chosen} : publicIPv4Servers_;
  }
  if (servers.empty() || !local || local->empty()) {
    return finishLookup(family, name, domain, 0, false, std::nullopt, std::nullopt, 0);
  }
  const auto identifier = PLMDNSLookup::randomTransactionID();
  if (!identifier) {
    PLMLogError("[PLMContainerDomainResolver] No random identifier for {} query of {}.", type, name);
    return finishLookup(family, name, domain, 0, false, std::nullopt, std::nullopt, 0);
  }
  PLMLogDebug("[PLMContainerDomainResolver] Begin {} query for {}", type, name);
  const double start = monotonicSeconds();
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  udp_->queryAddresses(
      name, v6 ? PLMDNSMessage::kTypeAAAA : PLMDNSMessage::kTypeA, *identifier, servers, {},
      [weak, family, name, domain, start](bool replied, Text addresses, Text server, int64_t ttl) {
        if (auto self = weak.lock()) {
          self->finishLookup(family, name, domain, start, replied, std::move(addresses), std::move(server), ttl);
        }
      },
      boundTo(env_, local4, local6, servers));
}

void PLMContainerDomainResolver::finishLookup(PLMDNSFamily family, const std::string& name,
                                              const std::string& askedName, double start, bool replied, Text addresses,
                                              Text server, int64_t ttl) {
  const char* type = family == PLMDNSFamily::IPv6 ? "AAAA" : "A";
  auto& table = inFlight(family);
  auto it = table.find(name);
  std::vector<FamilyCompletion> waiting;
  if (it != table.end()) {
    waiting = std::move(it->second);
    table.erase(it);
  }
  if (start == 0) {
    // Nothing could be asked: no server, no local address or no identifier.
    for (auto& completion : waiting) completion(false, std::nullopt, std::nullopt);
    return;
  }
  if (!replied) {
    PLMLogDebug("[PLMContainerDomainResolver] End {} query for {} timeout.", type, name);
    for (auto& completion : waiting) completion(true, std::nullopt, std::nullopt);
    return;
  }
  const double duration = monotonicSeconds() - start;
  const bool hasAddresses = addresses && !addresses->empty();
  if (hasAddresses) {
    PLMLogDebug("[PLMContainerDomainResolver] End {} query, {} {} ttl={} from server {}, takes {} seconds", type, name,
                *addresses, ttl, server.value_or(""), duration);
  } else {
    PLMLogDebug("[PLMContainerDomainResolver] End {} query for {}  from server {} no {} record, takes {} seconds", type,
                name, server.value_or(""), type, duration);
    addresses.reset();
  }
  const int64_t kept = ttl == 0 ? kMinimumTTL : ttl;
  cache_->addRecord(family, name, addresses.value_or(""), server.value_or(""), kept, duration);
  if (askedName != name)
    cache_->addRecord(family, askedName, addresses.value_or(""), server.value_or(""), kept, duration);
  for (auto& completion : waiting) completion(false, addresses, server);
}

void PLMContainerDomainResolver::relayTunnelDNSQuery(const PLMData& query, RelayCompletion completion) {
  std::weak_ptr<PLMContainerDomainResolver> weak = weak_from_this();
  queue_->async([weak, query, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self) return;
    Text local4 = self->env_.localIPv4Address ? self->env_.localIPv4Address() : std::nullopt;
    Text local6 = self->env_.localIPv6Address ? self->env_.localIPv6Address() : std::nullopt;
    const bool useIPv6 = !local4 || local4->empty();
    ServerList servers = useIPv6 ? self->publicIPv6Servers_ : self->publicIPv4Servers_;
    const Text& local = useIPv6 ? local6 : local4;
    if (servers.empty() || !local || local->empty()) return completion(true, std::nullopt, std::nullopt);
    self->udp_->queryMessage(
        query, servers, useIPv6,
        [completion](bool replied, std::optional<PLMData> answer, Text server, auto) {
          completion(!replied, std::move(answer), std::move(server));
        },
        boundTo(self->env_, local4, local6, servers));
  });
}
