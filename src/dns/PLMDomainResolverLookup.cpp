// One A or AAAA lookup: name check, alias, cache, per-domain entry, joining a lookup
// in flight, choice of servers and transport, and storing the answer.
#include <chrono>

#include "dns/PLMDNSLookup.h"
#include "dns/PLMDNSRecordCache.h"
#include "dns/PLMDNSUDPTransport.h"
#include "dns/PLMDomainResolver.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"

namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool matches(const PLMDNSServer& entry, const std::string& domain) {
  return entry.specialDomain() && plm_likeWildcard(domain, *entry.specialDomain());
}

std::string firstURL(const std::optional<std::vector<PLMURL>>& urls) {
  return urls && !urls->empty() ? urls->front().absoluteString() : std::string();
}

}  // namespace

std::optional<uint16_t> PLMDomainResolver::nextTransactionID() const {
  return env_.transactionID ? env_.transactionID() : PLMDNSLookup::randomTransactionID();
}

void PLMDomainResolver::resolveIPv4AddressForDomain(const std::string& domain, bool ignoreCache,
                                                    FamilyCompletion completion) {
  enter(std::move(completion), [domain, ignoreCache](PLMDomainResolver& self, FamilyCompletion done) {
    self.lookup(PLMDNSFamily::IPv4, domain, ignoreCache, std::move(done));
  });
}

void PLMDomainResolver::resolveIPv6AddressForDomain(const std::string& domain, bool ignoreCache,
                                                    FamilyCompletion completion) {
  enter(std::move(completion), [domain, ignoreCache](PLMDomainResolver& self, FamilyCompletion done) {
    self.lookup(PLMDNSFamily::IPv6, domain, ignoreCache, std::move(done));
  });
}

PLMDomainResolver::FamilyKinds PLMDomainResolver::familyKinds(PLMDNSFamily family) {
  const bool v6 = family == PLMDNSFamily::IPv6;
  return {v6,
          v6 ? "AAAA" : "A",
          v6 ? PLMDNSMessage::kTypeAAAA : PLMDNSMessage::kTypeA,
          v6 ? kPLMDNSServerMapIPv6 : kPLMDNSServerMapIPv4,
          v6 ? kPLMDNSServerMapIPv4 : kPLMDNSServerMapIPv6,
          v6 ? kPLMDNSServerForceTimeoutV6 : kPLMDNSServerForceTimeoutV4,
          v6 ? kPLMDNSServerForceTimeoutV4 : kPLMDNSServerForceTimeoutV6,
          v6 ? PLMDomainResolverEnvironment::kIPv6 : PLMDomainResolverEnvironment::kIPv4};
}

void PLMDomainResolver::lookup(PLMDNSFamily family, const std::string& domain, bool ignoreCache,
                               FamilyCompletion completion) {
  const FamilyKinds kinds = familyKinds(family);
  if (kinds.v6 && IPv6Disabled_) {
    PLMLogDebug("[PLMDomainResolver] IPv6 disabled");
    return completion(false, std::nullopt, std::nullopt);
  }
  auto target = queryName(kinds, domain, completion);
  if (!target) return;
  // An expired answer is served while the lookup refreshes it.
  bool answered = false;
  if (!ignoreCache && answerFromCache(family, *target, completion, &answered)) return;

  // The first per-domain entry that matches decides.
  std::shared_ptr<const PLMDNSServer> chosen;
  for (const auto& entry : lists_.specialDomainArray) {
    if (entry->serverType() == kinds.otherTimeout || !applies(*entry) || !matches(*entry, *target)) continue;
    chosen = entry;
    break;
  }
  if (chosen && answeredByEntry(family, kinds, domain, *target, chosen, answered, completion)) return;

  // Join a lookup in flight.
  auto& table = inFlight(family);
  if (auto it = table.find(*target); it != table.end()) {
    PLMLogDebug("[PLMDomainResolver] Already in {} query for {}, waiting for result.", kinds.type, *target);
    if (!answered) it->second.push_back(std::move(completion));
    return;
  }
  table[*target] = {};
  if (!answered) table[*target].push_back(std::move(completion));

  // The network must carry the family.
  const uint64_t environment =
      env_.networkEnvironment ? env_.networkEnvironment() : PLMDomainResolverEnvironment::kIPv4;
  if (!(environment & kinds.environmentBit)) {
    PLMLogDebug("[PLMDomainResolver] Not {} environment for {} query.", kinds.v6 ? "IPv6" : "IPv4", kinds.type);
    return finishLookup(family, *target, false, std::nullopt, std::nullopt);
  }
  startQuery(family, kinds, domain, *target, chooseServers(chosen, environment, *target));
}

