// The tunnel's DNS relay and the small cache services for the application, the
// outbound paths and scripts.
#include <algorithm>

#include "dns/PLMDNSRecordCache.h"
#include "dns/PLMDNSTCPTransport.h"
#include "dns/PLMDNSUDPTransport.h"
#include "dns/PLMDomainResolver.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

// ---- relay ----

void PLMDomainResolver::relayTunnelSystemDNSQuery(const PLMData& query, RelayCompletion completion, RelayRoad road) {
  queue_->async([self = shared_from_this(), query, road, completion = std::move(completion)]() mutable {
    self->relay(query, false, road, std::move(completion));
  });
}

void PLMDomainResolver::relayTunnelIPv4DNSQuery(const PLMData& query, const std::string&, RelayCompletion completion,
                                                RelayRoad road) {
  queue_->async([self = shared_from_this(), query, road, completion = std::move(completion)]() mutable {
    self->relay(query, true, road, std::move(completion));
  });
}

namespace {

bool isTruncatedMessage(const std::optional<PLMData>& message) {
  return message && message->size() >= 4 && ((*message)[2] & 0x02);
}

}  // namespace

void PLMDomainResolver::relay(const PLMData& query, bool excludedName, RelayRoad road, RelayCompletion completion) {
  const uint64_t environment =
      env_.networkEnvironment ? env_.networkEnvironment() : PLMDomainResolverEnvironment::kIPv4;
  bool useIPv4 = false;
  ServerList servers;
  auto choose = [&](const ServerList& IPv4, const ServerList& IPv6) {
    useIPv4 = !IPv4.empty() && (environment & PLMDomainResolverEnvironment::kIPv4);
    servers = useIPv4 ? IPv4 : IPv6;
  };
  choose(lists_.systemIPv4Servers, lists_.systemIPv6Servers);
  if (servers.empty()) {
    // Without own servers the global lists hold the [dns] section's plain servers alone.
    auto applying = [this](const ServerList& list) {
      ServerList out;
      for (const auto& entry : list)
        if (applies(*entry)) out.push_back(entry);
      return out;
    };
    choose(applying(lists_.IPv4Servers), applying(lists_.IPv6Servers));
  }
  if (servers.empty()) {
    auto doh = lists_.dohServer && applies(*lists_.dohServer) ? lists_.dohServer : nullptr;
    auto doq = lists_.doqServer && applies(*lists_.doqServer) ? lists_.doqServer : nullptr;
    if (encrypted_ && (doh || doq)) {
      return encrypted_->hybridQueryMessage(
          query, doq, doh,
          [completion = std::move(completion)](bool success, std::optional<PLMData> answer, Text server) {
            completion(!success, std::move(answer), std::move(server));
          });
    }
    PLMLogError("[PLMDomainResolver] {}",
                excludedName ? "No DNS servers for relaying A query." : "No DNS servers for relaying query.");
    return completion(false, std::nullopt, std::nullopt);
  }
  std::weak_ptr<PLMDomainResolver> weak = weak_from_this();
  udp_->queryMessage(
      query, servers, !useIPv4,
      [weak, query, road, completion = std::move(completion)](bool success, std::optional<PLMData> answer, Text server,
                                                              std::shared_ptr<const PLMDNSServer> answeredBy) mutable {
        auto self = weak.lock();
        if (!self || road != RelayRoad::Stream || !success || !isTruncatedMessage(answer))
          return completion(!success, std::move(answer), std::move(server));
        if (!answeredBy) return completion(false, std::move(answer), std::move(server));
        PLMLogDebug("[PLMDomainResolver] Truncated answer from {}, the query goes again over TCP.",
                    server.value_or(""));
        // The whole answer is named after the server as the datagram named it.
        self->tcp_->exchange(query, *answeredBy,
                             [answer = std::move(answer), server, completion = std::move(completion)](
                                 bool ok, std::optional<PLMData> whole, Text) mutable {
                               if (ok) return completion(false, std::move(whole), std::move(server));
                               completion(false, std::move(answer), std::move(server));
                             });
      });
}

std::optional<std::string> PLMDomainResolver::descriptionOfDNSAnswer(const PLMData& answer) const {
  return PLMDNSMessage::descriptionOfDNSAnswer(answer, logLevelDebug_);
}

// ---- addresses of encrypted servers ----

