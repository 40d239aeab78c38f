#include "dns/PLMDNSLookup.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "crypto/PLMCryptoPrimitives.h"
#include "entries/PLMDNSServer.h"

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

}  // namespace PLMDNSLookup