// The name itself, then one level of alias: the name to ask for, or nullopt once
// `completion` has had the answer (a refused name, or the address itself).
std::optional<std::string> PLMDomainResolver::queryName(const FamilyKinds& kinds, const std::string& domain,
                                                        const FamilyCompletion& completion) const {
  if (domain.empty() || !plm_isASCII(domain)) {
    completion(false, std::nullopt, std::nullopt);
    return std::nullopt;
  }
  if (kinds.v6 ? PLMIPHelper::isIPv6Address(domain) : PLMIPHelper::isIPv4Address(domain)) {
    completion(false, domain, kPLMDomainResolverOwnAddress);
    return std::nullopt;
  }
  if (!PLMDNSMessage::isValidQueryName(domain)) {
    PLMLogDebug("[PLMDomainResolver] Invalid name {} for {} query.", domain, kinds.type);
    completion(false, std::nullopt, std::nullopt);
    return std::nullopt;
  }
  std::string target = domain;
  for (const auto& entry : lists_.specialDomainArray) {
    if (entry->serverType() != kPLMDNSServerAlias || !applies(*entry) || !matches(*entry, domain)) continue;
    target = entry->mapDomain().value_or("");
    PLMLogDebug("[PLMDomainResolver] Hit DNS alias record {} -> {}", domain, target);
    break;
  }
  if (target != domain && !PLMDNSMessage::isValidQueryName(target)) {
    PLMLogDebug("[PLMDomainResolver] Invalid name {} for {} query.", target, kinds.type);
    completion(false, std::nullopt, std::nullopt);
    return std::nullopt;
  }
  return target;
}

// True when a fresh cached answer settled the lookup; an expired one is answered too,
// with `answered` set, and the lookup goes on to refresh it.
bool PLMDomainResolver::answerFromCache(PLMDNSFamily family, const std::string& target,
                                        const FamilyCompletion& completion, bool* answered) {
  Text addresses, server;
  bool expired = false;
  if (!cache_->getCachedAddresses(family, target, &addresses, &server, &expired)) return false;
  if (!expired) {
    if (addresses) PLMLogDebug("[PLMDomainResolver] Hit cached record {} {}", target, *addresses);
    completion(false, std::move(addresses), std::move(server));
    return true;
  }
  if (addresses)
    PLMLogDebug("[PLMDomainResolver] Hit expired cached record {} {}, start new query...", target, *addresses);
  completion(false, std::move(addresses), std::move(server));
  *answered = true;
  return false;
}