void PLMDomainResolver::bootstrapAddress(const std::string& host, std::function<void(Text address)> done) {
  const double now = env_.now ? env_.now() : PLMDate::now().secondsSinceReferenceDate;
  if (auto it = bootstrapCache_.find(host); it != bootstrapCache_.end() && it->second.expiry > now) {
    return done(it->second.address);
  }
  if (!PLMDNSMessage::isValidQueryName(host)) return done(std::nullopt);
  ServerList servers = lists_.systemIPv4Servers;
  servers.insert(servers.end(), lists_.systemIPv6Servers.begin(), lists_.systemIPv6Servers.end());
  if (servers.empty()) {
    PLMLogError("[PLMDomainResolver] No system DNS servers to find the address of {}.", host);
    return done(std::nullopt);
  }
  const auto identifier = nextTransactionID();
  if (!identifier) return done(std::nullopt);
  std::weak_ptr<PLMDomainResolver> weak = weak_from_this();
  udp_->queryAddresses(host, PLMDNSMessage::kTypeA, *identifier, servers, {},
                       [weak, host, now, done](bool success, Text addresses, Text, int64_t ttl) {
                         auto self = weak.lock();
                         if (!self || !success || !addresses || addresses->empty()) return done(std::nullopt);
                         const std::string first = addresses->substr(0, addresses->find(' '));
                         self->bootstrapCache_[host] = {first, now + double(std::max<int64_t>(ttl, 60))};
                         done(first);
                       });
}

// ---- cache services ----

void PLMDomainResolver::getDNSCache(CacheCompletion completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    if (self->cache_->cacheInDatabase()) {
      // The application reads the file once it has the name: every answer so far first.
      return self->cache_->flush([self, completion, name = self->cache_->databaseCacheName()] {
        self->queue_->async([completion, name] { completion(name, {}, {}); });
      });
    }
    completion(std::nullopt, self->cache_->memoryRecords(PLMDNSFamily::IPv4),
               self->cache_->memoryRecords(PLMDNSFamily::IPv6));
  });
}

void PLMDomainResolver::flushCacheFile(std::function<void()> completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->cache_->flush([self, completion] {
      if (completion) self->queue_->async(completion);
    });
  });
}

void PLMDomainResolver::updateFastestConnectedIP(const std::string& address, const std::string& domain) {
  queue_->async([self = shared_from_this(), address, domain] {
    if (self->ignoreFastestIPResult_ || domain.empty()) return;
    if (PLMIPHelper::isIPv4Address(address)) {
      self->cache_->addFastestResult(PLMDNSFamily::IPv4, address, domain);
    } else if (PLMIPHelper::isIPv6Address(address)) {
      self->cache_->addFastestResult(PLMDNSFamily::IPv6, address, domain);
    }
  });
}

void PLMDomainResolver::removeFailedFastestConnectedIP(const std::string& address, const std::string& domain) {
  queue_->async([self = shared_from_this(), address, domain] {
    if (domain.empty()) return;
    if (PLMIPHelper::isIPv4Address(address)) {
      self->cache_->discardFastestResult(PLMDNSFamily::IPv4, address, domain);
    } else if (PLMIPHelper::isIPv6Address(address)) {
      self->cache_->discardFastestResult(PLMDNSFamily::IPv6, address, domain);
    }
  });
}

void PLMDomainResolver::apiAddIPv4RecordsForMultipleDomain(std::vector<std::string> domains,
                                                           std::vector<std::string> addresses,
                                                           std::vector<PLMValue> ttls, SuccessCompletion completion) {
  queue_->async([self = shared_from_this(), domains = std::move(domains), addresses = std::move(addresses),
                 ttls = std::move(ttls), completion = std::move(completion)] {
    if (domains.size() == addresses.size() && domains.size() == ttls.size()) {
      for (size_t i = 0; i < domains.size(); i++) {
        const int64_t ttl = ttls[i].integerValue();
        if (ttl >= 0) {
          self->cache_->addRecord(PLMDNSFamily::IPv4, domains[i], addresses[i], "api", ttl == 0 ? 60 : ttl, 0);
        } else {
          self->cache_->removeExpiredRecord(PLMDNSFamily::IPv4, domains[i]);
          self->cache_->removeExpiredRecord(PLMDNSFamily::IPv6, domains[i]);
        }
      }
    }
    if (completion) completion(true);
  });
}

void PLMDomainResolver::apiClearCache(SuccessCompletion completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->cache_->purgeAllCachedRecords();
    if (completion) completion(true);
  });
}
