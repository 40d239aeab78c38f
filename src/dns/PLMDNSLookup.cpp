#include "dns/PLMDNSLookup.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "crypto/PLMCryptoPrimitives.h"
#include "dns/PLMDNSRecordCache.h"
#include "entries/PLMDNSServer.h"
#include "platform/PLMIPHelper.h"
#include "platform/PLMLog.h"

namespace PLMDNSLookup {

bool entryApplies(const PLMDNSServer& entry, const Text& ssid) {
  auto contains = [](const std::optional<std::vector<std::string>>& names, const std::string& name) {
    return names && std::find(names->begin(), names->end(), name) != names->end();
  };
  if (ssid && contains(entry.excludedSSIDs(), *ssid)) return false;
  const auto& included = entry.includedSSIDs();
  if (!included || included->empty()) return true;
  return ssid && contains(included, *ssid);
}

std::optional<uint16_t> randomTransactionID() {
  uint8_t bytes[2];
  if (!plm::crypto::randomBytes(bytes, sizeof bytes)) return std::nullopt;
  return uint16_t(bytes[0] << 8 | bytes[1]);
}

void joinFamilies(const FamilyLookup& lookup, ResolveCompletion completion) {
  struct Pair {
    int outstanding = 2;
    bool finished = false;
    Text IPv4, IPv4Server, IPv6, IPv6Server;
    ResolveCompletion completion;
    void finish() {
      finished = true;
      completion(IPv4, IPv4Server, IPv6, IPv6Server);
    }
  };
  auto pair = std::make_shared<Pair>();
  pair->completion = std::move(completion);
  lookup(PLMDNSFamily::IPv6, [pair](bool, Text addresses, Text server) {
    pair->outstanding--;
    if (pair->finished) return;
    pair->IPv6 = std::move(addresses);
    pair->IPv6Server = std::move(server);
    if (pair->outstanding == 0) pair->finish();
  });
  lookup(PLMDNSFamily::IPv4, [pair](bool, Text addresses, Text server) {
    pair->outstanding--;
    if (pair->finished) return;
    pair->IPv4 = std::move(addresses);
    pair->IPv4Server = std::move(server);
    if (pair->outstanding > 0 && (!pair->IPv4 || pair->IPv4->empty())) return;
    pair->finish();
  });
}

void resolveFamilies(const PLMDNSRecordCache& cache, const std::string& domain, bool hasIPv4, bool hasIPv6,
                     const char* owner, const CachedFamilyLookup& lookup, ResolveCompletion completion) {
  bool expired = false;
  if (auto fastest = cache.getFastestResultForDomain(domain, &expired)) {
    if (PLMIPHelper::isIPv4Address(*fastest)) {
      completion(*fastest, std::nullopt, std::nullopt, std::nullopt);
    } else {
      completion(std::nullopt, std::nullopt, *fastest, std::nullopt);
    }
    if (expired) {
      PLMLogDebug("[{}] Hit expired optimized result for {}, start new query...", owner, domain);
      if (hasIPv4) lookup(PLMDNSFamily::IPv4, true, [](bool, Text, Text) {});
      if (hasIPv6) lookup(PLMDNSFamily::IPv6, true, [](bool, Text, Text) {});
    }
    return;
  }
  if (!hasIPv6) {
    return lookup(PLMDNSFamily::IPv4, false, [completion](bool, Text addresses, Text server) {
      completion(std::move(addresses), std::move(server), std::nullopt, std::nullopt);
    });
  }
  if (!hasIPv4) {
    return lookup(PLMDNSFamily::IPv6, false, [completion](bool, Text addresses, Text server) {
      completion(std::nullopt, std::nullopt, std::move(addresses), std::move(server));
    });
  }
  joinFamilies([&lookup](PLMDNSFamily family, FamilyCompletion done) { lookup(family, false, std::move(done)); },
               std::move(completion));
}

}  // namespace PLMDNSLookup