// A per-domain entry that answers without a query (a mapped address, a skip, a forced
// time-out): true when it settled the lookup. An alias of an alias is ignored.
bool PLMDomainResolver::answeredByEntry(PLMDNSFamily family, const FamilyKinds& kinds, const std::string& domain,
                                        const std::string& target, std::shared_ptr<const PLMDNSServer>& chosen,
                                        bool answered, const FamilyCompletion& completion) {
  auto removeExpired = [&] {
    cache_->removeExpiredRecord(family, target);
    if (target != domain) cache_->removeExpiredRecord(family, domain);
  };
  const uint64_t kind = chosen->serverType();
  if (kind == kPLMDNSServerAlias) {
    PLMLogError(
        "[PLMDomainResolver] DNS alias is another alias: {} -> {} -> {}, your DNS settings have performance issues, "
        "this alias has been ignored.",
        domain, target, chosen->mapDomain().value_or(""));
    chosen.reset();
    return false;
  }
  if (kind == kinds.ownMap) {
    if (answered) {
      removeExpired();
      return true;
    }
    PLMLogDebug("[PLMDomainResolver] Hit DNS map record {} {}", target, chosen->mapIP().value_or(""));
    completion(false, chosen->mapIP(), kPLMDomainResolverOwnAddress);
    return true;
  }
  if (kind == kinds.otherMap) {
    if (answered) return true;
    PLMLogDebug("[PLMDomainResolver] Skip {} query for mapped {} of {}", kinds.type, kinds.v6 ? "IPv4" : "IPv6",
                target);
    completion(false, std::nullopt, std::nullopt);
    return true;
  }
  if (kind == kinds.ownTimeout) {
    if (answered) {
      removeExpired();
      return true;
    }
    PLMLogDebug("[PLMDomainResolver] Force timeout for {} record of {}", kinds.type, target);
    completion(true, std::string(), kPLMDomainResolverOwnAddress);
    return true;
  }
  return false;
}

// The servers a lookup asks: those the per-domain entry names, else the encrypted
// servers, else the plain ones the network can reach.
PLMDomainResolver::ServerChoice PLMDomainResolver::chooseServers(const std::shared_ptr<const PLMDNSServer>& chosen,
                                                                 uint64_t environment,
                                                                 const std::string& target) const {
  ServerChoice choice;
  auto systemServers = [&] {
    if (environment & PLMDomainResolverEnvironment::kIPv4)
      choice.servers.insert(choice.servers.end(), lists_.systemIPv4Servers.begin(), lists_.systemIPv4Servers.end());
    if (environment & PLMDomainResolverEnvironment::kIPv6)
      choice.servers.insert(choice.servers.end(), lists_.systemIPv6Servers.begin(), lists_.systemIPv6Servers.end());
  };
  if (!chosen) {
    if (lists_.doqServer && applies(*lists_.doqServer)) choice.doq = lists_.doqServer;
    if (lists_.dohServer && applies(*lists_.dohServer)) choice.doh = lists_.dohServer;
    if (!choice.doq && !choice.doh) {
      if (environment & PLMDomainResolverEnvironment::kIPv4)
        for (const auto& s : lists_.IPv4Servers)
          if (applies(*s)) choice.servers.push_back(s);
      if (environment & PLMDomainResolverEnvironment::kIPv6)
        for (const auto& s : lists_.IPv6Servers)
          if (applies(*s)) choice.servers.push_back(s);
    }
    return choice;
  }
  switch (chosen->serverType()) {
    case kPLMDNSServerDomainIPv4:
    case kPLMDNSServerDomainIPv6: {
      const bool needsIPv6 = chosen->serverType() == kPLMDNSServerDomainIPv6;
      if (environment & (needsIPv6 ? PLMDomainResolverEnvironment::kIPv6 : PLMDomainResolverEnvironment::kIPv4)) {
        PLMLogDebug("[PLMDomainResolver] Through special DNS server {} for {}", chosen->serverAddress().value_or(""),
                    target);
        choice.servers.push_back(chosen);
      } else {
        PLMLogWarning("[PLMDomainResolver] Through special DNS server {} for {}, but no {} environment.",
                      chosen->serverAddress().value_or(""), target, needsIPv6 ? "IPv6" : "IPv4");
      }
      break;
    }
    case kPLMDNSServerDomainSystem:
      PLMLogDebug("[PLMDomainResolver] Through system DNS server for {}", target);
      systemServers();
      break;
    case kPLMDNSServerDomainDoH:
      if (lists_.dohServer) {
        PLMLogDebug("[PLMDomainResolver] Through default DoH server for {}", target);
        choice.doh = lists_.dohServer;
      } else {
        PLMLogDebug("[PLMDomainResolver] DoH has not been configured, fallback to system DNS server for {}", target);
        systemServers();
      }
      break;
    case kPLMDNSServerDomainDoHServer:
      PLMLogDebug("[PLMDomainResolver] Through DoH server {} for {}", firstURL(chosen->dohURLArray()), target);
      choice.doh = chosen;
      break;
    case kPLMDNSServerDomainDoQ:
      if (lists_.doqServer) {
        PLMLogDebug("[PLMDomainResolver] Through default DoQ server for {}", target);
        choice.doq = lists_.doqServer;
      } else {
        PLMLogDebug("[PLMDomainResolver] DoQ has not been configured, fallback to system DNS server for {}", target);
        systemServers();
      }
      break;
    case kPLMDNSServerDomainDoQServer:
      PLMLogDebug("[PLMDomainResolver] Through DoQ server {} for {}", firstURL(chosen->doqURLArray()), target);
      choice.doq = chosen;
      break;
    default:
      break;
  }
  return choice;
}

