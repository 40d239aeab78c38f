#include "dns/PLMDNSCacheRecord.h"

#include "platform/PLMStrings.h"

PLMValue PLMDNSCacheRecord::toValue() const {
  PLMArray out{domain, addresses, answerServer, birthDate, ttl, queryDuration};
  if (preferredIP) out.emplace_back(*preferredIP);
  return out;
}

bool PLMDNSCacheRecord::containsAddress(const std::string& address) const {
  if (address.empty()) return false;
  for (const auto& item : plm_split(addresses, " "))
    if (item == address) return true;
  return false;
}