// Sends the query (encrypted or plain) and stores its answer under the name asked and
// the name requested; gives up without servers or without an identifier.
void PLMDomainResolver::startQuery(PLMDNSFamily family, const FamilyKinds& kinds, const std::string& domain,
                                   const std::string& target, ServerChoice choice) {
  if (!choice.doq && !choice.doh && choice.servers.empty()) {
    PLMLogError("[PLMDomainResolver] {}",
                kinds.v6 ? "No DNS servers for AAAA query." : "No IPv4 DNS servers for A query.");
    return finishLookup(family, target, false, std::nullopt, std::nullopt);
  }
  const auto identifier = nextTransactionID();
  if (!identifier) {
    PLMLogError("[PLMDomainResolver] No random identifier for {} query of {}.", kinds.type, target);
    return finishLookup(family, target, true, std::nullopt, std::nullopt);
  }
  const double start = monotonicSeconds();
  const char* type = kinds.type;
  PLMLogDebug("[PLMDomainResolver] Begin {} query for {}", type, target);

  std::weak_ptr<PLMDomainResolver> weak = weak_from_this();
  auto done = [weak, family, target, requested = domain, start, type](bool success, Text addresses, Text server,
                                                                      int64_t ttl) {
    auto self = weak.lock();
    if (!self) return;
    if (!success) {
      PLMLogDebug("[PLMDomainResolver] End {} query for {} timeout.", type, target);
      return self->finishLookup(family, target, true, std::nullopt, std::nullopt);
    }
    const double elapsed = monotonicSeconds() - start;
    if (addresses && !addresses->empty()) {
      PLMLogDebug("[PLMDomainResolver] End {} query, {} {} ttl={} from server {}, takes {:f} seconds", type, target,
                  *addresses, ttl, server.value_or(""), elapsed);
    } else {
      PLMLogDebug("[PLMDomainResolver] End {} query for {}  from server {} no {} record, takes {:f} seconds", type,
                  target, server.value_or(""), type, elapsed);
    }
    const int64_t cacheTTL = ttl < 1 ? 60 : ttl;
    self->cache_->addRecord(family, target, addresses.value_or(""), server.value_or(""), cacheTTL, elapsed);
    if (requested != target)
      self->cache_->addRecord(family, requested, addresses.value_or(""), server.value_or(""), cacheTTL, elapsed);
    self->finishLookup(family, target, false, std::move(addresses), std::move(server));
  };
  if (choice.doq || choice.doh) {
    if (!encrypted_) {
      PLMLogError("[PLMDomainResolver] Query error for {} with reason DoH and DoQ are not available.", target);
      return done(false, std::nullopt, kPLMDomainResolverOwnAddress, 0);
    }
    return encrypted_->hybridQuery(target, kinds.qtype, *identifier, choice.doq, choice.doh, std::move(done));
  }
  udp_->queryAddresses(target, kinds.qtype, *identifier, choice.servers, parseOptions(family), std::move(done));
}

void PLMDomainResolver::finishLookup(PLMDNSFamily family, const std::string& target, bool timedOut, Text addresses,
                                     Text server) {
  auto& table = inFlight(family);
  auto it = table.find(target);
  if (it == table.end()) return;
  // Out of the table before anyone is called: a completion may look the name up again.
  auto waiting = std::move(it->second);
  table.erase(it);
  for (auto& completion : waiting) completion(timedOut, addresses, server);
}
